// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's graph popup menus: their items, and the handlers that run
// the curve operations (src/editing/) on the graphs' curves. Every change
// discards the rendering and repaints the changed graph. Also the graphs'
// zoom (the wheel, "Zoom to fit" and the key 0), the readout of the point
// under the pointer and the note grid of the frequency graph.

#include "CurveOperations.h"
#include "GraphReadout.h"
#include "TCvnMainForm.h"
#include "TPaintBox.h"
#include "TProcessForm.h"

#include <QAction>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QSettings>
#include <QShortcut>

#include <cmath>
#include <initializer_list>

namespace
{

// One menu item: component name, caption with its mnemonic, handler.
struct MenuItemSetup
{
    // Set as the Qt object name, so findChild can find the item by it; it isn't shown to the user.
    const char* name;
    // An ampersand stands before the mnemonic letter, as in "S&nap to notes", where S already
    // belongs to "&Smooth" above it.
    const char* caption;
    // A plain member function without arguments, so the handler reads nothing from the action and
    // must know its graph itself.
    void (TCvnMainForm::*handler)();
};

// The menu owns the actions it creates here. The items appear in the order of the list, so the
// list order is the menu order.
void AddItems(TCvnMainForm* pForm, QMenu* pMenu, std::initializer_list<MenuItemSetup> items)
{
    for (const MenuItemSetup& item : items)
    {
        QAction* pItem = pMenu->addAction(item.caption);
        pItem->setObjectName(item.name);
        // The connection drops the checked flag that triggered carries, since the handlers take no
        // argument. With the form as receiver, it ends when either object is destroyed.
        QObject::connect(pItem, &QAction::triggered, pForm, item.handler);
    }
}

// A "Copy to" submenu: the item that opens it carries the component name.
QMenu* AddSubmenu(QMenu* pMenu, const char* name, const char* caption)
{
    QMenu* pSubmenu = pMenu->addMenu(caption);
    pSubmenu->setObjectName(name);
    // The menu and its action now share one name, so a lookup by name tells them apart by type,
    // QMenu or QAction.
    pSubmenu->menuAction()->setObjectName(name);
    return pSubmenu;
}

// Indices into m_Graphs. They must keep the order in which the constructor fills that array, or a
// menu would change another graph's curve.
constexpr int Amplitude = 0;
constexpr int Frequency = 1;
constexpr int Distortion = 2;
constexpr int Modulation = 3;

// One notch of the wheel (120 eighths of a degree) with Ctrl shows a quarter
// fewer points; without Ctrl it scrolls an eighth of the points shown.
constexpr double ZoomPerNotch = 1.25;
constexpr double ScrollPerNotch = 0.125;
constexpr double Notch = 120.0;

// Where "Show notes" is kept between runs.
constexpr const char* ShowNotesKey = "Graphs/ShowNotes";

// The message line shows the pointer's readout while there is one, else
// its own message; it is hidden with neither.
void ShowMessageLine(QLabel& line, const QString& readout, const QString& message)
{
    const QString& text = readout.isEmpty() ? message : readout;
    line.setText(text);
    line.setVisible(!text.isEmpty());
}

// The program's settings of the user.
class ProgramSettings : public QSettings
{
public:
    ProgramSettings() : QSettings(QSettings::UserScope, "Corvane", "Corvane") {}
};

} // namespace

