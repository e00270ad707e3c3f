// SPDX-License-Identifier: GPL-3.0-or-later
// corvane-render as a user runs it, beside its floor: the whole command on
// the large project (six 10 s frames, 100 steps, 220.9 million samples) and
// on the realistic one (six 2.5 s frames, 3 steps), each against
// bench_cli_floor writing the same number of doubles on the threads the
// command's automatic choice takes, the peak, the 16-bit conversion and the
// file write with its flush to the disk before the rename (everything but
// the synthesis). Both are whole processes, timed alike from start to end,
// in turns (floor, command, command, floor, ...); the ratio is command over
// floor of the same round, median (min .. max). The first round is given
// apart as the cold one (programs, libraries and project files first read
// in this run). Also: the peak memory of the command over its double
// block, whole and as the rendering's share (the peak less that of the same
// command on the same project with every frame 0 s long and no steps, which
// reads the same files, checks them and renders nothing), and `corvane-render --help` against a
// trivial program.
//
// Usage: bench_cli [ROUNDS] [--dir FOLDER]  (ROUNDS at least 7, default 7;
// the slots and outputs go to a fresh folder inside FOLDER, default /tmp)
//        bench_cli --slots FOLDER  (only saves the two projects' slots,
// FOLDER/large and FOLDER/realistic, for timing the command by hand)

#include "BenchProjects.h"
#include "BenchRounds.h"
#include "CpuLimits.h"
#include "ProjectFolder.h"
#include "SoundProject.h"
#include "SynthesisEngine.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;

