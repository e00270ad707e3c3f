// SPDX-License-Identifier: GPL-3.0-or-later
// The graphs' zoom, readout, notes and straight lines in the real main window
// offscreen: Ctrl+wheel zooms all four about the pointer, the wheel scrolls
// them while zoomed, "Zoom to fit" and the key 0 over a graph return to the
// whole frame, zoom and scroll survive a frame change; the readout in the
// message line while the pointer is over a graph (the value drawn while
// drawing) and the line's own message back when it leaves; a Shift+click
// line is one undo step; "Show notes" off at the first start and remembered.

#include "EditingTestSupport.h"
#include "MemoryWaveOut.h"
#include "PaintCounter.h"
#include "TCvnMainForm.h"
#include "TPaintBox.h"
#include "TimeZoom.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QSettings>
#include <QTest>
#include <QUndoStack>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{

constexpr int Points = 8192;
// The position is the graph number shared by Box(i), m_Paints[i] and the form's Graph(i):
// amplitude, frequency, distortion, modulation.
const char* const BoxNames[] = {"AmplPaintBox", "FreqPaintBox", "DistPaintBox", "ModlPaintBox"};

// Several rounds, because handling one event can post another, such as the repaint that follows a
// zoom.
void Pump()
{
    for (int i = 0; i < 3; ++i)
    {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

class GraphZoomTest : public ::testing::Test
{
protected:
    // The stored settings are emptied before the form is built, since it takes its choices from
    // them at the start. The window is also made active, which the focus and key tests need.
    void SetUp() override
    {
        QSettings("Corvane", "Corvane").clear(); // a first start
        SetWaveOutBackend(&m_Memory);
        m_pForm = std::make_unique<TCvnMainForm>();
        m_pForm->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_pForm.get()));
        m_pForm->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(m_pForm.get()));
        for (int i = 0; i < 4; ++i)
            Box(i)->installEventFilter(&m_Paints[i]);
        Pump();
    }
    void TearDown() override
    {
        // The settings are cleared after the form is gone, so nothing it stored reaches the next
        // test.
        m_pForm.reset();
        SetWaveOutBackend(nullptr);
        QSettings("Corvane", "Corvane").clear();
    }

    TPaintBox* Box(int i) const { return m_pForm->findChild<TPaintBox*>(BoxNames[i]); }
    QLabel* MessageLine() const { return m_pForm->findChild<QLabel*>("MessageLabel"); }

    // One notch (or iDelta eighths of a degree) of the wheel over graph i at column x.
    bool Wheel(int i, int x, int iDelta, Qt::KeyboardModifiers keys)
    {
        const QPointF at(x, Box(i)->height() / 2);
        // A turn of 120 is one notch; positive is away from the user, which zooms in or scrolls
        // towards the start.
        QWheelEvent wheel(at, Box(i)->mapToGlobal(at), QPoint(), QPoint(0, iDelta), Qt::NoButton,
                          keys, Qt::NoScrollPhase, false);
        QApplication::sendEvent(Box(i), &wheel);
        Pump();
        // Tells whether the wheel was used. An event left unaccepted is one the graph passes on.
        return wheel.isAccepted();
    }
    void Move(int i, int x, int y, Qt::MouseButtons buttons = Qt::NoButton,
              Qt::KeyboardModifiers keys = Qt::NoModifier)
    {
        // Built by hand and sent straight to the box, so the position may lie outside it and a
        // button can be shown as held, as in a drag.
        QMouseEvent move(QEvent::MouseMove, QPointF(x, y), Box(i)->mapToGlobal(QPointF(x, y)),
                         Qt::NoButton, buttons, keys);
        QApplication::sendEvent(Box(i), &move);
        Pump();
    }
    void Leave(int i)
    {
        // No real pointer leaves the box here, so the event that ends hovering has to be sent
        // explicitly.
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(Box(i), &leave);
        Pump();
    }
    // The picture of graph i as the window paints it.
    QImage Picture(int i) const { return Box(i)->grab().toImage(); }

    MemoryWaveOut m_Memory;
    std::unique_ptr<TCvnMainForm> m_pForm;
    PaintCounter m_Paints[4];
};