void TCvnMainForm::CreateGraphMenuItems()
{
    using F = TCvnMainForm;
    // Mnemonics: the first letter of each caption not taken by an item above
    // it in the same menu.
    AddItems(this, FreqPopupMenu,
             {{"Smooth1", "&Smooth", &F::Smooth1Click},
              {"Snaptonotes1", "S&nap to notes", &F::Snaptonotes1Click},
              {"AddRipple1", "&Add Ripple", &F::AddRipple1Click},
              {"Modulation1", "&Modulation", &F::Modulation1Click},
              {"Constant1", "&Constant", &F::Constant1Click},
              {"Reverse1", "&Reverse", &F::Reverse1Click}});
    AddItems(this, AddSubmenu(FreqPopupMenu, "Copyto3", "C&opy to"),
             {{"FreqToAmplitudeCopy", "&Amplitude", &F::FreqToAmplitudeCopyClick},
              {"FreqToModulationCopy", "&Modulation", &F::FreqToModulationCopyClick},
              {"FreqToDistortionCopy", "&Distortion", &F::FreqToDistortionCopyClick}});

    AddItems(this, AmplPopupMenu,
             {{"AmplSmoothItem", "&Smooth", &F::AmplSmoothItemClick},
              {"AmplRippleItem", "&Add Ripple", &F::AmplRippleItemClick},
              {"AmplModulItem", "&Modulation", &F::AmplModulItemClick},
              {"AmplConstantItem", "&Constant", &F::AmplConstantItemClick},
              {"AmplReverseItem", "&Reverse", &F::AmplReverseItemClick}});
    AddItems(this, AddSubmenu(AmplPopupMenu, "Copyto2", "C&opy to"),
             {{"AmplToFrequencyCopy", "&Frequency", &F::AmplToFrequencyCopyClick},
              {"AmplToModulationCopy", "&Modulation", &F::AmplToModulationCopyClick},
              {"AmplToDistortionCopy", "&Distortion", &F::AmplToDistortionCopyClick}});

    AddItems(this, ModlPopupMenu,
             {{"ModlSmoothItem", "&Smooth", &F::ModlSmoothItemClick},
              {"ModlConstantItem", "&Constant", &F::ModlConstantItemClick},
              {"ModlReverseItem", "&Reverse", &F::ModlReverseItemClick}});
    AddItems(this, AddSubmenu(ModlPopupMenu, "Copyto1", "C&opy to"),
             {{"ModlToAmplitudeCopy", "&Amplitude", &F::ModlToAmplitudeCopyClick},
              {"ModlToFrequencyCopy", "&Frequency", &F::ModlToFrequencyCopyClick},
              {"ModlToDistortionCopy", "&Distortion", &F::ModlToDistortionCopyClick}});

    AddItems(this, DistPopupMenu,
             {{"DistConstantItem", "&Constant", &F::DistConstantItemClick},
              {"DistRevertItem", "&Revert", &F::DistRevertItemClick}});
    AddItems(this, AddSubmenu(DistPopupMenu, "DistCopytoItem", "C&opy to"),
             {{"DistToAmplitudeCopy", "&Amplitude", &F::DistToAmplitudeCopyClick},
              {"DistToFrequencyCopy", "&Frequency", &F::DistToFrequencyCopyClick},
              {"DistToModualtionCopy", "&Modualtion", &F::DistToModualtionCopyClick}});

    CreateGraphViewItems();
}

// --- Zoom, readout and notes ---------------------------------------------------------------

void TCvnMainForm::CreateGraphViewItems()
{
    TPaintBox* const boxes[] = {AmplPaintBox, FreqPaintBox, DistPaintBox, ModlPaintBox};
    QMenu* const menus[] = {AmplPopupMenu, FreqPopupMenu, DistPopupMenu, ModlPopupMenu};
    const char* const names[] = {"AmplZoomToFitItem", "FreqZoomToFitItem", "DistZoomToFitItem",
                                 "ModlZoomToFitItem"};
    for (int i = 0; i < 4; ++i)
    {
        m_Graphs[i].SetZoom(&m_Zoom);
        menus[i]->addSeparator();
        QAction* pItem = menus[i]->addAction("&Zoom to fit");
        pItem->setObjectName(names[i]);
        // The key is the window's (over a graph); the menu only shows it.
        pItem->setShortcut(QKeySequence(Qt::Key_0));
        pItem->setShortcutContext(Qt::WidgetShortcut);
        connect(pItem, &QAction::triggered, this, &TCvnMainForm::ZoomToFitItemClick);
        boxes[i]->OnWheel = [this, i](int x, int iDelta, Qt::KeyboardModifiers keys)
        { return GraphWheel(i, x, iDelta, keys); };
        boxes[i]->OnLeave = [this, i] { GraphLeave(i); };
    }
    m_pZoomKey = new QShortcut(QKeySequence(Qt::Key_0), this);
    m_pZoomKey->setObjectName("ZoomToFitKey");
    m_pZoomKey->setEnabled(false); // until the pointer is over a graph
    connect(m_pZoomKey, &QShortcut::activated, this, &TCvnMainForm::ZoomToFitItemClick);

    FreqShowNotesItem = FreqPopupMenu->addAction("S&how notes");
    FreqShowNotesItem->setObjectName("FreqShowNotesItem");
    FreqShowNotesItem->setCheckable(true);
    FreqShowNotesItem->setChecked(ProgramSettings().value(ShowNotesKey, false).toBool());
    m_Graphs[Frequency].SetNotesShown(FreqShowNotesItem->isChecked());
    connect(FreqShowNotesItem, &QAction::triggered, this, &TCvnMainForm::FreqShowNotesItemClick);
}

