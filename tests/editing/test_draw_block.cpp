// SPDX-License-Identifier: GPL-3.0-or-later
// Pixels drawn by the plot routine: layout, grid, both curve cases, automatic
// range, labels, the image and caption helpers, and its assertions.

#include "EditingTestSupport.h"
#include "GraphView.h"

#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

using namespace editing_test;

namespace
{

constexpr QRgb Unpainted = 0xFF00FF;

struct PlotCall
{
    int kd = 0;
    int kf = -1;
    double dMin = 0.0;
    double dMax = 0.0;
    int nXDiv = 0;
    int nYDiv = 0;
    bool bLogLabels = false;
};

// Draws into an image of imageWidth x h over the rectangle (0, 0, w, h - 1),
// as a main graph's paint handler does; the image starts magenta.
QImage Render(const Block& block, int w, int h, const PlotCall& call, int imageWidth = -1)
{
    QImage image(imageWidth < 0 ? w : imageWidth, h, QImage::Format_RGB32);
    image.fill(Unpainted);
    QPainter painter(&image);
    painter.setFont(TestFont());
    DrawBlock(block, painter, PlotRect{0, 0, w, h - 1}, call.kd, call.kf, call.dMin, call.dMax,
              call.nXDiv, call.nYDiv, call.bLogLabels);
    return image;
}

Block MakeBlock(int n, const std::function<double(int)>& value)
{
    Block block(n);
    for (int k = 0; k < n; ++k)
        block.m_pData[k] = value(k);
    return block;
}

// The main graphs' mapping: a value v of the range (lo, hi) lies on row
// trunc((hi - v) * sy + th) with sy = (h - 2 - 2 th) / (hi - lo) in single
// precision.
int RowOf(double v, double lo, double hi, int h)
{
    const int th = TestBand();
    const float sy = static_cast<double>(h - 2 - 2 * th) / (hi - lo);
    return static_cast<int>((hi - v) * sy + th);
}

// Rows [y1, y2) that the dense case draws in every pixel column of a plot w
// pixels wide: column c covers the elements e(c - 1) .. e(c), with e(c) =
// trunc((c + 1) / sx + 0.5) worked out from the single-precision scale sx.
struct Run
{
    int y1;
    int y2;
};

std::vector<Run> DenseRuns(const Block& block, int w, const std::function<int(double)>& row)
{
    const int last = block.GetSize() - 1;
    const float sx = static_cast<double>(w) / last;
    std::vector<Run> runs;
    int from = 0;
    for (int c = 0; c < w; ++c)
    {
        const int to = std::min(last, static_cast<int>((c + 1) / static_cast<double>(sx) + 0.5));
        const double* first = block.m_pData + from;
        const double* past = block.m_pData + to + 1;
        const int y1 = row(*std::max_element(first, past));
        const int y2 = row(*std::min_element(first, past));
        runs.push_back({y1, y1 == y2 ? y1 + 1 : y2});
        from = to;
    }
    return runs;
}

void ExpectColumnRuns(const QImage& image, const std::vector<Run>& runs, int plotTop,
                      int plotBottom)
{
    for (int c = 0; c < static_cast<int>(runs.size()); ++c)
        for (int y = plotTop; y < plotBottom; ++y)
        {
            const bool bInRun = y >= runs[c].y1 && y < runs[c].y2;
            ASSERT_EQ(At(image, c, y) == Black, bInRun) << "column " << c << " row " << y;
        }
}

} // namespace

// --- Layout and grid -------------------------------------------------------------

struct GridCase
{
    int nXDiv;
    int nYDiv;
};

class DrawBlockGrid : public ::testing::TestWithParam<GridCase>
{
};

