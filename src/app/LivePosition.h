// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Where the sound being heard is, for the window's displays. SoundLayout
// finds the segment of a rendering an index falls in: a frame's own step
// (the first step of the morph from it, which plays the frame as it is), a
// later step of the morph from one frame to the next, or the last frame
// played alone. LivePositionBar shows the position in the whole sound: a
// line that moves, over a tick where each frame's own step begins.

#include "SoundProject.h"

#include <QWidget>

#include <cstdint>
#include <vector>

struct SoundSegment
{
    std::int64_t iStart = 0;  // its first sample
    std::int64_t iLength = 0; // samples
    int iFrom = 0;            // the frame it morphs from (the last frame: itself)
    int iStep = 0;            // 0: the frame's own step
};

class SoundLayout
{
public:
    SoundLayout() = default;
    // The segments of a rendering of project (its frames as rendered) with
    // this many steps.
    SoundLayout(const SoundProject& project, int steps);

    std::int64_t Length() const { return m_iLength; }
    const std::vector<SoundSegment>& Segments() const { return m_Segments; }
    // The segment index iIndex (0 <= iIndex < Length()) falls in; null outside.
    const SoundSegment* At(std::int64_t iIndex) const;
    // The fraction of the segment's samples before iIndex, 0..1.
    static double Fraction(const SoundSegment& segment, std::int64_t iIndex);
    // True when the segment is frame iFrame's own step or morphs from or to it.
    static bool Shows(const SoundSegment& segment, int iFrame);

private:
    std::vector<SoundSegment> m_Segments; // in order
    std::int64_t m_iLength = 0;
};

class LivePositionBar : public QWidget
{
public:
    explicit LivePositionBar(QWidget* pParent);

    // The sound's segments; the position goes back to none.
    void SetLayout(const SoundLayout& layout);
    // The index heard in it; -1 for none.
    void SetPosition(std::int64_t iIndex);
    std::int64_t Position() const { return m_iIndex; }
    // The x of index iIndex inside the bar's frame.
    int XOf(std::int64_t iIndex) const;

protected:
    void paintEvent(QPaintEvent* pEvent) override;

private:
    std::vector<std::int64_t> m_Ticks; // where each frame's own step begins
    std::int64_t m_iLength = 0;
    std::int64_t m_iIndex = -1;
};