bool TCvnMainForm::GraphWheel(int iIndex, int x, int iDelta, Qt::KeyboardModifiers keys)
{
    const bool bZoom = keys.testFlag(Qt::ControlModifier);
    if (!bZoom && m_Zoom.IsWhole()) return false; // nothing to scroll
    // A stroke keeps the points it maps to until it ends.
    for (const GraphView& view : m_Graphs)
        if (view.m_bDrawing) return true;
    const double notches = iDelta / Notch;
    const bool bChanged =
        bZoom ? m_Zoom.ZoomAbout(x, m_Graphs[iIndex].GetPaintBox()->width(),
                                 std::pow(ZoomPerNotch, notches))
              : m_Zoom.Scroll(-std::llround(m_Zoom.Count() * ScrollPerNotch * notches));
    if (bChanged)
    {
        RepaintGraph(-1);
        ShowReadout(iIndex, x);
    }
    return true;
}

void TCvnMainForm::ZoomToFitItemClick()
{
    for (const GraphView& view : m_Graphs)
        if (view.m_bDrawing) return;
    if (m_Zoom.Fit()) RepaintGraph(-1);
}

void TCvnMainForm::FreqShowNotesItemClick()
{
    const bool bShown = FreqShowNotesItem->isChecked();
    m_Graphs[Frequency].SetNotesShown(bShown);
    ProgramSettings().setValue(ShowNotesKey, bShown);
    RepaintGraph(Frequency);
}

bool TCvnMainForm::ShiftHeld(int iIndex) const
{
    const auto* pBox = static_cast<const TPaintBox*>(m_Graphs[iIndex].GetPaintBox());
    return pBox != nullptr && pBox->EventModifiers().testFlag(Qt::ShiftModifier);
}

void TCvnMainForm::ShowReadout(int iIndex, int x)
{
    static constexpr ReadoutUnit Units[] = {ReadoutUnit::Decibels, ReadoutUnit::Hertz,
                                            ReadoutUnit::Weight, ReadoutUnit::Weight};
    m_iPointerGraph = iIndex;
    m_pZoomKey->setEnabled(true);
    const GraphView& view = m_Graphs[iIndex];
    std::int64_t index = 0;
    double value = 0.0;
    m_sReadout.clear();
    if (view.Reading(x, index, value))
    {
        double dMin = 0.0;
        double dMax = 0.0;
        view.GetRange(dMin, dMax);
        const double seconds =
            PointSeconds(index, view.GetCurve().GetSize(), m_Project.CurrentDuration);
        // Part by part on lines of their own: the line is as narrow as the panel.
        m_sReadout = QString::fromStdString(ReadoutText(Units[iIndex], seconds, value, dMax, true));
    }
    ShowMessageLine(*MessageLabel, m_sReadout, m_sMessage);
}

void TCvnMainForm::GraphLeave(int iIndex)
{
    if (m_iPointerGraph != iIndex) return;
    m_iPointerGraph = -1;
    m_pZoomKey->setEnabled(false);
    m_sReadout.clear();
    ShowMessageLine(*MessageLabel, m_sReadout, m_sMessage);
}

