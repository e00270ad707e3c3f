// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Files and programs seen from outside, for the tests of the file writers
// and of corvane-render: a file's bytes, a folder's names, a run of the
// renderer (its path in CORVANE_RENDER) with its output in a log file, and
// one processor to run on.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sched.h>
#include <sys/wait.h>

// The whole file; empty when it cannot be read.
inline std::string ReadAll(const std::filesystem::path& path)
{
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// The names in the folder, sorted.
inline std::vector<std::string> Listing(const std::filesystem::path& dir)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Keeps this process (and what it starts) on the processor it runs on, so
// that the renderer takes one thread and works piece after piece.
inline void PinToOneProcessor()
{
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    sched_setaffinity(0, sizeof(one), &one);
}

#ifdef CORVANE_RENDER
// Runs the renderer with the arguments, stdout and stderr into log; returns
// its exit status, -1 when it did not exit.
// With kilobytes, under an address-space limit of that many (ulimit -v).
inline int RunRender(const std::vector<std::string>& args, const std::filesystem::path& log,
                     long kilobytes = 0)
{
    std::string command =
        std::string(kilobytes > 0 ? "ulimit -v " + std::to_string(kilobytes) + " && exec '" : "'") +
        CORVANE_RENDER + "'";
    for (const std::string& a : args)
        command += " '" + a + "'";
    command += " >'" + log.string() + "' 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
#endif
