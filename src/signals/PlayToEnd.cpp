// SPDX-License-Identifier: GPL-3.0-or-later
// Playing one sound to its end from code that has no window of its own.

#include "PlayToEnd.h"

#include "WaveStream.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>

namespace {

// Stands in for a window: takes the done notification and stops the stream.
class PlaybackReceiver : public QObject
{
public:
    PlaybackReceiver(WaveStream& stream, QEventLoop& loop) : m_Stream(stream), m_Loop(loop) {}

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
        m_bLost = m_Stream.Playing() && m_Stream.Failed();
        m_Stream.Stop();
        m_bDone = true;
        m_Loop.quit();
    }

    bool Done() const { return m_bDone; }
    bool Lost() const { return m_bLost; }

private:
    WaveStream& m_Stream;
    QEventLoop& m_Loop;
    bool m_bDone = false;
    bool m_bLost = false;
};

} // namespace

PlayResult PlayToEnd(const WaveFormat& format, std::int64_t iCount, const WavValueSource& source,
                     const std::function<bool()>& stopRequested)
{
    if (!QCoreApplication::instance())
        return PlayResult::Failed;

    WaveStream stream;
    QEventLoop loop;
    PlaybackReceiver receiver(stream, loop);
    if (!stream.Play(format, iCount, source, &receiver))
        return PlayResult::Failed;

    bool bInterrupted = false;
    QTimer poll;
    if (stopRequested) {
        QObject::connect(&poll, &QTimer::timeout, &receiver, [&] {
            if (!receiver.Done() && stopRequested()) {
                bInterrupted = true;
                stream.Stop();
                loop.quit();
            }
        });
        poll.start(20);
    }
    if (!receiver.Done())
        loop.exec();
    poll.stop();
    stream.Stop();
    // Let the closed device go now rather than at the end of the program; a
    // notification still posted for the receiver goes with it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (bInterrupted)
        return PlayResult::Interrupted;
    return receiver.Lost() ? PlayResult::Lost : PlayResult::Played;
}
