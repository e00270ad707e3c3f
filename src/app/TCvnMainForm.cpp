// SPDX-License-Identifier: GPL-3.0-or-later
#include "TCvnMainForm.h"

#include "MainFormKeys.h"
#include "PanelLayout.h"
#include "PlayButton.h"
#include "ProjectFolder.h"
#include "ProjectSlots.h"
#include "Recovery.h"
#include "RenderInputFilter.h"
#include "SignalMessages.h"
#include "SynthesisEngine.h"
#include "TListBox.h"
#include "TPaintBox.h"
#include "TPreviewForm.h"
#include "TSaveDialog.h"
#include "TSaveLoadForm.h"
#include "TUpDown.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFrame>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionFrame>

#include <algorithm>
#include <exception>
#include <new>
#include <utility>

// When set, ShowMessage calls this instead of opening a box and takes its return value as the
// button pressed. A hook that returns No to the closing question, for example, makes
// FormCloseQuery return false and keeps the window open.
TCvnMainForm::MessageBoxFunction TCvnMainForm::MessageBoxHook;
// Passed to ChooseFile by the Save button and the wavetable export. The string it returns stands
// for the chosen file, and an empty one counts as a cancelled dialog.
std::function<QString(QFileDialog&)> TCvnMainForm::SaveDialogHook;
// Empty means MakeDefaultEngine. Besides the GUI thread, the live renderer's thread reads this
// each time it makes an engine, so it must not be assigned while a loop may be rendering again.
std::function<std::unique_ptr<SynthesisEngine>(const SoundProject&)> TCvnMainForm::EngineFactory;

namespace
{

// The panel's controls are placed by literal numbers that rest on this width: a left margin of 8
// and a width of 102 end at 110, which leaves 8 on the right. A change here needs the 102s and
// 110s in CreateComponents changed too.
constexpr int PanelWidth = 118;       // Panel1, at the right edge
constexpr int ProgressBarHeight = 16; // ProgressBar1, along the panel's bottom edge
constexpr int MessageHeight = 42;     // MessageLabel, three lines at the panel's bottom edge
constexpr int MinGraphWidth = 160;    // the graphs' labels and captions side by side

// Sets a control's hint; bShown also shows it as the tooltip.
void SetHint(QWidget* pControl, const QString& hint, bool bShown)
{
    // The property is set in both cases, but with bShown false an earlier tooltip is left as it
    // was. The Play button's hint changes with its state this way and never becomes a tooltip.
    pControl->setProperty("hint", hint);
    if (bShown)
        pControl->setToolTip(hint);
}

QString DurationText(double dSeconds)
{
    return QString::asprintf("%.2f s", dSeconds);
}

// The width an edit needs to show text whole: the text, the cursor and the
// edit's own margin of 2 pixels on each side, inside the style's frame.
int EditWidthFor(const QLineEdit& edit, const QString& text)
{
    // The style is asked for the frame because its thickness differs from style to style; a fixed
    // number would cut the last digit in some of them.
    QStyleOptionFrame option;
    option.initFrom(&edit);
    option.lineWidth = edit.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, &edit);
    const QMargins margins = edit.textMargins();
    // The 2 * 2 + 1 is the edit's inner margin on both sides and one pixel for the cursor. A text
    // 42 pixels wide without text margins gives an inner width of 47, to which sizeFromContents
    // then adds the frame.
    const QSize inner(edit.fontMetrics().horizontalAdvance(text) + 2 * 2 + 1 + margins.left() +
                          margins.right(),
                      edit.fontMetrics().height());
    return edit.style()->sizeFromContents(QStyle::CT_LineEdit, &option, inner, &edit).width();
}

// A message box wraps a long text at a fixed width, even inside a word (an
// address at its hyphen). Its label is made as wide as the longest line,
// within a share of the screen, so that the lines stay as the text breaks them.
void KeepLinesWhole(QMessageBox& box, const QString& text)
{
    // This is the object name Qt itself gives the text label of a message box. It is not part of
    // Qt's documented interface, so a box without such a label is left with its normal wrapping.
    auto* pLabel = box.findChild<QLabel*>("qt_msgbox_label");
    if (pLabel == nullptr) return;
    // Polishing applies the style's font to the box and its label. Measured before that, the lines
    // could be taken for narrower than they are drawn.
    box.ensurePolished();
    const QFontMetrics metrics(pLabel->font());
    int widest = 0;
    for (const QString& line : text.split('\n'))
        widest = std::max(widest, metrics.horizontalAdvance(line));
    const QScreen* pScreen = box.screen();
    // Three fifths of the screen's width, but no more than 640: a screen 1920 wide gives 1152 and
    // so 640, one 1000 wide gives 600. Without a screen the limit is 640.
    const int room = pScreen ? std::min(pScreen->availableGeometry().width() * 3 / 5, 640) : 640;
    // One pixel more than the longest line, so a line of 300 pixels gets 301. A line wider than
    // room still wraps.
    pLabel->setMinimumWidth(std::min(widest + 1, room));
}

// Messages of the signal classes go through the window's one message function.
void ShowSignalMessageInBox(const std::string& text, const std::string& caption)
{
    // The caption doubles as the severity: exactly "Error" gives the critical icon, any other text
    // the information icon. The reporter is a plain function without a window of its own, hence
    // DialogOwner() as the parent.
    TCvnMainForm::ShowMessage(DialogOwner(),
                              caption == "Error" ? QMessageBox::Critical
                                                 : QMessageBox::Information,
                              QString::fromStdString(caption), QString::fromStdString(text),
                              QMessageBox::Ok);
}

} // namespace

// --- Construction ---------------------------------------------------------------------

TCvnMainForm::TCvnMainForm(QWidget* pParent)
    : QWidget(pParent),
      m_Graphs{GraphView(m_Project.CurrentAmplitude), GraphView(m_Project.CurrentFrequency),
               GraphView(m_Project.CurrentDistortion), GraphView(m_Project.Modulation)}
{
    setObjectName("TCvnMainForm");
    UpdateCaption(true);
    setFont(QFont("DejaVu Sans", 8));
    move(200, 116);
    // Qt holds back the resize event of a window that is not shown yet, so resizeEvent does not
    // run before CreateComponents has made the widgets it moves. For the same reason the
    // constructor calls LayoutPanels itself instead of waiting for the event.
    resize(607, 523);

    // The filter is made once here but installed on the application only while EnsureRendering
    // waits for its worker. It shares m_bAbort with the engine's AbortRequested, which is how a
    // key can stop the worker.
    m_pInputFilter = new RenderInputFilter(m_bAbort, this);
    SetSignalMessageReporter(&ShowSignalMessageInBox);

    // The order matters. LayoutPanels and ConnectHandlers use the widgets made here, FormCreate
    // needs the graphs' boxes, and ConnectHistory comes last, after FormCreate has put its first
    // random sound into the project.
    CreateComponents();
    LayoutPanels();
    ConnectHandlers();
    CreateGraphMenuItems();
    CreateHistoryActions();
    FormCreate();
    ConnectHistory();
}

