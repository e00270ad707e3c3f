// SPDX-License-Identifier: GPL-3.0-or-later
// The undo history driven through the real window offscreen: every kind of
// change undone and redone bit for bit from the keyboard, a long mixed
// sequence across frames, the redo branch, the caption's modified mark
// around saves and loads, and the history's memory cap.

#include "MemoryWaveOut.h"
#include "PaintCounter.h"
#include "ProjectSlots.h"
#include "RandomCurves.h"
#include "SlotTestSupport.h"
#include "TCvnMainForm.h"
#include "TPaintBox.h"
#include "TProcessForm.h"
#include "TSaveLoadForm.h"
#include "TUpDown.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QStyleOptionSlider>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QUndoStack>
#include <QWindow>

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

using namespace slottest;

namespace
{

const char* const BoxNames[] = {"AmplPaintBox", "FreqPaintBox", "DistPaintBox", "ModlPaintBox"};

void Pump()
{
    for (int i = 0; i < 3; ++i)
    {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

// Everything a change can touch, as bits, part by part. The selected frame
// is what its working copy holds: its stored copy is only read after the
// working copy was stored into it (and rendering or undoing stores it).
struct Part
{
    std::string name;
    std::vector<std::uint64_t> bits;
};
using State = std::vector<Part>;

void AddCurve(State& state, const std::string& name, const Block& curve)
{
    Part part{name, {}};
    for (int i = 0; i < curve.GetSize(); ++i)
        part.bits.push_back(std::bit_cast<std::uint64_t>(curve.m_pData[i]));
    state.push_back(std::move(part));
}

void AddValue(State& state, const std::string& name, double dValue)
{
    state.push_back({name, {std::bit_cast<std::uint64_t>(dValue)}});
}

State Snapshot(TCvnMainForm& form)
{
    const SoundProject& p = form.Project();
    State state;
    for (int f = 0; f < FrameCount; ++f)
    {
        const std::string n = "frame " + std::to_string(f) + " ";
        const bool bWorking = f == p.CurrentIndex;
        AddCurve(state, n + "amplitude", bWorking ? p.CurrentAmplitude : p.Frames[f].Amplitude);
        AddCurve(state, n + "frequency", bWorking ? p.CurrentFrequency : p.Frames[f].Frequency);
        AddCurve(state, n + "distortion", bWorking ? p.CurrentDistortion : p.Frames[f].Distortion);
        AddValue(state, n + "duration", bWorking ? p.CurrentDuration : p.Frames[f].Duration);
        AddValue(state, n + "bass", (bWorking ? p.CurrentBass : p.Frames[f].Bass) ? 1 : 0);
    }
    AddCurve(state, "modulation", p.Modulation);
    AddValue(state, "selected frame", p.CurrentIndex);
    // The synthesis options, in the project and as their boxes show them.
    AddValue(state, "smooth joins", p.SmoothJoins ? 1 : 0);
    AddValue(state, "band-limited", p.BandLimited ? 1 : 0);
    AddValue(state, "smooth joins box",
             form.findChild<QCheckBox*>("SmoothJoinsCheckBox")->isChecked() ? 1 : 0);
    AddValue(state, "band-limited box",
             form.findChild<QCheckBox*>("BandLimitedCheckBox")->isChecked() ? 1 : 0);
    Part steps{"step count", {}};
    for (QChar c : form.findChild<QLineEdit*>("LoopsEdit")->text())
        steps.bits.push_back(c.unicode());
    state.push_back(std::move(steps));
    return state;
}

// The first part and element where two states differ; empty when equal.
std::string Difference(const State& a, const State& b)
{
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].bits != b[i].bits)
        {
            std::size_t k = 0;
            while (k < a[i].bits.size() && k < b[i].bits.size() && a[i].bits[k] == b[i].bits[k])
                ++k;
            return a[i].name + " at " + std::to_string(k);
        }
    return {};
}

// Elements from the first to the last that differ, summed over the parts.
std::size_t ChangedSpans(const State& a, const State& b)
{
    std::size_t total = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
    {
        std::size_t first = a[i].bits.size();
        std::size_t last = 0;
        for (std::size_t k = 0; k < a[i].bits.size(); ++k)
            if (a[i].bits[k] != b[i].bits[k])
            {
                first = std::min(first, k);
                last = k;
            }
        if (first <= last) total += last - first + 1;
    }
    return total;
}

class UndoTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        SetWaveOutBackend(&m_Memory);
        TCvnMainForm::MessageBoxHook = [this](QWidget*, QMessageBox::Icon, const QString&,
                                              const QString& text, QMessageBox::StandardButtons)
        {
            m_Messages.push_back(text);
            return QMessageBox::Yes;
        };
        m_Data = m_Scratch.Path() / "userdata";
        fs::create_directories(m_Data);
        m_pForm = std::make_unique<TCvnMainForm>();
        m_pProcess = new TProcessForm(m_pForm.get());
        m_pForm->SetProcessForm(m_pProcess);
        m_pForm->SetSaveLoadForm(new TSaveLoadForm(m_Data.string(), m_pForm.get()));
        m_pForm->show();
        m_pForm->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(m_pForm.get()));
        for (int i = 0; i < 4; ++i)
            Box(i)->installEventFilter(&m_Paints[i]);
        Pump();
    }

    void TearDown() override
    {
        m_pForm.reset();
        TCvnMainForm::MessageBoxHook = nullptr;
        SetWaveOutBackend(nullptr);
    }

    template <class T> T* Find(const char* name) { return m_pForm->findChild<T*>(name); }
    TPaintBox* Box(int i) { return Find<TPaintBox>(BoxNames[i]); }
    QUndoStack& Stack() { return m_pForm->History().Stack(); }
    SoundProject& Project() { return m_pForm->Project(); }

    // A key combination as the keyboard sends it: to the focused control of
    // the active window (the offscreen platform does not give the window
    // back its activation when a dialog closes, and under load the hidden
    // dialog can still be the application's active window for a while, so
    // the wait is for the application's view, not the window's own).
    void Press(QKeyCombination key)
    {
        if (QApplication::activeWindow() != m_pForm.get())
        {
            m_pForm->activateWindow();
            EXPECT_TRUE(
                QTest::qWaitFor([this] { return QApplication::activeWindow() == m_pForm.get(); }));
        }
        QWidget* pTarget = QApplication::focusWidget();
        if (pTarget == nullptr || pTarget->window() != m_pForm.get())
            pTarget = m_pForm.get();
        QTest::keyClick(pTarget, key.key(), key.keyboardModifiers());
        Pump();
    }
    void Undo() { Press(Qt::CTRL | Qt::Key_Z); }
    void Redo() { Press(Qt::CTRL | Qt::SHIFT | Qt::Key_Z); }

    // A stroke across graph i from left to right, from row y0 to row y1;
    // what the events post (a done event) runs between them.
    void Stroke(int i, int y0 = 10, int y1 = -1)
    {
        TPaintBox* pBox = Box(i);
        if (y1 < 0) y1 = pBox->height() - 10;
        QTest::mousePress(pBox, Qt::LeftButton, {}, QPoint(5, y0));
        Pump();
        QTest::mouseMove(pBox, QPoint(pBox->width() / 2, y1));
        Pump();
        QTest::mouseMove(pBox, QPoint(pBox->width() - 5, y0));
        Pump();
        QTest::mouseRelease(pBox, Qt::LeftButton, {}, QPoint(pBox->width() - 5, y0));
        Pump();
    }

    void Trigger(const char* action)
    {
        Find<QAction>(action)->trigger();
        Pump();
    }
    void Click(const char* button)
    {
        QTest::mouseClick(Find<QPushButton>(button), Qt::LeftButton);
        Pump();
    }
    void ClickBass() { ClickBox("BassCheckBox"); }
    void ClickBox(const char* name)
    {
        auto* pBox = Find<QCheckBox>(name);
        QTest::mouseClick(pBox, Qt::LeftButton, {}, QPoint(6, pBox->height() / 2));
        Pump();
    }
    void SelectFrame(int iIndex)
    {
        QListWidget* pList = Find<QListWidget>("ListBox1");
        QTest::mouseClick(pList->viewport(), Qt::LeftButton, {},
                          pList->visualItemRect(pList->item(iIndex)).center());
        Pump();
    }

    // Runs action on the next modal dialog as soon as it shows.
    void WhenModalShows(std::function<void(QWidget&)> action)
    {
        auto* pTimer = new QTimer(m_pForm.get());
        QObject::connect(pTimer, &QTimer::timeout, pTimer,
                         [pTimer, action]
                         {
                             QWidget* pModal = QApplication::activeModalWidget();
                             if (pModal == nullptr) return;
                             pTimer->stop();
                             pTimer->deleteLater();
                             action(*pModal);
                         });
        pTimer->start(5);
    }

    // Smooth on the amplitude graph, applied at a track bar position it
    // has not had.
    void ApplySmoothing()
    {
        WhenModalShows(
            [this](QWidget&)
            {
                m_pProcess->TrackBar1->setValue(m_pProcess->TrackBar1->value() == 12 ? 13 : 12);
                QTest::mouseClick(m_pProcess->ApplyButton, Qt::LeftButton);
            });
        Trigger("AmplSmoothItem");
    }

    // Loads or saves slot iSlot through the slot dialog.
    void UseSlot(const char* button, int iSlot)
    {
        WhenModalShows(
            [iSlot](QWidget& dialog)
            {
                QTest::mouseClick(
                    dialog.findChild<QRadioButton*>(QString("RadioButton%1").arg(iSlot)),
                    Qt::LeftButton);
                QTest::mouseClick(static_cast<TSaveLoadForm&>(dialog).OkButton, Qt::LeftButton);
            });
        Click(button);
    }

    // Slot iSlot holds six frames unlike the window's, with durations on the
    // grid.
    void FillSlot(int iSlot, std::uint32_t uSeed)
    {
        const std::string folder = SlotFolderPath(m_Data.string(), iSlot);
        ASSERT_TRUE(EnsureSlotFolder(folder));
        SoundProject project = DistinctProject(uSeed);
        for (int i = 0; i < FrameCount; ++i)
            project.Frames[i].Duration = PositionToDuration(4 + 5 * i);
        ASSERT_TRUE(SaveProjectSlot(project, folder, "other").Ok());
    }

    // Six distinct frames with durations on the track bar's grid, frame 1
    // selected: selecting a frame then changes nothing but the selection.
    void UseDistinctFrames()
    {
        SoundProject& p = Project();
        const SoundProject distinct = DistinctProject(5);
        for (int i = 0; i < FrameCount; ++i)
        {
            p.Frames[i] = distinct.Frames[i];
            p.Frames[i].Duration = PositionToDuration(3 + 6 * i);
        }
        p.CurrentIndex = -1;
        SelectFrame(1);
        SelectFrame(0);
    }

    // Moves the duration bar's handle with the mouse by dx pixels in steps;
    // what the events post runs between them.
    void DragDurationBar(int dx)
    {
        QSlider* pBar = Find<QSlider>("DurationTrackBar");
        QStyleOptionSlider option;
        option.initFrom(pBar);
        option.orientation = pBar->orientation();
        option.minimum = pBar->minimum();
        option.maximum = pBar->maximum();
        option.sliderPosition = option.sliderValue = pBar->value();
        option.subControls = QStyle::SC_SliderGroove | QStyle::SC_SliderHandle;
        const QPoint at =
            pBar->style()
                ->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, pBar)
                .center();
        QTest::mousePress(pBar, Qt::LeftButton, {}, at);
        Pump();
        for (int k = 1; k <= 4; ++k)
        {
            QTest::mouseMove(pBar, at + QPoint(dx * k / 4, 0));
            Pump();
        }
        QTest::mouseRelease(pBar, Qt::LeftButton, {}, at + QPoint(dx, 0));
        Pump();
    }

    void HoldRendering()
    {
        m_pForm->EnsureRendering();
        ASSERT_NE(m_pForm->Rendering(), nullptr);
    }

    ScratchFolder m_Scratch;
    fs::path m_Data;
    MemoryWaveOut m_Memory;
    std::vector<QString> m_Messages;
    std::unique_ptr<TCvnMainForm> m_pForm;
    TProcessForm* m_pProcess = nullptr;
    PaintCounter m_Paints[4];
};

