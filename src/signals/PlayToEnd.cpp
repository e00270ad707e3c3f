// Playing one signal to its end from code that has no window of its own.

#include "PlayToEnd.h"

#include "WaveSignal.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>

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
        m_bLost = m_Signal.m_bPlaying && m_Signal.PlaybackFailed();
        m_Signal.Stop();
        m_bDone = true;
        m_Loop.quit();
    }

    bool Done() const { return m_bDone; }
    bool Lost() const { return m_bLost; }

private:
    WaveSignal& m_Signal;
    QEventLoop& m_Loop;
    bool m_bDone = false;
    bool m_bLost = false;
};

} // namespace

PlayResult PlayToEnd(WaveSignal& signal, const std::function<bool()>& stopRequested)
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
    if (stopRequested) {
        QObject::connect(&poll, &QTimer::timeout, &receiver, [&] {
            if (!receiver.Done() && stopRequested()) {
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
    // Let the closed device go now rather than at the end of the program; a
    // notification still posted for the receiver goes with it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (bInterrupted)
        return PlayResult::Interrupted;
    return receiver.Lost() ? PlayResult::Lost : PlayResult::Played;
}
