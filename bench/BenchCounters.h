// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the window benchmarks share: times of many repetitions reported as
// Google Benchmark counters (median, min and max in milliseconds), and the
// main that runs them offscreen (beside a QApplication, or making their own).

#include "BenchRounds.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <string>
#include <utility>
#include <vector>

inline double Median(std::vector<double> v)
{
    return Summarise(std::move(v)).median;
}

// Counters NAME_median_ms, NAME_min_ms and NAME_max_ms of times in seconds.
inline void ReportMilliseconds(benchmark::State& state, const std::string& name,
                               const std::vector<double>& times)
{
    const Figure f = Summarise(times);
    state.counters[name + "_median_ms"] = f.median * 1000.0;
    state.counters[name + "_min_ms"] = f.min * 1000.0;
    state.counters[name + "_max_ms"] = f.max * 1000.0;
}

// Windows made from here on go to the offscreen platform, unless
// QT_QPA_PLATFORM names another.
inline void UseOffscreenPlatform()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

// Runs the benchmarks the command line selects; 1 for arguments it does not know.
inline int RunSelectedBenchmarks(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// Runs the benchmarks the command line selects with a QApplication on the
// offscreen platform (unless QT_QPA_PLATFORM names another).
inline int RunWindowBenchmarks(int argc, char** argv)
{
    UseOffscreenPlatform();
    QApplication app(argc, argv);
    return RunSelectedBenchmarks(argc, argv);
}