// --- Every kind of change ----------------------------------------------------------------

struct ChangeCase
{
    const char* name;
    void (*change)(UndoTest&);
    int iGraph; // the graph that must repaint on undo and redo, -1: none in particular
};

class ChangeKindTest : public UndoTest, public ::testing::WithParamInterface<ChangeCase>
{
};

// Done, undone (Ctrl+Z), redone (Ctrl+Shift+Z), undone and redone again
// (Ctrl+Y): each way the state is bit for bit the one before or after the
// change, the held rendering is discarded, and the changed graph repaints.
// Rendering stores the working copy into its frame and puts the next
// frame's duration on the grid: with every duration on the grid, and the
// selected frame compared as its working copy, rendering between the steps
// changes nothing.
TEST_P(ChangeKindTest, UndoAndRedoRestoreTheStatesBitForBit)
{
    const ChangeCase& c = GetParam();
    UseDistinctFrames();
    FillSlot(2, 77);
    Find<QLineEdit>("LoopsEdit")->setText("0"); // quick renderings
    HoldRendering();
    const int levels = Stack().count();
    const State before = Snapshot(*m_pForm);
    c.change(*this);
    const State after = Snapshot(*m_pForm);
    ASSERT_NE(Difference(before, after), "") << c.name << " changed nothing";
    EXPECT_EQ(Stack().count(), levels + 1) << c.name << " is one step";

    const auto undoRedo = [&](const char* how, std::function<void()> press, const State& expected)
    {
        HoldRendering();
        const int paints = c.iGraph >= 0 ? m_Paints[c.iGraph].count : 0;
        press();
        EXPECT_EQ(Difference(Snapshot(*m_pForm), expected), "") << c.name << ", " << how;
        EXPECT_EQ(m_pForm->Rendering(), nullptr) << c.name << ", " << how;
        if (c.iGraph >= 0)
        {
            EXPECT_GT(m_Paints[c.iGraph].count, paints) << c.name << ", " << how;
        }
    };
    undoRedo(
        "Ctrl+Z", [&] { Undo(); }, before);
    undoRedo(
        "Ctrl+Shift+Z", [&] { Redo(); }, after);
    undoRedo(
        "Ctrl+Z again", [&] { Undo(); }, before);
    undoRedo(
        "Ctrl+Y", [&] { Press(Qt::CTRL | Qt::Key_Y); }, after);
    EXPECT_EQ(Stack().count(), levels + 1);
    EXPECT_TRUE(m_Messages.size() <= 1u); // only "All" asks
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ChangeKindTest,
    ::testing::Values(
        ChangeCase{"StrokeOnAmplitude", [](UndoTest& t) { t.Stroke(0); }, 0},
        ChangeCase{"StrokeOnFrequency", [](UndoTest& t) { t.Stroke(1); }, 1},
        ChangeCase{"StrokeOnDistortion", [](UndoTest& t) { t.Stroke(2); }, 2},
        ChangeCase{"StrokeOnModulation", [](UndoTest& t) { t.Stroke(3); }, 3},
        ChangeCase{"Reverse", [](UndoTest& t) { t.Trigger("AmplReverseItem"); }, 0},
        ChangeCase{"SnapToNotes", [](UndoTest& t) { t.Trigger("Snaptonotes1"); }, 1},
        ChangeCase{"CopyToAnotherGraph", [](UndoTest& t) { t.Trigger("FreqToDistortionCopy"); }, 2},
        ChangeCase{"ProcessApply", [](UndoTest& t) { t.ApplySmoothing(); }, 0},
        ChangeCase{"Random", [](UndoTest& t) { t.Click("RandomButton"); }, 0},
        ChangeCase{"CopyToFrame", [](UndoTest& t) { t.Trigger("N31"); }, -1},
        ChangeCase{"CopyToAllFrames", [](UndoTest& t) { t.Trigger("FramesCopyAllItem"); }, -1},
        ChangeCase{"DurationByKey",
                   [](UndoTest& t)
                   {
                       t.Find<QSlider>("DurationTrackBar")->setFocus();
                       t.Press(Qt::Key_Right);
                   },
                   -1},
        ChangeCase{"DurationDrag", [](UndoTest& t) { t.DragDurationBar(40); }, -1},
        ChangeCase{"StepsTyped",
                   [](UndoTest& t)
                   {
                       QLineEdit* pEdit = t.Find<QLineEdit>("LoopsEdit");
                       pEdit->setFocus();
                       pEdit->selectAll();
                       QTest::keyClicks(pEdit, "12"); // with the focus in the edit: one step
                   },
                   -1},
        ChangeCase{"StepsUpDown",
                   [](UndoTest& t)
                   { QTest::mouseClick(t.Find<TUpDown>("UpDown1")->UpButton(), Qt::LeftButton); },
                   -1},
        ChangeCase{"Bass", [](UndoTest& t) { t.ClickBass(); }, 1},
        ChangeCase{"SmoothJoins", [](UndoTest& t) { t.ClickBox("SmoothJoinsCheckBox"); }, -1},
        ChangeCase{"BandLimitedByMnemonic",
                   [](UndoTest& t)
                   {
                       t.Press(Qt::ALT | Qt::Key_B); // a click the box makes a moment later
                       auto* pBox = t.Find<QCheckBox>("BandLimitedCheckBox");
                       EXPECT_TRUE(QTest::qWaitFor([pBox] { return pBox->isChecked(); }));
                   },
                   -1},
        ChangeCase{"LoadSlot", [](UndoTest& t) { t.UseSlot("LoadProjButton", 2); }, 0}),
    [](const ::testing::TestParamInfo<ChangeCase>& info) { return std::string(info.param.name); });

