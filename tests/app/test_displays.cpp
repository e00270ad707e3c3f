// SPDX-License-Identifier: GPL-3.0-or-later
// The windows on a display of any device pixel ratio (CTest runs this
// executable at 1, 1.5 and 2 through QT_SCALE_FACTOR): the four graphs, the
// Process dialog's response and the preview's waveform fill their boxes at
// device resolution, the spectrogram shows its data cell for cell, a stroke
// sets the points of its logical path and is drawn under the pointer, and
// the dialogs are transient to the main window.

#include "EditingTestSupport.h"
#include "GraphView.h"
#include "MemoryWaveOut.h"
#include "PictureSignal.h"
#include "RandomCurves.h"
#include "SoundProject.h"
#include "TChannelForm.h"
#include "TCvnMainForm.h"
#include "TPaintBox.h"
#include "TPreviewForm.h"
#include "TProcessForm.h"
#include "TSaveLoadForm.h"
#include "WaveOut.h"

#include <QAction>
#include <QApplication>
#include <QBackingStore>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <set>
#include <utility>
#include <vector>

using namespace editing_test;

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

int ToDevice(int v, double ratio)
{
    return static_cast<int>(std::lround(v * ratio));
}

// What a widget shows, in device pixels.
QImage Shown(QWidget* pWidget)
{
    return pWidget->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// A picture drawn by draw on an image of the widget's device pixels at ratio.
QImage DrawnAt(const QWidget& widget, double ratio, const std::function<void(QPainter&)>& draw)
{
    QImage image(ToDevice(widget.width(), ratio), ToDevice(widget.height(), ratio),
                 QImage::Format_RGB32);
    image.setDevicePixelRatio(ratio);
    image.fill(widget.palette().color(widget.backgroundRole()));
    QPainter painter(&image);
    painter.setFont(widget.font());
    draw(painter);
    painter.end();
    image.setDevicePixelRatio(1.0);
    return image;
}

// Checks that a plot picture of the plot routine fills the whole of image:
// label bands white to the last column and row, the plot area's frame (or
// grey area) in the last column, a curve drawn across the whole width, and
// only the routine's four colours in the plot area (no smoothing).
void ExpectFillsItsBox(const QImage& image, int bandHeight, bool bFramed, const char* what)
{
    const int w = image.width();
    const int h = image.height();
    const int plotTop = bandHeight;
    const int plotBottom = h - bandHeight;
    EXPECT_EQ(At(image, w - 1, 0), White) << what;
    EXPECT_EQ(At(image, w - 1, h - 1), White) << what;
    EXPECT_EQ(At(image, 0, h - 1), White) << what;
    int silverEdge = 0;
    for (int y = plotTop + 1; y < plotBottom - 1; ++y)
        silverEdge += At(image, w - 1, y) == Silver && At(image, 0, y) == Silver;
    if (bFramed)
    {
        EXPECT_GT(silverEdge, (plotBottom - plotTop) / 2) << what << ": no frame at the edges";
    }
    int blackInLastTenth = 0;
    std::set<QRgb> colours;
    for (int y = plotTop; y < plotBottom; ++y)
        for (int x = 0; x < w; ++x)
        {
            colours.insert(At(image, x, y));
            blackInLastTenth += x >= w - w / 10 && At(image, x, y) == Black;
        }
    EXPECT_GT(blackInLastTenth, 0) << what << ": the curve stops short of the right edge";
    for (const QRgb c : colours)
        EXPECT_TRUE(c == White || c == Silver || c == Grey || c == Black)
            << what << ": colour " << std::hex << c << " in the plot area";
    if (!bFramed)
    {
        int grey = 0;
        for (int y = plotTop; y < plotBottom; ++y)
            grey += At(image, w - 1, y) == Silver;
        EXPECT_GT(grey, (plotBottom - plotTop) / 2) << what << ": the grey area stops short";
    }
}

// At a ratio of 2 or more, lines are drawn in device pixels: some aligned 2
// by 2 block of the plot area holds the curve's black in part only.
void ExpectDeviceResolution(const QImage& image, int bandHeight, double ratio, const char* what)
{
    if (ratio < 2.0) return;
    int mixed = 0;
    for (int y = bandHeight; y + 1 < image.height() - bandHeight; y += 2)
        for (int x = 0; x + 1 < image.width(); x += 2)
        {
            const int black = (At(image, x, y) == Black) + (At(image, x + 1, y) == Black) +
                              (At(image, x, y + 1) == Black) + (At(image, x + 1, y + 1) == Black);
            mixed += black > 0 && black < 4;
        }
    EXPECT_GT(mixed, 0) << what << ": the picture is a logical one stretched";
}

class DisplayTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetWaveOutBackend(&m_Memory);
        TCvnMainForm::MessageBoxHook = nullptr;
        m_pForm = std::make_unique<TCvnMainForm>();
        m_pForm->move(0, 0);
        m_pForm->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_pForm.get()));
        Pump();
        m_dRatio = m_pForm->devicePixelRatio();
        // The ratio the run was started for, when it was given one.
        const QByteArray asked = qgetenv("QT_SCALE_FACTOR");
        if (!asked.isEmpty())
        {
            ASSERT_DOUBLE_EQ(m_dRatio, asked.toDouble());
        }
    }

    void TearDown() override
    {
        m_pForm.reset();
        SetWaveOutBackend(nullptr);
    }

    TPaintBox* Box(int iIndex)
    {
        static const char* const names[] = {"AmplPaintBox", "FreqPaintBox", "DistPaintBox",
                                            "ModlPaintBox"};
        return m_pForm->findChild<TPaintBox*>(names[iIndex]);
    }

    // A curve across the graph's whole width that keeps clear of the frame.
    void FillWithAWave(int iIndex)
    {
        GraphView& view = m_pForm->Graph(iIndex);
        double dMin = 0.0;
        double dMax = 0.0;
        view.GetRange(dMin, dMax);
        Block& curve = view.GetCurve();
        for (int i = 0; i < curve.GetSize(); ++i)
            curve.m_pData[i] = dMin + (dMax - dMin) * (0.5 + 0.4 * std::sin(i * 0.004));
        m_pForm->RepaintGraph(-1);
        Pump();
    }

    int DeviceBand(const QWidget& widget) const
    {
        return ToDevice(LabelBandHeight(widget), m_dRatio);
    }

    MemoryWaveOut m_Memory;
    std::unique_ptr<TCvnMainForm> m_pForm;
    double m_dRatio = 1.0;
};