// Whatever can call back into the window from another thread or from a device goes first, while
// the members those calls use still exist. Only then are the loop, the worker and the playback of
// the cached rendering stopped.
TCvnMainForm::~TCvnMainForm()
{
    m_pKeys.reset(); // no MIDI note or key reaches the window any more
    m_pRecoveryWriter.reset(); // its thread calls back into the window
    m_pLiveRenderer.reset(); // posts nothing more
    m_Loop.Stop();
    if (m_Worker.joinable())
    {
        // The flag must be set before the join, or the join would wait for the whole rendering.
        // The join itself cannot be left out: destroying a joinable std::thread ends the program.
        m_bAbort = true;
        m_Worker.join();
    }
    // Still true here means that the window goes while EnsureRendering waits in its event loop,
    // before it has reached its own removal of the filter.
    if (m_bRendering)
        qApp->removeEventFilter(m_pInputFilter);
    if (m_pRendering)
        m_pRendering->Stop();
    // The reporter is shared by the whole program, not held by this window, so it is reset rather
    // than left to open boxes after the window is gone.
    SetSignalMessageReporter(nullptr);
}

// Creates the widgets and gives the panel's controls their fixed places; the two panels, the bars,
// the message line and the graph boxes get theirs in LayoutPanels and FormResize. Nothing is
// connected yet, so the initial texts, ranges and positions set here run none of the window's
// handlers. Creation order is also Qt's default tab order.
void TCvnMainForm::CreateComponents()
{
    // The command panel on the right.
    Panel1 = new QFrame(this);
    Panel1->setObjectName("Panel1");
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Panel1->setLineWidth(1);

    ProjectGroupBox = new QGroupBox("Project", Panel1);
    ProjectGroupBox->setObjectName("ProjectGroupBox");
    ProjectGroupBox->setGeometry(8, 2, 102, 50);
    LoadProjButton = new QPushButton("&Load", ProjectGroupBox);
    LoadProjButton->setObjectName("LoadProjButton");
    LoadProjButton->setGeometry(6, 18, 43, 25);
    SaveProjButton = new QPushButton("S&ave", ProjectGroupBox);
    SaveProjButton->setObjectName("SaveProjButton");
    SaveProjButton->setGeometry(53, 18, 43, 25);
    // Enabled once the slot dialog is set.
    LoadProjButton->setEnabled(false);
    SaveProjButton->setEnabled(false);

    LoadButton = new QPushButton("&Import", Panel1);
    LoadButton->setObjectName("LoadButton");
    LoadButton->setGeometry(8, 58, 102, 25);
    RandomButton = new QPushButton("&Random", Panel1);
    RandomButton->setObjectName("RandomButton");
    RandomButton->setGeometry(8, 88, 102, 25);

    Label1 = new QLabel("Duration", Panel1);
    Label1->setObjectName("Label1");
    Label1->setGeometry(8, 120, 50, 16);
    DurationLabel = new QLabel("---", Panel1);
    DurationLabel->setObjectName("DurationLabel");
    DurationLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    DurationLabel->setGeometry(58, 120, 52, 16);
    DurationTrackBar = new QSlider(Qt::Horizontal, Panel1);
    DurationTrackBar->setObjectName("DurationTrackBar");
    // The bar counts positions, not seconds. PositionToDuration and DurationToPosition convert
    // between the two, and a duration must pass through them in both directions.
    DurationTrackBar->setRange(0, DurationPositions);
    DurationTrackBar->setPageStep(1);
    DurationTrackBar->setSingleStep(1);
    DurationTrackBar->setTickPosition(QSlider::NoTicks);
    DurationTrackBar->setGeometry(4, 138, 110, 22);
    SetHint(DurationTrackBar, "The signal duration between the current and consequent frames", true);

    ListBox1 = new TListBox(Panel1); // the frame being edited stays selected
    ListBox1->setObjectName("ListBox1");
    // The rows read from 1 but are indexed from 0, and the index is the project's frame index: the
    // row "3" is frame 2.
    for (int i = 1; i <= FrameCount; ++i)
        ListBox1->addItem(QString::number(i));
    SetHint(ListBox1, "Select the frame to edit", true);

    // The step count's edit shows six digits whole, its arrows at the
    // panel's right edge; the label and "=" line up with it, and the frame
    // list takes the room left of them.
    LoopsEdit = new QLineEdit("3", Panel1);
    LoopsEdit->setObjectName("LoopsEdit");
    const int upDownWidth = 16;
    const int editWidth = EditWidthFor(*LoopsEdit, "100000");
    // Everything is laid out leftwards from the edge at 110. With an edit 48 pixels wide, column
    // is 110 - 16 - 48 = 46, and the frame list below gets 46 - 6 - 8 = 32 pixels: it starts at 8
    // and ends 6 short of the edit.
    const int column = 110 - upDownWidth - editWidth;
    LoopsEdit->setGeometry(column, 184, editWidth, 21);
    ListBox1->setGeometry(8, 166, column - 6 - 8, 100);
    Label2 = new QLabel("St&eps", Panel1);
    Label2->setObjectName("Label2");
    Label2->setGeometry(column, 166, 110 - column, 16);
    // The buddy gives the label's mnemonic a target: Alt+E puts the cursor into the step count.
    Label2->setBuddy(LoopsEdit);
    UpDown1 = new TUpDown(Panel1);
    UpDown1->setObjectName("UpDown1");
    UpDown1->setGeometry(110 - upDownWidth, 184, upDownWidth, 21);
    // This is the range of the arrows. A typed count is checked separately by ReadStepCount, which
    // takes 0 and counts above 100 as well.
    UpDown1->SetRange(1, 100);
    UpDown1->SetAssociate(LoopsEdit);
    UpDown1->SetPosition(3);

    EquButton = new QPushButton("=", Panel1);
    EquButton->setObjectName("EquButton");
    EquButton->setGeometry(column, 214, 110 - column, 25);
    SetHint(EquButton, "Copy one frame into another", true);

    BassCheckBox = new QCheckBox("Bass", Panel1);
    BassCheckBox->setObjectName("BassCheckBox");
    BassCheckBox->setGeometry(8, 274, 102, 18);
    BassCheckBox->setChecked(false);

    PreviewButton = new QPushButton("Pre&view", Panel1);
    PreviewButton->setObjectName("PreviewButton");
    PreviewButton->setGeometry(8, 300, 102, 25);
    PreviewButton->setEnabled(false); // until the preview window is handed over
    PlayButton = new QPushButton(PlayCaption, Panel1);
    PlayButton->setObjectName("PlayButton");
    PlayButton->setGeometry(8, 330, 54, 25);
    SetHint(PlayButton, QString(), false);
    LoopCheckBox = new QCheckBox("L&oop", Panel1);
    LoopCheckBox->setObjectName("LoopCheckBox");
    LoopCheckBox->setGeometry(66, 333, 48, 19);
    LoopCheckBox->setChecked(false);
    SetHint(LoopCheckBox, "Play the sound again and again, and hear every change as it is made",
            true);
    SaveButton = new QPushButton("&Save", Panel1);
    SaveButton->setObjectName("SaveButton");
    SaveButton->setGeometry(8, 360, 102, 25);
    ExitButton = new QPushButton("E&xit", Panel1);
    ExitButton->setObjectName("ExitButton");
    ExitButton->setGeometry(8, 390, 102, 25);
    CreateKeysComponents(); // below Exit

    // The synthesis options, off unless the project has them on.
    SmoothJoinsCheckBox = new QCheckBox("Smooth &joins", Panel1);
    SmoothJoinsCheckBox->setObjectName("SmoothJoinsCheckBox");
    SmoothJoinsCheckBox->setGeometry(8, 420, 102, 18);
    SetHint(SmoothJoinsCheckBox, "Continue every harmonic from step to step without a click", true);
    BandLimitedCheckBox = new QCheckBox("&Band-limited", Panel1);
    BandLimitedCheckBox->setObjectName("BandLimitedCheckBox");
    BandLimitedCheckBox->setGeometry(8, 440, 102, 18);
    SetHint(BandLimitedCheckBox, "Leave out the harmonics above half the sample rate", true);

    ProgressBar1 = new QProgressBar(Panel1);
    ProgressBar1->setObjectName("ProgressBar1");
    ProgressBar1->setTextVisible(false);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->hide();
    PositionBar = new LivePositionBar(Panel1);
    PositionBar->setObjectName("PositionBar");
    PositionBar->hide(); // shown while a loop plays
    // The message line: what became of the last rendering when that is
    // worth saying (a stop); shown in the progress bar's place.
    MessageLabel = new QLabel(Panel1);
    MessageLabel->setObjectName("MessageLabel");
    MessageLabel->setWordWrap(true);
    MessageLabel->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
    MessageLabel->hide();

    // The graphs.
    PaintPanel = new QFrame(this);
    PaintPanel->setObjectName("PaintPanel");
    PaintPanel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    PaintPanel->setLineWidth(1);

    AmplPopupMenu = new QMenu(this);
    AmplPopupMenu->setObjectName("AmplPopupMenu");
    FreqPopupMenu = new QMenu(this);
    FreqPopupMenu->setObjectName("FreqPopupMenu");
    DistPopupMenu = new QMenu(this);
    DistPopupMenu->setObjectName("DistPopupMenu");
    ModlPopupMenu = new QMenu(this);
    ModlPopupMenu->setObjectName("ModlPopupMenu");

    struct BoxSetup
    {
        // A reference to the window's own pointer member, so that the loop below can create the
        // box and store it in AmplPaintBox and the others through this table.
        TPaintBox*& box;
        const char* name;
        const char* hint;
        Qt::CursorShape cursor;
        QMenu* menu;
    };
    const BoxSetup boxes[] = {
        {AmplPaintBox, "AmplPaintBox",
         "Draw the graph of the instant signal amplitude with the left mouse button",
         Qt::CrossCursor, AmplPopupMenu},
        {FreqPaintBox, "FreqPaintBox",
         "Draw the graph of the instant signal frequency with the left mouse button",
         Qt::CrossCursor, FreqPopupMenu},
        {DistPaintBox, "DistPaintBox",
         "Draw the graph of the signal distortion with the left mouse button", Qt::ArrowCursor,
         DistPopupMenu},
        {ModlPaintBox, "ModlPaintBox",
         "To apply this modulation use popup menus of the Amplitude or Frequency graphs",
         Qt::ArrowCursor, ModlPopupMenu},
    };
    for (const BoxSetup& setup : boxes)
    {
        setup.box = new TPaintBox(PaintPanel);
        setup.box->setObjectName(setup.name);
        setup.box->setCursor(setup.cursor);
        setup.box->SetPopupMenu(setup.menu);
        SetHint(setup.box, setup.hint, true);
    }

    // Other components.
    SaveDialog1 = new TSaveDialog(this); // accepts only names in existing folders
    SaveDialog1->setObjectName("SaveDialog1");
    // SaveButtonClick picks the sample format by comparing the selected filter with these same
    // constants. A filter added here without a case there is written as 16-bit samples.
    SaveDialog1->setNameFilters({WavFilter, FloatWavFilter, S24WavFilter});
    SaveDialog1->setDefaultSuffix("wav");
    SaveDialog1->setOption(QFileDialog::DontConfirmOverwrite, false);
    CreateImportComponents();

    FramesPopupMenu = new QMenu(this);
    FramesPopupMenu->setObjectName("FramesPopupMenu");
    // Must stay the first entry: N11Click takes an item's position in the menu as its frame
    // number, and "Cancel" at position 0 is what puts "1" at position 1.
    FramesCancelItem = FramesPopupMenu->addAction("Cancel");
    FramesCancelItem->setObjectName("FramesCancelItem");
    // The addresses of the six members, so that the loop can fill them in. The array has to hold
    // at least FrameCount entries.
    QAction** const frameItems[] = {&N11, &N21, &N31, &N41, &N51, &N61};
    for (int k = 1; k <= FrameCount; ++k)
    {
        QAction* pItem = FramesPopupMenu->addAction(QString::number(k));
        // Two arguments build the name: k = 3 gives "N31", the same name as the member.
        pItem->setObjectName(QString("N%1%2").arg(k).arg(1));
        *frameItems[k - 1] = pItem;
    }
    FramesCopyAllItem = FramesPopupMenu->addAction("All");
    FramesCopyAllItem->setObjectName("FramesCopyAllItem");
    FramesPopupMenu->addSeparator();
    WavetableItem = FramesPopupMenu->addAction("Export &Wavetable...");
    WavetableItem->setObjectName("WavetableItem");
    CreateWavetableComponents();

    // No smaller than what keeps every control of the panel in view, with
    // the progress bar below the lowest one, and graphs with room to draw.
    setMinimumSize(
        PanelWidth + MinGraphWidth,
        PanelMinimumHeight(*Panel1, ProgressBar1, std::max(ProgressBarHeight, MessageHeight)));
}

