// SPDX-License-Identifier: GPL-3.0-or-later
// End to end on Wayland: starts a headless Wayland compositor (weston, its
// output at scale 2) in a private runtime folder, starts Corvane in it as a
// Wayland session starts a program (XDG_SESSION_TYPE=wayland, no X display,
// no platform chosen), takes screenshots of the output and finds the four
// graphs of the main window in them, each plot filling its box. Every wait
// is for an event: the compositor's socket appearing, a screenshot program
// ending with its file written; the deadlines are only a safety net.

#include "EditingTestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

using namespace editing_test;

namespace
{

constexpr int OutputScale = 2;
constexpr int SafetyMs = 60000; // a correct run never comes near it

// A run of one colour along a row: [x0, x1].
struct PixelRun
{
    int y;
    int x0;
    int x1;
};

// The plot area's own colours: the silver of its frame or grey area, with
// the grey of the grid's dots on the frame's top line, and the black of a
// curve at the top of its range, which is drawn on that line (the random
// curves of a fresh start reach it now and then).
bool IsPlotEdge(QRgb c)
{
    return c == Silver || c == Grey || c == Black;
}

// The longest run of the plot area's edge colours in row y.
PixelRun LongestEdgeRun(const QImage& image, int y)
{
    PixelRun best{y, 0, -1};
    int start = -1;
    for (int x = 0; x <= image.width(); ++x)
    {
        const bool bOn = x < image.width() && IsPlotEdge(At(image, x, y));
        if (bOn && start < 0) start = x;
        if (!bOn && start >= 0)
        {
            if (x - 1 - start > best.x1 - best.x0) best = {y, start, x - 1};
            start = -1;
        }
    }
    return best;
}

// The run of colour in row y through x.
PixelRun RunThrough(const QImage& image, int y, int x, QRgb colour)
{
    if (At(image, x, y) != colour) return {y, x, x - 1};
    int x0 = x;
    int x1 = x;
    while (x0 > 0 && At(image, x0 - 1, y) == colour)
        --x0;
    while (x1 + 1 < image.width() && At(image, x1 + 1, y) == colour)
        ++x1;
    return {y, x0, x1};
}

// One graph found in a screenshot: the top row of its plot area's silver
// (the frame's top line, or the grey area's first row) and that row's run.
struct FoundGraph
{
    PixelRun plotTop;
    int plotRows; // rows from the plot's top to its last silver row
};

// Graphs are the rows where a run of silver (and the grid's grey) at least
// minWidth long starts a plot area: a frame's top line or a grey area's
// first row, whose left and right columns then stay silver (or the curve's
// black) for more than a few rows.
std::vector<FoundGraph> FindGraphs(const QImage& image, int minWidth)
{
    auto width = [&](int y)
    {
        const PixelRun r = LongestEdgeRun(image, y);
        return r.x1 - r.x0 + 1;
    };
    auto edge = [&](int x, int y)
    {
        const QRgb c = At(image, x, y);
        return c == Silver || c == Black;
    };
    std::vector<FoundGraph> graphs;
    for (int y = 1; y < image.height(); ++y)
    {
        if (width(y) < minWidth || width(y - 1) >= minWidth) continue;
        const PixelRun run = LongestEdgeRun(image, y);
        int bottom = y;
        while (bottom + 1 < image.height() && edge(run.x0, bottom + 1) && edge(run.x1, bottom + 1))
            ++bottom;
        if (bottom - y < 20) continue; // a line of some other control, or a frame's bottom
        graphs.push_back({run, bottom - y + 1});
        y = bottom;
    }
    return graphs;
}

class Wayland : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_Runtime.isValid());
        ASSERT_EQ(chmod(QFile::encodeName(m_Runtime.path()).constData(), 0700), 0);
        ASSERT_FALSE(QStandardPaths::findExecutable("weston").isEmpty())
            << "weston is missing (scripts/deps.sh installs it)";
        ASSERT_FALSE(QStandardPaths::findExecutable("weston-screenshooter").isEmpty());
        m_Env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "QT_QPA_PLATFORM", "QT_SCALE_FACTOR", "WAYLAND_DISPLAY",
                                 "QT_QPA_PLATFORMTHEME", "XDG_CURRENT_DESKTOP"})
            m_Env.remove(name);
        m_Env.insert("XDG_RUNTIME_DIR", m_Runtime.path());
        m_Env.insert("HOME", m_Runtime.path());
    }

    void TearDown() override
    {
        for (QProcess* p : {&m_Program, &m_Compositor})
            if (p->state() != QProcess::NotRunning)
            {
                p->terminate();
                if (!p->waitForFinished(10000)) p->kill();
                p->waitForFinished(10000);
            }
    }

    // Runs the event loop until done() holds, rechecked whenever check fires;
    // false at the safety deadline.
    template <class Signal, class Source, class Done>
    bool WaitFor(Source* pSource, Signal signal, Done done)
    {
        if (done()) return true;
        QEventLoop loop;
        QObject::connect(pSource, signal, &loop,
                         [&]
                         {
                             if (done()) loop.quit();
                         });
        QTimer::singleShot(SafetyMs, &loop, &QEventLoop::quit);
        loop.exec();
        return done();
    }

    // Starts the compositor and waits for its socket to appear.
    void StartCompositor()
    {
        const QString socket = m_Runtime.filePath(SocketName);
        QFileSystemWatcher watcher({m_Runtime.path()});
        // No on-screen keyboard: it would come up over the window's lower
        // graphs whenever a text field has the focus. No animations: on a
        // busy machine the shell's fade-in could still be dimming the
        // output when the safety deadline came.
        QFile config(m_Runtime.filePath("weston.ini"));
        ASSERT_TRUE(config.open(QIODevice::WriteOnly));
        config.write("[input-method]\npath=\n[shell]\nstartup-animation=none\nanimation=none\n"
                     "close-animation=none\nfocus-animation=none\n");
        config.close();
        m_Compositor.setProcessEnvironment(m_Env);
        m_Compositor.setProcessChannelMode(QProcess::MergedChannels);
        m_Compositor.setStandardOutputFile(m_Runtime.filePath("weston.log"));
        m_Compositor.start("weston",
                           {"--backend=headless-backend.so", "--use-pixman",
                            QString("--scale=%1").arg(OutputScale), "--width=1800", "--height=1500",
                            "--idle-time=0", "--debug", "--config=" + config.fileName(),
                            QString("--socket=%1").arg(SocketName)});
        ASSERT_TRUE(m_Compositor.waitForStarted(SafetyMs));
        const bool bUp = WaitFor(&watcher, &QFileSystemWatcher::directoryChanged,
                                 [&] {
                                     return QFileInfo(socket).exists() ||
                                            m_Compositor.state() == QProcess::NotRunning;
                                 });
        ASSERT_TRUE(bUp && QFileInfo(socket).exists()) << "no compositor socket; see " << Log();
        m_Env.insert("WAYLAND_DISPLAY", SocketName);
    }

    // One screenshot of the output, once the screenshot program has ended
    // and its file is written.
    QImage Screenshot()
    {
        QDir shots(m_Runtime.filePath("shots"));
        shots.removeRecursively();
        QDir(m_Runtime.path()).mkpath("shots");
        QProcess shooter;
        shooter.setProcessEnvironment(m_Env);
        shooter.setWorkingDirectory(shots.path());
        shooter.setProcessChannelMode(QProcess::MergedChannels);
        shooter.start("weston-screenshooter", {});
        if (!shooter.waitForStarted(SafetyMs) || !shooter.waitForFinished(SafetyMs)) return {};
        const QStringList files = shots.entryList({"*.png"}, QDir::Files);
        if (shooter.exitCode() != 0 || files.size() != 1)
        {
            ADD_FAILURE() << "weston-screenshooter: " << shooter.readAll().toStdString();
            return {};
        }
        return QImage(shots.filePath(files.front())).convertToFormat(QImage::Format_RGB32);
    }

    std::string Log() const { return m_Runtime.filePath("weston.log").toStdString(); }

    static constexpr const char* SocketName = "corvane-test";
    QTemporaryDir m_Runtime;
    QProcessEnvironment m_Env;
    QProcess m_Compositor;
    QProcess m_Program;
};

