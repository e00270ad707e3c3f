#pragma once
// Test and benchmark helper: counts the paint events a widget receives
// (install it as an event filter on the widget).

#include <QEvent>
#include <QObject>

class PaintCounter : public QObject
{
public:
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* pEvent) override
    {
        if (pEvent->type() == QEvent::Paint) ++count;
        return false;
    }
};
