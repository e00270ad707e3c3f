// SPDX-License-Identifier: GPL-3.0-or-later
// The preview window driven offscreen beside the real main window: opening on
// the main window's frame, choosing frames both ways, the waveform and the
// spectrogram it shows, the frames that give no picture, Play and Stop with
// the list and Close hidden, Escape during the analysis, and the picture of
// corvane-render equal to the window's, checked pixel for pixel against an
// independent decoder and DFT.

#include "MemoryWaveOut.h"
#include "ProjectFolder.h"
#include "RandomCurves.h"
#include "SameElements.h"
#include "Spectrogram.h"
#include "SynthesisEngine.h"
#include "TCvnMainForm.h"
#include "TPaintBox.h"
#include "TPreviewForm.h"

#include <QCheckBox>
#include <QDir>
#include <QImage>
#include <QKeyEvent>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/wait.h>

namespace
{

struct ShownMessage
{
    QString caption;
    QString text;
};

void Pump()
{
    for (int i = 0; i < 3; ++i)
    {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

// Frame durations in seconds, on the duration grid where the main window
// selects them: frame 3 (index 3) renders no sound, frame 6 (index 5) has
// 220 samples, fewer than one analysis window.
const double Durations[FrameCount] = {PositionToDuration(1), PositionToDuration(0),
                                      PositionToDuration(2), 0.0,
                                      PositionToDuration(3), 0.005};

int SamplesOf(int iFrame)
{
    return static_cast<int>(Durations[iFrame] * 44100.0);
}

// Renders every frame as silence.
class SilentEngine : public SynthesisEngine
{
public:
    using SynthesisEngine::SynthesisEngine;
    bool RenderFrame(int, Block& out) override
    {
        out.Resize(2048);
        return true;
    }
};

class PreviewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetWaveOutBackend(&m_Memory);
        TCvnMainForm::MessageBoxHook = [this](QWidget*, QMessageBox::Icon, const QString& caption,
                                              const QString& text, QMessageBox::StandardButtons)
        {
            m_Messages.push_back({caption, text});
            // The preview's highlighted frames while the box is up.
            std::vector<int> rows;
            if (m_pPreview)
                for (const QListWidgetItem* pItem : m_pPreview->ListBox1->selectedItems())
                    rows.push_back(m_pPreview->ListBox1->row(pItem));
            m_SelectedAtMessage.push_back(rows);
            return QMessageBox::Ok;
        };
        m_pMain = std::make_unique<TCvnMainForm>();
        m_pPreview = std::make_unique<TPreviewForm>(m_pMain.get());
        m_pMain->SetPreviewForm(m_pPreview.get());

        // Distinct random curves and durations in every frame; the working
        // copy is frame 0's.
        SeedRandom(77);
        SoundProject& p = m_pMain->Project();
        for (int i = 0; i < FrameCount; ++i)
        {
            p.Randomize();
            for (int k = 0; k < PointsPerCurve; ++k)
                p.CurrentDistortion.m_pData[k] = 0.15 * i * k / PointsPerCurve;
            p.Frames[i].Amplitude = p.CurrentAmplitude;
            p.Frames[i].Frequency = p.CurrentFrequency;
            p.Frames[i].Distortion = p.CurrentDistortion;
            p.Frames[i].Duration = Durations[i];
        }
        p.CurrentIndex = -1; // take frame 0 over without storing the working copy
        p.SelectFrame(0);
        m_pMain->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_pMain.get()));
        Pump();
    }

    void TearDown() override
    {
        m_pPreview.reset();
        m_pMain.reset();
        TCvnMainForm::MessageBoxHook = nullptr;
        TCvnMainForm::EngineFactory = nullptr;
        SetWaveOutBackend(nullptr);
    }

    // What the Pre&view button does, without waiting in the modal loop.
    void OpenPreview()
    {
        m_pMain->Project().SyncCurrentFrame();
        m_pPreview->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_pPreview.get()));
        Pump();
    }

    void ChooseInPreview(int iRow)
    {
        QListWidget* list = m_pPreview->ListBox1;
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualItemRect(list->item(iRow)).center());
        Pump();
    }

    // The frame rendered alone by the reference engine, as 16-bit samples.
    std::vector<std::int16_t> ReferenceSamples(int iFrame)
    {
        auto engine = MakeReferenceEngine(m_pMain->Project());
        Block b;
        if (!engine->RenderFrame(iFrame, b)) return {};
        WaveSignal s;
        s.SetSize(b.GetSize());
        s.FromBlock(b, 44100);
        return {s.m_pSamples, s.m_pSamples + s.m_iCount};
    }

    static QImage Grab(QWidget* pWidget)
    {
        return pWidget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }

    MemoryWaveOut m_Memory;
    std::vector<ShownMessage> m_Messages;
    std::vector<std::vector<int>> m_SelectedAtMessage; // one entry per message
    std::unique_ptr<TCvnMainForm> m_pMain;
    std::unique_ptr<TPreviewForm> m_pPreview;
};

