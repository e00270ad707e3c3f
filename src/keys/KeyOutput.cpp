// SPDX-License-Identifier: GPL-3.0-or-later
#include "KeyOutput.h"

#include "KeyVoice.h"

#include <QAudioFormat>
#include <QAudioSink>
#include <QCoreApplication>
#include <QIODevice>
#include <QMediaDevices>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>

#include <pthread.h>
#include <sched.h>

// The sink, its timer and the feeding, all on the output's thread.
class KeyOutput::Pump
{
public:
    // The context object has no parent, so it can move to the thread; calls queued to it run in
    // that thread's event loop. It is deleted there once the thread finishes.
    explicit Pump(KeyVoice& voice) : m_Voice(voice)
    {
        m_Thread.setObjectName("Corvane keys");
        m_pContext = new QObject;
        m_pContext->moveToThread(&m_Thread);
        QObject::connect(&m_Thread, &QThread::finished, m_pContext, &QObject::deleteLater);
        m_Thread.start();
    }

    // The sink and timer are closed on the thread they belong to, while its event loop still runs;
    // after quit, a blocking call would never be answered.
    ~Pump()
    {
        Run([this] { CloseSink(); });
        m_Thread.quit();
        m_Thread.wait();
    }

    bool Open(std::string& error)
    {
        bool bOk = false;
        Run([&] { bOk = OpenSink(error); });
        return bOk;
    }

    bool IsOpen() const { return m_bOpen; }
    double BufferMilliseconds() const { return m_dBufferMs; }

private:
    // Runs f on the output's thread and waits for it to end, which is why callers may capture
    // locals and error by reference. Calling it from that same thread would deadlock.
    template <class F> void Run(F f)
    {
        QMetaObject::invokeMethod(m_pContext, f, Qt::BlockingQueuedConnection);
    }

    bool OpenSink(std::string& error)
    {
        // Fed on time while other work keeps every processor busy: a
        // real-time thread where the system allows one (as root, or with a
        // real-time limit); otherwise an ordinary one.
        sched_param param{};
        param.sched_priority = std::max(1, sched_get_priority_min(SCHED_FIFO) + 9);
        // The result is ignored: if the system refuses, the thread keeps its ordinary scheduling.
        // Run brought us here, so pthread_self is the output's thread, not the caller's.
        pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
        const QAudioDevice output = QMediaDevices::defaultAudioOutput();
        if (output.isNull())
        {
            error = "The keys cannot play: there is no sound output device";
            return false;
        }
        QAudioFormat format;
        format.setSampleRate(44100);
        format.setChannelCount(1);
        format.setSampleFormat(QAudioFormat::Int16);
        m_pSink = new QAudioSink(output, format, m_pContext);
        // Has to be set before start to take effect; the sink may still choose another size, so
        // the length is worked out below from what it reports.
        m_pSink->setBufferSize(AskedBufferBytes());
        m_pDevice = m_pSink->start();
        // Without a server the sink stops at once with an error, signalling nothing.
        if (m_pDevice == nullptr || m_pSink->state() == QAudio::StoppedState ||
            m_pSink->error() != QAudio::NoError)
        {
            error = "The keys cannot play: no sound server answers";
            CloseSink();
            return false;
        }
        // Two bytes a sample, one channel: 4410 bytes are 2205 samples, or 50 ms.
        m_dBufferMs = m_pSink->bufferSize() / 2 * 1000.0 / 44100.0;
        m_pTimer = new QTimer(m_pContext);
        m_pTimer->setTimerType(Qt::PreciseTimer);
        m_pTimer->setInterval(PumpMilliseconds);
        QObject::connect(m_pTimer, &QTimer::timeout, m_pContext, [this] { Feed(); });
        m_pTimer->start();
        // Fills the buffer now instead of leaving it empty until the first timeout.
        Feed();
        m_bOpen = true;
        return true;
    }

    // Can run twice, after a failed open and again from the destructor, so each pointer is
    // cleared. The timer goes first, so that no feeding follows; the device belongs to the sink
    // and is not deleted here.
    void CloseSink()
    {
        m_bOpen = false;
        delete m_pTimer;
        m_pTimer = nullptr;
        if (m_pSink)
        {
            m_pSink->stop();
            delete m_pSink;
        }
        m_pSink = nullptr;
        m_pDevice = nullptr;
        m_dBufferMs = 0.0;
    }

    // Hands the sink as many samples as it has room for.
    void Feed()
    {
        if (!m_pSink || m_pSink->state() == QAudio::StoppedState) return;
        int n = static_cast<int>(m_pSink->bytesFree() / 2);
        // Goes in blocks of at most 2048 samples: room for 5000 takes 2048, 2048 and 904.
        while (n > 0)
        {
            const int m = std::min(n, static_cast<int>(m_Block.size()));
            m_Voice.Fill(m_Block.data(), m);
            m_pDevice->write(reinterpret_cast<const char*>(m_Block.data()), 2 * m);
            n -= m;
        }
    }

    KeyVoice& m_Voice;
    QThread m_Thread;
    QObject* m_pContext;            // lives on m_Thread; goes when it ends
    QAudioSink* m_pSink = nullptr;  // on m_Thread
    QIODevice* m_pDevice = nullptr; // the sink's push device
    QTimer* m_pTimer = nullptr;
    std::array<std::int16_t, 2048> m_Block{};
    // Atomic, like the buffer length below, because callers read them from other threads while the
    // output's thread sets them.
    std::atomic<bool> m_bOpen{false};
    std::atomic<double> m_dBufferMs{0.0};
};

namespace
{
// Shared by every output and read when a sink opens, so a change does not touch one already
// playing. Zero or less means the default size.
std::atomic<int> g_iAskedBufferBytes{0};
}

void KeyOutput::SetAskedBufferBytes(int iBytes) { g_iAskedBufferBytes = iBytes; }

int KeyOutput::AskedBufferBytes()
{
    const int bytes = g_iAskedBufferBytes;
    return bytes > 0 ? bytes : DefaultBufferBytes;
}

KeyOutput::KeyOutput(KeyVoice& voice) : m_Voice(voice) {}

KeyOutput::~KeyOutput()
{
    Close();
}

bool KeyOutput::Open(std::string& error)
{
    if (IsOpen()) return true;
    if (!m_pPump) m_pPump = std::make_unique<Pump>(m_Voice);
    if (m_pPump->Open(error)) return true;
    // Dropping the pump ends its thread, so the next attempt starts with a fresh one.
    m_pPump.reset();
    return false;
}

void KeyOutput::Close()
{
    // The pump goes first: once its thread has ended, nothing here calls Fill any more, and the
    // voice can be stopped.
    m_pPump.reset();
    m_Voice.Stop();
}

bool KeyOutput::IsOpen() const
{
    return m_pPump && m_pPump->IsOpen();
}

double KeyOutput::BufferMilliseconds() const
{
    return m_pPump ? m_pPump->BufferMilliseconds() : 0.0;
}
