// SPDX-License-Identifier: GPL-3.0-or-later
#include "SignalDrawing.h"

#include <QColor>
#include <QPaintDevice>
#include <QPainter>
#include <QPen>
#include <QRect>
#include <QTransform>

#include <algorithm>
#include <cmath>

// Paints a placeholder in two coordinate systems: the grey fill in the painter's own units, the
// cross in device pixels, so that its lines reach the corner pixels on scaled displays too. The
// rectangle comes from the clip, or from the window without one. The painter's state is saved
// before the changes and restored after them.
QRect DrawingRect(QPainter* pCanvas)
{
    if (pCanvas->hasClipping()) return pCanvas->clipBoundingRect().toAlignedRect();
    return pCanvas->window();
}

void DrawNoData(QPainter* pCanvas)
{
    const QRect r = DrawingRect(pCanvas);
    pCanvas->save();
    pCanvas->setRenderHint(QPainter::Antialiasing, false);
    pCanvas->fillRect(r, QColor(128, 128, 128));
    // The cross joins the corner pixels of the device, as many of them wide
    // as its pixel ratio rounded.
    QRect cross = r;
    const qreal ratio = pCanvas->device() ? pCanvas->device()->devicePixelRatio() : 1.0;
    if (ratio != 1.0)
    {
        // The scale stands on the left and so applies first: device pixels shrink to logical
        // units, then the old transform places them.
        pCanvas->setWorldTransform(QTransform::fromScale(1.0 / ratio, 1.0 / ratio) *
                                   pCanvas->worldTransform());
        auto device = [ratio](int v) { return static_cast<int>(std::lround(v * ratio)); };
        // Scales the edge past the last pixel, then steps back one: at ratio 2, right() 99 gives
        // 100 * 2 - 1 = 199, not 198.
        cross = QRect(QPoint(device(r.left()), device(r.top())),
                      QPoint(device(r.right() + 1) - 1, device(r.bottom() + 1) - 1));
    }
    pCanvas->setPen(QPen(Qt::black, std::max(1, static_cast<int>(std::lround(ratio)))));
    pCanvas->drawLine(cross.topLeft(), cross.bottomRight());
    pCanvas->drawLine(cross.topRight(), cross.bottomLeft());
    pCanvas->restore();
}
