#pragma once
// The test projects the rendering benchmarks share: six frames of random
// amplitude, frequency and distortion curves, each `seconds` long, built
// through the working copy as a user would. Realistic: 2.5 s frames (seed
// 2024); large: 10 s frames (seed 2025).

#include "RandomCurves.h"
#include "SoundProject.h"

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
