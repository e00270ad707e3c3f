// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// TPaintBox: a plain drawing surface of a form. It paints and reports mouse
// events through handlers its form installs, receives pointer moves with and
// without buttons, and opens its popup menu on a context-menu request. The
// popup menu is not owned; it must outlive the box.

#include <QWidget>

#include <functional>

class QMenu;
class QPainter;

class TPaintBox : public QWidget
{
    Q_OBJECT
public:
    explicit TPaintBox(QWidget* pParent = nullptr);

    // The menu opened by a context-menu request (the right button); null: none.
    void SetPopupMenu(QMenu* pMenu) { m_pPopupMenu = pMenu; }
    QMenu* PopupMenu() const { return m_pPopupMenu; }

    std::function<void(QPainter& canvas)> OnPaint;                // paint handler
    std::function<void(Qt::MouseButton, int x, int y)> OnMouseDown; // a button goes down
    std::function<void(Qt::MouseButtons, int x, int y)> OnMouseMove; // with or without buttons
    std::function<void(Qt::MouseButton, int x, int y)> OnMouseUp;   // a button goes up
    // The wheel turned over the box: the pointer's column, the turn in
    // eighths of a degree (120 a notch; positive away from the user, or to
    // the left for a wheel that turns sideways) and the keys held.
    // True when the handler used it; otherwise it goes on to the parent.
    std::function<bool(int x, int iDelta, Qt::KeyboardModifiers)> OnWheel;
    std::function<void()> OnLeave; // the pointer left the box

    // The keys held at the latest mouse event (press, move or release).
    Qt::KeyboardModifiers EventModifiers() const { return m_Modifiers; }

protected:
    void paintEvent(QPaintEvent* pEvent) override;
    void mousePressEvent(QMouseEvent* pEvent) override;
    void mouseMoveEvent(QMouseEvent* pEvent) override;
    void mouseReleaseEvent(QMouseEvent* pEvent) override;
    void contextMenuEvent(QContextMenuEvent* pEvent) override;
    void wheelEvent(QWheelEvent* pEvent) override;
    void leaveEvent(QEvent* pEvent) override;

private:
    QMenu* m_pPopupMenu = nullptr;
    Qt::KeyboardModifiers m_Modifiers;
};
