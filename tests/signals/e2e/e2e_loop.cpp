// SPDX-License-Identifier: GPL-3.0-or-later
// End-to-end looped playback through the sound server: a private
// PulseAudio daemon with a null sink plays what a LoopOutput hands it and
// parec records the sink's monitor. Three passes come back as the sound
// repeated exactly; then 30 s of looped playback with a new rendering
// handed over every 50 ms come back as the output's own log, with no gap
// and no repeated buffer, every handover inside its crossfade.

#include "LoopCheck.h"
#include "LoopOutput.h"
#include "PulseServer.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace
{

using loopcheck::TestSound;
using loopcheck::WaitUntil;
using loopcheck::Window;

PulseServer* g_pServer = nullptr;
constexpr int Rate = 44100;

std::vector<std::int16_t> ReadCapture()
{
    std::ifstream in(g_pServer->Capture(), std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::int16_t> samples(bytes.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[2 * i]) |
                                               (static_cast<std::uint8_t>(bytes[2 * i + 1]) << 8));
    return samples;
}

std::int64_t FirstNonZero(const std::vector<std::int16_t>& capture)
{
    for (std::size_t i = 0; i < capture.size(); ++i)
        if (capture[i] != 0) return static_cast<std::int64_t>(i);
    return -1;
}

// Waits until the recording holds iFrames from its first sound on.
bool RecordedAtLeast(std::int64_t iFrames, int iMilliseconds)
{
    return WaitUntil(
        [&]
        {
            const std::vector<std::int16_t> capture = ReadCapture();
            const std::int64_t start = FirstNonZero(capture);
            return start >= 0 && std::int64_t(capture.size()) - start >= iFrames;
        },
        iMilliseconds);
}

// The recording from its first sound (capture from start on) is the log up
// to the stop and silence from there: what the server still held when Stop
// dropped its queue is in the log but never heard. The stop came after
// frame earliestStop of the log.
void ExpectLogThenSilence(const std::vector<std::int16_t>& capture, std::int64_t start,
                          const std::vector<std::int16_t>& log, std::int64_t earliestStop)
{
    const std::int64_t recorded = std::min(std::int64_t(capture.size()) - start, std::int64_t(log.size()));
    std::int64_t first = recorded; // the first frame that is not the log's
    for (std::int64_t f = 0; f < recorded && first == recorded; ++f)
        if (capture[start + f] != log[f]) first = f;
    EXPECT_GE(first, std::min(earliestStop, recorded))
        << "the recording leaves the log at frame " << first << " of " << recorded;
    const auto sounding = std::find_if(capture.begin() + start + first, capture.end(),
                                       [](std::int16_t v) { return v != 0; });
    EXPECT_TRUE(sounding == capture.end())
        << "the recording leaves the log at frame " << first << " and sounds again at frame "
        << (sounding - capture.begin() - start);
}

} // namespace

TEST(Loop, ThreePassesComeBackAsTheSoundRepeatedExactly)
{
    ASSERT_NE(g_pServer, nullptr);
    const int length = Rate * 3 / 2 + 7; // 1.5 s and a few samples
    const LoopOutput::Sound sound = TestSound(length, 1.0, 100.3, 1u, true);
    Window window;
    LoopOutput output;
    output.KeepLog(std::int64_t(length) * 5);
    ASSERT_TRUE(g_pServer->StartRecorder());
    ASSERT_TRUE(output.Play(sound, &window));
    ASSERT_TRUE(RecordedAtLeast(std::int64_t(length) * 3, 30000));
    std::printf("the server reported %lld frames queued (%.1f ms)\n",
                static_cast<long long>(output.Latency()), output.Latency() * 1000.0 / Rate);
    output.Stop();
    g_pServer->StopRecorder();

    const std::vector<std::int16_t> capture = ReadCapture();
    const std::int64_t start = FirstNonZero(capture);
    ASSERT_GE(start, 0);
    std::int64_t mismatches = 0;
    std::int64_t first = -1;
    for (std::int64_t f = 0; f < std::int64_t(length) * 3; ++f)
        if (capture[start + f] != loopcheck::At(*sound, f) && mismatches++ == 0) first = f;
    EXPECT_EQ(mismatches, 0) << "first different frame " << first;
    // What followed, until the stop, was the log going on (then the
    // sink's monitor records silence until parec ends).
    ExpectLogThenSilence(capture, start, output.Log(), std::int64_t(length) * 3);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(window.m_iDone, 1);
}

