// SPDX-License-Identifier: GPL-3.0-or-later
// The main window driven offscreen through its controls: start-up state,
// drawing, plotting, the Play/Stop protocol with the rendering cache, frame
// copies, bad step counts, Escape during a rendering and saving.

#include "FastSynthesisEngine.h"
#include "MemoryWaveOut.h"
#include "PaintCounter.h"
#include "SameElements.h"
#include "RandomCurves.h"
#include "ResidentMemory.h"
#include "SynthesisEngine.h"
#include "TCvnMainForm.h"
#include "TPaintBox.h"
#include "TUpDown.h"
#include "TWavetableForm.h"
#include "WaveSignal.h"
#include "WavFile.h"
#include "WavFixtures.h"
#include "Wavetable.h"
#include "WavetableFile.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QContextMenuEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

namespace
{

struct ShownMessage
{
    QMessageBox::Icon icon;
    QString caption;
    QString text;
    QMessageBox::StandardButtons buttons;
};

// Lets every pending event (posted done events, repaints) run.
void Pump()
{
    for (int i = 0; i < 3; ++i)
    {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

// The 16-bit samples of a block as little-endian bytes, worked out plainly:
// the largest magnitude scaled to 32767, every value truncated toward zero.
std::vector<char> PlainSixteenBitBytes(const Block& block)
{
    double peak = 0.0;
    for (int i = 0; i < block.GetSize(); ++i)
        peak = std::max(peak, std::fabs(block.m_pData[i]));
    std::vector<char> bytes;
    bytes.reserve(2 * static_cast<std::size_t>(block.GetSize()));
    for (int i = 0; i < block.GetSize(); ++i)
    {
        const int v = peak == 0.0 ? 0 : static_cast<int>(block.m_pData[i] * (32767.0 / peak));
        bytes.push_back(static_cast<char>(v & 0xFF));
        bytes.push_back(static_cast<char>((v >> 8) & 0xFF));
    }
    return bytes;
}

// Counts the done events that reach a window.
class DoneCounter : public QObject
{
public:
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* pEvent) override
    {
        if (pEvent->type() == WaveDoneEventType()) ++count;
        return false;
    }
};

// Runs act once the widget find returns is showing: inside the loop of a
// modal dialog the code under test opens.
void WhenShowing(const std::function<QWidget*()>& find, const std::function<void()>& act)
{
    auto* pTimer = new QTimer;
    pTimer->setInterval(5);
    QObject::connect(pTimer, &QTimer::timeout,
                     [pTimer, find, act]
                     {
                         QWidget* p = find();
                         if (p == nullptr || !p->isVisible()) return;
                         pTimer->stop();
                         pTimer->deleteLater();
                         act();
                     });
    pTimer->start();
}

// The reference engine with a pause after every segment, so that a test can
// act while a rendering runs.
class SlowEngine : public SynthesisEngine
{
public:
    using SynthesisEngine::SynthesisEngine;
    Block Render(int steps) override
    {
        std::function<void()> inner = StepDone;
        StepDone = [inner] {
            if (inner)
                inner();
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
        };
        return SynthesisEngine::Render(steps);
    }
};

class MainFormTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetWaveOutBackend(&m_Memory);
        TCvnMainForm::MessageBoxHook = [this](QWidget*, QMessageBox::Icon icon,
                                              const QString& caption, const QString& text,
                                              QMessageBox::StandardButtons buttons) {
            m_Messages.push_back({icon, caption, text, buttons});
            return m_Answer;
        };
        m_pForm = std::make_unique<TCvnMainForm>();
        m_pForm->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_pForm.get()));
        Pump();
    }

    void TearDown() override
    {
        m_pForm.reset();
        TCvnMainForm::MessageBoxHook = nullptr;
        TCvnMainForm::SaveDialogHook = nullptr;
        TCvnMainForm::OpenDialogHook = nullptr;
        TCvnMainForm::WavetableFormHook = nullptr;
        TCvnMainForm::EngineFactory = nullptr;
        SetWaveOutBackend(nullptr);
    }

    template <class T> T* Find(const char* name)
    {
        T* p = m_pForm->findChild<T*>(name);
        EXPECT_NE(p, nullptr) << name;
        return p;
    }

    TPaintBox* Box(int iIndex)
    {
        static const char* const names[] = {"AmplPaintBox", "FreqPaintBox", "DistPaintBox",
                                            "ModlPaintBox"};
        return Find<TPaintBox>(names[iIndex]);
    }

    void Click(const char* name) { QTest::mouseClick(Find<QPushButton>(name), Qt::LeftButton); }
    // Clicks the Bass box on its indicator.
    void ClickBass()
    {
        auto* box = Find<QCheckBox>("BassCheckBox");
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
    }
    QString PlayCaption() { return Find<QPushButton>("PlayButton")->text(); }
    void SetSteps(const QString& text) { Find<QLineEdit>("LoopsEdit")->setText(text); }

    // Picks an item of the frames menu the way a user does: "=" opens it, a
    // click on the item runs it.
    void PickFramesItem(QAction* pItem)
    {
        Click("EquButton");
        QMenu* pMenu = m_pForm->FramesPopupMenu;
        ASSERT_TRUE(pMenu->isVisible());
        QTest::mouseClick(pMenu, Qt::LeftButton, {}, pMenu->actionGeometry(pItem).center());
        Pump();
    }

    // Runs the device's clock and the window's events until nothing plays.
    void PlayToTheEnd()
    {
        for (int i = 0; i < 10000 && m_Memory.Playing(); ++i)
        {
            m_Memory.AdvanceToEnd();
            Pump();
        }
        Pump();
    }

    MemoryWaveOut m_Memory;
    std::vector<ShownMessage> m_Messages;
    QMessageBox::StandardButton m_Answer = QMessageBox::No;
    std::unique_ptr<TCvnMainForm> m_pForm;
};

// --- Start-up ------------------------------------------------------------------------------

TEST_F(MainFormTest, StartsWithFrameOneAndTheInitialDuration)
{
    EXPECT_EQ(m_pForm->windowTitle(), "Corvane 1.1");
    EXPECT_EQ(Find<QLabel>("DurationLabel")->text(), "2.58 s");
    EXPECT_DOUBLE_EQ(m_pForm->Project().CurrentDuration, PositionToDuration(10));
    EXPECT_EQ(Find<QSlider>("DurationTrackBar")->value(), 10);
    EXPECT_EQ(Find<QSlider>("DurationTrackBar")->maximum(), 40);
    EXPECT_EQ(Find<QListWidget>("ListBox1")->currentRow(), 0);
    EXPECT_EQ(Find<QListWidget>("ListBox1")->count(), 6);
    EXPECT_EQ(Find<QLineEdit>("LoopsEdit")->text(), "3");
    EXPECT_EQ(Find<TUpDown>("UpDown1")->Position(), 3);
    EXPECT_FALSE(Find<QProgressBar>("ProgressBar1")->isVisible());
    EXPECT_FALSE(Find<QCheckBox>("BassCheckBox")->isChecked());
    EXPECT_EQ(m_pForm->Rendering(), nullptr);
    EXPECT_EQ(Find<QWidget>("Panel1")->width(), 118);
    // Random working curves: not all points equal.
    const Block& amplitude = m_pForm->Project().CurrentAmplitude;
    double lo = amplitude.m_pData[0], hi = amplitude.m_pData[0];
    for (int i = 0; i < amplitude.GetSize(); ++i)
    {
        lo = std::min(lo, amplitude.m_pData[i]);
        hi = std::max(hi, amplitude.m_pData[i]);
    }
    EXPECT_LT(lo, hi);

    struct Control
    {
        const char* name;
        const char* text;
        const char* hint;
    };
    const Control controls[] = {
        {"LoadProjButton", "&Load", ""},
        {"SaveProjButton", "S&ave", ""},
        {"LoadButton", "&Import", ""},
        {"RandomButton", "&Random", ""},
        {"EquButton", "=", "Copy one frame into another"},
        {"PreviewButton", "Pre&view", ""},
        {"PlayButton", "&Play", ""},
        {"SaveButton", "&Save", ""},
        {"ExitButton", "E&xit", ""},
        {"BassCheckBox", "Bass", ""},
        {"Label1", "Duration", ""},
        {"Label2", "St&eps", ""},
        {"DurationTrackBar", "", "The signal duration between the current and consequent frames"},
        {"ListBox1", "", "Select the frame to edit"},
        {"AmplPaintBox", "",
         "Draw the graph of the instant signal amplitude with the left mouse button"},
        {"FreqPaintBox", "",
         "Draw the graph of the instant signal frequency with the left mouse button"},
        {"DistPaintBox", "", "Draw the graph of the signal distortion with the left mouse button"},
        {"ModlPaintBox", "",
         "To apply this modulation use popup menus of the Amplitude or Frequency graphs"},
    };
    for (const Control& c : controls)
    {
        QWidget* p = Find<QWidget>(c.name);
        ASSERT_NE(p, nullptr);
        if (auto* button = qobject_cast<QAbstractButton*>(p))
        {
            EXPECT_EQ(button->text(), c.text) << c.name;
        }
        if (auto* label = qobject_cast<QLabel*>(p))
        {
            EXPECT_EQ(label->text(), c.text) << c.name;
        }
        EXPECT_EQ(p->toolTip(), c.hint) << c.name;
    }
    EXPECT_EQ(Box(0)->cursor().shape(), Qt::CrossCursor);
    EXPECT_EQ(Box(1)->cursor().shape(), Qt::CrossCursor);
    EXPECT_EQ(Box(2)->cursor().shape(), Qt::ArrowCursor);
    EXPECT_EQ(Box(3)->cursor().shape(), Qt::ArrowCursor);

    QStringList items;
    for (QAction* a : m_pForm->FramesPopupMenu->actions())
        items << a->text();
    // The frame copies, then apart from them the wavetable export.
    EXPECT_EQ(items, QStringList({"Cancel", "1", "2", "3", "4", "5", "6", "All", "", "Export &Wavetable..."}));
    EXPECT_EQ(m_pForm->SaveDialog1->defaultSuffix(), "wav");
    EXPECT_EQ(m_pForm->SaveDialog1->nameFilters(),
              QStringList({"Wave files (*.wav)", "Wave files, 32-bit float (*.wav)",
                           "Wave files, 24-bit (*.wav)"}));
    EXPECT_EQ(m_pForm->SaveDialog1->selectedNameFilter(), "Wave files (*.wav)");
    EXPECT_FALSE(m_pForm->SaveDialog1->testOption(QFileDialog::DontConfirmOverwrite));
}

