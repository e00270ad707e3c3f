// SPDX-License-Identifier: GPL-3.0-or-later
// The fast synthesis engine beside the reference one, on two projects of six
// frames of random curves (random distortion too):
//  - realistic: 2.5 s frames, 3 steps (1.76 million samples), both engines
//    render it whole;
//  - large: 10 s frames, 100 steps (220.9 million samples). The fast engine
//    renders it whole; the reference synthesises ten of its 501 segments
//    exactly as Render builds them, extrapolated by samples, plus the time
//    of making and freeing the whole zeroed block as its Render does. Once
//    per run the reference renders it whole too, to check the extrapolation.
// Then the options' tables: each option (Smooth joins, Band-limited) on one
// thread (realistic) or four (large) and the automatic count, in turns with
// the same renderings without options, cold and warm; each option's time
// over that of the rendering without it in the same round.
// Every time counts the allocation and the freeing of the output block, on
// both sides. Each round renders with every engine in turn (reference, fast
// on 1 thread, on 4, with the automatic count); a ratio is reference time
// over fast time of the same round, given as median (min .. max) over the
// rounds. Cold rounds render each time in a fresh child process; warm ones
// in this process, after one rendering of each kind.
// The cold table also times the first touch of a fresh block as large as the
// realistic rendering's alone (mapped in one call, in huge pages where the
// system gives them, then freed): what a fresh process pays before any
// sample is made, so the reference's time over it is the most any cold
// rendering could reach on this machine.
// Then the peak memory of the window's path (a rendering held as its block,
// all its 16-bit samples made piece by piece into the playback queue's
// buffers as playing it makes them) over the block alone, in fresh
// processes.
//
// Usage: bench_fast_render [ROUNDS] [--no-whole] [--only realistic|large]
// (ROUNDS at least 7, default 7; --only: that project's tables alone)

#include "BenchProjects.h"
#include "BenchRounds.h"
#include "CpuLimits.h"
#include "FastSynthesisEngine.h"
#include "PageMemory.h"
#include "SoundProject.h"
#include "SynthesisEngine.h"
#include "RenderedSound.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>


