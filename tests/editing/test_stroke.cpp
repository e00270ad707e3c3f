// SPDX-License-Identifier: GPL-3.0-or-later
// Drawing a curve with the mouse: index and value mapping, clamping, joins,
// the end of a stroke and the repaint strip on the graph panel.

#include "EditingTestSupport.h"
#include "GraphView.h"

#include <QCoreApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QRegion>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace editing_test;

namespace
{

constexpr int BoxWidth = 480;
constexpr int BoxHeight = 100;
constexpr int PointCount = 8192;
constexpr double RangeMin = 1.5;
constexpr double RangeMax = 4.0;
constexpr double Untouched = -9.0;

// A paint box that remembers the region it was last asked to paint.
class RecordingBox : public QWidget
{
public:
    using QWidget::QWidget;
    QRegion painted;

protected:
    void paintEvent(QPaintEvent* pEvent) override
    {
        painted += pEvent->region();
        QPainter(this).fillRect(rect(), Qt::white);
    }
};

// The graph panel with the top graph one pixel in from its left edge.
class StrokeTest : public ::testing::Test
{
protected:
    StrokeTest() : curve(PointCount), view(curve)
    {
        panel.resize(BoxWidth + 2, 4 * BoxHeight);
        box = new RecordingBox(&panel);
        box->setFont(TestFont());
        box->setGeometry(1, 0, BoxWidth, BoxHeight);
        curve.Fill(Untouched, 0, -1);
        view.SetPaintBox(box);
        view.SetRange(RangeMin, RangeMax);
    }

    std::vector<double> Values() const
    {
        return std::vector<double>(curve.m_pData, curve.m_pData + curve.m_iSize);
    }

    // The value a pointer row stands for, from the linear map of
    // [th, h - th] onto [max, min].
    static double ValueOfRow(int y)
    {
        const int th = TestBand();
        y = std::max(th, std::min(y, BoxHeight - th));
        return RangeMax - (RangeMax - RangeMin) / (BoxHeight - 2 * th) * (y - th);
    }

    static int IndexOf(int x) { return PointCount * x / BoxWidth; }

    // The join between two points: element i = a, a += step, lowest index up.
    static void Join(std::vector<double>& values, int from, int to, double newValue)
    {
        const int lo = std::min(from, to);
        const int hi = std::max(from, to);
        double a = lo == to ? newValue : values[from];
        const double b = hi == to ? newValue : values[from];
        const double step = (b - a) / (hi - lo);
        for (int i = lo; i <= hi; ++i, a += step)
            values[i] = a;
    }

