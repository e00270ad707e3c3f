// SPDX-License-Identifier: GPL-3.0-or-later
// ComputeSpectrogram: its size for sounds around one window, its messages,
// the grey levels of tones at known distances below the loudest bin, silent
// windows, the mean of every window taken over all of its samples, the stop
// after a window and the progress it reports, all against values worked out
// by hand or by the plain DFT of SpectrogramReference.h.

#include "SpectrogramReference.h"

#include "Spectrogram.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using spectrogramtest::ExpectedGrey;
using spectrogramtest::GreyMatches;

namespace
{
constexpr double Pi = 3.14159265358979323846;

// Cosines of the given amplitudes centred on bins of a 512-sample window,
// plus an offset, for n samples.
Block Tones(int n, const std::vector<std::pair<int, double>>& tones, double offset = 0.0)
{
    Block b(n);
    for (int i = 0; i < n; ++i)
    {
        double v = offset;
        for (const auto& [bin, amplitude] : tones)
            v += amplitude * std::cos(2 * Pi * bin * i / 512.0);
        b.m_pData[i] = v;
    }
    return b;
}

int Grey(const QImage& image, int column, int bin)
{
    return image.pixelColor(column, image.height() - 1 - bin).red();
}

// Every pixel against the independent spectrogram.
void ExpectMatchesReference(const SpectrogramResult& result, const Block& block)
{
    ASSERT_TRUE(result.Ok()) << result.message;
    const auto expected = ExpectedGrey(block, SpectrogramWindow);
    ASSERT_EQ(result.image.width(), static_cast<int>(expected.size()));
    int wrong = 0;
    for (int c = 0; c < result.image.width(); ++c)
        for (int j = 0; j < SpectrogramWindow / 2; ++j)
            if (!GreyMatches(Grey(result.image, c, j), expected[c][j]) && ++wrong <= 5)
                ADD_FAILURE() << "column " << c << " bin " << j << ": grey "
                              << Grey(result.image, c, j) << ", exact value "
                              << static_cast<double>(expected[c][j]);
    EXPECT_EQ(wrong, 0);
}

// Counts what the analysis reports; stops after iStopAfter windows (0: never).
class RecordingMonitor : public SpectrogramMonitor
{
public:
    explicit RecordingMonitor(int iStopAfter = 0) : m_iStopAfter(iStopAfter) {}
    void Begin(int iSteps) override
    {
        events += "begin " + std::to_string(iSteps) + ";";
        steps = 0;
    }
    void Step() override
    {
        ++steps;
        ++asked;
    }
    void Restart() override
    {
        events += "steps " + std::to_string(steps) + ";restart;";
        steps = 0;
    }
    void End() override { events += "steps " + std::to_string(steps) + ";end;"; }
    bool AbortRequested() override { return m_iStopAfter > 0 && asked >= m_iStopAfter; }

