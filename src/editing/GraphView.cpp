// GraphView: a curve bound to its paint box, and drawing it with the mouse.

#include "GraphView.h"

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

bool GraphView::Stroke(int x, int y, bool bPressed)
{
    if (!m_bDrawing && !bPressed) return false;
    if (bPressed) m_bDrawing = true;
    if (x < 0 && y < 0)
    {
        m_iLastX = -1;
        m_bDrawing = false;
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
    const std::int64_t c = n * x / w;
    if (x < 0 || c < 0 || c >= n) return true;
    // The previous point, if the stroke has one; a box that shrank during the
    // stroke may have left it beyond the curve's end.
    const bool bHasPrevious = m_iLastX >= 0;
    const std::int64_t p = bHasPrevious ? std::min(n * m_iLastX / w, n - 1) : -1;

    y = std::clamp(y, th, h - th);
    const double v = m_dMax - (m_dMax - m_dMin) / (h - 2 * th) * (y - th);
    double* pData = curve.m_pData;
    pData[c] = v;

    int stripLeft = x;
    int stripRight = x + 1;
    if (bHasPrevious)
    {
        if (c == p)
        {
            pData[c] = v;
        }
        else
        {
            const std::int64_t lo = std::min(p, c);
            const std::int64_t hi = std::max(p, c);
            double a = lo == c ? v : pData[p];
            const double b = hi == c ? v : pData[p];
            const double step = (b - a) / static_cast<double>(hi - lo);
            for (std::int64_t i = lo; i <= hi; ++i)
            {
                pData[i] = a;
                a = a + step;
            }
        }
        stripLeft = std::min(m_iLastX, x);
        stripRight = std::max(m_iLastX, x) + 2;
    }

    // The strip reaches one column left of the point: an element shared by
    // two pixel columns is drawn in both.
    QWidget* pPanel = m_pPaintBox->parentWidget();
    if (pPanel != nullptr)
    {
        const int left = m_pPaintBox->x() + stripLeft - 1;
        const int right = m_pPaintBox->x() + stripRight;
        const int bottom = pPanel->height() - th;
        pPanel->update(QRect(left, th, right - left, bottom - th));
    }
    else
    {
        m_pPaintBox->update(QRect(stripLeft - 1, th, stripRight - stripLeft + 1, h - 2 * th));
    }

    m_iLastX = x;
    return true;
}