// A constant block under an automatic range draws background, frame or grey
// area and grid only; the whole picture is compared with one built from the
// layout rules.
TEST_P(DrawBlockGrid, ConstantBlockShowsLayoutOnly)
{
    const GridCase grid = GetParam();
    const int w = 403;
    const int h = 131;
    const int th = TestBand();
    const int plotTop = th;
    const int plotBottom = h - 1 - th;
    const bool bFramed = grid.nXDiv != 0 || grid.nYDiv != 0;

    QImage expected(w, h, QImage::Format_RGB32);
    expected.fill(White);
    for (int y = plotTop; y < plotBottom; ++y)
        for (int x = 0; x < w; ++x)
        {
            const bool bBorder = x == 0 || x == w - 1 || y == plotTop || y == plotBottom - 1;
            if (!bFramed || bBorder) expected.setPixel(x, y, Silver);
        }
    for (int i = 1; i < grid.nYDiv; ++i)
    {
        const int y = plotTop + static_cast<int>(double(h - 1 - 2 * th) / grid.nYDiv * i);
        for (int x = 0; x < w; x += 2)
            expected.setPixel(x, y, Grey);
    }
    for (int j = 1; j < grid.nXDiv; ++j)
    {
        const int x = static_cast<int>(double(w) / grid.nXDiv * j);
        for (int y = plotTop; y < plotBottom; y += 2)
            expected.setPixel(x, y, Grey);
    }

    const Block block = MakeBlock(8192, [](int) { return 0.25; });
    const QImage image = Render(block, w, h, {0, -1, 0.0, 0.0, grid.nXDiv, grid.nYDiv, true});
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            ASSERT_EQ(At(image, x, y), At(expected, x, y)) << "x " << x << " y " << y;
}

INSTANTIATE_TEST_SUITE_P(Grids, DrawBlockGrid,
                         ::testing::Values(GridCase{8, 0}, GridCase{0, 0}, GridCase{0, 3},
                                           GridCase{4, 5}, GridCase{1, 1}));

// The main graphs' grid: 7 dotted lines at trunc(w / 8 * j), nothing else grey.
TEST(DrawBlock, EightColumnsGiveSevenDottedLines)
{
    const int w = 403;
    const int h = 131;
    const int th = TestBand();
    const Block block = MakeBlock(8192, [](int) { return 0.0; });
    const QImage image = Render(block, w, h, {0, -1, 0.0, 4.0, 8, 0, true});
    std::vector<int> greyColumns;
    for (int x = 0; x < w; ++x)
        for (int y = th + 1; y < h - 1 - th - 1; ++y)
            if (At(image, x, y) == Grey)
            {
                greyColumns.push_back(x);
                break;
            }
    EXPECT_EQ(greyColumns, (std::vector<int>{50, 100, 151, 201, 251, 302, 352}));
}

// --- Dense case ----------------------------------------------------------------------

// Every column of an 8192-point curve with steps, noise and a one-element
// spike shows exactly the run between the extrema of the elements it covers;
// flat columns show one pixel.
TEST(DrawBlock, DenseColumnsSpanTheCoveredExtrema)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<double> noise(0.0, 1.0);
    Block block = MakeBlock(8192,
                            [&](int k)
                            {
                                if (k < 4096) return 0.125 * (k / 1000); // steps, flat in between
                                return noise(random);
                            });
    block.m_pData[6000] = 1.0; // spike to the top of the range
    block.m_pData[6001] = 0.0;
    const int th = TestBand();
    for (const int w : {480, 333, 97})
    {
        SCOPED_TRACE(w);
        const int h = 120;
        const QImage image = Render(block, w, h, {0, 8191, 0.0, 1.0, 0, 0, false});
        const auto runs = DenseRuns(block, w, [&](double v) { return RowOf(v, 0.0, 1.0, h); });
        ExpectColumnRuns(image, runs, th, h - 1 - th);
        // A column over the flat part is one pixel high.
        EXPECT_EQ(runs[w / 8].y2 - runs[w / 8].y1, 1);
        // The value 1.0 lies on the first row of the plot area.
        EXPECT_EQ(RowOf(1.0, 0.0, 1.0, h), th);
    }
}

// Column ends come from the single-precision scale without rounding the
// quotient to single precision: on a plot 1401 pixels wide, column 1299 ends
// at element 7600, so a spike at element 7601 shows in column 1300 only.
TEST(DrawBlock, DenseColumnEndsUseTheExactQuotient)
{
    const int w = 1401;
    const int h = 120;
    const int th = TestBand();
    Block block = MakeBlock(8192, [](int) { return 0.0; });
    block.m_pData[7601] = 1.0;
    const QImage image = Render(block, w, h, {0, 8191, 0.0, 1.0, 0, 0, false});
    EXPECT_EQ(At(image, 1299, th), Silver);
    EXPECT_EQ(At(image, 1300, th), Black);
    ExpectColumnRuns(image, DenseRuns(block, w, [&](double v) { return RowOf(v, 0.0, 1.0, h); }),
                     th, h - 1 - th);
}

