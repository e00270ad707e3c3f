// SPDX-License-Identifier: GPL-3.0-or-later
// Opening the preview window on a frame of 10 s, offscreen, beside the main
// window as the program runs it:
//  - Open: from showing the window until both paint boxes have painted the
//    frame: its rendering, the 16-bit signal, the analysis of its 1721
//    windows, the selection in the main window and the painting.
//  - the parts of it alone: RenderFrame of the program's engine, the
//    spectrogram of the rendered frame, and painting the two boxes.
// Each figure is the median of 9 repetitions, with their min and max.
//
//   build/bench/bench_preview          (QT_QPA_PLATFORM defaults to offscreen)

#include "RandomCurves.h"
#include "Spectrogram.h"
#include "SynthesisEngine.h"
#include "TCvnMainForm.h"
#include "TPaintBox.h"
#include "TPreviewForm.h"

#include <QApplication>
#include <QFrame>
#include <QTest>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

namespace
{

// Notes when a paint box paints after the preview has taken a new
// spectrogram (and with it the new frame).
class NewFramePaints : public QObject
{
public:
    NewFramePaints(TPreviewForm& preview) : m_Preview(preview) {}
    void Expect(const QImage* pOld)
    {
        m_pOld = pOld;
        bSignal = bSpectra = false;
    }
    bool bSignal = false, bSpectra = false;

protected:
    bool eventFilter(QObject* pWatched, QEvent* pEvent) override
    {
        if (pEvent->type() == QEvent::Paint && m_Preview.Spectra().GetBitmap() != m_pOld)
        {
            if (pWatched == m_Preview.SignalPaintBox) bSignal = true;
            if (pWatched == m_Preview.SpectraPaintBox) bSpectra = true;
        }
        return false;
    }

private:
    TPreviewForm& m_Preview;
    const QImage* m_pOld = nullptr;
};

// The two windows with frame 0 of 10 s of random curves, the preview shown once.
struct Windows
{
    TCvnMainForm main;
    TPreviewForm preview{&main};
    NewFramePaints paints{preview};

    Windows()
    {
        main.SetPreviewForm(&preview);
        SeedRandom(4242);
        SoundProject& p = main.Project();
        p.Randomize();
        for (int k = 0; k < PointsPerCurve; ++k)
            p.CurrentDistortion.m_pData[k] = 0.2 + 0.6 * k / PointsPerCurve;
        p.CurrentDuration = 10.0;
        p.SyncCurrentFrame();
        main.show();
        if (!QTest::qWaitForWindowExposed(&main)) qFatal("the main window was not exposed");
        preview.SignalPaintBox->installEventFilter(&paints);
        preview.SpectraPaintBox->installEventFilter(&paints);
    }

    // Shows the preview as the Pre&view button does and waits until both
    // boxes have painted the frame; the seconds it took.
    double Open()
    {
        preview.hide();
        QCoreApplication::processEvents();
        paints.Expect(preview.Spectra().GetBitmap());
        const auto start = std::chrono::steady_clock::now();
        main.Project().SyncCurrentFrame();
        preview.show();
        while (!paints.bSignal || !paints.bSpectra)
            QCoreApplication::processEvents();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
};

Windows* g_pWindows = nullptr; // made in main, inside the application's life

Windows& TheWindows()
{
    return *g_pWindows;
}

template <class F> void Timed(benchmark::State& state, F f)
{
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        f();
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}

void BM_Open(benchmark::State& state)
{
    Windows& w = TheWindows();
    w.Open(); // warm: the first showing also lays the window out
    for (auto _ : state)
        state.SetIterationTime(w.Open());
}

void BM_RenderFrame(benchmark::State& state)
{
    Windows& w = TheWindows();
    std::unique_ptr<SynthesisEngine> engine = MakeDefaultEngine(w.main.Project());
    Block out;
    Timed(state, [&] { benchmark::DoNotOptimize(engine->RenderFrame(0, out)); });
}

void BM_Spectrogram(benchmark::State& state)
{
    Windows& w = TheWindows();
    if (w.preview.FrameBlock().GetSize() < 441000) w.Open();
    const Block frame = w.preview.FrameBlock();
    Timed(state,
          [&] { benchmark::DoNotOptimize(ComputeSpectrogram(frame, SpectrogramWindow).image); });
}

void BM_Paint(benchmark::State& state)
{
    Windows& w = TheWindows();
    if (!w.preview.isVisible()) w.Open();
    Timed(state, [&] { w.preview.PaintPanel->repaint(); });
}

double Min(const std::vector<double>& v)
{
    return *std::min_element(v.begin(), v.end());
}
double Max(const std::vector<double>& v)
{
    return *std::max_element(v.begin(), v.end());
}

void Configure(benchmark::internal::Benchmark* b)
{
    b->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(9)
        ->ComputeStatistics("min", Min)
        ->ComputeStatistics("max", Max)
        ->ReportAggregatesOnly(true);
}

BENCHMARK(BM_Open)->Apply(Configure)->Iterations(5);
BENCHMARK(BM_RenderFrame)->Apply(Configure)->Iterations(5);
BENCHMARK(BM_Spectrogram)->Apply(Configure)->Iterations(5);
BENCHMARK(BM_Paint)->Apply(Configure)->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setApplicationName("Corvane");
    Windows windows;
    g_pWindows = &windows;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
