// SPDX-License-Identifier: GPL-3.0-or-later
#include "EditHistory.h"

#include <QSignalBlocker>

#include <vector>

EditHistory::EditHistory(EditTarget& target) : m_Target(target)
{
    m_Stack.setUndoLimit(MaxLevels);
}

ProjectBefore EditHistory::Before(CurveSet curves)
{
    EndGesture();
    return ProjectBefore(m_Target.EditedProject(), curves);
}

void EditHistory::Push(Maker make, const ProjectBefore& before, int iGraph)
{
    auto pDelta =
        std::make_shared<ProjectDelta>(ProjectDelta::Between(before, m_Target.EditedProject()));
    if (!pDelta->Empty()) Push(make(m_Target, std::move(pDelta), iGraph));
}

void EditHistory::Push(EditCommand* pCommand)
{
    m_Stack.push(pCommand); // its first redo does nothing: the change is made
    DropOldest();
}

void EditHistory::OpenGesture(Maker make, CurveSet curves, int iGraph)
{
    if (m_Gesture &&
        (m_Gesture->make != make || m_Gesture->curves != curves || m_Gesture->iGraph != iGraph))
        EndGesture();
    if (!m_Gesture)
        m_Gesture.emplace(
            Gesture{make, curves, iGraph, ProjectBefore(m_Target.EditedProject(), curves)});
}

void EditHistory::EndGesture()
{
    if (!m_Gesture) return;
    const Gesture gesture = std::move(*m_Gesture);
    m_Gesture.reset();
    Push(gesture.make, gesture.before, gesture.iGraph);
}

void EditHistory::RecordLoad(const ProjectBefore& before, const QString& stepsBefore,
                             const QString& stepsAfter)
{
    auto pDelta =
        std::make_shared<ProjectDelta>(ProjectDelta::Between(before, m_Target.EditedProject()));
    if (!pDelta->Empty() || stepsBefore != stepsAfter)
        Push(new LoadProjectCommand(m_Target, std::move(pDelta),
                                    StepsTexts{stepsBefore, stepsAfter}));
}

void EditHistory::RecordSteps(const QString& before, const QString& after, bool bTyping)
{
    EndGesture();
    if (before == after) return;
    Push(new StepsCommand(m_Target, before, after, bTyping ? m_iSession : -1));
}

void EditHistory::Undo()
{
    EndGesture();
    EndTyping();
    m_Stack.undo();
}

void EditHistory::Redo()
{
    EndGesture();
    EndTyping();
    m_Stack.redo();
}

std::size_t EditHistory::Bytes() const
{
    std::size_t bytes = 0;
    for (int i = 0; i < m_Stack.count(); ++i)
        bytes += static_cast<const EditCommand*>(m_Stack.command(i))->Bytes();
    return bytes;
}

// QUndoStack drops its oldest commands only for its level limit; over the
// byte cap the history pushes clones of the steps it keeps onto the emptied
// stack. This runs right after a push, when every step is done, so the
// clones' first redos (which do nothing) leave the project as it is.
void EditHistory::DropOldest()
{
    const int count = m_Stack.count();
    std::vector<std::size_t> sizes(count);
    std::size_t total = 0;
    for (int i = 0; i < count; ++i)
        total += sizes[i] = static_cast<const EditCommand*>(m_Stack.command(i))->Bytes();
    int dropped = 0;
    while (total > m_ByteCap && dropped < count - 1)
        total -= sizes[dropped++];
    if (dropped == 0) return;

    std::vector<EditCommand*> kept;
    kept.reserve(count - dropped);
    for (int i = dropped; i < count; ++i)
        kept.push_back(static_cast<const EditCommand*>(m_Stack.command(i))->Clone());
    // The clean state moves down with the steps, or is gone with them.
    const int clean = m_Stack.cleanIndex() < 0 ? -1 : m_Stack.cleanIndex() - dropped;

    // What the stack reports (clean, can undo or redo) is the same afterwards.
    const QSignalBlocker blocker(&m_Stack);
    m_Stack.clear();
    if (clean != 0) m_Stack.resetClean();
    for (std::size_t i = 0; i < kept.size(); ++i)
    {
        m_Stack.push(kept[i]);
        if (clean == static_cast<int>(i) + 1) m_Stack.setClean();
    }
}