// Cancel, Escape and the close box of the Process dialog, "All" answered
// No, a copy into the frame being edited and a selection are no steps.
TEST_F(UndoTest, CancelledChangesAndSelectionsAreNoSteps)
{
    WhenModalShows([this](QWidget&)
                   { QTest::mouseClick(m_pProcess->CancelButton, Qt::LeftButton); });
    Trigger("AmplSmoothItem");
    WhenModalShows([this](QWidget&) { QTest::keyClick(m_pProcess, Qt::Key_Escape); });
    Trigger("Smooth1");
    WhenModalShows([this](QWidget&) { m_pProcess->close(); });
    Trigger("ModlConstantItem");
    TCvnMainForm::MessageBoxHook = [](QWidget*, QMessageBox::Icon, const QString&, const QString&,
                                      QMessageBox::StandardButtons) { return QMessageBox::No; };
    Trigger("FramesCopyAllItem");
    Trigger("N11"); // into the frame being edited
    SelectFrame(3);
    SelectFrame(1);
    EXPECT_EQ(Stack().count(), 0);
    EXPECT_EQ(m_pForm->windowTitle(), "Corvane 1.1");
}

// --- Sequences -------------------------------------------------------------------------------

// Twenty changes on several frames, with frames chosen between them: undoing
// goes back through the state before each change, choosing the frame it was
// made on, and redoing through the state after each change.
TEST_F(UndoTest, TwentyMixedChangesUndoToTheStartAndRedoToTheEnd)
{
    UseDistinctFrames();
    struct Step
    {
        int iSelect; // the frame chosen before the change, -1: none
        std::function<void()> change;
    };
    const std::vector<Step> steps = {
        {-1, [&] { Stroke(0); }},
        {2, [&] { Stroke(1, 30, 5); }},
        {-1, [&] { Click("RandomButton"); }},
        {-1,
         [&]
         {
             Find<QSlider>("DurationTrackBar")->setFocus();
             Press(Qt::Key_Left);
         }},
        {4, [&] { Trigger("N11"); }},
        {-1, [&] { ClickBass(); }},
        {-1, [&] { QTest::mouseClick(Find<TUpDown>("UpDown1")->UpButton(), Qt::LeftButton); }},
        {-1, [&] { Trigger("Reverse1"); }},
        {-1, [&] { Trigger("AmplToFrequencyCopy"); }},
        {3, [&] { Stroke(2); }},
        {-1, [&] { Stroke(3, 5, 40); }},
        {-1, [&] { Trigger("FramesCopyAllItem"); }},
        {-1, [&] { DragDurationBar(-30); }},
        {5, [&] { Trigger("Snaptonotes1"); }},
        {-1, [&] { ApplySmoothing(); }},
        {1, [&] { Stroke(0, 50, 20); }},
        {-1, [&] { ClickBass(); }},
        {-1, [&] { Trigger("N61"); }},
        {-1, [&] { Click("RandomButton"); }},
        {-1, [&] { Stroke(1); }},
    };
    ASSERT_EQ(steps.size(), 20u);
    std::vector<State> before; // the state each change started from
    std::vector<State> after;  // the state each change left
    for (const Step& step : steps)
    {
        if (step.iSelect >= 0) SelectFrame(step.iSelect);
        const int levels = Stack().count();
        before.push_back(Snapshot(*m_pForm));
        step.change();
        after.push_back(Snapshot(*m_pForm));
        ASSERT_EQ(Stack().count(), levels + 1) << "change " << before.size();
        ASSERT_NE(Difference(before.back(), after.back()), "") << "change " << before.size();
    }
    for (int k = 19; k >= 0; --k)
    {
        Undo();
        EXPECT_EQ(Difference(Snapshot(*m_pForm), before[k]), "") << "undo " << k;
        EXPECT_EQ(Find<QListWidget>("ListBox1")->currentRow(), Project().CurrentIndex) << k;
    }
    EXPECT_FALSE(Stack().canUndo());
    SelectFrame(4); // redoing goes back to the frame of each change too
    for (int k = 0; k < 20; ++k)
    {
        Redo();
        EXPECT_EQ(Difference(Snapshot(*m_pForm), after[k]), "") << "redo " << k;
        EXPECT_EQ(Find<QListWidget>("ListBox1")->currentRow(), Project().CurrentIndex) << k;
    }
    EXPECT_FALSE(Stack().canRedo());
}

