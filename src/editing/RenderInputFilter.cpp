// SPDX-License-Identifier: GPL-3.0-or-later
#include "RenderInputFilter.h"

#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointF>
#include <QWidget>

// Sits in front of event delivery and claims a fixed list of input events by returning true, so
// their receivers never get them. Escape sets the caller's stop flag, which is only ever raised
// here, never cleared. A mouse release is replaced by a distant one that EndPress sends to the
// same widget.
RenderInputFilter::RenderInputFilter(std::atomic<bool>& bAbort, QObject* pParent)
    : QObject(pParent), m_bAbort(bAbort)
{
}

bool RenderInputFilter::eventFilter(QObject* pWatched, QEvent* pEvent)
{
    switch (pEvent->type())
    {
    case QEvent::KeyPress:
    case QEvent::ShortcutOverride:
        if (static_cast<QKeyEvent*>(pEvent)->key() == Qt::Key_Escape) m_bAbort = true;
        return true;
    case QEvent::MouseButtonRelease:
        // The release sent by EndPress comes through this filter again; it has to pass here, or it
        // would be swallowed and replaced without end.
        if (m_bForwarding) return false;
        EndPress(pWatched, static_cast<QMouseEvent*>(pEvent));
        return true;
    case QEvent::KeyRelease:
    case QEvent::Shortcut:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::NonClientAreaMouseButtonRelease:
    case QEvent::NonClientAreaMouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::TabletMove:
    case QEvent::InputMethod:
        return true;
    // Painting, timers and other events go on as usual.
    default:
        return false;
    }
}

void RenderInputFilter::EndPress(QObject* pWatched, const QMouseEvent* pEvent)
{
    auto* pWidget = qobject_cast<QWidget*>(pWatched);
    if (pWidget == nullptr) return;
    const QPointF away(-100000.0, -100000.0);
    QMouseEvent release(QEvent::MouseButtonRelease, away, pWidget->mapToGlobal(away),
                        pEvent->button(), pEvent->buttons(), pEvent->modifiers());
    // sendEvent delivers before it returns, so the flag covers just this one event, and the
    // release can live on the stack.
    m_bForwarding = true;
    QCoreApplication::sendEvent(pWidget, &release);
    m_bForwarding = false;
}
