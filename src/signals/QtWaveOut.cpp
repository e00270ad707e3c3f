// QAudioSink behind the wave output interface. The sink pulls the samples in
// pull mode, on a thread of its own, from a small QIODevice that reads the
// queued buffers in place, one after the other, and then a stretch of
// silence. The sink reports Idle as soon as it has handed its last byte to
// the server, well before that audio has been heard; the silence covers
// that latency, so stopping on Idle keeps the whole of the last buffer.

#include "QtWaveOut.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QIODevice>
#include <QMediaDevices>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>

namespace {

class QtWaveOutDevice;

// The sink's source, on the audio thread: reads what the device serves
// (its queued buffers, then silence), and nothing once detached.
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

// The sink and its source live on a thread of their own, so that the sound
// goes on from the queued buffers while the user-interface thread is busy.
// The buffers' headers are only ever touched on the user-interface thread
// (the thread of the interface's calls): the audio thread reads the queued
// bytes under the lock and hands back the buffers it has read to the end,
// which that thread then returns.
class QtWaveOutDevice : public WaveOutDevice
{
public:
    QtWaveOutDevice(const QAudioDevice& device, const QAudioFormat& format, QObject* pWindow)
        : m_Format(format), m_pWindow(pWindow),
          m_iPadding(qint64(format.sampleRate()) * QtWaveOutBackend::PaddingMilliseconds / 1000 *
                     format.bytesPerFrame())
    {
        m_Thread.setObjectName("Corvane audio");
        m_pAudio = new QObject;
        m_pAudio->moveToThread(&m_Thread);
        QObject::connect(&m_Thread, &QThread::finished, m_pAudio, &QObject::deleteLater);
        m_Thread.start();
        OnAudio([&] {
            m_pSink = new QAudioSink(device, format);
            QObject::connect(m_pSink, &QAudioSink::stateChanged, m_pAudio,
                             [this](QAudio::State state) { OnStateChanged(state); });
        });
        m_Watchdog.setInterval(100);
        QObject::connect(&m_Watchdog, &QTimer::timeout, &m_Context, [this] { CheckProgress(); });
    }

    ~QtWaveOutDevice() override { Close(); }

    MMRESULT PrepareHeader(WaveHeader& header) override
    {
        if (!m_bOpen)
            return MMSYSERR_INVALHANDLE;
        return PrepareWaveHeader(header);
    }

    MMRESULT Write(WaveHeader& header) override
    {
        if (!m_bOpen)
            return MMSYSERR_INVALHANDLE;
        if (MMRESULT result = QueueWaveHeader(header))
            return result;
        {
            const std::lock_guard<std::mutex> lock(m_Mutex);
            m_Queue.push_back({header.lpData, Length(header), &header});
        }
        if (m_bStreaming)
            return MMSYSERR_NOERROR; // the sink streams: it reads this one after the others

        bool bStarted = false;
        {
            const std::lock_guard<std::mutex> lock(m_Mutex);
            m_iOffset = 0;
            m_iPaddingServed = 0;
        }
        OnAudio([&] {
            // The sink owns its sources: it may use them until it is destroyed.
            m_pSource = new QueueSource(this, m_pSink);
            m_pSource->open(QIODevice::ReadOnly);
            m_bInSinkCall = true;
            m_pSink->start(m_pSource);
            m_bInSinkCall = false;
            // Without a server the sink stops at once and says so only here.
            bStarted = !(m_pSink->state() == QAudio::StoppedState && m_pSink->error() != QAudio::NoError);
        });
        if (!bStarted) {
            header.dwFlags &= ~WHDR_INQUEUE;
            {
                const std::lock_guard<std::mutex> lock(m_Mutex);
                m_Queue.clear();
            }
            EndStream();
            return MMSYSERR_NODRIVER;
        }
        m_bStreaming = true;
        m_iLastPosition = -1;
        m_Progress.start();
        m_Watchdog.start();
        return MMSYSERR_NOERROR;
    }

    MMRESULT BreakLoop() override { return m_bOpen ? MMSYSERR_NOERROR : MMSYSERR_INVALHANDLE; }

