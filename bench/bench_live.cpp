// SPDX-License-Identifier: GPL-3.0-or-later
// Live audition's speed, in the real window (offscreen) looping through a
// private PulseAudio server with a null sink:
//  - edit to ear: from a stroke's pointer move on the amplitude graph while
//    the loop plays until the first frame rendered from the edited curves
//    is handed to the sound server (the loop's log of handovers), medians
//    with min and max over rounds taken in turns: the realistic project
//    (2.5 s frames, 3 steps) with the automatic thread count and on one
//    thread, then the large one (10 s frames, 100 steps) on its own (its
//    renderings take 1.8 GB each); the sound server's own reported latency
//    (what it holds queued) is printed beside them;
//  - the window's longest event-loop gap: 30 s of looped playback of the
//    realistic project with a pointer move every 50 ms, the longest time
//    between two ticks of a 1 ms timer.
//
//   build/bench/bench_live [ROUNDS]

#include "BenchProjects.h"
#include "BenchRounds.h"
#include "FastSynthesisEngine.h"
#include "PulseServer.h"
#include "TCvnMainForm.h"
#include "TPaintBox.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

namespace
{

std::int64_t NowNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct Setup
{
    const char* name;
    double seconds; // of each frame
    int steps;
    int threads; // 0: automatic
};

// A window looping one project, a stroke held down on its amplitude graph.
class LiveWindow
{
public:
    explicit LiveWindow(const Setup& setup) : m_Setup(setup)
    {
        TCvnMainForm::EngineFactory = [threads = setup.threads](const SoundProject& project)
        {
            auto engine = std::make_unique<FastSynthesisEngine>(project);
            engine->SetThreadCount(threads);
            return std::unique_ptr<SynthesisEngine>(std::move(engine));
        };
        m_Form.show();
        BuildProject(m_Form.Project(), setup.seconds, 2024);
        m_Form.findChild<QLineEdit*>("LoopsEdit")->setText(QString::number(setup.steps));
        m_Form.findChild<QCheckBox*>("LoopCheckBox")->setChecked(true);
        m_Form.Loop().KeepLog(1); // the handovers with their times
        m_pBox = m_Form.findChild<TPaintBox*>("AmplPaintBox");
        m_Form.findChild<QPushButton*>("PlayButton")->click();
        QTest::mousePress(m_pBox, Qt::LeftButton, {}, QPoint(10, m_pBox->height() / 2));
        m_bPlaying = m_Form.Loop().IsPlaying();
    }

    bool Playing() const { return m_bPlaying; }

    // One pointer move of the stroke; the milliseconds until the rendering
    // of the edited curves was handed over, negative when none came.
    double Edit()
    {
        m_iMove = (m_iMove + 1) % 50;
        const QPoint to(10 + m_iMove * 4, m_pBox->height() / 4 + (m_iMove % 7) * 5);
        const std::int64_t start = NowNanoseconds();
        QTest::mouseMove(m_pBox, to);
        // The window hands the loop the rendering this move asked for (the
        // newest, held as the window's rendering); the loop's thread then
        // takes it over at its next write.
        const std::uint64_t before = m_Form.Loop().LastSerial();
        QElapsedTimer safety;
        safety.start();
        while (!(m_Form.Loop().LastSerial() != before && m_Form.Rendering() != nullptr))
        {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            if (safety.elapsed() > 60000) return -1.0;
        }
        for (;;)
        {
            const auto& handovers = m_Form.Loop().Handovers();
            if (!handovers.empty() && handovers.back().iSerial == m_Form.Loop().LastSerial())
                return (handovers.back().iNanoseconds - start) / 1e6;
            if (safety.elapsed() > 60000) return -1.0;
            std::this_thread::yield();
        }
    }