TEST_F(MainFormTest, GraphsStackInQuartersWithDistortionBetween)
{
    const int panelHeight = Find<QWidget>("PaintPanel")->height();
    const int h = panelHeight / 4;
    EXPECT_EQ(Box(0)->geometry(), QRect(1, 1, Box(0)->width(), h));
    EXPECT_EQ(Box(1)->geometry().top(), 1 + h);
    EXPECT_EQ(Box(1)->height(), h);
    EXPECT_EQ(Box(3)->height(), h);
    EXPECT_EQ(Box(3)->geometry().bottom(), panelHeight - 2);
    EXPECT_EQ(Box(2)->geometry().top(), 1 + 2 * h);
    EXPECT_EQ(Box(2)->geometry().bottom() + 1, Box(3)->geometry().top());

    m_pForm->resize(700, 611);
    Pump();
    EXPECT_EQ(Box(0)->height(), Find<QWidget>("PaintPanel")->height() / 4);
    EXPECT_EQ(Find<QWidget>("Panel1")->geometry().right(), m_pForm->width() - 1);
}

// --- Drawing -------------------------------------------------------------------------------

class StrokeTest : public MainFormTest, public ::testing::WithParamInterface<int>
{
};

TEST_P(StrokeTest, StrokeWritesTheMappedValuesAndDiscardsTheRendering)
{
    const int index = GetParam();
    SetSteps("0");
    m_pForm->EnsureRendering();
    ASSERT_NE(m_pForm->Rendering(), nullptr);

    TPaintBox* box = Box(index);
    GraphView& view = m_pForm->Graph(index);
    const Block before = view.GetCurve();
    const int w = box->width(), h = box->height(), th = LabelBandHeight(*box);
    const int n = PointsPerCurve;
    const double dMin = view.m_dMin, dMax = view.m_dMax;
    auto value = [&](int y) {
        y = std::clamp(y, th, h - th);
        return dMax - (dMax - dMin) / (h - 2 * th) * (y - th);
    };

    const QPoint from(40, th + 10), to(120, h - 5);
    QTest::mousePress(box, Qt::LeftButton, {}, from);
    EXPECT_EQ(m_pForm->Rendering(), nullptr);
    QTest::mouseMove(box, to);
    QTest::mouseRelease(box, Qt::LeftButton, {}, to);
    Pump();

    const Block& curve = view.GetCurve();
    const int c0 = n * from.x() / w, c1 = n * to.x() / w;
    EXPECT_NEAR(curve.m_pData[c0], value(from.y()), 1e-12);
    EXPECT_NEAR(curve.m_pData[c1], value(to.y()), 1e-12); // clamped to the bottom of the range
    EXPECT_NEAR(curve.m_pData[c1], dMin, 1e-12);
    const int mid = (c0 + c1) / 2;
    const double expectedMid =
        value(from.y()) + (value(to.y()) - value(from.y())) * (mid - c0) / (c1 - c0);
    EXPECT_NEAR(curve.m_pData[mid], expectedMid, 1e-9);
    EXPECT_EQ(curve.m_pData[c0 - 1], before.m_pData[c0 - 1]);
    EXPECT_EQ(curve.m_pData[c1 + 1], before.m_pData[c1 + 1]);
    EXPECT_FALSE(view.m_bDrawing);

    // Only the graph drawn on changed.
    for (int other = 0; other < 4; ++other)
    {
        if (other != index)
        {
            EXPECT_EQ(m_pForm->Graph(other).m_iLastX, -1);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(AllGraphs, StrokeTest, ::testing::Values(0, 1, 2, 3));

TEST_F(MainFormTest, MovesWithoutTheLeftButtonChangeNothing)
{
    SetSteps("0");
    m_pForm->EnsureRendering();
    RenderedSound* pRendering = m_pForm->Rendering();
    ASSERT_NE(pRendering, nullptr);
    const Block before = m_pForm->Project().CurrentAmplitude;
    TPaintBox* box = Box(0);

    QTest::mouseMove(box, QPoint(10, 20));
    QTest::mouseMove(box, QPoint(200, 80));
    // The right button opens the popup menu and starts no stroke.
    QTest::mousePress(box, Qt::RightButton, {}, QPoint(50, 30));
    QTest::mouseMove(box, QPoint(150, 60));
    QTest::mouseRelease(box, Qt::RightButton, {}, QPoint(150, 60));
    Pump();

    EXPECT_TRUE(SameElements(m_pForm->Project().CurrentAmplitude, before));
    EXPECT_EQ(m_pForm->Rendering(), pRendering);

    QContextMenuEvent request(QContextMenuEvent::Mouse, QPoint(50, 30),
                              box->mapToGlobal(QPoint(50, 30)));
    QApplication::sendEvent(box, &request);
    EXPECT_EQ(box->PopupMenu(), m_pForm->AmplPopupMenu);
    EXPECT_TRUE(m_pForm->AmplPopupMenu->isVisible());
    m_pForm->AmplPopupMenu->hide();
}

// --- Plotting ------------------------------------------------------------------------------

struct PlotCase
{
    int index;
    bool bass;
    double dMin, dMax;
    int nXDiv;
    bool log;
    const char* caption;
};

class PlotTest : public MainFormTest, public ::testing::WithParamInterface<PlotCase>
{
};

TEST_P(PlotTest, PaintBoxShowsTheCurveThroughThePlotRoutine)
{
    const PlotCase& pc = GetParam();
    if (pc.bass)
    {
        ClickBass();
        ASSERT_TRUE(Find<QCheckBox>("BassCheckBox")->isChecked());
    }
    Block& curve = m_pForm->Graph(pc.index).GetCurve();
    for (int i = 0; i < curve.GetSize(); ++i)
        curve.m_pData[i] = pc.dMin + (pc.dMax - pc.dMin) * (0.5 + 0.45 * std::sin(i * 0.003));
    m_pForm->RepaintGraph(-1);
    Pump();

    TPaintBox* box = Box(pc.index);
    const QImage shown = box->grab().toImage().convertToFormat(QImage::Format_RGB32);

    QImage expected(box->size(), QImage::Format_RGB32);
    expected.fill(box->palette().color(box->backgroundRole()));
    {
        QPainter canvas(&expected);
        canvas.setFont(box->font());
        DrawBlock(curve, canvas, PlotRect{0, 0, box->width(), box->height() - 1}, 0,
                  PointsPerCurve - 1, pc.dMin, pc.dMax, pc.nXDiv, 0, pc.log);
        DrawGraphCaption(*box, canvas, pc.caption);
    }
    EXPECT_EQ(shown, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Graphs, PlotTest,
    ::testing::Values(PlotCase{0, false, 0.0, 4.0, 8, true, "Amplitude"},
                      PlotCase{1, false, 1.5, 4.0, 8, true, "Frequency"},
                      PlotCase{1, true, 1.0, 2.5, 8, true, "Frequency"},
                      PlotCase{2, false, 0.0, 1.0, 8, false, "Distortion"},
                      PlotCase{3, false, 0.0, 1.0, 0, false, "Modulation"}));

// RepaintGraph(i) repaints every row the plot of graph i draws in, from the
// range's maximum at row th to its minimum at row h - 2 - th, whatever part
// of the panel's height the distortion graph takes.
TEST_F(MainFormTest, RepaintGraphCoversTheWholePlotAreaOfTheGraph)
{
    for (const int height : {523, 611, 600})
    {
        m_pForm->resize(m_pForm->width(), height);
        Pump();
        PaintCounter paints[4];
        for (int i = 0; i < 4; ++i)
            Box(i)->installEventFilter(&paints[i]);
        for (int i = 0; i < 4; ++i)
        {
            for (PaintCounter& p : paints)
                p.region = QRegion();
            m_pForm->RepaintGraph(i);
            Pump();
            TPaintBox* box = Box(i);
            const int th = LabelBandHeight(*box);
            const QRect plot(0, th, box->width(), box->height() - 1 - 2 * th);
            EXPECT_EQ(paints[i].region.intersected(plot), QRegion(plot))
                << "graph " << i << ", window height " << height;
        }
    }
}

// --- Bass ------------------------------------------------------------------------------------

TEST_F(MainFormTest, BassClickRescalesWhileShowingAFrameOnlyChangesTheRange)
{
    SoundProject& project = m_pForm->Project();
    SetSteps("0");
    m_pForm->EnsureRendering();
    ASSERT_NE(m_pForm->Rendering(), nullptr);

    // Showing a Bass frame: the box follows, the curve and the rendering stay.
    project.Frames[1].Bass = true;
    project.Frames[1].Frequency.Fill(2.0, 0, -1);
    auto* list = Find<QListWidget>("ListBox1");
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualItemRect(list->item(1)).center());
    Pump();
    EXPECT_EQ(project.CurrentIndex, 1);
    EXPECT_TRUE(Find<QCheckBox>("BassCheckBox")->isChecked());
    EXPECT_EQ(project.CurrentFrequency.m_pData[0], 2.0);
    EXPECT_EQ(m_pForm->Graph(1).m_dMin, 1.0);
    EXPECT_EQ(m_pForm->Graph(1).m_dMax, 2.5);
    EXPECT_NE(m_pForm->Rendering(), nullptr);
    EXPECT_EQ(Find<QLabel>("DurationLabel")->text(), "3.07 s");

    // A user's click switches the curve back to the normal range and discards.
    ClickBass();
    EXPECT_FALSE(project.CurrentBass);
    EXPECT_NEAR(project.CurrentFrequency.m_pData[0], (2.0 - 1.0) * 5.0 / 3.0 + 1.5, 1e-12);
    EXPECT_EQ(m_pForm->Graph(1).m_dMin, 1.5);
    EXPECT_EQ(m_pForm->Rendering(), nullptr);
}

// --- Duration and steps ----------------------------------------------------------------------

TEST_F(MainFormTest, TrackBarSetsTheDurationOnItsGrid)
{
    const struct
    {
        int position;
        const char* label;
    } cases[] = {{0, "0.10 s"}, {12, "3.07 s"}, {40, "10.00 s"}, {10, "2.58 s"}};
    auto* bar = Find<QSlider>("DurationTrackBar");
    for (const auto& c : cases)
    {
        SetSteps("0");
        m_pForm->EnsureRendering();
        bar->setValue(c.position); // as the user's drag does
        EXPECT_EQ(Find<QLabel>("DurationLabel")->text(), c.label);
        EXPECT_DOUBLE_EQ(m_pForm->Project().CurrentDuration, PositionToDuration(c.position));
        EXPECT_EQ(m_pForm->Rendering(), nullptr);
    }
}

TEST_F(MainFormTest, UpDownStepsTheEditWithinItsRange)
{
    const struct
    {
        const char* typed;
        bool up;
        const char* result;
    } cases[] = {{"3", true, "4"},   {"100", true, "100"}, {"1", false, "1"},
                 {"250", false, "99"}, {"abc", true, "100"}, {"7", false, "6"}};
    auto* edit = Find<QLineEdit>("LoopsEdit");
    auto* upDown = Find<TUpDown>("UpDown1");
    for (const auto& c : cases)
    {
        edit->setText(c.typed);
        EXPECT_EQ(edit->text(), c.typed); // the edit takes any text
        QTest::mouseClick(c.up ? upDown->UpButton() : upDown->DownButton(), Qt::LeftButton);
        EXPECT_EQ(edit->text(), c.result) << c.typed;
    }
}

struct StepsCase
{
    const char* text;
    int maximum; // the progress bar's; 0: refused by the window, -1: by the engine
};

class StepsTest : public MainFormTest, public ::testing::WithParamInterface<StepsCase>
{
};

TEST_P(StepsTest, StepCountSizesTheProgressOrIsRefused)
{
    const StepsCase& sc = GetParam();
    auto* progress = Find<QProgressBar>("ProgressBar1");
    int shows = 0;
    QObject::connect(progress, &QProgressBar::valueChanged, progress, [&] {
        if (progress->isVisible())
            ++shows;
    });
    SetSteps(sc.text);
    Click("PlayButton");
    Pump();
    EXPECT_FALSE(progress->isVisible());
    if (sc.maximum <= 0)
    {
        ASSERT_EQ(m_Messages.size(), 1u);
        EXPECT_EQ(m_Messages[0].caption, "Error");
        const QString named = sc.maximum == 0 ? QString("'%1'").arg(sc.text) : QString(" s");
        EXPECT_TRUE(m_Messages[0].text.contains(named)) << m_Messages[0].text.toStdString();
        EXPECT_EQ(m_pForm->Rendering(), nullptr);
        EXPECT_EQ(m_Memory.OpenAttempts(), 0);
        EXPECT_EQ(PlayCaption(), "&Play");
        EXPECT_EQ(shows, 0);
        return;
    }
    EXPECT_TRUE(m_Messages.empty());
    EXPECT_EQ(progress->maximum(), sc.maximum);
    EXPECT_EQ(progress->value(), sc.maximum - 1); // one step per segment; the last frame adds none
    ASSERT_NE(m_pForm->Rendering(), nullptr);
    auto engine = MakeReferenceEngine(m_pForm->Project());
    const int steps = QString(sc.text).toInt();
    EXPECT_EQ(m_pForm->Rendering()->Count(), engine->TotalLength(steps));
    EXPECT_EQ(PlayCaption(), "Sto&p");
}

INSTANTIATE_TEST_SUITE_P(Counts, StepsTest,
                         ::testing::Values(StepsCase{"abc", 0}, StepsCase{"", 0},
                                           StepsCase{"2.5", 0}, StepsCase{"-2", 0},
                                           StepsCase{"100000", -1},
                                           StepsCase{"0", 1}, StepsCase{"1", 6},
                                           StepsCase{"3", 16}));

// --- Play and Stop -----------------------------------------------------------------------------

TEST_F(MainFormTest, PlayStopAndTheDoneEventFollowTheButtonProtocol)
{
    SetSteps("1");
    Click("PlayButton");
    RenderedSound* pRendering = m_pForm->Rendering();
    ASSERT_NE(pRendering, nullptr);
    EXPECT_EQ(PlayCaption(), "Sto&p");
    EXPECT_EQ(Find<QPushButton>("PlayButton")->property("hint").toString(), "Stop playback");
    EXPECT_TRUE(m_Memory.Playing());
    DoneCounter done;
    m_pForm->installEventFilter(&done);

    // Play twice: the second press stops; the done event of the reset changes nothing.
    Click("PlayButton");
    EXPECT_EQ(PlayCaption(), "&Play");
    EXPECT_EQ(Find<QPushButton>("PlayButton")->property("hint").toString(),
              "Play the sound created");
    EXPECT_EQ(m_Memory.OpenDevices(), 0);
    Pump();
    EXPECT_EQ(PlayCaption(), "&Play");
    EXPECT_EQ(m_Memory.OpenCount(), 1);
    EXPECT_EQ(done.count, 1);

    // Played to its end: one done event resets the button and closes the
    // device; what was heard is the rendering's 16-bit samples, every one.
    done.count = 0;
    Click("PlayButton");
    EXPECT_EQ(PlayCaption(), "Sto&p");
    EXPECT_EQ(m_pForm->Rendering(), pRendering); // the held rendering is played again
    PlayToTheEnd();
    EXPECT_EQ(PlayCaption(), "&Play");
    EXPECT_EQ(m_Memory.OpenDevices(), 0);
    EXPECT_EQ(done.count, 1);
    EXPECT_TRUE(m_Memory.Last().played == PlainSixteenBitBytes(MakeDefaultEngine(m_pForm->Project())->Render(1)));
    EXPECT_EQ(m_pForm->Rendering(), pRendering);
}

TEST_F(MainFormTest, PlaybackThatCannotStartKeepsPlay)
{
    m_Memory.SetResult(MemoryWaveOut::Step::Open, MMSYSERR_NODRIVER);
    SetSteps("0");
    Click("PlayButton");
    EXPECT_NE(m_pForm->Rendering(), nullptr);
    EXPECT_EQ(PlayCaption(), "&Play");
    EXPECT_TRUE(m_Messages.empty());
}

TEST_F(MainFormTest, LosingTheSoundServerWhilePlayingSaysSoAndReturnsToPlay)
{
    SetSteps("1");
    Click("PlayButton");
    ASSERT_EQ(PlayCaption(), "Sto&p");
    m_Memory.Advance(1000);
    m_Memory.LoseServer();
    Pump();
    EXPECT_EQ(PlayCaption(), "&Play");
    EXPECT_EQ(m_Memory.OpenDevices(), 0);
    ASSERT_EQ(m_Messages.size(), 1u);
    EXPECT_EQ(m_Messages[0].text, "Playback interrupted: the sound server went away.");

    // Played to its end or stopped by the user, playback says nothing.
    Click("PlayButton");
    m_Memory.AdvanceToEnd();
    Pump();
    Click("PlayButton");
    Click("PlayButton");
    Pump();
    EXPECT_EQ(PlayCaption(), "&Play");
    EXPECT_EQ(m_Messages.size(), 1u);
}

class DiscardWhilePlayingTest : public MainFormTest,
                                public ::testing::WithParamInterface<const char*>
{
};

// The change stops the sound; its done event only resets the button (it
// neither renders nor plays), and the next Play renders the changed sound.
TEST_P(DiscardWhilePlayingTest, ChangeStopsTheSoundAndTheNextPlayRendersAnew)
{
    const QString change = GetParam();
    SetSteps("1");
    Click("PlayButton");
    ASSERT_EQ(PlayCaption(), "Sto&p");
    ASSERT_TRUE(m_Memory.Playing());

    if (change == "duration")
        Find<QSlider>("DurationTrackBar")->setValue(5);
    else if (change == "steps")
        QTest::keyClick(Find<QLineEdit>("LoopsEdit"), Qt::Key_Backspace);
    else if (change == "bass")
        ClickBass();
    else if (change == "random")
        Click("RandomButton");
    else if (change == "draw")
        QTest::mousePress(Box(2), Qt::LeftButton, {}, QPoint(30, 40));

    EXPECT_EQ(m_pForm->Rendering(), nullptr);
    EXPECT_FALSE(m_Memory.Playing());
    EXPECT_EQ(m_Memory.OpenDevices(), 0);
    Pump();
    EXPECT_EQ(PlayCaption(), "&Play");
    EXPECT_EQ(Find<QPushButton>("PlayButton")->property("hint").toString(),
              "Play the sound created");
    EXPECT_EQ(m_pForm->Rendering(), nullptr);
    EXPECT_EQ(m_Memory.OpenCount(), 1);
    EXPECT_TRUE(m_Messages.empty()); // the emptied step count is not read yet

    if (change == "steps")
        SetSteps("1");
    Click("PlayButton");
    EXPECT_NE(m_pForm->Rendering(), nullptr);
    EXPECT_EQ(m_Memory.OpenCount(), 2);
    EXPECT_EQ(PlayCaption(), "Sto&p");
}

// A step count made invalid while playing is reported by the next Play,
// which then leaves "&Play".
TEST_F(MainFormTest, StepCountMadeInvalidWhilePlayingIsReportedByThePlayAfter)
{
    SetSteps("1");
    Click("PlayButton");
    ASSERT_EQ(PlayCaption(), "Sto&p");
    SetSteps("x");
    Pump();
    EXPECT_TRUE(m_Messages.empty());
    EXPECT_EQ(PlayCaption(), "&Play");
    Click("PlayButton");
    Pump();
    ASSERT_EQ(m_Messages.size(), 1u);
    EXPECT_EQ(m_Messages[0].text, "'x' is not a valid integer value");
    EXPECT_EQ(m_pForm->Rendering(), nullptr);
    EXPECT_FALSE(m_Memory.Playing());
    EXPECT_EQ(PlayCaption(), "&Play");
    EXPECT_EQ(Find<QPushButton>("PlayButton")->property("hint").toString(),
              "Play the sound created");
}

INSTANTIATE_TEST_SUITE_P(Changes, DiscardWhilePlayingTest,
                         ::testing::Values("duration", "steps", "bass", "random", "draw"));

// --- Frames --------------------------------------------------------------------------------------

TEST_F(MainFormTest, CopyIntoFrameThreeSelectsItAndDrawingChangesIt)
{
    SoundProject& project = m_pForm->Project();
    const Block working = project.CurrentAmplitude;
    SetSteps("0");
    m_pForm->EnsureRendering();
    m_pForm->move(0, 0); // room for the menu on the screen

    Click("EquButton");
    QMenu* pMenu = m_pForm->FramesPopupMenu;
    ASSERT_TRUE(pMenu->isVisible());
    EXPECT_EQ(pMenu->pos(), Find<QPushButton>("EquButton")->mapToGlobal(QPoint(0, 0)));
    QTest::mouseClick(pMenu, Qt::LeftButton, {}, pMenu->actionGeometry(m_pForm->N31).center());
    Pump();

    EXPECT_EQ(project.CurrentIndex, 2);
    EXPECT_EQ(Find<QListWidget>("ListBox1")->currentRow(), 2);
    EXPECT_TRUE(SameElements(project.Frames[2].Amplitude, working));
    EXPECT_EQ(m_pForm->Rendering(), nullptr);

    TPaintBox* box = Box(0);
    QTest::mousePress(box, Qt::LeftButton, {}, QPoint(100, 20));
    QTest::mouseRelease(box, Qt::LeftButton, {}, QPoint(100, 20));
    const Block drawn = project.CurrentAmplitude;
    EXPECT_FALSE(SameElements(drawn, working));
    project.SyncCurrentFrame();
    EXPECT_TRUE(SameElements(project.Frames[2].Amplitude, drawn));
    EXPECT_FALSE(SameElements(project.Frames[0].Amplitude, drawn));
}

// "Export Wavetable..." at the end of the "=" menu writes the table of the
// sound as it is now: the working copy synchronised, the Steps field's count.
TEST_F(MainFormTest, ExportWavetableWritesTheTableOfTheSoundAsItIsNow)
{
    SoundProject& project = m_pForm->Project();
    m_pForm->move(0, 0); // room for the menu on the screen
    const QList<QAction*> items = m_pForm->FramesPopupMenu->actions();
    ASSERT_EQ(items.back(), m_pForm->WavetableItem);
    EXPECT_TRUE(items[items.size() - 2]->isSeparator());
    EXPECT_EQ(m_pForm->WavetableItem->text(), "Export &Wavetable...");
    SetSteps("2");
    TPaintBox* box = Box(2); // a stroke on the distortion graph, not yet in any frame
    QTest::mousePress(box, Qt::LeftButton, {}, QPoint(10, 5));
    QTest::mouseMove(box, QPoint(200, 5));
    QTest::mouseRelease(box, Qt::LeftButton, {}, QPoint(200, 5));

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    bool asked = false;
    TCvnMainForm::WavetableFormHook = [](TWavetableForm& f)
    {
        f.LayoutBox->setCurrentIndex(2); // 64 x 128
        f.SamplerLoopCheck->setChecked(true);
        return true;
    };
    TCvnMainForm::SaveDialogHook = [&](QFileDialog& dialog)
    {
        asked = true;
        EXPECT_EQ(dialog.objectName(), "WavetableSaveDialog");
        return dir.filePath("table.wav");
    };
    PickFramesItem(m_pForm->WavetableItem);
    ASSERT_TRUE(asked);
    EXPECT_TRUE(m_Messages.empty());

    SoundProject synced = project;
    synced.SyncCurrentFrame();
    const std::vector<double> table = BuildWavetable(synced, 2, {64, 128, false});
    const std::vector<std::uint8_t> expected =
        WavetableFileBytes(table.data(), static_cast<std::int64_t>(table.size()), 128,
                           {WavSampleFormat::S16, true, false});
    QFile written(dir.filePath("table.wav"));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QByteArray bytes = written.readAll();
    ASSERT_EQ(static_cast<std::size_t>(bytes.size()), expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), reinterpret_cast<const std::uint8_t*>(bytes.data())));

    // A file that cannot be written says so; Cancel in the dialog writes nothing.
    TCvnMainForm::SaveDialogHook = [](QFileDialog&) { return QString("/dev/full"); };
    PickFramesItem(m_pForm->WavetableItem);
    ASSERT_EQ(m_Messages.size(), 1u);
    EXPECT_EQ(m_Messages[0].text, "Can not write /dev/full: No space left on device");
    TCvnMainForm::WavetableFormHook = [](TWavetableForm&) { return false; };
    TCvnMainForm::SaveDialogHook = [&](QFileDialog&) { ADD_FAILURE() << "asked for a file"; return QString(); };
    PickFramesItem(m_pForm->WavetableItem);
    EXPECT_EQ(m_Messages.size(), 1u);
}

// Whatever the user clicks or types in the frame list, the frame being
// edited stays selected.
TEST_F(MainFormTest, FrameListAlwaysShowsTheEditedFrame)
{
    auto* list = Find<QListWidget>("ListBox1");
    const QPoint belowSix(list->viewport()->width() / 2,
                          list->visualItemRect(list->item(5)).bottom() + 6);
    ASSERT_LT(belowSix.y(), list->viewport()->height());
    const QPoint onThree = list->visualItemRect(list->item(2)).center();
    const struct
    {
        const char* what;
        std::function<void()> act;
        int frame;
    } cases[] = {
        {"click on 3", [&] { QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, onThree); },
         2},
        {"click below 6",
         [&] { QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, belowSix); }, 2},
        {"Ctrl+click on 3",
         [&] { QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier, onThree); },
         2},
        {"Ctrl+Space", [&] { QTest::keyClick(list, Qt::Key_Space, Qt::ControlModifier); }, 2},
        {"Down", [&] { QTest::keyClick(list, Qt::Key_Down); }, 3},
        {"press below 6 and drag out",
         [&]
         {
             QTest::mousePress(list->viewport(), Qt::LeftButton, {}, belowSix);
             QTest::mouseMove(list->viewport(), QPoint(belowSix.x(), belowSix.y() + 30));
             QTest::mouseRelease(list->viewport(), Qt::LeftButton, {},
                                 QPoint(belowSix.x(), belowSix.y() + 30));
         },
         3},
    };
    list->setFocus();
    for (const auto& c : cases)
    {
        c.act();
        Pump();
        EXPECT_EQ(m_pForm->Project().CurrentIndex, c.frame) << c.what;
        EXPECT_EQ(list->currentRow(), c.frame) << c.what;
        const QList<QListWidgetItem*> selected = list->selectedItems();
        ASSERT_EQ(selected.size(), 1) << c.what;
        EXPECT_EQ(list->row(selected[0]), c.frame) << c.what;
    }
}