namespace
{

constexpr int RealisticSteps = 3;
constexpr int LargeSteps = 100;

volatile double g_sink = 0.0; // keeps the renderings from being optimised away

void Keep(const Block& b)
{
    if (b.GetSize() > 0)
        g_sink = g_sink + b.m_pData[b.GetSize() / 2];
}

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

// One rendering by the reference engine, made and freed.
double Reference(const SoundProject& project, int steps)
{
    SynthesisEngine engine(project);
    return Seconds([&] {
        Block out = engine.Render(steps);
        Keep(out);
    });
}

// One rendering by the fast engine on the given threads (0: automatic),
// with huge pages asked for or not, with the given options.
double Fast(const SoundProject& project, int steps, int threads, bool hugePages = true,
            const SynthesisOptions& options = {})
{
    FastSynthesisEngine engine(project);
    engine.SetThreadCount(threads);
    engine.SetHugePages(hugePages);
    engine.SetOptions(options);
    return Seconds([&] {
        Block out = engine.Render(steps);
        Keep(out);
    });
}

// The reference's large rendering estimated: the whole zeroed block made
// and freed as Render makes it, and steps 0 and 50 of every transition
// synthesised into it where Render puts them, their time scaled by samples.
double ReferenceLargeEstimate()
{
    const SoundProject& project = Large();
    SynthesisEngine engine(project);
    const int sampled[] = {0, 50};
    std::int64_t samples = 0;
    double part = 0.0;
    const double whole = Seconds(
        [&]
        {
            Block out(engine.TotalLength(LargeSteps));
            part = Seconds(
                [&] {
                    samples =
                        SynthesizeSampledSteps(engine, project, LargeSteps, sampled, out, true);
                });
            Keep(out);
        });
    return whole - part +
           part * static_cast<double>(engine.TotalLength64(LargeSteps)) /
               static_cast<double>(samples);
}

// A block of the given doubles made, mapped in one call as a fast rendering
// on one thread maps it (huge pages asked for), and freed.
double FirstTouch(std::size_t doubles)
{
    return Seconds(
        [&]
        {
            Block out;
            out.m_pData = new double[doubles];
            out.m_iSize = static_cast<std::int32_t>(doubles);
            AdviseHugePages(out.m_pData, doubles * sizeof(double));
            if (!Populate(out.m_pData, doubles * sizeof(double)))
                std::fill(out.m_pData, out.m_pData + doubles, 0.0); // where the system cannot
            Keep(out);
        });
}

// The sides of one project's table: a name and the rendering it times; a
// side with an option on also gives its time over that of the side
// `without` (the same rendering with the options off) of the same round.
struct Side
{
    std::string name;
    std::function<double()> render;
    int without = -1;
};

SynthesisOptions Joins()
{
    SynthesisOptions o;
    o.SmoothJoins = true;
    return o;
}

SynthesisOptions BandLimit()
{
    SynthesisOptions o;
    o.BandLimited = true;
    return o;
}

// Rounds of the sides in turn, each rendering in a fresh child process
// (cold) or in this one (warm); times[side][round]. Each round starts one
// side later than the one before, so that every side follows each other
// equally often (a rendering right after a large block was freed pays for
// memory the system gave away, on this virtual machine a great deal).
std::vector<std::vector<double>> Rounds(const std::vector<Side>& sides, int rounds, bool cold)
{
    std::vector<std::vector<double>> times(sides.size(), std::vector<double>(rounds));
    for (int r = 0; r < rounds; ++r)
        for (std::size_t i = 0; i < sides.size(); ++i)
        {
            const std::size_t s = (i + r) % sides.size();
            times[s][r] = cold ? InChild(sides[s].render) : sides[s].render();
        }
    return times;
}

// The table of one project: every side's time, then every fast side's ratio
// to the first (the reference), round by round.
void PrintTable(const char* project, const std::vector<Side>& sides,
                const std::vector<std::vector<double>>& times, bool againstFirst = true)
{
    for (std::size_t s = 0; s < sides.size(); ++s)
    {
        std::printf("  %-10s %-26s %s s", project, sides[s].name.c_str(),
                    Show(Summarise(times[s]), "%.4f").c_str());
        if (s > 0 && againstFirst)
        {
            std::vector<double> ratios;
            for (std::size_t r = 0; r < times[s].size(); ++r)
                ratios.push_back(times[0][r] / times[s][r]);
            std::printf("   ratio %s", Show(Summarise(ratios), "%.1f").c_str());
        }
        if (sides[s].without >= 0)
        {
            std::vector<double> over;
            for (std::size_t r = 0; r < times[s].size(); ++r)
                over.push_back(times[s][r] / times[sides[s].without][r]);
            std::printf("   over the row without %s", Show(Summarise(over), "%.3f").c_str());
        }
        std::printf("\n");
    }
}

std::vector<Side> RealisticSides()
{
    return {
        {"reference", [] { return Reference(Realistic(), RealisticSteps); }},
        {"fast, 1 thread", [] { return Fast(Realistic(), RealisticSteps, 1); }},
        {"fast, 4 threads", [] { return Fast(Realistic(), RealisticSteps, 4); }},
        {"fast, automatic", [] { return Fast(Realistic(), RealisticSteps, 0); }},
        {"fast, automatic, 4K pages", [] { return Fast(Realistic(), RealisticSteps, 0, false); }},
        {"the block's first touch", []
         {
             const SynthesisEngine engine(Realistic());
             return FirstTouch(static_cast<std::size_t>(engine.TotalLength(RealisticSteps)));
         }}};
}

// The automatic count is every usable processor for this project; 8 was the
// fixed count before, and small pages show what the huge ones bring.
std::vector<Side> LargeSides()
{
    return {{"reference (estimate)", [] { return ReferenceLargeEstimate(); }},
            {"fast, 4 threads", [] { return Fast(Large(), LargeSteps, 4); }},
            {"fast, 8 threads", [] { return Fast(Large(), LargeSteps, 8); }},
            {"fast, automatic", [] { return Fast(Large(), LargeSteps, 0); }},
            {"fast, automatic, 4K pages", [] { return Fast(Large(), LargeSteps, 0, false); }}};
}

// The options' tables: the fast engine on a thread count and the automatic
// one, each without options, with Smooth joins and Band-limited, in turns
// among themselves (each rendering follows another of the fast engine);
// the rows with an option give their time over the row without.
std::vector<Side> OptionSides(const SoundProject& (*project)(), int steps, int threads,
                              const char* fixed)
{
    std::vector<Side> sides;
    for (const int t : {threads, 0})
    {
        const int without = static_cast<int>(sides.size());
        const std::string count = std::string("fast, ") + (t == 0 ? "automatic" : fixed);
        sides.push_back({count, [=] { return Fast(project(), steps, t); }});
        sides.push_back(
            {count + ", joins", [=] { return Fast(project(), steps, t, true, Joins()); }, without});
        sides.push_back({count + ", band",
                         [=] { return Fast(project(), steps, t, true, BandLimit()); }, without});
    }
    return sides;
}

// Peak resident memory of the window's path, in a fresh process: a fast
// rendering held as the window holds it, every 16-bit sample made once into
// buffers as large as the playback queue's, over the block alone.
double WindowMemoryRatio(const SoundProject& project, int steps)
{
    return InChild(
        [&]
        {
            std::ofstream("/proc/self/clear_refs") << "5"; // restarts the peak at the current size
            const long before = StatusKilobytes("VmRSS");
            FastSynthesisEngine engine(project);
            Block out = engine.Render(steps);
            const double peak = engine.RenderedPeak();
            const int sounding = engine.SoundingLength();
            RenderedSound sound(std::move(out), static_cast<int>(SampleRate), peak, sounding);
            std::vector<std::int16_t> queue(WaveStream::Buffers * WaveStream::BufferValues);
            for (std::int64_t first = 0, k = 0; first < sound.Count();
                 first += WaveStream::BufferValues, ++k)
            {
                std::int16_t* room =
                    queue.data() + (k % WaveStream::Buffers) * WaveStream::BufferValues;
                sound.Samples(first, std::min(WaveStream::BufferValues, sound.Count() - first),
                              room);
            }
            const double needed = sound.Count() * sizeof(double) / 1024.0;
            return (StatusKilobytes("VmHWM") - before) / needed;
        });
}

} // namespace

