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