// Runs after CreateComponents and before FormCreate, so from here on setting a control from code
// can run a handler. Each control has its own way round that: a signal blocker for the frame list
// and the duration bar, m_bBassGuard for Bass, and clicked instead of toggled for the two
// synthesis options.
void TCvnMainForm::ConnectHandlers()
{
    connect(LoadProjButton, &QPushButton::clicked, this, &TCvnMainForm::LoadProjButtonClick);
    connect(SaveProjButton, &QPushButton::clicked, this, &TCvnMainForm::SaveProjButtonClick);
    connect(LoadButton, &QPushButton::clicked, this, &TCvnMainForm::LoadButtonClick);
    connect(RandomButton, &QPushButton::clicked, this, &TCvnMainForm::RandomButtonClick);
    connect(DurationTrackBar, &QSlider::valueChanged, this, &TCvnMainForm::DurationTrackBarMoved);
    // This signal also comes when code moves the selection. The places that call setCurrentRow
    // therefore block it and refresh the window themselves.
    connect(ListBox1, &QListWidget::currentRowChanged, this, &TCvnMainForm::ListBox1Click);
    connect(LoopsEdit, &QLineEdit::textChanged, this, &TCvnMainForm::LoopsEditEdited);
    connect(EquButton, &QPushButton::clicked, this, &TCvnMainForm::EquButtonClick);
    // The box's click handler also runs when the window sets its state from
    // code; the Bass guard tells the two apart.
    connect(BassCheckBox, &QCheckBox::toggled, this, &TCvnMainForm::BassCheckBoxClick);
    // Clicked: the user's switching only, not the window's own setChecked.
    connect(SmoothJoinsCheckBox, &QCheckBox::clicked, this,
            &TCvnMainForm::SmoothJoinsCheckBoxClick);
    connect(BandLimitedCheckBox, &QCheckBox::clicked, this,
            &TCvnMainForm::BandLimitedCheckBoxClick);
    connect(PreviewButton, &QPushButton::clicked, this, &TCvnMainForm::PreviewButtonClick);
    // The button passes itself as the sender; the done event passes null. PlayButtonClick and
    // LoopPlayButtonClick tell a press from the end of playback by that alone.
    connect(PlayButton, &QPushButton::clicked, this, [this] { PlayButtonClick(PlayButton); });
    connect(LoopCheckBox, &QCheckBox::toggled, this, &TCvnMainForm::LoopCheckBoxClick);
    connect(SaveButton, &QPushButton::clicked, this, &TCvnMainForm::SaveButtonClick);
    connect(ExitButton, &QPushButton::clicked, this, &TCvnMainForm::ExitButtonClick);
    // All six items share one slot, which finds out through sender() which of them was chosen.
    for (QAction* pItem : {N11, N21, N31, N41, N51, N61})
        connect(pItem, &QAction::triggered, this, &TCvnMainForm::N11Click);
    connect(FramesCopyAllItem, &QAction::triggered, this,
            &TCvnMainForm::FramesCopyAllItemClick);
    connect(WavetableItem, &QAction::triggered, this, &TCvnMainForm::WavetableItemClick);
    ConnectKeys();

    AmplPaintBox->OnPaint = [this](QPainter& c) { AmplPaintBoxPaint(c); };
    FreqPaintBox->OnPaint = [this](QPainter& c) { FreqPaintBoxPaint(c); };
    DistPaintBox->OnPaint = [this](QPainter& c) { DistPaintBoxPaint(c); };
    ModlPaintBox->OnPaint = [this](QPainter& c) { ModlPaintBoxPaint(c); };
    AmplPaintBox->OnMouseDown = [this](Qt::MouseButton b, int x, int y) { AmplPaintBoxMouseDown(b, x, y); };
    // The buttons held during a move are not passed on. Whether a move draws depends on the
    // graph's m_bDrawing, which lets EndStrokes end a stroke while the button is still down.
    AmplPaintBox->OnMouseMove = [this](Qt::MouseButtons, int x, int y) { AmplPaintBoxMouseMove(x, y); };
    AmplPaintBox->OnMouseUp = [this](Qt::MouseButton b, int x, int y) { AmplPaintBoxMouseUp(b, x, y); };
    FreqPaintBox->OnMouseDown = [this](Qt::MouseButton b, int x, int y) { FreqPaintBoxMouseDown(b, x, y); };
    FreqPaintBox->OnMouseMove = [this](Qt::MouseButtons, int x, int y) { FreqPaintBoxMouseMove(x, y); };
    FreqPaintBox->OnMouseUp = [this](Qt::MouseButton b, int x, int y) { FreqPaintBoxMouseUp(b, x, y); };
    DistPaintBox->OnMouseDown = [this](Qt::MouseButton b, int x, int y) { DistPaintBoxMouseDown(b, x, y); };
    DistPaintBox->OnMouseMove = [this](Qt::MouseButtons, int x, int y) { DistPaintBoxMouseMove(x, y); };
    DistPaintBox->OnMouseUp = [this](Qt::MouseButton b, int x, int y) { DistPaintBoxMouseUp(b, x, y); };
    ModlPaintBox->OnMouseDown = [this](Qt::MouseButton b, int x, int y) { ModlPaintBoxMouseDown(b, x, y); };
    ModlPaintBox->OnMouseMove = [this](Qt::MouseButtons, int x, int y) { ModlPaintBoxMouseMove(x, y); };
    ModlPaintBox->OnMouseUp = [this](Qt::MouseButton b, int x, int y) { ModlPaintBoxMouseUp(b, x, y); };
}

