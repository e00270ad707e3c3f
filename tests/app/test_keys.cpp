// SPDX-License-Identifier: GPL-3.0-or-later
// The window's keys, driven offscreen: key events by scan code play the
// transposed sound (equal to the reference engine's rendering of the curves
// moved by hand), the octave keys, typing with the keys off, release and
// Hold, the clamping message, the kept renderings, and a fake MIDI source
// whose notes arrive from a thread of its own.

#include "KeyLayout.h"
#include "KeyVoice.h"
#include "MemoryWaveOut.h"
#include "MidiInput.h"
#include "RenderedSound.h"
#include "SynthesisEngine.h"
#include "TCvnMainForm.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

namespace
{

constexpr int ScanZ = 44, ScanQ = 16, ScanFive = 6, ScanA = 30; // Linux input codes

void Pump()
{
    for (int i = 0; i < 3; ++i)
    {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

// A MIDI source of one port whose notes a test sends from a thread of its own.
class FakeMidi : public MidiSource
{
public:
    std::vector<MidiPort> Ports() override { return {{20, 0, "Fake: keyboard"}}; }
    bool Connect(const MidiPort& port, std::string&) override
    {
        connected = port.name;
        return true;
    }
    void Disconnect() override { connected.clear(); }
    void Send(const MidiNoteEvent& event)
    {
        std::thread([this, event] { OnNote(event); }).join();
    }
    std::string connected;
};

class KeysTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetWaveOutBackend(&m_Memory);
        TCvnMainForm::MessageBoxHook = [](QWidget*, QMessageBox::Icon, const QString&,
                                          const QString& text, QMessageBox::StandardButtons)
        {
            ADD_FAILURE() << "message box: " << text.toStdString();
            return QMessageBox::Ok;
        };
        TCvnMainForm::EngineFactory = [this](const SoundProject& p)
        {
            ++m_iRenders;
            return MakeDefaultEngine(p);
        };
        TCvnMainForm::MidiSourceFactory = [this](std::string&)
        {
            auto p = std::make_unique<FakeMidi>();
            m_pMidi = p.get();
            return p;
        };
        m_pForm = std::make_unique<TCvnMainForm>();
        // Short frames: the sound is about a second long.
        SoundProject& p = m_pForm->Project();
        for (int i = 0; i < FrameCount; ++i)
        {
            p.Frames[i].Amplitude.Fill(3.0 + 0.1 * i, 0, -1);
            for (int k = 0; k < PointsPerCurve; ++k)
                p.Frames[i].Frequency.m_pData[k] = 2.2 + 0.5 * k / PointsPerCurve + 0.05 * i;
            p.Frames[i].Distortion.Fill(0.1 * i, 0, -1);
            p.Frames[i].Duration = 0.1 + 0.02 * i;
        }
        p.CurrentIndex = -1;
        p.SelectFrame(0);
        m_pForm->findChild<QLineEdit*>("LoopsEdit")->setText("2");
        m_pForm->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_pForm.get()));
        Pump();
        m_iRenders = 0;
    }

    void TearDown() override
    {
        m_pForm.reset();
        TCvnMainForm::MessageBoxHook = nullptr;
        TCvnMainForm::EngineFactory = nullptr;
        TCvnMainForm::MidiSourceFactory = nullptr;
        SetWaveOutBackend(nullptr);
    }

    template <class T> T* Find(const char* name) { return m_pForm->findChild<T*>(name); }

    // A key by its place: as the X11 or Wayland platform delivers it.
    void Key(QWidget* pTarget, QEvent::Type type, int iScanCode, Qt::Key key, const QString& text,
             Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QKeyEvent event(type, key, modifiers, static_cast<quint32>(iScanCode + XkbKeycodeOffset), 0,
                        0, text);
        QApplication::sendEvent(pTarget, &event);
    }
    void Tap(QWidget* pTarget, int iScanCode, Qt::Key key, const QString& text)
    {
        Key(pTarget, QEvent::KeyPress, iScanCode, key, text);
        Key(pTarget, QEvent::KeyRelease, iScanCode, key, text);
    }

    // The 16-bit sound the reference engine renders of the window's project
    // with every frequency point moved by dShift (log10 of hertz).
    std::vector<std::int16_t> Expected(double dShift)
    {
        SoundProject p = m_pForm->Project();
        p.SyncCurrentFrame();
        for (SoundFrame& f : p.Frames)
            for (int k = 0; k < PointsPerCurve; ++k)
                f.Frequency.m_pData[k] += dShift;
        auto engine = MakeReferenceEngine(p);
        const RenderedSound sound(engine->Render(2), 44100);
        std::vector<std::int16_t> v(static_cast<std::size_t>(sound.Count()));
        sound.Samples(0, sound.Count(), v.data());
        return v;
    }

    std::vector<std::int16_t> Pull(int n)
    {
        std::vector<std::int16_t> out(n);
        m_pForm->KeysVoice().Fill(out.data(), n);
        return out;
    }

    MemoryWaveOut m_Memory;
    std::unique_ptr<TCvnMainForm> m_pForm;
    FakeMidi* m_pMidi = nullptr;
    int m_iRenders = 0;
};

