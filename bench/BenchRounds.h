// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Timing helpers the rendering benchmarks share: a figure is the median of
// several rounds with their min and max; the sides compared are timed in
// turns within each round, so that a machine whose speed drifts moves them
// alike; a cold figure is taken in a fresh child process (nothing of the
// heap, the thread pool or the page cache of earlier renderings to reuse).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

// Median, min and max of some measurements.
struct Figure
{
    double median = 0.0, min = 0.0, max = 0.0;
};

inline Figure Summarise(std::vector<double> values)
{
    Figure f;
    if (values.empty())
        return f;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    f.median = n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
    f.min = values.front();
    f.max = values.back();
    return f;
}

// "median (min .. max)" with the given printf format for each number.
inline std::string Show(const Figure& f, const char* format = "%.3f")
{
    char a[32], b[32], c[32];
    std::snprintf(a, sizeof a, format, f.median);
    std::snprintf(b, sizeof b, format, f.min);
    std::snprintf(c, sizeof c, format, f.max);
    return std::string(a) + " (" + b + " .. " + c + ")";
}

// Seconds that fn takes.
inline double Seconds(const std::function<void()>& fn)
{
    const auto t0 = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// What fn returns, run in a fresh child process; negative when the child
// failed. The calling process must not run threads of its own (the child
// inherits none of them).
inline double InChild(const std::function<double()>& fn)
{
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return -1.0;
    const pid_t pid = fork();
    if (pid < 0)
        return -1.0;
    if (pid == 0)
    {
        close(pipeEnds[0]);
        const double value = fn();
        const ssize_t written = write(pipeEnds[1], &value, sizeof value);
        _exit(written == sizeof value ? 0 : 1);
    }
    close(pipeEnds[1]);
    double value = -1.0;
    if (read(pipeEnds[0], &value, sizeof value) != sizeof value)
        value = -1.0;
    close(pipeEnds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? value : -1.0;
}

// A field of /proc/self/status in kilobytes ("VmHWM", "VmRSS"); -1 when absent.
inline long StatusKilobytes(const char* field)
{
    std::ifstream status("/proc/self/status");
    const std::string wanted = std::string(field) + ":";
    for (std::string name; status >> name;)
    {
        if (name == wanted)
        {
            long value = -1;
            status >> value;
            return value;
        }
        std::getline(status, name);
    }
    return -1;
}

// The count of a line of /proc/vmstat ("compact_stall", "thp_fault_alloc").
inline long VmStat(const char* field)
{
    std::ifstream stat("/proc/vmstat");
    std::string name;
    long value = 0;
    while (stat >> name >> value)
        if (name == field)
            return value;
    return -1;
}

// The load average of the last minute, as the machine reports it.
inline double LoadAverage()
{
    std::ifstream load("/proc/loadavg");
    double one = -1.0;
    load >> one;
    return one;
}