// The current frame's item carries a focus mark that stands out from the
// selection's colour while the list has the focus, and none without it.
TEST_F(MainFormTest, FrameListShowsAClearFocusMark)
{
    auto* list = Find<QListWidget>("ListBox1");
    const QRect item = list->visualItemRect(list->item(0));
    auto shot = [&]
    {
        Pump();
        return list->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    };
    Click("RandomButton"); // the focus elsewhere
    ASSERT_FALSE(list->hasFocus());
    const QImage without = shot();
    list->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(list->hasFocus());
    const QImage with = shot();

    // Pixels of the item's border rows and columns that changed by a clear
    // contrast (a sum of channel differences of at least 200 of 765).
    auto contrast = [](QRgb a, QRgb b)
    {
        return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) +
               std::abs(qBlue(a) - qBlue(b));
    };
    int marked = 0, border = 0;
    for (int y = item.top(); y <= item.bottom(); ++y)
        for (int x = item.left(); x <= item.right(); ++x)
        {
            const bool onBorder = y <= item.top() + 1 || y >= item.bottom() - 1 ||
                                  x <= item.left() + 1 || x >= item.right() - 1;
            if (!onBorder) continue;
            ++border;
            if (contrast(with.pixel(x, y), without.pixel(x, y)) >= 200) ++marked;
        }
    EXPECT_GE(marked, border / 6) << marked << " of " << border;
    // Inside the mark the item looks as without the focus.
    const QPoint centre = item.center();
    EXPECT_EQ(with.pixel(centre + QPoint(0, 1)), without.pixel(centre + QPoint(0, 1)));
}

