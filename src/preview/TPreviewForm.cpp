// SPDX-License-Identifier: GPL-3.0-or-later
#include "TPreviewForm.h"

#include "GraphView.h"
#include "PanelLayout.h"
#include "PlayButton.h"
#include "RenderInputFilter.h"
#include "SignalMessages.h"
#include "SoundProject.h"
#include "Spectrogram.h"
#include "TPaintBox.h"

#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QFrame>
#include <QImage>
#include <QItemSelectionModel>
#include <QListWidget>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>

#include <algorithm>

namespace
{
constexpr int PanelWidth = 97;    // Panel1, on the right
constexpr int BarHeight = 17;     // ProgressBar1, at the bottom of Panel1
constexpr int SignalHeight = 120; // SignalPaintBox, at the top of PaintPanel
constexpr int MinGraphWidth = 160; // the graphs, at the smallest
constexpr int PollInterval = 20;  // milliseconds between looks at the input queue

// Sets a control's hint; bShown also shows it as the tooltip.
void SetHint(QWidget* pControl, const QString& hint, bool bShown)
{
    pControl->setProperty("hint", hint);
    if (bShown) pControl->setToolTip(hint);
}
} // namespace

// ProgressBar1 and the Escape check of one analysis. Input reaches the
// program only through the filter, which swallows it and raises the stop
// flag for Escape; the queue is looked at after the first window and then
// whenever PollInterval has passed, so a long analysis keeps its progress
// bar moving without spending its time in the event loop.
class TPreviewForm::ProgressMonitor : public SpectrogramMonitor
{
public:
    explicit ProgressMonitor(TPreviewForm& form) : m_Form(form)
    {
        m_Form.m_bAbort = false;
        qApp->installEventFilter(m_Form.m_pInputFilter);
    }
    ~ProgressMonitor() override { qApp->removeEventFilter(m_Form.m_pInputFilter); }

    void Begin(int iSteps) override
    {
        QProgressBar* bar = m_Form.ProgressBar1;
        bar->setRange(0, iSteps);
        bar->setValue(0);
        bar->show();
    }
    void Step() override
    {
        QProgressBar* bar = m_Form.ProgressBar1;
        bar->setValue(std::min(bar->maximum(), bar->value() + 1));
    }
    void Restart() override { m_Form.ProgressBar1->setValue(0); }
    void End() override { m_Form.ProgressBar1->hide(); }
    bool AbortRequested() override
    {
        if (!m_Polled.isValid() || m_Polled.elapsed() >= PollInterval)
        {
            QCoreApplication::processEvents();
            m_Polled.start();
        }
        return m_Form.m_bAbort;
    }

private:
    TPreviewForm& m_Form;
    QElapsedTimer m_Polled; // since the last look at the queue; invalid before the first
};

// --- Construction -------------------------------------------------------------------------

TPreviewForm::TPreviewForm(QWidget* pParent) : QDialog(pParent)
{
    setObjectName("PreviewForm");
    setWindowTitle("Preview");
    setFont(QFont("DejaVu Sans", 8));
    move(401, 112);
    resize(617, 452);

    m_pInputFilter = new RenderInputFilter(m_bAbort, this);
    CreateComponents();
    // No smaller than what keeps the list and the buttons in view above the
    // progress bar.
    setMinimumSize(PanelWidth + MinGraphWidth,
                   PanelMinimumHeight(*Panel1, ProgressBar1, BarHeight));
    LayoutPanels();
    ConnectHandlers();

    FSpectra = std::make_unique<PictureSignal>(nullptr); // painted on SpectraPaintBox
    FFrameBlock.Resize(2);
    FPlaying = false;
}

TPreviewForm::~TPreviewForm()
{
    if (FSignal) FSignal->Stop();
}

void TPreviewForm::SetHost(PreviewHost host)
{
    m_Host = std::move(host);
}

