// SPDX-License-Identifier: GPL-3.0-or-later
#include "EditCommands.h"

#include <utility>

EditCommand::EditCommand(EditTarget& target, const QString& text) : m_Target(target)
{
    setText(text);
}

void EditCommand::redo()
{
    if (std::exchange(m_bJustPushed, false)) return;
    Restore();
}

// --- Project changes ------------------------------------------------------------------

ProjectCommand::ProjectCommand(EditTarget& target, std::shared_ptr<ProjectDelta> pDelta,
                               const QString& text, int iGraph)
    : EditCommand(target, text), m_pDelta(std::move(pDelta)), m_iGraph(iGraph)
{
}

void ProjectCommand::Restore()
{
    SoundProject& project = m_Target.EditedProject();
    m_Target.DiscardRendering();
    // The change was made on the frame the delta names. Selecting it again
    // brings it back when another frame was chosen since, and stores the
    // working copy into it in any case: the delta's points of that frame are
    // then exchanged with what the frame really holds.
    int iGraph = m_iGraph;
    if (m_pDelta->NeedsFrame())
    {
        if (project.CurrentIndex != m_pDelta->LiveIndex()) iGraph = -1;
        m_Target.SelectEditedFrame(m_pDelta->LiveIndex());
    }
    m_pDelta->Exchange(project);
    m_Target.ShowRestoredProject(iGraph);
}

std::size_t ProjectCommand::Bytes() const
{
    // Shared with clones, counted once per command on the stack: only one of
    // them is ever on it.
    return sizeof(*this) + m_pDelta->Bytes();
}

void StepsTexts::Exchange(EditTarget& target)
{
    bAfterShown = !bAfterShown;
    if (sBefore != sAfter) target.ShowRestoredSteps(bAfterShown ? sAfter : sBefore);
}

LoadProjectCommand::LoadProjectCommand(EditTarget& target, std::shared_ptr<ProjectDelta> pDelta,
                                       StepsTexts steps)
    : ProjectCommand(target, std::move(pDelta), Text, -1), m_Steps(std::move(steps))
{
}

EditCommand* LoadProjectCommand::Clone() const
{
    return new LoadProjectCommand(m_Target, m_pDelta, m_Steps);
}

std::size_t LoadProjectCommand::Bytes() const
{
    return ProjectCommand::Bytes() - sizeof(ProjectCommand) + sizeof(*this) + m_Steps.Bytes();
}

void LoadProjectCommand::Restore()
{
    ProjectCommand::Restore();
    m_Steps.Exchange(m_Target);
}

// --- Step count -----------------------------------------------------------------------

StepsCommand::StepsCommand(EditTarget& target, QString before, QString after, int iSession)
    : EditCommand(target, "Steps"), m_Steps{std::move(before), std::move(after)},
      m_iSession(iSession)
{
}

bool StepsCommand::mergeWith(const QUndoCommand* pOther)
{
    const auto* pSteps = static_cast<const StepsCommand*>(pOther); // same id
    if (m_iSession < 0 || pSteps->m_iSession != m_iSession) return false;
    m_Steps.sAfter = pSteps->m_Steps.sAfter;
    return true;
}

EditCommand* StepsCommand::Clone() const
{
    // Clones are pushed one after another: none may merge into another.
    return new StepsCommand(m_Target, m_Steps.sBefore, m_Steps.sAfter, -1);
}

std::size_t StepsCommand::Bytes() const
{
    return sizeof(*this) + m_Steps.Bytes();
}

void StepsCommand::Restore()
{
    m_Target.DiscardRendering();
    m_Steps.Exchange(m_Target);
}