TEST_F(KeysTest, AKeyPlaysTheSoundTransposedByItsPlace)
{
    QLineEdit* pSteps = Find<QLineEdit>("LoopsEdit");
    pSteps->setFocus();
    Find<QCheckBox>("KeysCheckBox")->setChecked(true);
    EXPECT_EQ(Find<QLabel>("OctaveLabel")->text(), "C4");
    // The Q key's place, whatever its letter (an A on a French keyboard),
    // plays an octave up: every frequency point up by log10 2.
    Key(pSteps, QEvent::KeyPress, ScanQ, Qt::Key_A, "a");
    const std::vector<std::int16_t> up = Expected(std::log10(2.0));
    ASSERT_GT(up.size(), 40000u);
    EXPECT_EQ(Pull(static_cast<int>(up.size())), up);
    EXPECT_EQ(pSteps->text(), "2"); // the edit saw none of it
    EXPECT_EQ(m_iRenders, 1);
    // Z plays the sound as drawn.
    Key(pSteps, QEvent::KeyRelease, ScanQ, Qt::Key_A, "a");
    Key(pSteps, QEvent::KeyPress, ScanZ, Qt::Key_W, "w");
    EXPECT_EQ(Pull(static_cast<int>(up.size())), Expected(0.0));
    EXPECT_FALSE(Find<QLabel>("MessageLabel")->isVisible());
}

TEST_F(KeysTest, OctaveKeysMoveThePianoAndAreShown)
{
    Find<QCheckBox>("KeysCheckBox")->setChecked(true);
    QWidget* pTarget = Find<QWidget>("ListBox1");
    pTarget->setFocus();
    Key(pTarget, QEvent::KeyPress, 104, Qt::Key_PageUp, "");
    EXPECT_EQ(Find<QLabel>("OctaveLabel")->text(), "C5");
    EXPECT_EQ(m_pForm->KeysOctaveNote(), 72);
    for (int i = 0; i < 3; ++i)
        Key(pTarget, QEvent::KeyPress, 74, Qt::Key_Minus, "-", Qt::KeypadModifier);
    EXPECT_EQ(Find<QLabel>("OctaveLabel")->text(), "C2");
    for (int i = 0; i < 10; ++i)
        Key(pTarget, QEvent::KeyPress, 109, Qt::Key_PageDown, "");
    EXPECT_EQ(Find<QLabel>("OctaveLabel")->text(), "C0"); // the lowest
    for (int i = 0; i < 4; ++i)
        Key(pTarget, QEvent::KeyPress, 104, Qt::Key_PageUp, "");
    // The five key, on the upper row: C5 + 6 at octave 4, F#5: up 18 semitones.
    Tap(pTarget, ScanFive, Qt::Key_5, "5");
    const std::vector<std::int16_t> expected = Expected(18 * std::log10(2.0) / 12);
    const std::vector<std::int16_t> got = Pull(static_cast<int>(expected.size()));
    // Released at once: it fades out from its first sample.
    EXPECT_EQ(got[0], static_cast<std::int16_t>(std::trunc(
                          expected[0] * (KeyVoice::FadeSamples / (KeyVoice::FadeSamples + 1.0)))));
    EXPECT_TRUE(std::all_of(got.begin() + KeyVoice::FadeSamples, got.end(),
                            [](std::int16_t v) { return v == 0; }));
    EXPECT_FALSE(m_pForm->KeysVoice().Sounding());
}

