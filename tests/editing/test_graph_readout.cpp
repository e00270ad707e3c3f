// SPDX-License-Identifier: GPL-3.0-or-later
// The readout texts against values worked out by hand (note names and cents
// across both frequency ranges and at their edges, decibels, weights, the
// time of a point), the note grid of the frequency graph, and the mapping of
// the shared zoom between pixel columns and points, round trip at every
// zoom level and at both ends of the curve.

#include "GraphReadout.h"
#include "TimeZoom.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{

constexpr int Points = 8192;

// --- Note names and readouts -----------------------------------------------------------------

struct NameCase
{
    int semitone; // from A4
    const char* name;
};

TEST(GraphReadout, NamesNotesInScientificPitchNotation)
{
    const NameCase cases[] = {
        {0, "A4"},   {-9, "C4"},   {-10, "B3"},  {3, "C5"},     {1, "A#4"},  {-8, "C#4"},
        {-57, "C0"}, {-58, "B-1"}, {-69, "C-1"}, {-66, "D#-1"}, {-46, "B0"}, {-45, "C1"},
        {54, "D#9"}, {51, "C9"},   {-6, "D#4"},  {2, "B4"},
    };
    for (const NameCase& c : cases)
        EXPECT_EQ(NoteName(c.semitone), c.name) << c.semitone;
}

struct FrequencyCase
{
    double value; // log10 Hz
    const char* text;
};

TEST(GraphReadout, FrequencyGivesHertzTheNearestNoteAndCents)
{
    const FrequencyCase cases[] = {
        {std::log10(261.6256), "261.6 Hz  C4 +0 ct"},
        {std::log10(440.0), "440.0 Hz  A4 +0 ct"},
        {std::log10(430.0), "430.0 Hz  A4 -40 ct"},  // 0.398 semitones below A4
        {std::log10(452.9), "452.9 Hz  A#4 -50 ct"}, // just past the half: the upper note
        {std::log10(452.8), "452.8 Hz  A4 +50 ct"},  // 49.7 cents above A4
        {std::log10(16.3516), "16.4 Hz  C0 +0 ct"},
        {std::log10(8.1758), "8.2 Hz  C-1 +0 ct"},
        // The edges of the normal range, 1.5 .. 4.0.
        {1.5, "31.6 Hz  B0 +42 ct"},    // 45.58 semitones below A4
        {4.0, "10000.0 Hz  D#9 +8 ct"}, // 54.08 above
        // The edges of the Bass range, 1.0 .. 2.5.
        {1.0, "10.0 Hz  D#-1 +49 ct"}, // 65.51 below
        {2.5, "316.2 Hz  D#4 +28 ct"}, // 5.72 below
    };
    for (const FrequencyCase& c : cases)
        EXPECT_EQ(FrequencyText(c.value), c.text) << c.value;
}

TEST(GraphReadout, AmplitudeInDecibelsBelowTheTopAndWeightsAsTheyStand)
{
    EXPECT_EQ(DecibelText(4.0, 4.0), "0.0 dB");
    EXPECT_EQ(DecibelText(3.0, 4.0), "-20.0 dB");
    EXPECT_EQ(DecibelText(0.0, 4.0), "-80.0 dB");
    EXPECT_EQ(DecibelText(3.4, 4.0), "-12.0 dB");
    EXPECT_EQ(DecibelText(3.99999, 4.0), "0.0 dB"); // no "-0.0"
    EXPECT_EQ(DecibelText(4.1, 4.0), "2.0 dB");
    EXPECT_EQ(WeightText(0.42), "0.420");
    EXPECT_EQ(WeightText(0.0), "0.000");
    EXPECT_EQ(WeightText(1.0), "1.000");
    EXPECT_EQ(WeightText(-0.0001), "0.000");
    EXPECT_EQ(SecondsText(1.5), "1.500 s");
}

TEST(GraphReadout, ReadoutJoinsTheTimeAndTheValue)
{
    EXPECT_EQ(ReadoutText(ReadoutUnit::Hertz, 1.5, std::log10(261.6256), 4.0),
              "1.500 s   261.6 Hz  C4 +0 ct");
    EXPECT_EQ(ReadoutText(ReadoutUnit::Hertz, 0.0, 1.0, 2.5), "0.000 s   10.0 Hz  D#-1 +49 ct");
    EXPECT_EQ(ReadoutText(ReadoutUnit::Decibels, 2.0, 3.0, 4.0), "2.000 s   -20.0 dB");
    EXPECT_EQ(ReadoutText(ReadoutUnit::Weight, 0.25, 0.5, 1.0), "0.250 s   0.500");
    // Line by line for a narrow line.
    EXPECT_EQ(ReadoutText(ReadoutUnit::Hertz, 1.5, std::log10(261.6256), 4.0, true),
              "1.500 s\n261.6 Hz\nC4 +0 ct");
    EXPECT_EQ(ReadoutText(ReadoutUnit::Decibels, 2.0, 3.0, 4.0, true), "2.000 s\n-20.0 dB");
}

