// SPDX-License-Identifier: GPL-3.0-or-later
// Live audition in the main window, offscreen on the in-memory devices:
// the L&oop box, gapless looped Play, every kind of change heard while the
// loop plays (rendered again in the background and taken over at the index
// played), Stop, a lost server, and Play without Loop left as it was.

#include "LivePosition.h"
#include "LoopCheck.h"
#include "MemoryLoopOut.h"
#include "MemoryWaveOut.h"
#include "PlayButton.h"
#include "SynthesisEngine.h"
#include "TCvnMainForm.h"
#include "TPaintBox.h"
#include "TProcessForm.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace
{

void Pump()
{
    for (int i = 0; i < 3; ++i)
    {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

class LiveTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetWaveOutBackend(&m_Memory);
        SetLoopBackend(&m_LoopMemory);
        TCvnMainForm::MessageBoxHook = [this](QWidget*, QMessageBox::Icon, const QString&,
                                              const QString& text, QMessageBox::StandardButtons)
        {
            m_Messages.push_back(text);
            return QMessageBox::No;
        };
        m_pForm = std::make_unique<TCvnMainForm>();
        m_pProcess = new TProcessForm(m_pForm.get());
        m_pForm->SetProcessForm(m_pProcess);
        m_pForm->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_pForm.get()));
        Find<QLineEdit>("LoopsEdit")->setText("1");
        Pump();
    }

    void TearDown() override
    {
        m_pForm.reset();
        TCvnMainForm::MessageBoxHook = nullptr;
        SetLoopBackend(nullptr);
        SetWaveOutBackend(nullptr);
    }

    template <class T> T* Find(const char* name)
    {
        T* p = m_pForm->findChild<T*>(name);
        EXPECT_NE(p, nullptr) << name;
        return p;
    }
    QString PlayCaption() { return Find<QPushButton>("PlayButton")->text(); }
    void Click(const char* name) { QTest::mouseClick(Find<QPushButton>(name), Qt::LeftButton); }
    void ClickBox(const char* name)
    {
        auto* box = Find<QCheckBox>(name);
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
    }

    // The project's sound as it stands, rendered apart from the window.
    LoopOutput::Sound ProjectSound()
    {
        SoundProject copy = m_pForm->Project();
        copy.SyncCurrentFrame();
        std::unique_ptr<SynthesisEngine> engine = MakeDefaultEngine(copy);
        Block block = engine->Render(Find<QLineEdit>("LoopsEdit")->text().toInt());
        return std::make_shared<RenderedSound>(std::move(block), 44100);
    }

    // The window holds a rendering with the 16-bit samples of expected.
    void ExpectHeldRendering(const RenderedSound& expected)
    {
        ASSERT_NE(m_pForm->Rendering(), nullptr);
        ASSERT_EQ(m_pForm->Rendering()->Count(), expected.Count());
        std::vector<std::int16_t> held(expected.Count()), made(expected.Count());
        m_pForm->Rendering()->Samples(0, expected.Count(), held.data());
        expected.Samples(0, expected.Count(), made.data());
        EXPECT_EQ(held, made);
    }

    // Ticks Loop and presses Play; the loop keeps its log.
    void StartLoop()
    {
        ClickBox("LoopCheckBox");
        ASSERT_TRUE(Find<QCheckBox>("LoopCheckBox")->isChecked());
        m_pForm->Loop().KeepLog(44100 * 60);
        Click("PlayButton");
        ASSERT_EQ(PlayCaption(), "Sto&p");
        ASSERT_TRUE(m_LoopMemory.Running());
        m_Sounds[m_pForm->Loop().LastSerial()] = ProjectSound();
    }

    // Waits until the window has handed the loop the rendering of the
    // project as it now stands (it then holds it as its rendering), then
    // plays on through its crossfade; false after a safety net of 60 s.
    // The device asks for nothing meanwhile, so renderings superseded on
    // the way never come in.
    bool PlayUntilHandover(std::uint64_t iSerialBefore)
    {
        bool bLate = false;
        QTimer deadline;
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, [&] { bLate = true; });
        deadline.start(60000);
        while (!(m_pForm->Rendering() && m_pForm->Loop().LastSerial() != iSerialBefore) && !bLate)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (bLate) return false;
        const std::size_t before = m_pForm->Loop().Handovers().size();
        m_LoopMemory.Advance(LoopOutput::CrossfadeSamples + 100);
        return m_pForm->Loop().Handovers().size() == before + 1 &&
               m_pForm->Loop().Handovers().back().iSerial == m_pForm->Loop().LastSerial();
    }

    // After a change: the rendering that came in is the project's sound as
    // it now stands, the window holds it as its rendering, and every frame
    // played so far is the right sound's at the right index.
    void ExpectChangeHeard(const char* what, std::uint64_t iSerialBefore)
    {
        SCOPED_TRACE(what);
        ASSERT_TRUE(PlayUntilHandover(iSerialBefore));
        const LoopOutput::Sound expected = ProjectSound();
        m_Sounds[m_pForm->Loop().Handovers().back().iSerial] = expected;
        ExpectHeldRendering(*expected);
        EXPECT_EQ(m_pForm->Loop().Log(), m_LoopMemory.Played());
        EXPECT_TRUE(loopcheck::MatchesHandovers(m_pForm->Loop().Log(), m_pForm->Loop().Handovers(),
                                                m_Sounds));
        // Still the one loop, the button unchanged, nothing played once.
        EXPECT_EQ(m_LoopMemory.Starts(), 1);
        EXPECT_EQ(PlayCaption(), "Sto&p");
        EXPECT_EQ(m_Memory.OpenAttempts(), 0);
    }

    MemoryWaveOut m_Memory;
    MemoryLoopOut m_LoopMemory;
    std::vector<QString> m_Messages;
    std::unique_ptr<TCvnMainForm> m_pForm;
    TProcessForm* m_pProcess = nullptr;
    loopcheck::Sounds m_Sounds;
};

