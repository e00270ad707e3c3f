// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The undo commands: one class per kind of change the user makes to the
// sound. Each is pushed after its change has been made by the window's own
// handler, so its first redo does nothing; later undos and redos take the
// project across the change through the window's EditTarget operations
// (the rendering is discarded and the changed graphs repaint, as for any
// change). A project command shares its recorded ProjectDelta with its
// clones, which the history pushes anew when it drops its oldest steps.

#include "ProjectDelta.h"

#include <QString>
#include <QUndoCommand>

#include <cstddef>
#include <memory>

// What the commands need of the window that holds the project.
class EditTarget
{
public:
    virtual ~EditTarget() = default;
    virtual SoundProject& EditedProject() = 0;
    // Stops playback and a rendering in progress and drops the rendering.
    virtual void DiscardRendering() = 0;
    // Makes frame iIndex the edited one, as choosing it in the frame list
    // does: the working copy is stored into its frame first, also when that
    // frame is iIndex.
    virtual void SelectEditedFrame(int iIndex) = 0;
    // Shows the project after an undo or redo: the frame list, duration and
    // Bass controls, and a repaint of graph iGraph (0..3; -1: all four).
    virtual void ShowRestoredProject(int iGraph) = 0;
    // Puts the step count's text back (running no change handler).
    virtual void ShowRestoredSteps(const QString& text) = 0;
};

class EditCommand : public QUndoCommand
{
public:
    // A new command for the same change, standing where this one stands
    // (done); its first redo does nothing either.
    virtual EditCommand* Clone() const = 0;
    // Memory held by the command and what it recorded, in bytes.
    virtual std::size_t Bytes() const = 0;

    void undo() final { Restore(); }
    void redo() final;

protected:
    EditCommand(EditTarget& target, const QString& text);
    // Takes the state across the change (undo and redo alike).
    virtual void Restore() = 0;

    EditTarget& m_Target;

private:
    bool m_bJustPushed = true; // the change itself was made before the push
};

// A change recorded as a ProjectDelta. iGraph: the one graph it changed, or
// -1 when it may change what several graphs or controls show.
class ProjectCommand : public EditCommand
{
public:
    std::size_t Bytes() const override;

protected:
    ProjectCommand(EditTarget& target, std::shared_ptr<ProjectDelta> pDelta, const QString& text,
                   int iGraph);
    void Restore() override;

    std::shared_ptr<ProjectDelta> m_pDelta;
    int m_iGraph;
};

// The kinds of project change; Kind::Text names the change.
template <class Kind> class ProjectCommandOf : public ProjectCommand
{
public:
    ProjectCommandOf(EditTarget& target, std::shared_ptr<ProjectDelta> pDelta, int iGraph)
        : ProjectCommand(target, std::move(pDelta), Kind::Text, iGraph)
    {
    }
    EditCommand* Clone() const override { return new Kind(m_Target, m_pDelta, m_iGraph); }
};

// A stroke on a graph, from the button going down to its release.
class StrokeCommand final : public ProjectCommandOf<StrokeCommand>
{
public:
    using ProjectCommandOf::ProjectCommandOf;
    static constexpr const char* Text = "Drawing";
};

// A curve operation of a graph's popup menu that acts at once (reverse, snap
// to notes, copy to another graph).
class CurveOperationCommand final : public ProjectCommandOf<CurveOperationCommand>
{
public:
    using ProjectCommandOf::ProjectCommandOf;
    static constexpr const char* Text = "Curve operation";
};

// An applied use of the Process dialog.
class ProcessCommand final : public ProjectCommandOf<ProcessCommand>
{
public:
    using ProjectCommandOf::ProjectCommandOf;
    static constexpr const char* Text = "Process";
};

// New random amplitude and frequency curves.
class RandomCommand final : public ProjectCommandOf<RandomCommand>
{
public:
    using ProjectCommandOf::ProjectCommandOf;
    static constexpr const char* Text = "Random";
};

// A recording traced into the working frame (Import).
class ImportCommand final : public ProjectCommandOf<ImportCommand>
{
public:
    using ProjectCommandOf::ProjectCommandOf;
    static constexpr const char* Text = "Import";
};

// The working frame copied into one frame ("=" and a frame number).
class CopyToFrameCommand final : public ProjectCommandOf<CopyToFrameCommand>
{
public:
    using ProjectCommandOf::ProjectCommandOf;
    static constexpr const char* Text = "Copy to frame";
};

// The working frame copied into every other frame ("=" and "All").
class CopyToAllFramesCommand final : public ProjectCommandOf<CopyToAllFramesCommand>
{
public:
    using ProjectCommandOf::ProjectCommandOf;
    static constexpr const char* Text = "Copy to all frames";
};

// A new duration of the working frame (one drag of the track bar, press to release).
class DurationCommand final : public ProjectCommandOf<DurationCommand>
{
public:
    using ProjectCommandOf::ProjectCommandOf;
    static constexpr const char* Text = "Duration";
};

// The Bass box switched by the user.
class BassCommand final : public ProjectCommandOf<BassCommand>
{
public:
    using ProjectCommandOf::ProjectCommandOf;
    static constexpr const char* Text = "Bass";
};

// The synthesis options' boxes switched by the user.
class SmoothJoinsCommand final : public ProjectCommandOf<SmoothJoinsCommand>
{
public:
    using ProjectCommandOf::ProjectCommandOf;
    static constexpr const char* Text = "Smooth joins";
};

class BandLimitedCommand final : public ProjectCommandOf<BandLimitedCommand>
{
public:
    using ProjectCommandOf::ProjectCommandOf;
    static constexpr const char* Text = "Band-limited";
};

// The step count's text on both sides of a change, and the side the edit shows.
struct StepsTexts
{
    QString sBefore;
    QString sAfter;
    bool bAfterShown = true; // the change stands: the edit shows sAfter

    // Takes the edit to the other side (when the texts differ).
    void Exchange(EditTarget& target);
    std::size_t Bytes() const { return (sBefore.capacity() + sAfter.capacity()) * sizeof(QChar); }
};

// A project slot loaded: its curves and fields, and the step count's text
// it gave (the same before and after when the slot keeps none).
class LoadProjectCommand final : public ProjectCommand
{
public:
    static constexpr const char* Text = "Load project";
    LoadProjectCommand(EditTarget& target, std::shared_ptr<ProjectDelta> pDelta, StepsTexts steps);

    EditCommand* Clone() const override;
    std::size_t Bytes() const override;

private:
    void Restore() override;

    StepsTexts m_Steps;
};

// A new text of the step count. Changes of one typing session (iSession >= 0)
// merge into one step.
class StepsCommand final : public EditCommand
{
public:
    StepsCommand(EditTarget& target, QString before, QString after, int iSession);

    int id() const override { return 1; }
    bool mergeWith(const QUndoCommand* pOther) override;
    EditCommand* Clone() const override;
    std::size_t Bytes() const override;

private:
    void Restore() override;

    StepsTexts m_Steps;
    int m_iSession;
};