// Panel1 fills the right edge, 118 pixels wide; PaintPanel fills the rest.
void TCvnMainForm::LayoutPanels()
{
    // At the initial 607 by 523, PaintPanel is 489 wide and the progress bar lies at y = 523 - 1 -
    // 16 = 506, inside the panel's one-pixel border. The message line starts at 480, or at 464
    // when the position bar is shown.
    const int h = height();
    const int paintWidth = std::max(0, width() - PanelWidth);
    Panel1->setGeometry(paintWidth, 0, PanelWidth, h);
    PaintPanel->setGeometry(0, 0, paintWidth, h);
    ProgressBar1->setGeometry(1, h - 1 - ProgressBarHeight, PanelWidth - 2, ProgressBarHeight);
    PositionBar->setGeometry(ProgressBar1->geometry());
    // Above the position bar while a loop plays.
    const int lift = PositionBar->isVisibleTo(Panel1) ? ProgressBarHeight : 0;
    MessageLabel->setGeometry(8, h - 1 - MessageHeight - lift, PanelWidth - 16, MessageHeight);
}

// --- Handlers ----------------------------------------------------------------------------

void TCvnMainForm::FormCreate()
{
    FormResize();
    // The indices fixed here, 0 amplitude, 1 frequency, 2 distortion and 3 modulation, match the
    // curves given to m_Graphs in the constructor. The paint and mouse handlers pass them as plain
    // numbers, so the order must agree everywhere.
    m_Graphs[0].SetPaintBox(AmplPaintBox);
    m_Graphs[0].SetRange(AmplitudeRange.dMin, AmplitudeRange.dMax);
    m_Graphs[1].SetPaintBox(FreqPaintBox);
    m_Graphs[1].SetRange(FrequencyRange.dMin, FrequencyRange.dMax);
    m_Graphs[2].SetPaintBox(DistPaintBox);
    m_Graphs[2].SetRange(UnitRange.dMin, UnitRange.dMax);
    m_Graphs[3].SetPaintBox(ModlPaintBox);
    m_Graphs[3].SetRange(UnitRange.dMin, UnitRange.dMax);
    {
        // Without the blocker, ListBox1Click would select a frame in the project before Randomize
        // has filled the working copy.
        const QSignalBlocker blocker(ListBox1);
        ListBox1->setCurrentRow(0);
    }
    m_Project.Randomize();
    m_Project.CurrentDuration = InitialDuration;
    {
        // Blocked because the bar's handler is meant for the user's moves; the change is applied
        // by the direct call below.
        const QSignalBlocker blocker(DurationTrackBar);
        DurationTrackBar->setValue(DurationToPosition(m_Project.CurrentDuration));
    }
    // Reads the duration back from the bar, so the project starts with a value that a bar position
    // stands for, and fills in the label, which shows "---" until then.
    DurationTrackBarChange();
}

