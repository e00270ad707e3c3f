// SPDX-License-Identifier: GPL-3.0-or-later
// The graphs' popup menus in the real main window offscreen: every item in
// its order with its caption and mnemonic (the zoom and notes items last),
// opened with the right button and picked with the mouse; the operations
// that act at once checked against hand-worked mappings; the Process
// dialog's items through the modal dialog, Cancel keeping the rendering and
// Apply discarding it.

#include "MemoryWaveOut.h"
#include "PaintCounter.h"
#include "SameElements.h"
#include "TCvnMainForm.h"
#include "TPaintBox.h"
#include "TProcessForm.h"

#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{

// The length of each curve. The sample loops below and the mirrored index Points - 1 - k depend on
// it matching what the form's blocks hold.
constexpr int Points = 8192;
// The position in this table is the graph number used throughout: 0 amplitude, 1 frequency, 2
// distortion, 3 modulation. MenuNames, m_Paints, RangeMin, RangeMax and the form's Graph(i) follow
// the same order, so a change here has to be made in all of them.
const char* const BoxNames[] = {"AmplPaintBox", "FreqPaintBox", "DistPaintBox", "ModlPaintBox"};
const char* const MenuNames[] = {"AmplPopupMenu", "FreqPopupMenu", "DistPopupMenu",
                                 "ModlPopupMenu"};

