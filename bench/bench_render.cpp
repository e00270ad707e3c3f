// SPDX-License-Identifier: GPL-3.0-or-later
// The reference synthesis engine on two projects of six frames of random
// curves (random distortion too):
//  - BM_RenderRealistic: 2.5 s frames, 3 steps (about 1.76 million samples),
//    rendered whole with Render.
//  - BM_RenderLargePart: 10 s frames, 100 steps (220.9 million samples, about
//    5010 s of sound). Ten of its 501 segments are synthesised exactly as
//    Render builds them (steps 0 and 50 of every transition); the rate gives
//    the extrapolated time of the whole rendering.
// Counters: samples_per_s (rate), peak_rss_MB (getrusage ru_maxrss), and for
// the large project full_samples, full_block_MB (the output doubles plus
// their 16-bit copy) and full_est_s.

#include "BenchProjects.h"
#include "RandomCurves.h"
#include "SoundProject.h"
#include "SynthesisEngine.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

namespace
{

double PeakRssMegabytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0; // kilobytes on Linux
}

void BM_RenderRealistic(benchmark::State& state)
{
    SoundProject project;
    BuildProject(project, 2.5, 2024);
    const auto engine = MakeReferenceEngine(project);
    const int steps = 3;
    const int total = engine->TotalLength(steps);
    for (auto _ : state)
    {
        Block out = engine->Render(steps);
        benchmark::DoNotOptimize(out.m_pData);
        benchmark::ClobberMemory();
    }
    state.counters["samples_per_s"] =
        benchmark::Counter(static_cast<double>(total) * state.iterations(), benchmark::Counter::kIsRate);
    state.counters["peak_rss_MB"] = PeakRssMegabytes();
}

void BM_RenderLargePart(benchmark::State& state)
{
    SoundProject project;
    BuildProject(project, 10.0, 2025);
    const auto engine = MakeReferenceEngine(project);
    const int steps = 100;
    const int sampled[] = {0, 50};
    const int segment = engine->StepLength(0, 0, steps);
    Block out(segment);
    std::int64_t samples = 0;
    for (auto _ : state)
    {
        samples += SynthesizeSampledSteps(*engine, project, steps, sampled, out);
        benchmark::DoNotOptimize(out.m_pData);
        benchmark::ClobberMemory();
    }
    const double full = static_cast<double>(engine->TotalLength64(steps));
    state.counters["samples_per_s"] = benchmark::Counter(static_cast<double>(samples), benchmark::Counter::kIsRate);
    // Time of this measurement, scaled to the whole rendering: the inverse of
    // the rate of (measured samples / full samples).
    state.counters["full_est_s"] = benchmark::Counter(static_cast<double>(samples) / full,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["full_samples"] = full;
    state.counters["full_block_MB"] = full * (sizeof(double) + sizeof(std::int16_t)) / (1024.0 * 1024.0);
    state.counters["peak_rss_MB"] = PeakRssMegabytes();
}

} // namespace

BENCHMARK(BM_RenderRealistic)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_RenderLargePart)->Unit(benchmark::kMillisecond)->Iterations(2);

BENCHMARK_MAIN();
