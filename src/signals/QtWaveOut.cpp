// SPDX-License-Identifier: GPL-3.0-or-later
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
#include <QSemaphore>
#include <QThread>
#include <QTimer>

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace {

QtWaveOutBackend::AudioHook g_AudioHook; // QtWaveOutBackend::SetAudioHook

class QtWaveOutDevice;
struct AudioSide;

// The sink's source, on the audio thread: reads what the device serves
// (its queued buffers, then silence).
class QueueSource : public QIODevice
{
public:
    QueueSource(AudioSide* pSide, QObject* pParent) : QIODevice(pParent), m_pSide(pSide) {}

    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override;
    bool atEnd() const override;

protected:
    qint64 readData(char* pOut, qint64 iMax) override;
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    AudioSide* m_pSide;
};

struct Entry
{
    const char* pData;
    qint64 iLength;      // whole frames of the buffer
    WaveHeader* pHeader; // touched on the user-interface thread only
};

// Everything the audio thread works with: the sink, its source and the
// queue it reads. It belongs to its device; a device that leaves a stuck
// audio thread behind leaves this with it, never freed, so that the thread
// finds whatever it may still touch (its queue then empty: it reads no
// caller's memory any more).
struct AudioSide
{
    explicit AudioSide(qint64 iPaddingBytes) : iPadding(iPaddingBytes) {}

    // The queued buffers in order; a buffer read to its end is handed back
    // at once when another follows it (its bytes are the sink's now), the
    // last one only after the silence that follows it has been read too,
    // when the sink has gone idle (Finish).
    qint64 Read(char* pOut, qint64 iMax);
    qint64 Available()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return AvailableLocked();
    }
    bool AtEnd() { return Available() <= 0; }
    qint64 AvailableLocked() const
    {
        if (bDetached || queue.empty()) return 0;
        qint64 iBytes = 0;
        for (const Entry& entry : queue)
            iBytes += entry.iLength;
        return iBytes - iOffset + (iPadding - iPaddingServed);
    }

    // The user-interface thread's side.
    QObject context;                    // receives the audio thread's news
    QtWaveOutDevice* pDevice = nullptr; // null once the device has left
    // The audio thread's side.
    QThread thread;
    QObject* pAudio = nullptr;      // lives on the audio thread; goes when it ends
    QAudioSink* pSink = nullptr;    // owned
    QueueSource* pSource = nullptr; // reads the queue while the sink streams; owned by the sink
    bool bInSinkCall = false;
    int iReads = 0; // reads of the sink, for the test hook
    // Shared, under the lock.
    std::mutex mutex;
    std::deque<Entry> queue;          // written, not yet read to the end; the first plays
    std::deque<WaveHeader*> read;     // read to the end, not yet returned
    qint64 iOffset = 0;               // bytes of the first one read
    const qint64 iPadding;            // bytes of silence after the last buffer
    qint64 iPaddingServed = 0;        // of it read so far
    bool bDetached = false;           // the source reads nothing more
    std::atomic<qint64> iPosition{0}; // bytes read, all together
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
          m_pSide(new AudioSide(qint64(format.sampleRate()) *
                                QtWaveOutBackend::PaddingMilliseconds / 1000 *
                                format.bytesPerFrame()))
    {
        AudioSide* pSide = m_pSide;
        pSide->pDevice = this;
        pSide->thread.setObjectName("Corvane audio");
        pSide->pAudio = new QObject;
        pSide->pAudio->moveToThread(&pSide->thread);
        QObject::connect(&pSide->thread, &QThread::finished, pSide->pAudio, &QObject::deleteLater);
        pSide->thread.start();
        OnAudio(
            [pSide, device, format]
            {
                pSide->pSink = new QAudioSink(device, format);
                QObject::connect(pSide->pSink, &QAudioSink::stateChanged, pSide->pAudio,
                                 [pSide](QAudio::State state) { OnStateChanged(pSide, state); });
            });
        m_Watchdog.setInterval(100);
        QObject::connect(&m_Watchdog, &QTimer::timeout, &m_Context, [this] { CheckProgress(); });
    }

    ~QtWaveOutDevice() override { Close(); }

    // False when the audio thread did not even create its sink.
    bool Usable() const { return m_pSide != nullptr; }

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
        if (!m_pSide) return MMSYSERR_NODRIVER; // its audio thread was left behind
        if (MMRESULT result = QueueWaveHeader(header))
            return result;
        AudioSide* pSide = m_pSide;
        {
            const std::lock_guard<std::mutex> lock(pSide->mutex);
            pSide->queue.push_back({header.lpData, Length(header), &header});
        }
        if (m_bStreaming)
            return MMSYSERR_NOERROR; // the sink streams: it reads this one after the others

        {
            const std::lock_guard<std::mutex> lock(pSide->mutex);
            pSide->iOffset = 0;
            pSide->iPaddingServed = 0;
            pSide->bDetached = false;
        }
        const auto pStarted = std::make_shared<bool>(false);
        const bool bAnswered = OnAudio(
            [pSide, pStarted]
            {
                if (g_AudioHook) g_AudioHook(-1, true);
                // The sink owns its sources: it may use them until it is destroyed.
                pSide->pSource = new QueueSource(pSide, pSide->pSink);
                pSide->pSource->open(QIODevice::ReadOnly);
                pSide->bInSinkCall = true;
                pSide->pSink->start(pSide->pSource);
                pSide->bInSinkCall = false;
                // Without a server the sink stops at once and says so only here.
                *pStarted = !(pSide->pSink->state() == QAudio::StoppedState &&
                              pSide->pSink->error() != QAudio::NoError);
            });
        if (!bAnswered) return MMSYSERR_NODRIVER; // left behind: every buffer came back failed
        if (!*pStarted)
        {
            header.dwFlags &= ~WHDR_INQUEUE;
            {
                const std::lock_guard<std::mutex> lock(pSide->mutex);
                pSide->queue.clear();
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
        AudioSide* pSide = m_pSide;
        OnAudio(
            [pSide]
            {
                if (pSide->pSink->state() == QAudio::ActiveState ||
                    pSide->pSink->state() == QAudio::IdleState)
                    CallSink(pSide, [pSide] { pSide->pSink->suspend(); });
            });
        return MMSYSERR_NOERROR;
    }

    MMRESULT Reset() override
    {
        if (!m_bOpen)
            return MMSYSERR_INVALHANDLE;
        StopSink();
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
        m_bOpen = false;
        AudioSide* pSide = m_pSide;
        if (!pSide) return MMSYSERR_NOERROR; // its thread was left behind
        // The sink goes on its own thread, whose event loop its destruction
        // may run (never the user-interface thread's, which would deliver
        // posted events from inside this call); then the thread ends.
        if (!OnAudio(
                [pSide]
                {
                    QObject::disconnect(pSide->pSink, nullptr, pSide->pAudio, nullptr);
                    delete pSide->pSink;
                    pSide->pSink = nullptr;
                }))
            return MMSYSERR_NOERROR;
        pSide->thread.quit();
        if (!pSide->thread.wait(QtWaveOutBackend::AnswerMilliseconds))
        {
            LeaveAudioThread();
            return MMSYSERR_NOERROR;
        }
        pSide->pDevice = nullptr;
        // News still posted to the context go with it.
        delete pSide;
        m_pSide = nullptr;
        return MMSYSERR_NOERROR;
    }

    // The queue has been heard, or (bFailed) the sink can no longer play it.
    void Finish(bool bFailed)
    {
        if (!m_bOpen || !m_bStreaming || !m_pSide || (!bFailed && !m_pSide->AtEnd()))
            return; // returned meanwhile, or a buffer written since the sink went idle
        StopSink();
        EndStream();
        ReturnBuffers(bFailed);
    }

    // Returns the buffers the audio thread has read to their end.
    void ReturnRead()
    {
        if (!m_pSide) return;
        std::deque<WaveHeader*> read;
        {
            const std::lock_guard<std::mutex> lock(m_pSide->mutex);
            read.swap(m_pSide->read);
        }
        for (WaveHeader* pHeader : read)
            Return(*pHeader, false);
    }

private:
    qint64 Length(const WaveHeader& header) const
    {
        const qint64 iFrame = m_Format.bytesPerFrame();
        return header.dwBufferLength / iFrame * iFrame; // whole frames only
    }

    // Runs operation on the audio thread and waits for it, at most
    // AnswerMilliseconds. An audio thread that has not answered by then is
    // stuck: it is left behind (every buffer comes back failed) and false
    // returned, as for any call once that has happened. The operation holds
    // nothing of the caller's stack: it may still run after that.
    template <typename Operation> bool OnAudio(Operation operation)
    {
        if (!m_pSide) return false;
        const auto pDone = std::make_shared<QSemaphore>();
        QMetaObject::invokeMethod(
            m_pSide->pAudio,
            [operation, pDone]() mutable
            {
                operation();
                pDone->release();
            },
            Qt::QueuedConnection);
        if (pDone->tryAcquire(1, QtWaveOutBackend::AnswerMilliseconds)) return true;
        LeaveAudioThread();
        return false;
    }

    // The audio thread does not answer: it keeps its side (never freed, its
    // queue emptied under the lock, so it reads no caller's memory again),
    // and every buffer comes back failed.
    void LeaveAudioThread()
    {
        AudioSide* pSide = m_pSide;
        m_pSide = nullptr;
        m_Watchdog.stop();
        m_bStreaming = false;
        std::deque<WaveHeader*> read;
        std::deque<Entry> queue;
        {
            const std::lock_guard<std::mutex> lock(pSide->mutex);
            read.swap(pSide->read);
            queue.swap(pSide->queue);
            pSide->bDetached = true;
        }
        pSide->pDevice = nullptr;
        for (WaveHeader* pHeader : read)
            Return(*pHeader, true);
        for (const Entry& entry : queue)
            Return(*entry.pHeader, true);
    }

    // On the audio thread: an operation that makes the sink emit
    // stateChanged inside the call (stop emits Stopped synchronously): those
    // emissions are ours, not news.
    template <typename Operation> static void CallSink(AudioSide* pSide, Operation operation)
    {
        pSide->bInSinkCall = true;
        operation();
        pSide->bInSinkCall = false;
    }

    void StopSink()
    {
        AudioSide* pSide = m_pSide;
        OnAudio([pSide] { CallSink(pSide, [pSide] { pSide->pSink->stop(); }); });
    }

    // The sink has stopped reading: its source reads nothing more, and the
    // next Write starts a new one.
    void EndStream()
    {
        m_Watchdog.stop();
        m_bStreaming = false;
        if (!m_pSide) return;
        {
            const std::lock_guard<std::mutex> lock(m_pSide->mutex);
            m_pSide->bDetached = true;
        }
        AudioSide* pSide = m_pSide;
        OnAudio([pSide] { pSide->pSource = nullptr; });
    }

    // Every buffer back, in order: those read to their end, then the queue.
    void ReturnBuffers(bool bFailed)
    {
        ReturnRead();
        if (!m_pSide) return;
        std::deque<Entry> queue;
        {
            const std::lock_guard<std::mutex> lock(m_pSide->mutex);
            queue.swap(m_pSide->queue);
            m_pSide->iOffset = 0;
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
    static void OnStateChanged(AudioSide* pSide, QAudio::State state)
    {
        if (pSide->bInSinkCall) return;
        const bool bEnded = state == QAudio::IdleState && pSide->AtEnd();
        const bool bFailed =
            state == QAudio::StoppedState && pSide->pSink->error() != QAudio::NoError;
        if (bEnded || bFailed) {
            // Finished on the user-interface thread, outside the sink's own
            // signal emission.
            QMetaObject::invokeMethod(
                &pSide->context,
                [pSide, bFailed]
                {
                    if (pSide->pDevice) pSide->pDevice->Finish(bFailed);
                },
                Qt::QueuedConnection);
        }
    }

    // A sink that takes no data for a long time (a server that went away
    // without the sink noticing) must not leave the window waiting forever.
    void CheckProgress()
    {
        if (!m_bStreaming || m_bPaused || !m_pSide) return;
        const qint64 iPosition = m_pSide->iPosition.load();
        if (iPosition != m_iLastPosition) {
            m_iLastPosition = iPosition;
            m_Progress.restart();
            return;
        }
        if (m_Progress.elapsed() > QtWaveOutBackend::StallMilliseconds)
            Finish(true);
    }

    QObject m_Context; // receiver of the watchdog's timer
    QAudioFormat m_Format;
    QPointer<QObject> m_pWindow;
    bool m_bOpen = true;
    bool m_bStreaming = false; // the sink reads the queue
    bool m_bPaused = false;
    QTimer m_Watchdog;
    QElapsedTimer m_Progress;
    qint64 m_iLastPosition = -1;
    AudioSide* m_pSide; // owned; null once left behind with a stuck audio thread
};

qint64 AudioSide::Read(char* pOut, qint64 iMax)
{
    if (g_AudioHook)
    {
        bool bSoundLeft = false;
        {
            const std::lock_guard<std::mutex> lock(mutex);
            bSoundLeft = !queue.empty() && (queue.size() > 1 || queue.front().iLength > iOffset);
        }
        g_AudioHook(iReads++, bSoundLeft);
    }
    bool bHandedBack = false;
    qint64 iDone = 0;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        while (!bDetached && iDone < iMax && !queue.empty())
        {
            const Entry& first = queue.front();
            const qint64 iLeft = first.iLength - iOffset;
            if (iLeft > 0)
            {
                const qint64 iCount = std::min(iMax - iDone, iLeft);
                std::memcpy(pOut + iDone, first.pData + iOffset, static_cast<std::size_t>(iCount));
                iOffset += iCount;
                iDone += iCount;
            }
            else if (queue.size() > 1)
            {
                read.push_back(first.pHeader);
                queue.pop_front();
                iOffset = 0;
                iPaddingServed = 0; // a starved queue's silence ends with the next buffer
                bHandedBack = true;
            }
            else if (iPaddingServed < iPadding)
            {
                const qint64 iCount = std::min(iMax - iDone, iPadding - iPaddingServed);
                std::memset(pOut + iDone, 0, static_cast<std::size_t>(iCount));
                iPaddingServed += iCount;
                iDone += iCount;
            }
            else
            {
                break;
            }
        }
    }
    iPosition += iDone;
    if (bHandedBack)
        QMetaObject::invokeMethod(
            &context,
            [this]
            {
                if (pDevice) pDevice->ReturnRead();
            },
            Qt::QueuedConnection);
    return iDone;
}

qint64 QueueSource::bytesAvailable() const
{
    return m_pSide->Available() + QIODevice::bytesAvailable();
}

bool QueueSource::atEnd() const
{
    return m_pSide->AtEnd();
}

qint64 QueueSource::readData(char* pOut, qint64 iMax)
{
    return m_pSide->Read(pOut, iMax);
}

} // namespace

void QtWaveOutBackend::SetAudioHook(AudioHook hook)
{
    g_AudioHook = std::move(hook);
}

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

    auto pDevice = std::make_unique<QtWaveOutDevice>(output, audioFormat, pWindow);
    if (!pDevice->Usable()) return MMSYSERR_NODRIVER; // its audio thread did not answer
    device = std::move(pDevice);
    return MMSYSERR_NOERROR;
}