    MMRESULT Pause() override
    {
        if (!m_bOpen)
            return MMSYSERR_INVALHANDLE;
        m_bPaused = true;
        OnAudio([this] {
            if (m_pSink->state() == QAudio::ActiveState || m_pSink->state() == QAudio::IdleState)
                CallSink([this] { m_pSink->suspend(); });
        });
        return MMSYSERR_NOERROR;
    }

    MMRESULT Reset() override
    {
        if (!m_bOpen)
            return MMSYSERR_INVALHANDLE;
        OnAudio([this] { CallSink([this] { m_pSink->stop(); }); });
        m_bPaused = false;
        EndStream();
        ReturnBuffers(false);
        return MMSYSERR_NOERROR;
    }

    MMRESULT UnprepareHeader(WaveHeader& header) override
    {
        if (!m_bOpen)
            return MMSYSERR_INVALHANDLE;
        return UnprepareWaveHeader(header);
    }

    MMRESULT Close() override
    {
        if (!m_bOpen)
            return MMSYSERR_INVALHANDLE;
        Reset();
        // The sink goes on its own thread, whose event loop its destruction
        // may run (never the user-interface thread's, which would deliver
        // posted events from inside this call); then the thread ends.
        OnAudio([this] {
            QObject::disconnect(m_pSink, nullptr, m_pAudio, nullptr);
            delete m_pSink;
            m_pSink = nullptr;
        });
        m_bOpen = false;
        m_Thread.quit();
        m_Thread.wait();
        return MMSYSERR_NOERROR;
    }

    // --- What the source serves, on the audio thread -------------------------------
    // The queued buffers in order; a buffer read to its end is handed back
    // at once when another follows it (its bytes are the sink's now), the
    // last one only after the silence that follows it has been read too,
    // when the sink has gone idle (Finish).
    qint64 Read(char* pOut, qint64 iMax)
    {
        bool bHandedBack = false;
        qint64 iDone = 0;
        {
            const std::lock_guard<std::mutex> lock(m_Mutex);
            while (iDone < iMax && !m_Queue.empty()) {
                const Entry& first = m_Queue.front();
                const qint64 iLeft = first.iLength - m_iOffset;
                if (iLeft > 0) {
                    const qint64 iCount = std::min(iMax - iDone, iLeft);
                    std::memcpy(pOut + iDone, first.pData + m_iOffset, static_cast<std::size_t>(iCount));
                    m_iOffset += iCount;
                    iDone += iCount;
                } else if (m_Queue.size() > 1) {
                    m_Read.push_back(first.pHeader);
                    m_Queue.pop_front();
                    m_iOffset = 0;
                    m_iPaddingServed = 0; // a starved queue's silence ends with the next buffer
                    bHandedBack = true;
                } else if (m_iPaddingServed < m_iPadding) {
                    const qint64 iCount = std::min(iMax - iDone, m_iPadding - m_iPaddingServed);
                    std::memset(pOut + iDone, 0, static_cast<std::size_t>(iCount));
                    m_iPaddingServed += iCount;
                    iDone += iCount;
                } else {
                    break;
                }
            }
        }
        m_iPosition += iDone;
        if (bHandedBack)
            QMetaObject::invokeMethod(&m_Context, [this] { ReturnRead(); }, Qt::QueuedConnection);
        return iDone;
    }

    qint64 Available()
    {
        const std::lock_guard<std::mutex> lock(m_Mutex);
        return AvailableLocked();
    }

    bool AtEnd() { return Available() <= 0; }

private:
    struct Entry
    {
        const char* pData;
        qint64 iLength;      // whole frames of the buffer
        WaveHeader* pHeader; // touched on the user-interface thread only
    };

    qint64 Length(const WaveHeader& header) const
    {
        const qint64 iFrame = m_Format.bytesPerFrame();
        return header.dwBufferLength / iFrame * iFrame; // whole frames only
    }

    qint64 AvailableLocked() const
    {
        if (m_Queue.empty())
            return 0;
        qint64 iBytes = 0;
        for (const Entry& entry : m_Queue)
            iBytes += entry.iLength;
        return iBytes - m_iOffset + (m_iPadding - m_iPaddingServed);
    }

    // Runs operation on the audio thread and waits for it.
    template <typename Operation>
    void OnAudio(Operation operation)
    {
        QMetaObject::invokeMethod(m_pAudio, operation, Qt::BlockingQueuedConnection);
    }

