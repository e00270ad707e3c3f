// SPDX-License-Identifier: GPL-3.0-or-later
// Playback of a WaveSignal on the in-memory wave output: the order of the
// device calls, the header handed over, the Play/Stop state rules, the
// button protocol of the windows and the queued done event.

#include "MemoryWaveOut.h"
#include "PlayToEnd.h"
#include "WaveSignal.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QString>
#include <QTimer>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using Calls = std::vector<std::string>;
const Calls StopCalls = {"BreakLoop", "Pause", "Reset", "UnprepareHeader", "Close"};

void EnsureApplication()
{
    if (QCoreApplication::instance())
        return;
    static int argc = 1;
    static char name[] = "test_signals";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
}

// Delivers the events posted so far, as the window's event loop would.
void DeliverPosted()
{
    // Twice: the stream's event for a returned buffer posts the window's.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents();
}

// A window with the Play button protocol of the program's windows.
class PlayerWindow : public QObject
{
public:
    explicit PlayerWindow(WaveSignal& signal) : m_Signal(signal) {}

    bool event(QEvent* pEvent) override
    {
        if (pEvent->type() != WaveDoneEventType())
            return QObject::event(pEvent);
        OnWavePlayMessage();
        return true;
    }

    void OnWavePlayMessage()
    {
        ++m_iDone;
        m_bPlayingAtDone = m_Signal.m_bPlaying;
        m_bFailedAtDone = m_Signal.PlaybackFailed();
        PlayButtonClick(false);
    }

    void PlayButtonClick(bool bBySender)
    {
        const bool bWasStop = m_Caption == "Sto&p";
        bool bPlaying = false;
        if (bWasStop || !bBySender)
            m_Signal.Stop();
        else
            bPlaying = m_Signal.Play(this);
        m_Caption = bPlaying ? "Sto&p" : "&Play";
    }

    WaveSignal& m_Signal;
    QString m_Caption = "&Play";
    int m_iDone = 0;
    bool m_bPlayingAtDone = false;
    bool m_bFailedAtDone = false;
};

class Playback : public testing::Test
{
protected:
    static constexpr int Count = 1000; // samples of the test sound

    void SetUp() override
    {
        EnsureApplication();
        DeliverPosted(); // nothing left over from an earlier test
        SetWaveOutBackend(&m_Memory);
        m_Signal.SetSize(Count);
        m_Signal.SetFormat(44100);
        for (int i = 0; i < Count; ++i)
            m_Signal.m_pSamples[i] = static_cast<std::int16_t>(i * 37 - 16000);
    }

    void TearDown() override
    {
        m_Signal.Stop();
        DeliverPosted();
        SetWaveOutBackend(nullptr);
    }

    // Plays the signal's samples to their end as PlayToEnd plays a sound.
    PlayResult PlaySamplesToEnd(const std::function<bool()>& stopRequested = {})
    {
        return PlayToEnd(m_Signal.m_Format, Count, ValuesInMemory(m_Signal.m_pSamples), stopRequested);
    }

    std::vector<char> SignalBytes() const
    {
        const char* p = reinterpret_cast<const char*>(m_Signal.m_pSamples);
        return {p, p + Count * 2};
    }

    MemoryWaveOut m_Memory; // declared first: outlives the signal's device
    WaveSignal m_Signal;
    PlayerWindow m_Window{m_Signal};
};

// A sound shorter than one buffer of the stream is one buffer: the
// signal's own samples, in place.
TEST_F(Playback, PlayHandsTheSignalsOwnBufferAndFormatToTheDefaultDevice)
{
    ASSERT_TRUE(m_Signal.Play(&m_Window));
    EXPECT_TRUE(m_Signal.m_bPlaying);
    EXPECT_TRUE(m_Signal.m_Stream.Playing());

    ASSERT_EQ(m_Memory.OpenCount(), 1);
    const MemoryWaveOut::DeviceRecord& device = m_Memory.Last();
    EXPECT_EQ(device.uDevice, WAVE_MAPPER);
    EXPECT_EQ(device.dwFlags, CALLBACK_WINDOW);
    EXPECT_NE(device.pWindow, nullptr); // the stream's, which tells the window once
    EXPECT_EQ(std::memcmp(&device.format, &m_Signal.m_Format, sizeof(WaveFormat)), 0);
    EXPECT_EQ(device.lpData, reinterpret_cast<const char*>(m_Signal.m_pSamples));
    EXPECT_EQ(device.written, (std::vector<std::uint32_t>{Count * 2u}));
    EXPECT_EQ(device.calls, (Calls{"PrepareHeader", "Write"}));
}

