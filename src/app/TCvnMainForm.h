// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// TCvnMainForm: the main window. It owns the sound project, the four graph
// views bound to its paint boxes and at most one rendering, the
// RenderedSound that caches the last synthesis as its doubles (played and
// saved as 16-bit samples made piece by piece): Play and Save render only
// when none is held and every change that makes the sound stale discards
// it. Rendering runs on
// a worker thread while the window keeps painting and the progress bar moves;
// meanwhile the program ignores all input except Escape, which stops the
// rendering, so nothing edits the frames the worker reads. Every change to
// the sound is recorded in one undo history (MainFormHistory.cpp); the
// caption carries the modified mark while the sound differs from what was
// last saved to a slot or loaded.

#include "EditHistory.h"
#include "GraphView.h"
#include "LiveRenderer.h"
#include "LoopOutput.h"
#include "SoundProject.h"
#include "TProcessForm.h"
#include "RenderedSound.h"
#include "TimeZoom.h"

#include <QMessageBox>
#include <QString>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class QAction;
class QCheckBox;
class QEventLoop;
class QFileDialog;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QProgressBar;
class QPushButton;
class QShortcut;
class QSlider;
class QToolButton;
class KeyVoice;
class MidiSource;
struct KeysState;
struct NoteRequest;
class QTimer;
class RecoveryWriter;
struct SlotSaveResult;
class SynthesisEngine;
class TPaintBox;
class TPreviewForm;
class TSaveLoadForm;
class TUpDown;
class TWavetableForm;

// The Save dialog's filters: the program's own 16-bit file, and 32-bit
// float and 24-bit PCM samples made from the rendering's doubles.
inline constexpr const char* WavFilter = "Wave files (*.wav)";
inline constexpr const char* FloatWavFilter = "Wave files, 32-bit float (*.wav)";
inline constexpr const char* S24WavFilter = "Wave files, 24-bit (*.wav)";

class TCvnMainForm : public QWidget, private EditTarget
{
    Q_OBJECT
public:
    explicit TCvnMainForm(QWidget* pParent = nullptr);
    ~TCvnMainForm() override; // cancels a running rendering and stops playback

    // --- Operations other windows call ------------------------------------------
    // Stops playback of the held rendering and destroys it; cancels a running one.
    void DiscardRendering() override;
    // Renders the project when no rendering is held (waits, the window stays live).
    void EnsureRendering();
    // Invalidates the plot area of graph iIndex (0..3), or the whole panel for -1.
    void RepaintGraph(int iIndex);
    // The message line's own message (empty: none), shown unless the
    // pointer's readout stands there for the while.
    void SetMessageLine(const QString& text);
    // Selects the frame of ListBox1's selection and shows it.
    void ListBox1Click();
    // The slot dialog that Load and Save run (kept, not owned); their
    // buttons are enabled once it is set.
    void SetSaveLoadForm(TSaveLoadForm* pForm);

    // --- Crash recovery (MainFormRecovery.cpp) ----------------------------------
    // From now on keeps the working state in this window's folder under root
    // (written RecoveryDelayMs after the last change, on a thread of its
    // own), and offers the orphaned folders under root once the event loop
    // runs. "" keeps nothing.
    void KeepRecovery(const std::string& root);
    // Offers each orphaned recovery under root, newest first: Yes loads it
    // as one undo step; either answer sets it aside.
    void OfferRecoveries();
    // This window's recovery folder; "" when none is kept.
    std::string RecoveryFolder() const;
    static int RecoveryDelayMs; // milliseconds of quiet before the work is written
    // For tests: called on the writer's thread after each recovery write.
    static std::function<void(const SlotSaveResult&)> RecoveryWrittenHook;

    // --- Curve operations of the graph popup menus (GraphMenus.cpp) -------------
    // The Process dialog that ProcessCurve runs; set once at start-up.
    void SetProcessForm(TProcessForm* pForm);
    // One use of the Process dialog on the view's curve; the rendering is
    // discarded when the user applies the result. True when applied.
    bool ProcessCurve(ProcessKind eKind, GraphView& view, int iGraph);
    // The preview window the Pre&view button shows (created at start-up,
    // it must outlive this window's use of it); it enables the button.
    void SetPreviewForm(TPreviewForm* pPreviewForm);