TEST_F(MainFormTest, CopyToAllAsksFirstAndCopiesOnlyOnYes)
{
    SoundProject& project = m_pForm->Project();
    for (QMessageBox::StandardButton answer : {QMessageBox::No, QMessageBox::Yes})
    {
        m_Messages.clear();
        m_Answer = answer;
        SetSteps("0");
        m_pForm->EnsureRendering();
        RenderedSound* pRendering = m_pForm->Rendering();
        ASSERT_NE(pRendering, nullptr);
        const Block frame4 = project.Frames[4].Amplitude;

        PickFramesItem(m_pForm->FramesCopyAllItem);

        ASSERT_EQ(m_Messages.size(), 1u);
        EXPECT_EQ(m_Messages[0].caption, "Please confirm");
        EXPECT_EQ(m_Messages[0].text,
                  "Are you sure you want to replace\nall the frames data with the current "
                  "one?\n\nThe operation can be undone.\n");
        EXPECT_EQ(m_Messages[0].icon, QMessageBox::Question);
        EXPECT_EQ(m_Messages[0].buttons, QMessageBox::Yes | QMessageBox::No);
        if (answer == QMessageBox::No)
        {
            EXPECT_TRUE(SameElements(project.Frames[4].Amplitude, frame4));
            EXPECT_EQ(m_pForm->Rendering(), pRendering);
        }
        else
        {
            EXPECT_TRUE(SameElements(project.Frames[4].Amplitude, project.CurrentAmplitude));
            EXPECT_DOUBLE_EQ(project.Frames[4].Duration, project.CurrentDuration);
            EXPECT_EQ(m_pForm->Rendering(), nullptr);
        }
    }
}