void TCvnMainForm::SetMessageLine(const QString& text)
{
    m_sMessage = text;
    ShowMessageLine(*MessageLabel, m_sReadout, m_sMessage);
}

// --- Operations -------------------------------------------------------------------------

void TCvnMainForm::SetProcessForm(TProcessForm* pForm)
{
    m_pProcessForm = pForm;
    if (!pForm) return;
    // The dialog's preview changes the curve: a loop that plays renders it.
    pForm->SetGraphRepainter([this](int iGraph) {
        RepaintGraph(iGraph);
        RenderForLoop();
    });
    pForm->SetKeptClear(PaintPanel); // it opens beside the window, off the graphs
}

// Runs the process dialog on one graph's curve. True is returned only when the user applied the
// result; a missing dialog or a cancelled one gives false and leaves no step in the history.
bool TCvnMainForm::ProcessCurve(ProcessKind eKind, GraphView& view, int iGraph)
{
    if (!m_pProcessForm) return false;
    // Ends a stroke before the modal dialog opens: the stroke becomes a step of its own, and no
    // later mouse move draws into the curve being previewed.
    EndStrokes();
    Block& curve = view.GetCurve();
    // Only the modulation operation gets the modulating curve; the others get null.
    m_pProcessForm->SetCurve(curve, eKind == pkModulation ? &m_Project.Modulation : nullptr);
    m_pProcessForm->SetOperation(eKind, iGraph);
    double dMin = 0.0;
    double dMax = 0.0;
    // The range is the one the graph shows at this moment, so with Bass on, the frequency dialog
    // works in the Bass range.
    view.GetRange(dMin, dMax);
    m_pProcessForm->SetRange(dMin, dMax);
    // Must be taken before exec: the preview writes into the curve, so a later snapshot would
    // already hold the result and Record would find no difference.
    const ProjectBefore before = m_History.Before(GraphCurve(iGraph));
    // The dialog previews on the curve itself and puts its copy back on
    // Cancel; only an applied result makes the rendering stale.
    if (m_pProcessForm->exec() != TProcessForm::ApplyResult) return false;
    // Pushes nothing when the applied result equals the curve as it was; the rendering is dropped
    // all the same.
    m_History.Record<ProcessCommand>(before, iGraph);
    DiscardRendering();
    return true;
}

// Shows the order that CopyGraph and Snaptonotes1Click keep too: end strokes, take the snapshot,
// change the curve, record, discard the rendering, repaint.
void TCvnMainForm::ReverseGraph(int iGraph)
{
    EndStrokes();
    const ProjectBefore before = m_History.Before(GraphCurve(iGraph));
    ReverseCurve(m_Graphs[iGraph].GetCurve());
    m_History.Record<CurveOperationCommand>(before, iGraph);
    DiscardRendering();
    RepaintGraph(iGraph);
}

// The destination comes first, as in an assignment: CopyGraph(Amplitude, Frequency) writes the
// amplitude curve.
void TCvnMainForm::CopyGraph(int iDestination, int iSource)
{
    EndStrokes();
    // Of the curves, only the destination's is in the snapshot, because the source is just read.
    const ProjectBefore before = m_History.Before(GraphCurve(iDestination));
    // The views are passed rather than bare curves, so that the value range of each graph is at
    // hand along with its data.
    CopyCurve(m_Graphs[iDestination], m_Graphs[iSource]);
    m_History.Record<CurveOperationCommand>(before, iDestination);
    DiscardRendering();
    RepaintGraph(iDestination);
}

// --- Frequency graph ------------------------------------------------------------------------

