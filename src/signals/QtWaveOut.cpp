// QAudioSink behind the wave output interface. The sink pulls the samples in
// pull mode from a small QIODevice that reads the queued buffers in place,
// one after the other, and then a stretch of silence. The sink reports Idle
// as soon as it has handed its last byte to the server, well before that
// audio has been heard; the silence covers that latency, so stopping on
// Idle keeps the whole of the last buffer.

#include "QtWaveOut.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QIODevice>
#include <QMediaDevices>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <deque>

namespace {

class QtWaveOutDevice;

// The sink's source: reads what the device serves (its queued buffers, then
// silence), and nothing once the device has gone.
class QueueSource : public QIODevice
{
public:
    QueueSource(QtWaveOutDevice* pDevice, QObject* pParent) : QIODevice(pParent), m_pDevice(pDevice) {}

    void Detach() { m_pDevice = nullptr; }

    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override;
    bool atEnd() const override;

protected:
    qint64 readData(char* pOut, qint64 iMax) override;
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QtWaveOutDevice* m_pDevice;
};

class QtWaveOutDevice : public WaveOutDevice
{
public:
    QtWaveOutDevice(const QAudioDevice& device, const QAudioFormat& format, QObject* pWindow)
        : m_Format(format), m_pWindow(pWindow), m_pSink(new QAudioSink(device, format)),
          m_iPadding(qint64(format.sampleRate()) * QtWaveOutBackend::PaddingMilliseconds / 1000 *
                     format.bytesPerFrame())
    {
        QObject::connect(m_pSink, &QAudioSink::stateChanged, &m_Context,
                         [this](QAudio::State state) { OnStateChanged(state); });
        m_Watchdog.setInterval(100);
        QObject::connect(&m_Watchdog, &QTimer::timeout, &m_Context, [this] { CheckProgress(); });
    }

    ~QtWaveOutDevice() override { Close(); }

    MMRESULT PrepareHeader(WaveHeader& header) override
    {
        if (!m_pSink)
            return MMSYSERR_INVALHANDLE;
        return PrepareWaveHeader(header);
    }

    MMRESULT Write(WaveHeader& header) override
    {
        if (!m_pSink)
            return MMSYSERR_INVALHANDLE;
        if (MMRESULT result = QueueWaveHeader(header))
            return result;
        m_Queue.push_back(&header);
        if (m_pSource)
            return MMSYSERR_NOERROR; // the sink streams: it reads this one after the others

        // The sink owns its sources: it may use them until it is destroyed.
        m_pSource = new QueueSource(this, m_pSink);
        m_pSource->open(QIODevice::ReadOnly);
        m_iOffset = 0;
        m_iPaddingServed = 0;
        m_pSink->start(m_pSource);
        // Without a server the sink stops at once and says so only here.
        if (m_pSink->state() == QAudio::StoppedState && m_pSink->error() != QAudio::NoError) {
            header.dwFlags &= ~WHDR_INQUEUE;
            m_Queue.clear();
            EndStream();
            return MMSYSERR_NODRIVER;
        }
        m_iLastPosition = -1;
        m_Progress.start();
        m_Watchdog.start();
        return MMSYSERR_NOERROR;
    }

    MMRESULT BreakLoop() override { return m_pSink ? MMSYSERR_NOERROR : MMSYSERR_INVALHANDLE; }

    MMRESULT Pause() override
    {
        if (!m_pSink)
            return MMSYSERR_INVALHANDLE;
        m_bPaused = true;
        if (m_pSink->state() == QAudio::ActiveState || m_pSink->state() == QAudio::IdleState)
            CallSink([this] { m_pSink->suspend(); });
        return MMSYSERR_NOERROR;
    }

    MMRESULT Reset() override
    {
        if (!m_pSink)
            return MMSYSERR_INVALHANDLE;
        CallSink([this] { m_pSink->stop(); });
        m_bPaused = false;
        EndStream();
        ReturnBuffers();
        return MMSYSERR_NOERROR;
    }

