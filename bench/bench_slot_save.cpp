// SPDX-License-Identifier: GPL-3.0-or-later
// What a safe slot save costs: SaveProjectSlot (nineteen files written into
// a temporary folder, flushed to the disk, swapped into place, the old slot
// removed) beside SaveProjectFolder overwriting the slot's files in place,
// taken in turns on the same disk, with the median, minimum and maximum of
// each and the ratio of the medians.

#include "ProjectFolder.h"
#include "ProjectSlots.h"
#include "RandomCurves.h"
#include "SoundProject.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

namespace
{

namespace fs = std::filesystem;

double Seconds(const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void Report(benchmark::State& state, const char* name, std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    state.counters[std::string(name) + "_med_ms"] = 1e3 * times[times.size() / 2];
    state.counters[std::string(name) + "_min_ms"] = 1e3 * times.front();
    state.counters[std::string(name) + "_max_ms"] = 1e3 * times.back();
}

void BM_SaveInTurns(benchmark::State& state)
{
    SeedRandom(7);
    SoundProject project;
    project.Randomize();
    project.SyncCurrentFrame();
    // Beside the build, on the disk projects are kept on (not a memory file system).
    const fs::path data = fs::current_path() / ("bench_slots_" + std::to_string(::getpid()));
    fs::create_directories(data / "_1");
    fs::create_directories(data / "_2");
    const std::string plain = (data / "_1").string();
    const std::string slot = (data / "_2").string();

    std::vector<double> plainTimes;
    std::vector<double> slotTimes;
    for (auto _ : state)
    {
        plainTimes.push_back(Seconds([&] { SaveProjectFolder(project, plain, "bench"); }));
        slotTimes.push_back(Seconds([&] { SaveProjectSlot(project, slot, "bench"); }));
    }
    fs::remove_all(data);
    Report(state, "plain", plainTimes);
    Report(state, "slot", slotTimes);
    std::sort(plainTimes.begin(), plainTimes.end());
    std::sort(slotTimes.begin(), slotTimes.end());
    state.counters["ratio_of_medians"] =
        slotTimes[slotTimes.size() / 2] / plainTimes[plainTimes.size() / 2];
}
BENCHMARK(BM_SaveInTurns)->Iterations(41)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
