// SPDX-License-Identifier: GPL-3.0-or-later
// One track-bar step of the Process dialog, offscreen, with the main window at
// its default size: the step rebuilds the frequency curve from the dialog's
// copy with the operation, clips it and has the graph repainted; a step is
// timed from the track bar's move until the frequency graph has painted.
//  - TrackBarStep/<kind>: the four operations; rippling is the slowest
//    (band-pass design, 500-point response and plot, a 20th-order pass over
//    8192 points, the repaint).
//  - RipplingInTurns: a rippling step and, as the reference, a repaint of the
//    same graph alone, taken in turns; medians with min and max of both, the
//    ratio of the medians, and the step's share of a 60 Hz display frame.
//
//   build/bench/bench_process          (QT_QPA_PLATFORM defaults to offscreen)

#include "BenchCounters.h"
#include "PaintCounter.h"
#include "TCvnMainForm.h"
#include "TPaintBox.h"
#include "TProcessForm.h"

#include <QApplication>
#include <QSlider>
#include <QTest>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

namespace
{

constexpr int FrequencyGraph = 1;

// The main window shown offscreen with the Process dialog bound to its
// frequency curve, as ProcessCurve binds it (the dialog is not shown: its
// modal loop would hold the benchmark).
struct Bench
{
    explicit Bench(ProcessKind eKind) : dialog(&form)
    {
        form.SetProcessForm(&dialog);
        form.show();
        bShown = QTest::qWaitForWindowExposed(&form);
        box = form.findChild<TPaintBox*>("FreqPaintBox");
        box->installEventFilter(&paints);
        GraphView& view = form.Graph(FrequencyGraph);
        Block& curve = view.GetCurve();
        for (int i = 0; i < curve.GetSize(); ++i)
            curve.m_pData[i] = 2.75 + std::sin(i / 400.0) + 0.1 * std::sin(i / 9.0);
        form.Project().Modulation.Fill(0.5, 0, -1);
        dialog.SetCurve(curve, eKind == pkModulation ? &form.Project().Modulation : nullptr);
        dialog.SetOperation(eKind, FrequencyGraph);
        double dMin = 0.0;
        double dMax = 0.0;
        view.GetRange(dMin, dMax);
        dialog.SetRange(dMin, dMax);
        QCoreApplication::processEvents();
    }

    // Waits until the graph has painted once more than before.
    void AwaitPaint(int before)
    {
        while (paints.count == before)
            QCoreApplication::processEvents();
    }

    // One track-bar step (between positions 5 and 6 of TrackBar1); seconds.
    double Step()
    {
        const int before = paints.count;
        const auto start = std::chrono::steady_clock::now();
        dialog.TrackBar1->setValue(dialog.TrackBar1->value() == 5 ? 6 : 5);
        AwaitPaint(before);
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

    // The reference: the same graph repainted without an operation; seconds.
    double RepaintOnly()
    {
        const int before = paints.count;
        const auto start = std::chrono::steady_clock::now();
        form.RepaintGraph(FrequencyGraph);
        AwaitPaint(before);
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

    TCvnMainForm form;
    TProcessForm dialog;
    TPaintBox* box = nullptr;
    PaintCounter paints;
    bool bShown = false;
};

void BM_TrackBarStep(benchmark::State& state)
{
    const auto eKind = static_cast<ProcessKind>(state.range(0));
    Bench bench(eKind);
    if (!bench.bShown)
    {
        state.SkipWithError("window not exposed");
        return;
    }
    bench.Step(); // first paint of the response image, caches warm
    for (auto _ : state)
        state.SetIterationTime(bench.Step());
}
BENCHMARK(BM_TrackBarStep)
    ->ArgName("kind")
    ->Arg(pkSmoothing)
    ->Arg(pkRippling)
    ->Arg(pkModulation)
    ->Arg(pkConstant)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_RipplingInTurns(benchmark::State& state)
{
    Bench bench(pkRippling);
    if (!bench.bShown)
    {
        state.SkipWithError("window not exposed");
        return;
    }
    bench.Step();
    bench.RepaintOnly();
    std::vector<double> steps;
    std::vector<double> repaints;
    for (auto _ : state)
    {
        const double step = bench.Step();
        const double repaint = bench.RepaintOnly();
        steps.push_back(step);
        repaints.push_back(repaint);
        state.SetIterationTime(step);
    }
    ReportMilliseconds(state, "step", steps);
    ReportMilliseconds(state, "repaint", repaints);
    state.counters["step_over_repaint"] = Median(steps) / Median(repaints);
    state.counters["frame_share"] = Median(steps) / (1.0 / 60.0);
}
BENCHMARK(BM_RipplingInTurns)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(400);

} // namespace

int main(int argc, char** argv)
{
    return RunWindowBenchmarks(argc, argv);
}