// A change after an undo drops the steps that could have been redone.
TEST_F(UndoTest, AChangeAfterAnUndoDropsTheRedoBranch)
{
    Stroke(0);
    const State afterFirst = Snapshot(*m_pForm);
    Click("RandomButton");
    Stroke(2);
    Undo();
    Undo();
    ASSERT_EQ(Difference(Snapshot(*m_pForm), afterFirst), "");
    Trigger("AmplReverseItem");
    const State afterNew = Snapshot(*m_pForm);
    EXPECT_EQ(Stack().count(), 2);
    EXPECT_FALSE(Stack().canRedo());
    Redo();
    EXPECT_EQ(Difference(Snapshot(*m_pForm), afterNew), "") << "nothing left to redo";
    Undo();
    EXPECT_EQ(Difference(Snapshot(*m_pForm), afterFirst), "");
}

// Undo and redo while the sound plays stop it as any change does; the done
// event then resets the button, and the next Play renders the state undone to.
TEST_F(UndoTest, UndoWhilePlayingStopsTheSound)
{
    Find<QLineEdit>("LoopsEdit")->setText("1");
    Stroke(1);
    Click("PlayButton");
    ASSERT_TRUE(m_Memory.Playing());
    Undo();
    EXPECT_FALSE(m_Memory.Playing());
    EXPECT_EQ(m_Memory.OpenDevices(), 0);
    Pump();
    EXPECT_EQ(Find<QPushButton>("PlayButton")->text(), "&Play");
    EXPECT_EQ(m_pForm->Rendering(), nullptr);
    EXPECT_EQ(m_Memory.OpenCount(), 1);
}