    MMRESULT UnprepareHeader(WaveHeader& header) override
    {
        if (!m_pSink)
            return MMSYSERR_INVALHANDLE;
        return UnprepareWaveHeader(header);
    }

    MMRESULT Close() override
    {
        if (!m_pSink)
            return MMSYSERR_INVALHANDLE;
        Reset();
        QObject::disconnect(m_pSink, nullptr, &m_Context, nullptr);
        // Destroying a sink runs the event loop, which would deliver posted
        // events (our own done event among them) from inside this call: the
        // sink goes later, from the event loop, or with the application.
        QAudioSink* pSink = m_pSink;
        m_pSink = nullptr;
        if (QCoreApplication* pApplication = QCoreApplication::instance()) {
            pSink->setParent(pApplication);
            pSink->deleteLater();
        } else {
            delete pSink;
        }
        return MMSYSERR_NOERROR;
    }

    // --- What the source serves ---------------------------------------------------
    // The queued buffers in order, whole frames of each; a buffer read to its
    // end goes back at once when another follows it (its bytes are the
    // sink's now), the last one only after the silence that follows it has
    // been read too, when the sink has gone idle (Finish).
    qint64 Read(char* pOut, qint64 iMax)
    {
        qint64 iDone = 0;
        while (iDone < iMax && !m_Queue.empty()) {
            const qint64 iLeft = Length(*m_Queue.front()) - m_iOffset;
            if (iLeft > 0) {
                const qint64 iCount = std::min(iMax - iDone, iLeft);
                std::memcpy(pOut + iDone, m_Queue.front()->lpData + m_iOffset, static_cast<std::size_t>(iCount));
                m_iOffset += iCount;
                iDone += iCount;
                m_iPosition += iCount;
            } else if (m_Queue.size() > 1) {
                ReturnFirst(false);
                m_iPaddingServed = 0; // a starved queue's silence ends with the next buffer
            } else if (m_iPaddingServed < m_iPadding) {
                const qint64 iCount = std::min(iMax - iDone, m_iPadding - m_iPaddingServed);
                std::memset(pOut + iDone, 0, static_cast<std::size_t>(iCount));
                m_iPaddingServed += iCount;
                iDone += iCount;
                m_iPosition += iCount;
            } else {
                break;
            }
        }
        return iDone;
    }

    qint64 Available() const
    {
        qint64 iBytes = 0;
        for (const WaveHeader* pHeader : m_Queue)
            iBytes += Length(*pHeader);
        return m_Queue.empty() ? 0 : iBytes - m_iOffset + (m_iPadding - m_iPaddingServed);
    }

    bool AtEnd() const { return Available() <= 0; }

private:
    qint64 Length(const WaveHeader& header) const
    {
        const qint64 iFrame = m_Format.bytesPerFrame();
        return header.dwBufferLength / iFrame * iFrame; // whole frames only
    }

    // Runs an operation that makes the sink emit stateChanged inside the call
    // (stop emits Stopped synchronously): those emissions are ours, not news.
    template <typename Operation>
    void CallSink(Operation operation)
    {
        m_bInSinkCall = true;
        operation();
        m_bInSinkCall = false;
    }

    // The sink has stopped reading: its source reads nothing more, and the
    // next Write starts a new one.
    void EndStream()
    {
        m_Watchdog.stop();
        if (m_pSource)
            m_pSource->Detach();
        m_pSource = nullptr;
    }

    // Gives the oldest buffer back and posts its done event.
    void ReturnFirst(bool bFailed)
    {
        MarkWaveHeaderDone(*m_Queue.front(), bFailed);
        m_Queue.pop_front();
        m_iOffset = 0;
        PostWaveDone(m_pWindow);
    }

    void ReturnBuffers(bool bFailed = false)
    {
        while (!m_Queue.empty())
            ReturnFirst(bFailed);
    }