    // On the audio thread: an operation that makes the sink emit
    // stateChanged inside the call (stop emits Stopped synchronously): those
    // emissions are ours, not news.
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
        m_bStreaming = false;
        OnAudio([this] {
            if (m_pSource)
                m_pSource->Detach();
            m_pSource = nullptr;
        });
    }

    // Returns the buffers the audio thread has read to their end.
    void ReturnRead()
    {
        std::deque<WaveHeader*> read;
        {
            const std::lock_guard<std::mutex> lock(m_Mutex);
            read.swap(m_Read);
        }
        for (WaveHeader* pHeader : read)
            Return(*pHeader, false);
    }

    // Every buffer back, in order: those read to their end, then the queue.
    void ReturnBuffers(bool bFailed)
    {
        ReturnRead();
        std::deque<Entry> queue;
        {
            const std::lock_guard<std::mutex> lock(m_Mutex);
            queue.swap(m_Queue);
            m_iOffset = 0;
        }
        for (const Entry& entry : queue)
            Return(*entry.pHeader, bFailed);
    }

    // Gives a buffer back and posts its done event.
    void Return(WaveHeader& header, bool bFailed)
    {
        MarkWaveHeaderDone(header, bFailed);
        PostWaveDone(m_pWindow);
    }

    // On the audio thread.
    void OnStateChanged(QAudio::State state)
    {
        if (m_bInSinkCall)
            return;
        const bool bEnded = state == QAudio::IdleState && AtEnd();
        const bool bFailed = state == QAudio::StoppedState && m_pSink->error() != QAudio::NoError;
        if (bEnded || bFailed) {
            // Finished on the user-interface thread, outside the sink's own
            // signal emission.
            QMetaObject::invokeMethod(
                &m_Context, [this, bFailed] { Finish(bFailed); }, Qt::QueuedConnection);
        }
    }

    // The queue has been heard, or (bFailed) the sink can no longer play it.
    void Finish(bool bFailed)
    {
        if (!m_bOpen || !m_bStreaming || (!bFailed && !AtEnd()))
            return; // returned meanwhile, or a buffer written since the sink went idle
        OnAudio([this] { CallSink([this] { m_pSink->stop(); }); });
        EndStream();
        ReturnBuffers(bFailed);
    }

    // A sink that takes no data for a long time (a server that went away
    // without the sink noticing) must not leave the window waiting forever.
    void CheckProgress()
    {
        if (!m_bStreaming || m_bPaused)
            return;
        const qint64 iPosition = m_iPosition.load();
        if (iPosition != m_iLastPosition) {
            m_iLastPosition = iPosition;
            m_Progress.restart();
            return;
        }
        if (m_Progress.elapsed() > QtWaveOutBackend::StallMilliseconds)
            Finish(true);
    }

    // The user-interface thread's side.
    QObject m_Context; // receiver of the timer and of the audio thread's news
    QAudioFormat m_Format;
    QPointer<QObject> m_pWindow;
    bool m_bOpen = true;
    bool m_bStreaming = false; // the sink reads the queue
    bool m_bPaused = false;
    QTimer m_Watchdog;
    QElapsedTimer m_Progress;
    qint64 m_iLastPosition = -1;

    // The audio thread's side.
    QThread m_Thread;
    QObject* m_pAudio;                // lives on the audio thread; goes when it ends
    QAudioSink* m_pSink = nullptr;    // owned
    QueueSource* m_pSource = nullptr; // reads the queue while the sink streams; owned by the sink
    bool m_bInSinkCall = false;

    // Shared, under the lock.
    std::mutex m_Mutex;
    std::deque<Entry> m_Queue;     // written, not yet read to the end; the first plays
    std::deque<WaveHeader*> m_Read; // read to the end, not yet returned
    qint64 m_iOffset = 0;          // bytes of the first one read
    const qint64 m_iPadding;       // bytes of silence after the last buffer
    qint64 m_iPaddingServed = 0;   // of it read so far
    std::atomic<qint64> m_iPosition{0}; // bytes read, all together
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
        !IsPlayableRate(format.nSamplesPerSec))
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
