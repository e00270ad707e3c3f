// SPDX-License-Identifier: GPL-3.0-or-later
// The plot routine: draws a Block into a rectangle of a QPainter canvas.
//
// Every primitive is rasterised here, pixel by pixel or as one-pixel-wide
// fills, so that the picture does not depend on how the paint engine draws
// lines and ellipses: fills leave out the right and bottom edges, lines leave
// out their end point, dotted lines are one pixel on, one pixel off from the
// start point.
//
// On a high-density display (a device pixel ratio other than 1) the picture
// is drawn in device pixels: the layout's logical positions are mapped to
// device pixels, lines, dots and markers are as many device pixels thick as
// the ratio rounded (so they keep their weight), and text is written at its
// logical position in the painter's own font. At a ratio of 1 this is the
// same picture pixel for pixel.

#include "GraphView.h"

#include <QColor>
#include <QFontMetrics>
#include <QLabel>
#include <QPaintDevice>
#include <QPainter>
#include <QPixmap>
#include <QRect>
#include <QString>
#include <QTransform>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace
{

const QColor White(255, 255, 255);
const QColor Silver(192, 192, 192);
const QColor Grey(128, 128, 128);
const QColor Black(0, 0, 0);
// Guide lines: faint beside the grid, the strong ones a little darker, their
// names lighter than the labels.
const QColor GuideStrong(208, 208, 208);
const QColor GuideFaint(236, 236, 236);
const QColor GuideName(150, 150, 150);

// Truncates toward zero; values beyond any sensible pixel coordinate (and
// NaN) are held at a bound far outside every paint device.
int TruncPixel(double d)
{
    constexpr double Limit = 1.0e7;
    if (!(d > -Limit)) return -static_cast<int>(Limit);
    if (d > Limit) return static_cast<int>(Limit);
    return static_cast<int>(d);
}

// Where the routine draws: the painter's device pixels. Until it ends, the
// painter's coordinates are device pixels from the logical origin;
// ToDevice maps a logical coordinate there, Pen is the width of a line.
class DeviceSpace
{
public:
    explicit DeviceSpace(QPainter& painter) : m_painter(painter)
    {
        if (const QPaintDevice* pDevice = painter.device()) m_dRatio = pDevice->devicePixelRatio();
        if (!(m_dRatio > 0.0)) m_dRatio = 1.0;
        m_logical = painter.worldTransform();
        m_iPen = std::max(1, static_cast<int>(std::lround(m_dRatio)));
        if (Scaled())
        {
            painter.save();
            painter.setWorldTransform(QTransform::fromScale(1.0 / m_dRatio, 1.0 / m_dRatio) *
                                      m_logical);
        }
    }
    ~DeviceSpace()
    {
        if (Scaled()) m_painter.restore();
    }
    DeviceSpace(const DeviceSpace&) = delete;
    DeviceSpace& operator=(const DeviceSpace&) = delete;

    bool Scaled() const { return m_dRatio != 1.0; }
    double Ratio() const { return m_dRatio; }
    int Pen() const { return m_iPen; }
    int ToDevice(int v) const { return Scaled() ? static_cast<int>(std::lround(v * m_dRatio)) : v; }
    // The painter's logical coordinates for a while (text is written in them).
    void BeginLogical()
    {
        if (!Scaled()) return;
        m_painter.save();
        m_painter.setWorldTransform(m_logical);
    }
    void EndLogical()
    {
        if (Scaled()) m_painter.restore();
    }

private:
    QPainter& m_painter;
    QTransform m_logical; // the caller's world transform
    double m_dRatio = 1.0;
    int m_iPen = 1;
};

// The drawing state the routine works with: one pen colour, one brush colour,
// the pen position and the area outside which nothing can be seen, all in the
// device space's pixels. Lines, dots and borders are Pen() pixels wide.
class Canvas
{
public:
    Canvas(QPainter& painter, DeviceSpace& space)
        : m_painter(painter), m_space(space), m_u(space.Pen())
    {
        m_painter.setRenderHint(QPainter::Antialiasing, false);
        QRect device(-1000000, -1000000, 2000000, 2000000);
        // A widget measures itself in logical pixels, an image in its own:
        // scaled by the ratio, either covers every device pixel.
        if (const QPaintDevice* pDevice = m_painter.device())
            device = QRect(0, 0, static_cast<int>(std::ceil(pDevice->width() * space.Ratio())),
                           static_cast<int>(std::ceil(pDevice->height() * space.Ratio())));
        bool bInvertible = false;
        const QTransform inverse = m_painter.combinedTransform().inverted(&bInvertible);
        m_visible = (bInvertible ? inverse.mapRect(device) : device).adjusted(-2, -2, 2, 2);
    }

    void SetPen(const QColor& colour) { m_pen = colour; }
    void SetBrush(const QColor& colour) { m_brush = colour; }
    const QColor& Brush() const { return m_brush; }

    // Fills (l, t) .. (r, b) with the brush, right and bottom edges excluded.
    void FillRect(int l, int t, int r, int b) { Fill(l, t, r, b, m_brush); }

    // A one-pixel border with the brush just inside (l, t) .. (r, b).
    void FrameRect(int l, int t, int r, int b)
    {
        if (r <= l || b <= t) return;
        Fill(l, t, r, t + m_u, m_brush);
        Fill(l, b - m_u, r, b, m_brush);
        Fill(l, t, l + m_u, b, m_brush);
        Fill(r - m_u, t, r, b, m_brush);
    }

    void MoveTo(int x, int y)
    {
        m_x = x;
        m_y = y;
    }

    // A solid line in the pen colour from the pen position to (x, y), which
    // is not drawn and becomes the pen position.
    void LineTo(int x, int y)
    {
        Line(m_x, m_y, x, y, false);
        MoveTo(x, y);
    }

    // A dotted line from (x0, y0) to (x1, y1), end point excluded.
    void DottedLine(int x0, int y0, int x1, int y1) { Line(x0, y0, x1, y1, true); }

    // A circle centred on (x, y) in a box 4 pen widths square: the outline in
    // the pen colour, the inner 2 by 2 pen widths in the brush colour.
    void SmallCircle(int x, int y)
    {
        const int u = m_u;
        const int l = x - 2 * u;
        const int t = y - 2 * u;
        Fill(l + u, t, l + 3 * u, t + u, m_pen);
        Fill(l + u, t + 3 * u, l + 3 * u, t + 4 * u, m_pen);
        Fill(l, t + u, l + u, t + 3 * u, m_pen);
        Fill(l + 3 * u, t + u, l + 4 * u, t + 3 * u, m_pen);
        Fill(l + u, t + u, l + 3 * u, t + 3 * u, m_brush);
    }

    // Writes text with the top left of its box at the logical point (x, y),
    // on the brush colour (bOpaque) or over what is drawn there.
    void TextOut(int x, int y, const QString& text, bool bOpaque = true)
    {
        m_space.BeginLogical();
        const QFontMetrics metrics(m_painter.font());
        const QRect box(x, y, metrics.horizontalAdvance(text), metrics.height());
        if (bOpaque) m_painter.fillRect(box, m_brush);
        m_painter.setPen(m_pen);
        m_painter.drawText(box, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
        m_space.EndLogical();
    }

private:
    void Fill(int l, int t, int r, int b, const QColor& colour)
    {
        l = std::max(l, m_visible.left());
        t = std::max(t, m_visible.top());
        r = std::min(r, m_visible.right() + 1);
        b = std::min(b, m_visible.bottom() + 1);
        if (r > l && b > t) m_painter.fillRect(QRect(l, t, r - l, b - t), colour);
    }

    // One step of a line: a square as wide as the pen, from (x, y) right and down.
    void Pixel(int x, int y) { m_painter.fillRect(QRect(x, y, m_u, m_u), m_pen); }

    // Bresenham's line without its end point, drawn with a square pen; a
    // dotted one puts a dot every second pen width. Only the steps whose main
    // coordinate lies in the visible area are visited; the minor coordinate
    // of step t is computed directly, as the incremental form would.
    void Line(int x0, int y0, int x1, int y1, bool bDotted)
    {
        const std::int64_t dx = std::int64_t(x1) - x0;
        const std::int64_t dy = std::int64_t(y1) - y0;
        const std::int64_t ax = dx < 0 ? -dx : dx;
        const std::int64_t ay = dy < 0 ? -dy : dy;
        const int sx = dx < 0 ? -1 : 1;
        const int sy = dy < 0 ? -1 : 1;
        const bool bXMajor = ax >= ay;
        const std::int64_t n = bXMajor ? ax : ay;     // steps, end point excluded
        const std::int64_t minor = bXMajor ? ay : ax; // rise over the n steps
        if (n == 0) return;
        const int e = m_u - 1; // how far the pen reaches right of and below a step
        if (bXMajor && dy == 0 && !bDotted)
        {
            Fill(sx > 0 ? x0 : x1 + 1, y0, (sx > 0 ? x1 : x0 + 1) + e, y0 + m_u, m_pen);
            return;
        }
        if (!bXMajor && dx == 0 && !bDotted)
        {
            Fill(x0, sy > 0 ? y0 : y1 + 1, x0 + m_u, (sy > 0 ? y1 : y0 + 1) + e, m_pen);
            return;
        }
        // Steps t whose main coordinate m0 + s·t lies in [lo, hi].
        const int m0 = bXMajor ? x0 : y0;
        const int s = bXMajor ? sx : sy;
        const int lo = bXMajor ? m_visible.left() : m_visible.top();
        const int hi = bXMajor ? m_visible.right() : m_visible.bottom();
        std::int64_t tFirst = s > 0 ? std::int64_t(lo) - m0 : std::int64_t(m0) - hi;
        std::int64_t tLast = s > 0 ? std::int64_t(hi) - m0 : std::int64_t(m0) - lo;
        tFirst = std::max<std::int64_t>(tFirst, 0);
        tLast = std::min<std::int64_t>(tLast, n - 1);
        for (std::int64_t t = tFirst; t <= tLast; ++t)
        {
            if (bDotted && t % (2 * m_u) != 0) continue;
            // Nearest minor offset, halves rounded up: the error term of the
            // incremental form decides the same way.
            const std::int64_t d = (2 * t * minor + n) / (2 * n);
            if (bXMajor)
                Pixel(static_cast<int>(x0 + sx * t), static_cast<int>(y0 + sy * d));
            else
                Pixel(static_cast<int>(x0 + sx * d), static_cast<int>(y0 + sy * t));
        }
    }

    QPainter& m_painter;
    DeviceSpace& m_space;
    const int m_u; // pen width
    QRect m_visible;
    QColor m_pen = Black;
    QColor m_brush = White;
    int m_x = 0;
    int m_y = 0;
};

// A range bound as the labels show it: one decimal, then the block's unit.
QString LabelText(double dValue, const Block& block)
{
    const std::size_t unitLength = strnlen(block.m_szUnit, sizeof(block.m_szUnit));
    return QString::number(dValue, 'f', 1) +
           QString::fromLatin1(block.m_szUnit, static_cast<qsizetype>(unitLength));
}

} // namespace

int LabelBandHeight(const QWidget& widget)
{
    return QFontMetrics(widget.font()).height() + 4;
}

void DrawBlock(const Block& block, QPainter& canvas, const PlotRect& rect, int kd, int kf,
               double dMin, double dMax, int nXDiv, int nYDiv, bool bLogLabels)
{
    DrawBlock(block, canvas, rect, kd, kf, dMin, dMax, nXDiv, nYDiv, bLogLabels, {});
}

void DrawBlock(const Block& block, QPainter& canvas, const PlotRect& rect, int kd, int kf,
               double dMin, double dMax, int nXDiv, int nYDiv, bool bLogLabels,
               const std::vector<PlotGuide>& guides)
{
    const int m_iSize = block.m_iSize;
    CVN_ASSERT(m_iSize);
    if (kf < 0) kf = block.m_eDomain == dmPower ? m_iSize / 2 - 1 : m_iSize - 1;
    CVN_ASSERT(kd < kf);
    // The elements drawn must exist.
    CVN_ASSERT(kd >= 0 && kf < m_iSize);
    const double* pData = block.m_pData;

    DeviceSpace space(canvas);
    Canvas c(canvas, space);
    const int u = space.Pen();
    const int left = space.ToDevice(rect.left);
    const int top = space.ToDevice(rect.top);
    const int right = space.ToDevice(rect.right);
    const int bottom = space.ToDevice(rect.bottom);
    const int W = right - left;

    c.SetBrush(White);
    c.FillRect(left, top, right, bottom);
    c.SetPen(Black);

    const int band = QFontMetrics(canvas.font()).height() + 4; // logical pixels
    const int th = space.ToDevice(band);
    const int plotTop = top + th;
    const int plotBottom = space.ToDevice(rect.bottom - band);

    c.SetBrush(Silver);
    if (nXDiv != 0 || nYDiv != 0)
    {
        c.FrameRect(left, plotTop, right, plotBottom);
        c.SetBrush(White);
    }
    else
    {
        c.FillRect(left, plotTop, right, plotBottom);
    }

    bool bLabels = true;
    if (dMin == dMax)
    {
        BlockExtrema extrema;
        block.GetMinMax(extrema, 0, -1);
        dMin = extrema.dMin;
        dMax = extrema.dMax;
        bLabels = false;
    }

    c.SetPen(Grey);
    for (int i = 1; i < nYDiv; ++i)
    {
        const int y = plotTop + TruncPixel(static_cast<double>(plotBottom - plotTop) / nYDiv * i);
        c.DottedLine(left, y, right, y);
    }
    for (int j = 1; j < nXDiv; ++j)
    {
        const int x = left + TruncPixel(static_cast<double>(W) / nXDiv * j);
        c.DottedLine(x, plotTop, x, plotBottom);
    }

    // The scales are held in single precision; the pixel positions computed
    // from them are not rounded to single precision again.
    if (dMax != dMin)
    {
        const float sx = static_cast<double>(W) / (kf - kd);
        // The range spans the logical plot height less a pixel, in device
        // pixels, and the lowest value's pen stays inside the plot area.
        const int span = std::min(space.ToDevice(rect.bottom - rect.top - 2 * band - 1),
                                  plotBottom - plotTop - u);
        float sy = static_cast<double>(span) / (dMax - dMin);
        // Markers where points stand more than 3 logical pixels apart.
        const bool bMarkers = sx > 3.0 * space.Ratio();
        if (dMax * dMin < 0)
        {
            c.SetPen(Grey);
            if (!bLabels)
            {
                dMax = std::max(std::fabs(dMin), std::fabs(dMax));
                dMin = -dMax;
                sy = static_cast<double>(plotBottom - plotTop) / (dMax - dMin);
            }
            const int y0 = plotTop + TruncPixel(dMax * sy);
            c.MoveTo(left, y0);
            c.LineTo(right, y0);
        }
        c.SetPen(Black);

        auto yOf = [&](double v) { return TruncPixel((dMax - v) * sy + plotTop); };
        if (bLabels && !guides.empty())
        {
            // The lines inside the frame, the names above their left ends,
            // from the lowest line up, each clear of the one drawn before.
            const int textHeight = QFontMetrics(canvas.font()).height();
            int nameFloor = rect.bottom; // logical: the top of the name below
            for (const PlotGuide& guide : guides)
            {
                if (guide.dValue < dMin || guide.dValue > dMax) continue;
                const int y = yOf(guide.dValue);
                if (y < plotTop + u || y + u > plotBottom - u) continue;
                c.SetPen(guide.bStrong ? GuideStrong : GuideFaint);
                c.MoveTo(left + u, y);
                c.LineTo(right - u, y);
                if (guide.name.empty()) continue;
                const int line = static_cast<int>(std::floor(y / space.Ratio()));
                const int nameTop = line - textHeight;
                if (nameTop < rect.top + band || line > nameFloor) continue;
                c.SetPen(GuideName);
                c.TextOut(rect.left + 5, nameTop, QString::fromStdString(guide.name), false);
                nameFloor = nameTop;
            }
            c.SetPen(Black);
        }
        if (kf - kd + 1 < W)
        {
            for (int k = kd; k <= kf; ++k)
            {
                const int x = TruncPixel((k - kd) * static_cast<double>(sx) + left);
                const int y = yOf(pData[k]);
                if (k == kd)
                    c.MoveTo(x, y);
                else
                    c.LineTo(x, y);
                if (bMarkers) c.SmallCircle(x, y);
            }
        }
        else
        {
            int s = kd;
            for (int col = 0; col < W; ++col)
            {
                int e = kd + TruncPixel((col + 1) / static_cast<double>(sx) + 0.5);
                if (e > kf) e = kf;
                double vMax = pData[s];
                double vMin = pData[s];
                for (int k = s + 1; k <= e; ++k)
                {
                    const double v = pData[k];
                    if (v > vMax) vMax = v;
                    if (v < vMin) vMin = v;
                }
                const int y1 = yOf(vMax);
                int y2 = yOf(vMin);
                if (y1 == y2) y2 = y1 + 1;
                c.MoveTo(left + col, y1);
                c.LineTo(left + col, y2);
                s = e;
            }
        }
    }

    c.SetBrush(White);
    c.FillRect(left, top, right, top + th);
    c.FillRect(left, plotBottom, right, space.ToDevice(rect.bottom + 1));

    // The labels stand at logical positions.
    if (bLabels)
    {
        double dLow = dMin;
        double dHigh = dMax;
        if (bLogLabels)
        {
            dLow = std::pow(10.0, dLow);
            dHigh = std::pow(10.0, dHigh);
        }
        c.TextOut(rect.left + 5, rect.top + 3, LabelText(dHigh, block));
        c.TextOut(rect.left + 5, rect.bottom - band + 3, LabelText(dLow, block));
    }
}

void DrawBlockOnImage(const Block& block, QLabel& image, int kd, int kf, double dMin, double dMax,
                      int nXDiv, int nYDiv)
{
    // The bitmap has the label's device pixels, so that it is drawn at the
    // display's resolution.
    const qreal ratio = image.devicePixelRatio();
    QPixmap pixmap = image.pixmap();
    if (pixmap.isNull() || pixmap.devicePixelRatio() != ratio)
    {
        pixmap = QPixmap(static_cast<int>(std::lround(image.width() * ratio)),
                         static_cast<int>(std::lround(image.height() * ratio)));
        pixmap.setDevicePixelRatio(ratio);
        pixmap.fill(Qt::white);
    }
    {
        QPainter painter(&pixmap);
        painter.setFont(image.font());
        DrawBlock(block, painter, PlotRect{0, 0, image.width(), image.height()}, kd, kf, dMin, dMax,
                  nXDiv, nYDiv, false);
    }
    image.setPixmap(pixmap);
}

void DrawBlockOnImage(const Block& block, QLabel& image, double dMin, double dMax, int nXDiv,
                      int nYDiv)
{
    DrawBlockOnImage(block, image, 0, -1, dMin, dMax, nXDiv, nYDiv);
}

void DrawGraphCaption(QWidget& box, QPainter& canvas, const char* text)
{
    const QString caption = QString::fromUtf8(text);
    const QFontMetrics metrics(canvas.font());
    const int x = box.width() - metrics.horizontalAdvance(caption) - 2;
    const QRect area(x, 2, metrics.horizontalAdvance(caption), metrics.height());
    canvas.setRenderHint(QPainter::Antialiasing, false);
    canvas.fillRect(area, White);
    canvas.setPen(Black);
    canvas.drawText(area, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, caption);
}