// A power spectrum is drawn up to its last meaningful bin, m_iSize / 2 - 1,
// also when its size is odd.
TEST(DrawBlock, PowerSpectrumEndsAtHalfItsSize)
{
    Block power = MakeBlock(9, [](int k) { return 0.1 * k; });
    power.m_eDomain = dmPower;
    const QImage drawn = Render(power, 400, 120, {0, -1, 0.0, 1.0, 0, 0, false});
    EXPECT_EQ(drawn, Render(power, 400, 120, {0, 3, 0.0, 1.0, 0, 0, false}));
}

// A range that crosses zero draws the zero line and keeps its bounds.
TEST(DrawBlock, CallerRangeAcrossZeroDrawsZeroLine)
{
    const int w = 300;
    const int h = 121;
    const int th = TestBand();
    const Block block = MakeBlock(8192, [](int) { return 0.5; });
    const QImage image = Render(block, w, h, {0, -1, -1.0, 1.0, 0, 0, false});
    const int zeroRow = RowOf(0.0, -1.0, 1.0, h);
    const int curveRow = RowOf(0.5, -1.0, 1.0, h);
    for (int x = 0; x < w; ++x)
    {
        EXPECT_EQ(At(image, x, zeroRow), Grey) << x;
        EXPECT_EQ(At(image, x, curveRow), Black) << x;
        EXPECT_EQ(At(image, x, curveRow + 1), Silver) << x;
    }
    // The labels show the caller's bounds: something is written in both bands.
    bool bTopText = false;
    bool bBottomText = false;
    for (int x = 0; x < 40; ++x)
        for (int y = 0; y < th; ++y)
        {
            bTopText = bTopText || At(image, x, y) != White;
            bBottomText = bBottomText || At(image, x, h - 1 - th + y) != White;
        }
    EXPECT_TRUE(bTopText);
    EXPECT_TRUE(bBottomText);
}

// An automatic range over a signal that crosses zero becomes symmetric: the
// zero line lies in the middle of the plot area and no labels are drawn.
TEST(DrawBlock, AutomaticRangeAcrossZeroIsSymmetric)
{
    const int w = 300;
    const int h = 131;
    const int th = TestBand();
    const int plotTop = th;
    const int plotBottom = h - 1 - th;
    const Block block = MakeBlock(8192, [](int k) { return -1.0 + 4.0 * k / 8191.0; });
    const QImage image = Render(block, w, h, {0, -1, 0.0, 0.0, 0, 0, true});

    const float sy = static_cast<double>(plotBottom - plotTop) / 6.0; // range -3 .. 3
    const auto row = [&](double v) { return static_cast<int>((3.0 - v) * sy + plotTop); };
    const int zeroRow = plotTop + static_cast<int>(3.0 * sy);
    EXPECT_LE(std::abs(zeroRow - (plotTop + plotBottom) / 2), 1);
    ExpectColumnRuns(image, DenseRuns(block, w, row), plotTop, plotBottom);
    int greyOnZeroRow = 0;
    for (int x = 0; x < w; ++x)
        greyOnZeroRow += At(image, x, zeroRow) == Grey;
    EXPECT_GT(greyOnZeroRow, w / 2);
    for (int x = 0; x < w; ++x)
        for (int y = 0; y < th; ++y)
        {
            ASSERT_EQ(At(image, x, y), White);
            ASSERT_EQ(At(image, x, h - 1 - y), White);
        }
}

// --- Sparse case -----------------------------------------------------------------------

