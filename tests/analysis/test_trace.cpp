// SPDX-License-Identifier: GPL-3.0-or-later
// Tracing recordings into curves: Corvane's own frames rendered and traced
// back (pitch, loudness and distortion against the curves they came from),
// the pieces against hand values, and recordings with nothing to trace.

#include "SynthesisEngine.h"
#include "Trace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace
{

constexpr double Pi = 3.14159265358979323846;

// A frame of smooth curves: the pitch gliding around a centre by up to
// `octaves` with a period of `glide` seconds, the level swelling by 20 dB,
// the distortion moving between d0 and d1.
struct FrameShape
{
    double centreHz, octaves, glide, seconds, d0, d1;
    bool bass;
};

SoundProject ProjectOf(const FrameShape& f)
{
    SoundProject p;
    SoundFrame& frame = p.Frames[0];
    const ValueRange range = f.bass ? BassFrequencyRange : FrequencyRange;
    for (int i = 0; i < PointsPerCurve; ++i)
    {
        const double t = (i + 0.5) / PointsPerCurve * f.seconds;
        const double octave = f.octaves * std::sin(2 * Pi * t / f.glide);
        frame.Frequency.m_pData[i] = std::clamp(std::log10(f.centreHz) + octave * std::log10(2.0), range.dMin, range.dMax);
        frame.Amplitude.m_pData[i] = 2.0 + 0.5 * std::sin(2 * Pi * t / f.seconds);
        frame.Distortion.m_pData[i] = f.d0 + (f.d1 - f.d0) * (0.5 - 0.5 * std::cos(2 * Pi * t / f.seconds));
    }
    frame.Duration = f.seconds;
    frame.Bass = f.bass;
    return p;
}

Block Render(const SoundProject& p)
{
    auto engine = MakeDefaultEngine(p);
    Block out;
    EXPECT_TRUE(engine->RenderFrame(0, out));
    return out;
}

// The share of values within the bound.
double ShareWithin(const std::vector<double>& errors, double bound)
{
    return errors.empty() ? 0.0
                          : static_cast<double>(std::count_if(errors.begin(), errors.end(),
                                                              [&](double e) { return std::fabs(e) <= bound; })) /
                                errors.size();
}

class RoundTrip : public ::testing::TestWithParam<FrameShape>
{
};

TEST_P(RoundTrip, TracedCurvesMatchTheFramesRendering)
{
    const FrameShape& f = GetParam();
    const SoundProject p = ProjectOf(f);
    const Block sound = Render(p);
    TraceResult trace;
    std::string error;
    ASSERT_TRUE(TraceSamples(sound.m_pData, sound.GetSize(), trace, error)) << error;
    EXPECT_EQ(trace.Bass, f.bass);
    EXPECT_NEAR(trace.Duration, f.seconds, 1.0 / SampleRate);
    EXPECT_TRUE(trace.Voiced);
    EXPECT_GT(trace.VoicedShare, 0.9);

    const SoundFrame& frame = p.Frames[0];
    double loudest = 0;
    for (int i = 0; i < PointsPerCurve; ++i)
        loudest = std::max(loudest, frame.Amplitude.m_pData[i]);
    std::vector<double> cents, level, distortion;
    for (int i = 0; i < PointsPerCurve; ++i)
    {
        if (20 * (frame.Amplitude.m_pData[i] - loudest) < -40)
            continue;
        cents.push_back(1200 * (trace.Frequency.m_pData[i] - frame.Frequency.m_pData[i]) / std::log10(2.0));
        level.push_back(20 * (trace.Amplitude.m_pData[i] - frame.Amplitude.m_pData[i]));
        distortion.push_back(trace.Distortion.m_pData[i] - frame.Distortion.m_pData[i]);
    }
    // Levels are relative: compared after taking out their median offset.
    std::vector<double> sorted = level;
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    const double offset = sorted[sorted.size() / 2];
    for (double& l : level)
        l -= offset;
    EXPECT_GE(ShareWithin(cents, 10), 0.90);
    EXPECT_GE(ShareWithin(cents, 50), 0.98);
    EXPECT_GE(ShareWithin(level, 1.5), 0.90);
    EXPECT_GE(ShareWithin(distortion, 0.1), 0.90);
    RecordProperty("cents10", std::to_string(ShareWithin(cents, 10)));
    std::printf("  within 10 ct %.3f, 50 ct %.3f, 1.5 dB %.3f, d 0.1 %.3f\n", ShareWithin(cents, 10),
                ShareWithin(cents, 50), ShareWithin(level, 1.5), ShareWithin(distortion, 0.1));
}

INSTANTIATE_TEST_SUITE_P(
    Frames, RoundTrip,
    ::testing::Values(FrameShape{220, 0.0, 1.0, 1.0, 0.0, 0.8, false},   // steady pitch
                      FrameShape{300, 1.0, 1.5, 2.0, 0.2, 0.6, false},   // glides of about 4 octaves a second
                      FrameShape{80, 0.3, 0.7, 1.5, 0.0, 0.5, false},    // low
                      FrameShape{1600, 0.5, 0.8, 1.0, 0.1, 0.8, false},  // high
                      FrameShape{50, 0.5, 1.0, 2.0, 0.0, 0.8, false},    // 35 to 71 Hz: the normal range holds it
                      FrameShape{30, 0.4, 1.0, 2.0, 0.0, 0.8, true},     // Bass, 23 to 40 Hz
                      FrameShape{60, 1.2, 2.0, 3.0, 0.3, 0.3, true},     // Bass, 26 to 138 Hz
                      FrameShape{5000, 0.1, 1.0, 1.5, 0.5, 0.5, false},  // the 5th harmonic folds back
                      FrameShape{7000, 0.1, 1.0, 1.5, 0.0, 0.0, false}));// a period of six samples

TEST(TracePieces, HarmonicRmsAndDistortionFit)
{
    EXPECT_DOUBLE_EQ(HarmonicRms(0.0), std::sqrt(0.5));
    EXPECT_DOUBLE_EQ(HarmonicRms(1.0), std::sqrt(2.5));
    const bool all[4] = {true, true, true, true};
    for (double d : {0.0, 0.05, 0.3, 0.77, 1.0})
    {
        const double ratios[4] = {d, d * d, std::pow(d, 4), std::pow(d, 7)};
        EXPECT_NEAR(FitDistortion(ratios, all), d, 1e-6) << d;
    }
    // Only the ratios in use count: the fundamental's third alone.
    const double third[4] = {0.4, 0.9, 0.9, 0.9};
    const bool first[4] = {true, false, false, false};
    EXPECT_NEAR(FitDistortion(third, first), 0.4, 1e-6);
    const bool none[4] = {};
    EXPECT_EQ(FitDistortion(third, none), -1.0);
    // A square wave's odd harmonics fall as 1/n.
    const double square[4] = {1 / 3.0, 1 / 5.0, 1 / 7.0, 1 / 9.0};
    const double d = FitDistortion(square, all);
    EXPECT_GT(d, 0.3);
    EXPECT_LT(d, 0.6);
}

TEST(TracePieces, OctaveErrorsFoldAndGapsHoldTheNearestPitch)
{
    std::vector<double> hz(60, 200.0);
    hz[10] = 400.0;
    hz[30] = 100.0;
    hz[20] = 0.0;
    FoldOctaveErrors(hz);
    EXPECT_DOUBLE_EQ(hz[10], 200.0);
    EXPECT_DOUBLE_EQ(hz[30], 200.0);
    EXPECT_DOUBLE_EQ(hz[20], 0.0);
    std::vector<double> gaps = {0, 0, 5, 0, 0, 0, 7, 0};
    HoldNearestVoiced(gaps);
    EXPECT_EQ(gaps, (std::vector<double>{5, 5, 5, 5, 5, 7, 7, 7}));
}

// Recordings without a pitch give a flat, valid trace; nothing to trace is
// refused with the reason.
TEST(TraceHostile, FlatTracesAndRefusals)
{
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0.0, 0.3);
    const int n = 22050;
    std::vector<double> silence(n, 0.0), dc(n, 0.25), hiss(n);
    for (double& v : hiss)
        v = noise(random);
    for (const std::vector<double>* s : {&silence, &dc, &hiss})
    {
        TraceResult trace;
        std::string error;
        ASSERT_TRUE(TraceSamples(s->data(), n, trace, error)) << error;
        for (const Block* b : {&trace.Amplitude, &trace.Frequency, &trace.Distortion})
            for (int i = 0; i < PointsPerCurve; ++i)
                ASSERT_TRUE(std::isfinite(b->m_pData[i]));
        if (s != &hiss)
        {
            EXPECT_FALSE(trace.Voiced);
        }
        EXPECT_FALSE(trace.Bass);
    }
    std::vector<double> bad(n, 0.1);
    bad[100] = std::nan("");
    TraceResult trace;
    std::string error;
    EXPECT_FALSE(TraceSamples(bad.data(), n, trace, error));
    EXPECT_NE(error.find("not a number"), std::string::npos) << error;
    EXPECT_FALSE(TraceSamples(bad.data(), 0, trace, error));
    EXPECT_NE(error.find("no samples"), std::string::npos) << error;
}

TEST(TraceHostile, LongRecordingsAreTracedFromTheirFirstTenSeconds)
{
    std::vector<double> tone(static_cast<std::size_t>(11 * SampleRate));
    for (std::size_t m = 0; m < tone.size(); ++m)
        tone[m] = std::sin(2 * Pi * 440.0 * m / SampleRate);
    TraceResult trace;
    std::string error;
    ASSERT_TRUE(TraceSamples(tone.data(), static_cast<std::int64_t>(tone.size()), trace, error)) << error;
    EXPECT_TRUE(trace.Truncated);
    EXPECT_DOUBLE_EQ(trace.Duration, 10.0);
    EXPECT_NEAR(trace.LowestHz, 440.0, 440.0 * 0.003);
    EXPECT_NEAR(trace.HighestHz, 440.0, 440.0 * 0.003);
    EXPECT_NEAR(trace.Distortion.m_pData[4000], 0.0, 0.02);
}

} // namespace
