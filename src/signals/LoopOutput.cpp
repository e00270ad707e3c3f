// SPDX-License-Identifier: GPL-3.0-or-later
// Looped playback with handovers between renderings, and its sound server
// device: a QAudioSink in push mode on a thread of its own, written every
// 2 ms with all the room its small buffer has, so that what is written is
// heard within some milliseconds (a push buffer that small plays without
// dropouts; pull mode reads 20 ms chunks and needs 60 ms of buffer).

#include "LoopOutput.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QIODevice>
#include <QMediaDevices>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace
{

LoopBackend* g_pLoopBackend = nullptr; // set by SetLoopBackend; null: the sound server

// The sound server's device. The sink, its timer and every call of the
// source live on the device's thread; the constructor and destructor wait
// for that thread.
class QtLoopDevice : public LoopDevice
{
public:
    // Asked of the sink: some 20 ms. PulseAudio grants about three quarters
    // of it (15 ms), PipeWire at least 16 ms; smaller push buffers were
    // measured clean on an idle machine, this one leaves room for a busy one.
    static constexpr int BufferBytes = 4410;
    static constexpr int PeriodMilliseconds = 2;   // how often the sink is written
    static constexpr int StallMilliseconds = 3000; // no room for this long: the server is gone

    QtLoopDevice(LoopSource& source, const QAudioDevice& device, const QAudioFormat& format)
        : m_Source(source)
    {
        m_Thread.setObjectName("Corvane loop");
        m_pContext = new QObject;
        m_pContext->moveToThread(&m_Thread);
        QObject::connect(&m_Thread, &QThread::finished, m_pContext, &QObject::deleteLater);
        m_Thread.start(QThread::TimeCriticalPriority);
        OnThread([&] { m_bStarted = Open(device, format); });
    }

    ~QtLoopDevice() override
    {
        OnThread([this] { Close(); });
        m_Thread.quit();
        m_Thread.wait();
    }

    bool Started() const { return m_bStarted; }
    std::int64_t Latency() const override { return m_iLatency.load(); }

private:
    template <typename Operation> void OnThread(Operation operation)
    {
        QMetaObject::invokeMethod(m_pContext, operation, Qt::BlockingQueuedConnection);
    }

    // On the device's thread.
    bool Open(const QAudioDevice& device, const QAudioFormat& format)
    {
        m_iFrameBytes = format.bytesPerFrame();
        m_pSink = new QAudioSink(device, format, m_pContext);
        m_pSink->setBufferSize(BufferBytes);
        m_pIo = m_pSink->start();
        // Without a server the sink stops at once and says so only here.
        if (!m_pIo ||
            (m_pSink->state() == QAudio::StoppedState && m_pSink->error() != QAudio::NoError))
        {
            delete m_pSink;
            m_pSink = nullptr;
            return false;
        }
        m_Buffer.assign(
            static_cast<std::size_t>(std::max<qsizetype>(m_pSink->bufferSize(), BufferBytes)) * 2,
            0);
        QObject::connect(m_pSink, &QAudioSink::stateChanged, m_pContext,
                         [this](QAudio::State state)
                         {
                             if (state == QAudio::StoppedState &&
                                 m_pSink->error() != QAudio::NoError)
                                 Fail();
                         });
        m_pTimer = new QTimer(m_pContext);
        m_pTimer->setTimerType(Qt::PreciseTimer);
        m_pTimer->setInterval(PeriodMilliseconds);
        QObject::connect(m_pTimer, &QTimer::timeout, m_pContext, [this] { Write(); });
        m_Stall.start();
        Write();
        m_pTimer->start();
        return true;
    }

    // Hands the sink all the room it has.
    void Write()
    {
        if (!m_pSink || m_bFailed) return;
        const qint64 room = std::min<qint64>(m_pSink->bytesFree(), qint64(m_Buffer.size()));
        const qint64 frames = room / m_iFrameBytes;
        if (frames > 0)
        {
            auto* pOut = reinterpret_cast<std::int16_t*>(m_Buffer.data());
            m_Source.Fill(pOut, frames);
            m_pIo->write(m_Buffer.data(), frames * m_iFrameBytes);
            m_Stall.restart();
        }
        else if (m_Stall.elapsed() > StallMilliseconds)
        {
            Fail();
            return;
        }
        const qint64 queued = std::max<qint64>(0, m_pSink->bufferSize() - m_pSink->bytesFree());
        m_iLatency = queued / m_iFrameBytes;
        m_Source.Queued(queued / m_iFrameBytes);
    }

    void Fail()
    {
        if (m_bFailed) return;
        m_bFailed = true;
        if (m_pTimer) m_pTimer->stop();
        m_Source.Failed();
    }

    void Close()
    {
        delete m_pTimer;
        m_pTimer = nullptr;
        if (m_pSink)
        {
            QObject::disconnect(m_pSink, nullptr, m_pContext, nullptr);
            m_pSink->stop();
            delete m_pSink;
            m_pSink = nullptr;
        }
    }

    LoopSource& m_Source;
    QThread m_Thread;
    QObject* m_pContext; // lives on the device's thread; goes when it ends
    bool m_bStarted = false;
    std::atomic<std::int64_t> m_iLatency{0};

    // The device's thread.
    QAudioSink* m_pSink = nullptr;
    QIODevice* m_pIo = nullptr;
    QTimer* m_pTimer = nullptr;
    QElapsedTimer m_Stall;
    std::vector<char> m_Buffer;
    int m_iFrameBytes = 2;
    bool m_bFailed = false;
};

class QtLoopBackend : public LoopBackend
{
public:
    std::unique_ptr<LoopDevice> Start(const WaveFormat& format, LoopSource& source) override
    {
        if (!QCoreApplication::instance() || format.wBitsPerSample != 16 || format.nChannels != 1)
            return nullptr;
        const QAudioDevice output = QMediaDevices::defaultAudioOutput();
        if (output.isNull()) return nullptr;
        QAudioFormat audioFormat;
        audioFormat.setSampleRate(static_cast<int>(format.nSamplesPerSec));
        audioFormat.setChannelCount(1);
        audioFormat.setSampleFormat(QAudioFormat::Int16);
        if (!output.isFormatSupported(audioFormat)) return nullptr;
        auto device = std::make_unique<QtLoopDevice>(source, output, audioFormat);
        if (!device->Started()) return nullptr;
        return device;
    }
};

// Reads iCount values of sound from index iIndex on into pOut, going on
// from its first value after its last; returns the index after them.
std::int64_t ReadWrapped(const RenderedSound* pSound, std::int64_t iIndex, std::int64_t iCount,
                         std::int16_t* pOut)
{
    const std::int64_t length = pSound ? pSound->Count() : 0;
    if (length <= 0)
    {
        std::fill(pOut, pOut + iCount, std::int16_t{0});
        return 0;
    }
    while (iCount > 0)
    {
        const std::int64_t n = std::min(iCount, length - iIndex);
        pSound->Samples(iIndex, n, pOut);
        pOut += n;
        iCount -= n;
        iIndex += n;
        if (iIndex == length) iIndex = 0;
    }
    return iIndex;
}

} // namespace

