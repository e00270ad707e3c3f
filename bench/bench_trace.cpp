// SPDX-License-Identifier: GPL-3.0-or-later
// Tracing 10 s of sound into a frame's curves: a frame of the engine's own
// (a glide over two octaves, distortion moving) traced on the automatic
// thread count and on one thread, in turns, round by round; medians with
// min and max.

#include "BenchRounds.h"
#include "CpuLimits.h"
#include "SynthesisEngine.h"
#include "Trace.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 11;
    SoundProject p;
    SoundFrame& f = p.Frames[0];
    for (int i = 0; i < PointsPerCurve; ++i)
    {
        const double x = (i + 0.5) / PointsPerCurve;
        f.Frequency.m_pData[i] = std::log10(150.0) + 2 * std::log10(2.0) * (0.5 - 0.5 * std::cos(6.283185307179586 * 3 * x));
        f.Amplitude.m_pData[i] = 2.0 + 0.5 * std::sin(6.283185307179586 * x);
        f.Distortion.m_pData[i] = 0.8 * x;
    }
    f.Duration = TraceMaxSeconds;
    Block sound;
    MakeDefaultEngine(p)->RenderFrame(0, sound);

    std::vector<double> automatic, one;
    TraceResult result;
    std::string error;
    for (int r = 0; r < rounds; ++r)
    {
        automatic.push_back(Seconds([&] { TraceSamples(sound.m_pData, sound.GetSize(), result, error); }));
        one.push_back(Seconds([&] { TraceSamples(sound.m_pData, sound.GetSize(), result, error, 1); }));
    }
    std::printf("tracing %.1f s of sound, %d rounds in turns (seconds, median (min .. max)):\n",
                sound.GetSize() / SampleRate, rounds);
    std::printf("  automatic threads (%d): %s\n", AutomaticThreads(sound.GetSize()), Show(Summarise(automatic)).c_str());
    std::printf("  one thread:            %s\n", Show(Summarise(one)).c_str());
    return 0;
}
