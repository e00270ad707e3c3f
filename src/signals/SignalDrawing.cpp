/*
 * Finds the rectangle to fill and paints the no-data placeholder there, leaving the painter's
 * state as it was.
 */
#include "SignalDrawing.h"

#include <QColor>
#include <QPainter>
#include <QPen>
#include <QRect>

QRect DrawingRect(QPainter* pCanvas)
{
    // Fractional clip bounds are rounded outward, so partly covered edge pixels are included.
    if (pCanvas->hasClipping()) return pCanvas->clipBoundingRect().toAlignedRect();
    return pCanvas->window();
}

void DrawNoData(QPainter* pCanvas)
{
    const QRect r = DrawingRect(pCanvas);
    pCanvas->save();
    pCanvas->setRenderHint(QPainter::Antialiasing, false);
    pCanvas->fillRect(r, QColor(128, 128, 128));
    pCanvas->setPen(QPen(Qt::black, 1));
    pCanvas->drawLine(r.topLeft(), r.bottomRight());
    pCanvas->drawLine(r.topRight(), r.bottomLeft());
    pCanvas->restore();
}