    // --- State -----------------------------------------------------------------------
    SoundProject& Project() { return m_Project; }
    GraphView& Graph(int iIndex) { return m_Graphs[iIndex]; }
    // The held rendering, or null.
    RenderedSound* Rendering() const { return m_pRendering.get(); }
    // True while a rendering runs on the worker thread.
    bool IsRendering() const { return m_bRendering; }
    // The undo history of every change to the sound.
    EditHistory& History() { return m_History; }
    // The looped playback that L&oop makes Play start.
    LoopOutput& Loop() { return m_Loop; }
    // The stretch of points the four graphs show (GraphMenus.cpp).
    TimeZoom& Zoom() { return m_Zoom; }
    // What the pointer reads on the graph it is over, shown in the message
    // line, e.g. "1.288 s\n261.6 Hz\nC4 +0 ct"; empty while it is over none.
    QString PointerReadout() const { return m_sReadout; }

    // --- Modal interactions, replaceable by tests --------------------------------
    using MessageBoxFunction = std::function<QMessageBox::StandardButton(
        QWidget* pParent, QMessageBox::Icon eIcon, const QString& caption, const QString& text,
        QMessageBox::StandardButtons buttons)>;
    // Every message box of the window goes through ShowMessage; when the hook is
    // set it answers instead of a real box.
    static MessageBoxFunction MessageBoxHook;
    static QMessageBox::StandardButton ShowMessage(QWidget* pParent, QMessageBox::Icon eIcon,
                                                   const QString& caption, const QString& text,
                                                   QMessageBox::StandardButtons buttons);
    // Runs the save dialog; returns the chosen file name or an empty text. When
    // set, the hook is asked instead of showing the dialog.
    static std::function<QString(QFileDialog& dialog)> SaveDialogHook;
    // Runs Import's file dialog; the chosen file or an empty text. When set,
    // the hook is asked instead of showing the dialog.
    static std::function<QString(QFileDialog& dialog)> OpenDialogHook;
    // Runs a file dialog of the window, or the hook instead when it is set:
    // the chosen file, or an empty text.
    static QString ChooseFile(QFileDialog& dialog, const std::function<QString(QFileDialog&)>& hook);
    // Answers the wavetable dialog once it shows its table; true for Export.
    // When set, it is asked instead of showing the dialog.
    static std::function<bool(TWavetableForm& form)> WavetableFormHook;
    // Makes the engine a rendering uses; null: MakeDefaultEngine.
    static std::function<std::unique_ptr<SynthesisEngine>(const SoundProject&)> EngineFactory;
    // Makes the MIDI source the MIDI menu lists (MainFormKeys.cpp); null:
    // the ALSA sequencer's.
    static std::function<std::unique_ptr<MidiSource>(std::string& error)> MidiSourceFactory;

    // --- The keys (MainFormKeys.cpp) -----------------------------------------------
    // The voice the keys play (for tests and benchmarks).
    KeyVoice& KeysVoice();
    // The MIDI note the lower row's C plays now (C4 = 60).
    int KeysOctaveNote() const;
    // The keys' sound server buffer as granted, in milliseconds; 0 while closed.
    double KeysBufferMilliseconds() const;

