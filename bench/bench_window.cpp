// The main window's response times, offscreen at its default size:
//  - Launch: constructing the QApplication and the window, showing it and
//    processing events until all four graphs have painted. The first launch of
//    the process (fonts and the platform plugin loaded cold) is reported as the
//    counter cold_ms; the iterations measure later launches.
//  - StrokeRepaint: one pointer move of a stroke on the amplitude graph until
//    the repaint it requested has been painted.
//
//   build/bench/bench_window          (QT_QPA_PLATFORM defaults to offscreen)

#include "PaintCounter.h"
#include "TCvnMainForm.h"
#include "TPaintBox.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTest>

#include <benchmark/benchmark.h>

#include <chrono>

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

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    g_dColdSeconds = LaunchOnce();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
