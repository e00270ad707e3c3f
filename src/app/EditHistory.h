// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// EditHistory: the program's one undo history, a QUndoStack of EditCommands.
// The window makes each change as before and records it around the change:
// Before() copies what the change may touch, Record<Kind>() pushes a command
// of that kind when something differs. A change that spans several events (a
// stroke, a drag of the duration bar) is a gesture: GestureStep() before
// each of its events, EndGesture() at its end; any other change, an undo or
// a redo ends an open gesture first, and its next event opens a new one.
//
// The history holds at most MaxLevels steps and at most its byte cap of
// recorded data (64 MiB), dropping the oldest steps first; the newest step
// and the project itself are never dropped. The stack is clean while the
// project is what was last saved or loaded.

#include "EditCommands.h"

#include <QUndoStack>

#include <cstddef>
#include <memory>
#include <optional>

class EditHistory
{
public:
    static constexpr std::size_t DefaultByteCap = std::size_t{64} << 20; // bytes
    static constexpr int MaxLevels = 10000;

    explicit EditHistory(EditTarget& target);

    QUndoStack& Stack() { return m_Stack; }

    // --- Recording --------------------------------------------------------------------
    // The state a change may touch (the curves given, every field), taken
    // before the change.
    ProjectBefore Before(CurveSet curves);
    // Pushes a Kind command for the change since before, unless nothing changed.
    template <class Kind> void Record(const ProjectBefore& before, int iGraph = -1)
    {
        Push(MakeCommand<Kind>, before, iGraph);
    }

    // Before an event of a gesture on graph iGraph (-1: none) touching curves:
    // opens the gesture when none is open.
    template <class Kind> void GestureStep(CurveSet curves, int iGraph = -1)
    {
        OpenGesture(MakeCommand<Kind>, curves, iGraph);
    }
    // Records the open gesture, if any.
    void EndGesture();

    // A project slot loaded since before; stepsBefore and stepsAfter: the
    // step count's text before and after it.
    void RecordLoad(const ProjectBefore& before, const QString& stepsBefore,
                    const QString& stepsAfter);
    // A new step count text; bTyping: typed into the edit, which merges with
    // the changes typed before it until EndTyping.
    void RecordSteps(const QString& before, const QString& after, bool bTyping);
    void EndTyping() { ++m_iSession; }

    // --- Moving through the history -----------------------------------------------------
    void Undo();
    void Redo();
    // The project now is what a slot holds.
    void MarkSaved() { m_Stack.setClean(); }

    // --- Memory ---------------------------------------------------------------------------
    std::size_t Bytes() const;
    std::size_t ByteCap() const { return m_ByteCap; }
    void SetByteCap(std::size_t bytes) { m_ByteCap = bytes; }

private:
    using Maker = EditCommand* (*)(EditTarget&, std::shared_ptr<ProjectDelta>, int);
    template <class Kind>
    static EditCommand* MakeCommand(EditTarget& target, std::shared_ptr<ProjectDelta> pDelta,
                                    int iGraph)
    {
        return new Kind(target, std::move(pDelta), iGraph);
    }

    struct Gesture
    {
        Maker make;
        CurveSet curves;
        int iGraph;
        ProjectBefore before;
    };

    void Push(Maker make, const ProjectBefore& before, int iGraph);
    void Push(EditCommand* pCommand);
    void OpenGesture(Maker make, CurveSet curves, int iGraph);
    void DropOldest();

    EditTarget& m_Target;
    QUndoStack m_Stack;
    std::optional<Gesture> m_Gesture;
    std::size_t m_ByteCap = DefaultByteCap;
    int m_iSession = 0; // typing session of the step count
};
