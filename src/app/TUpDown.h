// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// TUpDown: a pair of small arrow buttons attached to an edit box that step an
// integer position within a range and write it into the edit. The edit
// itself accepts any text; a step starts from the edit's text when that is an
// integer, else from the last position. The edit is not owned and must
// outlive the control.

#include <QWidget>

class QLineEdit;
class QToolButton;

class TUpDown : public QWidget
{
    Q_OBJECT
public:
    explicit TUpDown(QWidget* pParent = nullptr);

    // Binds the edit box the position is shown in; the up and down arrow keys
    // in that edit step the position too.
    void SetAssociate(QLineEdit* pEdit);
    void SetRange(int iMin, int iMax);
    void SetPosition(int iPosition); // clamped to the range; written into the edit
    int Position() const { return m_iPosition; }
    int Min() const { return m_iMin; }
    int Max() const { return m_iMax; }
    bool Wrap() const { return false; }

    // One step up (+1) or down (-1), stopping at the ends of the range.
    void Step(int iDelta);

    QToolButton* UpButton() const { return m_pUp; }
    QToolButton* DownButton() const { return m_pDown; }

protected:
    bool eventFilter(QObject* pWatched, QEvent* pEvent) override;
    void resizeEvent(QResizeEvent* pEvent) override;

private:
    QLineEdit* m_pEdit = nullptr;
    QToolButton* m_pUp = nullptr;
    QToolButton* m_pDown = nullptr;
    int m_iMin = 0;
    int m_iMax = 100;
    int m_iPosition = 0;
};