TEST_F(Playback, ASoundPlayedToItsEndIsStoppedByTheQueuedDoneEvent)
{
    m_Window.PlayButtonClick(true);
    EXPECT_EQ(m_Window.m_Caption, "Sto&p");
    const MemoryWaveOut::DeviceRecord& device = m_Memory.Last();

    m_Memory.Advance(Count - 1);
    DeliverPosted();
    EXPECT_EQ(device.iDoneEvents, 0) << "done before the last sample";
    EXPECT_TRUE(m_Signal.m_bPlaying);

    m_Memory.Advance(1);
    EXPECT_EQ(device.iDoneEvents, 1);
    EXPECT_EQ(m_Window.m_iDone, 0) << "the done event must be posted, not sent";
    EXPECT_EQ(device.played, SignalBytes());

    DeliverPosted();
    EXPECT_EQ(m_Window.m_iDone, 1);
    EXPECT_TRUE(m_Window.m_bPlayingAtDone);
    EXPECT_EQ(m_Window.m_Caption, "&Play");
    EXPECT_FALSE(m_Signal.m_bPlaying);
    EXPECT_FALSE(m_Signal.m_Stream.Playing());
    EXPECT_EQ(m_Memory.OpenDevices(), 0);
    Calls expected = {"PrepareHeader", "Write"};
    expected.insert(expected.end(), StopCalls.begin(), StopCalls.end());
    EXPECT_EQ(device.calls, expected);

    // One buffer, one done event: the Stop after the end posts none.
    m_Memory.AdvanceToEnd();
    DeliverPosted();
    EXPECT_EQ(m_Window.m_iDone, 1);
    EXPECT_EQ(device.iDoneEvents, 1);
}

TEST_F(Playback, PressingPlayTwiceStopsAndTheLateDoneFindsTheSignalIdle)
{
    m_Window.PlayButtonClick(true);
    m_Memory.Advance(100);
    m_Window.PlayButtonClick(true); // the button shows "Sto&p": stop
    EXPECT_EQ(m_Window.m_Caption, "&Play");
    EXPECT_FALSE(m_Signal.m_bPlaying);
    EXPECT_EQ(m_Memory.OpenDevices(), 0);
    EXPECT_EQ(m_Memory.Last().iDoneEvents, 1) << "the reset returns the buffer";
    EXPECT_EQ(m_Window.m_iDone, 0) << "delivered from inside Stop";

    const int iCallsBefore = static_cast<int>(m_Memory.Last().calls.size());
    DeliverPosted();
    EXPECT_EQ(m_Window.m_iDone, 1);
    EXPECT_FALSE(m_Window.m_bPlayingAtDone);
    EXPECT_EQ(m_Window.m_Caption, "&Play");
    EXPECT_EQ(static_cast<int>(m_Memory.Last().calls.size()), iCallsBefore);
    EXPECT_EQ(m_Memory.OpenCount(), 1);
    EXPECT_EQ(m_Memory.CloseCount(), 1);

    // A third press plays again from the start on a new device.
    m_Window.PlayButtonClick(true);
    EXPECT_EQ(m_Window.m_Caption, "Sto&p");
    EXPECT_EQ(m_Memory.OpenCount(), 2);
    m_Memory.AdvanceToEnd();
    DeliverPosted();
    EXPECT_EQ(m_Memory.Last().played, SignalBytes());
    EXPECT_EQ(m_Window.m_iDone, 2);
    EXPECT_EQ(m_Window.m_Caption, "&Play");
    EXPECT_EQ(m_Memory.OpenDevices(), 0);
}