// A gesture made while the sound plays stops it at the press and goes on to
// the release: it changes what the same gesture changes in silence, as one
// step, and the sound neither renders nor starts again on its own.
class GestureWhilePlayingTest : public UndoTest, public ::testing::WithParamInterface<ChangeCase>
{
};

TEST_P(GestureWhilePlayingTest, IsWholeAndOneStep)
{
    const ChangeCase& c = GetParam();
    UseDistinctFrames();
    Find<QLineEdit>("LoopsEdit")->setText("0");
    const int levels = Stack().count();
    const State before = Snapshot(*m_pForm);
    c.change(*this);
    const State silent = Snapshot(*m_pForm);
    ASSERT_NE(Difference(before, silent), "");
    ASSERT_EQ(Stack().count(), levels + 1);
    Undo();
    ASSERT_EQ(Difference(Snapshot(*m_pForm), before), "");

    Click("PlayButton");
    ASSERT_TRUE(m_Memory.Playing());
    c.change(*this);
    EXPECT_EQ(Difference(Snapshot(*m_pForm), silent), "");
    EXPECT_EQ(Stack().count(), levels + 1);
    EXPECT_FALSE(m_Memory.Playing());
    EXPECT_EQ(m_Memory.OpenCount(), 1);
    EXPECT_EQ(m_pForm->Rendering(), nullptr);
    EXPECT_EQ(Find<QPushButton>("PlayButton")->text(), "&Play");
    Undo();
    EXPECT_EQ(Difference(Snapshot(*m_pForm), before), "");
}

