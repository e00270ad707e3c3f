// Live audition in the main window, offscreen on the in-memory devices:
// the L&oop box, gapless looped Play, every kind of change heard while the
// loop plays (rendered again in the background and taken over at the index
// played), Stop, a lost server, and Play without Loop left as it was.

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
#include <QMenu>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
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
                                              const QString& text, QMessageBox::StandardButtons) {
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
        if (bLate)
            return false;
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
        ASSERT_NE(m_pForm->Rendering(), nullptr);
        ASSERT_EQ(m_pForm->Rendering()->Count(), expected->Count());
        std::vector<std::int16_t> held(expected->Count()), made(expected->Count());
        m_pForm->Rendering()->Samples(0, expected->Count(), held.data());
        expected->Samples(0, expected->Count(), made.data());
        EXPECT_EQ(held, made);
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
         [&] {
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
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!m_pProcess->isVisible() || bSeen)
            return;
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