// Ten points 44 pixels apart: a polyline with 4-pixel circle markers.
TEST(DrawBlock, SparseBlockIsPolylineWithMarkers)
{
    const int w = 400;
    const int h = 131;
    const int th = TestBand();
    const double values[10] = {0.5, 0.6, 0.4, 0.45, 0.7, 0.3, 0.5, 0.55, 0.35, 0.6};
    const Block block = MakeBlock(10, [&](int k) { return values[k]; });
    // The last point lies in the last column of the rectangle (9 times the
    // single-precision scale is just below 400); the image is wider so that
    // the whole marker can be seen.
    const QImage image = Render(block, w, h, {0, -1, 0.0, 1.0, 0, 0, false}, w + 8);

    const float sx = w / 9.0;
    std::vector<int> xs;
    std::vector<int> ys;
    for (int k = 0; k < 10; ++k)
    {
        xs.push_back(static_cast<int>(k * static_cast<double>(sx)));
        ys.push_back(RowOf(values[k], 0.0, 1.0, h));
    }
    for (int k = 0; k < 10; ++k)
    {
        SCOPED_TRACE(k);
        const int x = xs[k];
        const int y = ys[k];
        for (const auto& [dx, dy] : std::vector<std::pair<int, int>>{
                 {-1, -2}, {0, -2}, {-2, -1}, {1, -1}, {-2, 0}, {1, 0}, {-1, 1}, {0, 1}})
        {
            if (x + dx >= 0)
            {
                EXPECT_EQ(At(image, x + dx, y + dy), Black) << dx << "," << dy;
            }
        }
    }
    // The last point is not drawn by the line that ends there: its marker's
    // inside keeps the brush colour.
    for (int dy = -1; dy <= 0; ++dy)
        for (int dx = -1; dx <= 0; ++dx)
            EXPECT_EQ(At(image, xs[9] + dx, ys[9] + dy), Silver);
    // Between the markers each column holds one pixel of the straight line.
    for (int k = 0; k < 9; ++k)
        for (int x = xs[k] + 3; x < xs[k + 1] - 3; ++x)
        {
            std::vector<int> black;
            for (int y = th; y < h - 1 - th; ++y)
                if (At(image, x, y) == Black) black.push_back(y);
            ASSERT_EQ(black.size(), 1u) << "column " << x;
            const double exact =
                ys[k] + double(ys[k + 1] - ys[k]) * (x - xs[k]) / (xs[k + 1] - xs[k]);
            EXPECT_LE(std::fabs(black[0] - exact), 0.5) << "column " << x;
        }
}

// Points 2.5 pixels apart: no markers, and the line stops short of the last
// point, whose column stays empty.
TEST(DrawBlock, SparseLineLeavesOutItsEndPoint)
{
    const int w = 300;
    const int h = 121;
    const int th = TestBand();
    const Block block = MakeBlock(121, [](int k) { return 0.5 + 0.1 * std::sin(k * 0.05); });
    const QImage image = Render(block, w, h, {0, -1, 0.0, 1.0, 0, 0, false}, w + 8);
    const auto blackIn = [&](int x)
    {
        int count = 0;
        for (int y = th; y < h - 1 - th; ++y)
            count += At(image, x, y) == Black;
        return count;
    };
    for (int x = 0; x < w; ++x)
        EXPECT_EQ(blackIn(x), 1) << x;
    EXPECT_EQ(blackIn(w), 0); // x(120) = 120 * 2.5 = 300, the end point
}

// --- Device pixel ratios ---------------------------------------------------------------

class DrawBlockRatio : public ::testing::TestWithParam<double>
{
};