// The amplitude, frequency and modulation graphs get a quarter of the panel's
// height each; the distortion graph fills the space between them. The boxes
// sit inside the panel's one-pixel border.
void TCvnMainForm::FormResize()
{
    // With a panel 523 high, h is 130: amplitude starts at 1, frequency at 131 and modulation at
    // 522 - 130 = 392. Distortion gets what lies between, 392 - 261 = 131, and so takes up the
    // remainder of the division.
    const int panelHeight = PaintPanel->height();
    const int h = panelHeight / 4;
    const int left = 1;
    const int w = std::max(0, PaintPanel->width() - 2);
    const int top = 1;
    const int bottom = panelHeight - 1;
    AmplPaintBox->setGeometry(left, top, w, h);
    FreqPaintBox->setGeometry(left, top + h, w, h);
    ModlPaintBox->setGeometry(left, bottom - h, w, h);
    DistPaintBox->setGeometry(left, top + 2 * h, w, std::max(0, bottom - h - (top + 2 * h)));
}

void TCvnMainForm::resizeEvent(QResizeEvent* pEvent)
{
    QWidget::resizeEvent(pEvent);
    // Must come before FormResize, which reads the new size of PaintPanel to divide it among the
    // graphs.
    LayoutPanels();
    FormResize();
}

void TCvnMainForm::RandomButtonClick()
{
    // Every handler that rewrites curves starts like this. The worker has to be joined before the
    // project is written, and its result is dropped because it belongs to the old sound.
    CancelRendering();
    // Taken before the change and handed to Record after it. The argument names the curves to
    // keep, so it has to cover all the curves that the command touches.
    const ProjectBefore before = m_History.Before(WorkingCurves);
    m_Project.Randomize();
    m_History.Record<RandomCommand>(before);
    DiscardRendering();
    RepaintGraph(-1);
}

void TCvnMainForm::DurationTrackBarChange()
{
    // Comes before the write to the project because it also cancels and joins a running worker.
    // While a loop plays, it merely queues the new rendering, which then sees the duration set
    // below.
    DiscardRendering();
    m_Project.CurrentDuration = PositionToDuration(DurationTrackBar->value());
    DurationLabel->setText(DurationText(m_Project.CurrentDuration));
}

void TCvnMainForm::LoopsEditChange()
{
    DiscardRendering();
}

void TCvnMainForm::ListBox1Click()
{
    const int index = ListBox1->currentRow();
    // currentRow() is -1 when no row is current; such an index must not reach SelectFrame.
    if (index < 0 || index >= FrameCount)
        return;
    CancelRendering(); // the worker reads the frames that selecting writes
    m_History.EndGesture(); // a stroke goes on in the frame chosen
    m_Project.SelectFrame(index);
    ShowSelectedFrame();
    RepaintGraph(-1);
}

// Brings the controls in line with the project after a selection, a copy, a load or a restore,
// without any of them being taken for an edit by the user. The graphs are not repainted here
// unless the Bass box changes; callers that need it do so themselves.
void TCvnMainForm::ShowSelectedFrame()
{
    {
        const QSignalBlocker blocker(DurationTrackBar);
        DurationTrackBar->setValue(DurationToPosition(m_Project.CurrentDuration));
    }
    DurationLabel->setText(DurationText(m_Project.CurrentDuration));
    // The toggled signal is let through rather than blocked because BassCheckBoxClick must still
    // switch the range of the frequency graph. The guard keeps it from calling SetBass and
    // recording an undo step for what is mere display.
    m_bBassGuard = true;
    BassCheckBox->setChecked(m_Project.CurrentBass);
    m_bBassGuard = false;
    // setChecked does not emit clicked, the signal these two boxes are connected to, so no guard
    // is needed.
    SmoothJoinsCheckBox->setChecked(m_Project.SmoothJoins);
    BandLimitedCheckBox->setChecked(m_Project.BandLimited);
}

void TCvnMainForm::BassCheckBoxClick()
{
    const bool bOn = BassCheckBox->isChecked();
    const ValueRange range = bOn ? BassFrequencyRange : FrequencyRange;
    // Done before the guard is looked at: the graph's scale has to follow the box whether the user
    // or the window switched it.
    m_Graphs[1].SetRange(range.dMin, range.dMax);
    if (m_bBassGuard)
    {
        RepaintGraph(-1);
        return;
    }
    const ProjectBefore before = m_History.Before(WorkingCurve(CurveKind::Frequency));
    m_Project.SetBass(bOn);
    m_History.Record<BassCommand>(before);
    RepaintGraph(-1);
    DiscardRendering();
}