TEST_F(Playback, PlayOnAPlayingSignalReturnsTrueAndTouchesNothing)
{
    ASSERT_TRUE(m_Signal.Play(&m_Window));
    m_Memory.Advance(10);
    PlayerWindow other(m_Signal);

    EXPECT_TRUE(m_Signal.Play(&other));
    EXPECT_EQ(m_Memory.OpenAttempts(), 1);
    EXPECT_EQ(m_Memory.OpenDevices(), 1);
    EXPECT_EQ(m_Memory.Last().calls, (Calls{"PrepareHeader", "Write"}));
    EXPECT_EQ(m_Memory.Last().iConsumed, 20u);
    m_Memory.AdvanceToEnd();
    DeliverPosted();
    EXPECT_EQ(m_Window.m_iDone, 1);
    EXPECT_EQ(other.m_iDone, 0);
}

TEST_F(Playback, StopRunsEveryStepToTheEndEvenWhenTheyFail)
{
    ASSERT_TRUE(m_Signal.Play(&m_Window));
    for (auto step : {MemoryWaveOut::Step::BreakLoop, MemoryWaveOut::Step::Pause, MemoryWaveOut::Step::Reset,
                      MemoryWaveOut::Step::Unprepare, MemoryWaveOut::Step::Close})
        m_Memory.SetResult(step, MMSYSERR_ERROR);
    m_Signal.Stop();
    EXPECT_FALSE(m_Signal.m_bPlaying);
    EXPECT_FALSE(m_Signal.m_Stream.Playing());
    Calls expected = {"PrepareHeader", "Write"};
    expected.insert(expected.end(), StopCalls.begin(), StopCalls.end());
    expected.push_back("~Device"); // the failed Close: released when dropped
    EXPECT_EQ(m_Memory.Last().calls, expected);
    EXPECT_EQ(m_Memory.OpenDevices(), 0);

    m_Signal.Stop(); // idle: no device call at all
    EXPECT_EQ(m_Memory.Last().calls, expected);
}

TEST_F(Playback, AnEmptySignalPlaysAndEndsAtTheNextTick)
{
    m_Signal.SetSize(0);
    ASSERT_TRUE(m_Signal.Play(&m_Window));
    EXPECT_EQ(m_Memory.Last().written, (std::vector<std::uint32_t>{0u}));
    m_Memory.Advance(1);
    DeliverPosted();
    EXPECT_EQ(m_Window.m_iDone, 1);
    EXPECT_FALSE(m_Signal.m_bPlaying);
}

TEST_F(Playback, DestroyingAPlayingSignalReleasesTheDevice)
{
    {
        WaveSignal signal;
        signal.SetSize(10);
        signal.SetFormat(22050);
        ASSERT_TRUE(signal.Play(nullptr));
        EXPECT_EQ(m_Memory.OpenDevices(), 1);
    }
    EXPECT_EQ(m_Memory.OpenDevices(), 0);
    EXPECT_FALSE(m_Memory.Playing());
}

// A step of Play that fails, and the device calls it leaves behind.
struct FailedStep
{
    MemoryWaveOut::Step step;
    MMRESULT result;
    int iOpened;  // devices opened
    Calls calls;  // on the opened device
};

class PlaybackFailure : public Playback, public testing::WithParamInterface<FailedStep>
{
};