namespace
{

// A finished process: its time from start to end, its peak memory and status.
struct Run
{
    double seconds = 0.0;
    long maxKilobytes = 0;
    bool ok = false;
};

Run Spawn(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    Run run;
    pid_t pid = 0;
    int status = 0;
    rusage usage{};
    run.seconds = Seconds([&] {
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0)
            wait4(pid, &status, 0, &usage);
    });
    posix_spawn_file_actions_destroy(&actions);
    run.maxKilobytes = usage.ru_maxrss;
    run.ok = pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

struct Project
{
    const char* name;
    double seconds;
    std::uint32_t seed;
    int steps;
};

const Project Projects[] = {{"large", 10.0, 2025, 100}, {"realistic", 2.5, 2024, 3}};

// The slot folder of a project, saved; with bEmpty its frames last 0 s (the
// same curves and files, a rendering of no samples).
bool SaveSlot(const Project& p, const fs::path& slot, bool bEmpty = false)
{
    SoundProject project;
    BuildProject(project, p.seconds, p.seed);
    if (bEmpty)
    {
        for (SoundFrame& frame : project.Frames)
            frame.Duration = 0.0;
        project.CurrentDuration = 0.0;
    }
    fs::create_directories(slot);
    return SaveProjectFolder(project, slot.string(), p.name).Ok();
}

// Only the projects' slots, dir/large and dir/realistic, for timing the
// command by hand.
bool SaveSlots(const fs::path& dir)
{
    for (const Project& p : Projects)
        if (!SaveSlot(p, dir / p.name)) return false;
    return true;
}

// Rounds of floor and command in turn; prints the cold round and the warm
// figures. False when a run failed.
bool Compare(const Project& p, const fs::path& dir, int rounds, const std::string& render, const std::string& floor)
{
    const fs::path slot = dir / p.name;
    const fs::path empty = dir / (std::string(p.name) + "_empty");
    if (!SaveSlot(p, slot) || !SaveSlot(p, empty, true)) return false;
    // The length of the rendering as the command loads the slot (frame 0 selected).
    SoundProject loaded;
    if (!LoadProjectFolder(loaded, slot.string(), 0).Ok())
        return false;
    loaded.SyncCurrentFrame();
    SynthesisEngine engine(loaded);
    const std::int64_t samples = engine.TotalLength64(p.steps);
    const fs::path out = dir / (std::string(p.name) + ".wav");

    const std::vector<std::string> floorArgs = {
        floor, std::to_string(samples), std::to_string(AutomaticThreads(samples)), out.string()};
    const std::vector<std::string> commandArgs = {
        render, slot.string(), "-o", out.string(), "--steps", std::to_string(p.steps)};
    // (Steps between frames of 0 s still last a little: with none, nothing at all.)
    const std::vector<std::string> emptyArgs = {render,       empty.string(), "-o",
                                                out.string(), "--steps",      "0"};
    const double block = static_cast<double>(samples) * sizeof(double);
    std::vector<double> floorTimes, commandTimes, ratios, memory, share, fixed;
    double coldFloor = 0.0, coldCommand = 0.0;
    for (int r = 0; r <= rounds; ++r)
    {
        // Floor first in even rounds, command first in odd ones, so that each
        // follows the other's exit equally often.
        Run f, c;
        bool complete = false;
        for (int side = 0; side < 2; ++side)
        {
            if ((side == 0) == (r % 2 == 0))
                f = Spawn(floorArgs);
            else
            {
                c = Spawn(commandArgs);
                std::error_code ec;
                complete = fs::file_size(out, ec) == static_cast<std::uintmax_t>(44 + 2 * samples);
            }
            fs::remove(out);
        }
        if (!f.ok || !c.ok || !complete)
        {
            std::printf("  %s: a run failed (floor %d, command %d, output complete %d)\n", p.name, f.ok, c.ok,
                        complete);
            return false;
        }
        if (r == 0)
        {
            coldFloor = f.seconds;
            coldCommand = c.seconds;
            continue;
        }
        // The same command with nothing to render: its peak is the program's
        // own (code, libraries, the project's curves read and checked), the
        // baseline of the rendering's share.
        const Run e = Spawn(emptyArgs);
        fs::remove(out);
        if (!e.ok)
        {
            std::printf("  %s: the empty rendering failed\n", p.name);
            return false;
        }
        floorTimes.push_back(f.seconds);
        commandTimes.push_back(c.seconds);
        ratios.push_back(c.seconds / f.seconds);
        memory.push_back(c.maxKilobytes * 1024.0 / block);
        share.push_back((c.maxKilobytes - e.maxKilobytes) * 1024.0 / block);
        fixed.push_back(e.maxKilobytes / 1024.0);
    }
    std::printf("  %-10s cold: floor %.3f s, command %.3f s (%.2fx)\n", p.name, coldFloor, coldCommand,
                coldCommand / coldFloor);
    std::printf("  %-10s warm: floor %s s, command %s s, ratio %s\n", p.name,
                Show(Summarise(floorTimes), "%.3f").c_str(), Show(Summarise(commandTimes), "%.3f").c_str(),
                Show(Summarise(ratios), "%.2f").c_str());
    std::printf("  %-10s peak memory of the command over its double block (%.1f MiB): %s\n", p.name,
                block / 1048576.0, Show(Summarise(memory), "%.3f").c_str());
    std::printf(
        "  %-10s the rendering's share (the peak less the empty rendering's %s MiB) over the "
        "block: %s\n",
        p.name, Show(Summarise(fixed), "%.1f").c_str(), Show(Summarise(share), "%.3f").c_str());
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    int rounds = 7;
    fs::path base = "/tmp";
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp(argv[i], "--dir") == 0 && i + 1 < argc)
            base = argv[++i];
        else if (std::strcmp(argv[i], "--slots") == 0 && i + 1 < argc)
            return SaveSlots(argv[++i]) ? 0 : 1;
        else
            rounds = std::max(7, std::atoi(argv[i]));
    }
    const fs::path self = fs::canonical("/proc/self/exe").parent_path();
    const std::string floor = (self / "bench_cli_floor").string();
    const std::string render = CORVANE_RENDER;
    const fs::path dir = base / ("cvn_bench_cli_" + std::to_string(getpid()));
    fs::create_directories(dir);

    std::printf("corvane-render against its floor; usable processors %d, load average %.1f\n", UsableProcessors(),
                LoadAverage());
    std::printf("%d rounds after a cold one, median (min .. max)\n", rounds);
    bool ok = true;
    for (const Project& p : Projects)
        ok = Compare(p, dir, rounds, render, floor) && ok;

    // Start-up: --help against a trivial program.
    std::vector<double> trivial, help, difference;
    for (int r = 0; r < 3 * rounds; ++r)
    {
        const Run t = Spawn({"/bin/true"});
        const Run h = Spawn({render, "--help"});
        trivial.push_back(t.seconds * 1000.0);
        help.push_back(h.seconds * 1000.0);
        difference.push_back((h.seconds - t.seconds) * 1000.0);
    }
    std::printf("  start-up: /bin/true %s ms, corvane-render --help %s ms, difference %s ms\n",
                Show(Summarise(trivial), "%.2f").c_str(), Show(Summarise(help), "%.2f").c_str(),
                Show(Summarise(difference), "%.2f").c_str());
    std::printf("load average at the end %.1f\n", LoadAverage());
    fs::remove_all(dir);
    return ok ? 0 : 1;
}