TEST_F(Wayland, MainWindowRunsNativelyAndEachGraphFillsItsBox)
{
    StartCompositor();
    ASSERT_FALSE(HasFatalFailure());

    // As a Wayland session starts a program: its session type, no X display.
    QProcessEnvironment env = m_Env;
    env.insert("XDG_SESSION_TYPE", "wayland");
    m_Program.setProcessEnvironment(env);
    m_Program.setProcessChannelMode(QProcess::MergedChannels);
    m_Program.setStandardOutputFile(m_Runtime.filePath("corvane.log"));
    m_Program.start(CORVANE, {});
    ASSERT_TRUE(m_Program.waitForStarted(SafetyMs));

    // Screenshots until the window is on the output, each taken when the
    // last has been written; the program must keep running meanwhile.
    QElapsedTimer clock;
    clock.start();
    QImage shot;
    std::vector<FoundGraph> graphs;
    while (clock.elapsed() < SafetyMs && m_Program.state() == QProcess::Running)
    {
        shot = Screenshot();
        ASSERT_FALSE(shot.isNull());
        graphs = FindGraphs(shot, 100 * OutputScale);
        if (graphs.size() >= 4) break;
    }
    ASSERT_EQ(m_Program.state(), QProcess::Running)
        << "Corvane ended; see " << m_Runtime.filePath("corvane.log").toStdString();
    // The last screenshot stays in the working folder for a look.
    const QString kept = QDir::current().filePath("e2e_wayland.png");
    shot.save(kept);
    ASSERT_EQ(graphs.size(), 4u) << "the four graphs were not found on the output ("
                                 << kept.toStdString() << ")";

    for (std::size_t i = 0; i < graphs.size(); ++i)
    {
        const PixelRun plot = graphs[i].plotTop;
        // The white label band above the plot area, through its middle: the
        // box's width, which the plot area spans from edge to edge.
        // (The window's panel may add its white highlight line, one logical
        // pixel wide, on the left.)
        const PixelRun band = RunThrough(shot, plot.y - 2, (plot.x0 + plot.x1) / 2, White);
        EXPECT_NEAR(band.x0, plot.x0, OutputScale) << "graph " << i;
        EXPECT_NEAR(band.x1, plot.x1, OutputScale) << "graph " << i;
        // Beyond the box's edges lies something else than the picture.
        EXPECT_NE(At(shot, band.x1 + 1, plot.y - 2), White) << "graph " << i;
        // The boxes have the same size.
        EXPECT_EQ(plot.x0, graphs[0].plotTop.x0) << "graph " << i;
        EXPECT_EQ(plot.x1, graphs[0].plotTop.x1) << "graph " << i;
        EXPECT_NEAR(graphs[i].plotRows, graphs[0].plotRows, 2 * OutputScale) << "graph " << i;
    }
    // The window draws at the output's scale itself, not a picture of half
    // the size doubled by the compositor: some aligned 2 by 2 block of the
    // amplitude graph holds the curve's black in part only.
    const PixelRun plot = graphs[0].plotTop;
    int mixed = 0;
    for (int y = plot.y - plot.y % 2; y + 1 < plot.y + graphs[0].plotRows; y += 2)
        for (int x = plot.x0 - plot.x0 % 2; x + 1 <= plot.x1; x += 2)
        {
            const int black = (At(shot, x, y) == Black) + (At(shot, x + 1, y) == Black) +
                              (At(shot, x, y + 1) == Black) + (At(shot, x + 1, y + 1) == Black);
            mixed += black > 0 && black < 4;
        }
    EXPECT_GT(mixed, 0);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
