// SPDX-License-Identifier: GPL-3.0-or-later
// A graph view under the shared zoom: a stroke drawn zoomed in against the
// same stroke on a graph wide enough to show the whole curve at the same
// scale (the columns then fall on the same points), one point per pixel,
// Shift lines exact at their ends and held drags, what the pointer reads,
// and the picture: unzoomed exactly the plot routine's over every point,
// zoomed over the stretch shown, the note grid only when asked for.

#include "EditingTestSupport.h"
#include "GraphReadout.h"
#include "GraphView.h"
#include "TimeZoom.h"

#include <QImage>
#include <QPainter>
#include <QWidget>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

using namespace editing_test;

namespace
{

constexpr int Points = 8192;
constexpr int BoxWidth = 480;
constexpr int BoxHeight = 100;
constexpr double RangeMin = 1.5;
constexpr double RangeMax = 4.0;
constexpr double Untouched = -9.0;

// A curve with its view on a box of a panel, as the main window binds them.
struct Graph
{
    explicit Graph(int w, int h = BoxHeight) : curve(Points), view(curve)
    {
        panel.resize(w + 2, h + 2);
        box = new QWidget(&panel);
        box->setFont(TestFont());
        box->setGeometry(1, 1, w, h);
        curve.Fill(Untouched, 0, -1);
        view.SetPaintBox(box);
        view.SetRange(RangeMin, RangeMax);
    }
    std::vector<double> Values() const
    {
        return std::vector<double>(curve.m_pData, curve.m_pData + Points);
    }