INSTANTIATE_TEST_SUITE_P(
    Gestures, GestureWhilePlayingTest,
    ::testing::Values(ChangeCase{"StrokeOnFrequency", [](UndoTest& t) { t.Stroke(1); }, 1},
                      ChangeCase{"StrokeOnModulation", [](UndoTest& t) { t.Stroke(3); }, 3},
                      ChangeCase{"DurationDrag", [](UndoTest& t) { t.DragDurationBar(40); }, -1}),
    [](const ::testing::TestParamInfo<ChangeCase>& info) { return std::string(info.param.name); });

// A change made while a stroke is held (a key of the panel) splits the
// stroke: what was drawn before it, the change, and what was drawn after it
// are three steps, each undone exactly.
TEST_F(UndoTest, AChangeDuringAStrokeSplitsIt)
{
    TPaintBox* pBox = Box(0);
    const State start = Snapshot(*m_pForm);
    QTest::mousePress(pBox, Qt::LeftButton, {}, QPoint(10, 20));
    QTest::mouseMove(pBox, QPoint(150, 60));
    const State drawn = Snapshot(*m_pForm);
    Click("RandomButton");
    const State random = Snapshot(*m_pForm);
    QTest::mouseMove(pBox, QPoint(300, 30));
    QTest::mouseRelease(pBox, Qt::LeftButton, {}, QPoint(300, 30));
    Pump();
    EXPECT_EQ(Stack().count(), 3);
    for (const State* pState : {&random, &drawn, &start})
    {
        Undo();
        EXPECT_EQ(Difference(Snapshot(*m_pForm), *pState), "");
    }
}