// --- Rendering on the worker thread ---------------------------------------------------------------

// An engine whose memory runs out while rendering (taken by another program
// after the check).
class StarvedEngine : public SynthesisEngine
{
public:
    using SynthesisEngine::SynthesisEngine;
    Block Render(int) override { throw std::bad_alloc(); }
};

TEST_F(MainFormTest, PointThatOverflowsIsRefusedNamingTheFrameAsTheListShowsIt)
{
    m_pForm->Project().CurrentDistortion.m_pData[99] = 1e200; // frame 1 is being edited
    SetSteps("1");
    Click("PlayButton");
    EXPECT_EQ(m_pForm->Rendering(), nullptr);
    EXPECT_EQ(PlayCaption(), "&Play");
    ASSERT_EQ(m_Messages.size(), 1u);
    EXPECT_EQ(m_Messages[0].text, "The sound could not be rendered: the distortion curve of frame 1 is out of "
                                  "bounds at point 99 (its samples would not be finite numbers).");
}

TEST_F(MainFormTest, MemoryRunningOutWhileRenderingGivesTheTooLongMessage)
{
    TCvnMainForm::EngineFactory = [](const SoundProject& p) { return std::make_unique<StarvedEngine>(p); };
    SetSteps("1");
    Click("PlayButton");
    EXPECT_EQ(m_pForm->Rendering(), nullptr);
    EXPECT_EQ(PlayCaption(), "&Play");
    ASSERT_EQ(m_Messages.size(), 1u);
    // One step each of 2.575 s and 3.07 s: 113557 + 135387 samples.
    EXPECT_EQ(m_Messages[0].text, "The sound would last 5.6 s, too long to render in the memory available.");
    EXPECT_EQ(m_Messages[0].caption, "Error");
}

TEST_F(MainFormTest, EscapeStopsTheRenderingAndTheShortenedOneIsHeld)
{
    TCvnMainForm::EngineFactory = [](const SoundProject& p) {
        return std::make_unique<SlowEngine>(p);
    };
    auto* progress = Find<QProgressBar>("ProgressBar1");
    bool bSent = false;
    bool bVisibleDuring = false;
    QObject::connect(progress, &QProgressBar::valueChanged, progress, [&](int v) {
        bVisibleDuring = bVisibleDuring || progress->isVisible();
        if (v == 2 && !bSent)
        {
            bSent = true;
            QTest::keyClick(m_pForm.get(), Qt::Key_Escape);
        }
    });
    SetSteps("10");
    Click("PlayButton");

    ASSERT_TRUE(bSent);
    EXPECT_TRUE(bVisibleDuring);
    EXPECT_FALSE(progress->isVisible());
    const int done = progress->value(); // segments finished before the stop
    EXPECT_LT(done, 5 * 10);
    RenderedSound* pRendering = m_pForm->Rendering();
    ASSERT_NE(pRendering, nullptr);
    // The steps finished before the stop are kept as a complete rendering
    // has them; frame 6 lasts 0 s, so the sound ends with them.
    auto engine = MakeReferenceEngine(m_pForm->Project());
    int kept = 0;
    for (int k = 0; k < done; ++k)
        kept += engine->StepLength(k / 10, k % 10, 10);
    ASSERT_GT(kept, 0);
    ASSERT_EQ(pRendering->Count(), kept);
    const Block complete = engine->Render(10);
    Block shortened(kept);
    shortened.CopyRange(pRendering->GetBlock(), 0, kept - 1, 0);
    EXPECT_EQ(std::memcmp(shortened.m_pData, complete.m_pData, sizeof(double) * kept), 0);

    // The message line says how much of the sound is left.
    auto* message = Find<QLabel>("MessageLabel");
    EXPECT_TRUE(message->isVisible());
    EXPECT_EQ(message->text(), QString::asprintf("Stopped: %.1f s of %.1f s kept", kept / 44100.0,
                                                 engine->TotalLength(10) / 44100.0));

    // It plays to where the sound ends, as its 16-bit samples, with one done
    // event at the end.
    EXPECT_EQ(PlayCaption(), "Sto&p");
    DoneCounter doneEvents;
    m_pForm->installEventFilter(&doneEvents);
    PlayToTheEnd();
    EXPECT_EQ(PlayCaption(), "&Play");
    EXPECT_EQ(doneEvents.count, 1);
    EXPECT_TRUE(m_Memory.Last().played == PlainSixteenBitBytes(shortened));

    // Saved, it is the file a wave signal filled from the kept samples writes.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TCvnMainForm::SaveDialogHook = [&](QFileDialog&) { return dir.filePath("short.wav"); };
    Click("SaveButton");
    WaveSignal expected;
    expected.SetSize(kept);
    expected.FromBlock(shortened, 44100);
    ASSERT_TRUE(expected.Save(dir.filePath("reference.wav").toStdString()));
    QFile a(dir.filePath("short.wav")), b(dir.filePath("reference.wav"));
    ASSERT_TRUE(a.open(QIODevice::ReadOnly));
    ASSERT_TRUE(b.open(QIODevice::ReadOnly));
    EXPECT_TRUE(a.readAll() == b.readAll());

    // A change discards the shortened sound, and the message with it.
    Click("RandomButton");
    EXPECT_EQ(m_pForm->Rendering(), nullptr);
    EXPECT_FALSE(message->isVisible());
    // A complete rendering says nothing.
    SetSteps("1");
    m_pForm->EnsureRendering();
    ASSERT_NE(m_pForm->Rendering(), nullptr);
    EXPECT_FALSE(message->isVisible());
}