    // --- Components ----------------------------------------------------------------
    QFrame* Panel1;
    QGroupBox* ProjectGroupBox;
    QPushButton* LoadProjButton;
    QPushButton* SaveProjButton;
    QPushButton* LoadButton;
    QPushButton* RandomButton;
    QLabel* Label1;
    QLabel* DurationLabel;
    QSlider* DurationTrackBar;
    QListWidget* ListBox1;
    QLabel* Label2;
    QLineEdit* LoopsEdit;
    TUpDown* UpDown1;
    QPushButton* EquButton;
    QCheckBox* BassCheckBox;
    QCheckBox* SmoothJoinsCheckBox; // the synthesis options, below the buttons
    QCheckBox* BandLimitedCheckBox;
    QPushButton* PreviewButton;
    QPushButton* PlayButton;
    QCheckBox* LoopCheckBox; // Play loops the sound and every change is heard as it is made
    LivePositionBar* PositionBar; // where the loop is, in ProgressBar1's place while it plays
    QPushButton* SaveButton;
    QPushButton* ExitButton;
    QCheckBox* KeysCheckBox; // "&Keys": the computer keyboard plays the sound
    QLabel* OctaveLabel;     // the note of the lower row's C, "C4"
    QCheckBox* HoldCheckBox; // "Hold": a released key plays to the end
    QToolButton* MidiButton; // "MIDI": the menu of MIDI inputs
    QMenu* MidiMenu;
    QProgressBar* ProgressBar1;
    QLabel* MessageLabel; // the message line, below the controls
    QFrame* PaintPanel;
    TPaintBox* AmplPaintBox;
    TPaintBox* FreqPaintBox;
    TPaintBox* DistPaintBox;
    TPaintBox* ModlPaintBox;
    QFileDialog* SaveDialog1;
    QFileDialog* OpenDialog1; // Import's, for sound files
    QMenu* FramesPopupMenu;
    QAction* FramesCancelItem;
    QAction* N11;
    QAction* N21;
    QAction* N31;
    QAction* N41;
    QAction* N51;
    QAction* N61;
    QAction* FramesCopyAllItem;
    QAction* WavetableItem; // "Export &Wavetable..." at the end of the "=" menu
    TWavetableForm* WavetableForm1;
    QFileDialog* WavetableSaveDialog;
    QMenu* AmplPopupMenu;
    QMenu* FreqPopupMenu;
    QMenu* DistPopupMenu;
    QMenu* ModlPopupMenu;
    QAction* FreqShowNotesItem; // the note grid on the frequency graph, remembered
    QAction* UndoAction; // Ctrl+Z
    QAction* RedoAction; // Ctrl+Shift+Z, Ctrl+Y

protected:
    bool event(QEvent* pEvent) override;
    void resizeEvent(QResizeEvent* pEvent) override;
    void closeEvent(QCloseEvent* pEvent) override;
    bool eventFilter(QObject* pWatched, QEvent* pEvent) override;

private:
    // --- Handlers -------------------------------------------------------------------
    void FormCreate();
    void FormResize();
    bool FormCloseQuery();
    void RandomButtonClick();
    void DurationTrackBarChange();
    void LoopsEditChange();
    void BassCheckBoxClick();
    void SmoothJoinsCheckBoxClick();
    void BandLimitedCheckBoxClick();
    void EquButtonClick();
    void N11Click();
    void FramesCopyAllItemClick();
    void WavetableItemClick(); // MainFormWavetable.cpp
    void PreviewButtonClick();
    void PlayButtonClick(QObject* pSender);
    void LoopCheckBoxClick();
    void OnWavePlayMessage();
    void SaveButtonClick();
    void LoadButtonClick(); // Import, MainFormImport.cpp
    void ExitButtonClick();
    void LoadProjButtonClick();
    void SaveProjButtonClick();

    // Graph popup menus (GraphMenus.cpp).
    void Smooth1Click();
    void Snaptonotes1Click();
    void AddRipple1Click();
    void Modulation1Click();
    void Constant1Click();
    void Reverse1Click();
    void FreqToAmplitudeCopyClick();
    void FreqToModulationCopyClick();
    void FreqToDistortionCopyClick();
    void AmplSmoothItemClick();
    void AmplRippleItemClick();
    void AmplModulItemClick();
    void AmplConstantItemClick();
    void AmplReverseItemClick();
    void AmplToFrequencyCopyClick();
    void AmplToModulationCopyClick();
    void AmplToDistortionCopyClick();
    void ModlSmoothItemClick();
    void ModlConstantItemClick();
    void ModlReverseItemClick();
    void ModlToAmplitudeCopyClick();
    void ModlToFrequencyCopyClick();
    void ModlToDistortionCopyClick();
    void DistConstantItemClick();
    void DistRevertItemClick();
    void DistToAmplitudeCopyClick();
    void DistToFrequencyCopyClick();
    void DistToModualtionCopyClick();