LoopBackend& CurrentLoopOut()
{
    if (g_pLoopBackend) return *g_pLoopBackend;
    static QtLoopBackend s_SoundServer;
    return s_SoundServer;
}

LoopBackend* SetLoopBackend(LoopBackend* pBackend)
{
    LoopBackend* pPrevious = g_pLoopBackend;
    g_pLoopBackend = pBackend;
    return pPrevious;
}

LoopOutput::LoopOutput()
{
    m_Collector.setInterval(20);
    QObject::connect(&m_Collector, &QTimer::timeout, [this] { Collect(); });
    // A raised cosine from 0 to 1 over the crossfade, sampled at the
    // middles of its frames.
    m_Fade.resize(CrossfadeSamples);
    for (int k = 0; k < CrossfadeSamples; ++k)
        m_Fade[k] = static_cast<float>(0.5 - 0.5 * std::cos(M_PI * (k + 0.5) / CrossfadeSamples));
    m_Scratch.resize(ScratchFrames);
}

LoopOutput::~LoopOutput()
{
    m_pWindow = nullptr; // no done event from the destructor
    Stop();
}

bool LoopOutput::Play(Sound sound, QObject* pWindow)
{
    m_pWindow = nullptr; // a loop stopped to start again posts nothing
    Stop();
    if (!sound) return false;
    m_pWindow = pWindow;
    m_bFailed = false;
    m_pCurrent = new Entry{std::move(sound), ++m_iSerial};
    m_iIndex = 0;
    m_iFaded = CrossfadeSamples;
    m_Marks[0] = {0, 0, m_pCurrent->sound->Count(), m_iSerial};
    m_iMarks = 1;
    m_iWritten = 0;
    m_bHeard = false;
    m_Log.clear();
    m_Log.reserve(static_cast<std::size_t>(m_iLogCapacity));
    m_Handovers.clear();
    if (m_iLogCapacity > 0) m_Handovers.reserve(65536);
    m_pDevice = CurrentLoopOut().Start(m_pCurrent->sound->Format(), *this);
    if (!m_pDevice)
    {
        Release();
        return false;
    }
    m_Collector.start();
    return true;
}

void LoopOutput::Take(Sound sound)
{
    if (!m_pDevice || !sound) return;
    Collect(); // a faded one makes room for this one
    delete m_pWaiting.exchange(new Entry{std::move(sound), ++m_iSerial}, std::memory_order_acq_rel);
}

void LoopOutput::Stop()
{
    if (!m_pDevice) return;
    m_pDevice.reset(); // its thread has ended: nothing else touches what follows
    m_Collector.stop();
    Release();
    if (!m_bFailed) PostWaveDone(m_pWindow); // a failure posted its own
}

