// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What one change did to a SoundProject, kept small enough for a long undo
// history: for every curve it altered, the values of the first to the last
// point that differ, and the fields (durations, Bass flags, the selected
// frame, the synthesis options) that differ, each as it stands on the other side of the change.
// Exchange swaps those values with the project's: called once it takes the
// project back across the change, called again it brings it forward, bit for
// bit. ProjectBefore copies what a change may touch before it runs; Between
// compares that copy with the project afterwards.

#include "SoundProject.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// The curves of a project a change may touch, one bit each: the three working
// curves and Modulation (bits 0..3, in CurveKind order), then the amplitude,
// frequency and distortion curves of frames 0..5 (bits 4..21).
using CurveSet = std::uint32_t;
constexpr int ProjectCurveCount = 4 + 3 * FrameCount;

constexpr CurveSet WorkingCurve(CurveKind eKind)
{
    return CurveSet{1} << static_cast<int>(eKind);
}
constexpr CurveSet WorkingCurves = 0x7; // the working copy's three curves
// The curve of the main window's graph iGraph (0 amplitude .. 3 modulation).
constexpr CurveSet GraphCurve(int iGraph)
{
    return CurveSet{1} << iGraph;
}
constexpr CurveSet FrameCurves(int iFrame)
{
    return CurveSet{0x7} << (4 + 3 * iFrame);
}
constexpr CurveSet AllFrameCurves = ((CurveSet{1} << (3 * FrameCount)) - 1) << 4;
constexpr CurveSet AllCurves = (CurveSet{1} << ProjectCurveCount) - 1;

// The curve of bit iCurve.
Block& ProjectCurve(SoundProject& project, int iCurve);
const Block& ProjectCurve(const SoundProject& project, int iCurve);

// The number fields of a project: each frame's Duration and Bass, then
// CurrentDuration, CurrentBass, CurrentIndex, SmoothJoins and BandLimited,
// held as doubles (exact for the flags and the index).
constexpr int ProjectFieldCount = 2 * FrameCount + 5;

// A copy of the curves a change may touch, and of every field, taken before it.
class ProjectBefore
{
public:
    ProjectBefore(const SoundProject& project, CurveSet curves);

private:
    friend class ProjectDelta;
    CurveSet m_Curves;
    std::vector<std::vector<double>> m_Values; // the curves of m_Curves, lowest bit first
    double m_Fields[ProjectFieldCount];
};

class ProjectDelta
{
public:
    // The change from before to the project as it is now; Empty when no point
    // and no field differs bit for bit.
    static ProjectDelta Between(const ProjectBefore& before, const SoundProject& project);

    // Takes the project across the change. Its curves must stand on the side
    // of the change they stood on when the delta was made or last exchanged.
    void Exchange(SoundProject& project);

    bool Empty() const { return m_Spans.empty() && m_Fields.empty(); }
    // True when the change touched more than Modulation: a frame or the
    // working copy of the frame LiveIndex, which must then be the selected one
    // before Exchange.
    bool NeedsFrame() const;
    // The frame selected on the project's side of the change.
    int LiveIndex() const { return m_iLiveIndex; }
    // The curves whose points differ.
    CurveSet Curves() const;
    // Memory held, in bytes.
    std::size_t Bytes() const;

private:
    // Points iFirst.. of curve iCurve on the other side of the change; when the
    // curve's size differed, the whole curve (bWhole).
    struct Span
    {
        int iCurve;
        int iFirst;
        bool bWhole;
        std::vector<double> values;
    };
    // A field is set rather than exchanged: its value on either side is
    // restored even after the program changed it on its own (a duration that
    // rendering put on the grid).
    struct Field
    {
        int iField;
        double dBefore;
        double dAfter;
    };

    std::vector<Span> m_Spans;
    std::vector<Field> m_Fields;
    int m_iLiveIndex = 0;     // CurrentIndex on the project's side
    int m_iOtherIndex = 0;    // CurrentIndex on the kept side
    bool m_bAfterLive = true; // the project stands after the change
};
