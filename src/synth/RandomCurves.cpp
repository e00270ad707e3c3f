// SPDX-License-Identifier: GPL-3.0-or-later
#include "RandomCurves.h"

#include "SoundProject.h"

#include <ctime>
#include <random>

namespace
{

// The program's one pseudo-random generator.
std::mt19937& Generator()
{
    // Built on the first call from a fixed seed, so draws made before any SeedRandom repeat from
    // run to run.
    static std::mt19937 generator(5489u);
    return generator;
}

} // namespace

int RandomInt(int n)
{
    // The distribution needs an upper bound of at least 0. Returning here also leaves the
    // generator's state as it was.
    if (n <= 0)
        return 0;
    std::uniform_int_distribution<int> distribution(0, n - 1);
    return distribution(Generator());
}

void SeedRandom(std::uint32_t uSeed) { Generator().seed(uSeed); }

void SeedRandomFromClock() { SeedRandom(static_cast<std::uint32_t>(std::time(nullptr))); }

void RandomCurve(Block& curve, int w, double dLo, double dHi)
{
    const int L = curve.GetSize();
    if (L == 0)
        return;
    const int strokes = RandomInt(8) + 4;
    for (int i = 0; i < strokes; ++i)
    {
        // Three draws per stroke, in this order.
        const int start = RandomInt(L - w);
        // For w = 1024 the end lies 512 to 1023 points after start.
        int end = start + w / 2 + RandomInt(w / 2);
        const int height = RandomInt(10000);
        // Only a curve shorter than the stroke width can reach past its end.
        if (end > L - 1)
            end = L - 1;
        curve.Fill(height, start, end);
    }
    // Must precede the offset, which would turn the zeros marking the gaps into dLo.
    curve.InterpolateZeros();
    // Heights run 0..9999, so the top stays just below dHi: for 20..120, height 5000 becomes 5000
    // * 0.01 + 20 = 70.
    const double factor = (dHi - dLo) * 0.0001;
    curve.Scale(factor).Offset(dLo);
}

void SoundProject::Randomize()
{
    // Sized first because RandomCurve leaves an empty curve alone. Amplitude is drawn before
    // frequency, so swapping them changes what a given seed produces.
    CurrentAmplitude.Resize(PointsPerCurve);
    CurrentFrequency.Resize(PointsPerCurve);
    RandomCurve(CurrentAmplitude, 5, AmplitudeRange.dMin, AmplitudeRange.dMax);
    if (CurrentBass)
        RandomCurve(CurrentFrequency, PointsPerCurve / 8, BassFrequencyRange.dMin, BassFrequencyRange.dMax);
    else
        RandomCurve(CurrentFrequency, PointsPerCurve / 8, FrequencyRange.dMin, FrequencyRange.dMax);
}