// --- The modified mark --------------------------------------------------------------------------

// The caption is "Corvane 1.1" exactly while the sound is what was last saved
// or loaded (or the fresh one), and carries the modified mark otherwise.
TEST_F(UndoTest, CaptionMarksUnsavedWorkAroundSavesAndLoads)
{
    const auto expectClean = [&](bool bClean, const char* when)
    {
        EXPECT_EQ(m_pForm->isWindowModified(), !bClean) << when;
        EXPECT_EQ(m_pForm->windowHandle()->title(), bClean ? "Corvane 1.1" : "Corvane 1.1*")
            << when;
        if (bClean)
        {
            EXPECT_EQ(m_pForm->windowTitle(), "Corvane 1.1") << when;
        }
    };
    expectClean(true, "at start");
    Stroke(0);
    expectClean(false, "after a stroke");
    Undo();
    expectClean(true, "undone to the start");
    Redo();
    UseSlot("SaveProjButton", 3);
    expectClean(true, "saved");
    Click("RandomButton");
    expectClean(false, "changed after saving");
    Undo();
    expectClean(true, "undone to what was saved");
    Undo();
    expectClean(false, "undone past the save");
    Redo();

    FillSlot(5, 9);
    UseSlot("LoadProjButton", 5);
    expectClean(true, "loaded");
    Undo();
    expectClean(false, "load undone");
    Redo();
    expectClean(true, "load redone");
    Click("RandomButton");
    UseSlot("LoadProjButton", 5);
    expectClean(true, "loaded again");

    // A slot with a refused file leaves that curve as it was: not the slot.
    FillSlot(6, 10);
    fs::remove(fs::path(SlotFolderPath(m_Data.string(), 6)) / "d3");
    UseSlot("LoadProjButton", 6);
    ASSERT_FALSE(m_Messages.empty());
    EXPECT_TRUE(m_Messages.back().contains("d3")) << m_Messages.back().toStdString();
    expectClean(false, "loaded in part");
}

