// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's side of the undo history: the Undo and Redo actions and
// their keys, the caption's modified mark, the duration bar and the step
// count recorded as steps, and the operations undo and redo call to take the
// window across a change (EditTarget).

#include "TCvnMainForm.h"

#include <QAction>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QSignalBlocker>
#include <QSlider>
#include <QUndoStack>

#include <initializer_list>

namespace
{

// The desktop's keys for a standard action, with the given keys added when
// the desktop maps it otherwise.
QList<QKeySequence> KeysOf(QKeySequence::StandardKey eKey, std::initializer_list<QKeySequence> also)
{
    QList<QKeySequence> keys = QKeySequence::keyBindings(eKey);
    for (const QKeySequence& key : also)
        if (!keys.contains(key)) keys.append(key);
    return keys;
}

} // namespace

void TCvnMainForm::CreateHistoryActions()
{
    UndoAction = new QAction("Undo", this);
    UndoAction->setObjectName("UndoAction");
    UndoAction->setShortcuts(KeysOf(QKeySequence::Undo, {QKeySequence(Qt::CTRL | Qt::Key_Z)}));
    RedoAction = new QAction("Redo", this);
    RedoAction->setObjectName("RedoAction");
    RedoAction->setShortcuts(
        KeysOf(QKeySequence::Redo, {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z),
                                    QKeySequence(Qt::CTRL | Qt::Key_Y)}));
    addAction(UndoAction); // keys of this window
    addAction(RedoAction);
}

void TCvnMainForm::ConnectHistory()
{
    connect(UndoAction, &QAction::triggered, this, [this] { m_History.Undo(); });
    connect(RedoAction, &QAction::triggered, this, [this] { m_History.Redo(); });
    connect(&m_History.Stack(), &QUndoStack::cleanChanged, this, &TCvnMainForm::UpdateCaption);
    m_sStepsText = LoopsEdit->text();
    // The edit's own undo keys would undo its text alone; the program's
    // history takes them. The bar's press and release bracket a drag.
    LoopsEdit->installEventFilter(this);
    DurationTrackBar->installEventFilter(this);
}

void TCvnMainForm::UpdateCaption(bool bClean)
{
    // "[*]" is where the modified mark appears; a clean caption is the plain name.
    setWindowTitle(bClean ? "Corvane 1.1" : "Corvane 1.1[*]");
    setWindowModified(!bClean);
}

bool TCvnMainForm::eventFilter(QObject* pWatched, QEvent* pEvent)
{
    if (pWatched == LoopsEdit)
    {
        if (pEvent->type() == QEvent::ShortcutOverride)
        {
            const QKeySequence key(static_cast<QKeyEvent*>(pEvent)->keyCombination());
            if (UndoAction->shortcuts().contains(key) || RedoAction->shortcuts().contains(key))
            {
                pEvent->ignore(); // not the edit's: the window's shortcut runs
                return true;
            }
        }
        else if (pEvent->type() == QEvent::FocusOut)
            m_History.EndTyping();
    }
    else if (pWatched == DurationTrackBar && (pEvent->type() == QEvent::MouseButtonPress ||
                                              pEvent->type() == QEvent::MouseButtonRelease))
    {
        if (static_cast<QMouseEvent*>(pEvent)->button() == Qt::LeftButton)
        {
            m_bDurationDrag = pEvent->type() == QEvent::MouseButtonPress;
            if (!m_bDurationDrag) m_History.EndGesture();
        }
    }
    return QWidget::eventFilter(pWatched, pEvent);
}

// The bar moved: by the user, since the window moves it under a signal
// blocker. A drag, press to release, is one step.
void TCvnMainForm::DurationTrackBarMoved()
{
    if (m_bDurationDrag)
    {
        m_History.GestureStep<DurationCommand>(0);
        DurationTrackBarChange();
        return;
    }
    const ProjectBefore before = m_History.Before(0);
    DurationTrackBarChange();
    m_History.Record<DurationCommand>(before);
}

// The step count's text changed; what is typed while the edit keeps the
// focus is one step.
void TCvnMainForm::LoopsEditEdited(const QString& text)
{
    LoopsEditChange();
    m_History.RecordSteps(m_sStepsText, text, LoopsEdit->hasFocus());
    m_sStepsText = text;
}

void TCvnMainForm::SelectEditedFrame(int iIndex)
{
    CancelRendering(); // the worker reads the frames that selecting writes
    m_Project.SelectFrame(iIndex);
}

void TCvnMainForm::ShowRestoredProject(int iGraph)
{
    {
        const QSignalBlocker blocker(ListBox1);
        ListBox1->setCurrentRow(m_Project.CurrentIndex);
    }
    ShowSelectedFrame();
    RepaintGraph(iGraph);
}

void TCvnMainForm::ShowRestoredSteps(const QString& text)
{
    {
        const QSignalBlocker blocker(LoopsEdit);
        LoopsEdit->setText(text);
    }
    m_sStepsText = text;
}