TEST_P(PlaybackFailure, LeavesTheSignalIdleWithNoDeviceAndNoDoneEvent)
{
    const FailedStep& failure = GetParam();
    m_Memory.SetResult(failure.step, failure.result);
    m_Window.PlayButtonClick(true);
    EXPECT_EQ(m_Window.m_Caption, "&Play");
    EXPECT_FALSE(m_Signal.m_bPlaying);
    EXPECT_FALSE(m_Signal.m_Stream.Playing());
    EXPECT_EQ(m_Memory.OpenAttempts(), 1);
    ASSERT_EQ(m_Memory.OpenCount(), failure.iOpened);
    EXPECT_EQ(m_Memory.OpenDevices(), 0);
    if (failure.iOpened) {
        EXPECT_EQ(m_Memory.Last().calls, failure.calls);
    }
    m_Memory.AdvanceToEnd();
    DeliverPosted();
    EXPECT_EQ(m_Window.m_iDone, 0);

    // Once the device works again, the same signal plays.
    m_Memory.SetResult(failure.step, MMSYSERR_NOERROR);
    m_Window.PlayButtonClick(true);
    EXPECT_EQ(m_Window.m_Caption, "Sto&p");
    EXPECT_TRUE(m_Signal.m_bPlaying);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, PlaybackFailure,
    testing::Values(FailedStep{MemoryWaveOut::Step::Open, MMSYSERR_NODRIVER, 0, {}},
                    FailedStep{MemoryWaveOut::Step::Open, WAVERR_BADFORMAT, 0, {}},
                    FailedStep{MemoryWaveOut::Step::Prepare, MMSYSERR_ERROR, 1, {"PrepareHeader", "Close"}},
                    FailedStep{MemoryWaveOut::Step::Write, MMSYSERR_NODRIVER, 1,
                               {"PrepareHeader", "Write", "UnprepareHeader", "Close"}}));

TEST_F(Playback, PlayToEndReturnsOnceTheDoneEventArrives)
{
    QTimer clock; // the device's clock runs with the event loop
    QObject::connect(&clock, &QTimer::timeout, [this] { m_Memory.Advance(64); });
    clock.start(0);
    EXPECT_EQ(PlaySamplesToEnd(), PlayResult::Played);
    EXPECT_EQ(m_Memory.OpenDevices(), 0);
    EXPECT_EQ(m_Memory.Last().played, SignalBytes());
    EXPECT_EQ(m_Memory.Last().iDoneEvents, 1);
}

TEST_F(Playback, PlayToEndStopsOnRequest)
{
    bool bStop = false;
    int iTicks = 0;
    QTimer clock;
    QObject::connect(&clock, &QTimer::timeout, [&] {
        if (bStop)
            return; // the device stands still until the stop has been seen
        m_Memory.Advance(1);
        if (++iTicks == 5)
            bStop = true;
    });
    clock.start(1);
    EXPECT_EQ(PlaySamplesToEnd([&] { return bStop; }), PlayResult::Interrupted);
    clock.stop();
    EXPECT_EQ(m_Memory.OpenDevices(), 0);
    EXPECT_EQ(m_Memory.Last().iConsumed, 5u * 2); // the five samples played before the stop
    DeliverPosted(); // the reset's done event went with the receiver
}

TEST_F(Playback, PlayToEndReportsAServerThatWentAwayWhilePlaying)
{
    QTimer::singleShot(5, [this] {
        m_Memory.Advance(10);
        m_Memory.LoseServer();
    });
    EXPECT_EQ(PlaySamplesToEnd(), PlayResult::Lost);
    EXPECT_EQ(m_Memory.OpenDevices(), 0);
    EXPECT_EQ(m_Memory.Last().iConsumed, 20u);

    // The next playback starts clean and ends normally.
    QTimer::singleShot(5, [this] { m_Memory.AdvanceToEnd(); });
    EXPECT_EQ(PlaySamplesToEnd(), PlayResult::Played);
    EXPECT_EQ(m_Memory.Last().played, SignalBytes());
}

TEST_F(Playback, PlayToEndFailsWhenTheDeviceDoesNotOpen)
{
    m_Memory.SetResult(MemoryWaveOut::Step::Open, MMSYSERR_NODRIVER);
    EXPECT_EQ(PlaySamplesToEnd(), PlayResult::Failed);
    EXPECT_EQ(m_Memory.OpenDevices(), 0);
}

// --- Sounds longer than the device's queue --------------------------------------------