void TCvnMainForm::SmoothJoinsCheckBoxClick()
{
    // 0 asks for no curves, since this command changes a flag and nothing else.
    const ProjectBefore before = m_History.Before(0);
    m_Project.SmoothJoins = SmoothJoinsCheckBox->isChecked();
    m_History.Record<SmoothJoinsCommand>(before);
    DiscardRendering();
}

void TCvnMainForm::BandLimitedCheckBoxClick()
{
    const ProjectBefore before = m_History.Before(0);
    m_Project.BandLimited = BandLimitedCheckBox->isChecked();
    m_History.Record<BandLimitedCommand>(before);
    DiscardRendering();
}

void TCvnMainForm::EquButtonClick()
{
    // popup() returns at once; the choice arrives later through the items' triggered signals.
    FramesPopupMenu->popup(EquButton->mapToGlobal(QPoint(0, 0)));
}

void TCvnMainForm::N11Click()
{
    auto* pItem = qobject_cast<QAction*>(sender());
    // The item "3" is at position 3 and means frame index 2. A null or foreign item gives -1,
    // "Cancel" gives 0 and "All" lies beyond FrameCount, so the check below turns them all away.
    const int k = FramesPopupMenu->actions().indexOf(pItem); // after "Cancel": 1..6
    if (k < 1 || k > FrameCount)
        return;
    CancelRendering();
    // The edited frame takes the working copy first, as the copy would have
    // it take: copying into the frame being edited then changes nothing.
    m_Project.SelectFrame(m_Project.CurrentIndex);
    const ProjectBefore before = m_History.Before(FrameCurves(k - 1));
    m_Project.CopyCurrentToFrame(k - 1);
    m_History.Record<CopyToFrameCommand>(before);
    {
        // The list moves to the frame copied into without running ListBox1Click, which would
        // select a frame a second time.
        const QSignalBlocker blocker(ListBox1);
        ListBox1->setCurrentRow(k - 1);
    }
    ShowSelectedFrame();
    DiscardRendering();
}

