// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Test and benchmark helper: counts the paint events a widget receives and
// gathers the region they paint (install it as an event filter on the widget).

#include <QEvent>
#include <QObject>
#include <QPaintEvent>
#include <QRegion>

class PaintCounter : public QObject
{
public:
    int count = 0;
    QRegion region; // everything painted, in the widget's coordinates

protected:
    bool eventFilter(QObject*, QEvent* pEvent) override
    {
        if (pEvent->type() == QEvent::Paint)
        {
            ++count;
            region += static_cast<QPaintEvent*>(pEvent)->region();
        }
        return false;
    }
};