// --- The graphs --------------------------------------------------------------------------

TEST_F(DisplayTest, GraphsFillTheirBoxesAtDeviceResolution)
{
    static const char* const captions[] = {"Amplitude", "Frequency", "Distortion", "Modulation"};
    for (int i = 0; i < 4; ++i)
    {
        FillWithAWave(i);
        TPaintBox* pBox = Box(i);
        const QImage shown = Shown(pBox);
        ASSERT_EQ(shown.size(),
                  QSize(ToDevice(pBox->width(), m_dRatio), ToDevice(pBox->height(), m_dRatio)))
            << captions[i];
        ExpectFillsItsBox(shown, DeviceBand(*pBox), i != 3, captions[i]);
        ExpectDeviceResolution(shown, DeviceBand(*pBox), m_dRatio, captions[i]);

        // What the box shows is the plot routine's picture on an image of
        // the same device pixels.
        double dMin = 0.0;
        double dMax = 0.0;
        m_pForm->Graph(i).GetRange(dMin, dMax);
        const QImage expected =
            DrawnAt(*pBox, m_dRatio,
                    [&](QPainter& canvas)
                    {
                        DrawBlock(m_pForm->Graph(i).GetCurve(), canvas,
                                  PlotRect{0, 0, pBox->width(), pBox->height() - 1}, 0,
                                  PointsPerCurve - 1, dMin, dMax, i == 3 ? 0 : 8, 0, i < 2);
                        DrawGraphCaption(*pBox, canvas, captions[i]);
                    });
        EXPECT_EQ(shown, expected) << captions[i];
    }
}

