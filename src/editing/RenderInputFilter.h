// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// RenderInputFilter: installed on the application while a window renders or
// analyses, it swallows every input event of the program; Escape raises the
// stop flag instead. A mouse press made before it was installed still ends
// when the button is let go. The flag must outlive the filter.

#include <QObject>

#include <atomic>

class QMouseEvent;

class RenderInputFilter : public QObject
{
public:
    RenderInputFilter(std::atomic<bool>& bAbort, QObject* pParent);

protected:
    bool eventFilter(QObject* pWatched, QEvent* pEvent) override;

private:
    // A press made before the rendering began must still end when the button
    // is let go, or its widget stays pressed (an auto-repeating arrow would
    // keep stepping). The widget gets the release far away from itself, which
    // ends the press without counting as a click.
    void EndPress(QObject* pWatched, const QMouseEvent* pEvent);

    std::atomic<bool>& m_bAbort;
    bool m_bForwarding = false; // the release of EndPress is on its way
};
