// SPDX-License-Identifier: GPL-3.0-or-later
#include "Transpose.h"

#include <algorithm>

TranspositionResult TransposeCurve(Block& curve, double semitones, ValueRange range)
{
    TranspositionResult result;
    if (semitones == 0.0) return result;
    const double shift = SemitoneShift(semitones);
    double* p = curve.m_pData;
    for (int i = 0; i < curve.GetSize(); ++i)
    {
        const double f = p[i];
        const double moved = f + shift;
        // The end the move goes toward; a point already past it stays.
        if (shift > 0.0 && moved > range.dMax)
        {
            p[i] = std::max(f, range.dMax);
            ++result.clamped;
        }
        else if (shift < 0.0 && moved < range.dMin)
        {
            p[i] = std::min(f, range.dMin);
            ++result.clamped;
        }
        else
            p[i] = moved;
    }
    return result;
}

TranspositionResult TransposeProject(SoundProject& project, double semitones)
{
    TranspositionResult total;
    for (SoundFrame& frame : project.Frames)
        total.clamped += TransposeCurve(frame.Frequency, semitones,
                                        frame.Bass ? BassFrequencyRange : FrequencyRange)
                             .clamped;
    // The working copy follows, so that it stays the selected frame's own.
    TransposeCurve(project.CurrentFrequency, semitones, project.Range(CurveKind::Frequency));
    return total;
}
