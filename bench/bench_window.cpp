// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's response times, offscreen at its default size:
//  - Launch: constructing the QApplication and the window, showing it and
//    processing events until all four graphs have painted. The first launch of
//    the process (fonts and the platform plugin loaded cold) is reported as the
//    counter cold_ms; the iterations measure later launches.
//  - StrokeRepaint: one pointer move of a stroke on the amplitude graph until
//    the repaint it requested has been painted.
//  - EscapeToIdle: Play on the large project (six 10 s frames, 100 steps)
//    rendered by the fast engine on one thread, Escape pressed once the given
//    share of its 500 steps has been reported (-1: as soon as the rendering
//    has begun); the time from Escape until
//    the progress bar is hidden (counter hidden_ms) and until Play has
//    returned with the shortened sound playing (the iteration time), and how
//    far the process's resident memory rose above what it was at Escape
//    (grew_mb, the peak in between).
//    For one core as well: taskset -c 0 build/bench/bench_window
//  - GraphRepaint: the window at a size (up to 3840x2160), the time axis
//    zoomed to a stretch of 8192 (whole), 1024 or as many points as the
//    graph has pixel columns (one point per pixel), the note grid shown:
//    one repaint of the frequency graph, from the request until painted;
//    the median, min and max of the iterations as counters.
//  - WheelZoom: one notch of Ctrl+wheel over the frequency graph (in to one
//    point per pixel, out to the whole frame, in turn) until all four graphs
//    have painted, as a wheel sends them; and bursts of five notches sent at once (faster than any
//    wheel), which must give one paint per graph (counter paints_per_burst),
//    not a queue of five.
//
//   build/bench/bench_window          (QT_QPA_PLATFORM defaults to offscreen)

#include "BenchCounters.h"
#include "BenchProjects.h"
#include "FastSynthesisEngine.h"
#include "MemoryWaveOut.h"
#include "PaintCounter.h"
#include "ResidentMemory.h"
#include "TCvnMainForm.h"
#include "TPaintBox.h"