// --- Memory -----------------------------------------------------------------------------------

// Over the cap the oldest steps go first; what is kept still undoes bit for
// bit, the newest step stays even when it alone is over the cap, and the
// project itself is never touched.
TEST_F(UndoTest, CapDropsTheOldestStepsAndNeverTheCurrentState)
{
    EditHistory& history = m_pForm->History();
    EXPECT_EQ(history.ByteCap(), std::size_t{64} << 20);
    // The same curves on every run: a random curve that happens to start or
    // end on the value of the one it replaces makes a smaller step.
    SeedRandom(20261221u);
    Click("RandomButton");
    std::vector<State> states{Snapshot(*m_pForm)};
    const std::size_t bytesBefore = history.Bytes();
    Click("RandomButton");
    // What the step holds: the points from the first to the last changed one.
    const std::size_t randomBytes = history.Bytes() - bytesBefore;
    const std::size_t points = ChangedSpans(states[0], Snapshot(*m_pForm));
    EXPECT_GT(points, std::size_t{PointsPerCurve}); // more than one curve: two almost whole
    EXPECT_GE(randomBytes, points * sizeof(double));
    EXPECT_LT(randomBytes, points * sizeof(double) + 1024);
    // Room for three steps of two whole curves, not for four of these.
    history.SetByteCap(3 * (2 * PointsPerCurve * sizeof(double) + 1024));
    ASSERT_GT(4 * randomBytes, history.ByteCap());
    m_pForm->History().MarkSaved(); // a clean state that will be dropped
    states.push_back(Snapshot(*m_pForm));
    for (int k = 0; k < 9; ++k)
    {
        Click("RandomButton");
        states.push_back(Snapshot(*m_pForm));
        EXPECT_EQ(Difference(Snapshot(*m_pForm), states.back()), "");
        EXPECT_LE(history.Bytes(), history.ByteCap());
    }
    EXPECT_EQ(Stack().count(), 3);
    for (int k = 9; k >= 7; --k)
    {
        Undo();
        EXPECT_EQ(Difference(Snapshot(*m_pForm), states[k]), "") << k;
        EXPECT_FALSE(Stack().isClean()) << "the saved state was dropped";
    }
    EXPECT_FALSE(Stack().canUndo());
    for (int k = 8; k <= 10; ++k)
    {
        Redo();
        EXPECT_EQ(Difference(Snapshot(*m_pForm), states[k]), "") << k;
    }

    history.SetByteCap(1);
    const State beforeStroke = Snapshot(*m_pForm);
    Stroke(0);
    EXPECT_EQ(Stack().count(), 1);
    Undo();
    EXPECT_EQ(Difference(Snapshot(*m_pForm), beforeStroke), "");
}

// At the default cap, two hundred strokes across a whole graph all stay
// undoable, down to the start.
TEST_F(UndoTest, TwoHundredWholeGraphStrokesStayUndoable)
{
    const State start = Snapshot(*m_pForm);
    for (int k = 0; k < 200; ++k)
        Stroke(k % 3, 5 + k % 40, 60 - k % 40);
    EXPECT_EQ(Stack().count(), 200);
    EXPECT_LE(m_pForm->History().Bytes(), EditHistory::DefaultByteCap);
    for (int k = 0; k < 200; ++k)
        Undo();
    EXPECT_FALSE(Stack().canUndo());
    EXPECT_EQ(Difference(Snapshot(*m_pForm), start), "");
}

} // namespace
