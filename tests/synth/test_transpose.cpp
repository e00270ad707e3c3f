// SPDX-License-Identifier: GPL-3.0-or-later
#include "SoundProject.h"
#include "Transpose.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{

// Checks transposition of curves that hold log10 of a frequency, where a semitone is a step of
// log10(2) / 12. CurveOf builds a small curve, TransposeCurve moves it in place toward one end of
// the given range, and the returned count tells how many points that end held back. Single curves
// are checked first, then one-point curves at the ends of both ranges, and last a project whose
// frames alternate between the two ranges.
Block CurveOf(std::initializer_list<double> values)
{
    Block c(static_cast<int>(values.size()));
    int i = 0;
    for (double v : values)
        c.m_pData[i++] = v;
    return c;
}

TEST(Transpose, AnOctaveUpAddsLog10TwoToEveryPoint)
{
    Block c = CurveOf({1.5, 2.0, 2.5, 3.0, 3.5});
    const TranspositionResult r = TransposeCurve(c, 12, FrequencyRange);
    EXPECT_EQ(r.clamped, 0);
    // Compared exactly, so 12 semitones must add log10(2) itself with no rounding left from the
    // division by 12; the 13 steps further down get a tolerance of 1e-15 instead.
    const double expected[] = {1.5 + std::log10(2.0), 2.0 + std::log10(2.0), 2.5 + std::log10(2.0),
                               3.0 + std::log10(2.0), 3.5 + std::log10(2.0)};
    for (int i = 0; i < c.GetSize(); ++i)
        EXPECT_EQ(c.m_pData[i], expected[i]) << i;
    // Down an octave and a semitone: 13 steps of log10(2) / 12.
    Block d = CurveOf({2.0, 3.0});
    TransposeCurve(d, -13, FrequencyRange);
    EXPECT_NEAR(d.m_pData[0], 2.0 - 13 * std::log10(2.0) / 12, 1e-15);
    EXPECT_NEAR(d.m_pData[1], 3.0 - 13 * std::log10(2.0) / 12, 1e-15);
    // 440 Hz up seven semitones is the fifth above, 659.255 Hz.
    Block a = CurveOf({std::log10(440.0)});
    TransposeCurve(a, 7, FrequencyRange);
    EXPECT_NEAR(std::pow(10.0, a.m_pData[0]), 659.2551138, 1e-6);
}

TEST(Transpose, ZeroSemitonesChangesNothingEvenOutsideTheRange)
{
    // The range runs from 1.5 to 4.0, so -1.0 and 7.0 lie outside it. A clamp applied regardless
    // of the shift would pull both in and count them.
    Block c = CurveOf({-1.0, 1.5, 4.0, 7.0});
    const Block before = c;
    EXPECT_EQ(TransposeCurve(c, 0, FrequencyRange).clamped, 0);
    for (int i = 0; i < c.GetSize(); ++i)
        EXPECT_EQ(c.m_pData[i], before.m_pData[i]);
}

// Points pushed past an end stop at it; points already past the end the
// move goes toward stay; points past the other end move in.
struct ClampCase
{
    const char* name;
    ValueRange range;
    double semitones;
    double in, out;
    // Also true for a point that starts past the end and stays there, such as 4.3 going up; false
    // for one that lands on the end exactly.
    bool clamped;
};

class TransposeClamp : public ::testing::TestWithParam<ClampCase>
{
};

TEST_P(TransposeClamp, HoldsPointsAtTheRangesEnds)
{
    const ClampCase& k = GetParam();
    Block c = CurveOf({k.in});
    EXPECT_EQ(TransposeCurve(c, k.semitones, k.range).clamped, k.clamped ? 1 : 0);
    EXPECT_DOUBLE_EQ(c.m_pData[0], k.out);
}

const double Oct = std::log10(2.0);

// The last case guards against mixing up the ranges: 2.4 + 0.301 = 2.701 is past the bass top of
// 2.5 but well inside the normal range.
INSTANTIATE_TEST_SUITE_P(
    Cases, TransposeClamp,
    ::testing::Values(ClampCase{"TopUp", FrequencyRange, 12, 3.9, 4.0, true},
                      ClampCase{"TopExactlyReached", FrequencyRange, 12, 4.0 - Oct, 4.0, false},
                      ClampCase{"BottomDown", FrequencyRange, -12, 1.6, 1.5, true},
                      ClampCase{"AboveStaysGoingUp", FrequencyRange, 5, 4.3, 4.3, true},
                      ClampCase{"BelowStaysGoingDown", FrequencyRange, -5, 1.2, 1.2, true},
                      ClampCase{"BelowMovesInGoingUp", FrequencyRange, 12, 1.2, 1.2 + Oct, false},
                      ClampCase{"BassTopUp", BassFrequencyRange, 24, 2.0, 2.5, true},
                      ClampCase{"BassBottomDown", BassFrequencyRange, -12, 1.1, 1.0, true},
                      ClampCase{"BassInside", BassFrequencyRange, 12, 1.5, 1.5 + Oct, false},
                      ClampCase{"NormalPointInBassRangeUp", FrequencyRange, 12, 2.4, 2.4 + Oct,
                                false}),
    [](const ::testing::TestParamInfo<ClampCase>& info) { return std::string(info.param.name); });

TEST(Transpose, ProjectMovesEveryFrameInItsOwnRange)
{
    SoundProject p;
    for (int i = 0; i < FrameCount; ++i)
    {
        p.Frames[i].Frequency.Fill(2.3, 0, -1);
        p.Frames[i].Amplitude.Fill(1.0 + i, 0, -1);
        p.Frames[i].Bass = i % 2 == 1;
    }
    p.CurrentIndex = -1; // frame 0 taken into the working copy as a load does
    p.SelectFrame(0);
    const TranspositionResult r = TransposeProject(p, 4 * 12);
    // Bass frames top out at 2.5, the others move by four octaves to 3.504.
    EXPECT_EQ(r.clamped, 3 * PointsPerCurve);
    for (int i = 0; i < FrameCount; ++i)
    {
        const double expected = i % 2 == 1 ? 2.5 : 2.3 + 4 * Oct;
        EXPECT_DOUBLE_EQ(p.Frames[i].Frequency.m_pData[0], expected) << i;
        EXPECT_DOUBLE_EQ(p.Frames[i].Frequency.m_pData[PointsPerCurve - 1], expected) << i;
        EXPECT_EQ(p.Frames[i].Amplitude.m_pData[17], 1.0 + i); // nothing else moves
    }
    // The selected frame also lives in the working copy, which has to move along with it, and only
    // once: a second move would end at 4.0.
    EXPECT_DOUBLE_EQ(p.CurrentFrequency.m_pData[100], 2.3 + 4 * Oct);
}

} // namespace