#include <QApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace
{

char g_Name[] = "bench_window";
char* g_Argv[] = {g_Name, nullptr};

// One launch; returns the seconds it took.
double LaunchOnce()
{
    const auto start = std::chrono::steady_clock::now();
    int argc = 1;
    QApplication app(argc, g_Argv);
    TCvnMainForm form;
    const char* const names[] = {"AmplPaintBox", "FreqPaintBox", "DistPaintBox", "ModlPaintBox"};
    PaintCounter counters[4];
    for (int i = 0; i < 4; ++i)
        form.findChild<TPaintBox*>(names[i])->installEventFilter(&counters[i]);
    form.show();
    auto allPainted = [&] {
        for (const PaintCounter& c : counters)
            if (c.count == 0)
                return false;
        return true;
    };
    while (!allPainted())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const auto end = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(end - start).count();
}

double g_dColdSeconds = 0.0;

void BM_Launch(benchmark::State& state)
{
    for (auto _ : state)
        state.SetIterationTime(LaunchOnce());
    state.counters["cold_ms"] = g_dColdSeconds * 1000.0;
}
BENCHMARK(BM_Launch)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_StrokeRepaint(benchmark::State& state)
{
    int argc = 1;
    QApplication app(argc, g_Argv);
    TCvnMainForm form;
    form.show();
    if (!QTest::qWaitForWindowExposed(&form))
    {
        state.SkipWithError("window not exposed");
        return;
    }
    TPaintBox* box = form.findChild<TPaintBox*>("AmplPaintBox");
    PaintCounter counter;
    box->installEventFilter(&counter);
    QCoreApplication::processEvents();

    QTest::mousePress(box, Qt::LeftButton, {}, QPoint(10, 20));
    QCoreApplication::processEvents();
    int x = 10;
    int step = 3;
    for (auto _ : state)
    {
        x += step;
        if (x >= box->width() - 4 || x <= 4)
            step = -step;
        const int y = 20 + (x * 7) % (box->height() - 40);
        const int before = counter.count;
        const auto start = std::chrono::steady_clock::now();
        QMouseEvent move(QEvent::MouseMove, QPointF(x, y), box->mapToGlobal(QPointF(x, y)),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(box, &move);
        while (counter.count == before)
            QCoreApplication::processEvents();
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    QTest::mouseRelease(box, Qt::LeftButton, {}, QPoint(x, 20));
}
BENCHMARK(BM_StrokeRepaint)->UseManualTime()->Unit(benchmark::kMillisecond);

// Median, min and max of the times, in milliseconds, as counters.
void TimeCounters(benchmark::State& state, std::vector<double> ms)
{
    if (ms.empty()) return;
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["min_ms"] = ms.front();
    state.counters["max_ms"] = ms.back();
}

// An application with the window shown at the size the benchmark's first
// two arguments give and the notes on (the user's choice kept as it is);
// the benchmark is skipped when the window is not exposed.
struct SizedWindow
{
    explicit SizedWindow(benchmark::State& state)
    {
        form.Graph(1).SetNotesShown(true);
        form.resize(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
        form.show();
        bShown = QTest::qWaitForWindowExposed(&form);
        if (!bShown) state.SkipWithError("window not exposed");
        QCoreApplication::processEvents();
    }

    int argc = 1;
    QApplication app{argc, g_Argv};
    TCvnMainForm form;
    bool bShown = false;
};

void BM_GraphRepaint(benchmark::State& state)
{
    SizedWindow window(state);
    if (!window.bShown) return;
    TCvnMainForm& form = window.form;
    TPaintBox* box = form.findChild<TPaintBox*>("FreqPaintBox");
    const int points = state.range(2) > 0 ? static_cast<int>(state.range(2)) : box->width();
    form.Zoom().Show(1000, points);
    PaintCounter counter;
    box->installEventFilter(&counter);
    std::vector<double> ms;
    for (auto _ : state)
    {
        const int before = counter.count;
        const auto start = std::chrono::steady_clock::now();
        box->update();
        while (counter.count == before)
            QCoreApplication::processEvents();
        const auto end = std::chrono::steady_clock::now();
        const double seconds = std::chrono::duration<double>(end - start).count();
        ms.push_back(seconds * 1000.0);
        state.SetIterationTime(seconds);
    }
    TimeCounters(state, ms);
    state.counters["points"] = form.Zoom().Count();
    state.counters["columns"] = box->width();
}
// Window width, height, points shown (0: one per pixel column).
BENCHMARK(BM_GraphRepaint)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(200)
    ->ArgsProduct({{607}, {523}, {8192, 1024, 0}})
    ->ArgsProduct({{1920}, {1080}, {8192, 1024, 0}})
    ->ArgsProduct({{3840}, {2160}, {8192, 1024, 0}});

// A Ctrl+wheel notch over the box at column x; the handler runs at once.
void CtrlWheel(TPaintBox* box, int x, int iDelta)
{
    const QPointF at(x, box->height() / 2);
    QWheelEvent wheel(at, box->mapToGlobal(at), QPoint(), QPoint(0, iDelta), Qt::NoButton,
                      Qt::ControlModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(box, &wheel);
}

void BM_WheelZoom(benchmark::State& state)
{
    SizedWindow window(state);
    if (!window.bShown) return;
    TCvnMainForm& form = window.form;
    const char* const names[] = {"AmplPaintBox", "FreqPaintBox", "DistPaintBox", "ModlPaintBox"};
    PaintCounter counters[4];
    for (int i = 0; i < 4; ++i)
        form.findChild<TPaintBox*>(names[i])->installEventFilter(&counters[i]);
    TPaintBox* box = form.findChild<TPaintBox*>("FreqPaintBox");
    const int x = box->width() / 3;
    auto paintedSince = [&](const int(&before)[4])
    {
        for (int i = 0; i < 4; ++i)
            if (counters[i].count == before[i]) return false;
        return true;
    };
    std::vector<double> ms;
    TimeZoom& zoom = form.Zoom();
    int direction = 120; // in, until one point per pixel; then out to the whole frame
    for (auto _ : state)
    {
        if (direction > 0 && zoom.Count() <= box->width()) direction = -120;
        if (direction < 0 && zoom.IsWhole()) direction = 120;
        int before[4];
        for (int i = 0; i < 4; ++i)
            before[i] = counters[i].count;
        const auto start = std::chrono::steady_clock::now();
        CtrlWheel(box, x, direction);
        while (!paintedSince(before))
            QCoreApplication::processEvents();
        const auto end = std::chrono::steady_clock::now();
        const double seconds = std::chrono::duration<double>(end - start).count();
        ms.push_back(seconds * 1000.0);
        state.SetIterationTime(seconds);
    }
    TimeCounters(state, ms);
    // Bursts: five notches before the loop runs again.
    form.Zoom().Fit();
    QCoreApplication::processEvents();
    constexpr int Bursts = 10;
    int paints = 0;
    for (int b = 0; b < Bursts; ++b)
    {
        int before[4];
        for (int i = 0; i < 4; ++i)
            before[i] = counters[i].count;
        for (int k = 0; k < 5; ++k)
            CtrlWheel(box, x, b % 2 == 0 ? 120 : -120);
        while (!paintedSince(before))
            QCoreApplication::processEvents();
        // Whatever else was queued is handled before counting.
        for (int k = 0; k < 5; ++k)
            QCoreApplication::processEvents();
        for (int i = 0; i < 4; ++i)
            paints += counters[i].count - before[i];
    }
    state.counters["paints_per_burst"] = static_cast<double>(paints) / (4 * Bursts);
}
BENCHMARK(BM_WheelZoom)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(96)
    ->Args({607, 523})
    ->Args({1920, 1080})
    ->Args({3840, 2160});

// Notes when a widget is hidden.
class HideWatch : public QObject
{
public:
    std::chrono::steady_clock::time_point when{};

protected:
    bool eventFilter(QObject*, QEvent* pEvent) override
    {
        if (pEvent->type() == QEvent::Hide) when = std::chrono::steady_clock::now();
        return false;
    }
};

void BM_EscapeToIdle(benchmark::State& state)
{
    int argc = 1;
    QApplication app(argc, g_Argv);
    MemoryWaveOut device;
    SetWaveOutBackend(&device);
    TCvnMainForm::EngineFactory = [](const SoundProject& project)
    {
        auto engine = std::make_unique<FastSynthesisEngine>(project);
        engine->SetThreadCount(1);
        return engine;
    };
    constexpr int Steps = 100;
    // A negative share: Escape as soon as the rendering has begun, before any
    // step is reported.
    const bool atStart = state.range(0) < 0;
    const int escapeAt = std::max(1, static_cast<int>(5 * Steps * state.range(0) / 100));
    double hiddenMs = 0.0, grewMb = 0.0;
    for (auto _ : state)
    {
        TCvnMainForm form;
        BuildProject(form.Project(), 10.0, 2025);
        form.findChild<QLineEdit*>("LoopsEdit")->setText(QString::number(Steps));
        form.show();
        auto* progress = form.findChild<QProgressBar*>("ProgressBar1");
        HideWatch watch;
        progress->installEventFilter(&watch);
        std::chrono::steady_clock::time_point escaped{};
        ResidentMemory atEscape;
        const auto escape = [&]
        {
            atEscape = ResidentMemory::Read();
            ResidentMemory::ResetPeak();
            escaped = std::chrono::steady_clock::now();
            QTest::keyClick(&form, Qt::Key_Escape);
        };
        if (atStart)
            QTimer::singleShot(0, &form, escape); // the first event the rendering's loop takes
        else
            QObject::connect(progress, &QProgressBar::valueChanged, progress,
                             [&](int v)
                             {
                                 if (v == escapeAt) escape();
                             });
        QTest::mouseClick(form.findChild<QPushButton*>("PlayButton"), Qt::LeftButton);
        const auto idle = std::chrono::steady_clock::now();
        if (escaped == std::chrono::steady_clock::time_point{} || !device.Playing())
        {
            state.SkipWithError("the rendering was not stopped, or nothing plays");
            break;
        }
        grewMb += ResidentMemory::Read().peak - atEscape.now;
        hiddenMs += std::chrono::duration<double, std::milli>(watch.when - escaped).count();
        state.SetIterationTime(std::chrono::duration<double>(idle - escaped).count());
    }
    state.counters["hidden_ms"] = benchmark::Counter(hiddenMs, benchmark::Counter::kAvgIterations);
    state.counters["grew_mb"] = benchmark::Counter(grewMb, benchmark::Counter::kAvgIterations);
    TCvnMainForm::EngineFactory = nullptr;
    SetWaveOutBackend(nullptr);
}
// The argument: the share of the steps reported before Escape, in percent
// (-1: Escape as soon as the rendering has begun).
BENCHMARK(BM_EscapeToIdle)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Arg(-1)
    ->Arg(0)
    ->Arg(50)
    ->Arg(90)
    ->Iterations(1)
    ->Repetitions(5)
    ->ComputeStatistics("min", [](const std::vector<double>& v)
                        { return *std::min_element(v.begin(), v.end()); })
    ->ComputeStatistics("max", [](const std::vector<double>& v)
                        { return *std::max_element(v.begin(), v.end()); });

} // namespace

int main(int argc, char** argv)
{
    // Each benchmark makes its own application, the first one timed cold.
    UseOffscreenPlatform();
    g_dColdSeconds = LaunchOnce();
    return RunSelectedBenchmarks(argc, argv);
}