TEST(GraphReadout, PointTimesSpreadTheDurationOverThePoints)
{
    EXPECT_DOUBLE_EQ(PointSeconds(0, Points, 2.575), 0.0);
    EXPECT_DOUBLE_EQ(PointSeconds(4096, Points, 2.5), 1.25);
    EXPECT_DOUBLE_EQ(PointSeconds(Points - 1, Points, 2.0), 2.0 * 8191.0 / 8192.0);
    EXPECT_DOUBLE_EQ(PointSeconds(100, Points, 0.0), 0.0);
    EXPECT_DOUBLE_EQ(PointSeconds(5, 0, 2.0), 0.0);
}

// --- The note grid ----------------------------------------------------------------------------

std::vector<std::string> Names(const std::vector<NoteLine>& lines)
{
    std::vector<std::string> names;
    for (const NoteLine& line : lines)
        names.push_back(NoteName(line.iSemitone));
    return names;
}

TEST(GraphReadout, NoteGridHoldsEveryCOfTheRange)
{
    const std::vector<NoteLine> normal = NoteLines(1.5, 4.0, false);
    EXPECT_EQ(Names(normal),
              (std::vector<std::string>{"C1", "C2", "C3", "C4", "C5", "C6", "C7", "C8", "C9"}));
    for (const NoteLine& line : normal)
    {
        EXPECT_TRUE(line.bOctave);
        // C = 440 Hz·2^(k/12) for k = 3 - 12·m.
        EXPECT_NEAR(std::pow(10.0, line.dValue), 440.0 * std::pow(2.0, line.iSemitone / 12.0),
                    1e-9);
    }
    EXPECT_NEAR(std::pow(10.0, normal[3].dValue), 261.6256, 1e-4);
    EXPECT_EQ(Names(NoteLines(1.0, 2.5, false)),
              (std::vector<std::string>{"C0", "C1", "C2", "C3", "C4"}));
}

TEST(GraphReadout, NoteGridWithSemitonesSpansTheRangeEdgeToEdge)
{
    // 31.6 .. 10000 Hz: C1 (32.7 Hz; B0 is 30.9 Hz) to D#9 (9956 Hz; E9 is 10548 Hz).
    const std::vector<NoteLine> normal = NoteLines(1.5, 4.0, true);
    ASSERT_EQ(normal.size(), 100u);
    EXPECT_EQ(NoteName(normal.front().iSemitone), "C1");
    EXPECT_EQ(NoteName(normal.back().iSemitone), "D#9");
    for (std::size_t i = 1; i < normal.size(); ++i)
        EXPECT_EQ(normal[i].iSemitone, normal[i - 1].iSemitone + 1);
    // 10 .. 316.2 Hz: E-1 (10.3 Hz; D#-1 is 9.7 Hz) to D#4 (311.1 Hz).
    const std::vector<NoteLine> bass = NoteLines(1.0, 2.5, true);
    ASSERT_EQ(bass.size(), 60u);
    EXPECT_EQ(NoteName(bass.front().iSemitone), "E-1");
    EXPECT_EQ(NoteName(bass.back().iSemitone), "D#4");
    // A range bounded by notes holds both.
    const double c4 = std::log10(440.0) - 9 * std::log10(2.0) / 12;
    const double c5 = std::log10(440.0) + 3 * std::log10(2.0) / 12;
    EXPECT_EQ(Names(NoteLines(c4, c5, false)), (std::vector<std::string>{"C4", "C5"}));
    EXPECT_TRUE(NoteLines(2.0, 1.0, true).empty());
    EXPECT_TRUE(NoteLines(std::nan(""), 1.0, true).empty());
}

TEST(GraphReadout, SemitoneHeightFollowsThePlotHeight)
{
    const double semitone = std::log10(2.0) / 12; // 0.0250858 in log10 Hz
    EXPECT_NEAR(SemitonePixels(600, 1.5, 4.0), 600 * semitone / 2.5, 1e-12);
    EXPECT_LT(SemitonePixels(597, 1.5, 4.0), 6.0); // 6 pixels a semitone from 597.95
    EXPECT_GE(SemitonePixels(598, 1.5, 4.0), 6.0);
    EXPECT_GE(SemitonePixels(360, 1.0, 2.5), 6.0); // Bass: 1.5 decades
    EXPECT_EQ(SemitonePixels(100, 2.0, 2.0), 0.0);
}

// --- The zoom's mapping ------------------------------------------------------------------------