TEST_F(MainFormTest, InputDuringRenderingHasNoEffect)
{
    TCvnMainForm::EngineFactory = [](const SoundProject& p) {
        return std::make_unique<SlowEngine>(p);
    };
    SoundProject& project = m_pForm->Project();
    const Block amplitude = project.CurrentAmplitude;
    auto* progress = Find<QProgressBar>("ProgressBar1");
    auto* list = Find<QListWidget>("ListBox1");
    bool bSent = false;
    QObject::connect(progress, &QProgressBar::valueChanged, progress, [&](int v) {
        if (v != 1 || bSent)
            return;
        bSent = true;
        EXPECT_TRUE(m_pForm->IsRendering());
        Click("RandomButton");
        QTest::keyClick(m_pForm.get(), Qt::Key_R, Qt::AltModifier);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualItemRect(list->item(3)).center());
        QTest::mousePress(Box(0), Qt::LeftButton, {}, QPoint(10, 10));
        QTest::mouseMove(Box(0), QPoint(200, 60));
        QTest::mouseRelease(Box(0), Qt::LeftButton, {}, QPoint(200, 60));
    });
    SetSteps("2");
    Click("PlayButton");

    ASSERT_TRUE(bSent);
    EXPECT_TRUE(SameElements(project.CurrentAmplitude, amplitude));
    EXPECT_EQ(project.CurrentIndex, 0);
    EXPECT_EQ(list->currentRow(), 0);
    EXPECT_TRUE(m_Messages.empty());
    ASSERT_NE(m_pForm->Rendering(), nullptr);
    EXPECT_EQ(progress->value(), 10); // nothing stopped it
}

// Escape early in a large rendering ends its work: from then on the program
// takes no memory for the samples it will not make (a 10 s frame, 20 steps:
// 356 MB of doubles and 89 MB of 16-bit samples), and the shortened sound is
// held and plays.
TEST_F(MainFormTest, EscapeOnALargeRenderingTakesNoMoreMemory)
{
    TCvnMainForm::EngineFactory = [](const SoundProject& p) {
        auto engine = std::make_unique<FastSynthesisEngine>(p);
        engine->SetThreadCount(1); // no other thread ahead of the steps reported
        return engine;
    };
    SoundProject& project = m_pForm->Project();
    for (SoundFrame& frame : project.Frames)
        frame.Duration = 10.0;
    project.CurrentDuration = 10.0;
    auto* progress = Find<QProgressBar>("ProgressBar1");
    // Escape after the first step, and as soon as the rendering has begun
    // (before its memory could all be mapped).
    for (const bool bAtStart : {false, true})
    {
        const char* steps = bAtStart ? "19" : "20";
        SetSteps(steps);
        ResidentMemory atEscape;
        bool bReset = false;
        const auto escape = [&]
        {
            atEscape = ResidentMemory::Read();
            bReset = ResidentMemory::ResetPeak();
            QTest::keyClick(m_pForm.get(), Qt::Key_Escape);
        };
        QMetaObject::Connection atFirstStep;
        if (bAtStart)
            QTimer::singleShot(0, m_pForm.get(), escape); // the first event the rendering's loop takes
        else
            atFirstStep = QObject::connect(progress, &QProgressBar::valueChanged, progress,
                                           [&](int v)
                                           {
                                               if (v == 1) escape();
                                           });
        Click("PlayButton");
        QObject::disconnect(atFirstStep);
        const ResidentMemory after = ResidentMemory::Read();
        if (!bReset) GTEST_SKIP() << "no peak of resident memory to reset here";

        // Every step 10 s, 441000 samples, and the last frame once more.
        const int total = bAtStart ? (5 * 19 + 1) * 441000 : (5 * 20 + 1) * 441000;
        const double doublesMb = total * 8.0 / (1 << 20);
        EXPECT_LT(after.peak - atEscape.now, doublesMb / 8)
            << steps << " steps: at Escape " << atEscape.now << " MiB, peak after " << after.peak << " MiB";
        ASSERT_NE(m_pForm->Rendering(), nullptr);
        // Whole steps only (the stop that stays asked for stops the last
        // frame too), and fewer than all.
        EXPECT_EQ(m_pForm->Rendering()->Count() % 441000, 0);
        EXPECT_LT(m_pForm->Rendering()->Count(), total - 441000);
        EXPECT_TRUE(Find<QLabel>("MessageLabel")->isVisible());
        EXPECT_EQ(PlayCaption(), "Sto&p");
        EXPECT_FALSE(progress->isVisible());
        Click("PlayButton"); // stops it
    }
}

// A close request during a rendering (the window's close box) stops it and
// drops it: nothing plays, and then the usual question comes.
TEST_F(MainFormTest, CloseDuringRenderingNeverPlaysAndAsks)
{
    TCvnMainForm::EngineFactory = [](const SoundProject& p)
    { return std::make_unique<SlowEngine>(p); };
    auto* progress = Find<QProgressBar>("ProgressBar1");
    for (QMessageBox::StandardButton answer : {QMessageBox::No, QMessageBox::Yes})
    {
        m_Messages.clear();
        m_Answer = answer;
        bool bSent = false;
        const QMetaObject::Connection closer =
            QObject::connect(progress, &QProgressBar::valueChanged, progress,
                             [&](int v)
                             {
                                 if (v == 2 && !bSent)
                                 {
                                     bSent = true;
                                     EXPECT_FALSE(m_pForm->close()); // refused while rendering
                                 }
                             });
        SetSteps("10");
        Click("PlayButton");
        QObject::disconnect(closer);
        ASSERT_TRUE(bSent);
        EXPECT_TRUE(m_Messages.empty()); // not asked while the rendering ends
        Pump();

        EXPECT_EQ(m_Memory.OpenAttempts(), 0);
        EXPECT_EQ(m_pForm->Rendering(), nullptr);
        EXPECT_EQ(PlayCaption(), "&Play");
        EXPECT_FALSE(progress->isVisible());
        EXPECT_FALSE(m_pForm->IsRendering());
        ASSERT_EQ(m_Messages.size(), 1u);
        EXPECT_EQ(m_Messages[0].caption, "Closing application");
        EXPECT_EQ(m_Messages[0].text, "Are you sure?");
        EXPECT_EQ(m_pForm->isVisible(), answer == QMessageBox::No);
    }
}

// A press made before a rendering and let go during it ends: the user holds
// the up arrow of the step count and starts Play from the keyboard; once the
// user lets go during the rendering the arrow stops stepping, and the sound
// plays.
TEST_F(MainFormTest, ReleaseDuringRenderingEndsAPressMadeBefore)
{
    TCvnMainForm::EngineFactory = [](const SoundProject& p) {
        return std::make_unique<SlowEngine>(p);
    };
    SetSteps("1");

    QToolButton* pUp = Find<TUpDown>("UpDown1")->UpButton();
    bool bReleased = false;
    const auto releaseWhileRendering = [&] {
        if (bReleased || !m_pForm->IsRendering())
            return;
        bReleased = true;
        QTest::mouseRelease(pUp, Qt::LeftButton, {}, QPoint(2, 2));
    };
    QObject::connect(Find<QProgressBar>("ProgressBar1"), &QProgressBar::valueChanged, pUp,
                     releaseWhileRendering);
    QObject::connect(Find<QLineEdit>("LoopsEdit"), &QLineEdit::textChanged, pUp,
                     releaseWhileRendering);
    QTest::mousePress(pUp, Qt::LeftButton, {}, QPoint(2, 2));
    Find<QPushButton>("PlayButton")->click(); // what Alt+P does
    ASSERT_TRUE(QTest::qWaitFor([&] { return bReleased && !m_pForm->IsRendering(); }, 5000));
    Pump();
    const QString steps = Find<QLineEdit>("LoopsEdit")->text();
    QTest::qWait(4 * pUp->autoRepeatInterval());
    EXPECT_FALSE(pUp->isDown());
    EXPECT_EQ(Find<QLineEdit>("LoopsEdit")->text(), steps);
    EXPECT_TRUE(m_Memory.Playing());
    EXPECT_EQ(PlayCaption(), "Sto&p");
}

// --- Save, Import, close -----------------------------------------------------------------------------

TEST_F(MainFormTest, SavedWavIsTheRenderingOfTheFrames)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString saved = dir.filePath("sound.wav");
    QString offered;
    TCvnMainForm::SaveDialogHook = [&](QFileDialog& dialog) {
        offered = dialog.defaultSuffix();
        return saved;
    };
    SetSteps("2");
    Click("SaveButton");
    EXPECT_EQ(offered, "wav");
    ASSERT_TRUE(QFile::exists(saved));

    // The same frames through the engine and a wave signal, independently of the window.
    auto engine = MakeDefaultEngine(m_pForm->Project());
    const Block block = engine->Render(2);
    WaveSignal expected;
    expected.SetSize(engine->TotalLength(2));
    expected.FromBlock(block, 44100);
    const QString reference = dir.filePath("reference.wav");
    ASSERT_TRUE(expected.Save(reference.toStdString()));

    QFile a(saved), b(reference);
    ASSERT_TRUE(a.open(QIODevice::ReadOnly));
    ASSERT_TRUE(b.open(QIODevice::ReadOnly));
    const QByteArray bytes = a.readAll();
    EXPECT_EQ(bytes.size(), 44 + 2 * engine->TotalLength(2));
    EXPECT_EQ(bytes, b.readAll());

    // A cancelled dialog keeps the rendering and writes nothing.
    RenderedSound* pRendering = m_pForm->Rendering();
    TCvnMainForm::SaveDialogHook = [](QFileDialog&) { return QString(); };
    QFile::remove(saved);
    Click("SaveButton");
    EXPECT_FALSE(QFile::exists(saved));
    EXPECT_EQ(m_pForm->Rendering(), pRendering);
}