int main(int argc, char** argv)
{
    int rounds = 7;
    bool whole = true, realistic = true, large = true;
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp(argv[i], "--no-whole") == 0)
            whole = false;
        else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc)
        {
            ++i;
            realistic = std::strcmp(argv[i], "realistic") == 0;
            large = std::strcmp(argv[i], "large") == 0;
        }
        else
            rounds = std::max(7, std::atoi(argv[i]));
    }
    Realistic();
    Large();
    std::printf("kernels: %s, usable processors: %d, load average %.1f\n", FastSynthesisEngine::KernelName(),
                UsableProcessors(), LoadAverage());

    // Fresh processes first, while this one has started no threads.
    const double realisticMemory = realistic ? WindowMemoryRatio(Realistic(), RealisticSteps) : 0.0;
    const double largeMemory = large ? WindowMemoryRatio(Large(), LargeSteps) : 0.0;
    const long stallsBefore = VmStat("compact_stall");

    std::printf(
        "\ncold: each rendering the first of a fresh process; %d rounds, median (min .. max)\n",
        rounds);
    if (realistic)
        PrintTable("realistic", RealisticSides(), Rounds(RealisticSides(), rounds, true));
    if (large) PrintTable("large", LargeSides(), Rounds(LargeSides(), rounds, true));

    // The options' tables, cold here (still without threads of this process's own).
    auto optionTables = [&](bool cold)
    {
        std::printf("\n%s, the options (Smooth joins, Band-limited) in turns with the same "
                    "renderings without them; %d rounds, median (min .. max)\n",
                    cold ? "cold" : "warm", rounds);
        if (realistic)
        {
            const std::vector<Side> sides = OptionSides(Realistic, RealisticSteps, 1, "1 thread");
            if (!cold) Rounds(sides, 1, false);
            PrintTable("realistic", sides, Rounds(sides, rounds, cold), false);
        }
        if (large)
        {
            const std::vector<Side> sides = OptionSides(Large, LargeSteps, 4, "4 threads");
            if (!cold) Rounds(sides, 1, false);
            PrintTable("large", sides, Rounds(sides, rounds, cold), false);
        }
    };
    optionTables(true);

    std::printf("\nwarm: renderings repeated in one process; %d rounds, median (min .. max)\n",
                rounds);
    if (realistic)
    {
        Rounds(RealisticSides(), 1, false);
        PrintTable("realistic", RealisticSides(), Rounds(RealisticSides(), rounds, false));
    }
    std::vector<std::vector<double>> largeTimes;
    if (large)
    {
        Rounds(LargeSides(), 1, false);
        largeTimes = Rounds(LargeSides(), rounds, false);
        PrintTable("large", LargeSides(), largeTimes);
    }

    optionTables(false);

    if (whole && large)
    {
        // The estimate just before and just after, beside the whole rendering.
        const double before = ReferenceLargeEstimate();
        const double rendered = Reference(Large(), LargeSteps);
        const double after = ReferenceLargeEstimate();
        std::printf("\nlarge reference rendered whole: %.2f s; estimated just before %.2f s and "
                    "after %.2f s "
                    "(%.3f and %.3f of it); the warm rounds' median estimate %.2f s\n",
                    rendered, before, after, before / rendered, after / rendered,
                    Summarise(largeTimes[0]).median);
    }
    std::printf("\ncompaction stalls during the renderings: %ld\n",
                VmStat("compact_stall") - stallsBefore);
    std::printf("peak memory of a rendering held and played as the window does (automatic "
                "threads), over the block:\n");
    if (realistic) std::printf("  realistic %.3f\n", realisticMemory);
    if (large) std::printf("  large %.3f\n", largeMemory);
    std::printf("load average at the end %.1f\n", LoadAverage());
    return 0;
}
