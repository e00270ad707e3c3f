#pragma once
// SPDX-License-Identifier: GPL-3.0-or-later
// Where a dialog opens beside the window it serves: to the window's right
// when the screen has room, else below it, else to its left, always wholly
// on the screen, so that it covers none of the window's area that must stay
// in view (the graphs). Where no place leaves that area clear, the one of
// the three that covers least of it (and then of the window) is taken.
// Every rectangle is in screen coordinates and includes the window frame.

#include <QPoint>
#include <QRect>
#include <QSize>

// The top-left corner of the dialog's frame (of size frame) beside owner,
// keeping clear of keepClear, inside screen (the screen's available area),
// gap pixels from the owner's frame.
QPoint PlaceBeside(const QRect& owner, const QRect& keepClear, const QSize& frame,
                   const QRect& screen, int gap);