TEST_F(LiveTest, LoopIsOffAtStartUpAndPlayWithoutItPlaysOnceAsBefore)
{
    auto* box = Find<QCheckBox>("LoopCheckBox");
    EXPECT_EQ(box->text(), "L&oop");
    EXPECT_FALSE(box->isChecked());
    Click("PlayButton");
    EXPECT_EQ(PlayCaption(), "Sto&p");
    EXPECT_EQ(m_Memory.OpenCount(), 1);
    EXPECT_EQ(m_LoopMemory.Starts(), 0);
    // Ticking Loop while the sound plays once changes nothing of it; Stop stops it.
    ClickBox("LoopCheckBox");
    EXPECT_TRUE(m_Memory.Playing());
    Click("PlayButton");
    Pump();
    EXPECT_EQ(PlayCaption(), "&Play");
    EXPECT_EQ(m_Memory.OpenDevices(), 0);
    EXPECT_EQ(m_LoopMemory.Starts(), 0);
}

TEST_F(LiveTest, LoopedPlayRepeatsTheSoundWithoutAGapUntilStop)
{
    StartLoop();
    const LoopOutput::Sound sound = m_Sounds.begin()->second;
    const std::int64_t frames = sound->Count() * 3 + 1234;
    for (std::int64_t done = 0; done < frames; done += 40000)
        m_LoopMemory.Advance(std::min<std::int64_t>(40000, frames - done));
    Pump();
    ASSERT_EQ(m_LoopMemory.Played().size(), std::size_t(frames));
    for (std::int64_t f = 0; f < frames; ++f)
        ASSERT_EQ(m_LoopMemory.Played()[f], loopcheck::At(*sound, f)) << f;
    EXPECT_EQ(PlayCaption(), "Sto&p");
    Click("PlayButton");
    Pump();
    EXPECT_EQ(PlayCaption(), "&Play");
    EXPECT_FALSE(m_LoopMemory.Running());
    EXPECT_NE(m_pForm->Rendering(), nullptr) << "the rendering stays cached";
    EXPECT_TRUE(m_Messages.empty());
    EXPECT_EQ(m_Memory.OpenAttempts(), 0);
}