void TPreviewForm::CreateComponents()
{
    Panel1 = new QFrame(this);
    Panel1->setObjectName("Panel1");
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Panel1->setLineWidth(1);

    ListBox1 = new QListWidget(Panel1);
    ListBox1->setObjectName("ListBox1");
    ListBox1->setGeometry(8, 8, 81, 100);
    ListBox1->setSelectionMode(QAbstractItemView::SingleSelection);
    for (int k = 1; k <= FrameCount; ++k)
        ListBox1->addItem(QString::number(k));
    SetHint(ListBox1, "Select the frame to edit", true);

    PlayButton = new QPushButton(PlayCaption, Panel1);
    PlayButton->setObjectName("PlayButton");
    PlayButton->setGeometry(8, 116, 81, 25);
    PlayButton->setAutoDefault(false);
    CloseButton = new QPushButton("&Close", Panel1);
    CloseButton->setObjectName("CloseButton");
    CloseButton->setGeometry(8, 148, 81, 25);
    CloseButton->setAutoDefault(false);

    ProgressBar1 = new QProgressBar(Panel1);
    ProgressBar1->setObjectName("ProgressBar1");
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);

    PaintPanel = new QFrame(this);
    PaintPanel->setObjectName("PaintPanel");
    PaintPanel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    PaintPanel->setLineWidth(1);
    SignalPaintBox = new TPaintBox(PaintPanel);
    SignalPaintBox->setObjectName("SignalPaintBox");
    SpectraPaintBox = new TPaintBox(PaintPanel);
    SpectraPaintBox->setObjectName("SpectraPaintBox");
}

void TPreviewForm::ConnectHandlers()
{
    connect(ListBox1, &QListWidget::currentRowChanged, this, &TPreviewForm::ListBox1Click);
    connect(PlayButton, &QPushButton::clicked, this, [this] { PlayButtonClick(PlayButton); });
    connect(CloseButton, &QPushButton::clicked, this, &TPreviewForm::CloseButtonClick);
    SignalPaintBox->OnPaint = [this](QPainter& c) { SignalPaintBoxPaint(c); };
    SpectraPaintBox->OnPaint = [this](QPainter& c) { SpectraPaintBoxPaint(c); };
}

// Panel1 fills the right edge with ProgressBar1 at its bottom; PaintPanel
// fills the rest, SignalPaintBox at its top and SpectraPaintBox below. The
// boxes sit inside the panel's one-pixel border.
void TPreviewForm::LayoutPanels()
{
    const int h = height();
    const int paintWidth = std::max(0, width() - PanelWidth);
    Panel1->setGeometry(paintWidth, 0, PanelWidth, h);
    ProgressBar1->setGeometry(1, h - 1 - BarHeight, PanelWidth - 2, BarHeight);
    PaintPanel->setGeometry(0, 0, paintWidth, h);
    const int inner = std::max(0, paintWidth - 2);
    SignalPaintBox->setGeometry(1, 1, inner, SignalHeight);
    SpectraPaintBox->setGeometry(1, 1 + SignalHeight, inner, std::max(0, h - 2 - SignalHeight));
}

void TPreviewForm::resizeEvent(QResizeEvent* pEvent)
{
    QDialog::resizeEvent(pEvent);
    LayoutPanels();
}

// --- Handlers -------------------------------------------------------------------------------

// The window becomes active only by being shown, since it is modal: the
// frame is rendered once the window is on the screen, so that its progress
// bar can be seen.
void TPreviewForm::showEvent(QShowEvent* pEvent)
{
    QDialog::showEvent(pEvent);
    QMetaObject::invokeMethod(this, &TPreviewForm::FormActivate, Qt::QueuedConnection);
}

void TPreviewForm::FormActivate()
{
    if (!isVisible()) return;
    const int frame = m_Host.SelectedFrame ? m_Host.SelectedFrame() : 0;
    {
        const QSignalBlocker blocker(ListBox1);
        ListBox1->setCurrentRow(std::clamp(frame, 0, FrameCount - 1));
    }
    ListBox1Click();
}

