// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Drawing shared by the signal classes: the rectangle a signal fills on a
// canvas, and the placeholder of a signal that has nothing to show.

class QPainter;
class QRect;

// The clipping rectangle when one is set, otherwise the painter's whole window.
QRect DrawingRect(QPainter* pCanvas);
// Grey (128, 128, 128) over the drawing rectangle, crossed by both
// diagonals in black, one pixel wide.
void DrawNoData(QPainter* pCanvas);
