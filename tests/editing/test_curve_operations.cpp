// SPDX-License-Identifier: GPL-3.0-or-later
// Reverse, snap to notes and copying between graphs, against values worked
// out by hand: notes as log10(2) * k / 12, range maps as plain fractions.

#include "CurveOperations.h"
#include "SameElements.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace
{

// Checks three in-place or view-to-view curve edits by filling blocks with known or pseudo-random
// values, running the edit and reading the blocks' elements directly. Single values with hand-made
// results pin down the arithmetic, while spread curves test properties that hold for any input:
// snapping twice, reversing twice, mapping there and back. Comparisons are exact where values are
// only moved or must already be settled, and use a small tolerance where they are calculated.
constexpr int Points = 8192;

// Values spread over roughly lo..hi by a fixed linear congruential sequence.
Block SpreadCurve(double lo, double hi, std::uint32_t seed)
{
    Block curve(Points);
    std::uint32_t x = seed;
    for (int i = 0; i < Points; ++i)
    {
        // Unsigned arithmetic wraps at 2^32, so a seed gives the same curve on every run.
        x = x * 1664525u + 1013904223u;
        // The upper 24 bits divided by 2^24 give a fraction from 0 to just under 1, so lo can
        // occur but hi is not reached.
        curve.m_pData[i] = lo + (hi - lo) * (x >> 8) / 16777216.0;
    }
    return curve;
}

// log10 of the note k semitones above 1 Hz.
double Note(int k)
{
    // Twelve steps add log10(2), a doubling: Note(12) is 0.30103, or 2 Hz.
    return std::log10(2.0) * k / 12.0;
}

// Both fields are log10 of a frequency in Hz, the unit the curve itself holds.
struct SnapCase
{
    double value;
    double expected;
};

class SnapToNotesTest : public ::testing::TestWithParam<SnapCase>
{
};

TEST_P(SnapToNotesTest, MovesAValueToTheNearestNote)
{
    Block curve(Points);
    curve.Fill(GetParam().value, 0, -1);
    SnapToNotes(curve);
    for (int i : {0, 4096, Points - 1})
        EXPECT_NEAR(curve.m_pData[i], GetParam().expected, 1e-12) << GetParam().value;
}

INSTANTIATE_TEST_SUITE_P(
    Values, SnapToNotesTest,
    ::testing::Values(SnapCase{1.5, Note(60)},                // 31.6 Hz to 32 Hz: 1.50515
                      SnapCase{4.0, Note(159)},               // 10 kHz: 3.98865
                      SnapCase{2.5, Note(100)},               // Bass top: 2.50858, above the range
                      SnapCase{1.0, Note(40)},                // 10 Hz to 10.08 Hz
                      SnapCase{std::log10(440.0), Note(105)}, // 440 Hz to 430.5 Hz
                      SnapCase{Note(57), Note(57)},           // a note stays
                      SnapCase{Note(57) + 0.4 * Note(1), Note(57)},
                      SnapCase{Note(57) + 0.6 * Note(1), Note(58)}));

TEST(SnapToNotes, TheStepIsOneTwelfthOfAnOctave)
{
    // Written as a literal so that it does not depend on Note(). The tolerance is tight because an
    // error in the step is multiplied by the note number, up to 159 in the cases above.
    EXPECT_NEAR(SemitoneStep, 0.02508583297199845, 1e-16);
}

TEST(SnapToNotes, TwiceIsOnce)
{
    Block once = SpreadCurve(1.0, 4.0, 7);
    SnapToNotes(once);
    // The comparison means something only while the copy has elements of its own, since
    // SnapToNotes changes its argument.
    Block twice = once;
    SnapToNotes(twice);
    EXPECT_TRUE(SameElements(once, twice));
    // Every value is a note.
    for (int i = 0; i < Points; i += 97)
    {
        const double k = once.m_pData[i] / Note(1);
        EXPECT_NEAR(k, std::round(k), 1e-9) << i;
    }
}

TEST(ReverseCurve, MirrorsTheIndicesAndTwiceRestoresBitForBit)
{
    const Block original = SpreadCurve(-3.0, 5.0, 11);
    Block curve = original;
    ReverseCurve(curve);
    // With an even length no point stays put: 4095 and 4096 are the middle pair and change places
    // with each other.
    for (int i : {0, 1, 4095, 4096, Points - 1})
        EXPECT_EQ(curve.m_pData[i], original.m_pData[Points - 1 - i]) << i;
    ReverseCurve(curve);
    EXPECT_TRUE(SameElements(curve, original));
}

TEST(ReverseCurve, AnOddLengthKeepsItsMiddle)
{
    Block curve(5);
    for (int i = 0; i < 5; ++i)
        curve.m_pData[i] = i;
    ReverseCurve(curve);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(curve.m_pData[i], 4 - i);
}

// The expected value is dMin + (value - sMin) * (dMax - dMin) / (sMax - sMin).
struct CopyCase
{
    const char* what;
    double sMin, sMax; // source range
    double dMin, dMax; // destination range
    double value;
    double expected;
};

class CopyCurveTest : public ::testing::TestWithParam<CopyCase>
{
};

TEST_P(CopyCurveTest, MapsTheSourceRangeOntoTheDestinations)
{
    const CopyCase& c = GetParam();
    Block source(Points);
    Block destination(Points);
    source.Fill(c.value, 0, -1);
    // These two points must be set after the Fill, which would otherwise overwrite them.
    source.m_pData[0] = c.sMin; // the bottom maps to the bottom
    source.m_pData[1] = c.sMax; // and the top to the top
    // -7 is neither a range end nor an expected result, so a checked point that CopyCurve leaves
    // unwritten shows up.
    destination.Fill(-7.0, 0, -1);
    GraphView from(source);
    GraphView to(destination);
    from.SetRange(c.sMin, c.sMax);
    to.SetRange(c.dMin, c.dMax);
    const Block sourceBefore = source;

    // The destination comes first. Results are read from the block, not the view, so the copy has
    // to write through to it.
    CopyCurve(to, from);
    EXPECT_NEAR(destination.m_pData[0], c.dMin, 1e-12) << c.what;
    EXPECT_NEAR(destination.m_pData[1], c.dMax, 1e-12) << c.what;
    EXPECT_NEAR(destination.m_pData[2], c.expected, 1e-12) << c.what;
    EXPECT_NEAR(destination.m_pData[Points - 1], c.expected, 1e-12) << c.what;
    EXPECT_TRUE(SameElements(source, sourceBefore)) << c.what;
}

// 2.75 lies halfway along 1.5..4.0 and so becomes 2.0 in 0..4. For 5.0 the fraction is 3.5 / 2.5 =
// 1.4, giving 5.6, and for -0.5 it is 1.0 - 0.5 * 1.5 = 0.25.
INSTANTIATE_TEST_SUITE_P(
    Ranges, CopyCurveTest,
    ::testing::Values(CopyCase{"frequency to amplitude", 1.5, 4.0, 0.0, 4.0, 2.75, 2.0},
                      CopyCase{"Bass frequency to amplitude", 1.0, 2.5, 0.0, 4.0, 1.75, 2.0},
                      CopyCase{"amplitude to frequency", 0.0, 4.0, 1.5, 4.0, 1.0, 2.125},
                      CopyCase{"amplitude to Bass frequency", 0.0, 4.0, 1.0, 2.5, 3.0, 2.125},
                      CopyCase{"distortion to frequency", 0.0, 1.0, 1.5, 4.0, 0.2, 2.0},
                      CopyCase{"frequency to modulation", 1.5, 4.0, 0.0, 1.0, 3.5, 0.8},
                      // Outside the source range, outside the destination's: no clipping.
                      CopyCase{"above the range", 1.5, 4.0, 0.0, 4.0, 5.0, 5.6},
                      CopyCase{"below the range", 0.0, 1.0, 1.0, 2.5, -0.5, 0.25}));

TEST(CopyCurve, ThereAndBackReturnsTheValuesUpToRounding)
{
    const Block original = SpreadCurve(1.5, 4.0, 3);
    Block frequency = original;
    Block modulation(Points);
    GraphView frequencyView(frequency);
    GraphView modulationView(modulation);
    frequencyView.SetRange(1.5, 4.0);
    modulationView.SetRange(0.0, 1.0);
    CopyCurve(modulationView, frequencyView);
    // Wiping the curve makes sure the values compared below came back from the modulation block
    // and are not the ones left from the start.
    frequency.Fill(0.0, 0, -1);
    CopyCurve(frequencyView, modulationView);
    for (int i = 0; i < Points; ++i)
        ASSERT_NEAR(frequency.m_pData[i], original.m_pData[i], 1e-13) << i;
}

} // namespace
