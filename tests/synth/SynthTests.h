// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the synthesis tests share: whether they run under the sanitizers,
// and random projects.

#include "RandomCurves.h"
#include "SoundProject.h"

#include <cstdint>

#if defined(__SANITIZE_ADDRESS__)
constexpr bool Sanitized = true; // the sanitizers make rendering some 20 times slower
#else
constexpr bool Sanitized = false;
#endif

// Six frames of random amplitude, frequency and distortion curves.
inline void RandomProject(SoundProject& p, std::uint32_t seed, double seconds)
{
    SeedRandom(seed);
    for (SoundFrame& f : p.Frames)
    {
        f.Amplitude.Resize(PointsPerCurve);
        f.Frequency.Resize(PointsPerCurve);
        f.Distortion.Resize(PointsPerCurve);
        RandomCurve(f.Amplitude, 5, AmplitudeRange.dMin, AmplitudeRange.dMax);
        RandomCurve(f.Frequency, PointsPerCurve / 8, FrequencyRange.dMin, FrequencyRange.dMax);
        RandomCurve(f.Distortion, 64, UnitRange.dMin, UnitRange.dMax);
        f.Duration = seconds;
    }
}
