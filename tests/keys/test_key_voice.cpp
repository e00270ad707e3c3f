// SPDX-License-Identifier: GPL-3.0-or-later
// The keys' voice as the output pulls it: exact samples at full level,
// levels, the fade of a release and of a note taken over, loops, silence.

#include "KeyVoice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <numeric>
#include <vector>

namespace
{

// Length of a fade in samples. The tests weight sample k of a fade, counted from 0, by (F - k) /
// (F + 1): the first is already below full level, the last, k = F - 1, is still 1 / (F + 1), and
// sample F holds nothing of the old note.
constexpr int F = KeyVoice::FadeSamples;

// The samples are const and shared, so a test can hand a sound to the voice and still compare the
// output with it.
KeySamples Sound(std::vector<std::int16_t> v)
{
    return std::make_shared<const std::vector<std::int16_t>>(std::move(v));
}

// A sawtooth rising by 37 from -30000 and wrapping past 30000: neighbours differ, so a skipped or
// repeated sample fails the comparison.
KeySamples Ramp(int n)
{
    std::vector<std::int16_t> v(n);
    for (int i = 0; i < n; ++i)
        v[i] = static_cast<std::int16_t>((i * 37) % 60001 - 30000);
    return Sound(v);
}

std::vector<std::int16_t> Pull(KeyVoice& voice, int n)
{
    // Filled with a value other than 0, so that samples Fill leaves unwritten don't pass for
    // silence.
    std::vector<std::int16_t> out(n, 12345);
    // In uneven blocks, as the output's room comes.
    int done = 0;
    // Block sizes run 1, 4, 13, 40, 121, 364, 62 and so on, within 1 to 1031, so each pass moves
    // on and notes and fades get cut at odd places.
    for (int block = 1; done < n; block = block * 3 % 1031 + 1)
    {
        const int m = std::min(block, n - done);
        voice.Fill(out.data() + done, m);
        done += m;
    }
    return out;
}

TEST(KeyVoice, FullLevelGivesTheSamplesExactlyThenSilence)
{
    KeyVoice voice;
    EXPECT_EQ(Pull(voice, 100), std::vector<std::int16_t>(100, 0)); // silence before a note
    const KeySamples sound = Ramp(5000);
    voice.Start(sound, 1.0, false);
    EXPECT_TRUE(voice.Sounding());
    const std::vector<std::int16_t> out = Pull(voice, 7000);
    EXPECT_TRUE(std::equal(sound->begin(), sound->end(), out.begin()));
    EXPECT_TRUE(std::all_of(out.begin() + 5000, out.end(), [](std::int16_t v) { return v == 0; }));
    EXPECT_FALSE(voice.Sounding());
    EXPECT_EQ(voice.NotesHeard(), 1);
}

TEST(KeyVoice, LevelScalesEverySample)
{
    KeyVoice voice;
    const KeySamples sound = Ramp(3000);
    // The product is cut towards zero: -30000 * 64 / 127 = -15118.1 gives -15118, not -15119.
    voice.Start(sound, 64 / 127.0, false);
    const std::vector<std::int16_t> out = Pull(voice, 3000);
    for (int i = 0; i < 3000; ++i)
        ASSERT_EQ(out[i], static_cast<std::int16_t>(std::trunc((*sound)[i] * (64 / 127.0)))) << i;
}

TEST(KeyVoice, ReleaseFadesOutWithoutAJump)
{
    KeyVoice voice;
    voice.Start(Sound(std::vector<std::int16_t>(20000, 30000)), 1.0, false);
    std::vector<std::int16_t> out = Pull(voice, 1000);
    EXPECT_EQ(out.back(), 30000);
    voice.Release();
    out = Pull(voice, F + 100);
    for (int k = 0; k < F; ++k)
        ASSERT_EQ(out[k], static_cast<std::int16_t>(std::trunc(30000.0 * (F - k) / (F + 1)))) << k;
    // Steps of at most 30000 / (F + 1), down to silence.
    for (int k = 1; k < F + 100; ++k)
        ASSERT_LE(std::abs(out[k] - out[k - 1]), 30000 / (F + 1) + 1) << k;
    EXPECT_TRUE(std::all_of(out.begin() + F, out.end(), [](std::int16_t v) { return v == 0; }));
    EXPECT_FALSE(voice.Sounding());
}

TEST(KeyVoice, ANewNoteStartsAtOnceWhileTheOldOneFadesUnderIt)
{
    KeyVoice voice;
    voice.Start(Sound(std::vector<std::int16_t>(20000, 20000)), 1.0, false);
    Pull(voice, 500);
    voice.Start(Sound(std::vector<std::int16_t>(20000, 5000)), 1.0, false);
    const std::vector<std::int16_t> out = Pull(voice, F + 50);
    // The new note is at full level from k = 0, and the sum is truncated once, not each part.
    for (int k = 0; k < F; ++k)
        ASSERT_EQ(out[k], static_cast<std::int16_t>(std::trunc(5000 + 20000.0 * (F - k) / (F + 1))))
            << k;
    EXPECT_TRUE(std::all_of(out.begin() + F, out.end(), [](std::int16_t v) { return v == 5000; }));
    EXPECT_EQ(voice.NotesHeard(), 2);
    // Sums beyond 16 bits are held at its ends.
    voice.Start(Sound(std::vector<std::int16_t>(100, 30000)), 1.0, false);
    // Replaces the note before a sample of it is pulled; its fade and the new note add up to well
    // over 32767.
    voice.Start(Sound(std::vector<std::int16_t>(100, 30000)), 1.0, false);
    EXPECT_EQ(Pull(voice, 1)[0], 32767);
}

TEST(KeyVoice, ALoopingNoteStartsAgainUntilReleased)
{
    KeyVoice voice;
    voice.Start(Sound({1000, 2000, 3000, 4000, 5000}), 1.0, true);
    // Four passes of five and three samples more, so the next sample is 4000.
    std::vector<std::int16_t> out = Pull(voice, 23);
    for (int k = 0; k < 23; ++k)
        ASSERT_EQ(out[k], 1000 * (k % 5 + 1)) << k;
    voice.SetLoop(false); // plays to its end, then stops
    out = Pull(voice, 10);
    EXPECT_EQ(out[0], 4000);
    EXPECT_EQ(out[1], 5000);
    EXPECT_EQ(out[2], 0);
    voice.Start(Sound({7000, 7000}), 1.0, true);
    // An odd count stops halfway through the two-sample loop, so the release comes in mid-pass.
    Pull(voice, 101);
    voice.Release();
    out = Pull(voice, F + 10);
    EXPECT_EQ(out[0], static_cast<std::int16_t>(std::trunc(7000.0 * F / (F + 1))));
    EXPECT_EQ(out[F], 0);
}

TEST(KeyVoice, StopSilencesAtOnce)
{
    KeyVoice voice;
    voice.Start(Ramp(10000), 1.0, false);
    Pull(voice, 10);
    voice.Stop();
    EXPECT_FALSE(voice.Sounding());
    EXPECT_EQ(Pull(voice, 50), std::vector<std::int16_t>(50, 0));
    // After Stop, neither call may bring sound back.
    voice.Collect();
    voice.Release(); // nothing to release
    EXPECT_EQ(Pull(voice, 5), std::vector<std::int16_t>(5, 0));
}

} // namespace