TEST_F(GraphZoomTest, CtrlWheelZoomsAllFourGraphsAboutThePointer)
{
    TimeZoom& zoom = m_pForm->Zoom();
    ASSERT_TRUE(zoom.IsWhole());
    const int w = Box(1)->width();
    // Away from the middle, so that zooming about the centre instead of the pointer would be
    // caught.
    const int x = w / 3;
    const std::int64_t under = m_pForm->Graph(1).IndexAt(x);
    int paints[4];
    for (int i = 0; i < 4; ++i)
        paints[i] = m_Paints[i].count;
    EXPECT_TRUE(Wheel(1, x, 120, Qt::ControlModifier));
    // One notch shows 1.25 times fewer points: 8192 / 1.25 = 6553.6, rounded to 6554.
    EXPECT_EQ(zoom.Count(), std::lround(Points / 1.25));
    EXPECT_EQ(m_pForm->Graph(1).IndexAt(x), under);
    for (int i = 0; i < 4; ++i)
    {
        // The zoom is one shared object, so a wheel over one graph must change the stretch shown
        // in all four.
        EXPECT_EQ(m_pForm->Graph(i).FirstShown(), zoom.First()) << i;
        EXPECT_EQ(m_pForm->Graph(i).LastShown(), zoom.Last()) << i;
        EXPECT_GT(m_Paints[i].count, paints[i]) << "graph " << i << " repainted";
    }
    // Down to one point per pixel, however far the wheel turns.
    for (int k = 0; k < 40; ++k)
        Wheel(2, x, 120, Qt::ControlModifier);
    // Forty notches would divide the count by more than 7000, leaving about one point, so it is
    // the limit of one point per pixel that stops it at the box's width.
    EXPECT_EQ(zoom.Count(), w);
    // What each graph shows is the plot of the stretch.
    const QImage frequency = Picture(1);
    // Same size and pixel ratio as the grabbed picture, so that drawing in the box's coordinates
    // falls on the same pixels.
    QImage expected(frequency.size(), QImage::Format_RGB32);
    expected.setDevicePixelRatio(frequency.devicePixelRatio());
    {
        // Lives in a block of its own, so that painting has ended before the image is compared.
        QPainter painter(&expected);
        painter.setFont(Box(1)->font());
        // Draws the project's curve directly, limited to the zoomed stretch and to the frequency
        // range 1.5 to 4.0.
        DrawBlock(m_pForm->Project().CurrentFrequency, painter,
                  PlotRect{0, 0, Box(1)->width(), Box(1)->height() - 1}, zoom.First(), zoom.Last(),
                  1.5, 4.0, 8, 0, true);
        DrawGraphCaption(*Box(1), painter, "Frequency");
    }
    // Brought to one format first, because images of different formats do not compare equal.
    EXPECT_TRUE(frequency.convertToFormat(QImage::Format_RGB32) == expected);
    // Out again to the whole frame.
    for (int k = 0; k < 40; ++k)
        Wheel(0, x, -120, Qt::ControlModifier);
    EXPECT_TRUE(zoom.IsWhole());
}