// A signal of a little more than twice what the stream queues at once: it
// plays from a few buffers that come back one by one and are refilled.
class LongPlayback : public Playback
{
protected:
    static constexpr std::int64_t Queued = WaveStream::Buffers * WaveStream::BufferValues;
    static constexpr std::int64_t Long = 2 * Queued + 1234;

    void SetUp() override
    {
        Playback::SetUp();
        m_Signal.SetSize(static_cast<int>(Long));
        std::uint32_t state = 99u;
        for (std::int64_t i = 0; i < Long; ++i)
        {
            state = state * 1664525u + 1013904223u; // a dropped or doubled value anywhere shows
            m_Signal.m_pSamples[i] = static_cast<std::int16_t>(state >> 16);
        }
    }

    // The first iValues values of the signal as bytes.
    std::vector<char> Bytes(std::int64_t iValues) const
    {
        const char* p = reinterpret_cast<const char*>(m_Signal.m_pSamples);
        return {p, p + 2 * iValues};
    }

    // Runs the clock in steps of iFrames, the window's events delivered after
    // each step, until iUntil values have been played or the window's done
    // event has come.
    void RunClock(std::int64_t iFrames, std::int64_t iUntil = Long)
    {
        const MemoryWaveOut::DeviceRecord& device = m_Memory.Last();
        for (int guard = 0; guard < 100000 && m_Window.m_iDone == 0; ++guard)
        {
            const std::int64_t played = static_cast<std::int64_t>(device.played.size() / 2);
            if (played >= iUntil)
                return;
            m_Memory.Advance(std::min(iFrames, iUntil - played));
            DeliverPosted();
        }
    }
};

TEST_F(LongPlayback, PlaysEverySampleInOrderAndTheWindowSeesOneEndAfterTheLast)
{
    m_Window.PlayButtonClick(true);
    const MemoryWaveOut::DeviceRecord& device = m_Memory.Last();
    EXPECT_EQ(device.written.size(), static_cast<std::size_t>(WaveStream::Buffers)) << "the queue filled at once";

    RunClock(10007, Long - 1);
    EXPECT_EQ(m_Window.m_iDone, 0) << "done before the last sample";
    m_Memory.Advance(1);
    DeliverPosted();
    EXPECT_EQ(m_Window.m_iDone, 1);
    EXPECT_TRUE(m_Window.m_bPlayingAtDone);
    EXPECT_EQ(m_Window.m_Caption, "&Play");
    EXPECT_TRUE(device.played == Bytes(Long)) << device.played.size() << " bytes played";
    EXPECT_EQ(device.iMostQueued, WaveStream::Buffers);
    const std::size_t pieces = (Long + WaveStream::BufferValues - 1) / WaveStream::BufferValues;
    EXPECT_EQ(device.written.size(), pieces);
    EXPECT_EQ(device.iDoneEvents, static_cast<int>(pieces));
    EXPECT_EQ(m_Memory.OpenDevices(), 0);

    m_Memory.AdvanceToEnd();
    DeliverPosted();
    EXPECT_EQ(m_Window.m_iDone, 1);
}

// While the window's thread is busy (no event delivered) the device plays on
// from what is queued: 5 s of sound at 44100 Hz without a gap, twice with
// only a moment between, and once the events come the stream goes on where
// it was.
TEST_F(LongPlayback, ABusyThreadDoesNotStarveTheDeviceForFiveSeconds)
{
    constexpr std::int64_t Busy = 5 * 44100;
    m_Window.PlayButtonClick(true);
    const MemoryWaveOut::DeviceRecord& device = m_Memory.Last();
    m_Memory.Advance(Busy);
    EXPECT_TRUE(m_Memory.Playing());
    EXPECT_TRUE(device.played == Bytes(Busy));

    DeliverPosted(); // the thread is free again for a moment: the queue fills up
    EXPECT_EQ(m_Window.m_iDone, 0);
    m_Memory.Advance(Busy);
    EXPECT_TRUE(m_Memory.Playing());
    EXPECT_TRUE(device.played == Bytes(2 * Busy));

    RunClock(4096);
    EXPECT_EQ(m_Window.m_iDone, 1);
    EXPECT_TRUE(device.played == Bytes(Long));
}