    void OnStateChanged(QAudio::State state)
    {
        if (m_bInSinkCall || m_Queue.empty())
            return;
        const bool bEnded = state == QAudio::IdleState && AtEnd();
        const bool bFailed = state == QAudio::StoppedState && m_pSink->error() != QAudio::NoError;
        if (bEnded || bFailed) {
            // Finish outside the sink's own signal emission.
            QMetaObject::invokeMethod(
                &m_Context, [this, bFailed] { Finish(bFailed); }, Qt::QueuedConnection);
        }
    }

    // The queue has been heard, or (bFailed) the sink can no longer play it.
    void Finish(bool bFailed)
    {
        if (m_Queue.empty() || !m_pSink || (!bFailed && !AtEnd()))
            return; // returned meanwhile, or a buffer written since the sink went idle
        CallSink([this] { m_pSink->stop(); });
        EndStream();
        ReturnBuffers(bFailed);
    }

    // A sink that takes no data for a long time (a server that went away
    // without the sink noticing) must not leave the window waiting forever.
    void CheckProgress()
    {
        if (m_Queue.empty() || !m_pSource || m_bPaused)
            return;
        if (m_iPosition != m_iLastPosition) {
            m_iLastPosition = m_iPosition;
            m_Progress.restart();
            return;
        }
        if (m_Progress.elapsed() > QtWaveOutBackend::StallMilliseconds)
            Finish(true);
    }

    QObject m_Context; // receiver of the sink's and the timer's connections
    QAudioFormat m_Format;
    QPointer<QObject> m_pWindow;
    QAudioSink* m_pSink;                 // owned; null once closed
    QueueSource* m_pSource = nullptr;    // reads the queue while the sink streams; owned by the sink
    std::deque<WaveHeader*> m_Queue;     // written, not yet returned; the first plays
    qint64 m_iOffset = 0;                // bytes of the first one read
    const qint64 m_iPadding;             // bytes of silence after the last buffer
    qint64 m_iPaddingServed = 0;         // of it read so far
    qint64 m_iPosition = 0;              // bytes read, all together
    bool m_bInSinkCall = false;
    bool m_bPaused = false;
    QTimer m_Watchdog;
    QElapsedTimer m_Progress;
    qint64 m_iLastPosition = -1;
};

qint64 QueueSource::bytesAvailable() const
{
    return (m_pDevice ? m_pDevice->Available() : 0) + QIODevice::bytesAvailable();
}

bool QueueSource::atEnd() const
{
    return !m_pDevice || m_pDevice->AtEnd();
}

qint64 QueueSource::readData(char* pOut, qint64 iMax)
{
    return m_pDevice ? m_pDevice->Read(pOut, iMax) : 0;
}

} // namespace

MMRESULT QtWaveOutBackend::Open(std::unique_ptr<WaveOutDevice>& device, unsigned uDevice,
                                const WaveFormat& format, QObject* pWindow, std::uint32_t)
{
    if (!QCoreApplication::instance())
        return MMSYSERR_NODRIVER;
    if (uDevice != WAVE_MAPPER && uDevice != 0)
        return MMSYSERR_BADDEVICEID;
    if (format.wFormatTag != 1 || format.wBitsPerSample != 16 || format.nChannels < 1 ||
        format.nChannels > 8 || format.nBlockAlign != format.nChannels * 2 ||
        format.nSamplesPerSec < 1 || format.nSamplesPerSec > 384000)
        return WAVERR_BADFORMAT;

    const QAudioDevice output = QMediaDevices::defaultAudioOutput();
    if (output.isNull())
        return MMSYSERR_NODRIVER;
    QAudioFormat audioFormat;
    audioFormat.setSampleRate(static_cast<int>(format.nSamplesPerSec));
    audioFormat.setChannelCount(format.nChannels);
    audioFormat.setSampleFormat(QAudioFormat::Int16);
    if (!output.isFormatSupported(audioFormat))
        return WAVERR_BADFORMAT;

    device = std::make_unique<QtWaveOutDevice>(output, audioFormat, pWindow);
    return MMSYSERR_NOERROR;
}
