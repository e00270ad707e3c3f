// SPDX-License-Identifier: GPL-3.0-or-later
#include "RandomCurves.h"
#include "SoundProject.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace
{

// One horizontal stroke of a random curve. Both start and end are covered, and height is the raw
// draw 0..9999, which the shape test scales into the curve's range.
struct Stroke
{
    int start;
    int end;
    int height;
};

// Replays the draws of one random curve from the generator's current state.
std::vector<Stroke> DrawStrokes(int L, int w)
{
    // The order of the draws is part of what is tested: the count first, then start, end and
    // height for each stroke. Swapping two of them would shift the numbers that follow and the
    // replay would no longer match RandomCurve. RandomInt(8) + 4 gives 4 to 11 strokes.
    std::vector<Stroke> strokes(RandomInt(8) + 4);
    for (Stroke& s : strokes)
    {
        s.start = RandomInt(L - w);
        // The halves are integer divisions. For w = 5 the end lies 2 or 3 points after the start,
        // so 3 or 4 points are covered.
        s.end = s.start + w / 2 + RandomInt(w / 2);
        s.height = RandomInt(10000);
    }
    return strokes;
}

struct CurveCase
{
    int w;
    double lo;
    double hi;
};

} // namespace

TEST(RandomInt, StaysInRangeAndReachesEveryValue)
{
    SeedRandom(7);
    // A count of zero or less must give 0, because DrawStrokes passes L - w, which is negative
    // when the curve is shorter than the stroke width.
    EXPECT_EQ(RandomInt(0), 0);
    EXPECT_EQ(RandomInt(-5), 0);
    EXPECT_EQ(RandomInt(1), 0);
    std::set<int> seen;
    for (int i = 0; i < 2000; ++i)
    {
        const int v = RandomInt(8);
        ASSERT_GE(v, 0);
        ASSERT_LT(v, 8);
        seen.insert(v);
    }
    // With a fixed seed the 2000 draws are the same on every run, so this cannot fail by chance.
    EXPECT_EQ(seen.size(), 8u);

    SeedRandom(7);
    const int a = RandomInt(1000000);
    SeedRandom(7);
    EXPECT_EQ(RandomInt(1000000), a);
}

// Every point lies on the strokes as drawn (a later stroke on top), at lo
// outside the first and last stroke, within lo..lo+0.9999(hi-lo) everywhere;
// the last point is never covered.
TEST(RandomCurve, ShapeFollowsTheDrawnStrokes)
{
    // The first two rows are the width and range Randomize uses for the amplitude and for the
    // frequency without bass, the third those for the frequency with bass.
    const CurveCase cases[] = {{5, 0.0, 4.0}, {1024, 1.5, 4.0}, {1024, 1.0, 2.5}};
    for (const CurveCase& c : cases)
    {
        for (std::uint32_t seed = 1; seed <= 40; ++seed)
        {
            SeedRandom(seed);
            const std::vector<Stroke> strokes = DrawStrokes(PointsPerCurve, c.w);
            ASSERT_GE(strokes.size(), 4u);
            ASSERT_LE(strokes.size(), 11u);

            // Seeding again rewinds the generator, so RandomCurve draws the same numbers that
            // DrawStrokes has just consumed.
            SeedRandom(seed);
            Block curve(PointsPerCurve);
            RandomCurve(curve, c.w, c.lo, c.hi);

            // Heights count in ten-thousandths of the range. From 1.5 to 4.0 the factor is
            // 0.00025, so the largest height, 9999, gives 3.99975 and hi itself is never reached.
            const double factor = (c.hi - c.lo) * 0.0001;
            std::vector<int> top(PointsPerCurve, -1); // height of the stroke on top, -1: none
            int first = PointsPerCurve, last = -1;
            for (const Stroke& s : strokes)
                for (int i = s.start; i <= s.end; ++i)
                    top[i] = s.height;
            for (int i = 0; i < PointsPerCurve; ++i)
                if (top[i] > 0)
                {
                    first = std::min(first, i);
                    last = std::max(last, i);
                }

            for (int i = 0; i < PointsPerCurve; ++i)
            {
                const double v = curve.m_pData[i];
                ASSERT_GE(v, c.lo) << i;
                ASSERT_LE(v, c.lo + 0.9999 * (c.hi - c.lo) + 1e-12) << i;
                if (top[i] > 0)
                {
                    ASSERT_DOUBLE_EQ(v, top[i] * factor + c.lo) << "seed " << seed << " point " << i;
                }
                // Gaps between strokes are checked only against the range above. If no height were
                // positive, first would stay past the end and the whole curve would have to be at
                // lo.
                if (i < first || i > last)
                {
                    ASSERT_EQ(v, c.lo) << "seed " << seed << " point " << i;
                }
            }
            EXPECT_EQ(top[PointsPerCurve - 1], -1);
            EXPECT_EQ(curve.m_pData[PointsPerCurve - 1], c.lo);
        }
    }
}