TEST_F(PreviewTest, OpensOnTheMainWindowsFrameWithItsWaveformAndSpectrogram)
{
    m_pMain->ListBox1->setCurrentRow(2); // frame "3"
    Pump();
    OpenPreview();
    EXPECT_EQ(m_pPreview->ListBox1->currentRow(), 2);
    EXPECT_TRUE(m_Messages.empty());

    const int n = SamplesOf(2);
    ASSERT_EQ(m_pPreview->FrameBlock().GetSize(), n);
    ASSERT_NE(m_pPreview->Signal(), nullptr);
    const WaveSignal& signal = *m_pPreview->Signal();
    EXPECT_EQ(std::vector<std::int16_t>(signal.m_pSamples, signal.m_pSamples + signal.m_iCount),
              ReferenceSamples(2));

    QImage* pBitmap = m_pPreview->Spectra().GetBitmap();
    ASSERT_NE(pBitmap, nullptr);
    EXPECT_EQ(pBitmap->width(), SpectrogramColumns(n, 512));
    EXPECT_EQ(pBitmap->height(), 256);
    EXPECT_EQ(*pBitmap, ComputeSpectrogram(m_pPreview->FrameBlock(), 512).image);
    EXPECT_DOUBLE_EQ(m_pPreview->Spectra().GetScaleX(), 44100.0 / 512);
    EXPECT_FALSE(m_pPreview->ProgressBar1->isVisible()); // hidden when the analysis ends

    // The spectrogram fills the paint box, stretched: its corners are the
    // picture's corners, every pixel a grey.
    const QImage shown = Grab(m_pPreview->SpectraPaintBox);
    const QImage picture = pBitmap->convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(shown.pixel(0, 0), picture.pixel(0, 0));
    EXPECT_EQ(shown.pixel(shown.width() - 1, shown.height() - 1),
              picture.pixel(picture.width() - 1, picture.height() - 1));
    bool bAllGrey = true;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x)
        {
            const QRgb c = shown.pixel(x, y);
            bAllGrey = bAllGrey && qRed(c) == qGreen(c) && qGreen(c) == qBlue(c);
        }
    EXPECT_TRUE(bAllGrey);

    // The waveform: a plot of the whole frame, black on silver, spread over
    // most of the box's width.
    const QImage wave = Grab(m_pPreview->SignalPaintBox);
    int left = wave.width(), right = -1;
    for (int y = 0; y < wave.height(); ++y)
        for (int x = 0; x < wave.width(); ++x)
            if (wave.pixel(x, y) == qRgb(0, 0, 0))
            {
                left = std::min(left, x);
                right = std::max(right, x);
            }
    EXPECT_LE(left, 1);
    EXPECT_GE(right, wave.width() - 2);
}

