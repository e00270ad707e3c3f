// The fast synthesis engine beside the reference one, on two projects of six
// frames of random curves (random distortion too):
//  - realistic: 2.5 s frames, 3 steps (1.76 million samples), both engines
//    render it whole;
//  - large: 10 s frames, 100 steps (220.9 million samples). The fast engine
//    renders it whole; the reference synthesises ten of its 501 segments
//    exactly as Render builds them and is extrapolated by samples.
// After the runs a table gives the ratios (reference time / fast time, the
// best repetition of each) for 1 and 4 threads and for the automatic choice,
// then the realistic ratios again from renderings taken in turns (steadier
// where the machine's speed drifts),
// and the peak memory of a fast rendering plus its 16-bit copy relative to
// the output block plus that copy (measured first, in a fresh process).

#include "BenchProjects.h"
#include "FastSynthesisEngine.h"
#include "RandomCurves.h"
#include "SoundProject.h"
#include "SynthesisEngine.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{

constexpr int RealisticSteps = 3;
constexpr int LargeSteps = 100;

const SoundProject& Realistic()
{
    static const auto project = [] {
        auto p = std::make_unique<SoundProject>();
        BuildProject(*p, 2.5, 2024);
        return p;
    }();
    return *project;
}

const SoundProject& Large()
{
    static const auto project = [] {
        auto p = std::make_unique<SoundProject>();
        BuildProject(*p, 10.0, 2025);
        return p;
    }();
    return *project;
}

// A field of /proc/self/status in kilobytes ("VmHWM", "VmRSS").
long StatusKilobytes(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string name;
    long value = 0;
    while (status >> name)
    {
        if (name == std::string(field) + ":")
        {
            status >> value;
            return value;
        }
        std::getline(status, name);
    }
    return -1;
}

// Peak resident memory of one fast rendering and its 16-bit copy, over the
// memory that the output block and the copy need.
double PeakMemoryRatio(const SoundProject& project, int steps, int threads)
{
    std::ofstream("/proc/self/clear_refs") << "5"; // restarts the peak at the current size
    const long before = StatusKilobytes("VmRSS");
    double needed = 0.0;
    {
        FastSynthesisEngine engine(project);
        engine.SetThreadCount(threads);
        Block out = engine.Render(steps);
        double peak = 0.0;
        for (int i = 0; i < out.GetSize(); ++i)
            peak = std::max(peak, std::fabs(out.m_pData[i]));
        std::vector<std::int16_t> copy(out.GetSize());
        const double scale = 32767.0 / peak;
        for (int i = 0; i < out.GetSize(); ++i)
            copy[i] = static_cast<std::int16_t>(out.m_pData[i] * scale);
        benchmark::DoNotOptimize(copy.data());
        needed = out.GetSize() * (sizeof(double) + sizeof(std::int16_t)) / 1024.0;
    }
    const long peakKb = StatusKilobytes("VmHWM");
    return (peakKb - before) / needed;
}

void BM_ReferenceRealistic(benchmark::State& state)
{
    SynthesisEngine engine(Realistic());
    for (auto _ : state)
    {
        Block out = engine.Render(RealisticSteps);
        benchmark::DoNotOptimize(out.m_pData);
    }
}

void BM_FastRealistic(benchmark::State& state)
{
    FastSynthesisEngine engine(Realistic());
    engine.SetThreadCount(static_cast<int>(state.range(0)));
    for (auto _ : state)
    {
        Block out = engine.Render(RealisticSteps);
        benchmark::DoNotOptimize(out.m_pData);
    }
}

// Ten segments of the large project by the reference; the time reported is
// that of the whole rendering, extrapolated by samples.
void BM_ReferenceLargeExtrapolated(benchmark::State& state)
{
    const SoundProject& project = Large();
    SynthesisEngine engine(project);
    Block out(engine.StepLength(0, 0, LargeSteps));
    const double full = static_cast<double>(engine.TotalLength64(LargeSteps));
    for (auto _ : state)
    {
        const int sampled[] = {0, 50};
        const auto t0 = std::chrono::steady_clock::now();
        const std::int64_t samples = SynthesizeSampledSteps(engine, project, LargeSteps, sampled, out);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.SetIterationTime(seconds * full / static_cast<double>(samples));
        benchmark::DoNotOptimize(out.m_pData);
    }
}