    void AmplPaintBoxPaint(QPainter& canvas);
    void FreqPaintBoxPaint(QPainter& canvas);
    void DistPaintBoxPaint(QPainter& canvas);
    void ModlPaintBoxPaint(QPainter& canvas);
    void AmplPaintBoxMouseDown(Qt::MouseButton button, int x, int y);
    void AmplPaintBoxMouseMove(int x, int y);
    void AmplPaintBoxMouseUp(Qt::MouseButton button, int x, int y);
    void FreqPaintBoxMouseDown(Qt::MouseButton button, int x, int y);
    void FreqPaintBoxMouseMove(int x, int y);
    void FreqPaintBoxMouseUp(Qt::MouseButton button, int x, int y);
    void DistPaintBoxMouseDown(Qt::MouseButton button, int x, int y);
    void DistPaintBoxMouseMove(int x, int y);
    void DistPaintBoxMouseUp(Qt::MouseButton button, int x, int y);
    void ModlPaintBoxMouseDown(Qt::MouseButton button, int x, int y);
    void ModlPaintBoxMouseMove(int x, int y);
    void ModlPaintBoxMouseUp(Qt::MouseButton button, int x, int y);

    // --- Helpers ----------------------------------------------------------------------
    void CreateComponents();
    void CreateImportComponents(); // MainFormImport.cpp
    void CreateWavetableComponents(); // MainFormWavetable.cpp
    // The keys (MainFormKeys.cpp).
    void CreateKeysComponents();
    void ConnectKeys();
    void KeysCheckBoxClick();
    void HoldCheckBoxClick();
    void MidiMenuShow();
    void UpdateKeysOutput();
    // What the keys' logic asked: a note started, or the note playing released.
    void ApplyNote(const std::optional<NoteRequest>& request);
    void PlayNote(int iNote, double dLevel);
    void KeysSoundChanged(); // the project changed: the keys' renderings go
    friend class PianoKeyFilter;
    // The step count LoopsEdit holds; false, after showing why, when it is
    // not a whole number of 0 or more.
    bool ReadStepCount(int& steps);
    void ConnectHandlers();
    void LayoutPanels();
    void ShowSelectedFrame();
    void GraphMouseDown(int iIndex, Qt::MouseButton button, int x, int y);
    void GraphMouseMove(int iIndex, int x, int y);
    void GraphMouseUp(int iIndex, Qt::MouseButton button, int x);
    void PaintGraph(int iIndex, QPainter& canvas, int nXDiv, bool bLogLabels, const char* caption);
    void RenderStepDone();
    void RenderFinished();
    void CancelRendering();
    void EndStrokes();
    void CreateGraphMenuItems();
    void ReverseGraph(int iGraph);
    void CopyGraph(int iDestination, int iSource);

    // Live audition (MainFormLive.cpp, MainFormRendering.cpp).
    // The Play button while Loop is ticked or a loop plays; false: not a
    // loop's press, the button does what it always did.
    bool LoopPlayButtonClick(QObject* pSender);
    // A change while a loop plays: render again in the background; false
    // when no loop plays.
    bool RenderForLoop();
    void RenderLive();
    void LiveSoundReady(std::shared_ptr<RenderedSound> sound, const SoundLayout& layout,
                        std::uint64_t iRequest);
    // Where the sound heard is: the position bar, the graphs' playhead and
    // the frame list's mark, from what the loop reports as heard.
    void SetHeardLayout(const SoundLayout& layout);
    void ShowHeardPosition();
    void EndHeardPosition();
    void PaintPlayhead(int iGraph, QPainter& canvas);
    void MarkHeardFrame(int iFrame);
    // Zoom, readout and notes of the graphs (GraphMenus.cpp).
    void CreateGraphViewItems();
    bool GraphWheel(int iIndex, int x, int iDelta, Qt::KeyboardModifiers keys);
    void ZoomToFitItemClick();
    void FreqShowNotesItemClick();
    void ShowReadout(int iIndex, int x);

    bool ShiftHeld(int iIndex) const;
    void GraphLeave(int iIndex);

