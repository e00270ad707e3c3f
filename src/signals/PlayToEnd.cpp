// Playing one signal to its end from code that has no window of its own.

#include "PlayToEnd.h"

#include "WaveSignal.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>

#include <csignal>

namespace {

// Stands in for a window: takes the done notification and stops the signal.
class PlaybackReceiver : public QObject
{
public:
    PlaybackReceiver(WaveSignal& signal, QEventLoop& loop) : m_Signal(signal), m_Loop(loop) {}

    bool event(QEvent* pEvent) override
    {
        if (pEvent->type() == WaveDoneEventType()) {
            OnWavePlayMessage();
            return true;
        }
        return QObject::event(pEvent);
    }

    // The buffer has been played (or returned): release the device.
    void OnWavePlayMessage()
    {
        m_Signal.Stop();
        m_bDone = true;
        m_Loop.quit();
    }

    bool Done() const { return m_bDone; }

private:
    WaveSignal& m_Signal;
    QEventLoop& m_Loop;
    bool m_bDone = false;
};

std::atomic<bool> g_bInterrupted{false};
struct sigaction g_OldInt;
struct sigaction g_OldTerm;

extern "C" void OnInterrupt(int)
{
    g_bInterrupted.store(true);
}

} // namespace

PlayResult PlayToEnd(WaveSignal& signal, const std::atomic<bool>* pStopRequest)
{
    if (!QCoreApplication::instance())
        return PlayResult::Failed;
    if (signal.m_bPlaying)
        signal.Stop(); // its notification would go to another receiver

    QEventLoop loop;
    PlaybackReceiver receiver(signal, loop);
    if (!signal.Play(&receiver))
        return PlayResult::Failed;

    bool bInterrupted = false;
    QTimer poll;
    if (pStopRequest) {
        QObject::connect(&poll, &QTimer::timeout, &receiver, [&] {
            if (pStopRequest->load() && !receiver.Done()) {
                bInterrupted = true;
                signal.Stop();
                loop.quit();
            }
        });
        poll.start(20);
    }
    if (!receiver.Done())
        loop.exec();
    poll.stop();
    signal.Stop();
    // A notification still posted for the receiver goes with it.
    return bInterrupted ? PlayResult::Interrupted : PlayResult::Played;
}

StopOnInterrupt::StopOnInterrupt()
{
    g_bInterrupted.store(false);
    struct sigaction action = {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, &g_OldInt);
    sigaction(SIGTERM, &action, &g_OldTerm);
}

StopOnInterrupt::~StopOnInterrupt()
{
    sigaction(SIGINT, &g_OldInt, nullptr);
    sigaction(SIGTERM, &g_OldTerm, nullptr);
}

const std::atomic<bool>& StopOnInterrupt::Requested()
{
    return g_bInterrupted;
}
