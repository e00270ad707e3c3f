// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The test projects the rendering benchmarks share: six frames of random
// amplitude, frequency and distortion curves, each `seconds` long, built
// through the working copy as a user would. Realistic: 2.5 s frames (seed
// 2024); large: 10 s frames (seed 2025).

#include "RandomCurves.h"
#include "SoundProject.h"
#include "SynthesisEngine.h"

#include <cstdint>

inline void BuildProject(SoundProject& project, double seconds, std::uint32_t seed)
{
    SeedRandom(seed);
    for (int i = 0; i < FrameCount; ++i)
    {
        project.SelectFrame(i);
        project.Randomize();
        project.CurrentDistortion.Resize(PointsPerCurve);
        RandomCurve(project.CurrentDistortion, PointsPerCurve / 8, UnitRange.dMin, UnitRange.dMax);
        project.CurrentDuration = seconds;
        project.CopyCurrentToFrame(i);
    }
    for (SoundFrame& frame : project.Frames)
        frame.Duration = seconds;
}

// Samples of transition p of a rendering of `steps` steps.
inline int TransitionLength(const SynthesisEngine& engine, int p, int steps)
{
    int n = 0;
    for (int s = 0; s < steps; ++s)
        n += engine.StepLength(p, s, steps);
    return n;
}

// Synthesises steps `sampled` of every transition of a rendering of `steps`
// steps, each as Render builds it, into out (at least the longest of them,
// cleared before each), or with atPlace into a zeroed out of the whole
// rendering's length, each where Render puts it; returns the samples made.
// For estimating a whole rendering that would take too long from some of
// its segments.
template <int N>
std::int64_t SynthesizeSampledSteps(SynthesisEngine& engine, const SoundProject& project, int steps,
                                    const int (&sampled)[N], Block& out, bool atPlace = false)
{
    std::int64_t samples = 0;
    for (int p = 0, start = 0; p < FrameCount - 1; start += TransitionLength(engine, p, steps), ++p)
    {
        const SoundFrame& from = project.Frames[p];
        const SoundFrame& to = project.Frames[p + 1];
        Block A0(from.Amplitude), A1(to.Amplitude);
        SynthesisEngine::ToLinear(A0);
        SynthesisEngine::ToLinear(A1);
        for (int s : sampled)
        {
            const int n = engine.StepLength(p, s, steps);
            const Block A = SynthesisEngine::InterpolateCurve(A0, A1, s, steps - 1);
            const Block D = SynthesisEngine::InterpolateCurve(from.Distortion, to.Distortion, s, steps - 1);
            Block F = SynthesisEngine::InterpolateCurve(from.Frequency, to.Frequency, s, steps - 1);
            SynthesisEngine::ToLinear(F);
            int at = 0;
            if (atPlace)
                for (int q = 0; q < s; ++q)
                    at += engine.StepLength(p, q, steps);
            else
                out.Fill(0.0, 0, -1);
            engine.SynthesizeSegment(out, atPlace ? start + at : 0, n, A, F, D);
            samples += n;
        }
    }
    return samples;
}