// The loudest magnitude of a block: what the production formats scale to.
double PeakOf(const Block& block)
{
    double peak = 0;
    for (int i = 0; i < block.GetSize(); ++i)
        peak = std::max(peak, std::fabs(block.m_pData[i]));
    return peak;
}

// The second filter of the Save dialog writes 32-bit float samples made
// from the rendering's doubles, the loudest at magnitude 1.0, and read back
// by the independent reader within a float's precision; the rendering stays.
TEST_F(MainFormTest, FloatFilterSavesTheRenderingsDoubles)
{
    if (!HaveWavFixtureTools())
        GTEST_SKIP() << "python3 and sox are needed";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString saved = dir.filePath("float.wav");
    TCvnMainForm::SaveDialogHook = [&](QFileDialog& dialog) {
        dialog.selectNameFilter(FloatWavFilter);
        return saved;
    };
    SetSteps("1");
    Click("SaveButton");
    ASSERT_TRUE(m_Messages.empty());
    ASSERT_NE(m_pForm->Rendering(), nullptr);

    const Block block = MakeDefaultEngine(m_pForm->Project())->Render(1);
    const double peak = PeakOf(block);
    const WavSamples read = ReadWavSamples(saved.toStdString());
    ASSERT_TRUE(read.bOk) << read.error;
    EXPECT_EQ(read.kind, "float");
    EXPECT_EQ(read.bits, 32);
    EXPECT_EQ(read.rate, 44100u);
    ASSERT_EQ(read.values.size(), static_cast<std::size_t>(block.GetSize()));
    double loudest = 0;
    for (std::size_t i = 0; i < read.values.size(); ++i)
    {
        const double e = block.m_pData[i] / peak;
        ASSERT_LE(std::fabs(read.values[i] - e), std::ldexp(std::fabs(e), -24) + 1e-12) << i;
        loudest = std::max(loudest, std::fabs(read.values[i]));
    }
    EXPECT_EQ(loudest, 1.0);

    // The first filter again: the program's own 16-bit file.
    TCvnMainForm::SaveDialogHook = [&](QFileDialog& dialog) {
        dialog.selectNameFilter(WavFilter);
        return dir.filePath("sixteen.wav");
    };
    Click("SaveButton");
    QFile sixteen(dir.filePath("sixteen.wav"));
    EXPECT_EQ(sixteen.size(), 44 + 2 * block.GetSize());
}

// The third filter writes 24-bit PCM made from the rendering's doubles,
// truncated at 8388607 / peak, with the "fact" chunk of the extensible
// format.
TEST_F(MainFormTest, TwentyFourBitFilterSavesTheRenderingsDoubles)
{
    if (!HaveWavFixtureTools()) GTEST_SKIP() << "python3 and sox are needed";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString saved = dir.filePath("s24.wav");
    TCvnMainForm::SaveDialogHook = [&](QFileDialog& dialog)
    {
        dialog.selectNameFilter(S24WavFilter);
        return saved;
    };
    SetSteps("1");
    Click("SaveButton");
    ASSERT_TRUE(m_Messages.empty());

    const Block block = MakeDefaultEngine(m_pForm->Project())->Render(1);
    const double peak = PeakOf(block);
    const WavSamples read = ReadWavSamples(saved.toStdString());
    ASSERT_TRUE(read.bOk) << read.error;
    EXPECT_EQ(read.kind, "pcm");
    EXPECT_EQ(read.bits, 24);
    EXPECT_EQ(read.rate, 44100u);
    EXPECT_EQ(read.frames, block.GetSize()); // the "fact" chunk
    ASSERT_EQ(read.values.size(), static_cast<std::size_t>(block.GetSize()));
    double loudest = 0;
    for (std::size_t i = 0; i < read.values.size(); ++i)
    {
        const double e = block.m_pData[i] * (8388607.0 / peak);
        ASSERT_LE(std::fabs(read.values[i]), std::fabs(e)) << i;
        ASSERT_LT(std::fabs(e) - std::fabs(read.values[i]), 1.0) << i;
        loudest = std::max(loudest, std::fabs(read.values[i]));
    }
    EXPECT_GE(loudest, 8388606.0);
}

TEST_F(MainFormTest, SaveWithABadStepCountWritesNothing)
{
    bool bAsked = false;
    TCvnMainForm::SaveDialogHook = [&](QFileDialog&) {
        bAsked = true;
        return QString();
    };
    SetSteps("x");
    Click("SaveButton");
    EXPECT_FALSE(bAsked);
    ASSERT_EQ(m_Messages.size(), 1u);
    EXPECT_EQ(m_Messages[0].text, "'x' is not a valid integer value");
}

// The real save dialog: a name in a folder that does not exist is refused
// with a message and the dialog stays open for another name.
TEST_F(MainFormTest, SaveDialogRefusesAMissingFolderAndStaysOpen)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString good = dir.filePath("sound.wav");
    const QString missing[] = {"/no/such/folder/x.wav", dir.filePath("gone/x.wav")};
    QFileDialog* pDialog = m_pForm->SaveDialog1;
    std::vector<bool> stayedOpen;
    auto type = [&](const QString& name)
    {
        auto* pName = pDialog->findChild<QLineEdit*>("fileNameEdit");
        ASSERT_NE(pName, nullptr);
        pName->setText(name);
        QTest::keyClick(pName, Qt::Key_Return);
    };
    WhenShowing([&] { return pDialog; },
                [&]
                {
                    for (const QString& name : missing)
                    {
                        type(name);
                        stayedOpen.push_back(pDialog->isVisible());
                    }
                    type(good);
                });
    SetSteps("1");
    Click("SaveButton");

    EXPECT_EQ(stayedOpen, std::vector<bool>({true, true}));
    ASSERT_EQ(m_Messages.size(), 2u);
    for (int i = 0; i < 2; ++i)
    {
        EXPECT_EQ(m_Messages[i].icon, QMessageBox::Warning);
        EXPECT_TRUE(m_Messages[i].text.startsWith(QFileInfo(missing[i]).absolutePath() + "\n"))
            << m_Messages[i].text.toStdString();
    }
    EXPECT_FALSE(pDialog->isVisible());
    EXPECT_TRUE(QFile::exists(good));
    EXPECT_FALSE(QFile::exists(dir.filePath("gone")));
}

// The dialog stays alive while hidden and its file model keeps watching the
// folder. The file just saved matches the name typed into the dialog, yet no
// completion list may pop up over the main window (where it would swallow
// the next click); the completion works again once the dialog opens the next time.
TEST_F(MainFormTest, SavedFileDoesNotPopTheNameCompletionUp)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString saved = dir.filePath("c1.wav");
    QFileDialog* pDialog = m_pForm->SaveDialog1;
    auto* pName = pDialog->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(pName, nullptr);
    ASSERT_NE(pName->completer(), nullptr);
    QAbstractItemView* pPopup = pName->completer()->popup();
    auto* pModel = pDialog->findChild<QFileSystemModel*>();
    ASSERT_NE(pModel, nullptr);
    WhenShowing([&] { return pDialog; },
                [&]
                {
                    // Typed into the focused field, as a user does (the dialog
                    // keeps a name matched on the way only while it lacks focus).
                    QApplication::setActiveWindow(pDialog);
                    pName->setFocus();
                    if (QTest::qWaitFor([&] { return pName->hasFocus(); }, 5000))
                    {
                        QTest::keyClicks(pName, saved); // the completer follows the keys
                        static_cast<QDialog*>(pDialog)->accept(); // what Enter does
                    }
                    if (pDialog->isVisible()) pDialog->reject(); // fail below, not hang
                });
    SetSteps("1");
    Click("SaveButton");
    ASSERT_TRUE(QFile::exists(saved));
    ASSERT_FALSE(pDialog->isVisible());

    // The model reads the folder again once it sees the new file.
    QSignalSpy loaded(pModel, &QFileSystemModel::directoryLoaded);
    auto reloaded = [&]
    {
        for (const QList<QVariant>& args : loaded)
            if (args.at(0).toString() == dir.path()) return true;
        return false;
    };
    EXPECT_TRUE(QTest::qWaitFor(reloaded, 5000));
    Pump();
    EXPECT_FALSE(pPopup->isVisible());

    // Opened again, the name field completes from the folder.
    QString offered;
    WhenShowing([&] { return pDialog; },
                [&]
                {
                    QTest::keyClicks(pName, dir.filePath("c"));
                    if (QTest::qWaitFor([&] { return pPopup->isVisible(); }, 5000))
                        offered = pPopup->model()->index(0, 0).data().toString();
                    pDialog->reject();
                });
    Click("SaveButton");
    EXPECT_EQ(offered, "c1.wav");
    EXPECT_FALSE(pPopup->isVisible());
}