// Delivers what is queued and then what that delivery queued in its turn. One round would not be
// enough where an event handler posts further events, such as a change that asks for a repaint.
void Pump()
{
    for (int i = 0; i < 3; ++i)
    {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

class GraphMenuTest : public ::testing::Test
{
protected:
    // The wave-out backend is set before the form is built, so the form never runs with another
    // one. The paint counters go in only once the window is exposed, and the curves are written
    // last, followed by a Pump so that their effects are over before a test starts counting.
    void SetUp() override
    {
        SetWaveOutBackend(&m_Memory);
        m_pForm = std::make_unique<TCvnMainForm>();
        m_pProcess = new TProcessForm(m_pForm.get());
        m_pForm->SetProcessForm(m_pProcess);
        m_pForm->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_pForm.get()));
        for (int i = 0; i < 4; ++i)
            Box(i)->installEventFilter(&m_Paints[i]);
        m_pForm->findChild<QLineEdit*>("LoopsEdit")->setText("0");
        // Known curves in every graph, inside their ranges.
        SoundProject& project = m_pForm->Project();
        for (int i = 0; i < Points; ++i)
        {
            // With s between -1 and 1 the amplitude runs from 0.5 to 3.5, the frequency from 1.75
            // to 3.75 and the distortion from 0.3 to 0.7. None of the curves is its own mirror
            // image, so a Reverse that did nothing would be noticed.
            const double s = std::sin(i / 500.0);
            project.CurrentAmplitude.m_pData[i] = 2.0 + 1.5 * s;
            project.CurrentFrequency.m_pData[i] = 2.75 + 1.0 * std::cos(i / 300.0);
            project.CurrentDistortion.m_pData[i] = 0.5 + 0.4 * s * s - 0.2;
            // A ramp from 0 at the first point to exactly 1 at the last, hence the division by
            // Points - 1.
            project.Modulation.m_pData[i] = static_cast<double>(i) / (Points - 1);
        }
        Pump();
    }

    void TearDown() override
    {
        // The form goes first, while the backend it was given still exists. Only then is the
        // pointer to m_Memory withdrawn, so that nothing refers to the member once the fixture is
        // destroyed. The Process dialog is deleted along with its parent here.
        m_pForm.reset();
        SetWaveOutBackend(nullptr);
    }

    // Looked up by object name on each call, so renaming the widget in the form makes this return
    // null.
    TPaintBox* Box(int i) { return m_pForm->findChild<TPaintBox*>(BoxNames[i]); }
    QMenu* Menu(int i) { return m_pForm->findChild<QMenu*>(MenuNames[i]); }
    // A reference to the form's own curve: writing through it changes the project, and a test that
    // needs the old values has to take a copy.
    Block& Curve(int i) { return m_pForm->Graph(i).GetCurve(); }

    // Renders so that a rendering is held.
    RenderedSound* Render()
    {
        // The returned pointer also serves as an identity: tests compare it later with Rendering()
        // to tell whether the same rendering is still held.
        m_pForm->EnsureRendering();
        return m_pForm->Rendering();
    }

    // Opens graph i's menu with the right button, as a user does.
    QMenu* OpenMenu(int i)
    {
        TPaintBox* box = Box(i);
        // The click is sent to the native window instead of the paint box, so Qt finds the widget
        // under the pointer itself. That is why the middle of the box is converted to window
        // coordinates.
        const QPoint at = box->mapTo(m_pForm.get(), QPoint(box->width() / 2, box->height() / 2));
        QTest::mouseClick(m_pForm->windowHandle(), Qt::RightButton, {}, at);
        Pump();
        return Menu(i);
    }

    // Picks an item of graph i's menu with the mouse, through the "Copy to"
    // submenu when the item is in it.
    void PickItem(int i, const char* itemName)
    {
        QMenu* pMenu = OpenMenu(i);
        ASSERT_TRUE(pMenu->isVisible()) << MenuNames[i];
        // findChild searches the submenu too, so an item is found by name wherever it sits; the
        // next step works out which menu holds it.
        QAction* pItem = pMenu->findChild<QAction*>(itemName);
        ASSERT_NE(pItem, nullptr) << itemName;
        if (!pMenu->actions().contains(pItem))
        {
            // An item that is not directly in the menu must have its submenu as parent; this is
            // how the submenu is found without naming it.
            QMenu* pSubmenu = qobject_cast<QMenu*>(pItem->parent());
            ASSERT_NE(pSubmenu, nullptr) << itemName;
            // A click on "Copy to" opens its submenu after a short delay.
            QTest::mouseClick(pMenu, Qt::LeftButton, {},
                              pMenu->actionGeometry(pSubmenu->menuAction()).center());
            // The limit is a safety net: the delay is a fraction of a second.
            ASSERT_TRUE(QTest::qWaitFor([&] { return pSubmenu->isVisible(); }, 60000)) << itemName;
            // From here on pMenu is the menu that lists the item itself, which actionGeometry
            // needs to give the item's rectangle.
            pMenu = pSubmenu;
        }
        // For an item that opens the Process dialog, this click returns only after the modal
        // dialog has ended. WhenDialogShows therefore has to be called before PickItem.
        QTest::mouseClick(pMenu, Qt::LeftButton, {}, pMenu->actionGeometry(pItem).center());
        Pump();
    }

    // Runs action on the Process dialog once it shows; the dialog is closed
    // with Cancel afterwards if the action left it open.
    void WhenDialogShows(std::function<void(TProcessForm&)> action)
    {
        // Cleared on each call, so that a test asserting it after PickItem fails when the dialog
        // never came up, instead of passing with its action not run.
        m_bDialogSeen = false;
        m_DialogAction = std::move(action);
        // Drops the handler of an earlier call. A test that uses the helper twice would otherwise
        // have two handlers on the same timer.
        m_DialogPoll.disconnect();
        QObject::connect(&m_DialogPoll, &QTimer::timeout,
                         [this]
                         {
                             // The timer keeps ticking in the dialog's own event loop, which is
                             // what lets this code run while PickItem is still waiting. Until the
                             // dialog is visible each tick does nothing.
                             if (!m_pProcess->isVisible()) return;
                             // Stopped before the action, because actions call Pump: a tick
                             // delivered in there would start the action a second time inside
                             // itself.
                             m_DialogPoll.stop();
                             m_bDialogSeen = true;
                             m_DialogAction(*m_pProcess);
                             // An action that leaves the dialog open would keep PickItem waiting
                             // forever, so the dialog is ended here.
                             if (m_pProcess->isVisible())
                                 m_pProcess->done(TProcessForm::CancelResult);
                         });
        m_DialogPoll.start(5);
    }

    // Declared before the form, so that it is destroyed after it.
    MemoryWaveOut m_Memory;
    std::unique_ptr<TCvnMainForm> m_pForm;
    TProcessForm* m_pProcess = nullptr; // a child of the window
    // Counter i watches paint box i. Tests compare counts before and after a step and do not rely
    // on absolute numbers.
    PaintCounter m_Paints[4];
    bool m_bDialogSeen = false;
    QTimer m_DialogPoll; // looks for the modal dialog while it runs
    // Usually captures a test's local variables by reference, so those have to live until PickItem
    // returns.
    std::function<void(TProcessForm&)> m_DialogAction;
};