void TCvnMainForm::Smooth1Click()
{
    // The returned flag isn't needed: when the result is applied, ProcessCurve has already
    // recorded it and discarded the rendering.
    ProcessCurve(pkSmoothing, m_Graphs[Frequency], Frequency);
}
void TCvnMainForm::AddRipple1Click()
{
    ProcessCurve(pkRippling, m_Graphs[Frequency], Frequency);
}
void TCvnMainForm::Modulation1Click()
{
    ProcessCurve(pkModulation, m_Graphs[Frequency], Frequency);
}
void TCvnMainForm::Constant1Click()
{
    ProcessCurve(pkConstant, m_Graphs[Frequency], Frequency);
}
void TCvnMainForm::Reverse1Click()
{
    ReverseGraph(Frequency);
}
void TCvnMainForm::FreqToAmplitudeCopyClick()
{
    CopyGraph(Amplitude, Frequency);
}
void TCvnMainForm::FreqToModulationCopyClick()
{
    // Writing this graph also replaces the curve that the Modulation items of the amplitude and
    // frequency menus apply next, since both use m_Project.Modulation.
    CopyGraph(Modulation, Frequency);
}
void TCvnMainForm::FreqToDistortionCopyClick()
{
    CopyGraph(Distortion, Frequency);
}

void TCvnMainForm::Snaptonotes1Click()
{
    EndStrokes();
    const ProjectBefore before = m_History.Before(GraphCurve(Frequency));
    // Works on the project's block directly. It is the same block that graph 1 shows, so the
    // snapshot and the repaint for Frequency cover it.
    SnapToNotes(m_Project.CurrentFrequency);
    m_History.Record<CurveOperationCommand>(before, Frequency);
    DiscardRendering();
    RepaintGraph(Frequency);
}

// --- Amplitude graph ------------------------------------------------------------------------

void TCvnMainForm::AmplSmoothItemClick()
{
    ProcessCurve(pkSmoothing, m_Graphs[Amplitude], Amplitude);
}
void TCvnMainForm::AmplRippleItemClick()
{
    ProcessCurve(pkRippling, m_Graphs[Amplitude], Amplitude);
}
void TCvnMainForm::AmplModulItemClick()
{
    ProcessCurve(pkModulation, m_Graphs[Amplitude], Amplitude);
}
void TCvnMainForm::AmplConstantItemClick()
{
    ProcessCurve(pkConstant, m_Graphs[Amplitude], Amplitude);
}
void TCvnMainForm::AmplReverseItemClick()
{
    ReverseGraph(Amplitude);
}
void TCvnMainForm::AmplToFrequencyCopyClick()
{
    CopyGraph(Frequency, Amplitude);
}
void TCvnMainForm::AmplToModulationCopyClick()
{
    CopyGraph(Modulation, Amplitude);
}
void TCvnMainForm::AmplToDistortionCopyClick()
{
    CopyGraph(Distortion, Amplitude);
}

// --- Modulation graph -----------------------------------------------------------------------

void TCvnMainForm::ModlSmoothItemClick()
{
    ProcessCurve(pkSmoothing, m_Graphs[Modulation], Modulation);
}
void TCvnMainForm::ModlConstantItemClick()
{
    ProcessCurve(pkConstant, m_Graphs[Modulation], Modulation);
}
void TCvnMainForm::ModlReverseItemClick()
{
    ReverseGraph(Modulation);
}
void TCvnMainForm::ModlToAmplitudeCopyClick()
{
    CopyGraph(Amplitude, Modulation);
}
void TCvnMainForm::ModlToFrequencyCopyClick()
{
    CopyGraph(Frequency, Modulation);
}
void TCvnMainForm::ModlToDistortionCopyClick()
{
    CopyGraph(Distortion, Modulation);
}

// --- Distortion graph -----------------------------------------------------------------------

void TCvnMainForm::DistConstantItemClick()
{
    // ProcessCurve reads the range from the view, here the unit range set in FormCreate.
    ProcessCurve(pkConstant, m_Graphs[Distortion], Distortion);
}
void TCvnMainForm::DistRevertItemClick()
{
    ReverseGraph(Distortion);
}
void TCvnMainForm::DistToAmplitudeCopyClick()
{
    CopyGraph(Amplitude, Distortion);
}
void TCvnMainForm::DistToFrequencyCopyClick()
{
    CopyGraph(Frequency, Distortion);
}
void TCvnMainForm::DistToModualtionCopyClick()
{
    CopyGraph(Modulation, Distortion);
}
