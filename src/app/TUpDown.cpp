// SPDX-License-Identifier: GPL-3.0-or-later
#include "TUpDown.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QToolButton>

#include <algorithm>

// Steps a whole number by one from two auto-repeating buttons or from the Up and Down keys of an
// associated line edit, caught by an event filter. Both routes meet in Step, which picks the
// starting number, and SetPosition then clamps the result and writes it to the field.
TUpDown::TUpDown(QWidget* pParent) : QWidget(pParent)
{
    m_pUp = new QToolButton(this);
    m_pUp->setObjectName("UpButton");
    m_pUp->setArrowType(Qt::UpArrow);
    m_pUp->setAutoRepeat(true);
    m_pUp->setFocusPolicy(Qt::NoFocus);
    m_pDown = new QToolButton(this);
    m_pDown->setObjectName("DownButton");
    m_pDown->setArrowType(Qt::DownArrow);
    m_pDown->setAutoRepeat(true);
    m_pDown->setFocusPolicy(Qt::NoFocus);
    connect(m_pUp, &QToolButton::clicked, this, [this] { Step(1); });
    connect(m_pDown, &QToolButton::clicked, this, [this] { Step(-1); });
}

void TUpDown::SetAssociate(QLineEdit* pEdit)
{
    if (m_pEdit)
        m_pEdit->removeEventFilter(this);
    m_pEdit = pEdit;
    if (m_pEdit)
        m_pEdit->installEventFilter(this);
}

void TUpDown::SetRange(int iMin, int iMax)
{
    m_iMin = std::min(iMin, iMax);
    m_iMax = std::max(iMin, iMax);
    // The field keeps its old text until the next SetPosition.
    m_iPosition = std::clamp(m_iPosition, m_iMin, m_iMax);
}

void TUpDown::SetPosition(int iPosition)
{
    m_iPosition = std::clamp(iPosition, m_iMin, m_iMax);
    const QString text = QString::number(m_iPosition);
    // Setting equal text would still move the cursor and clear the field's undo history.
    if (m_pEdit && m_pEdit->text() != text)
        m_pEdit->setText(text);
}

void TUpDown::Step(int iDelta)
{
    int from = m_iPosition;
    if (m_pEdit)
    {
        bool bOk = false;
        const int typed = m_pEdit->text().toInt(&bOk);
        // With the range 0 to 10, a typed 25 counts as 10, so Down gives 9; empty or non-numeric
        // text steps from the last position.
        if (bOk)
            from = std::clamp(typed, m_iMin, m_iMax);
    }
    SetPosition(from + iDelta);
}

bool TUpDown::eventFilter(QObject* pWatched, QEvent* pEvent)
{
    if (pWatched == m_pEdit && pEvent->type() == QEvent::KeyPress)
    {
        const int key = static_cast<QKeyEvent*>(pEvent)->key();
        if (key == Qt::Key_Up || key == Qt::Key_Down)
        {
            Step(key == Qt::Key_Up ? 1 : -1);
            return true;
        }
    }
    return QWidget::eventFilter(pWatched, pEvent);
}

void TUpDown::resizeEvent(QResizeEvent* pEvent)
{
    const int half = height() / 2;
    m_pUp->setGeometry(0, 0, width(), half);
    // Takes the odd pixel: a height of 25 splits into 12 and 13.
    m_pDown->setGeometry(0, half, width(), height() - half);
}