void BM_FastLarge(benchmark::State& state)
{
    FastSynthesisEngine engine(Large());
    engine.SetThreadCount(static_cast<int>(state.range(0)));
    for (auto _ : state)
    {
        Block out = engine.Render(LargeSteps);
        benchmark::DoNotOptimize(out.m_pData);
    }
}

// Seconds of one rendering of project by engine.
double RenderSeconds(SynthesisEngine& engine, int steps)
{
    const auto t0 = std::chrono::steady_clock::now();
    Block out = engine.Render(steps);
    benchmark::DoNotOptimize(out.m_pData);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The realistic project by the reference and by the fast engine on 1 and 4
// threads, taken in turns, so that a machine that changes speed during the
// run moves all three alike; the best time of each.
struct SideBySide
{
    double reference = HUGE_VAL, one = HUGE_VAL, four = HUGE_VAL;
};

SideBySide RealisticInTurns(int rounds)
{
    SideBySide best;
    SynthesisEngine reference(Realistic());
    FastSynthesisEngine one(Realistic()), four(Realistic());
    one.SetThreadCount(1);
    four.SetThreadCount(4);
    for (int round = 0; round < rounds; ++round)
    {
        best.reference = std::min(best.reference, RenderSeconds(reference, RealisticSteps));
        for (int i = 0; i < 10; ++i)
        {
            best.one = std::min(best.one, RenderSeconds(one, RealisticSteps));
            best.four = std::min(best.four, RenderSeconds(four, RealisticSteps));
        }
    }
    return best;
}

// Keeps the best time per iteration of every benchmark (over repetitions).
class Collector : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
        {
            if (run.run_type != Run::RT_Iteration || run.iterations == 0)
                continue;
            const double seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
            const std::string name = run.run_name.str();
            auto it = best.find(name);
            if (it == best.end() || seconds < it->second)
                best[name] = seconds;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> best;
};

} // namespace

BENCHMARK(BM_ReferenceRealistic)->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(3);
BENCHMARK(BM_FastRealistic)->Arg(1)->Arg(4)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(5);
BENCHMARK(BM_ReferenceLargeExtrapolated)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1)->Repetitions(2);
BENCHMARK(BM_FastLarge)->Arg(1)->Arg(4)->Arg(0)->Unit(benchmark::kSecond)->Iterations(1)->Repetitions(3);

int main(int argc, char** argv)
{
    // Memory first, while the process has touched little.
    const double realisticMemory = PeakMemoryRatio(Realistic(), RealisticSteps, 4);
    const double largeMemory = PeakMemoryRatio(Large(), LargeSteps, 4);

    benchmark::Initialize(&argc, argv);
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();

    auto time = [&](const std::string& name) {
        const auto it = collector.best.find(name);
        return it == collector.best.end() ? 0.0 : it->second;
    };
    std::printf("\nkernels: %s\n", FastSynthesisEngine::KernelName());
    std::printf("%-10s %-8s %12s %12s %8s\n", "project", "threads", "reference_s", "fast_s", "ratio");
    const struct
    {
        const char* project;
        std::string reference;
        std::string fast;
    } rows[] = {{"realistic", "BM_ReferenceRealistic/iterations:2/repeats:3", "BM_FastRealistic/"},
                {"large", "BM_ReferenceLargeExtrapolated/iterations:1/repeats:2/manual_time", "BM_FastLarge/"}};
    for (const auto& row : rows)
    {
        const double reference = time(row.reference);
        for (const char* threads : {"1", "4", "0"})
        {
            double fast = 0.0;
            for (const auto& [name, seconds] : collector.best)
                if (name.rfind(row.fast + threads + "/", 0) == 0)
                    fast = seconds;
            if (reference > 0.0 && fast > 0.0)
                std::printf("%-10s %-8s %12.4f %12.4f %7.1fx\n", row.project,
                            std::string(threads) == "0" ? "auto" : threads, reference, fast, reference / fast);
        }
    }
    const SideBySide turns = RealisticInTurns(6);
    std::printf("realistic, the three taken in turns: reference %.4f s, 1 thread %.4f s (%.1fx), 4 threads %.4f s "
                "(%.1fx)\n",
                turns.reference, turns.one, turns.reference / turns.one, turns.four, turns.reference / turns.four);
    std::printf("peak memory of a rendering plus its 16-bit copy, over the block plus the copy:\n");
    std::printf("  realistic %.3f, large %.3f (4 threads)\n", realisticMemory, largeMemory);
    return 0;
}