void TPreviewForm::ListBox1Click()
{
    if (FSignal)
    {
        FSignal->Stop(); // the device reads the samples until Stop has returned
        FSignal.reset();
    }
    FFrameBlock.Resize(2);
    const int i = ListBox1->currentRow();
    if (i < 0 || i >= FrameCount) return;
    // A click makes the item current before it selects it: the frame chosen
    // is highlighted now, while a message about it may be shown below.
    ListBox1->selectionModel()->select(ListBox1->model()->index(i, 0),
                                       QItemSelectionModel::ClearAndSelect);

    if (m_Host.RenderFrame && m_Host.RenderFrame(i, FFrameBlock))
    {
        const double rate = SampleRate;
        FSignal = std::make_unique<WaveSignal>(nullptr);
        FSignal->SetSize(FFrameBlock.GetSize());
        FSignal->FromBlock(FFrameBlock, static_cast<int>(rate));
        ShowSpectrogram();
    }
    else
        FSpectra->SetImage(nullptr, 0.0, 0.0); // the waveform plots the two zeros
    PaintPanel->update();

    if (m_Host.SelectFrame) m_Host.SelectFrame(i);
}

// The spectrogram of FFrameBlock into FSpectra, or none after saying why.
void TPreviewForm::ShowSpectrogram()
{
    const double rate = SampleRate;
    SpectrogramResult result;
    {
        ProgressMonitor monitor(*this);
        result = ComputeSpectrogram(FFrameBlock, SpectrogramWindow, &monitor);
    }
    if (!result.Ok())
    {
        const std::string caption = result.caption.empty()
                                        ? QCoreApplication::applicationName().toStdString()
                                        : result.caption;
        ShowSignalMessage(result.message, caption);
        FSpectra->SetImage(nullptr, 0.0, 0.0);
        return;
    }
    FSpectra->SetImage(new QImage(std::move(result.image)), rate / SpectrogramWindow,
                       SpectrogramWindow / rate);
}

void TPreviewForm::SignalPaintBoxPaint(QPainter& canvas)
{
    DrawBlock(FFrameBlock, canvas,
              PlotRect{0, 0, SignalPaintBox->width(), SignalPaintBox->height() - 1}, 0,
              FFrameBlock.GetSize() - 1, 0.0, 0.0, 0, 0, true);
}

void TPreviewForm::SpectraPaintBoxPaint(QPainter& canvas)
{
    FSpectra->SetCanvas(&canvas);
    FSpectra->Draw(nullptr);
    FSpectra->SetCanvas(nullptr); // the painter ends with the paint event
}

void TPreviewForm::PlayButtonClick(QObject* pSender)
{
    if (!FSignal) return;
    const PlayButtonState state =
        PressPlayButton(*FSignal, PlayButton->text() == StopCaption, pSender != nullptr, this);
    FPlaying = state.bPlaying;
    PlayButton->setText(state.caption);
    SetHint(PlayButton, state.hint, false);
    ListBox1->setVisible(!FPlaying);
    CloseButton->setVisible(!FPlaying);
    if (state.bLost)
        ShowSignalMessage(PlaybackLostMessage, "Error");
}

void TPreviewForm::OnWavePlayMessage()
{
    PlayButtonClick(nullptr);
}

bool TPreviewForm::event(QEvent* pEvent)
{
    if (pEvent->type() == WaveDoneEventType())
    {
        OnWavePlayMessage();
        return true;
    }
    return QDialog::event(pEvent);
}

bool TPreviewForm::FormCloseQuery()
{
    return !FPlaying;
}

void TPreviewForm::reject()
{
    if (FormCloseQuery()) QDialog::reject();
}

void TPreviewForm::closeEvent(QCloseEvent* pEvent)
{
    if (!FormCloseQuery())
    {
        pEvent->ignore();
        return;
    }
    QDialog::closeEvent(pEvent);
}

void TPreviewForm::CloseButtonClick()
{
    close();
}