TEST(RandomCurve, StrokeWidths)
{
    // w = 5 covers 3 or 4 points, w = 1024 covers 512 to 1023.
    for (std::uint32_t seed = 1; seed <= 30; ++seed)
    {
        SeedRandom(seed);
        for (const Stroke& s : DrawStrokes(PointsPerCurve, 5))
        {
            EXPECT_GE(s.end - s.start + 1, 3);
            EXPECT_LE(s.end - s.start + 1, 4);
        }
        for (const Stroke& s : DrawStrokes(PointsPerCurve, 1024))
        {
            EXPECT_GE(s.end - s.start + 1, 512);
            EXPECT_LE(s.end - s.start + 1, 1023);
            // The latest start is L - 1025 and the longest reach 512 + 511, which ends at L - 2.
            EXPECT_LE(s.end, PointsPerCurve - 2);
        }
    }
}

TEST(RandomCurve, ShortCurvesStayInside)
{
    for (int L : {1, 2, 3, 5, 100})
    {
        SeedRandom(3);
        Block curve(L);
        // For L = 100 the replayed draws would give a start of 0 and an end of 512 or more, so the
        // strokes have to be cut to the curve.
        RandomCurve(curve, 1024, 1.0, 2.0); // wider than the curve
        for (int i = 0; i < L; ++i)
        {
            EXPECT_GE(curve.m_pData[i], 1.0);
            EXPECT_LT(curve.m_pData[i], 2.0);
        }
    }
    Block empty;
    RandomCurve(empty, 5, 0.0, 4.0);
    EXPECT_EQ(empty.GetSize(), 0);
}

TEST(Randomize, NewWorkingAmplitudeAndFrequencyOnly)
{
    for (bool bass : {false, true})
    {
        SoundProject p;
        p.CurrentBass = bass;
        // An end of -1 fills through to the last point. These odd values mark everything Randomize
        // must leave alone.
        p.CurrentDistortion.Fill(0.3, 0, -1);
        p.Modulation.Fill(0.7, 0, -1);
        p.CurrentDuration = 4.3;
        p.Frames[2].Duration = 1.0;
        p.Frames[2].Amplitude.Fill(2.0, 0, -1);
        p.CurrentAmplitude.Fill(9.0, 0, -1); // replaced, not added to

        SeedRandom(99);
        p.Randomize();

        SeedRandom(99);
        Block amplitude(PointsPerCurve), frequency(PointsPerCurve);
        RandomCurve(amplitude, 5, 0.0, 4.0); // the amplitude draws come first
        const ValueRange fr = bass ? BassFrequencyRange : FrequencyRange;
        RandomCurve(frequency, 1024, fr.dMin, fr.dMax);
        for (int i = 0; i < PointsPerCurve; ++i)
        {
            ASSERT_EQ(p.CurrentAmplitude.m_pData[i], amplitude.m_pData[i]) << i;
            ASSERT_EQ(p.CurrentFrequency.m_pData[i], frequency.m_pData[i]) << i;
            ASSERT_EQ(p.CurrentDistortion.m_pData[i], 0.3);
            ASSERT_EQ(p.Modulation.m_pData[i], 0.7);
            ASSERT_EQ(p.Frames[2].Amplitude.m_pData[i], 2.0);
        }
        EXPECT_EQ(p.CurrentDuration, 4.3);
        EXPECT_EQ(p.CurrentBass, bass);
        EXPECT_EQ(p.Frames[2].Duration, 1.0);
        EXPECT_EQ(p.CurrentIndex, 0);
    }
}

TEST(Randomize, SameSeedSameCurvesOtherSeedOtherCurves)
{
    SoundProject a, b, c;
    SeedRandom(5);
    a.Randomize();
    SeedRandom(5);
    b.Randomize();
    SeedRandom(6);
    c.Randomize();
    int differ = 0;
    for (int i = 0; i < PointsPerCurve; ++i)
    {
        ASSERT_EQ(a.CurrentAmplitude.m_pData[i], b.CurrentAmplitude.m_pData[i]);
        ASSERT_EQ(a.CurrentFrequency.m_pData[i], b.CurrentFrequency.m_pData[i]);
        // Adds 1 for each differing point. Single points may agree between two seeds, so one
        // difference is enough.
        differ += a.CurrentFrequency.m_pData[i] != c.CurrentFrequency.m_pData[i];
    }
    EXPECT_GT(differ, 0);
}