// Import traces a recording into the selected frame's working copy as one
// step: the curves, the duration and Bass; undo brings the frame back.
TEST_F(MainFormTest, ImportTracesARecordingIntoTheSelectedFrame)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath("tone.wav");
    std::vector<std::int16_t> tone(44100);
    for (std::size_t m = 0; m < tone.size(); ++m)
        tone[m] = static_cast<std::int16_t>(12000 * std::sin(2 * 3.141592653589793 * 440.0 * m / 44100.0));
    WavFormatFields format;
    format.nSamplesPerSec = 44100;
    ASSERT_EQ(WriteWavFile(file.toStdString(), format, tone.data(), static_cast<std::int64_t>(tone.size())),
              WavWriteStatus::Ok);

    SoundProject& project = m_pForm->Project();
    Find<QListWidget>("ListBox1")->setCurrentRow(2);
    Pump();
    const SoundProject before = project;
    const QStringList filters = m_pForm->OpenDialog1->nameFilters();
    ASSERT_GE(filters.size(), 3);
    EXPECT_TRUE(filters.first().startsWith("All sound files (*.wav"));
    EXPECT_TRUE(filters.join(' ').contains("*.flac"));
    EXPECT_EQ(filters.last(), "All files (*)");
    TCvnMainForm::OpenDialogHook = [&](QFileDialog&) { return file; };
    Click("LoadButton");
    TCvnMainForm::OpenDialogHook = nullptr;

    EXPECT_TRUE(m_Messages.empty());
    EXPECT_EQ(project.CurrentIndex, 2);
    for (int i = 500; i < PointsPerCurve - 500; i += 97)
        ASSERT_NEAR(project.CurrentFrequency.m_pData[i], std::log10(440.0), 0.0005) << i; // within 2 cents
    EXPECT_DOUBLE_EQ(project.CurrentDuration, QuantizeDuration(1.0));
    EXPECT_FALSE(project.CurrentBass);
    EXPECT_TRUE(SameElements(project.Modulation, before.Modulation));
    EXPECT_TRUE(SameElements(project.Frames[0].Amplitude, before.Frames[0].Amplitude));
    EXPECT_TRUE(m_pForm->isWindowModified());
    auto* message = Find<QLabel>("MessageLabel");
    EXPECT_TRUE(message->isVisible());
    EXPECT_TRUE(message->text().startsWith("tone.wav: 440 to 440 Hz")) << message->text().toStdString();

    m_pForm->History().Undo();
    Pump();
    EXPECT_FALSE(message->isVisible()) << "it spoke of the sound before the undo";
    EXPECT_TRUE(SameElements(project.CurrentFrequency, before.CurrentFrequency));
    EXPECT_TRUE(SameElements(project.CurrentAmplitude, before.CurrentAmplitude));
    EXPECT_TRUE(SameElements(project.CurrentDistortion, before.CurrentDistortion));
    EXPECT_EQ(project.CurrentDuration, before.CurrentDuration);
}

// A file that cannot be read, or none chosen, changes nothing.
TEST_F(MainFormTest, ImportOfABadFileChangesNothing)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString text = dir.filePath("words.wav");
    {
        QFile f(text);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("these are words, not sound");
    }
    SoundProject& project = m_pForm->Project();
    const SoundProject before = project;
    const int steps = m_pForm->History().Stack().count();
    for (const QString& choice : {text, dir.filePath("missing.flac"), QString()})
    {
        m_Messages.clear();
        TCvnMainForm::OpenDialogHook = [&](QFileDialog&) { return choice; };
        Click("LoadButton");
        EXPECT_EQ(m_Messages.size(), choice.isEmpty() ? 0u : 1u) << choice.toStdString();
        if (!m_Messages.empty())
        {
            EXPECT_EQ(m_Messages[0].icon, QMessageBox::Critical);
            EXPECT_TRUE(m_Messages[0].text.contains(QFileInfo(choice).fileName())) << m_Messages[0].text.toStdString();
        }
    }
    TCvnMainForm::OpenDialogHook = nullptr;
    EXPECT_TRUE(SameElements(project.CurrentFrequency, before.CurrentFrequency));
    EXPECT_EQ(m_pForm->History().Stack().count(), steps);
}

// Shrunk as far as it goes, the window keeps every control of the command
// panel inside it, the progress bar clear of them, and graphs with room.
// The synthesis options' boxes: off at the start, below the panel's buttons
// (which keep their places), with mnemonics no other control of the window
// uses; switching one drops the held rendering.
TEST_F(MainFormTest, SynthesisOptionBoxesSitBelowTheButtonsWithMnemonicsOfTheirOwn)
{
    auto* joins = Find<QCheckBox>("SmoothJoinsCheckBox");
    auto* band = Find<QCheckBox>("BandLimitedCheckBox");
    EXPECT_EQ(joins->text(), "Smooth &joins");
    EXPECT_EQ(band->text(), "&Band-limited");
    EXPECT_FALSE(joins->isChecked());
    EXPECT_FALSE(band->isChecked());
    EXPECT_FALSE(joins->toolTip().isEmpty());
    EXPECT_FALSE(band->toolTip().isEmpty());
    EXPECT_EQ(Find<QWidget>("BassCheckBox")->geometry(), QRect(8, 274, 102, 18));
    EXPECT_EQ(Find<QWidget>("ExitButton")->geometry(), QRect(8, 390, 102, 25));
    EXPECT_GT(joins->geometry().top(), Find<QWidget>("ExitButton")->geometry().bottom());
    EXPECT_GT(band->geometry().top(), joins->geometry().bottom());

    QStringList letters;
    for (QWidget* w : m_pForm->findChildren<QWidget*>())
    {
        QString text;
        if (auto* button = qobject_cast<QAbstractButton*>(w))
            text = button->text();
        else if (auto* label = qobject_cast<QLabel*>(w))
            text = label->text();
        const int at = text.indexOf('&');
        if (at >= 0 && at + 1 < text.size() && w->window() == m_pForm.get())
            letters << text.mid(at + 1, 1).toLower();
    }
    EXPECT_EQ(letters.removeDuplicates(), 0) << letters.join(' ').toStdString();

    m_pForm->EnsureRendering();
    ASSERT_NE(m_pForm->Rendering(), nullptr);
    joins->click();
    EXPECT_TRUE(m_pForm->Project().SmoothJoins);
    EXPECT_EQ(m_pForm->Rendering(), nullptr);
    m_pForm->EnsureRendering();
    band->click();
    EXPECT_TRUE(m_pForm->Project().BandLimited);
    EXPECT_EQ(m_pForm->Rendering(), nullptr);
}

TEST_F(MainFormTest, MinimumSizeKeepsEveryControlVisible)
{
    m_pForm->resize(40, 40);
    Pump();
    const QRect window = m_pForm->rect();
    auto* panel = Find<QWidget>("Panel1");
    auto* progress = Find<QProgressBar>("ProgressBar1");
    const QRect bar(progress->mapTo(m_pForm.get(), QPoint(0, 0)), progress->size());
    EXPECT_TRUE(window.contains(bar));
    int controls = 0;
    for (QWidget* p : panel->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    {
        if (p == progress || !p->isVisibleTo(m_pForm.get())) continue;
        ++controls;
        const QRect r(p->mapTo(m_pForm.get(), QPoint(0, 0)), p->size());
        EXPECT_TRUE(window.contains(r)) << p->objectName().toStdString();
        EXPECT_FALSE(r.intersects(bar)) << p->objectName().toStdString();
    }
    EXPECT_GE(controls, 15);
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_GE(Box(i)->width(), 150);
        EXPECT_GE(Box(i)->height(), 60);
    }
}

// "100000" shows whole in the Steps edit: with the cursor at either end the
// edit draws the same pixels, so nothing scrolls out of sight.
TEST_F(MainFormTest, StepsEditShowsSixDigits)
{
    auto* edit = Find<QLineEdit>("LoopsEdit");
    SetSteps("100000");
    auto shot = [&](int cursor)
    {
        edit->setCursorPosition(cursor);
        return edit->grab().toImage();
    };
    ASSERT_FALSE(edit->hasFocus()); // no cursor drawn
    EXPECT_EQ(shot(0), shot(6));
    SetSteps("1000000"); // seven digits need not fit: the test can tell
    EXPECT_NE(shot(0), shot(7));
}

TEST_F(MainFormTest, ClosingAsksAndOnlyYesCloses)
{
    for (QMessageBox::StandardButton answer : {QMessageBox::No, QMessageBox::Yes})
    {
        m_Messages.clear();
        m_Answer = answer;
        Click("ExitButton");
        ASSERT_EQ(m_Messages.size(), 1u);
        EXPECT_EQ(m_Messages[0].caption, "Closing application");
        EXPECT_EQ(m_Messages[0].text, "Are you sure?");
        EXPECT_EQ(m_Messages[0].icon, QMessageBox::Question);
        EXPECT_EQ(m_pForm->isVisible(), answer == QMessageBox::No);
    }
}

} // namespace