TEST_F(GraphZoomTest, WheelScrollsOnlyWhileZoomed)
{
    TimeZoom& zoom = m_pForm->Zoom();
    EXPECT_FALSE(Wheel(0, 50, -120, Qt::NoModifier)) << "nothing to scroll: the wheel goes on";
    EXPECT_TRUE(zoom.IsWhole());
    ASSERT_TRUE(zoom.Show(4000, 800));
    EXPECT_TRUE(Wheel(3, 50, -120, Qt::NoModifier)); // towards the end
    // One notch moves the stretch by 100 points, an eighth of the 800 shown, and leaves its length
    // alone. The double notch of 240 then goes back 200, from 4100 to 3900.
    EXPECT_EQ(zoom.First(), 4100);
    EXPECT_EQ(zoom.Count(), 800);
    EXPECT_TRUE(Wheel(3, 50, 240, Qt::NoModifier));
    EXPECT_EQ(zoom.First(), 3900);
    for (int k = 0; k < 100; ++k)
        Wheel(2, 50, -120, Qt::NoModifier);
    // A hundred notches would move 10000 points, more than the frame holds, so the scroll has to
    // stop at the last point and, on the way back, at 0.
    EXPECT_EQ(zoom.Last(), Points - 1);
    for (int k = 0; k < 100; ++k)
        Wheel(2, 50, 120, Qt::NoModifier);
    EXPECT_EQ(zoom.First(), 0);
}

TEST_F(GraphZoomTest, ZoomToFitAndTheKeyZeroOverAGraphShowTheWholeFrame)
{
    TimeZoom& zoom = m_pForm->Zoom();
    const char* const items[] = {"AmplZoomToFitItem", "FreqZoomToFitItem", "DistZoomToFitItem",
                                 "ModlZoomToFitItem"};
    for (const char* item : items)
    {
        ASSERT_TRUE(zoom.Show(1000, 1000));
        // Triggered directly, without opening the menu; only the item's effect matters here.
        m_pForm->findChild<QAction*>(item)->trigger();
        EXPECT_TRUE(zoom.IsWhole()) << item;
    }
    // The key only over a graph: typed into the step count's edit it is a digit.
    ASSERT_TRUE(zoom.Show(1000, 1000));
    auto* steps = m_pForm->findChild<QLineEdit*>("LoopsEdit");
    // With the edit focused, the 0 must be typed into it, making "10" out of "1", and the zoom
    // must stay.
    steps->setFocus();
    steps->setText("1");
    QTest::keyClick(steps, Qt::Key_0);
    EXPECT_EQ(steps->text(), "10");
    EXPECT_FALSE(zoom.IsWhole());
    // Entering and leaving again shows that the key depends on where the pointer is now, not on
    // its having been over a graph once.
    Move(2, 40, 40);
    Leave(2);
    QTest::keyClick(m_pForm.get(), Qt::Key_0);
    EXPECT_FALSE(zoom.IsWhole()) << "the pointer left the graph";
    Move(2, 40, 40);
    // The focus is on the list, not on a graph: what counts is the pointer over graph 2.
    m_pForm->findChild<QListWidget*>("ListBox1")->setFocus();
    QTest::keyClick(m_pForm->findChild<QListWidget*>("ListBox1"), Qt::Key_0);
    EXPECT_TRUE(zoom.IsWhole());
}

TEST_F(GraphZoomTest, ZoomAndScrollSurviveAFrameChange)
{
    TimeZoom& zoom = m_pForm->Zoom();
    ASSERT_TRUE(zoom.Show(2500, 1200));
    auto* frames = m_pForm->findChild<QListWidget*>("ListBox1");
    frames->setCurrentRow(3);
    Pump();
    ASSERT_EQ(m_pForm->Project().CurrentIndex, 3);
    EXPECT_EQ(zoom.First(), 2500);
    EXPECT_EQ(zoom.Count(), 1200);
    EXPECT_EQ(m_pForm->Graph(0).FirstShown(), 2500);
    // The last index shown is inclusive: 2500 + 1200 - 1 = 3699.
    EXPECT_EQ(m_pForm->Graph(0).LastShown(), 3699);
}