// The preview renders with the main window's synthesis options: the
// reference engine's samples with them, other than without them.
TEST_F(PreviewTest, RendersTheFrameWithTheMainWindowsSynthesisOptions)
{
    m_pMain->ListBox1->setCurrentRow(1);
    Pump();
    const auto shown = [&]
    {
        const WaveSignal& signal = *m_pPreview->Signal();
        return std::vector<std::int16_t>(signal.m_pSamples, signal.m_pSamples + signal.m_iCount);
    };
    OpenPreview();
    ASSERT_NE(m_pPreview->Signal(), nullptr);
    const std::vector<std::int16_t> plain = shown();
    m_pPreview->hide();
    Pump();
    m_pMain->findChild<QCheckBox*>("SmoothJoinsCheckBox")->click();
    m_pMain->findChild<QCheckBox*>("BandLimitedCheckBox")->click();
    OpenPreview();
    ASSERT_NE(m_pPreview->Signal(), nullptr);
    EXPECT_EQ(shown(), ReferenceSamples(1));
    EXPECT_NE(shown(), plain);
    EXPECT_TRUE(m_Messages.empty());
}

TEST_F(PreviewTest, ChoosingAFrameSelectsItInTheMainWindow)
{
    OpenPreview();
    EXPECT_EQ(m_pPreview->ListBox1->currentRow(), 0);
    ChooseInPreview(4); // frame "5"
    EXPECT_EQ(m_pMain->ListBox1->currentRow(), 4);
    SoundProject& p = m_pMain->Project();
    EXPECT_EQ(p.CurrentIndex, 4);
    EXPECT_TRUE(SameElements(m_pMain->Graph(0).GetCurve(), p.Frames[4].Amplitude));
    EXPECT_TRUE(SameElements(m_pMain->Graph(1).GetCurve(), p.Frames[4].Frequency));
    EXPECT_EQ(m_pPreview->FrameBlock().GetSize(), SamplesOf(4));
    const WaveSignal& signal = *m_pPreview->Signal();
    EXPECT_EQ(std::vector<std::int16_t>(signal.m_pSamples, signal.m_pSamples + signal.m_iCount),
              ReferenceSamples(4));

    // Shown again, the preview follows the main window's selection.
    m_pPreview->hide();
    m_pMain->ListBox1->setCurrentRow(1);
    Pump();
    OpenPreview();
    EXPECT_EQ(m_pPreview->ListBox1->currentRow(), 1);
    EXPECT_EQ(m_pPreview->FrameBlock().GetSize(), SamplesOf(1));
}

TEST_F(PreviewTest, PlayingHidesTheListAndCloseAndRefusesToClose)
{
    OpenPreview();
    QPushButton* play = m_pPreview->PlayButton;
    QTest::mouseClick(play, Qt::LeftButton);
    EXPECT_EQ(play->text(), "Sto&p");
    EXPECT_EQ(play->property("hint").toString(), "Stop playback");
    EXPECT_TRUE(m_pPreview->IsPlaying());
    EXPECT_FALSE(m_pPreview->ListBox1->isVisible());
    EXPECT_FALSE(m_pPreview->CloseButton->isVisible());
    ASSERT_TRUE(m_Memory.Playing());

    m_pPreview->close();
    QTest::keyClick(m_pPreview.get(), Qt::Key_Escape);
    EXPECT_TRUE(m_pPreview->isVisible());

    // The end of the sound: the done event brings the idle state back.
    for (int i = 0; i < 100 && m_Memory.Playing(); ++i)
    {
        m_Memory.AdvanceToEnd();
        Pump();
    }
    EXPECT_EQ(play->text(), "&Play");
    EXPECT_EQ(play->property("hint").toString(), "Play the sound created");
    EXPECT_FALSE(m_pPreview->IsPlaying());
    EXPECT_TRUE(m_pPreview->ListBox1->isVisible());
    EXPECT_TRUE(m_pPreview->CloseButton->isVisible());
    EXPECT_EQ(m_Memory.OpenDevices(), 0);
    const WaveSignal& signal = *m_pPreview->Signal();
    const std::vector<char>& played = m_Memory.Last().played;
    ASSERT_EQ(played.size(), static_cast<std::size_t>(signal.m_iCount) * 2);
    EXPECT_TRUE(
        std::equal(played.begin(), played.end(), reinterpret_cast<const char*>(signal.m_pSamples)));

    // A second press stops; choosing another frame while idle is allowed
    // again, and Close closes.
    QTest::mouseClick(play, Qt::LeftButton);
    QTest::mouseClick(play, Qt::LeftButton);
    EXPECT_EQ(play->text(), "&Play");
    EXPECT_EQ(m_Memory.OpenDevices(), 0);
    Pump();
    EXPECT_EQ(play->text(), "&Play");
    QTest::mouseClick(m_pPreview->CloseButton, Qt::LeftButton);
    EXPECT_FALSE(m_pPreview->isVisible());
}