TEST_F(LiveTest, EveryKindOfChangeIsHeardWhileTheLoopPlays)
{
    StartLoop();
    m_LoopMemory.Advance(5000);
    TPaintBox* amplitude = m_pForm->findChild<TPaintBox*>("AmplPaintBox");
    const int th = LabelBandHeight(*amplitude);

    struct Change
    {
        const char* what;
        std::function<void()> make;
    };
    const Change changes[] = {
        // A stroke is heard from its press and from each move, before its release.
        {"press", [&] { QTest::mousePress(amplitude, Qt::LeftButton, {}, QPoint(30, th + 5)); }},
        {"move", [&] { QTest::mouseMove(amplitude, QPoint(200, th + 40)); }},
        {"release and duration",
         [&]
         {
             QTest::mouseRelease(amplitude, Qt::LeftButton, {}, QPoint(200, th + 40));
             Find<QSlider>("DurationTrackBar")->setValue(3);
         }},
        {"steps", [&] { Find<QLineEdit>("LoopsEdit")->setText("2"); }},
        {"bass", [&] { ClickBox("BassCheckBox"); }},
        {"random", [&] { Click("RandomButton"); }},
        {"undo", [&] { m_pForm->UndoAction->trigger(); }},
        {"redo", [&] { m_pForm->RedoAction->trigger(); }},
        {"copy into frame 3", [&] { m_pForm->N31->trigger(); }},
    };
    for (const Change& change : changes)
    {
        const std::uint64_t serial = m_pForm->Loop().LastSerial();
        change.make();
        ExpectChangeHeard(change.what, serial);
    }

    // The Process dialog's track bar, while the dialog is open; Cancel puts
    // the curve back and that is heard too.
    bool bSeen = false;
    QTimer poll;
    QObject::connect(
        &poll, &QTimer::timeout,
        [&]
        {
            if (!m_pProcess->isVisible() || bSeen) return;
            bSeen = true;
            poll.stop();
            std::uint64_t serial = m_pForm->Loop().LastSerial();
            m_pProcess->TrackBar1->setValue(m_pProcess->TrackBar1->value() == 14 ? 15 : 14);
            ExpectChangeHeard("process track bar", serial);
            serial = m_pForm->Loop().LastSerial();
            QTest::mouseClick(m_pProcess->findChild<QPushButton*>("CancelButton"), Qt::LeftButton);
            ExpectChangeHeard("cancelled process", serial);
        });
    poll.start(5);
    EXPECT_FALSE(m_pForm->ProcessCurve(pkSmoothing, m_pForm->Graph(1), 1));
    EXPECT_TRUE(bSeen);

    // An unfinished step count is not rendered: the loop plays on.
    const std::size_t handovers = m_pForm->Loop().Handovers().size();
    Find<QLineEdit>("LoopsEdit")->setText("");
    Pump();
    m_LoopMemory.Advance(10000);
    Pump();
    EXPECT_EQ(m_pForm->Loop().Handovers().size(), handovers);
    EXPECT_EQ(PlayCaption(), "Sto&p");
    EXPECT_TRUE(m_Messages.empty());
}

TEST_F(LiveTest, UntickingLoopOrLosingTheServerEndsTheLoop)
{
    StartLoop();
    ClickBox("LoopCheckBox");
    Pump();
    EXPECT_EQ(PlayCaption(), "&Play");
    EXPECT_FALSE(m_LoopMemory.Running());
    EXPECT_TRUE(m_Messages.empty());

    StartLoop();
    m_LoopMemory.LoseServer();
    Pump();
    EXPECT_EQ(PlayCaption(), "&Play");
    EXPECT_FALSE(m_LoopMemory.Running());
    ASSERT_EQ(m_Messages.size(), 1u);
    EXPECT_EQ(m_Messages[0], PlaybackLostMessage);
    // A change after the loop ended discards the rendering as before.
    Click("RandomButton");
    EXPECT_EQ(m_pForm->Rendering(), nullptr);
}

} // namespace