TEST(Loop, ThirtySecondsOfEditsComeBackAsTheLogWithEveryHandoverInACrossfade)
{
    ASSERT_NE(g_pServer, nullptr);
    constexpr int Seconds = 30;
    Window window;
    LoopOutput output;
    output.KeepLog(std::int64_t(Rate) * (Seconds + 10));
    loopcheck::Sounds sounds;
    ASSERT_TRUE(g_pServer->StartRecorder());
    LoopOutput::Sound sound = TestSound(Rate, 1.0, 90.0, 2u, true);
    ASSERT_TRUE(output.Play(sound, &window));
    sounds[output.LastSerial()] = sound;
    // A new rendering every 50 ms, of another length, level and tone.
    int edits = 0;
    QTimer editor;
    editor.setInterval(50);
    QObject::connect(&editor, &QTimer::timeout,
                     [&]
                     {
                         ++edits;
                         sound = TestSound(Rate / 4 + (edits * 3571) % (Rate * 2),
                                           0.2 + (edits % 9) * 0.3, 40.0 + edits % 50, 2u + edits);
                         output.Take(sound);
                         sounds[output.LastSerial()] = sound;
                     });
    editor.start();
    ASSERT_TRUE(WaitUntil([&] { return output.Written() >= std::int64_t(Rate) * Seconds; },
                          (Seconds + 30) * 1000));
    editor.stop();
    const std::int64_t written = output.Written();
    // Everything but what the server still held at the stop is recorded.
    ASSERT_TRUE(RecordedAtLeast(written - Rate / 10, 30000));
    output.Stop();
    g_pServer->StopRecorder();

    const std::vector<std::int16_t>& log = output.Log();
    const std::vector<std::int16_t> capture = ReadCapture();
    const std::int64_t start = FirstNonZero(capture);
    ASSERT_GE(start, 0);
    // After the stop the sink's monitor records silence until parec ends.
    const std::int64_t recorded =
        std::min(std::int64_t(capture.size()) - start, std::int64_t(log.size()));
    ASSERT_GE(recorded, written - Rate / 10);
    ExpectLogThenSilence(capture, start, log, written - Rate / 10);
    EXPECT_GE(output.Handovers().size(), std::size_t(Seconds * 10));
    EXPECT_TRUE(loopcheck::MatchesHandovers(log, output.Handovers(), sounds));
    std::printf("%d renderings handed over, %zu came in; %lld frames recorded\n", edits,
                output.Handovers().size(), static_cast<long long>(recorded));
}

TEST(LoopServerDies, TheLoopEndsWithOneDoneEventAndStopReturns)
{
    // The server is killed while the loop plays: the window hears of it by
    // one done event with the failure, and Stop returns.
    ASSERT_NE(g_pServer, nullptr);
    const LoopOutput::Sound sound = TestSound(Rate, 1.0, 90.0, 4u, true);
    Window window;
    LoopOutput output;
    ASSERT_TRUE(output.Play(sound, &window));
    ASSERT_TRUE(WaitUntil([&] { return output.Written() > Rate / 2; }, 30000));
    g_pServer->Kill();
    ASSERT_TRUE(WaitUntil([&] { return window.m_iDone > 0; }, 30000)) << "no done event";
    EXPECT_TRUE(output.PlaybackFailed());
    output.Stop();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(window.m_iDone, 1);
    EXPECT_FALSE(output.IsPlaying());
}

TEST(NoServer, APlayWithoutASoundServerFailsAndHoldsNothing)
{
    const LoopOutput::Sound sound = TestSound(1000, 1.0, 10.0, 3u);
    Window window;
    LoopOutput output;
    EXPECT_FALSE(output.Play(sound, &window));
    EXPECT_FALSE(output.IsPlaying());
    EXPECT_EQ(sound.use_count(), 1);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(window.m_iDone, 0);
}

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    bool bNoServer = false;
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "--no-server") bNoServer = true;
    PulseServer server; // private HOME and PULSE_SERVER, also without a daemon
    if (!bNoServer)
    {
        if (!server.Start())
        {
            std::fprintf(stderr,
                         "the private PulseAudio daemon did not start; see %s/pulseaudio.log\n",
                         server.Folder().c_str());
            return 1;
        }
        g_pServer = &server;
    }
    QCoreApplication app(argc, argv);
    const int result = RUN_ALL_TESTS();
    g_pServer = nullptr;
    return result;
}