// On an image of ratio r the picture fills the image's device pixels: the
// frame's border, the lines, dots and markers are round(r) pixels wide, the
// markers sit on the points' device positions, the grid's dots stand every
// second pen width, and every pixel is painted.
TEST_P(DrawBlockRatio, SparseBlockFillsTheDevicePixelsWithLinesOfThePensWidth)
{
    const double r = GetParam();
    const int u = std::max(1, static_cast<int>(std::lround(r)));
    const int w = 400;
    const int h = 131;
    const int W = static_cast<int>(std::lround(w * r));
    const int H = static_cast<int>(std::lround(h * r));
    QImage image(W, H, QImage::Format_RGB32);
    image.setDevicePixelRatio(r);
    image.fill(Unpainted);
    // Five points at one value: a level line with markers 100 logical pixels apart.
    const Block block = MakeBlock(5, [](int) { return 0.5; });
    {
        QPainter painter(&image);
        painter.setFont(TestFont());
        DrawBlock(block, painter, PlotRect{0, 0, w, h}, 0, -1, 0.0, 1.0, 4, 0, false);
    }
    image.setDevicePixelRatio(1.0);
    const int th = static_cast<int>(std::lround(TestBand() * r));
    const int plotTop = th;
    const int plotBottom = static_cast<int>(std::lround((h - TestBand()) * r));

    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            ASSERT_NE(At(image, x, y), Unpainted) << x << "," << y;
    // The frame: u silver columns at each side, u silver rows at the top.
    const int middle = (plotTop + plotBottom) / 2 + 2 * u + 2;
    for (int i = 0; i < u; ++i)
    {
        EXPECT_EQ(At(image, i, middle), Silver) << i;
        EXPECT_EQ(At(image, W - 1 - i, middle), Silver) << i;
        EXPECT_EQ(At(image, W / 8, plotTop + i), Silver) << i;
    }
    EXPECT_EQ(At(image, u, middle), White);
    EXPECT_EQ(At(image, W - 1 - u, middle), White);

    // The level line: u black rows in a column between two markers.
    const int column = static_cast<int>(std::lround(150 * r));
    std::vector<int> black;
    for (int y = plotTop; y < plotBottom; ++y)
        if (At(image, column, y) == Black) black.push_back(y);
    ASSERT_EQ(static_cast<int>(black.size()), u);
    EXPECT_EQ(black.back() - black.front(), u - 1);
    const int lineRow = black.front();

    // A marker ring 4 pens square around each inner point: black on its
    // outline, the brush inside, the line passing through.
    for (int k = 1; k < 4; ++k)
    {
        SCOPED_TRACE(k);
        const int x = static_cast<int>(k * static_cast<double>(static_cast<float>(W / 4.0)));
        EXPECT_EQ(At(image, x, lineRow - 2 * u), Black);         // top of the ring
        EXPECT_EQ(At(image, x - 2 * u, lineRow), Black);         // its left side
        EXPECT_EQ(At(image, x + 2 * u - 1, lineRow - u), Black); // its right side
        EXPECT_EQ(At(image, x, lineRow - u), White);             // its inside, the brush
        EXPECT_NE(At(image, x, lineRow - 2 * u - 1), Black);     // above it
    }

    // The grid's dots: runs of u grey pixels every 2 u down the column of
    // the first division line (in the plot's upper half, clear of the curve).
    const int gridX = static_cast<int>(W / 4.0);
    for (int y = plotTop + u; y < plotTop + 8 * u; ++y)
    {
        const bool bDot = (y - plotTop) % (2 * u) < u;
        EXPECT_EQ(At(image, gridX, y), bDot ? Grey : White) << "row " << y;
    }
}

INSTANTIATE_TEST_SUITE_P(Ratios, DrawBlockRatio, ::testing::Values(1.0, 1.25, 1.5, 1.75, 2.0, 3.0));

// --- Labels ------------------------------------------------------------------------------

struct LabelCase
{
    double dMin;
    double dMax;
    bool bLog;
    const char* unit;
    const char* top;
    const char* bottom;
};

class DrawBlockLabels : public ::testing::TestWithParam<LabelCase>
{
};

