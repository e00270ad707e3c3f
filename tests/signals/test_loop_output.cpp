// SPDX-License-Identifier: GPL-3.0-or-later
// Looped playback on the in-memory loop device: gapless passes, handovers
// through a crossfade at the index being played, superseded renderings,
// the position heard, the done event, and the device's thread racing the
// handovers.

#include "LoopCheck.h"
#include "LoopOutput.h"
#include "MemoryLoopOut.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

namespace
{

using loopcheck::TestSound;
using loopcheck::WaitUntil;
using loopcheck::Window;

void EnsureApplication()
{
    if (QCoreApplication::instance()) return;
    static int argc = 1;
    static char name[] = "test_signals";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
}

// The sound's 16-bit values over iFrames frames, from index 0, again and again.
std::vector<std::int16_t> Repeated(const RenderedSound& sound, std::int64_t iFrames)
{
    std::vector<std::int16_t> values(static_cast<std::size_t>(iFrames));
    for (std::int64_t f = 0; f < iFrames; ++f)
        values[f] = loopcheck::At(sound, f);
    return values;
}

class LoopOutputTest : public testing::Test
{
protected:
    void SetUp() override
    {
        EnsureApplication();
        SetLoopBackend(&m_Memory);
    }
    void TearDown() override { SetLoopBackend(nullptr); }