namespace
{

// The columns of a graph's picture that are the playhead's colour from the
// top of its plot to the bottom.
std::vector<int> PlayheadColumns(TPaintBox* box)
{
    const QImage image = box->grab().toImage();
    const QColor colour = box->palette().color(QPalette::Highlight);
    const int th = LabelBandHeight(*box);
    const double ratio = image.devicePixelRatio();
    std::vector<int> columns;
    for (int x = 0; x < box->width(); ++x)
    {
        bool bLine = true;
        for (int y = th; y < box->height() - 1 - th && bLine; y += 3)
            bLine = image.pixelColor(int(x * ratio), int(y * ratio)) == colour;
        if (bLine) columns.push_back(x);
    }
    return columns;
}

} // namespace

TEST_F(LiveTest, ThePositionHeardIsShownOnTheBarTheGraphsAndTheFrameList)
{
    auto* bar = m_pForm->findChild<LivePositionBar*>("PositionBar");
    ASSERT_NE(bar, nullptr);
    EXPECT_FALSE(bar->isVisible());
    Find<QLineEdit>("LoopsEdit")->setText("2");
    // Every frame a duration of its own, so that every segment holds samples.
    for (int k = 0; k < FrameCount; ++k)
        m_pForm->Project().Frames[k].Duration = PositionToDuration(2 + k);
    m_pForm->Project().CurrentDuration = PositionToDuration(2);
    StartLoop();
    EXPECT_TRUE(bar->isVisible());
    EXPECT_FALSE(m_pForm->ProgressBar1->isVisible());
    SoundProject synced = m_pForm->Project();
    synced.SyncCurrentFrame();
    const SoundLayout layout(synced, 2);
    ASSERT_EQ(layout.Length(), m_Sounds.begin()->second->Count());
    ASSERT_EQ(layout.Segments().size(), 11u); // two steps of each morph, then the last frame

    // Waits until the displays show index iHeard (what was written less
    // what the device still holds).
    auto showsHeard = [&](std::int64_t iHeard)
    {
        QTimer deadline;
        deadline.setSingleShot(true);
        deadline.start(10000);
        while (bar->Position() != iHeard && deadline.isActive())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        Pump();
        return bar->Position() == iHeard;
    };
    TPaintBox* amplitude = m_pForm->findChild<TPaintBox*>("AmplPaintBox");
    m_LoopMemory.SetQueued(1000);
    struct Case
    {
        int selected;    // the frame shown in the graphs
        int segment;     // heard
        double fraction; // of it
        bool bPlayhead;  // the selected frame's own step, or a morph from or to it
    };
    // Segment 2k is frame k's own step, 2k + 1 the step morphing from k to
    // k + 1, 10 the last frame alone.
    const Case cases[] = {{0, 0, 0.5, true},   {0, 1, 0.25, true}, {0, 2, 0.5, false},
                          {0, 8, 0.75, false}, {1, 1, 0.5, true},  {1, 3, 0.9, true},
                          {1, 4, 0.1, false},  {5, 9, 0.3, true},  {5, 8, 0.6, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.selected << " " << c.segment);
        if (m_pForm->ListBox1->currentRow() != c.selected)
            m_pForm->ListBox1->setCurrentRow(c.selected);
        const SoundSegment& segment = layout.Segments()[c.segment];
        const std::int64_t heard = segment.iStart + std::int64_t(segment.iLength * c.fraction);
        const std::int64_t written = m_pForm->Loop().Written();
        const std::int64_t position = (written - 1000) % layout.Length();
        m_LoopMemory.Advance((heard - position + layout.Length()) % layout.Length());
        ASSERT_TRUE(showsHeard(heard)) << bar->Position() << " shown, " << heard << " heard";
        for (int row = 0; row < FrameCount; ++row)
            EXPECT_EQ(m_pForm->ListBox1->item(row)->font().bold(), row == segment.iFrom) << row;
        const std::vector<int> columns = PlayheadColumns(amplitude);
        if (c.bPlayhead)
        {
            ASSERT_EQ(columns.size(), 1u);
            EXPECT_NEAR(columns[0], c.fraction * amplitude->width(), 1.0);
        }
        else
            EXPECT_TRUE(columns.empty());
    }
    // Zoomed in on the second half of the curves, the playhead stands where
    // the stretch shows the point heard, and not at all outside it.
    m_pForm->ListBox1->setCurrentRow(0);
    m_pForm->Zoom().Show(PointsPerCurve / 2, PointsPerCurve / 2);
    m_pForm->RepaintGraph(-1);
    for (const double fraction : {0.75, 0.25})
    {
        SCOPED_TRACE(fraction);
        const SoundSegment& segment = layout.Segments()[0];
        const std::int64_t heard = segment.iStart + std::int64_t(segment.iLength * fraction);
        const std::int64_t position = (m_pForm->Loop().Written() - 1000) % layout.Length();
        m_LoopMemory.Advance((heard - position + layout.Length()) % layout.Length());
        ASSERT_TRUE(showsHeard(heard));
        const std::vector<int> columns = PlayheadColumns(amplitude);
        if (fraction > 0.5)
        {
            ASSERT_EQ(columns.size(), 1u);
            EXPECT_NEAR(columns[0], amplitude->width() / 2, 1.0);
        }
        else
            EXPECT_TRUE(columns.empty());
    }
    Click("PlayButton");
    Pump();
    EXPECT_FALSE(bar->isVisible());
    EXPECT_TRUE(PlayheadColumns(amplitude).empty());
    for (int row = 0; row < FrameCount; ++row)
        EXPECT_FALSE(m_pForm->ListBox1->item(row)->font().bold());
}

