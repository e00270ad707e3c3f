// SPDX-License-Identifier: GPL-3.0-or-later
// The segments of a rendering and the bar that shows where the sound heard is.

#include "LivePosition.h"

#include "SynthesisEngine.h"

#include <QPainter>

#include <algorithm>

// Lays the segments of a rendering end to end on one sample axis and draws an index on that axis
// as a line in a bar. The constructor's running total gives each segment its start, and the
// resulting ascending order is what At's binary search needs. SetLayout copies the starts and the
// length, so the bar holds no reference to the layout; XOf then places ticks and line on the same
// scale.
SoundLayout::SoundLayout(const SoundProject& project, int steps)
{
    const SynthesisEngine engine(project); // its segment lengths, as a rendering cuts them
    for (int p = 0; p < FrameCount - 1; ++p)
        for (int s = 0; s < steps; ++s)
        {
            const std::int64_t n = engine.StepLength(p, s, steps);
            m_Segments.push_back({m_iLength, n, p, s});
            m_iLength += n;
        }
    // With 0 steps the loops add nothing and this is the only segment.
    const std::int64_t last = engine.LastFrameLength();
    m_Segments.push_back({m_iLength, last, FrameCount - 1, 0});
    m_iLength += last;
}

const SoundSegment* SoundLayout::At(std::int64_t iIndex) const
{
    if (iIndex < 0 || iIndex >= m_iLength) return nullptr;
    // The last segment that starts at or before the index and holds samples.
    auto it = std::upper_bound(m_Segments.begin(), m_Segments.end(), iIndex,
                               [](std::int64_t i, const SoundSegment& s) { return i < s.iStart; });
    while (it != m_Segments.begin() && (it - 1)->iLength == 0)
        --it;
    // With starts 0, 100, 100 and lengths 100, 0, 50, index 100 gives the third segment. The
    // pointer is into m_Segments, so it must not outlive the layout.
    return it == m_Segments.begin() ? nullptr : &*(it - 1);
}

double SoundLayout::Fraction(const SoundSegment& segment, std::int64_t iIndex)
{
    if (segment.iLength <= 0) return 0.0;
    return std::clamp(double(iIndex - segment.iStart) / double(segment.iLength), 0.0, 1.0);
}

bool SoundLayout::Shows(const SoundSegment& segment, int iFrame)
{
    // From frame 2, step 0 shows frame 2 alone; step 1 shows 2 and 3.
    return segment.iFrom == iFrame || (segment.iStep > 0 && segment.iFrom + 1 == iFrame);
}

LivePositionBar::LivePositionBar(QWidget* pParent) : QWidget(pParent)
{
    // Qt no longer clears the background, so paintEvent has to fill the whole rectangle.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void LivePositionBar::SetLayout(const SoundLayout& layout)
{
    m_Ticks.clear();
    for (const SoundSegment& segment : layout.Segments())
        if (segment.iStep == 0) m_Ticks.push_back(segment.iStart);
    m_iLength = layout.Length();
    m_iIndex = -1;
    update();
}

int LivePositionBar::XOf(std::int64_t iIndex) const
{
    const int inner = std::max(1, width() - 2);
    if (m_iLength <= 0) return 1;
    // At width 102 and length 1000, index 500 lands on x 51; the clamp keeps x off the border.
    return 1 + static_cast<int>(std::clamp<std::int64_t>(iIndex * inner / m_iLength, 0, inner - 1));
}

void LivePositionBar::SetPosition(std::int64_t iIndex)
{
    if (iIndex == m_iIndex) return;
    // Taken before m_iIndex changes, since the old line's column must be repainted too.
    const int before = m_iIndex >= 0 ? XOf(m_iIndex) : -1;
    m_iIndex = iIndex;
    const int after = m_iIndex >= 0 ? XOf(m_iIndex) : -1;
    // Many neighbouring indices share a column and need no repaint.
    if (before != after)
    {
        if (before >= 0) update(before - 1, 0, 3, height());
        if (after >= 0) update(after - 1, 0, 3, height());
    }
}

void LivePositionBar::paintEvent(QPaintEvent*)
{
    QPainter canvas(this);
    canvas.setRenderHint(QPainter::Antialiasing, false);
    const QPalette& colours = palette();
    canvas.fillRect(rect(), colours.color(QPalette::Base));
    canvas.setPen(colours.color(QPalette::Mid));
    canvas.drawRect(rect().adjusted(0, 0, -1, -1));
    // A frame's own step: a tick from the bottom edge up, a third of the height.
    canvas.setPen(colours.color(QPalette::Text));
    const int tick = std::max(2, height() / 3);
    for (std::int64_t start : m_Ticks)
    {
        const int x = XOf(start);
        canvas.drawLine(x, height() - 2, x, height() - 1 - tick);
    }
    // Drawn last, so the line covers a tick in its column.
    if (m_iIndex >= 0)
    {
        canvas.setPen(colours.color(QPalette::Highlight));
        const int x = XOf(m_iIndex);
        canvas.drawLine(x, 1, x, height() - 2);
    }
}