TEST_F(PreviewTest, LosingTheSoundServerWhilePlayingSaysSoAndReturnsToIdle)
{
    OpenPreview();
    QTest::mouseClick(m_pPreview->PlayButton, Qt::LeftButton);
    ASSERT_TRUE(m_Memory.Playing());
    m_Memory.LoseServer();
    Pump();
    EXPECT_EQ(m_pPreview->PlayButton->text(), "&Play");
    EXPECT_FALSE(m_pPreview->IsPlaying());
    EXPECT_TRUE(m_pPreview->ListBox1->isVisible());
    EXPECT_EQ(m_Memory.OpenDevices(), 0);
    ASSERT_EQ(m_Messages.size(), 1u);
    EXPECT_EQ(m_Messages[0].text, "Playback interrupted: the sound server went away.");
    EXPECT_EQ(m_Messages[0].caption, "Error");
}

TEST_F(PreviewTest, FrameThatWouldSoundAsSilenceIsRefusedWithTheReason)
{
    m_pMain->Project().Frames[2].Distortion.m_pData[300] = 1e200; // its seventh power overflows
    OpenPreview();
    ChooseInPreview(2);
    EXPECT_EQ(m_pPreview->Signal(), nullptr);
    ASSERT_EQ(m_Messages.size(), 1u);
    EXPECT_EQ(m_Messages[0].text.toStdString(),
              "The sound could not be rendered: the distortion curve of frame 3 is out of bounds at "
              "point 300 (its samples would not be finite numbers).");
    QTest::mouseClick(m_pPreview->PlayButton, Qt::LeftButton);
    EXPECT_EQ(m_Memory.OpenAttempts(), 0);
    ChooseInPreview(1); // the other frames render as before
    EXPECT_NE(m_pPreview->Signal(), nullptr);
}

TEST_F(PreviewTest, ReplacingThePlayingSignalStopsItFirst)
{
    // The device is released before the samples it reads go.
    OpenPreview();
    QTest::mouseClick(m_pPreview->PlayButton, Qt::LeftButton);
    ASSERT_TRUE(m_Memory.Playing());
    m_pPreview->ListBox1->setCurrentRow(2); // from code, as a test may while playing
    Pump();
    EXPECT_FALSE(m_Memory.Playing());
    EXPECT_EQ(m_Memory.OpenDevices(), 0);
}