// --- The menus -------------------------------------------------------------------------------

struct ItemRow
{
    const char* name;
    const char* caption; // with its mnemonic
};

TEST_F(GraphMenuTest, EveryMenuHoldsItsItemsInOrder)
{
    // Keyed by graph number. The entries of a "Copy to" submenu are listed straight after the item
    // that opens it, as in Copyto3 followed by its three targets. Names and captions are compared
    // letter for letter, so a spelling changed in the form has to be changed here too.
    const std::map<int, std::vector<ItemRow>> menus = {
        {1,
         {{"Smooth1", "&Smooth"},
          {"Snaptonotes1", "S&nap to notes"},
          {"AddRipple1", "&Add Ripple"},
          {"Modulation1", "&Modulation"},
          {"Constant1", "&Constant"},
          {"Reverse1", "&Reverse"},
          {"Copyto3", "C&opy to"},
          {"FreqToAmplitudeCopy", "&Amplitude"},
          {"FreqToModulationCopy", "&Modulation"},
          {"FreqToDistortionCopy", "&Distortion"},
          {"FreqZoomToFitItem", "&Zoom to fit"},
          {"FreqShowNotesItem", "S&how notes"}}},
        {0,
         {{"AmplSmoothItem", "&Smooth"},
          {"AmplRippleItem", "&Add Ripple"},
          {"AmplModulItem", "&Modulation"},
          {"AmplConstantItem", "&Constant"},
          {"AmplReverseItem", "&Reverse"},
          {"Copyto2", "C&opy to"},
          {"AmplToFrequencyCopy", "&Frequency"},
          {"AmplToModulationCopy", "&Modulation"},
          {"AmplToDistortionCopy", "&Distortion"},
          {"AmplZoomToFitItem", "&Zoom to fit"}}},
        {3,
         {{"ModlSmoothItem", "&Smooth"},
          {"ModlConstantItem", "&Constant"},
          {"ModlReverseItem", "&Reverse"},
          {"Copyto1", "C&opy to"},
          {"ModlToAmplitudeCopy", "&Amplitude"},
          {"ModlToFrequencyCopy", "&Frequency"},
          {"ModlToDistortionCopy", "&Distortion"},
          {"ModlZoomToFitItem", "&Zoom to fit"}}},
        {2,
         {{"DistConstantItem", "&Constant"},
          {"DistRevertItem", "&Revert"},
          {"DistCopytoItem", "C&opy to"},
          {"DistToAmplitudeCopy", "&Amplitude"},
          {"DistToFrequencyCopy", "&Frequency"},
          {"DistToModualtionCopy", "&Modualtion"},
          {"DistZoomToFitItem", "&Zoom to fit"}}},
    };
    for (const auto& [graph, rows] : menus)
    {
        // The menu's items, those of its one submenu after the item that
        // opens it; separators left out.
        std::vector<QAction*> items;
        int submenus = 0;
        for (QAction* a : Menu(graph)->actions())
        {
            // Separators carry no name or caption to check, so they may be moved without touching
            // the table.
            if (a->isSeparator()) continue;
            items.push_back(a);
            if (a->menu() == nullptr) continue;
            ++submenus;
            for (QAction* b : a->menu()->actions())
                items.push_back(b);
        }
        EXPECT_EQ(submenus, 1) << MenuNames[graph];
        // Fatal on purpose of the loop below, which indexes items by the row number and would run
        // past the end if the menu were shorter.
        ASSERT_EQ(items.size(), rows.size()) << MenuNames[graph];
        for (std::size_t k = 0; k < rows.size(); ++k)
        {
            EXPECT_EQ(items[k]->objectName(), rows[k].name) << MenuNames[graph];
            EXPECT_EQ(items[k]->text(), rows[k].caption) << rows[k].name;
        }
        // The box must use the very menu object that was checked, not another one with the same
        // items.
        EXPECT_EQ(Box(graph)->PopupMenu(), Menu(graph));
    }
}