// A stroke along a zigzag through a grid of logical points sets exactly the
// points the same logical path sets through GraphView alone (which knows
// nothing of ratios), and the curve is drawn under the pointer.
TEST_F(DisplayTest, StrokeThroughAPointGridSetsItsPointsUnderThePointer)
{
    for (const int iGraph : {0, 2, 3})
    {
        TPaintBox* pBox = Box(iGraph);
        GraphView& view = m_pForm->Graph(iGraph);
        view.GetCurve().Fill(0.0, 0, -1);
        view.GetCurve().Clip(view.m_dMin, view.m_dMax);
        Block reference = view.GetCurve();
        QWidget plainBox;
        plainBox.setFont(pBox->font());
        plainBox.resize(pBox->size());
        GraphView plain(reference);
        plain.SetPaintBox(&plainBox);
        plain.SetRange(view.m_dMin, view.m_dMax);

        const int w = pBox->width();
        const int h = pBox->height();
        const int th = LabelBandHeight(*pBox);
        std::vector<QPoint> grid;
        for (int j = 0; j <= 12; ++j)
        {
            const int x = 1 + (w - 3) * j / 12;
            const int y = th + (h - 2 * th) * ((j * 5) % 7) / 6;
            grid.emplace_back(x, std::min(y, h - th - 1));
        }
        // The path: the grid points and every third pixel between them.
        std::vector<QPoint> path;
        for (std::size_t j = 0; j < grid.size(); ++j)
        {
            path.push_back(grid[j]);
            if (j + 1 == grid.size()) break;
            const QPoint a = grid[j];
            const QPoint b = grid[j + 1];
            for (int x = a.x() + 3; x < b.x(); x += 3)
                path.emplace_back(x, a.y() + (b.y() - a.y()) * (x - a.x()) / (b.x() - a.x()));
        }

        QTest::mousePress(pBox, Qt::LeftButton, {}, path.front());
        plain.Stroke(path.front().x(), path.front().y(), true);
        for (std::size_t j = 1; j < path.size(); ++j)
        {
            QTest::mouseMove(pBox, path[j]);
            plain.Stroke(path[j].x(), path[j].y(), false);
        }
        QTest::mouseRelease(pBox, Qt::LeftButton, {}, path.back());
        plain.Stroke(-1, -1, false);
        Pump();

        const Block& curve = view.GetCurve();
        ASSERT_EQ(curve.GetSize(), reference.GetSize());
        int differing = 0;
        for (int k = 0; k < curve.GetSize(); ++k)
            differing += curve.m_pData[k] != reference.m_pData[k];
        EXPECT_EQ(differing, 0) << "graph " << iGraph;

        // Under every grid point the picture shows the curve, within three
        // logical pixels (the mapping of the values to rows leaves the plot's
        // last rows to the lowest values' pen).
        const QImage shown = Shown(pBox);
        const int reach = ToDevice(3, m_dRatio);
        for (const QPoint& p : grid)
        {
            const int x = std::min(ToDevice(p.x(), m_dRatio), shown.width() - 1);
            const int y = ToDevice(p.y(), m_dRatio);
            bool bFound = false;
            for (int yy = std::max(0, y - reach); yy <= std::min(shown.height() - 1, y + reach);
                 ++yy)
                bFound = bFound || At(shown, x, yy) == Black;
            EXPECT_TRUE(bFound) << "graph " << iGraph << ": nothing drawn under (" << p.x() << ", "
                                << p.y() << ") of " << w << " x " << h;
        }
    }
}

// The strips a stroke repaints cover every device pixel it changed: what the
// screen shows afterwards is the window painted afresh.
TEST_F(DisplayTest, StrokeRepaintsEveryPixelItChanges)
{
    TPaintBox* pBox = Box(1);
    const int h = pBox->height();
    QTest::mousePress(pBox, Qt::LeftButton, {}, QPoint(5, h / 2));
    for (int x = 7; x < pBox->width() - 5; x += 7)
        QTest::mouseMove(pBox, QPoint(x, h / 2 + ((x / 7) % 5 - 2) * h / 8));
    QTest::mouseRelease(pBox, Qt::LeftButton, {}, QPoint(pBox->width() - 6, h / 3));
    Pump();
    // The window's backing store (an image of device pixels on this
    // platform) holds what the repaints left.
    QBackingStore* pStore = m_pForm->backingStore();
    ASSERT_NE(pStore, nullptr);
    const auto* pStored = dynamic_cast<const QImage*>(pStore->paintDevice());
    ASSERT_NE(pStored, nullptr);
    const QImage window = pStored->convertToFormat(QImage::Format_RGB32);
    const QImage fresh = Shown(pBox);
    const QPoint origin = pBox->mapTo(m_pForm.get(), QPoint(0, 0));
    QImage screen = window.copy(QRect(
        QPoint(ToDevice(origin.x(), m_dRatio), ToDevice(origin.y(), m_dRatio)), fresh.size()));
    screen.setDevicePixelRatio(1.0);
    // The plot area, where the strips lie, less the edge columns: at a
    // fractional ratio the box begins and ends within a device pixel, which
    // the window shares with its neighbours (text in the label bands too may
    // lie a fraction of a pixel apart).
    const int band = DeviceBand(*pBox);
    const QRect plot(1, band, fresh.width() - 2, fresh.height() - 2 * band);
    EXPECT_EQ(screen.copy(plot), fresh.copy(plot));
}

// --- The Process dialog ----------------------------------------------------------------------

TEST_F(DisplayTest, ProcessResponseIsABitmapOfTheLabelsDevicePixels)
{
    TProcessForm process(m_pForm.get());
    m_pForm->SetProcessForm(&process);
    QImage response;
    QImage shownLabel;
    qreal bitmapRatio = 0.0;
    QWindow* pTransientParent = nullptr;
    QTimer::singleShot(0,
                       [&]
                       {
                           process.TrackBar1->setValue(3);
                           Pump();
                           const QPixmap bitmap = process.Image1->pixmap();
                           bitmapRatio = bitmap.devicePixelRatio();
                           response = bitmap.toImage().convertToFormat(QImage::Format_RGB32);
                           response.setDevicePixelRatio(1.0);
                           shownLabel = Shown(process.Image1);
                           pTransientParent = process.windowHandle()
                                                  ? process.windowHandle()->transientParent()
                                                  : nullptr;
                           process.done(TProcessForm::CancelResult);
                       });
    m_pForm->findChild<QAction*>("AddRipple1")->trigger();
    ASSERT_FALSE(response.isNull());
    EXPECT_DOUBLE_EQ(bitmapRatio, m_dRatio);
    ASSERT_EQ(response.size(), QSize(ToDevice(process.Image1->width(), m_dRatio),
                                     ToDevice(process.Image1->height(), m_dRatio)));
    EXPECT_EQ(shownLabel, response); // shown one to one, neither stretched nor smoothed
    ExpectFillsItsBox(response, DeviceBand(*process.Image1), false, "response");
    EXPECT_EQ(pTransientParent, m_pForm->windowHandle());
}

