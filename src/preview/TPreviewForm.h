// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// TPreviewForm: the preview window. It renders one key frame alone, shows its
// waveform and its spectrogram and plays it; choosing a frame in its list
// also selects that frame for editing in the main window. It is created at
// start-up, lives until the program ends and is shown modally by the main
// window's Pre&view button, which hands it a PreviewHost first. It owns the
// frame's rendered samples, the WaveSignal that plays them and the
// PictureSignal of the spectrogram; a playing signal is stopped before it is
// replaced or destroyed.

#include "Block.h"
#include "PictureSignal.h"
#include "WaveSignal.h"

#include <QDialog>

#include <atomic>
#include <functional>
#include <memory>

class QFrame;
class QListWidget;
class QProgressBar;
class QPushButton;
class RenderInputFilter;
class TPaintBox;

// What the preview needs of the main window.
struct PreviewHost
{
    std::function<int()> SelectedFrame;                      // its selected frame, 0..5
    std::function<bool(int iIndex, Block& out)> RenderFrame; // frame iIndex alone; false: no sound
    std::function<void(int iIndex)> SelectFrame;             // select it for editing, show it
};

class TPreviewForm : public QDialog
{
    Q_OBJECT
public:
    explicit TPreviewForm(QWidget* pParent = nullptr);
    ~TPreviewForm() override; // stops a playing signal

    void SetHost(PreviewHost host);

    // --- State ------------------------------------------------------------------------
    const Block& FrameBlock() const { return FFrameBlock; }
    WaveSignal* Signal() const { return FSignal.get(); }
    PictureSignal& Spectra() { return *FSpectra; }
    bool IsPlaying() const { return FPlaying; }

    // --- Components ---------------------------------------------------------------------
    QFrame* Panel1;
    QListWidget* ListBox1;
    QPushButton* PlayButton;
    QPushButton* CloseButton;
    QProgressBar* ProgressBar1;
    QFrame* PaintPanel;
    TPaintBox* SignalPaintBox;
    TPaintBox* SpectraPaintBox;

public slots:
    void reject() override; // Escape and Close: refused while playing

protected:
    bool event(QEvent* pEvent) override;
    void showEvent(QShowEvent* pEvent) override;
    void resizeEvent(QResizeEvent* pEvent) override;
    void closeEvent(QCloseEvent* pEvent) override;

private:
    // --- Handlers -------------------------------------------------------------------------
    void FormActivate();
    bool FormCloseQuery();
    void ListBox1Click();
    void SignalPaintBoxPaint(QPainter& canvas);
    void SpectraPaintBoxPaint(QPainter& canvas);
    void PlayButtonClick(QObject* pSender);
    void OnWavePlayMessage();
    void CloseButtonClick();

    // --- Helpers ----------------------------------------------------------------------------
    void CreateComponents();
    void ConnectHandlers();
    void LayoutPanels();
    void ShowSpectrogram();
    class ProgressMonitor;

    std::unique_ptr<WaveSignal> FSignal;     // the shown frame for playing, or null
    std::unique_ptr<PictureSignal> FSpectra; // the spectrogram on SpectraPaintBox
    Block FFrameBlock;                       // the frame's samples; two zeros for none
    bool FPlaying = false;                   // PlayButton is in its Stop state

    PreviewHost m_Host;
    std::atomic<bool> m_bAbort{false};           // Escape during the analysis
    RenderInputFilter* m_pInputFilter = nullptr; // swallows input while analysing
};