// Both label bands equal a white band with the expected texts written at
// (5, 3) and (5, bottom - th + 3) on white.
TEST_P(DrawBlockLabels, BandsShowTheBounds)
{
    const LabelCase label = GetParam();
    const int w = 320;
    const int h = 125;
    const int th = TestBand();
    const int bottom = h - 1;
    Block block = MakeBlock(8192, [&](int) { return (label.dMin + label.dMax) / 2; });
    std::strncpy(block.m_szUnit, label.unit, sizeof(block.m_szUnit) - 1);
    const QImage image = Render(block, w, h, {0, -1, label.dMin, label.dMax, 8, 0, label.bLog});

    const auto bandsWith = [&](const QString& top, const QString& bottomText)
    {
        QImage reference(w, h, QImage::Format_RGB32);
        reference.fill(White);
        QPainter painter(&reference);
        painter.setFont(TestFont());
        const QFontMetrics metrics(TestFont());
        for (const auto& [text, y] : {std::pair{top, 3}, std::pair{bottomText, bottom - th + 3}})
        {
            const QRect box(5, y, metrics.horizontalAdvance(text), metrics.height());
            painter.fillRect(box, Qt::white);
            painter.setPen(Qt::black);
            painter.drawText(box, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
        }
        painter.end();
        int differing = 0;
        for (int x = 0; x < w; ++x)
            for (int y = 0; y < th; ++y)
            {
                differing += At(image, x, y) != At(reference, x, y);
                differing += At(image, x, bottom - th + y) != At(reference, x, bottom - th + y);
            }
        return differing;
    };
    EXPECT_EQ(bandsWith(label.top, label.bottom), 0);
    // The comparison tells texts apart.
    EXPECT_GT(bandsWith(QString(label.top) + "1", label.bottom), 0);
}

INSTANTIATE_TEST_SUITE_P(Ranges, DrawBlockLabels,
                         ::testing::Values(LabelCase{0.0, 4.0, true, "", "10000.0", "1.0"},
                                           LabelCase{1.5, 4.0, true, "", "10000.0", "31.6"},
                                           LabelCase{1.0, 2.5, true, "", "316.2", "10.0"},
                                           LabelCase{0.0, 1.0, false, "", "1.0", "0.0"},
                                           LabelCase{-1.0, 1.0, false, "", "1.0", "-1.0"},
                                           LabelCase{0.0, 2.0, false, "dB", "2.0dB", "0.0dB"}));

// --- Image and caption helpers ----------------------------------------------------------

// An image without a bitmap gets one of its own size; a second plot reuses it.
TEST(DrawBlockOnImage, GivesTheImageABitmapOfItsSize)
{
    QLabel image;
    image.setFont(TestFont());
    image.resize(210, 90);
    const Block block = MakeBlock(2, [](int k) { return double(k); });
    DrawBlockOnImage(block, image, 0.0, 0.0, 0, 0);
    const QImage picture = image.pixmap().toImage();
    ASSERT_EQ(picture.size(), QSize(210, 90));
    const int th = TestBand();
    EXPECT_EQ(At(picture, 100, th / 2), White);
    EXPECT_EQ(At(picture, 100, 90 - 1 - th / 2), White);
    EXPECT_EQ(At(picture, 5, th + 2), Silver); // upper left of the grey plot area
    // The two points are joined by a line from the bottom left to the top right.
    EXPECT_EQ(At(picture, 1, 90 - th - 2), Black);

    DrawBlockOnImage(block, image, 0, -1, 0.0, 0.0, 0, 0);
    EXPECT_EQ(image.pixmap().size(), QSize(210, 90));
}

// The caption stands 2 pixels from the top and the right edge of the box.
TEST(DrawGraphCaption, WritesTopRight)
{
    QWidget box;
    box.resize(300, 80);
    QImage image(300, 80, QImage::Format_RGB32);
    image.fill(White);
    {
        QPainter painter(&image);
        painter.setFont(TestFont());
        DrawGraphCaption(box, painter, "Frequency");
    }
    QImage reference(300, 80, QImage::Format_RGB32);
    reference.fill(White);
    const QFontMetrics metrics(TestFont());
    const int width = metrics.horizontalAdvance("Frequency");
    {
        QPainter painter(&reference);
        painter.setFont(TestFont());
        painter.setPen(Qt::black);
        painter.drawText(QRect(300 - width - 2, 2, width, metrics.height()),
                         Qt::AlignLeft | Qt::AlignTop, "Frequency");
    }
    EXPECT_EQ(image, reference);
    QImage blank(300, 80, QImage::Format_RGB32);
    blank.fill(White);
    EXPECT_NE(image, blank); // something was written
}

// --- Assertions --------------------------------------------------------------------------

TEST(DrawBlockDeathTest, RejectsEmptyBlockAndEmptyRange)
{
    const Block empty;
    const Block block(16);
    EXPECT_DEATH(Render(empty, 100, 80, {}), "Assertion failed: m_iSize");
    EXPECT_DEATH(Render(block, 100, 80, {5, 5}), "Assertion failed: kd < kf");
    EXPECT_DEATH(Render(block, 100, 80, {0, 16}), "Assertion failed: kd >= 0 && kf < m_iSize");
}