TEST_F(GraphZoomTest, ReadoutShowsInTheMessageLineWhileThePointerIsOverAGraph)
{
    SoundProject& project = m_pForm->Project();
    // Flat curves give a readout that does not depend on the column. Amplitude 3.0 reads -20.0 dB,
    // and the frequency is stored as a base-10 logarithm, so log10(440) reads 440.0 Hz.
    project.CurrentAmplitude.Fill(3.0, 0, -1);
    project.CurrentFrequency.Fill(std::log10(440.0), 0, -1);
    project.CurrentDistortion.Fill(0.25, 0, -1);
    project.Modulation.Fill(1.0, 0, -1);
    project.CurrentDuration = 2.0;
    m_pForm->SetMessageLine("Stopped: 1.0 s of 2.0 s kept");
    EXPECT_EQ(MessageLine()->text(), "Stopped: 1.0 s of 2.0 s kept");

    const char* const values[] = {"-20.0 dB", "440.0 Hz\nA4 +0 ct", "0.250", "1.000"};
    const int w = Box(0)->width();
    for (int i = 0; i < 4; ++i)
    {
        Move(i, w / 2, 30);
        // The point under column w / 2, in whole numbers as an index is. For an even width it is
        // 4096, and with a duration of 2 s the time is 1.000 s.
        const std::int64_t index = std::int64_t{Points} * (w / 2) / w;
        const QString expected = QString::asprintf("%.3f s\n", 2.0 * index / Points) + values[i];
        EXPECT_EQ(m_pForm->PointerReadout(), expected) << i;
        EXPECT_EQ(MessageLine()->text(), expected) << i;
        EXPECT_TRUE(MessageLine()->isVisibleTo(m_pForm.get()));
        // Its own message, changed meanwhile, waits until the pointer leaves.
        if (i == 2) m_pForm->SetMessageLine("Stopped: 0.5 s of 2.0 s kept");
        EXPECT_EQ(MessageLine()->text(), expected) << i;
        Leave(i);
        EXPECT_TRUE(m_pForm->PointerReadout().isEmpty());
    }
    EXPECT_EQ(MessageLine()->text(), "Stopped: 0.5 s of 2.0 s kept");
    EXPECT_TRUE(MessageLine()->isVisibleTo(m_pForm.get()));
    // With no message of its own, the line has to disappear again after the readout, not stay as
    // an empty label.
    m_pForm->SetMessageLine(QString());
    Move(1, 10, 10);
    Leave(1);
    EXPECT_FALSE(MessageLine()->isVisibleTo(m_pForm.get())) << "nothing to say: hidden";
}

TEST_F(GraphZoomTest, WhileDrawingTheReadoutShowsTheValueDrawn)
{
    m_pForm->Project().CurrentDuration = 1.0;
    TPaintBox* box = Box(1);
    // The plot begins below the label band, so a press at this height draws the top of the range,
    // 4.0, which is 10000 Hz. That lies 7.6 cents above D#9, shown as +8.
    const int th = LabelBandHeight(*box);
    QTest::mousePress(box, Qt::LeftButton, {}, QPoint(100, th));
    EXPECT_TRUE(m_pForm->PointerReadout().endsWith("10000.0 Hz\nD#9 +8 ct"))
        << m_pForm->PointerReadout().toStdString();
    Move(1, 120, box->height() + 50, Qt::LeftButton); // below the graph: the bottom of the range
    // The value is held at the range's lower end, 1.5, or 31.6 Hz, about 42 cents above B0.
    EXPECT_TRUE(m_pForm->PointerReadout().endsWith("31.6 Hz\nB0 +42 ct"))
        << m_pForm->PointerReadout().toStdString();
    const std::int64_t index = m_pForm->Graph(1).IndexAt(120);
    EXPECT_TRUE(m_pForm->PointerReadout().startsWith(QString::asprintf("%.3f s", index / 8192.0)));
    QTest::mouseRelease(box, Qt::LeftButton, {}, QPoint(120, box->height() + 50));
}