TEST_F(LiveTest, StrokesRacingTheDeviceAndTheRendererEndWithTheEditedSound)
{
    // The device's thread asks for frames all the time while a stroke is
    // drawn move after move without waiting for the renderings: what was
    // played is what the loop handed over, and the loop ends on the sound
    // of the curves as drawn.
    StartLoop();
    std::atomic<bool> stop{false};
    std::thread device(
        [&]
        {
            // A few times faster than the sound plays.
            while (!stop.load())
            {
                m_LoopMemory.Advance(256);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    TPaintBox* distortion = m_pForm->findChild<TPaintBox*>("DistPaintBox");
    QTest::mousePress(distortion, Qt::LeftButton, {}, QPoint(5, 20));
    for (int i = 1; i <= 150; ++i)
    {
        QTest::mouseMove(distortion, QPoint(5 + i * 3, 20 + (i * 7) % 40));
        QCoreApplication::processEvents();
    }
    QTest::mouseRelease(distortion, Qt::LeftButton, {}, QPoint(455, 30));
    const std::uint64_t serial = m_pForm->Loop().LastSerial();
    const LoopOutput::Sound expected = ProjectSound();
    // The window holds the rendering of the stroke as drawn once the last
    // one asked for has been handed to the loop; the device then plays on
    // through its crossfade.
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.start(60000);
    while (!m_pForm->Rendering() && deadline.isActive())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    const std::int64_t written = m_pForm->Loop().Written();
    while (m_pForm->Loop().Written() < written + 2 * LoopOutput::CrossfadeSamples + 512 &&
           deadline.isActive())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    stop = true;
    device.join();
    ASSERT_TRUE(deadline.isActive()) << "the last rendering never came in";
    ASSERT_FALSE(m_pForm->Loop().Handovers().empty());
    EXPECT_EQ(m_pForm->Loop().Handovers().back().iSerial, m_pForm->Loop().LastSerial());
    EXPECT_GE(m_pForm->Loop().LastSerial(), serial);
    EXPECT_EQ(m_pForm->Loop().Log(),
              std::vector<std::int16_t>(
                  m_LoopMemory.Played().begin(),
                  m_LoopMemory.Played().begin() +
                      std::min(m_LoopMemory.Played().size(), m_pForm->Loop().Log().size())));
    ExpectHeldRendering(*expected);
    Click("PlayButton");
    Pump();
    EXPECT_EQ(PlayCaption(), "&Play");
}