TEST_F(KeysTest, WithKeysOffTypingReachesTheStepsAndNothingPlays)
{
    QLineEdit* pSteps = Find<QLineEdit>("LoopsEdit");
    pSteps->setFocus();
    pSteps->selectAll();
    Tap(pSteps, ScanFive, Qt::Key_5, "5");
    EXPECT_EQ(pSteps->text(), "5");
    EXPECT_FALSE(m_pForm->KeysVoice().Sounding());
    Find<QCheckBox>("KeysCheckBox")->setChecked(true);
    Tap(pSteps, 3, Qt::Key_2, "2"); // the upper row's C#
    EXPECT_EQ(pSteps->text(), "5");
    EXPECT_TRUE(m_pForm->KeysVoice().Sounding());
    // A key that is no piano key still types; Ctrl keys stay shortcuts.
    Tap(pSteps, 2, Qt::Key_1, "1");
    EXPECT_EQ(pSteps->text(), "51");
    Find<QCheckBox>("KeysCheckBox")->setChecked(false);
    Tap(pSteps, 3, Qt::Key_2, "2");
    EXPECT_EQ(pSteps->text(), "512");
}

TEST_F(KeysTest, ReleaseStopsUnlessHoldIsOn)
{
    QWidget* pTarget = Find<QWidget>("ListBox1");
    Find<QCheckBox>("KeysCheckBox")->setChecked(true);
    Key(pTarget, QEvent::KeyPress, ScanZ, Qt::Key_Z, "z");
    Pull(1000);
    EXPECT_TRUE(m_pForm->KeysVoice().Sounding());
    Key(pTarget, QEvent::KeyRelease, ScanZ, Qt::Key_Z, "z");
    Pull(KeyVoice::FadeSamples);
    EXPECT_FALSE(m_pForm->KeysVoice().Sounding());
    // A key held while the window loses the keyboard: its release never
    // comes, the note stops all the same.
    Key(pTarget, QEvent::KeyPress, ScanZ, Qt::Key_Z, "z");
    Pull(1000);
    QEvent deactivate(QEvent::WindowDeactivate);
    QApplication::sendEvent(m_pForm.get(), &deactivate);
    Pull(KeyVoice::FadeSamples);
    EXPECT_FALSE(m_pForm->KeysVoice().Sounding());
    Find<QCheckBox>("HoldCheckBox")->setChecked(true);
    Tap(pTarget, ScanZ, Qt::Key_Z, "z");
    const std::vector<std::int16_t> whole = Expected(0.0);
    EXPECT_EQ(Pull(static_cast<int>(whole.size())), whole); // to its end
    EXPECT_EQ(m_iRenders, 1);                               // the note was kept rendered
}

TEST_F(KeysTest, WithLoopOnAHeldKeyLoops)
{
    QWidget* pTarget = Find<QWidget>("ListBox1");
    Find<QCheckBox>("KeysCheckBox")->setChecked(true);
    Find<QCheckBox>("LoopCheckBox")->setChecked(true);
    Key(pTarget, QEvent::KeyPress, ScanZ, Qt::Key_Z, "z");
    const std::vector<std::int16_t> sound = Expected(0.0);
    const int n = static_cast<int>(sound.size());
    // Three passes, the first sample straight after the last.
    const std::vector<std::int16_t> got = Pull(3 * n);
    for (int k = 0; k < 3 * n; ++k)
        ASSERT_EQ(got[k], sound[k % n]) << k;
    // Released: it fades out as without Loop.
    Key(pTarget, QEvent::KeyRelease, ScanZ, Qt::Key_Z, "z");
    Pull(KeyVoice::FadeSamples);
    EXPECT_FALSE(m_pForm->KeysVoice().Sounding());
    // Loop turned off while a held note loops: it plays to its end.
    Key(pTarget, QEvent::KeyPress, ScanZ, Qt::Key_Z, "z");
    Pull(n + 100);
    Find<QCheckBox>("LoopCheckBox")->setChecked(false);
    const std::vector<std::int16_t> rest = Pull(n);
    EXPECT_TRUE(std::equal(sound.begin() + 100, sound.end(), rest.begin()));
    EXPECT_TRUE(
        std::all_of(rest.begin() + (n - 100), rest.end(), [](std::int16_t v) { return v == 0; }));
    EXPECT_FALSE(m_pForm->KeysVoice().Sounding());
    EXPECT_EQ(m_iRenders, 1);
}