TEST_F(PreviewTest, FrameWithoutSoundShowsThePlaceholderAndDoesNotPlay)
{
    OpenPreview();
    ChooseInPreview(3); // 0 s
    EXPECT_EQ(m_pPreview->Signal(), nullptr);
    EXPECT_EQ(m_pPreview->Spectra().GetBitmap(), nullptr);
    const Block& block = m_pPreview->FrameBlock();
    ASSERT_EQ(block.GetSize(), 2);
    EXPECT_EQ(block.m_pData[0], 0.0);
    EXPECT_EQ(block.m_pData[1], 0.0);
    EXPECT_TRUE(m_Messages.empty());

    // Grey with both diagonals in black.
    const QImage shown = Grab(m_pPreview->SpectraPaintBox);
    const int w = shown.width(), h = shown.height();
    EXPECT_EQ(shown.pixel(w / 2, h / 4), qRgb(128, 128, 128));
    EXPECT_EQ(shown.pixel(0, 0), qRgb(0, 0, 0));
    EXPECT_EQ(shown.pixel(w - 1, 0), qRgb(0, 0, 0));
    EXPECT_EQ(shown.pixel(0, h - 1), qRgb(0, 0, 0));
    EXPECT_EQ(shown.pixel(w - 1, h - 1), qRgb(0, 0, 0));

    QTest::mouseClick(m_pPreview->PlayButton, Qt::LeftButton);
    EXPECT_EQ(m_Memory.OpenAttempts(), 0);
    EXPECT_EQ(m_pPreview->PlayButton->text(), "&Play");
    EXPECT_TRUE(m_pPreview->ListBox1->isVisible());
}

TEST_F(PreviewTest, FramesWithoutAPictureSayWhyAndStillPlay)
{
    // Fewer samples than one window.
    OpenPreview();
    ChooseInPreview(5);
    ASSERT_EQ(m_Messages.size(), 1u);
    EXPECT_EQ(m_Messages[0].text, "Not enough data: 220 samples only.");
    EXPECT_EQ(m_Messages[0].caption, "Corvane");
    EXPECT_EQ(m_pPreview->Spectra().GetBitmap(), nullptr);
    ASSERT_NE(m_pPreview->Signal(), nullptr);
    EXPECT_EQ(m_pPreview->Signal()->m_iCount, 220);

    // Silence.
    TCvnMainForm::EngineFactory = [](const SoundProject& p)
    { return std::make_unique<SilentEngine>(p); };
    ChooseInPreview(1);
    ASSERT_EQ(m_Messages.size(), 2u);
    EXPECT_EQ(m_Messages[1].text, "Empty data!");
    EXPECT_EQ(m_Messages[1].caption, "Error");
    // While each message is shown, the list highlights the frame it is about.
    EXPECT_EQ(m_SelectedAtMessage[0], std::vector<int>{5});
    EXPECT_EQ(m_SelectedAtMessage[1], std::vector<int>{1});
    EXPECT_FALSE(m_pPreview->ProgressBar1->isVisible());
    EXPECT_EQ(m_pPreview->Spectra().GetBitmap(), nullptr);
    ASSERT_NE(m_pPreview->Signal(), nullptr);
    QTest::mouseClick(m_pPreview->PlayButton, Qt::LeftButton);
    EXPECT_TRUE(m_Memory.Playing());
}