// Every column maps to a point of the stretch and back to itself; every
// point of the stretch to the first column whose point is it or a later one
// (the points a column covers after its first give the next column, those
// after the last column's first give w); the ends of the graph to the ends
// of the stretch.
void ExpectRoundTrips(const TimeZoom& zoom, int w)
{
    SCOPED_TRACE(testing::Message()
                 << "w " << w << " first " << zoom.First() << " count " << zoom.Count());
    ASSERT_GE(zoom.Count(), std::min(w, Points));
    EXPECT_EQ(zoom.IndexAt(0, w), zoom.First());
    EXPECT_EQ(zoom.IndexAt(w, w), zoom.Last() + 1); // the column past the right edge
    EXPECT_LE(zoom.IndexAt(w - 1, w), zoom.Last());
    EXPECT_LT(zoom.IndexAt(-1, w), zoom.First() + 1);
    for (int x = 0; x < w; ++x)
    {
        const std::int64_t k = zoom.IndexAt(x, w);
        ASSERT_GE(k, zoom.First());
        ASSERT_LE(k, zoom.Last());
        if (zoom.Count() >= w)
        {
            ASSERT_EQ(zoom.XOf(k, w), x) << x;
        }
    }
    for (std::int64_t k = zoom.First(); k <= zoom.Last(); ++k)
    {
        const std::int64_t x = zoom.XOf(k, w);
        ASSERT_GE(x, 0);
        ASSERT_LE(x, w) << k;
        if (zoom.Count() <= w)
        {
            ASSERT_LT(x, w) << k; // every point begins a column
        }
        ASSERT_GE(zoom.IndexAt(x, w), k);
        if (x > 0)
        {
            ASSERT_LT(zoom.IndexAt(x - 1, w), k) << k;
        }
    }
}

TEST(TimeZoom, WholeMapsColumnsAsTheUnzoomedGraph)
{
    const TimeZoom zoom(Points);
    EXPECT_TRUE(zoom.IsWhole());
    for (int w : {1, 160, 489, 1000, 3722, 8192})
    {
        for (int x = 0; x < w; x += 7)
            ASSERT_EQ(zoom.IndexAt(x, w), std::int64_t{Points} * x / w);
        ExpectRoundTrips(zoom, w);
    }
}

TEST(TimeZoom, RoundTripsAtEveryZoomLevelAndBothEnds)
{
    for (int w : {160, 489, 1000, 3722})
    {
        // Zoomed in notch by notch about the left edge, the middle and the
        // right edge, down to one point per pixel, scrolled to both ends.
        for (int anchor : {0, w / 2, w - 1})
        {
            TimeZoom zoom(Points);
            int levels = 0;
            while (zoom.ZoomAbout(anchor, w, 1.25))
            {
                ++levels;
                ExpectRoundTrips(zoom, w);
                TimeZoom ends = zoom;
                ends.Scroll(-Points);
                EXPECT_EQ(ends.First(), 0);
                ExpectRoundTrips(ends, w);
                ends.Scroll(Points);
                EXPECT_EQ(ends.Last(), Points - 1);
                ExpectRoundTrips(ends, w);
                ASSERT_LT(levels, 100);
            }
            EXPECT_EQ(zoom.Count(), w) << "one point per pixel at the deepest";
            EXPECT_GT(levels, 3);
        }
    }
}

TEST(TimeZoom, ZoomKeepsThePointUnderThePointer)
{
    const int w = 489;
    TimeZoom zoom(Points);
    for (int x : {100, 300, 250, 400, 10})
    {
        const std::int64_t before = zoom.IndexAt(x, w);
        ASSERT_TRUE(zoom.ZoomAbout(x, w, 1.6));
        const bool bAtEnd = zoom.First() == 0 || zoom.Last() == Points - 1;
        if (!bAtEnd)
        {
            EXPECT_EQ(zoom.IndexAt(x, w), before) << x;
        }
    }
    // Out again past the whole curve.
    while (zoom.ZoomAbout(200, w, 1.0 / 1.6))
    {
    }
    EXPECT_TRUE(zoom.IsWhole());
    EXPECT_EQ(zoom.First(), 0);
}

TEST(TimeZoom, LimitsAndBadInput)
{
    TimeZoom zoom(Points);
    EXPECT_FALSE(zoom.ZoomAbout(10, 489, 0.5)) << "no more than the whole curve";
    EXPECT_FALSE(zoom.Scroll(100)) << "the whole curve does not scroll";
    EXPECT_FALSE(zoom.ZoomAbout(10, 0, 2.0));
    EXPECT_FALSE(zoom.ZoomAbout(10, 489, std::nan("")));
    EXPECT_FALSE(zoom.ZoomAbout(10, 489, 0.0));
    EXPECT_FALSE(zoom.ZoomAbout(10, 489, -2.0));
    EXPECT_TRUE(zoom.IsWhole());
    // A graph wider than the curve shows it whole at most.
    EXPECT_FALSE(zoom.ZoomAbout(10, 10000, 4.0));
    ASSERT_TRUE(zoom.ZoomAbout(-50, 489, 1000.0)); // the pointer held at the edge
    EXPECT_EQ(zoom.Count(), 489);
    EXPECT_EQ(zoom.First(), 0);
    EXPECT_TRUE(zoom.Scroll(1000000));
    EXPECT_EQ(zoom.Last(), Points - 1);
    EXPECT_TRUE(zoom.Fit());
    EXPECT_TRUE(zoom.IsWhole());
    EXPECT_FALSE(zoom.Fit());
}

} // namespace
