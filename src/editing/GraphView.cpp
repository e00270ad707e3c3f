// SPDX-License-Identifier: GPL-3.0-or-later
// GraphView: a curve bound to its paint box, and drawing it with the mouse.

#include "GraphView.h"

#include "GraphReadout.h"
#include "TimeZoom.h"

#include <QFontMetrics>
#include <QPainter>
#include <QRect>
#include <QWidget>

#include <algorithm>
#include <cstdint>

GraphView::GraphView(Block& curve)
    : m_pCurve(&curve), m_pPaintBox(nullptr), m_dMin(0.0), m_dMax(0.0), m_bDrawing(false),
      m_iLastX(-1)
{
}

void GraphView::SetPaintBox(QWidget* pPaintBox)
{
    m_pPaintBox = pPaintBox;
}

void GraphView::SetRange(double dMin, double dMax)
{
    m_dMin = dMin;
    m_dMax = dMax;
}

void GraphView::GetRange(double& dMin, double& dMax) const
{
    dMin = m_dMin;
    dMax = m_dMax;
}

namespace
{

// Sets the elements from index i0 to i1 to the straight line between their
// values v0 and v1: element i = a, then a = a + step, from the lower index
// up, both ends included.
void Join(double* pData, std::int64_t i0, double v0, std::int64_t i1, double v1)
{
    if (i0 == i1)
    {
        pData[i1] = v1;
        return;
    }
    const std::int64_t lo = std::min(i0, i1);
    const std::int64_t hi = std::max(i0, i1);
    double a = lo == i1 ? v1 : v0;
    const double b = hi == i1 ? v1 : v0;
    const double step = (b - a) / static_cast<double>(hi - lo);
    for (std::int64_t i = lo; i <= hi; ++i)
    {
        pData[i] = a;
        a = a + step;
    }
}

} // namespace

void GraphView::Shown(std::int64_t n, std::int64_t& iFirst, std::int64_t& iCount) const
{
    if (m_pZoom != nullptr && m_pZoom->Points() == n)
    {
        iFirst = m_pZoom->First();
        iCount = m_pZoom->Count();
        return;
    }
    iFirst = 0;
    iCount = n;
}

std::int64_t GraphView::FirstShown() const
{
    std::int64_t first = 0;
    std::int64_t count = 0;
    Shown(m_pCurve->GetSize(), first, count);
    return first;
}

std::int64_t GraphView::LastShown() const
{
    std::int64_t first = 0;
    std::int64_t count = 0;
    Shown(m_pCurve->GetSize(), first, count);
    return first + count - 1;
}

std::int64_t GraphView::IndexAt(int x) const
{
    if (m_pPaintBox == nullptr || m_pPaintBox->width() <= 0) return -1;
    std::int64_t first = 0;
    std::int64_t count = 0;
    Shown(m_pCurve->GetSize(), first, count);
    return first + count * x / m_pPaintBox->width();
}

bool GraphView::Reading(int x, std::int64_t& iIndex, double& dValue) const
{
    if (m_bDrawing && m_iDrawnIndex >= 0)
    {
        iIndex = m_iDrawnIndex;
        dValue = m_dDrawnValue;
        return true;
    }
    if (m_pPaintBox == nullptr || x < 0 || x >= m_pPaintBox->width()) return false;
    iIndex = std::clamp(IndexAt(x), FirstShown(), LastShown());
    dValue = m_pCurve->m_pData[iIndex];
    return true;
}

void GraphView::Draw(QPainter& canvas, const PlotRect& rect, int nXDiv, int nYDiv,
                     bool bLogLabels) const
{
    std::vector<PlotGuide> guides;
    if (m_bNotesShown)
    {
        const int band = QFontMetrics(canvas.font()).height() + 4;
        const int plotHeight = rect.bottom - rect.top - 2 * band - 1;
        constexpr double SemitoneLinesFrom = 6.0; // pixels a semitone
        const bool bSemitones = SemitonePixels(plotHeight, m_dMin, m_dMax) >= SemitoneLinesFrom;
        for (const NoteLine& line : NoteLines(m_dMin, m_dMax, bSemitones))
            guides.push_back({line.dValue, line.bOctave,
                              line.bOctave ? NoteName(line.iSemitone) : std::string()});
    }
    DrawBlock(*m_pCurve, canvas, rect, static_cast<int>(FirstShown()),
              static_cast<int>(LastShown()), m_dMin, m_dMax, nXDiv, nYDiv, bLogLabels, guides);
}