TEST_F(GraphMenuTest, TheRightButtonOpensEachGraphsMenu)
{
    for (int i = 0; i < 4; ++i)
    {
        QMenu* pMenu = OpenMenu(i);
        EXPECT_TRUE(pMenu->isVisible()) << MenuNames[i];
        // Closed before the next round, since an open popup takes the mouse and the next right
        // click would go to it.
        pMenu->hide();
        Pump();
    }
}

// --- Operations that act at once -----------------------------------------------------------

// The graphs' ranges with Bass off: amplitude, frequency, distortion, modulation.
const double RangeMin[] = {0.0, 1.5, 0.0, 0.0};
// The frequency row holds base-10 logarithms of hertz: 1.5 is about 31.6 Hz and 4.0 is 10000 Hz.
const double RangeMax[] = {4.0, 4.0, 1.0, 1.0};

// One menu item and its expected effect. For Reverse and Snap the graph and the changed graph are
// the same; for Copy they differ.
struct ImmediateCase
{
    int graph; // whose menu
    const char* item;
    int changed; // the graph whose curve changes
    // Selects the formula by which the test works out the expected values.
    enum
    {
        Reverse,
        Copy,
        Snap
    } what;
};

// Each parameter becomes a test of its own with a freshly built window, so no case sees the curves
// another one changed.
class ImmediateItemTest : public GraphMenuTest, public ::testing::WithParamInterface<ImmediateCase>
{
};

// Takes the state of all four curves, picks the item, then compares the changed curve with values
// computed here from the old source curve, and the other three with their old contents.
TEST_P(ImmediateItemTest, ChangesOneCurveDiscardsTheRenderingAndRepaintsIt)
{
    const ImmediateCase& c = GetParam();
    std::vector<Block> before;
    for (int i = 0; i < 4; ++i)
        before.push_back(Curve(i));
    // A rendering must exist first; without one, the check for null after the pick would prove
    // nothing.
    ASSERT_NE(Render(), nullptr);
    // Read after rendering, so that only repaints from the pick itself are counted.
    const int paintsBefore = m_Paints[c.changed].count;

    PickItem(c.graph, c.item);

    EXPECT_EQ(m_pForm->Rendering(), nullptr) << c.item;
    EXPECT_GT(m_Paints[c.changed].count, paintsBefore) << c.item;
    for (int i = 0; i < 4; ++i)
    {
        // For Copy this includes the source graph, which must come out unchanged.
        if (i != c.changed)
        {
            EXPECT_TRUE(SameElements(Curve(i), before[i])) << c.item << " touched graph " << i;
        }
    }
    const Block& result = Curve(c.changed);
    // The old contents are the source, because Reverse and Snap overwrite the curve they read
    // from.
    const Block& source = before[c.graph];
    // Every 31st point is enough to cover the whole curve, from 0 up to 8184.
    for (int k = 0; k < Points; k += 31)
    {
        double expected = 0.0;
        switch (c.what)
        {
        case ImmediateCase::Reverse:
            expected = source.m_pData[Points - 1 - k];
            break;
        case ImmediateCase::Copy:
            // Maps the source range linearly onto the target range. An amplitude of 2.0 copied to
            // the frequency graph gives 1.5 + (2.0 - 0.0) * 2.5 / 4.0 = 2.75.
            expected = RangeMin[c.changed] + (source.m_pData[k] - RangeMin[c.graph]) *
                                                 (RangeMax[c.changed] - RangeMin[c.changed]) /
                                                 (RangeMax[c.graph] - RangeMin[c.graph]);
            break;
        case ImmediateCase::Snap:
        {
            // A semitone is a twelfth of an octave, about 0.025086 on the log10 scale, and notes
            // are its whole multiples. The first frequency point, 3.75, is 149.49 semitones,
            // rounds to 149 and becomes about 3.7378.
            const double semitone = std::log10(2.0) / 12;
            expected = semitone * std::round(source.m_pData[k] / semitone);
            break;
        }
        }
        ASSERT_NEAR(result.m_pData[k], expected, 1e-12) << c.item << " at " << k;
    }
}

