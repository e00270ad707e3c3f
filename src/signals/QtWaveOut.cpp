// QAudioSink behind the wave output interface. The sink pulls the samples in
// pull mode from a small QIODevice that reads the caller's buffer in place
// and then a stretch of silence. The sink reports Idle as soon as it has
// handed its last byte to the server, well before that audio has been
// heard; the silence covers that latency, so stopping on Idle keeps the
// whole buffer.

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

namespace {

// Reads a buffer the caller owns, then a stretch of zero bytes, then ends.
class BufferSource : public QIODevice
{
public:
    BufferSource(const char* pData, qint64 iLength, qint64 iPadding, QObject* pParent)
        : QIODevice(pParent), m_pData(pData), m_iLength(iLength), m_iTotal(iLength + iPadding)
    {
    }

    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return m_iTotal - m_iPosition + QIODevice::bytesAvailable(); }
    bool atEnd() const override { return m_iPosition >= m_iTotal; }
    qint64 Position() const { return m_iPosition; }

protected:
    qint64 readData(char* pOut, qint64 iMax) override
    {
        qint64 iDone = 0;
        if (m_iPosition < m_iLength) {
            const qint64 iCount = std::min(iMax, m_iLength - m_iPosition);
            std::memcpy(pOut, m_pData + m_iPosition, static_cast<std::size_t>(iCount));
            m_iPosition += iCount;
            iDone = iCount;
        }
        if (iDone < iMax && m_iPosition < m_iTotal) {
            const qint64 iCount = std::min(iMax - iDone, m_iTotal - m_iPosition);
            std::memset(pOut + iDone, 0, static_cast<std::size_t>(iCount));
            m_iPosition += iCount;
            iDone += iCount;
        }
        return iDone;
    }

    qint64 writeData(const char*, qint64) override { return -1; }

private:
    const char* m_pData;
    qint64 m_iLength;
    qint64 m_iTotal;
    qint64 m_iPosition = 0;
};

class QtWaveOutDevice : public WaveOutDevice
{
public:
    QtWaveOutDevice(const QAudioDevice& device, const QAudioFormat& format, QObject* pWindow)
        : m_Format(format), m_pWindow(pWindow), m_pSink(new QAudioSink(device, format))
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
        if (MMRESULT result = QueueWaveHeader(header, m_pHeader))
            return result;

        const qint64 iFrame = m_Format.bytesPerFrame();
        const qint64 iLength = header.dwBufferLength / iFrame * iFrame; // whole frames only
        const qint64 iPadding =
            qint64(m_Format.sampleRate()) * QtWaveOutBackend::PaddingMilliseconds / 1000 * iFrame;
        // The sink owns its sources: it may use them until it is destroyed.
        m_pSource = new BufferSource(header.lpData, iLength, iPadding, m_pSink);
        m_pSource->open(QIODevice::ReadOnly);

        m_pHeader = &header;
        m_pSink->start(m_pSource);
        // Without a server the sink stops at once and says so only here.
        if (m_pSink->state() == QAudio::StoppedState && m_pSink->error() != QAudio::NoError) {
            header.dwFlags &= ~WHDR_INQUEUE;
            m_pHeader = nullptr;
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
        ReturnBuffer();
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
        m_pSource = nullptr;
        return MMSYSERR_NOERROR;
    }

private:
    // Runs an operation that makes the sink emit stateChanged inside the call
    // (stop emits Stopped synchronously): those emissions are ours, not news.
    template <typename Operation>
    void CallSink(Operation operation)
    {
        m_bInSinkCall = true;
        operation();
        m_bInSinkCall = false;
    }

    // Gives the buffer back and posts its one done event.
    void ReturnBuffer(bool bFailed = false)
    {
        m_Watchdog.stop();
        if (!m_pHeader)
            return;
        MarkWaveHeaderDone(*m_pHeader, bFailed);
        m_pHeader = nullptr;
        PostWaveDone(m_pWindow);
    }

    void OnStateChanged(QAudio::State state)
    {
        if (m_bInSinkCall || !m_pHeader)
            return;
        const bool bEnded = state == QAudio::IdleState && m_pSource && m_pSource->atEnd();
        const bool bFailed = state == QAudio::StoppedState && m_pSink->error() != QAudio::NoError;
        if (bEnded || bFailed) {
            // Finish outside the sink's own signal emission.
            QMetaObject::invokeMethod(
                &m_Context, [this, bFailed] { Finish(bFailed); }, Qt::QueuedConnection);
        }
    }

    // The buffer has been heard, or (bFailed) the sink can no longer play it.
    void Finish(bool bFailed)
    {
        if (!m_pHeader || !m_pSink)
            return;
        CallSink([this] { m_pSink->stop(); });
        ReturnBuffer(bFailed);
    }

    // A sink that takes no data for a long time (a server that went away
    // without the sink noticing) must not leave the window waiting forever.
    void CheckProgress()
    {
        if (!m_pHeader || !m_pSource || m_bPaused)
            return;
        const qint64 iPosition = m_pSource->Position();
        if (iPosition != m_iLastPosition) {
            m_iLastPosition = iPosition;
            m_Progress.restart();
            return;
        }
        if (m_Progress.elapsed() > QtWaveOutBackend::StallMilliseconds)
            Finish(true);
    }

    QObject m_Context; // receiver of the sink's and the timer's connections
    QAudioFormat m_Format;
    QPointer<QObject> m_pWindow;
    QAudioSink* m_pSink;                    // owned; null once closed
    BufferSource* m_pSource = nullptr;      // reads the written buffer; owned by the sink
    WaveHeader* m_pHeader = nullptr;        // the buffer in the queue, if any
    bool m_bInSinkCall = false;
    bool m_bPaused = false;
    QTimer m_Watchdog;
    QElapsedTimer m_Progress;
    qint64 m_iLastPosition = -1;
};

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
