// SPDX-License-Identifier: GPL-3.0-or-later
#include "TPaintBox.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

// Passes Qt's paint, mouse, wheel and leave events to handlers that may each be unset, in which
// case the event has no effect here. Positions are rounded to whole pixels of the box. Mouse
// tracking is on because Qt otherwise reports moves only while a button is held.
TPaintBox::TPaintBox(QWidget* pParent) : QWidget(pParent)
{
    setMouseTracking(true);
    setContextMenuPolicy(Qt::DefaultContextMenu);
}

void TPaintBox::paintEvent(QPaintEvent* pEvent)
{
    if (!OnPaint)
        return;
    QPainter canvas(this);
    canvas.setRenderHint(QPainter::Antialiasing, false);
    OnPaint(canvas);
}

void TPaintBox::mousePressEvent(QMouseEvent* pEvent)
{
    // Stored before the handler runs, since its arguments carry no keys and it can ask
    // EventModifiers for them.
    m_Modifiers = pEvent->modifiers();
    const QPoint p = pEvent->position().toPoint();
    if (OnMouseDown)
        OnMouseDown(pEvent->button(), p.x(), p.y());
}

void TPaintBox::mouseMoveEvent(QMouseEvent* pEvent)
{
    m_Modifiers = pEvent->modifiers();
    const QPoint p = pEvent->position().toPoint();
    if (OnMouseMove)
        OnMouseMove(pEvent->buttons(), p.x(), p.y());
}

void TPaintBox::mouseReleaseEvent(QMouseEvent* pEvent)
{
    m_Modifiers = pEvent->modifiers();
    const QPoint p = pEvent->position().toPoint();
    if (OnMouseUp)
        OnMouseUp(pEvent->button(), p.x(), p.y());
}

void TPaintBox::contextMenuEvent(QContextMenuEvent* pEvent)
{
    if (!m_pPopupMenu)
        return;
    m_pPopupMenu->popup(pEvent->globalPos());
    pEvent->accept();
}

void TPaintBox::wheelEvent(QWheelEvent* pEvent)
{
    const QPoint turn = pEvent->angleDelta();
    // The vertical turn wins; the sideways one counts only when the vertical is zero.
    const int delta = turn.y() != 0 ? turn.y() : turn.x();
    // An ignored wheel event goes on to the parent widget, which may scroll with it.
    if (OnWheel && OnWheel(pEvent->position().toPoint().x(), delta, pEvent->modifiers()))
        pEvent->accept();
    else
        pEvent->ignore();
}

void TPaintBox::leaveEvent(QEvent* pEvent)
{
    QWidget::leaveEvent(pEvent);
    if (OnLeave) OnLeave();
}
