// SPDX-License-Identifier: GPL-3.0-or-later
// The undo history with the main window offscreen at its default size:
//  - MemoryOf200Strokes: 200 strokes, each across the whole amplitude graph
//    (every point of the curve changed), drawn with the mouse; the history's
//    bytes in all and per stroke, beside a whole curve (64 KiB) and a whole
//    project (25 curves) per step.
//  - StrokeUndoInTurns: Ctrl+Z's action on the newest of those strokes until
//    the graph has painted, its redo likewise, and as the reference a repaint
//    of the same graph alone, taken in turns; medians with min and max, and
//    the ratio of the undo's median to the repaint's.
//
//   build/bench/bench_undo          (QT_QPA_PLATFORM defaults to offscreen)

#include "BenchCounters.h"
#include "PaintCounter.h"
#include "TCvnMainForm.h"
#include "TPaintBox.h"

#include <QAction>
#include <QApplication>
#include <QTest>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace
{

constexpr int AmplitudeGraph = 0;
constexpr int Strokes = 200;

struct Bench
{
    Bench()
    {
        form.show();
        bShown = QTest::qWaitForWindowExposed(&form);
        box = form.findChild<TPaintBox*>("AmplPaintBox");
        box->installEventFilter(&paints);
        QCoreApplication::processEvents();
    }

    // A stroke across the whole graph, from the left edge to the right one,
    // each at other rows than the one before (inside the plot area, where
    // rows are not clamped).
    void Stroke(int k)
    {
        const int h = box->height();
        const int y0 = 20 + k % (h - 40);
        QTest::mousePress(box, Qt::LeftButton, {}, QPoint(0, y0));
        QTest::mouseMove(box, QPoint(box->width() / 2, h - 1 - y0));
        QTest::mouseMove(box, QPoint(box->width() - 1, y0));
        QTest::mouseRelease(box, Qt::LeftButton, {}, QPoint(box->width() - 1, y0));
    }

    void DrawStrokes()
    {
        for (int k = 0; k < Strokes; ++k)
            Stroke(k);
        QCoreApplication::processEvents();
    }

    // Runs act and waits until the graph has painted; seconds.
    template <class Act> double UntilPainted(Act act)
    {
        const int before = paints.count;
        const auto start = std::chrono::steady_clock::now();
        act();
        while (paints.count == before)
            QCoreApplication::processEvents();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

    TCvnMainForm form;
    TPaintBox* box = nullptr;
    PaintCounter paints;
    bool bShown = false;
};

void BM_MemoryOf200Strokes(benchmark::State& state)
{
    for (auto _ : state)
    {
        Bench bench;
        if (!bench.bShown)
        {
            state.SkipWithError("window not exposed");
            return;
        }
        bench.DrawStrokes();
        const EditHistory& history = bench.form.History();
        const double bytes = static_cast<double>(history.Bytes());
        const double curve = PointsPerCurve * sizeof(double);
        state.counters["steps"] = bench.form.History().Stack().count();
        state.counters["history_MiB"] = bytes / (1 << 20);
        state.counters["bytes_per_stroke"] = bytes / Strokes;
        state.counters["per_stroke_over_curve"] = bytes / Strokes / curve;
        state.counters["over_whole_projects"] = bytes / (Strokes * 25 * curve);
        state.counters["cap_MiB"] = static_cast<double>(history.ByteCap()) / (1 << 20);
    }
}
BENCHMARK(BM_MemoryOf200Strokes)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_StrokeUndoInTurns(benchmark::State& state)
{
    Bench bench;
    if (!bench.bShown)
    {
        state.SkipWithError("window not exposed");
        return;
    }
    bench.DrawStrokes();
    QAction* pUndo = bench.form.UndoAction;
    QAction* pRedo = bench.form.RedoAction;
    bench.UntilPainted([&] { pUndo->trigger(); }); // warm
    bench.UntilPainted([&] { pRedo->trigger(); });
    std::vector<double> undos;
    std::vector<double> redos;
    std::vector<double> repaints;
    for (auto _ : state)
    {
        const double undo = bench.UntilPainted([&] { pUndo->trigger(); });
        const double redo = bench.UntilPainted([&] { pRedo->trigger(); });
        const double repaint = bench.UntilPainted([&] { bench.form.RepaintGraph(AmplitudeGraph); });
        undos.push_back(undo);
        redos.push_back(redo);
        repaints.push_back(repaint);
        state.SetIterationTime(undo);
    }
    ReportMilliseconds(state, "undo", undos);
    ReportMilliseconds(state, "redo", redos);
    ReportMilliseconds(state, "repaint", repaints);
    state.counters["undo_over_repaint"] = Median(undos) / Median(repaints);
}
BENCHMARK(BM_StrokeUndoInTurns)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(400);

} // namespace

int main(int argc, char** argv)
{
    return RunWindowBenchmarks(argc, argv);
}