    QWidget panel;
    QWidget* box;
    Block curve;
    GraphView view;
};

struct Point
{
    int x;
    int y;
};

// Press at the first point, moves through the others, release.
void Draw(GraphView& view, const std::vector<Point>& points, int xOffset = 0)
{
    for (std::size_t i = 0; i < points.size(); ++i)
        view.Stroke(points[i].x + xOffset, points[i].y, i == 0);
    view.Stroke(-1, -1, false);
}

// The value a pointer row stands for (the rows of the box's plot area).
double ValueOfRow(int y)
{
    const int th = TestBand();
    y = std::max(th, std::min(y, BoxHeight - th));
    return RangeMax - (RangeMax - RangeMin) / (BoxHeight - 2 * th) * (y - th);
}

// A stretch of the curve shown on BoxWidth columns, and the width of a
// graph that shows the whole curve at the same scale with the stretch's
// first column at a whole column of its own.
struct GridCase
{
    int first;
    int count;
};

class ZoomedStroke : public ::testing::TestWithParam<GridCase>
{
};

const std::vector<std::vector<Point>> Strokes = {
    {{37, 50}},           // a click
    {{0, 20}, {479, 80}}, // edge to edge in one move
    {{10, 30}, {11, 31}, {13, 70}, {40, 10}, {25, 90}, {200, -40}, {199, 500}, {479, 45}},
    {{300, 60}, {250, 20}, {250, 40}, {100, 75}, {5, 33}}, // leftward, and on one column
};

TEST_P(ZoomedStroke, ChangesThePointsTheWideGraphsStrokeChanges)
{
    const GridCase grid = GetParam();
    ASSERT_EQ(grid.first * BoxWidth % grid.count, 0);
    ASSERT_EQ(std::int64_t{Points} * BoxWidth % grid.count, 0);
    const int offset = grid.first * BoxWidth / grid.count;
    const int wide = Points * BoxWidth / grid.count;
    for (const std::vector<Point>& stroke : Strokes)
    {
        Graph zoomed(BoxWidth);
        TimeZoom zoom(Points);
        ASSERT_TRUE(zoom.Show(grid.first, grid.count));
        zoomed.view.SetZoom(&zoom);
        Graph whole(wide);
        Draw(zoomed.view, stroke);
        Draw(whole.view, stroke, offset);
        ASSERT_EQ(zoomed.Values(), whole.Values()) << "stroke from x " << stroke[0].x;
        // Only points of the stretch changed.
        const std::vector<double> values = zoomed.Values();
        for (int k = 0; k < Points; ++k)
        {
            if (k < grid.first || k >= grid.first + grid.count)
            {
                ASSERT_EQ(values[k], Untouched) << k;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Grids, ZoomedStroke,
                         ::testing::Values(GridCase{2048, 1024}, GridCase{7680, 512},
                                           GridCase{0, 2048}, GridCase{6144, 2048},
                                           GridCase{4096, 4096}, GridCase{0, 480},
                                           GridCase{7712, 480}, GridCase{3000, 480}));

TEST(ZoomedStrokeAtOnePointPerPixel, WritesThePointOfEachColumnAndKeepsTheLastInside)
{
    Graph graph(BoxWidth);
    TimeZoom zoom(Points);
    ASSERT_TRUE(zoom.Show(5000, BoxWidth));
    graph.view.SetZoom(&zoom);
    std::vector<double> expected = graph.Values();
    // Column by column: each point its row's value.
    graph.view.Stroke(0, 30, true);
    expected[5000] = ValueOfRow(30);
    for (int x = 1; x < BoxWidth; ++x)
    {
        const int y = 20 + x % 60;
        graph.view.Stroke(x, y, false);
        expected[5000 + x] = ValueOfRow(y);
    }
    // Off the right edge nothing changes; back inside it joins to the last point.
    graph.view.Stroke(BoxWidth, 50, false);
    graph.view.Stroke(BoxWidth + 40, 60, false);
    EXPECT_EQ(graph.Values(), expected);
    graph.view.Stroke(BoxWidth - 3, 70, false);
    graph.view.Stroke(-1, -1, false);
    for (int k = 0; k < 5000; ++k)
        ASSERT_EQ(graph.curve.m_pData[k], Untouched);
    for (int k = 5000 + BoxWidth; k < Points; ++k)
        ASSERT_EQ(graph.curve.m_pData[k], Untouched);
    // The join from the last point inside (column 479) to column 477.
    EXPECT_EQ(graph.curve.m_pData[5000 + BoxWidth - 3], ValueOfRow(70));
    EXPECT_EQ(graph.curve.m_pData[5000 + BoxWidth - 1], expected[5000 + BoxWidth - 1]);
}

// --- Shift -------------------------------------------------------------------------------------

struct LineCase
{
    int endX; // where the first stroke ends
    int endY;
    int clickX; // the Shift+click
    int clickY;
    int first; // the stretch shown at the click
    int count;
};

class ShiftLine : public ::testing::TestWithParam<LineCase>
{
};

TEST_P(ShiftLine, RunsFromTheLastStrokesEndExactAtBothEnds)
{
    const LineCase c = GetParam();
    Graph graph(BoxWidth);
    TimeZoom zoom(Points);
    graph.view.SetZoom(&zoom);
    Draw(graph.view, {{c.endX - 30, 50}, {c.endX, c.endY}});
    const std::int64_t from = graph.view.IndexAt(c.endX);
    const double fromValue = graph.curve.m_pData[from];
    ASSERT_NEAR(fromValue, ValueOfRow(c.endY), 1e-12); // the join ends by repeated addition
    zoom.Show(c.first, c.count);
    const std::vector<double> before = graph.Values();

    EXPECT_TRUE(graph.view.Stroke(c.clickX, c.clickY, true, true));
    graph.view.Stroke(-1, -1, false);
    const std::int64_t to = graph.view.IndexAt(c.clickX);
    const double toValue = ValueOfRow(c.clickY);
    // A line onto the point itself is the click's point.
    EXPECT_EQ(graph.curve.m_pData[from], from == to ? toValue : fromValue);
    EXPECT_EQ(graph.curve.m_pData[to], toValue);
    const std::int64_t lo = std::min(from, to);
    const std::int64_t hi = std::max(from, to);
    for (std::int64_t k = 0; k < Points; ++k)
    {
        if (k < lo || k > hi)
        {
            ASSERT_EQ(graph.curve.m_pData[k], before[k]) << k;
            continue;
        }
        const double t = hi == lo ? 1.0 : static_cast<double>(k - from) / (to - from);
        // Built by repeated addition, as a stroke's joins.
        ASSERT_NEAR(graph.curve.m_pData[k], fromValue + (toValue - fromValue) * t, 1e-9) << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Lines, ShiftLine,
                         ::testing::Values(LineCase{100, 30, 400, 80, 0, Points}, // forward
                                           LineCase{400, 80, 35, 25, 0, Points},  // backward
                                           LineCase{200, 60, 200, 20, 0, Points}, // same point
                                           // From a point scrolled out of view.
                                           LineCase{60, 40, 300, 70, 6000, 1000},
                                           LineCase{470, 75, 10, 22, 100, 480}));

TEST(ShiftLineWithoutStroke, SetsOnePointAndThenLeadsTheNextLine)
{
    Graph graph(BoxWidth);
    std::vector<double> expected = graph.Values();
    EXPECT_TRUE(graph.view.Stroke(240, 40, true, true));
    graph.view.Stroke(-1, -1, false);
    expected[graph.view.IndexAt(240)] = ValueOfRow(40);
    EXPECT_EQ(graph.Values(), expected);
    // The click is the end of a stroke: the next Shift+click starts there.
    graph.view.Stroke(250, 60, true, true);
    graph.view.Stroke(-1, -1, false);
    EXPECT_EQ(graph.curve.m_pData[graph.view.IndexAt(240)], ValueOfRow(40));
    EXPECT_EQ(graph.curve.m_pData[graph.view.IndexAt(250)], ValueOfRow(60));
    EXPECT_NE(graph.curve.m_pData[graph.view.IndexAt(245)], Untouched);
}

TEST(ShiftDrag, HoldsTheValueWhereTheDragBegan)
{
    Graph graph(BoxWidth);
    const double held = ValueOfRow(45);
    graph.view.Stroke(100, 45, true);
    graph.view.Stroke(150, 10, false, true);
    graph.view.Stroke(90, 95, false, true);
    std::int64_t index = 0;
    double value = 0.0;
    ASSERT_TRUE(graph.view.Reading(90, index, value));
    EXPECT_EQ(index, graph.view.IndexAt(90));
    EXPECT_EQ(value, held) << "the readout shows the value drawn";
    for (std::int64_t k = graph.view.IndexAt(90); k <= graph.view.IndexAt(150); ++k)
        ASSERT_EQ(graph.curve.m_pData[k], held) << k;
    // Without Shift the pointer's row counts again.
    graph.view.Stroke(200, 70, false);
    EXPECT_NEAR(graph.curve.m_pData[graph.view.IndexAt(200)], ValueOfRow(70), 1e-12);
    graph.view.Stroke(-1, -1, false);
}

TEST(Reading, HoverReadsTheCurveUnderThePointer)
{
    Graph graph(BoxWidth);
    for (int k = 0; k < Points; ++k)
        graph.curve.m_pData[k] = 2.0 + k / 10000.0;
    TimeZoom zoom(Points);
    graph.view.SetZoom(&zoom);
    std::int64_t index = 0;
    double value = 0.0;
    for (int x : {0, 1, 240, BoxWidth - 1})
    {
        ASSERT_TRUE(graph.view.Reading(x, index, value));
        EXPECT_EQ(index, std::int64_t{Points} * x / BoxWidth);
        EXPECT_EQ(value, graph.curve.m_pData[index]);
    }
    EXPECT_FALSE(graph.view.Reading(-1, index, value));
    EXPECT_FALSE(graph.view.Reading(BoxWidth, index, value));
    zoom.Show(1000, BoxWidth);
    ASSERT_TRUE(graph.view.Reading(7, index, value));
    EXPECT_EQ(index, 1007);
    // While drawing: the point drawn, wherever the pointer is.
    graph.view.Stroke(20, 30, true);
    graph.view.Stroke(BoxWidth + 50, 60, false);
    ASSERT_TRUE(graph.view.Reading(BoxWidth + 50, index, value));
    EXPECT_EQ(index, 1020);
    EXPECT_EQ(value, ValueOfRow(30));
    graph.view.Stroke(-1, -1, false);
    EXPECT_FALSE(graph.view.Reading(BoxWidth + 50, index, value));
}

// --- The picture -------------------------------------------------------------------------------

Block Wavy()
{
    Block block(Points);
    for (int k = 0; k < Points; ++k)
        block.m_pData[k] = 2.75 + 1.2 * std::sin(k / 97.0) * std::cos(k / 1301.0);
    return block;
}

// The view's picture in a w x h box at ratio r, next to the plot routine's
// over points kd..kf.
std::pair<QImage, QImage> Pictures(const GraphView& view, const Block& curve, int w, int h,
                                   double r, int kd, int kf)
{
    auto image = [&](bool bView)
    {
        QImage picture(static_cast<int>(std::lround(w * r)), static_cast<int>(std::lround(h * r)),
                       QImage::Format_RGB32);
        picture.setDevicePixelRatio(r);
        picture.fill(0xFF00FF);
        QPainter painter(&picture);
        painter.setFont(TestFont());
        const PlotRect rect{0, 0, w, h - 1};
        if (bView)
            view.Draw(painter, rect, 8, 0, true);
        else
            DrawBlock(curve, painter, rect, kd, kf, RangeMin, RangeMax, 8, 0, true);
        return picture;
    };
    return {image(true), image(false)};
}

class GraphPicture : public ::testing::TestWithParam<double>
{
};

TEST_P(GraphPicture, UnzoomedIsThePlotOfEveryPointAndZoomedOfTheStretch)
{
    const double r = GetParam();
    Graph graph(BoxWidth, 131);
    graph.curve.CopyRange(Wavy(), 0, -1, 0);
    TimeZoom zoom(Points);
    graph.view.SetZoom(&zoom);
    auto [unzoomed, plot] = Pictures(graph.view, graph.curve, BoxWidth, 131, r, 0, Points - 1);
    EXPECT_TRUE(unzoomed == plot);
    zoom.Show(3000, 700);
    auto [zoomed, stretch] = Pictures(graph.view, graph.curve, BoxWidth, 131, r, 3000, 3699);
    EXPECT_TRUE(zoomed == stretch);
    EXPECT_FALSE(zoomed == unzoomed);
    zoom.Show(100, BoxWidth); // one point per pixel
    auto [finest, points] = Pictures(graph.view, graph.curve, BoxWidth, 131, r, 100, 579);
    EXPECT_TRUE(finest == points);
}

INSTANTIATE_TEST_SUITE_P(Ratios, GraphPicture, ::testing::Values(1.0, 1.5, 2.0));

// The row of a value in a main graph's plot at ratio 1 (the plot routine's map).
int RowOf(double v, int h)
{
    const int th = TestBand();
    const float sy = static_cast<double>(h - 2 - 2 * th) / (RangeMax - RangeMin);
    return static_cast<int>((RangeMax - v) * static_cast<double>(sy) + th);
}

TEST(GraphNotes, LinesAtEveryCAndAtSemitonesOnceTallEnough)
{
    constexpr QRgb Strong = 0xD0D0D0;
    constexpr QRgb Faint = 0xECECEC;
    const double cSharp4 = std::log10(440.0) - 8 * std::log10(2.0) / 12;
    for (int h : {131, 700})
    {
        Graph graph(BoxWidth, h);
        graph.curve.Fill(RangeMin, 0, -1); // the curve along the bottom row
        const auto [off, plot] = Pictures(graph.view, graph.curve, BoxWidth, h, 1.0, 0, Points - 1);
        EXPECT_TRUE(off == plot) << "no grid unless shown";
        graph.view.SetNotesShown(true);
        QImage on = Pictures(graph.view, graph.curve, BoxWidth, h, 1.0, 0, Points - 1).first;
        on.setDevicePixelRatio(1.0);
        const int x = BoxWidth - BoxWidth / 16; // clear of the names and the grid
        const std::vector<NoteLine> cs = NoteLines(RangeMin, RangeMax, false);
        ASSERT_EQ(cs.size(), 9u);
        for (const NoteLine& c : cs)
            EXPECT_EQ(At(on, x, RowOf(c.dValue, h)), Strong) << h << " " << c.iSemitone;
        const bool bSemitones = SemitonePixels(h - 2 - 2 * TestBand(), RangeMin, RangeMax) >= 6.0;
        EXPECT_EQ(bSemitones, h == 700);
        EXPECT_EQ(At(on, x, RowOf(cSharp4, h)), bSemitones ? Faint : White) << h;
        // The frame, the bands and the curve stay as they were.
        for (int y = 0; y < h; ++y)
        {
            EXPECT_EQ(At(on, 0, y), At(off, 0, y)) << y;
            EXPECT_EQ(At(on, BoxWidth - 1, y), At(off, BoxWidth - 1, y)) << y;
        }
        for (int xx = 0; xx < BoxWidth; ++xx)
        {
            ASSERT_EQ(At(on, xx, RowOf(RangeMin, h)), At(off, xx, RowOf(RangeMin, h))) << xx;
            ASSERT_EQ(At(on, xx, 2), At(off, xx, 2)) << xx;
        }
        // Names are written left: something other than white and line colours.
        bool bName = false;
        for (int y = TestBand(); y < h - TestBand() && !bName; ++y)
            for (int xx = 3; xx < 30 && !bName; ++xx)
            {
                const QRgb p = At(on, xx, y);
                bName = p != White && p != Strong && p != Faint && p != Silver && p != Black &&
                        p != Grey;
            }
        EXPECT_TRUE(bName) << h;
    }
}

} // namespace