    MemoryLoopOut m_Memory; // outlives the output
    Window m_Window;
    LoopOutput m_Output;
};

TEST_F(LoopOutputTest, PassesFollowEachOtherWithoutAGapWhateverTheDeviceAsks)
{
    // An odd length and device requests that straddle the loop point, one
    // request longer than the mixer's own pieces and several passes long.
    const LoopOutput::Sound sound = TestSound(1001, 0.7, 37.3, 1u);
    m_Output.KeepLog(20000);
    ASSERT_TRUE(m_Output.Play(sound, &m_Window));
    EXPECT_EQ(m_Memory.Format().nSamplesPerSec, 44100u);
    for (std::int64_t frames : {1, 999, 1, 2, 1000, 5000, 3, 1001})
        ASSERT_TRUE(m_Memory.Advance(frames));
    const std::int64_t total = 1 + 999 + 1 + 2 + 1000 + 5000 + 3 + 1001;
    EXPECT_EQ(m_Memory.Played(), Repeated(*sound, total));
    EXPECT_EQ(m_Output.Log(), m_Memory.Played());
    EXPECT_EQ(m_Output.Written(), total);
    EXPECT_TRUE(m_Output.Handovers().empty());
}

TEST_F(LoopOutputTest, ANewRenderingComesInAtTheIndexPlayedThroughACrossfade)
{
    // The second sound is shorter, louder before scaling and of another
    // period: it comes in at the index wrapped into its length, made
    // 16-bit at its own scale, and the seam is no sharper than the sounds.
    struct Case
    {
        std::int64_t before; // frames played before the handover
        int newLength;
    };
    for (const Case c : {Case{1234, 700}, Case{5, 3000}, Case{999, 999}, Case{2500, 1}})
    {
        SCOPED_TRACE(c.before);
        const LoopOutput::Sound first = TestSound(1000, 0.5, 50.0, 2u);
        const LoopOutput::Sound second = TestSound(c.newLength, 3.0, 45.0, 3u);
        m_Output.KeepLog(20000);
        ASSERT_TRUE(m_Output.Play(first, &m_Window));
        const std::size_t start = m_Memory.Played().size();
        m_Memory.Advance(c.before);
        m_Output.Take(second);
        m_Memory.Advance(LoopOutput::CrossfadeSamples * 3 + 17);
        ASSERT_EQ(m_Output.Handovers().size(), 1u);
        const LoopOutput::Handover& h = m_Output.Handovers()[0];
        EXPECT_EQ(h.iFrame, c.before);
        EXPECT_EQ(h.iOldIndex, c.before % 1000);
        EXPECT_EQ(h.iNewIndex, (c.before % 1000) % c.newLength);
        const std::vector<std::int16_t> played(m_Memory.Played().begin() + start,
                                               m_Memory.Played().end());
        EXPECT_EQ(played, m_Output.Log());
        const loopcheck::Sounds sounds = {{h.iSerial - 1, first}, {h.iSerial, second}};
        EXPECT_TRUE(loopcheck::MatchesHandovers(played, m_Output.Handovers(), sounds));
        if (c.newLength > 1)
        {
            // No click: the largest step across the seam is within the
            // larger of the two sounds' own largest steps (and a little).
            int ownStep = 0;
            for (const LoopOutput::Sound& s : {first, second})
                for (std::int64_t i = 1; i <= s->Count(); ++i) // its own loop point too
                    ownStep = std::max(ownStep,
                                       std::abs(loopcheck::At(*s, i) - loopcheck::At(*s, i - 1)));
            int seamStep = 0;
            for (std::int64_t f = c.before; f < c.before + LoopOutput::CrossfadeSamples + 1; ++f)
                seamStep = std::max(seamStep, std::abs(played[f] - played[f - 1]));
            EXPECT_LE(seamStep, ownStep + ownStep / 4);
        }
        m_Output.Stop();
    }
}

TEST_F(LoopOutputTest, ARenderingSupersededBeforeItCameInIsDroppedAndTheOldOneReleased)
{
    const LoopOutput::Sound first = TestSound(800, 0.5, 40.0, 4u);
    const LoopOutput::Sound third = TestSound(600, 2.0, 20.0, 6u);
    std::weak_ptr<const RenderedSound> superseded;
    m_Output.KeepLog(10000);
    ASSERT_TRUE(m_Output.Play(first, &m_Window));
    m_Memory.Advance(300);
    {
        LoopOutput::Sound second = TestSound(900, 1.0, 30.0, 5u);
        superseded = second;
        m_Output.Take(std::move(second));
    }
    EXPECT_FALSE(superseded.expired()) << "waiting to come in";
    m_Output.Take(nullptr); // no rendering: nothing changes
    EXPECT_FALSE(superseded.expired());
    m_Output.Take(third); // before the device asked for more
    EXPECT_TRUE(superseded.expired()) << "a superseded rendering is dropped at once";
    m_Memory.Advance(LoopOutput::CrossfadeSamples + 50);
    ASSERT_EQ(m_Output.Handovers().size(), 1u);
    EXPECT_EQ(m_Output.Handovers()[0].iSerial, m_Output.LastSerial());
    EXPECT_TRUE(loopcheck::MatchesHandovers(
        m_Output.Log(), m_Output.Handovers(),
        {{m_Output.LastSerial() - 2, first}, {m_Output.LastSerial(), third}}));
    // The faded one goes back to this thread and is released there; only
    // the test still holds it.
    EXPECT_TRUE(WaitUntil([&] { return first.use_count() == 1; }, 10000));
    EXPECT_EQ(third.use_count(), 2); // heard: the output's and the test's
}

TEST_F(LoopOutputTest, AHandoverWaitsUntilTheOneFadedOutIsReleased)
{
    // A rendering handed over during a crossfade waits once it has ended
    // until the one faded out has been released on this thread (the
    // device's thread frees nothing), and comes in right after.
    const LoopOutput::Sound a = TestSound(700, 0.5, 33.0, 8u);
    const LoopOutput::Sound b = TestSound(800, 0.9, 44.0, 9u);
    const LoopOutput::Sound c = TestSound(900, 1.3, 55.0, 10u);
    m_Output.KeepLog(20000);
    ASSERT_TRUE(m_Output.Play(a, &m_Window));
    m_Memory.Advance(100);
    m_Output.Take(b);
    m_Memory.Advance(LoopOutput::CrossfadeSamples / 2);
    m_Output.Take(c);
    m_Memory.Advance(500);
    EXPECT_EQ(m_Output.Handovers().size(), 1u) << "the retired one is not yet released";
    EXPECT_TRUE(WaitUntil([&] { return a.use_count() == 1; }, 10000));
    m_Memory.Advance(500);
    ASSERT_EQ(m_Output.Handovers().size(), 2u);
    const std::uint64_t first = m_Output.Handovers()[0].iSerial - 1;
    EXPECT_TRUE(loopcheck::MatchesHandovers(m_Output.Log(), m_Output.Handovers(),
                                            {{first, a}, {first + 1, b}, {first + 2, c}}));
}

TEST_F(LoopOutputTest, ThePositionHeardIsWhatWasWrittenLessWhatIsQueued)
{
    const LoopOutput::Sound a = TestSound(800, 0.5, 33.0, 11u);
    const LoopOutput::Sound b = TestSound(500, 0.5, 33.0, 12u);
    ASSERT_TRUE(m_Output.Play(a, &m_Window));
    EXPECT_EQ(m_Output.Heard().iIndex, -1) << "nothing heard before the device reported";
    m_Memory.SetQueued(300);
    struct Step
    {
        std::int64_t advance;
        bool take;
        std::int64_t index; // heard
        std::int64_t length;
        bool newSound;
    };
    // Written 1000 (heard 700); b comes in at frame 1000, index 200; written
    // 1200, heard 900: still a's; written 1600, heard 1300: b's 200 + 300.
    const Step steps[] = {{1000, false, 700, 800, false},
                          {200, true, 100, 800, false},
                          {400, false, 0, 500, true},
                          {450, false, 450, 500, true}};
    const std::uint64_t serialA = m_Output.LastSerial();
    for (const Step& step : steps)
    {
        if (step.take) m_Output.Take(b);
        m_Memory.Advance(step.advance);
        const LoopOutput::Position heard = m_Output.Heard();
        EXPECT_EQ(heard.iIndex, step.index) << step.advance;
        EXPECT_EQ(heard.iLength, step.length);
        EXPECT_EQ(heard.iSerial, step.newSound ? serialA + 1 : serialA);
    }
    EXPECT_EQ(m_Output.Latency(), 300);
}

TEST_F(LoopOutputTest, StopAndAFailedDevicePostOneDoneEventEach)
{
    ASSERT_TRUE(m_Output.Play(TestSound(100, 0.5, 10.0, 13u), &m_Window));
    // Playing again stops the first loop without its done event.
    ASSERT_TRUE(m_Output.Play(TestSound(100, 0.5, 10.0, 14u), &m_Window));
    EXPECT_EQ(m_Memory.Starts(), 2);
    m_Output.Stop();
    EXPECT_FALSE(m_Output.IsPlaying());
    EXPECT_FALSE(m_Memory.Running());
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(m_Window.m_iDone, 1);
    m_Output.Stop(); // idle: nothing
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(m_Window.m_iDone, 1);

    ASSERT_TRUE(m_Output.Play(TestSound(100, 0.5, 10.0, 15u), &m_Window));
    m_Memory.LoseServer();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(m_Window.m_iDone, 2);
    EXPECT_TRUE(m_Output.PlaybackFailed());
    m_Output.Stop(); // the window's answer to the done event: no second one
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(m_Window.m_iDone, 2);

    m_Memory.SetFailing(true);
    EXPECT_FALSE(m_Output.Play(TestSound(100, 0.5, 10.0, 16u), &m_Window));
    EXPECT_FALSE(m_Output.IsPlaying());
    m_Output.Take(TestSound(100, 0.5, 10.0, 17u)); // not playing: nothing held
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(m_Window.m_iDone, 2);
}

TEST_F(LoopOutputTest, TheDeviceThreadRacingHandoversHandsOverEveryFrameInOrder)
{
    // The device's thread asks for frames as fast as it can while this
    // thread hands over renderings and releases the faded ones; the log and
    // what was played agree, and every frame is the right sound's.
    std::vector<LoopOutput::Sound> made;
    made.push_back(TestSound(3000, 0.5, 31.0, 100u));
    m_Output.KeepLog(4000000);
    ASSERT_TRUE(m_Output.Play(made[0], &m_Window));
    const std::uint64_t firstSerial = m_Output.LastSerial();
    std::atomic<bool> stop{false};
    std::atomic<std::int64_t> budget{0}; // frames the device may have asked for
    std::thread device(
        [&]
        {
            std::uint32_t state = 7u;
            while (!stop.load())
            {
                if (m_Output.Written() >= budget.load())
                {
                    std::this_thread::yield();
                    continue;
                }
                state = state * 1664525u + 1013904223u;
                m_Memory.Advance(1 + (state >> 23)); // 1..512 frames
            }
        });
    bool bRaced = true;
    for (int i = 1; i <= 300 && bRaced; ++i)
    {
        made.push_back(
            TestSound(200 + (i * 37) % 4000, 0.3 + (i % 7) * 0.4, 20.0 + i % 13, 100u + i));
        // The device goes on while the rendering is handed over; every
        // third one is superseded before the device could take it, the
        // others play through their crossfade first.
        budget = m_Output.Written() + 2 * LoopOutput::CrossfadeSamples + 512;
        m_Output.Take(made.back());
        if (i % 3 != 0)
        {
            QElapsedTimer clock;
            clock.start();
            while (m_Output.Written() < budget.load() && clock.elapsed() < 10000)
                std::this_thread::yield();
            bRaced = m_Output.Written() >= budget.load();
        }
    }
    stop = true;
    device.join();
    m_Output.Stop();
    ASSERT_TRUE(bRaced) << "the device stopped asking";
    loopcheck::Sounds sounds;
    for (std::size_t k = 0; k < made.size(); ++k)
        sounds[firstSerial + k] = made[k];
    EXPECT_EQ(m_Output.Log(), m_Memory.Played());
    EXPECT_GE(m_Output.Handovers().size(), 100u);
    EXPECT_TRUE(loopcheck::MatchesHandovers(m_Memory.Played(), m_Output.Handovers(), sounds));
}

} // namespace