    double ServerLatencyMs() { return m_Form.Loop().Latency() * 1000.0 / SampleRate; }
    TCvnMainForm& Form() { return m_Form; }
    TPaintBox* Box() { return m_pBox; }

private:
    Setup m_Setup;
    TCvnMainForm m_Form;
    TPaintBox* m_pBox = nullptr;
    int m_iMove = 0;
    bool m_bPlaying = false;
};

void Report(const char* name, const std::vector<double>& ms, double serverMs, TCvnMainForm& form)
{
    const double seconds = form.Rendering() ? form.Rendering()->Count() / SampleRate : 0.0;
    std::printf("%-30s %s ms edit to hand-over (a %.0f s sound); server latency %.1f ms\n", name,
                Show(Summarise(ms), "%.1f").c_str(), seconds, serverMs);
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 21;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    PulseServer server;
    if (!server.Start())
    {
        std::fprintf(stderr, "bench_live: the private PulseAudio daemon did not start\n");
        return 1;
    }
    QApplication app(argc, argv);
    TCvnMainForm::MessageBoxHook = [](QWidget*, QMessageBox::Icon, const QString&,
                                      const QString& text, QMessageBox::StandardButtons)
    {
        std::fprintf(stderr, "message: %s\n", qPrintable(text));
        return QMessageBox::Ok;
    };

    // The realistic project, automatic threads and one thread, in turns.
    {
        const Setup setups[] = {{"realistic, automatic threads", 2.5, 3, 0},
                                {"realistic, one thread", 2.5, 3, 1}};
        std::vector<std::unique_ptr<LiveWindow>> windows;
        for (const Setup& setup : setups)
        {
            windows.push_back(std::make_unique<LiveWindow>(setup));
            if (!windows.back()->Playing())
            {
                std::fprintf(stderr, "bench_live: the loop did not start\n");
                return 1;
            }
        }
        std::vector<std::vector<double>> ms(windows.size());
        for (int r = 0; r < rounds; ++r)
            for (std::size_t k = 0; k < windows.size(); ++k)
                ms[k].push_back(windows[k]->Edit());
        for (std::size_t k = 0; k < windows.size(); ++k)
            Report(setups[k].name, ms[k], windows[k]->ServerLatencyMs(), windows[k]->Form());

        // The longest gap of the event loop with an edit every 50 ms.
        LiveWindow& live = *windows[0];
        std::int64_t last = NowNanoseconds();
        std::int64_t longest = 0;
        QTimer ticker;
        ticker.setTimerType(Qt::PreciseTimer);
        QObject::connect(&ticker, &QTimer::timeout,
                         [&]
                         {
                             const std::int64_t now = NowNanoseconds();
                             longest = std::max(longest, now - last);
                             last = now;
                         });
        int move = 0;
        QTimer editor;
        QObject::connect(&editor, &QTimer::timeout,
                         [&]
                         {
                             move = (move + 1) % 50;
                             QTest::mouseMove(
                                 live.Box(),
                                 QPoint(10 + move * 4, live.Box()->height() / 3 + move % 9));
                         });
        const std::size_t before = live.Form().Loop().Handovers().size();
        ticker.start(1);
        editor.start(50);
        last = NowNanoseconds();
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 30000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        ticker.stop();
        editor.stop();
        std::printf("event loop, 30 s looping with an edit every 50 ms: longest gap %.1f ms "
                    "(%zu renderings came in)\n",
                    longest / 1e6, live.Form().Loop().Handovers().size() - before);
    }

    // The large project on its own.
    {
        LiveWindow large({"large, automatic threads", 10.0, 100, 0});
        if (large.Playing())
        {
            std::vector<double> ms;
            for (int r = 0; r < std::max(3, rounds / 4); ++r)
                ms.push_back(large.Edit());
            Report("large, automatic threads", ms, large.ServerLatencyMs(), large.Form());
        }
        else
            std::printf("large: the loop did not start\n");
    }
    TCvnMainForm::EngineFactory = nullptr;
    TCvnMainForm::MessageBoxHook = nullptr;
    return 0;
}