// Covers the copy from each graph to each of the other three, all four reversals and the snap. The
// item name becomes the test name, so it must be unique and consist of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Items, ImmediateItemTest,
    ::testing::Values(ImmediateCase{1, "Reverse1", 1, ImmediateCase::Reverse},
                      ImmediateCase{1, "Snaptonotes1", 1, ImmediateCase::Snap},
                      ImmediateCase{1, "FreqToAmplitudeCopy", 0, ImmediateCase::Copy},
                      ImmediateCase{1, "FreqToModulationCopy", 3, ImmediateCase::Copy},
                      ImmediateCase{1, "FreqToDistortionCopy", 2, ImmediateCase::Copy},
                      ImmediateCase{0, "AmplReverseItem", 0, ImmediateCase::Reverse},
                      ImmediateCase{0, "AmplToFrequencyCopy", 1, ImmediateCase::Copy},
                      ImmediateCase{0, "AmplToModulationCopy", 3, ImmediateCase::Copy},
                      ImmediateCase{0, "AmplToDistortionCopy", 2, ImmediateCase::Copy},
                      ImmediateCase{3, "ModlReverseItem", 3, ImmediateCase::Reverse},
                      ImmediateCase{3, "ModlToAmplitudeCopy", 0, ImmediateCase::Copy},
                      ImmediateCase{3, "ModlToFrequencyCopy", 1, ImmediateCase::Copy},
                      ImmediateCase{3, "ModlToDistortionCopy", 2, ImmediateCase::Copy},
                      ImmediateCase{2, "DistRevertItem", 2, ImmediateCase::Reverse},
                      ImmediateCase{2, "DistToAmplitudeCopy", 0, ImmediateCase::Copy},
                      ImmediateCase{2, "DistToFrequencyCopy", 1, ImmediateCase::Copy},
                      ImmediateCase{2, "DistToModualtionCopy", 3, ImmediateCase::Copy}),
    [](const auto& info) { return std::string(info.param.item); });

TEST_F(GraphMenuTest, CopiesUseTheBassRangeOfTheFrequencyGraph)
{
    auto* bass = m_pForm->findChild<QCheckBox*>("BassCheckBox");
    // Clicks near the left edge, on the check mark's square, because a check box does not react to
    // clicks beyond its label.
    QTest::mouseClick(bass, Qt::LeftButton, {}, QPoint(6, bass->height() / 2));
    ASSERT_TRUE(bass->isChecked());
    // With Bass on, the frequency range is 1.0 to 2.5. Its ends must land on the amplitude's ends,
    // 0 and 4, and the middle gives (1.75 - 1.0) * 4 / 1.5 = 2.
    Block& frequency = Curve(1);
    frequency.m_pData[0] = 1.0;
    frequency.m_pData[1] = 2.5;
    frequency.m_pData[2] = 1.75;
    PickItem(1, "FreqToAmplitudeCopy");
    EXPECT_NEAR(Curve(0).m_pData[0], 0.0, 1e-12);
    EXPECT_NEAR(Curve(0).m_pData[1], 4.0, 1e-12);
    EXPECT_NEAR(Curve(0).m_pData[2], 2.0, 1e-12);

    // The way back uses the same range: 1.0 + 0.5 * 1.5 = 1.75. With the normal range it would be
    // 2.75.
    Curve(3).m_pData[5] = 0.5;
    PickItem(3, "ModlToFrequencyCopy");
    EXPECT_NEAR(frequency.m_pData[5], 1.75, 1e-12);
}