    QWidget panel;
    RecordingBox* box;
    Block curve;
    GraphView view;
};

struct Click
{
    int x;
    int y;
};

class StrokeClick : public StrokeTest, public ::testing::WithParamInterface<Click>
{
};

// A press and release without moving sets index n·x/w to the value of y,
// clamped to the range above and below the plot area.
TEST_P(StrokeClick, SetsOneElement)
{
    const Click click = GetParam();
    std::vector<double> expected = Values();
    expected[IndexOf(click.x)] = ValueOfRow(click.y);

    EXPECT_TRUE(view.Stroke(click.x, click.y, true));
    EXPECT_FALSE(view.Stroke(-1, -1, false));
    EXPECT_EQ(Values(), expected);
    EXPECT_FALSE(view.m_bDrawing);
    EXPECT_EQ(view.m_iLastX, -1);
}

INSTANTIATE_TEST_SUITE_P(Points, StrokeClick,
                         ::testing::Values(Click{0, 50}, Click{479, 50}, Click{17, 0},
                                           Click{240, -30}, Click{100, 500}, Click{33, 99},
                                           Click{301, 57}));

// The edges of the label bands, and anything beyond them, give the bounds.
TEST_F(StrokeTest, BandEdgesGiveTheBounds)
{
    const int th = TestBand();
    for (const Click click : {Click{10, th}, Click{11, -30}, Click{12, th - 1}})
    {
        EXPECT_TRUE(view.Stroke(click.x, click.y, true));
        EXPECT_EQ(curve.m_pData[IndexOf(click.x)], RangeMax) << click.y;
        view.Stroke(-1, -1, false);
    }
    for (const Click click : {Click{20, BoxHeight - th}, Click{21, 500}, Click{22, BoxHeight}})
    {
        EXPECT_TRUE(view.Stroke(click.x, click.y, true));
        EXPECT_EQ(curve.m_pData[IndexOf(click.x)], RangeMin) << click.y;
        view.Stroke(-1, -1, false);
    }
}

// A stroke over every column sets elements 0 .. n·(w - 1)/w and no more.
TEST_F(StrokeTest, StrokeAcrossTheGraphSetsEveryCoveredElement)
{
    EXPECT_TRUE(view.Stroke(0, 40, true));
    for (int x = 1; x < BoxWidth; ++x)
        ASSERT_TRUE(view.Stroke(x, 40, false));
    view.Stroke(-1, -1, false);
    const int last = PointCount * (BoxWidth - 1) / BoxWidth;
    for (int i = 0; i < PointCount; ++i)
        ASSERT_EQ(curve.m_pData[i], i <= last ? ValueOfRow(40) : Untouched) << i;
}

struct Segment
{
    int x1;
    int y1;
    int x2;
    int y2;
};

class StrokeJoin : public StrokeTest, public ::testing::WithParamInterface<Segment>
{
};

// Two events far apart are joined by a line built by repeated addition.
TEST_P(StrokeJoin, JoinsByRepeatedAddition)
{
    const Segment s = GetParam();
    std::vector<double> expected = Values();
    expected[IndexOf(s.x1)] = ValueOfRow(s.y1);
    Join(expected, IndexOf(s.x1), IndexOf(s.x2), ValueOfRow(s.y2));

    EXPECT_TRUE(view.Stroke(s.x1, s.y1, true));
    EXPECT_TRUE(view.Stroke(s.x2, s.y2, false));
    EXPECT_EQ(Values(), expected);
}

INSTANTIATE_TEST_SUITE_P(Lines, StrokeJoin,
                         ::testing::Values(Segment{10, 30, 50, 70}, Segment{300, 80, 120, 20},
                                           Segment{0, 13, 479, 91}, Segment{200, 50, 201, 60},
                                           Segment{5, 40, 5, 60}));

// Outside the graph on the left or right nothing changes and the last point
// inside is kept; coming back joins to it.
TEST_F(StrokeTest, ExcursionsKeepTheLastPointInside)
{
    ASSERT_TRUE(view.Stroke(100, 40, true));
    const std::vector<double> afterPress = Values();
    for (const Click outside : {Click{-5, 60}, Click{BoxWidth, 60}, Click{700, -10}, Click{-1, 0}})
    {
        EXPECT_TRUE(view.Stroke(outside.x, outside.y, false));
        EXPECT_EQ(Values(), afterPress);
        EXPECT_EQ(view.m_iLastX, 100);
    }
    std::vector<double> expected = afterPress;
    Join(expected, IndexOf(100), IndexOf(200), ValueOfRow(70));
    EXPECT_TRUE(view.Stroke(200, 70, false));
    EXPECT_EQ(Values(), expected);
}

// Beyond the top left corner the stroke ends; moves draw nothing until the
// next press, and a move without a press changes nothing.
TEST_F(StrokeTest, CornerEndsTheStrokeAndMovesWithoutPressAreIgnored)
{
    EXPECT_FALSE(view.Stroke(150, 50, false));
    EXPECT_EQ(Values(), std::vector<double>(PointCount, Untouched));

    ASSERT_TRUE(view.Stroke(100, 40, true));
    const std::vector<double> afterPress = Values();
    EXPECT_FALSE(view.Stroke(-1, -5, false));
    EXPECT_FALSE(view.m_bDrawing);
    EXPECT_EQ(view.m_iLastX, -1);
    EXPECT_FALSE(view.Stroke(150, 50, false));
    EXPECT_FALSE(view.Stroke(-1, -1, false));
    EXPECT_EQ(Values(), afterPress);

    // The next press starts afresh, without a join to the old point.
    std::vector<double> expected = afterPress;
    expected[IndexOf(300)] = ValueOfRow(20);
    EXPECT_TRUE(view.Stroke(300, 20, true));
    EXPECT_EQ(Values(), expected);
}

// A box that shrank during a stroke leaves the last point beyond the curve's
// end; the join stops at the last element.
TEST_F(StrokeTest, ShrunkBoxJoinsToTheLastElement)
{
    ASSERT_TRUE(view.Stroke(BoxWidth - 1, 40, true));
    box->resize(200, BoxHeight);
    std::vector<double> expected = Values();
    const int c = PointCount * 100 / 200;
    Join(expected, PointCount - 1, c, ValueOfRow(60));
    EXPECT_TRUE(view.Stroke(100, 60, false));
    EXPECT_EQ(Values(), expected);
}

// The strip is requested on the panel and reaches the box: columns from one
// left of the points to one right of the larger x, rows below the top band.
TEST_F(StrokeTest, RepaintsAStripOfTheBoxThroughThePanel)
{
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    const auto paintedAfter = [&](int x, int y, bool bPressed)
    {
        QCoreApplication::processEvents(); // paints still pending come before the stroke
        box->painted = QRegion();
        view.Stroke(x, y, bPressed);
        // The paint comes with the next events; the limit is a safety net.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !box->painted.isEmpty(); }, 60000)) << "no paint";
        return box->painted;
    };
    const auto covers = [](const QRegion& region, const QRect& rect)
    { return QRegion(rect).subtracted(region).isEmpty(); };
    const int th = TestBand();

    const QRegion click = paintedAfter(200, 50, true);
    EXPECT_TRUE(covers(click, QRect(199, th, 2, BoxHeight - th)));
    EXPECT_FALSE(click.contains(QPoint(205, 50)));
    EXPECT_FALSE(click.contains(QPoint(200, th - 1)));

    const QRegion line = paintedAfter(260, 50, false);
    EXPECT_TRUE(covers(line, QRect(199, th, 260 + 2 - 199, BoxHeight - th)));
    EXPECT_FALSE(line.contains(QPoint(265, 50)));
    EXPECT_FALSE(line.contains(QPoint(197, 50)));
}

} // namespace