    std::string events;
    int steps = 0;
    int asked = 0;

private:
    int m_iStopAfter;
};

struct SizeCase
{
    int samples;
    int columns; // 0: too short
};

class SpectrogramSize : public ::testing::TestWithParam<SizeCase>
{
};

TEST_P(SpectrogramSize, OneColumnPerHalfWindowHop)
{
    const SizeCase c = GetParam();
    const Block block = Tones(c.samples, {{10, 1.0}});
    const SpectrogramResult result = ComputeSpectrogram(block, SpectrogramWindow);
    if (c.columns == 0)
    {
        EXPECT_FALSE(result.Ok());
        EXPECT_EQ(result.message,
                  "Not enough data: " + std::to_string(c.samples) + " samples only.");
        EXPECT_EQ(result.caption, ""); // a plain message
        return;
    }
    ASSERT_TRUE(result.Ok()) << result.message;
    EXPECT_EQ(result.image.width(), c.columns);
    EXPECT_EQ(result.image.height(), 256);
    EXPECT_EQ(result.image.format(), QImage::Format_Grayscale8);
    EXPECT_EQ(SpectrogramColumns(c.samples, SpectrogramWindow), c.columns);
}

// One second: 86 windows of 512, so 171 columns; its last 68 samples are not analysed.
INSTANTIATE_TEST_SUITE_P(Samples, SpectrogramSize,
                         ::testing::Values(SizeCase{0, 0}, SizeCase{511, 0}, SizeCase{512, 1},
                                           SizeCase{767, 1}, SizeCase{1024, 3},
                                           SizeCase{44100, 171}));

TEST(Spectrogram, GreyLevelsFollowDecibelsBelowTheLoudestBin)
{
    // Bins 20 (loudest), 100 (30 dB below), 180 (60 dB below) and 220 (70 dB
    // below). The Hann window spreads each tone into its two neighbours at a
    // quarter of the amplitude: 6.02 dB below it.
    const Block block = Tones(4 * 512, {{20, 1.0},
                                        {100, std::pow(10.0, -30.0 / 20)},
                                        {180, std::pow(10.0, -60.0 / 20)},
                                        {220, std::pow(10.0, -70.0 / 20)}});
    const SpectrogramResult result = ComputeSpectrogram(block, SpectrogramWindow);
    ASSERT_TRUE(result.Ok()) << result.message;
    ASSERT_EQ(result.image.width(), 7);
    const double neighbour = 20 * std::log10(0.5); // -6.02 dB
    for (int c = 0; c < 7; ++c)
    {
        EXPECT_GE(Grey(result.image, c, 20), 254) << c;
        EXPECT_EQ(Grey(result.image, c, 100), 127) << c; // 127.5 truncated
        EXPECT_EQ(Grey(result.image, c, 180), 0) << c;
        EXPECT_EQ(Grey(result.image, c, 220), 0) << c;
        EXPECT_EQ(Grey(result.image, c, 19), static_cast<int>((60 + neighbour) * 4.25)) << c;
        EXPECT_EQ(Grey(result.image, c, 101), static_cast<int>((30 + neighbour) * 4.25)) << c;
        EXPECT_EQ(Grey(result.image, c, 60), 0) << c; // no sound there
    }
    ExpectMatchesReference(result, block);
}

TEST(Spectrogram, SilentWindowInsideASoundIsABlackColumn)
{
    // Samples 1024..1535 are silent: exactly window 4 (hop 256).
    Block block = Tones(5 * 512, {{30, 1.0}, {31, 0.5}});
    for (int i = 1024; i < 1536; ++i)
        block.m_pData[i] = 0.0;
    const SpectrogramResult result = ComputeSpectrogram(block, SpectrogramWindow);
    ASSERT_TRUE(result.Ok()) << result.message;
    ASSERT_EQ(result.image.width(), 9);
    for (int j = 0; j < 256; ++j)
        EXPECT_EQ(Grey(result.image, 4, j), 0) << j;
    EXPECT_GE(Grey(result.image, 3, 30), 200);
    ExpectMatchesReference(result, block);
}

TEST(Spectrogram, QuietSoundWithASilentWindowStillReachesWhite)
{
    // The loudest bin of this sound lies about 59 dB below 0 dB; a silent
    // window must not pull the maximum up to 0 dB and turn the sound black.
    Block block = Tones(5 * 512, {{40, 1e-4}});
    for (int i = 1024; i < 1536; ++i)
        block.m_pData[i] = 0.0;
    const SpectrogramResult result = ComputeSpectrogram(block, SpectrogramWindow);
    ASSERT_TRUE(result.Ok()) << result.message;
    EXPECT_GE(Grey(result.image, 0, 40), 254);
    EXPECT_EQ(Grey(result.image, 4, 40), 0);
    ExpectMatchesReference(result, block);
}

TEST(Spectrogram, EveryWindowLosesTheMeanOfAllItsSamples)
{
    // The sound steps from -3 to +5 at sample 512, so windows 1 (256..767)
    // and later windows hold halves of different means; the loudest bin of
    // the step dwarfs the tone only if a window's mean is taken wrongly.
    Block block = Tones(4 * 512, {{50, 1.0}, {90, 0.01}});
    for (int i = 0; i < block.GetSize(); ++i)
        block.m_pData[i] += i < 512 ? -3.0 : 5.0;
    ExpectMatchesReference(ComputeSpectrogram(block, SpectrogramWindow), block);
}

TEST(Spectrogram, RandomSoundMatchesThePlainDft)
{
    Block block(6 * 512 + 100);
    unsigned state = 12345;
    for (int i = 0; i < block.GetSize(); ++i)
    {
        state = state * 1103515245u + 12345u;
        block.m_pData[i] = (state >> 8) / double(1 << 24) - 0.5 + 0.3 * std::sin(0.05 * i);
    }
    ExpectMatchesReference(ComputeSpectrogram(block, SpectrogramWindow), block);
}

// Samples far beyond the range where a window's power fits the doubles
// (2^600: it overflowed to infinity and the picture went black) or below
// it (2^-600: it vanished and the sound was "Empty data!"), and a sound
// holding both, are drawn as the same sound at ordinary levels is.
TEST(Spectrogram, HugeAndTinySamplesAreDrawnAsAtOrdinaryLevels)
{
    const Block ordinary = Tones(4 * 512, {{20, 1.0}, {100, std::pow(10.0, -30.0 / 20)}}, 0.25);
    const SpectrogramResult expected = ComputeSpectrogram(ordinary, SpectrogramWindow);
    ASSERT_TRUE(expected.Ok());
    for (const int exponent : {600, -600, 1000, -1000})
    {
        SCOPED_TRACE(exponent);
        Block scaled = ordinary;
        for (int i = 0; i < scaled.GetSize(); ++i)
            scaled.m_pData[i] = std::ldexp(scaled.m_pData[i], exponent);
        const SpectrogramResult result = ComputeSpectrogram(scaled, SpectrogramWindow);
        ASSERT_TRUE(result.Ok()) << result.message;
        int differing = 0;
        for (int c = 0; c < result.image.width(); ++c)
            for (int j = 0; j < SpectrogramWindow / 2; ++j)
                differing += std::abs(Grey(result.image, c, j) - Grey(expected.image, c, j)) > 1;
        EXPECT_EQ(differing, 0);
        EXPECT_GE(Grey(result.image, 0, 20), 254);
    }
    // A loud window beside a quiet one: each keeps its level below the loudest.
    Block mixed = ordinary;
    for (int i = 0; i < mixed.GetSize(); ++i)
        mixed.m_pData[i] = std::ldexp(mixed.m_pData[i], i < 1024 ? 700 : 690);
    const SpectrogramResult result = ComputeSpectrogram(mixed, SpectrogramWindow);
    ASSERT_TRUE(result.Ok()) << result.message;
    EXPECT_GE(Grey(result.image, 0, 20), 254);
    // 2^-10 in amplitude is 60.2 dB: just black.
    EXPECT_EQ(Grey(result.image, 6, 20), 0);
    EXPECT_EQ(Grey(result.image, 6, 100), 0);
}

TEST(Spectrogram, AllSilentIsEmptyDataWithTheProgressHidden)
{
    RecordingMonitor monitor;
    const SpectrogramResult result = ComputeSpectrogram(Block(2048), SpectrogramWindow, &monitor);
    EXPECT_FALSE(result.Ok());
    EXPECT_EQ(result.message, "Empty data!");
    EXPECT_EQ(result.caption, "Error");
    EXPECT_EQ(monitor.events, "begin 7;steps 7;restart;steps 0;end;");
}

TEST(Spectrogram, ProgressCountsWindowsThenColumns)
{
    RecordingMonitor monitor;
    const SpectrogramResult result =
        ComputeSpectrogram(Tones(1024, {{5, 1.0}}), SpectrogramWindow, &monitor);
    ASSERT_TRUE(result.Ok());
    EXPECT_EQ(monitor.events, "begin 3;steps 3;restart;steps 3;end;");
    EXPECT_EQ(result.analysed, 3);
}

TEST(Spectrogram, StopLeavesTheLaterColumnsBlack)
{
    const Block block = Tones(8 * 512, {{25, 1.0}});
    RecordingMonitor monitor(3);
    const SpectrogramResult result = ComputeSpectrogram(block, SpectrogramWindow, &monitor);
    ASSERT_TRUE(result.Ok()) << result.message;
    EXPECT_EQ(result.analysed, 3);
    ASSERT_EQ(result.image.width(), 15);
    for (int c = 0; c < 3; ++c)
        EXPECT_GE(Grey(result.image, c, 25), 254) << c;
    for (int c = 3; c < 15; ++c)
        for (int j = 0; j < 256; ++j)
            ASSERT_EQ(Grey(result.image, c, j), 0) << c << " " << j;
}

} // namespace