// --- Items of the Process dialog -------------------------------------------------------------

struct ProcessCase
{
    int graph;
    const char* item;
    // The title expected on the dialog's window, not the text of the menu item.
    const char* caption;
};

class ProcessItemTest : public GraphMenuTest, public ::testing::WithParamInterface<ProcessCase>
{
};

// Cancel after a preview restores the curve and keeps the rendering; Apply
// keeps the previewed curve and discards the rendering.
TEST_P(ProcessItemTest, OpensTheDialogOnItsGraphAndCancelOrApplyEndsIt)
{
    const ProcessCase& c = GetParam();
    // Done before the copy below, so in the modulation graph's own cases this flat curve is the
    // one Cancel has to bring back.
    Curve(3).Fill(1.0, 0, -1); // full modulation depth
    const Block original = Curve(c.graph);
    RenderedSound* pRendering = Render();
    ASSERT_NE(pRendering, nullptr);

    Block preview;
    // Cancel comes first because it leaves the curve and the rendering as they were for the second
    // round. Apply discards the rendering, which the Cancel checks still need.
    for (bool bApply : {false, true})
    {
        WhenDialogShows(
            [&](TProcessForm& dialog)
            {
                EXPECT_EQ(dialog.windowTitle(), c.caption);
                // The dialog works on the form's own curve, not on a copy, which is why the
                // preview can be read from Curve().
                EXPECT_EQ(dialog.Curve(), &Curve(c.graph));
                const int paints = m_Paints[c.graph].count;
                // A slider reports a change only when its value differs, so 15 is used if it
                // already stands at 14.
                dialog.TrackBar1->setValue(dialog.TrackBar1->value() == 14 ? 15 : 14);
                Pump();
                EXPECT_GT(m_Paints[c.graph].count, paints) << "the graph follows the track bar";
                // Copied before the button is pressed, as Cancel puts the old curve back.
                preview = Curve(c.graph);
                QTest::mouseClick(
                    dialog.findChild<QPushButton*>(bApply ? "ApplyButton" : "CancelButton"),
                    Qt::LeftButton);
            });
        PickItem(c.graph, c.item);
        ASSERT_TRUE(m_bDialogSeen) << c.item;
        EXPECT_FALSE(m_pProcess->isVisible());
        // Guards the checks that follow: if the preview equalled the original, a Cancel that
        // restored nothing would pass.
        EXPECT_FALSE(SameElements(preview, original)) << c.item << ": the preview changed nothing";
        if (bApply)
        {
            EXPECT_TRUE(SameElements(Curve(c.graph), preview)) << c.item;
            EXPECT_EQ(m_pForm->Rendering(), nullptr) << c.item;
        }
        else
        {
            EXPECT_TRUE(SameElements(Curve(c.graph), original)) << c.item;
            // The same pointer is expected, so the rendering was neither dropped nor made anew.
            EXPECT_EQ(m_pForm->Rendering(), pRendering) << c.item;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Items, ProcessItemTest,
                         ::testing::Values(ProcessCase{1, "Smooth1", "Smoothing"},
                                           ProcessCase{1, "AddRipple1", "Rippling"},
                                           ProcessCase{1, "Modulation1", "Modulation"},
                                           ProcessCase{1, "Constant1", "Constant"},
                                           ProcessCase{0, "AmplSmoothItem", "Smoothing"},
                                           ProcessCase{0, "AmplRippleItem", "Rippling"},
                                           ProcessCase{0, "AmplModulItem", "Modulation"},
                                           ProcessCase{0, "AmplConstantItem", "Constant"},
                                           ProcessCase{3, "ModlSmoothItem", "Smoothing"},
                                           ProcessCase{3, "ModlConstantItem", "Constant"},
                                           ProcessCase{2, "DistConstantItem", "Constant"}),
                         [](const auto& info) { return std::string(info.param.item); });

TEST_F(GraphMenuTest, ConstantUsesTheGraphsRangeWithBass)
{
    auto* bass = m_pForm->findChild<QCheckBox*>("BassCheckBox");
    QTest::mouseClick(bass, Qt::LeftButton, {}, QPoint(6, bass->height() / 2));
    ASSERT_TRUE(bass->isChecked());
    WhenDialogShows(
        [](TProcessForm& dialog)
        {
            // Position 10 is the middle of the range. With Bass off the result would be 1.5 + 0.5
            // * 2.5 = 2.75, so the value checked below tells the two ranges apart.
            dialog.TrackBar1->setValue(10);
            // Return has to act as Apply. If it left the dialog open, the helper would cancel it
            // and the constant would be lost.
            QTest::keyClick(&dialog, Qt::Key_Return);
        });
    PickItem(1, "Constant1");
    ASSERT_TRUE(m_bDialogSeen);
    EXPECT_DOUBLE_EQ(Curve(1).m_pData[0], 1.75); // 1.0 + 0.5 * (2.5 - 1.0)
    EXPECT_DOUBLE_EQ(Curve(1).m_pData[Points - 1], 1.75);
}

// Moves both track bars and then closes the window without a button; this must end like Cancel,
// with the old curve and the same rendering.
TEST_F(GraphMenuTest, ClosingTheDialogKeepsTheCurveAndTheRendering)
{
    const Block original = Curve(0);
    RenderedSound* pRendering = Render();
    ASSERT_NE(pRendering, nullptr);
    WhenDialogShows(
        [](TProcessForm& dialog)
        {
            dialog.TrackBar1->setValue(3);
            dialog.TrackBar2->setValue(18);
            dialog.close(); // the close box
        });
    PickItem(0, "AmplRippleItem");
    ASSERT_TRUE(m_bDialogSeen);
    EXPECT_TRUE(SameElements(Curve(0), original));
    EXPECT_EQ(m_pForm->Rendering(), pRendering);
}

// The dialog opens beside the main window, off its graphs and on the
// screen, at the same place relative to the window wherever that is, and
// follows the window while it moves.
TEST_F(GraphMenuTest, DialogOpensBesideTheWindowOffItsGraphs)
{
    // Narrow enough to leave room on the screen to the right of the window, where the dialog is
    // expected.
    m_pForm->resize(400, m_pForm->minimumHeight());
    const QRect screen = m_pForm->screen()->availableGeometry();
    std::vector<QPoint> offsets;
    for (const QPoint& at : {QPoint(10, 10), QPoint(150, 60)})
    {
        m_pForm->move(at);
        Pump();
        QRect placed, graphs;
        QPoint followed;
        WhenDialogShows(
            [&](TProcessForm& dialog)
            {
                placed = dialog.frameGeometry();
                // In global coordinates, like the dialog's frame, so that the two rectangles can
                // be compared. Both are taken before the window is moved.
                graphs = QRect(m_pForm->PaintPanel->mapToGlobal(QPoint(0, 0)),
                               m_pForm->PaintPanel->size());
                // Moved while the dialog is open; the dialog's frame must shift by the same 5 and
                // 7 pixels.
                m_pForm->move(m_pForm->pos() + QPoint(5, 7));
                Pump();
                followed = dialog.frameGeometry().topLeft() - placed.topLeft();
            });
        PickItem(0, "AmplSmoothItem");
        ASSERT_TRUE(m_bDialogSeen);
        EXPECT_FALSE(placed.intersects(graphs)) << at.x() << "," << at.y();
        EXPECT_TRUE(screen.contains(placed)) << at.x() << "," << at.y();
        // The window has moved 5 pixels to the right since the dialog was placed, which the - 5
        // takes back. Opened at x = 10, it now stands at 15, and the limit is 15 + 400 - 5 = 410.
        EXPECT_GT(placed.left(), m_pForm->frameGeometry().left() + 400 - 5); // to the right
        EXPECT_EQ(followed, QPoint(5, 7));
        // Measured from the position the window was given, not its present one, which includes the
        // extra move.
        offsets.push_back(placed.topLeft() - at);
    }
    EXPECT_EQ(offsets[0], offsets[1]);
}

} // namespace