// --- The sound server's client library ----------------------------------------
// Qt 6.4's PulseAudio sink takes the client library's lock around each write
// to its stream and, when the write fails, returns without releasing it.
// A write fails when the server went away between the sink's look at the
// room free and its write (rare, likelier on a busy machine): the library's
// own thread then waits for that lock for ever, and so does whatever thread
// ends the connection next (Qt's, on the audio thread, joins the library's
// thread while holding the lock). A write to a stream the server no longer
// serves can only be thrown away, so these two calls, which the sink makes
// through the dynamic linker, report it done instead: the sink then
// releases the lock, and learns of the failure from the connection's end as
// usual. Any other failure is passed on as it is.

extern "C"
{
    struct pa_stream;
    using pa_free_cb_t = void (*)(void*);
}

namespace
{

constexpr int PaStreamReady = 2; // PA_STREAM_READY

template <typename Function> Function RealPulseCall(const char* pName)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, pName));
}

// True when the stream has gone (failed or terminated): writing to it is void.
bool StreamGone(pa_stream* pStream)
{
    using GetState = int (*)(pa_stream*);
    static const auto getState = RealPulseCall<GetState>("pa_stream_get_state");
    return pStream && getState && getState(pStream) > PaStreamReady;
}

} // namespace

extern "C"
{

    int pa_stream_begin_write(pa_stream* pStream, void** ppData, std::size_t* pBytes)
    {
        using BeginWrite = int (*)(pa_stream*, void**, std::size_t*);
        static const auto beginWrite = RealPulseCall<BeginWrite>("pa_stream_begin_write");
        if (!beginWrite) return -1;
        const int result = beginWrite(pStream, ppData, pBytes);
        if (result >= 0 || !ppData || !pBytes || !StreamGone(pStream)) return result;
        // Room that is thrown away with what is written into it.
        thread_local std::vector<char> room;
        if (*pBytes == static_cast<std::size_t>(-1) || *pBytes == 0)
            *pBytes = 4096; // "as much as there is room for"
        room.resize(*pBytes);
        *ppData = room.data();
        return 0;
    }

    int pa_stream_write(pa_stream* pStream, const void* pData, std::size_t iBytes,
                        pa_free_cb_t freeData, std::int64_t iOffset, int seek)
    {
        using Write =
            int (*)(pa_stream*, const void*, std::size_t, pa_free_cb_t, std::int64_t, int);
        static const auto write = RealPulseCall<Write>("pa_stream_write");
        if (!write) return -1;
        const int result = write(pStream, pData, iBytes, freeData, iOffset, seek);
        if (result >= 0 || !StreamGone(pStream)) return result;
        if (freeData) freeData(const_cast<void*>(pData)); // the library would have owned it
        return 0;
    }

} // extern "C"