LoopOutput::Position LoopOutput::Heard() const
{
    Position position;
    if (!m_bHeard.load(std::memory_order_acquire)) return position;
    const std::uint64_t packed = m_iHeardPacked.load(std::memory_order_acquire);
    position.iLength = static_cast<std::int64_t>(packed & 0xFFFFFFFFu);
    position.iIndex = static_cast<std::int64_t>(packed >> 32);
    position.iSerial = m_iHeardSerial.load(std::memory_order_acquire);
    return position;
}

void LoopOutput::KeepLog(std::int64_t iMaxFrames)
{
    m_iLogCapacity = std::max<std::int64_t>(iMaxFrames, 0);
}

void LoopOutput::Collect()
{
    delete m_pRetired.exchange(nullptr, std::memory_order_acq_rel);
}

void LoopOutput::Release()
{
    Collect();
    delete m_pWaiting.exchange(nullptr);
    delete m_pFading;
    m_pFading = nullptr;
    delete m_pCurrent;
    m_pCurrent = nullptr;
}

// --- The device's thread ------------------------------------------------------------

void LoopOutput::Fill(std::int16_t* pOut, std::int64_t iFrames)
{
    while (iFrames > 0)
    {
        const std::int64_t n = std::min<std::int64_t>(iFrames, ScratchFrames);
        FillPiece(pOut, n);
        pOut += n;
        iFrames -= n;
    }
}

void LoopOutput::FillPiece(std::int16_t* pOut, std::int64_t iFrames)
{
    if (m_iFaded >= CrossfadeSamples) TakeOver();
    m_iIndex = ReadWrapped(m_pCurrent->sound.get(), m_iIndex, iFrames, pOut);
    if (m_iFaded < CrossfadeSamples)
    {
        // The fading sound goes on where it was, its weight falling as the
        // new one's rises.
        const std::int64_t n = std::min<std::int64_t>(iFrames, CrossfadeSamples - m_iFaded);
        m_iFadeIndex = ReadWrapped(m_pFading->sound.get(), m_iFadeIndex, n, m_Scratch.data());
        for (std::int64_t k = 0; k < n; ++k)
        {
            const float w = m_Fade[m_iFaded + k];
            const float mixed = float(m_Scratch[k]) * (1.0f - w) + float(pOut[k]) * w;
            pOut[k] = static_cast<std::int16_t>(std::lrint(mixed));
        }
        m_iFaded += static_cast<int>(n);
        if (m_iFaded >= CrossfadeSamples)
        {
            // Released on the user-interface thread: TakeOver waits for the slot.
            m_pRetired.store(m_pFading, std::memory_order_release);
            m_pFading = nullptr;
        }
    }
    if (m_Log.capacity() > m_Log.size())
    {
        const std::size_t room = m_Log.capacity() - m_Log.size();
        m_Log.insert(m_Log.end(), pOut, pOut + std::min<std::size_t>(room, std::size_t(iFrames)));
    }
    m_iWritten.fetch_add(iFrames, std::memory_order_release);
}

void LoopOutput::TakeOver()
{
    if (!m_pWaiting.load(std::memory_order_acquire) ||
        m_pRetired.load(std::memory_order_acquire) != nullptr)
        return; // nothing waits, or the last one faded is not yet released
    Entry* pNew = m_pWaiting.exchange(nullptr, std::memory_order_acq_rel);
    if (!pNew) return;
    const std::int64_t length = pNew->sound->Count();
    const std::int64_t newIndex = length > 0 ? m_iIndex % length : 0;
    const std::int64_t written = m_iWritten.load(std::memory_order_relaxed);
    if (m_Handovers.capacity() > m_Handovers.size())
        m_Handovers.push_back({written, pNew->iSerial, m_iIndex, newIndex,
                               std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count()});
    m_pFading = m_pCurrent;
    m_iFadeIndex = m_iIndex;
    m_iFaded = 0;
    m_pCurrent = pNew;
    m_iIndex = newIndex;
    m_Marks[m_iMarks % Marks] = {written, newIndex, length, pNew->iSerial};
    ++m_iMarks;
}

void LoopOutput::Queued(std::int64_t iQueued)
{
    const std::int64_t heard =
        std::max<std::int64_t>(0, m_iWritten.load(std::memory_order_relaxed) - iQueued);
    // The newest stretch that had begun by the frame heard.
    const int oldest = std::max(0, m_iMarks - Marks);
    int k = m_iMarks - 1;
    while (k > oldest && m_Marks[k % Marks].iFrame > heard)
        --k;
    const Mark& mark = m_Marks[k % Marks];
    const std::int64_t index =
        mark.iLength > 0
            ? (mark.iIndex + std::max<std::int64_t>(0, heard - mark.iFrame)) % mark.iLength
            : 0;
    m_iHeardSerial.store(mark.iSerial, std::memory_order_release);
    m_iHeardPacked.store((std::uint64_t(index) << 32) | std::uint64_t(mark.iLength),
                         std::memory_order_release);
    m_bHeard.store(true, std::memory_order_release);
}

void LoopOutput::Failed()
{
    m_bFailed = true;
    PostWaveDone(m_pWindow); // set before the device started; the window outlives it
}