bool GraphView::Stroke(int x, int y, bool bPressed)
{
    return Stroke(x, y, bPressed, false);
}

bool GraphView::Stroke(int x, int y, bool bPressed, bool bShift)
{
    if (!m_bDrawing && !bPressed) return false;
    if (bPressed) m_bDrawing = true;
    if (x < 0 && y < 0)
    {
        m_iLastX = -1;
        m_bDrawing = false;
        m_iDrawnIndex = -1;
        return false;
    }

    // Without a box, or with no plot area to map from, there is nothing to draw.
    if (m_pPaintBox == nullptr) return true;
    const int w = m_pPaintBox->width();
    const int h = m_pPaintBox->height();
    const int th = LabelBandHeight(*m_pPaintBox);
    if (w <= 0 || h - 2 * th <= 0) return true;

    Block& curve = *m_pCurve;
    const std::int64_t n = curve.GetSize();
    // The stretch shown spreads over the box as the whole curve does unzoomed.
    std::int64_t first = 0;
    std::int64_t count = 0;
    Shown(n, first, count);
    const std::int64_t last = first + count - 1;
    const std::int64_t c = first + count * x / w;
    if (x < 0 || c < first || c > last) return true;
    // The previous point, if the stroke has one; a box that shrank during the
    // stroke may have left it beyond the last point shown.
    const bool bHasPrevious = m_iLastX >= 0;
    const std::int64_t p = bHasPrevious ? std::min(first + count * m_iLastX / w, last) : -1;

    y = std::clamp(y, th, h - th);
    double v = m_dMax - (m_dMax - m_dMin) / (h - 2 * th) * (y - th);
    if (bPressed)
        m_dDragValue = v;
    else if (bShift)
        v = m_dDragValue;
    double* pData = curve.m_pData;
    // A straight line from the end of the previous stroke.
    const bool bLine = bPressed && bShift && m_iStrokeEnd >= 0 && m_iStrokeEnd < n;
    if (bLine)
    {
        const double from = pData[m_iStrokeEnd];
        Join(pData, m_iStrokeEnd, from, c, v);
        pData[m_iStrokeEnd] = from;
    }
    pData[c] = v;

    int stripLeft = x;
    int stripRight = x + 1;
    if (bHasPrevious)
    {
        Join(pData, p, pData[p], c, v);
        stripLeft = std::min(m_iLastX, x);
        stripRight = std::max(m_iLastX, x) + 2;
    }

    QWidget* pPanel = m_pPaintBox->parentWidget();
    if (bLine || count != n)
    {
        // Zoomed, a point may stand several columns from its neighbours, and
        // a line may reach beyond the strip: the graph's plot area repaints.
        const QRect plot(0, th, w, h - 2 * th);
        if (pPanel != nullptr)
            pPanel->update(plot.translated(m_pPaintBox->pos()));
        else
            m_pPaintBox->update(plot);
    }
    else if (pPanel != nullptr)
    {
        // The strip reaches one column left of the point: an element shared
        // by two pixel columns is drawn in both.
        const int left = m_pPaintBox->x() + stripLeft - 1;
        const int right = m_pPaintBox->x() + stripRight;
        const int bottom = pPanel->height() - th;
        pPanel->update(QRect(left, th, right - left, bottom - th));
    }
    else
    {
        m_pPaintBox->update(QRect(stripLeft - 1, th, stripRight - stripLeft + 1, h - 2 * th));
    }

    m_iStrokeEnd = c;
    m_iDrawnIndex = c;
    m_dDrawnValue = v;
    m_iLastX = x;
    return true;
}