TEST_F(KeysTest, ClampedPointsAreSaidAndAChangeRendersAgain)
{
    QWidget* pTarget = Find<QWidget>("ListBox1");
    Find<QCheckBox>("KeysCheckBox")->setChecked(true);
    // Two octaves up: points above 4 - 2 log10 2 = 3.398 stop at 4.0; the
    // frames reach 2.2 + 0.5 + 0.25 = 2.95, so none does.
    Key(pTarget, QEvent::KeyPress, 104, Qt::Key_PageUp, "");
    Tap(pTarget, ScanQ, Qt::Key_Q, "q"); // C6
    EXPECT_FALSE(Find<QLabel>("MessageLabel")->isVisible());
    // Frame 3 drawn higher: the points of frame 3 above 3.398 are held.
    SoundProject& p = m_pForm->Project();
    p.Frames[2].Frequency.Fill(3.5, 0, 99);
    m_pForm->DiscardRendering(); // as every change calls it
    Tap(pTarget, ScanQ, Qt::Key_Q, "q");
    EXPECT_EQ(m_iRenders, 2);
    QLabel* pMessage = Find<QLabel>("MessageLabel");
    EXPECT_TRUE(pMessage->isVisible());
    EXPECT_EQ(pMessage->text(), "C6: 100 points clamped to the graph's range");
    // C4, played after, says nothing.
    Key(pTarget, QEvent::KeyPress, 109, Qt::Key_PageDown, "");
    Tap(pTarget, ScanZ, Qt::Key_Z, "z");
    EXPECT_FALSE(pMessage->isVisible());
    // A step count that is no number plays nothing and says why.
    Find<QLineEdit>("LoopsEdit")->setText("x");
    Tap(pTarget, ScanZ, Qt::Key_Z, "z");
    EXPECT_EQ(pMessage->text(), "'x' is not a valid step count");
}

TEST_F(KeysTest, MidiNotesPlayAndStopWithVelocity)
{
    QMenu* pMenu = Find<QMenu>("MidiMenu");
    emit pMenu->aboutToShow();
    ASSERT_NE(m_pMidi, nullptr);
    QAction* pPort = nullptr;
    for (QAction* a : pMenu->actions())
        if (a->text() == "Fake: keyboard") pPort = a;
    ASSERT_NE(pPort, nullptr);
    pPort->trigger();
    EXPECT_EQ(m_pMidi->connected, "Fake: keyboard");
    // MIDI plays with the Keys box off.
    ASSERT_FALSE(Find<QCheckBox>("KeysCheckBox")->isChecked());
    m_pMidi->Send({true, 67, 64}); // G4, half loud
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_pForm->KeysVoice().Sounding(); }, 10000));
    const std::vector<std::int16_t> fifth = Expected(7 * std::log10(2.0) / 12);
    const std::vector<std::int16_t> got = Pull(2000);
    for (int k = 0; k < 2000; ++k)
        ASSERT_EQ(got[k], static_cast<std::int16_t>(std::trunc(fifth[k] * (64 / 127.0)))) << k;
    m_pMidi->Send({false, 60, 0}); // another note's off changes nothing
    m_pMidi->Send({true, 67, 0});  // its own note-on at 0: off
    ASSERT_TRUE(QTest::qWaitFor(
        [&]
        {
            Pull(64);
            return !m_pForm->KeysVoice().Sounding();
        },
        10000));
    emit pMenu->aboutToShow();
    pMenu->actions().first()->trigger(); // "No MIDI input"
    EXPECT_EQ(m_pMidi->connected, "");
}

} // namespace
