// SPDX-License-Identifier: GPL-3.0-or-later
// A dialog's place beside its window.

#include "DialogPlacement.h"

#include <algorithm>
#include <cstdint>

namespace
{

std::int64_t Covered(const QRect& a, const QRect& b)
{
    const QRect both = a.intersected(b);
    return both.isEmpty() ? 0 : std::int64_t{both.width()} * both.height();
}

// p moved as little as it takes to put a frame of that size on the screen
// (its top-left corner on it when the frame is larger).
QPoint OnScreen(QPoint p, const QSize& frame, const QRect& screen)
{
    p.setX(
        std::max(screen.left(), std::min(p.x(), screen.left() + screen.width() - frame.width())));
    p.setY(
        std::max(screen.top(), std::min(p.y(), screen.top() + screen.height() - frame.height())));
    return p;
}

} // namespace

QPoint PlaceBeside(const QRect& owner, const QRect& keepClear, const QSize& frame,
                   const QRect& screen, int gap)
{
    // In the order of preference: right, below (right edges aligned), left;
    // tops aligned with the owner's beside it.
    const QPoint candidates[] = {
        {owner.left() + owner.width() + gap, owner.top()},
        {owner.left() + owner.width() - frame.width(), owner.top() + owner.height() + gap},
        {owner.left() - gap - frame.width(), owner.top()},
    };
    QPoint best;
    std::int64_t bestClear = -1, bestOwner = -1;
    for (const QPoint& candidate : candidates)
    {
        const QPoint p = OnScreen(candidate, frame, screen);
        const QRect placed(p, frame);
        const std::int64_t clear = Covered(placed, keepClear), covered = Covered(placed, owner);
        if (bestClear < 0 || clear < bestClear || (clear == bestClear && covered < bestOwner))
        {
            best = p;
            bestClear = clear;
            bestOwner = covered;
        }
    }
    return best;
}