void TCvnMainForm::FramesCopyAllItemClick()
{
    // Asked before anything is touched, so that after a No the running rendering, the history and
    // the frames are as they were.
    const QMessageBox::StandardButton answer = ShowMessage(
        this, QMessageBox::Question, "Please confirm",
        "Are you sure you want to replace\nall the frames data with the current one?\n\n"
        "The operation can be undone.\n",
        QMessageBox::Yes | QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;
    CancelRendering();
    const ProjectBefore before = m_History.Before(AllFrameCurves);
    m_Project.CopyCurrentToAllFrames();
    m_History.Record<CopyToAllFramesCommand>(before);
    DiscardRendering();
}

void TCvnMainForm::PreviewButtonClick()
{
    // The preview renders frames by index, so edits that are still only in the working copy have
    // to be put into their frame first.
    m_Project.SyncCurrentFrame();
    if (m_pPreviewForm)
        m_pPreviewForm->exec();
}

void TCvnMainForm::SetPreviewForm(TPreviewForm* pPreviewForm)
{
    // Just the pointer is kept. Null is allowed and disables the button, so PreviewButtonClick
    // finds nothing to open.
    m_pPreviewForm = pPreviewForm;
    PreviewButton->setEnabled(pPreviewForm != nullptr);
    if (!pPreviewForm)
        return;
    PreviewHost host;
    host.SelectedFrame = [this] { return ListBox1->currentRow(); };
    host.RenderFrame = [this](int iIndex, Block& out) {
        // A new engine for each call, so that the preview hears the project as it is at that
        // moment, including a frame selected since the last one.
        std::unique_ptr<SynthesisEngine> engine =
            EngineFactory ? EngineFactory(m_Project) : MakeDefaultEngine(m_Project);
        // A frame that would sound as silence, or does not fit the memory, is
        // refused with the reason instead.
        std::string refusal;
        if (engine->CheckFrameRenderable(iIndex, refusal))
        {
            try
            {
                // Returns directly, so the message below is reached in two cases only: the check
                // refused the frame, or the memory ran out while rendering it.
                return engine->RenderFrame(iIndex, out);
            }
            catch (const std::bad_alloc&)
            {
                refusal = engine->NoMemoryMessageForFrame(iIndex);
            }
        }
        ShowMessage(DialogOwner(), QMessageBox::Critical, "Error",
                    QString::fromStdString(refusal), QMessageBox::Ok);
        return false;
    };
    host.SelectFrame = [this](int iIndex) {
        {
            // Blocked and then called by hand so that ListBox1Click runs exactly once. Relying on
            // the signal would skip it when the row is already the current one, as Qt then emits
            // nothing.
            const QSignalBlocker blocker(ListBox1);
            ListBox1->setCurrentRow(iIndex);
        }
        ListBox1Click();
        update();
    };
    pPreviewForm->SetHost(std::move(host));
}

void TCvnMainForm::PlayButtonClick(QObject* pSender)
{
    // The loop gets the first say and returns true when it has dealt with the press or the event.
    // Otherwise the sound is played once by the code below.
    if (LoopPlayButtonClick(pSender))
        return;
    // Only the button renders. The done event without a rendering comes
    // from a change that discarded it while it played: the button goes back
    // to "&Play" and nothing renders or plays, so that a stroke or a drag of
    // the duration bar that made the change goes on as one gesture.
    if (pSender != nullptr) EnsureRendering();
    if (!m_pRendering)
    {
        // Nothing plays without a rendering (or a refused one).
        PlayButton->setText(PlayCaption);
        SetHint(PlayButton, "Play the sound created", false);
        return;
    }
    // The caption is the record of whether a sound is playing, so it must be in step with the
    // playback whenever this is called. PressPlayButton gets it along with whether the user
    // pressed or the sound ended, and returns the next caption and hint.
    const PlayButtonState state =
        PressPlayButton(*m_pRendering, PlayButton->text() == StopCaption, pSender != nullptr, this);
    PlayButton->setText(state.caption);
    SetHint(PlayButton, state.hint, false);
    if (state.bLost)
        ShowMessage(this, QMessageBox::Warning, "Error", PlaybackLostMessage, QMessageBox::Ok);
}

void TCvnMainForm::OnWavePlayMessage()
{
    PlayButtonClick(nullptr);
}

bool TCvnMainForm::event(QEvent* pEvent)
{
    // The type comes from a function call and so is compared at run time. Returning true marks the
    // event as handled; all others have to go on to QWidget::event, which dispatches painting,
    // resizing and closing.
    if (pEvent->type() == WaveDoneEventType())
    {
        OnWavePlayMessage();
        return true;
    }
    return QWidget::event(pEvent);
}

QString TCvnMainForm::ChooseFile(QFileDialog& dialog, const std::function<QString(QFileDialog&)>& hook)
{
    // A hook replaces the dialog altogether: it is not shown, and its selected files are not
    // looked at.
    if (hook)
        return hook(dialog);
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
        return dialog.selectedFiles().first();
    return {};
}

void TCvnMainForm::SaveButtonClick()
{
    EnsureRendering();
    if (!m_pRendering)
        return; // nothing could be rendered; the reason was shown
    const QString fileName = ChooseFile(*SaveDialog1, SaveDialogHook);
    if (fileName.isEmpty())
        return;
    // Read after the dialog has closed, when it holds the user's choice. Anything but the float
    // and 24-bit filters falls through to 16-bit samples.
    const QString filter = SaveDialog1->selectedNameFilter();
    m_pRendering->Save(fileName.toStdString(), filter == FloatWavFilter ? WavSampleFormat::F32
                                               : filter == S24WavFilter ? WavSampleFormat::S24
                                                                        : WavSampleFormat::S16);
}

void TCvnMainForm::ExitButtonClick()
{
    // Goes through closeEvent like the window's own close button, so the question is asked and the
    // recovery folder is dealt with.
    close();
}

bool TCvnMainForm::FormCloseQuery()
{
    return ShowMessage(this, QMessageBox::Question, "Closing application", "Are you sure?",
                       QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

void TCvnMainForm::closeEvent(QCloseEvent* pEvent)
{
    if (m_bRendering)
    {
        // A close request stops the rendering and drops it, so that nothing
        // plays; the question comes once the window is idle again.
        m_bCloseRequested = true;
        // The worker is told to stop but not waited for here. Its RenderFinished ends the event
        // loop in EnsureRendering, which tidies up, finds m_bCloseRequested set and posts a new
        // close(); that one reaches the question below.
        m_bDiscardResult = true;
        m_bAbort = true;
        pEvent->ignore();
        return;
    }
    if (FormCloseQuery())
    {
        // Only after the user's Yes: this removes the recovery folder, and after a No the work
        // still has to be kept.
        EndRecovery();
        pEvent->accept();
    }
    else
        pEvent->ignore();
}

void TCvnMainForm::SetSaveLoadForm(TSaveLoadForm* pForm)
{
    m_pSaveLoadForm = pForm;
    LoadProjButton->setEnabled(pForm != nullptr);
    SaveProjButton->setEnabled(pForm != nullptr);
}

void TCvnMainForm::LoadProjButtonClick()
{
    if (!m_pSaveLoadForm)
        return;
    m_pSaveLoadForm->setWindowTitle("Load Project");
    if (m_pSaveLoadForm->exec() != QDialog::Accepted)
        return;
    std::string name;
    std::string folder;
    m_pSaveLoadForm->GetSlot(name, folder);
    const QString where = QString::fromStdString(folder);
    // The slot is checked before the rendering is cancelled or the history is touched, so a
    // refused slot leaves no trace in either.
    const SlotCheck check = CheckSlotFolder(folder);
    if (check.state != SlotState::Saved)
    {
        // Nothing to load: the frames and the edits stay as they are.
        const bool bEmpty = check.state == SlotState::Empty || check.state == SlotState::Missing;
        // The text has to read on after the slot's number, as in "Slot 3 holds no project yet;
        // nothing was loaded."
        const QString what =
            bEmpty ? QString("holds no project yet") : QString::fromStdString(check.Problem());
        ShowMessage(this, bEmpty ? QMessageBox::Information : QMessageBox::Warning, "Load Project",
                    QString("Slot %1 %2; nothing was loaded.\n\n%3")
                        .arg(m_pSaveLoadForm->SelectedSlot)
                        .arg(what, where),
                    QMessageBox::Ok);
        return;
    }
    CancelRendering();
    const ProjectBefore before = m_History.Before(AllCurves);
    // The row is raised to 0 because currentRow() is -1 when nothing is selected, and the loader
    // needs a frame index. Files it refuses are listed in the result, while the rest is loaded all
    // the same.
    const ProjectFolderResult result =
        LoadProjectFolder(m_Project, folder, std::max(0, ListBox1->currentRow()));
    // The step count the slot keeps, if any; the edit keeps its text otherwise.
    const QString stepsBefore = LoopsEdit->text();
    if (m_Project.Steps) ShowRestoredSteps(QString::number(*m_Project.Steps));
    // Recorded after the edit has its new text, since the command gets the step count from before
    // and after along with the curves.
    m_History.RecordLoad(before, stepsBefore, LoopsEdit->text());
    if (result.Ok())
        m_History.MarkSaved(); // a slot with refused files differs from what is shown
    ShowSelectedFrame();
    RepaintGraph(-1);
    DiscardRendering();
    if (!result.Ok())
        ShowMessage(this, QMessageBox::Warning, "Load Project",
                    QString("Some files of the project in\n%1\ncould not be loaded; the frames "
                            "keep what they had for them:\n\n%2")
                        .arg(where, QString::fromStdString(result.Describe("\n"))),
                    QMessageBox::Ok);
}

void TCvnMainForm::SaveProjButtonClick()
{
    if (!m_pSaveLoadForm)
        return;
    m_pSaveLoadForm->setWindowTitle("Save Project");
    if (m_pSaveLoadForm->exec() != QDialog::Accepted)
        return;
    CancelRendering();
    // The frames are what is saved; without this, the latest edits of the selected frame would be
    // left out.
    m_Project.SyncCurrentFrame();
    bool bCount = false;
    const int steps = LoopsEdit->text().toInt(&bCount);
    // "12" is saved as 12, while an empty text, "abc" or "-1" is saved as no count at all. Loading
    // such a slot then leaves the edit's text alone.
    m_Project.Steps = bCount && steps >= 0 ? std::optional<int>(steps) : std::nullopt;
    std::string name;
    std::string folder;
    m_pSaveLoadForm->GetSlot(name, folder);
    const SlotSaveResult result = SaveProjectSlot(m_Project, folder, name);
    // The history is marked as saved only on success, so that after a failure the work still
    // counts as modified.
    if (result.Ok())
        m_History.MarkSaved();
    else
        ShowMessage(this, QMessageBox::Critical, "Error",
                    QString("The project could not be saved in\n%1\n\n%2.\n\nThe slot still "
                            "holds what it held before.")
                        .arg(QString::fromStdString(folder), QString::fromStdString(result.reason)),
                    QMessageBox::Ok);
}

// --- Graphs -------------------------------------------------------------------------------

void TCvnMainForm::PaintGraph(int iIndex, QPainter& canvas, int nXDiv, bool bLogLabels,
                              const char* caption)
{
    GraphView& view = m_Graphs[iIndex];
    QWidget& box = *view.GetPaintBox();
    view.Draw(canvas, PlotRect{0, 0, box.width(), box.height() - 1}, nXDiv, 0, bLogLabels);
    DrawGraphCaption(box, canvas, caption);
    // Drawn last, so that the line lies over the curve and its grid.
    PaintPlayhead(iIndex, canvas);
}

void TCvnMainForm::AmplPaintBoxPaint(QPainter& canvas)
{
    PaintGraph(0, canvas, 8, true, "Amplitude");
}

void TCvnMainForm::FreqPaintBoxPaint(QPainter& canvas)
{
    PaintGraph(1, canvas, 8, true, "Frequency");
}

void TCvnMainForm::DistPaintBoxPaint(QPainter& canvas)
{
    PaintGraph(2, canvas, 8, false, "Distortion");
}

void TCvnMainForm::ModlPaintBoxPaint(QPainter& canvas)
{
    PaintGraph(3, canvas, 0, false, "Modulation");
}

void TCvnMainForm::GraphMouseDown(int iIndex, Qt::MouseButton button, int x, int y)
{
    if (button != Qt::LeftButton)
        return;
    // Comes before Stroke, because the history needs the curve as it was before the first point is
    // drawn.
    m_History.GestureStep<StrokeCommand>(GraphCurve(iIndex), iIndex);
    // Stroke returns whether the curve changed; a press that changes nothing keeps the rendering.
    if (m_Graphs[iIndex].Stroke(x, y, true, ShiftHeld(iIndex)))
        DiscardRendering();
    ShowReadout(iIndex, x);
}

void TCvnMainForm::GraphMouseMove(int iIndex, int x, int y)
{
    // Repeated on every move of a stroke because selecting another frame ends the gesture midway.
    // The next move then opens a new undo step for the frame chosen. Plain hovering opens none.
    if (m_Graphs[iIndex].m_bDrawing)
        m_History.GestureStep<StrokeCommand>(GraphCurve(iIndex), iIndex);
    if (m_Graphs[iIndex].Stroke(x, y, false, ShiftHeld(iIndex)))
        DiscardRendering();
    ShowReadout(iIndex, x);
}

void TCvnMainForm::GraphMouseUp(int iIndex, Qt::MouseButton button, int x)
{
    if (button != Qt::LeftButton)
        return;
    // The same call as in EndStrokes: it ends the stroke without drawing, so the place of the
    // release adds no point. Ending the gesture afterwards makes the next stroke an undo step of
    // its own.
    m_Graphs[iIndex].Stroke(-1, -1, false);
    m_History.EndGesture();
    ShowReadout(iIndex, x);
}

// These twelve forward to the shared handlers with the index of their graph in m_Graphs. The y of
// a release is dropped because a release does not draw.
void TCvnMainForm::AmplPaintBoxMouseDown(Qt::MouseButton button, int x, int y) { GraphMouseDown(0, button, x, y); }
void TCvnMainForm::AmplPaintBoxMouseMove(int x, int y) { GraphMouseMove(0, x, y); }
void TCvnMainForm::AmplPaintBoxMouseUp(Qt::MouseButton button, int x, int) { GraphMouseUp(0, button, x); }
void TCvnMainForm::FreqPaintBoxMouseDown(Qt::MouseButton button, int x, int y) { GraphMouseDown(1, button, x, y); }
void TCvnMainForm::FreqPaintBoxMouseMove(int x, int y) { GraphMouseMove(1, x, y); }
void TCvnMainForm::FreqPaintBoxMouseUp(Qt::MouseButton button, int x, int) { GraphMouseUp(1, button, x); }
void TCvnMainForm::DistPaintBoxMouseDown(Qt::MouseButton button, int x, int y) { GraphMouseDown(2, button, x, y); }
void TCvnMainForm::DistPaintBoxMouseMove(int x, int y) { GraphMouseMove(2, x, y); }
void TCvnMainForm::DistPaintBoxMouseUp(Qt::MouseButton button, int x, int) { GraphMouseUp(2, button, x); }
void TCvnMainForm::ModlPaintBoxMouseDown(Qt::MouseButton button, int x, int y) { GraphMouseDown(3, button, x, y); }
void TCvnMainForm::ModlPaintBoxMouseMove(int x, int y) { GraphMouseMove(3, x, y); }
void TCvnMainForm::ModlPaintBoxMouseUp(Qt::MouseButton button, int x, int) { GraphMouseUp(3, button, x); }

void TCvnMainForm::RepaintGraph(int iIndex)
{
    if (iIndex < 0)
    {
        PaintPanel->update();
        return;
    }
    // The box less its label bands, where the box lies on the panel (the
    // distortion graph is taller than a quarter of the panel).
    const QWidget& box = *m_Graphs[iIndex].GetPaintBox();
    const int th = LabelBandHeight(box);
    // geometry() is in the panel's coordinates, which is what its update() expects. For a box at y
    // = 131 that is 130 high with bands of 12, the rows from 143 on are repainted, 106 of them. A
    // box too low for its two bands gives an invalid rectangle and is skipped.
    const QRect plot = box.geometry().adjusted(0, th, 0, -th);
    if (plot.isValid()) PaintPanel->update(plot);
}

// Ends strokes and drags whose mouse release may not arrive. EnsureRendering calls it before its
// filter holds input back, and RestoreRecovery before it replaces the curves being drawn.
void TCvnMainForm::EndStrokes()
{
    for (GraphView& view : m_Graphs)
        if (view.m_bDrawing)
            view.Stroke(-1, -1, false);
    m_bDurationDrag = false; // its release may never reach the bar now
    // Closes the undo step along with the stroke; otherwise the next change of the same kind could
    // be joined to it.
    m_History.EndGesture();
}

// --- Message boxes ----------------------------------------------------------------------------

QMessageBox::StandardButton TCvnMainForm::ShowMessage(QWidget* pParent, QMessageBox::Icon eIcon,
                                                      const QString& caption, const QString& text,
                                                      QMessageBox::StandardButtons buttons)
{
    // Looked at before a QMessageBox is created, so with a hook set no window opens and nothing
    // waits for an answer.
    if (MessageBoxHook)
        return MessageBoxHook(pParent, eIcon, caption, text, buttons);
    QMessageBox box(eIcon, caption, text, buttons, pParent);
    // Must come before exec(), which lays the box out and shows it.
    KeepLinesWhole(box, text);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}