// A stop in the middle: the reset returns every queued buffer, each is
// unprepared, the device closes, and the window gets one done event,
// posted, as for a stop of a one-buffer sound.
TEST_F(LongPlayback, StopInTheMiddleReturnsEveryBufferAndTheWindowSeesOneEnd)
{
    m_Window.PlayButtonClick(true);
    const MemoryWaveOut::DeviceRecord& device = m_Memory.Last();
    const std::int64_t heard = 3 * WaveStream::BufferValues + 5;
    RunClock(1000, heard);
    m_Window.PlayButtonClick(true); // the button shows "Sto&p"
    EXPECT_EQ(m_Window.m_Caption, "&Play");
    EXPECT_EQ(m_Memory.OpenDevices(), 0);
    EXPECT_EQ(m_Window.m_iDone, 0) << "delivered from inside Stop";
    Calls tail = {"BreakLoop", "Pause", "Reset"};
    tail.insert(tail.end(), WaveStream::Buffers, "UnprepareHeader");
    tail.push_back("Close");
    ASSERT_GE(device.calls.size(), tail.size());
    EXPECT_EQ(Calls(device.calls.end() - static_cast<std::ptrdiff_t>(tail.size()), device.calls.end()), tail);
    EXPECT_EQ(device.iDoneEvents, static_cast<int>(device.written.size()));

    DeliverPosted();
    EXPECT_EQ(m_Window.m_iDone, 1);
    EXPECT_FALSE(m_Window.m_bPlayingAtDone);
    m_Memory.AdvanceToEnd();
    DeliverPosted();
    EXPECT_EQ(m_Window.m_iDone, 1);
    EXPECT_TRUE(device.played == Bytes(heard));
}

// The device failing in the middle returns the queue marked failed: the
// window gets one done event, finds the signal still playing and failed,
// and stops it; nothing more comes.
TEST_F(LongPlayback, DeviceFailingInTheMiddleEndsPlaybackOnceAsLost)
{
    m_Window.PlayButtonClick(true);
    const MemoryWaveOut::DeviceRecord& device = m_Memory.Last();
    RunClock(1000, 2 * WaveStream::BufferValues + 17);
    m_Memory.LoseServer();
    DeliverPosted();
    DeliverPosted();
    EXPECT_EQ(m_Window.m_iDone, 1);
    EXPECT_TRUE(m_Window.m_bPlayingAtDone);
    EXPECT_TRUE(m_Window.m_bFailedAtDone);
    EXPECT_TRUE(m_Signal.PlaybackFailed());
    EXPECT_FALSE(m_Signal.m_bPlaying);
    EXPECT_EQ(m_Memory.OpenDevices(), 0);
    m_Memory.AdvanceToEnd();
    DeliverPosted();
    EXPECT_EQ(m_Window.m_iDone, 1);
    EXPECT_TRUE(device.played == Bytes(2 * WaveStream::BufferValues + 17));

    // Played again, the signal starts clean.
    m_Window.m_iDone = 0;
    m_Window.PlayButtonClick(true);
    EXPECT_FALSE(m_Signal.PlaybackFailed());
    RunClock(50000);
    EXPECT_EQ(m_Window.m_iDone, 1);
    EXPECT_FALSE(m_Window.m_bFailedAtDone);
    EXPECT_TRUE(m_Memory.Last().played == Bytes(Long));
}

TEST(WaveOutRegistry, ABackendDestroyedWhileInstalledUninstallsItself)
{
    WaveOutBackend* pDefault = &CurrentWaveOut();
    {
        MemoryWaveOut memory;
        EXPECT_EQ(SetWaveOutBackend(&memory), nullptr);
        EXPECT_EQ(&CurrentWaveOut(), &memory);
    }
    EXPECT_EQ(&CurrentWaveOut(), pDefault);
    EXPECT_NE(WaveDoneEventType(), 0);
    EXPECT_EQ(WaveDoneEventType(), WaveDoneEventType());
}

} // namespace