TEST_F(PreviewTest, EscapeDuringTheAnalysisStopsItAndKeepsTheWindow)
{
    m_pMain->Project().Frames[2].Duration = 10.0; // 1721 windows
    OpenPreview();
    // The key waits in the queue; the analysis takes it after its first window.
    QCoreApplication::postEvent(m_pPreview->ListBox1,
                                new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
    m_pPreview->ListBox1->setCurrentRow(2);
    Pump();
    EXPECT_TRUE(m_pPreview->isVisible());
    QImage* pBitmap = m_pPreview->Spectra().GetBitmap();
    ASSERT_NE(pBitmap, nullptr);
    ASSERT_EQ(pBitmap->width(), 1721);
    Block first(512);
    first.CopyRange(m_pPreview->FrameBlock(), 0, 511, 0);
    EXPECT_EQ(pBitmap->copy(0, 0, 1, 256), ComputeSpectrogram(first, 512).image);
    QImage black(1720, 256, QImage::Format_Grayscale8);
    black.fill(0); // the windows not analysed
    EXPECT_EQ(pBitmap->copy(1, 0, 1720, 256), black);
}

// Shrunk as far as it goes, the window keeps the list and both buttons
// inside it and clear of the progress bar, and both graphs keep room.
TEST_F(PreviewTest, MinimumSizeKeepsEveryControlVisible)
{
    OpenPreview();
    m_pPreview->resize(40, 40);
    Pump();
    const QRect window = m_pPreview->rect();
    auto inWindow = [&](QWidget* p)
    { return QRect(p->mapTo(m_pPreview.get(), QPoint(0, 0)), p->size()); };
    const QRect bar = inWindow(m_pPreview->ProgressBar1);
    EXPECT_TRUE(window.contains(bar));
    for (QWidget* p : {static_cast<QWidget*>(m_pPreview->ListBox1),
                       static_cast<QWidget*>(m_pPreview->PlayButton),
                       static_cast<QWidget*>(m_pPreview->CloseButton)})
    {
        const QRect r = inWindow(p);
        EXPECT_TRUE(window.contains(r)) << p->objectName().toStdString();
        EXPECT_FALSE(r.intersects(bar)) << p->objectName().toStdString();
    }
    for (QWidget* p : {m_pPreview->SignalPaintBox, m_pPreview->SpectraPaintBox})
    {
        EXPECT_GE(p->width(), 150) << p->objectName().toStdString();
        EXPECT_GE(p->height(), 60) << p->objectName().toStdString();
    }
}

TEST_F(PreviewTest, PreviewButtonShowsTheWindowModallyOnTheEditedFrame)
{
    // Frame 0 was stored with 0.35 s; the working copy says 2.5 s, which the
    // button stores into the frame before the preview renders it.
    m_pMain->Project().CurrentDuration = 2.5;
    bool bChecked = false;
    QTimer::singleShot(0, m_pPreview.get(),
                       [&]
                       {
                           Pump();
                           bChecked = true;
                           EXPECT_TRUE(m_pPreview->isModal());
                           EXPECT_EQ(m_pPreview->windowTitle(), "Preview");
                           EXPECT_EQ(m_pPreview->FrameBlock().GetSize(),
                                     static_cast<int>(2.5 * 44100));
                           QTest::mouseClick(m_pPreview->CloseButton, Qt::LeftButton);
                       });
    ASSERT_TRUE(m_pMain->PreviewButton->isEnabled());
    QTest::mouseClick(m_pMain->PreviewButton, Qt::LeftButton);
    EXPECT_TRUE(bChecked);
    EXPECT_FALSE(m_pPreview->isVisible());
}

// Runs a command line; its exit status.
int RunCommand(const std::string& command)
{
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(PreviewTest, CommandLinePictureIsTheWindowsPictureAndMatchesAnIndependentCheck)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string slot = dir.filePath("slot").toStdString();
    const std::string png = dir.filePath("frame.png").toStdString();
    const std::string samples = dir.filePath("frame.blow").toStdString();
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(slot)));
    ASSERT_TRUE(SaveProjectFolder(m_pMain->Project(), slot, "preview").Ok());
    ASSERT_EQ(RunCommand(std::string("'") + CORVANE_RENDER + "' '" + slot +
                         "' --frame 2 --spectrogram '" + png + "'"),
              0);

    m_pMain->ListBox1->setCurrentRow(1);
    Pump();
    OpenPreview();
    QImage* pBitmap = m_pPreview->Spectra().GetBitmap();
    ASSERT_NE(pBitmap, nullptr);
    QImage written(QString::fromStdString(png));
    ASSERT_FALSE(written.isNull());
    EXPECT_EQ(written.convertToFormat(QImage::Format_Grayscale8), *pBitmap);

    ASSERT_TRUE(m_pPreview->FrameBlock().Save(samples));
    EXPECT_EQ(RunCommand(std::string("python3 '") + SPECTROGRAM_CHECK + "' '" + samples + "' '" +
                         png + "'"),
              0);
}

} // namespace