TEST_F(GraphZoomTest, ShiftClickDrawsALineThatOneUndoTakesBack)
{
    TPaintBox* box = Box(0);
    Block& curve = m_pForm->Project().CurrentAmplitude;
    // A freehand stroke that ends at column 60; this is where the Shift+click line is to start.
    QTest::mousePress(box, Qt::LeftButton, {}, QPoint(50, 40));
    Move(0, 60, 45, Qt::LeftButton);
    QTest::mouseRelease(box, Qt::LeftButton, {}, QPoint(60, 45));
    // A copy of the values, since the line is drawn into the same curve.
    const std::vector<double> afterStroke(curve.m_pData, curve.m_pData + Points);
    QUndoStack& stack = m_pForm->History().Stack();
    // Counted after the stroke, so that the difference below belongs to the line alone.
    const int steps = stack.count();

    QTest::mouseClick(box, Qt::LeftButton, Qt::ShiftModifier, QPoint(300, 80));
    const std::int64_t from = m_pForm->Graph(0).IndexAt(60);
    const std::int64_t to = m_pForm->Graph(0).IndexAt(300);
    // The line starts from the value the stroke left there. It ends lower in the picture, at y 80
    // against 45, so the curve must fall all the way; the small tolerance allows for rounding.
    EXPECT_EQ(curve.m_pData[from], afterStroke[from]);
    EXPECT_LT(curve.m_pData[to], curve.m_pData[from]);
    for (std::int64_t k = from + 1; k <= to; ++k)
        ASSERT_LE(curve.m_pData[k], curve.m_pData[k - 1] + 1e-12) << k;
    EXPECT_EQ(stack.count(), steps + 1);
    stack.undo();
    // All points are compared: the undo must remove the whole line and nothing of the stroke
    // before it.
    EXPECT_TRUE(std::equal(afterStroke.begin(), afterStroke.end(), curve.m_pData));
}

// A zoom in mid-stroke would change which points the columns stand for. So while the button is
// down the wheel is taken but has no effect, and it works again after the release.
TEST_F(GraphZoomTest, ZoomWaitsForTheStrokeToEnd)
{
    TimeZoom& zoom = m_pForm->Zoom();
    QTest::mousePress(Box(2), Qt::LeftButton, {}, QPoint(50, 40));
    EXPECT_TRUE(Wheel(2, 50, 120, Qt::ControlModifier));
    EXPECT_TRUE(zoom.IsWhole());
    QTest::mouseRelease(Box(2), Qt::LeftButton, {}, QPoint(50, 40));
    EXPECT_TRUE(Wheel(2, 50, 120, Qt::ControlModifier));
    EXPECT_FALSE(zoom.IsWhole());
}

TEST_F(GraphZoomTest, ShowNotesIsOffAtTheFirstStartAndRemembered)
{
    QAction* item = m_pForm->findChild<QAction*>("FreqShowNotesItem");
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(item->isCheckable());
    EXPECT_FALSE(item->isChecked());
    EXPECT_FALSE(m_pForm->Graph(1).NotesShown());
    const QImage off = Picture(1);
    item->trigger();
    Pump();
    EXPECT_TRUE(m_pForm->Graph(1).NotesShown());
    EXPECT_FALSE(Picture(1) == off);
    // The item belongs to the frequency graph alone.
    for (int i : {0, 2, 3})
        EXPECT_FALSE(m_pForm->Graph(i).NotesShown());

    // The next start shows them; switched off, the start after it does not.
    m_pForm = std::make_unique<TCvnMainForm>();
    // Looked up again, as the old action went with the old window. The new window was built before
    // the assignment destroyed the old one, so the choice must be stored when the item is
    // triggered, not when the window closes.
    item = m_pForm->findChild<QAction*>("FreqShowNotesItem");
    EXPECT_TRUE(item->isChecked());
    EXPECT_TRUE(m_pForm->Graph(1).NotesShown());
    item->trigger();
    m_pForm = std::make_unique<TCvnMainForm>();
    EXPECT_FALSE(m_pForm->findChild<QAction*>("FreqShowNotesItem")->isChecked());
}

} // namespace