    // The undo history (MainFormHistory.cpp).
    void CreateHistoryActions();
    void ConnectHistory();
    void UpdateCaption(bool bClean);
    void DurationTrackBarMoved();
    void LoopsEditEdited(const QString& text);
    SoundProject& EditedProject() override { return m_Project; }
    void SelectEditedFrame(int iIndex) override;
    void ShowRestoredProject(int iGraph) override;
    void ShowRestoredSteps(const QString& text) override;

    // Crash recovery (MainFormRecovery.cpp).
    friend struct RecoveryOptionRows;
    void RecoveryChanged();
    void WriteRecovery();
    void ShowRecoveryOutcome(const SlotSaveResult& result);
    void RestoreRecovery(const std::string& folder);
    // A confirmed exit: the recovery folder goes.
    void EndRecovery();

    // The outcome of one rendering on the worker thread.
    struct RenderResult
    {
        std::unique_ptr<RenderedSound> sound;
        std::string refusal; // shown as it stands (a rendering that did not fit the memory)
        std::string error;   // shown after "The sound could not be rendered: "
        std::int64_t total = 0; // samples of the complete rendering
    };

    SoundProject m_Project;
    GraphView m_Graphs[4];
    std::shared_ptr<RenderedSound> m_pRendering; // the cached rendering, or null (a loop may share it)
    TPreviewForm* m_pPreviewForm = nullptr;   // shown by Pre&view; not owned
    bool m_bBassGuard = false;                // set while the window sets BassCheckBox
    TSaveLoadForm* m_pSaveLoadForm = nullptr; // the slot dialog, once set
    TProcessForm* m_pProcessForm = nullptr;   // the Process dialog; not owned
    EditHistory m_History{*this};             // every change to the sound
    QString m_sStepsText;                     // LoopsEdit's text before its latest change
    bool m_bDurationDrag = false;             // the mouse button is held on DurationTrackBar
    TimeZoom m_Zoom{PointsPerCurve};          // the stretch the graphs show
    int m_iPointerGraph = -1;                 // the graph under the pointer; -1: none
    QString m_sReadout;                       // what the pointer reads there
    QString m_sMessage;                       // the message line's own message
    QShortcut* m_pZoomKey = nullptr;          // the key 0, live over a graph

    // Rendering on the worker thread.
    std::thread m_Worker;
    std::atomic<bool> m_bAbort{false};   // Escape (or a cancel) asks the worker to stop
    bool m_bRendering = false;           // a rendering runs
    bool m_bWorkerFinished = false;      // the worker has posted its end
    bool m_bDiscardResult = false;       // a discarding change came during the rendering
    bool m_bCloseRequested = false;      // the window was asked to close during the rendering
    RenderResult m_Result;               // written by the worker before it posts its end
    QEventLoop* m_pRenderLoop = nullptr; // the loop EnsureRendering waits in
    QObject* m_pInputFilter = nullptr;   // swallows input while rendering

    std::unique_ptr<KeysState> m_pKeys; // the keys' voice, output, renderings and MIDI
    // Crash recovery.
    std::string m_sRecoveryRoot;                       // "" when none is kept
    std::unique_ptr<RecoveryWriter> m_pRecoveryWriter; // writes this window's folder
    QTimer* m_pRecoveryTimer = nullptr;                // runs from each change
    std::int64_t m_iLastChange = 0;                    // seconds since the epoch
    // Live audition.
    LoopOutput m_Loop;
    std::unique_ptr<LiveRenderer> m_pLiveRenderer; // made for the first loop
    std::uint64_t m_iLiveRequest = 0;              // the rendering the loop waits for
    bool m_bLiveRenderDue = false;                 // a change waits to be rendered
    QTimer* m_pHeardTimer = nullptr;               // shows the position heard while a loop plays
    struct HeardLayout
    {
        std::uint64_t iSerial; // the loop's number of the sound
        SoundLayout layout;
    };
    std::vector<HeardLayout> m_HeardLayouts;       // of the sound heard and of the one taken last
    int m_iPlayheadX = -1;                         // the graphs' playhead, -1 for none
    int m_iHeardFrame = -1;                        // the frame list's mark, -1 for none
};