// --- The preview -------------------------------------------------------------------------------

TEST_F(DisplayTest, PreviewFillsItsBoxesAndShowsTheSpectrogramCellForCell)
{
    TPreviewForm preview(m_pForm.get());
    m_pForm->SetPreviewForm(&preview);
    SeedRandom(31);
    m_pForm->Project().Randomize();
    m_pForm->Project().SyncCurrentFrame();
    preview.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&preview));
    Pump();
    ASSERT_NE(preview.Spectra().GetBitmap(), nullptr);
    EXPECT_EQ(preview.windowHandle()->transientParent(), m_pForm->windowHandle());

    const QImage wave = Shown(preview.SignalPaintBox);
    ASSERT_EQ(wave.size(), QSize(ToDevice(preview.SignalPaintBox->width(), m_dRatio),
                                 ToDevice(preview.SignalPaintBox->height(), m_dRatio)));
    ExpectFillsItsBox(wave, DeviceBand(*preview.SignalPaintBox), false, "waveform");

    // Each device pixel of the box is one of the picture's cells it lies on
    // (scaled without smoothing).
    const QImage picture = preview.Spectra().GetBitmap()->convertToFormat(QImage::Format_RGB32);
    const QImage shown = Shown(preview.SpectraPaintBox);
    ASSERT_EQ(shown.size(), QSize(ToDevice(preview.SpectraPaintBox->width(), m_dRatio),
                                  ToDevice(preview.SpectraPaintBox->height(), m_dRatio)));
    ASSERT_GE(shown.width(), picture.width());
    ASSERT_GE(shown.height(), picture.height());
    // The cells a device pixel at p of n lies on, of m cells.
    auto cells = [](int p, int n, int m)
    { return std::pair<int, int>(p * m / n, std::min(m - 1, ((p + 1) * m - 1) / n)); };
    int wrong = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x)
        {
            const auto [x0, x1] = cells(x, shown.width(), picture.width());
            const auto [y0, y1] = cells(y, shown.height(), picture.height());
            bool bOnACell = false;
            for (int cy = y0; cy <= y1; ++cy)
                for (int cx = x0; cx <= x1; ++cx)
                    bOnACell = bOnACell || At(shown, x, y) == At(picture, cx, cy);
            wrong += !bOnACell;
        }
    EXPECT_EQ(wrong, 0) << "of " << shown.width() * shown.height() << " pixels";
    preview.close();
}

// --- Dialogs stay with the main window --------------------------------------------------------

// Where the compositor ignores the positions asked for, the dialogs still
// open over the main window: each is transient to it.
TEST_F(DisplayTest, DialogsAndMessageBoxesAreTransientToTheMainWindow)
{
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    TSaveLoadForm slotForm(data.path().toStdString(), m_pForm.get());
    TChannelForm channels;
    std::vector<std::pair<const char*, QWindow*>> parents;
    auto note = [&](const char* name, QWidget* pDialog)
    {
        parents.emplace_back(
            name, pDialog->windowHandle() ? pDialog->windowHandle()->transientParent() : nullptr);
    };

    QTimer::singleShot(0,
                       [&]
                       {
                           note("slot dialog", &slotForm);
                           slotForm.reject();
                       });
    slotForm.exec();

    m_pForm->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_pForm.get()));
    QTimer::singleShot(0,
                       [&]
                       {
                           note("channel dialog", &channels);
                           channels.reject();
                       });
    int channel = 0;
    channels.AskChannel("two.wav", channel);

    QTimer::singleShot(0,
                       [&]
                       {
                           auto* pBox =
                               qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                           if (pBox == nullptr) return;
                           note("message box", pBox);
                           pBox->accept();
                       });
    TCvnMainForm::ShowMessage(m_pForm.get(), QMessageBox::Information, "Corvane", "A message",
                              QMessageBox::Ok);

    ASSERT_EQ(parents.size(), 3u);
    for (const auto& [name, pParent] : parents)
        EXPECT_EQ(pParent, m_pForm->windowHandle()) << name;
}

} // namespace
