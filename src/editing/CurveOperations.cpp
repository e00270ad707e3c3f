// SPDX-License-Identifier: GPL-3.0-or-later
// Reverse, snap to notes and copy between graphs.

#include "CurveOperations.h"

#include <cmath>
#include <utility>

// Edits curves in place, combining whole-block scaling and shifting with direct element access.
const double SemitoneStep = std::log(std::pow(2.0, 1.0 / 12.0)) / std::log(10.0);

void ReverseCurve(Block& curve)
{
    const int n = curve.GetSize();
    double* p = curve.m_pData;
    // Going past n / 2 would swap pairs back; an odd middle element stays put.
    for (int i = 0; i < n / 2; ++i)
        std::swap(p[i], p[n - 1 - i]);
}

void SnapToNotes(Block& curve)
{
    curve.Scale(1.0 / SemitoneStep);
    double* p = curve.m_pData;
    // 440 Hz (2.6435) is 105.38 steps from 1 Hz, so it becomes 105, about 430.5 Hz.
    for (int i = 0; i < curve.GetSize(); ++i)
        p[i] = std::floor(p[i] + 0.5);
    curve.Scale(SemitoneStep);
}

void CopyCurve(GraphView& destination, const GraphView& source)
{
    double sMin = 0.0;
    double sMax = 0.0;
    source.GetRange(sMin, sMax);
    Block& curve = destination.GetCurve();
    curve.CopyRange(source.GetCurve(), 0, -1, 0);
    const double ratio = (destination.m_dMax - destination.m_dMin) / (sMax - sMin);
    // The source bottom must reach zero before scaling: 1.5 in 0..2 becomes 17.5 in 10..20.
    curve.Offset(-sMin).Scale(ratio).Offset(destination.m_dMin);
}
