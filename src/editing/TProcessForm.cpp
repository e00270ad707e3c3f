// SPDX-License-Identifier: GPL-3.0-or-later
// TProcessForm: smoothing, rippling, modulation and constant curves with a
// live preview in the main window's graph.

#include "TProcessForm.h"

#include "DialogPlacement.h"
#include "GraphView.h"
#include "RandomCurves.h"
#include "SoundProject.h"

#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSlider>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace
{

struct KindSetup
{
    const char* caption;
    bool bTrackBar2; // TrackBar2 shown
    bool bImage1;    // Image1 shown
};

// Indexed directly by ProcessKind, so the rows must stay in the order of its values.
const KindSetup KindSetups[] = {
    {"Smoothing", false, false},
    {"Rippling", true, true},
    {"Modulation", true, false},
    {"Constant", false, false},
};

constexpr int BesideGap = 8; // pixels between the frames of the main window and the dialog
constexpr int TrackBarMaximum = 20;
constexpr int TrackBarInitial = 5;
constexpr int ResponsePoints = 500;
constexpr int RipplePower = 20;
constexpr int RippleFilterSteps = 100;

} // namespace

// --- SineOscillator ---------------------------------------------------------------------

void SineOscillator::SetUp(double dAmp, double w, double dPhase)
{
    m_dAmp = dAmp;
    m_dCos = std::cos(w);
    // The root is never negative, so it equals sin(w) only for w between 0 and pi.
    m_dSin = std::sqrt(1 - m_dCos * m_dCos);
    m_dX = dAmp * std::sin(dPhase);
    m_dY = dAmp * std::cos(dPhase);
}

// Returns the point as it was before the rotation, so the first call after SetUp gives dAmp *
// sin(dPhase). The phase falls by w per step: with amplitude 1, phase 0 and w = pi/2, (x, y) goes
// from (0, 1) to (-1, 0).
double SineOscillator::Step(double* pY)
{
    // Both new coordinates need the old x, which the next assignment overwrites.
    const double x = m_dX;
    if (pY != nullptr) *pY = m_dY;
    // Rotate (x, y) by one step.
    m_dX = x * m_dCos - m_dY * m_dSin;
    m_dY = x * m_dSin + m_dY * m_dCos;
    return x;
}

// --- Construction -----------------------------------------------------------------------

TProcessForm::TProcessForm(QWidget* pParent) : QDialog(pParent)
{
    // The track bars get their initial values before the signals are connected, so building the
    // dialog starts no processing.
    CreateComponents();
    ConnectHandlers();
}

void TProcessForm::CreateComponents()
{
    setObjectName("ProcessForm");
    setWindowTitle("Process");
    setFont(QFont("DejaVu Sans", 8));
    setModal(true);
    // A fixed dialog: a title and a close box, nothing to minimise or maximise.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    // The client area of the form as designed: 208 x 268 less its borders.
    setFixedSize(200, 234);
    move(623, 145);
    const QString hint = "Tweak the control(s) and watch how graphs changes in the main window";
    setProperty("hint", hint);
    setToolTip(hint); // the controls show the form's hint

    auto makeTrackBar = [this](const char* name, int y)
    {
        auto* pBar = new QSlider(Qt::Horizontal, this);
        pBar->setObjectName(name);
        pBar->setGeometry(16, y, 169, 21);
        pBar->setRange(0, TrackBarMaximum);
        pBar->setValue(TrackBarInitial);
        pBar->setPageStep(1);
        pBar->setSingleStep(1);
        pBar->setTickInterval(1);
        pBar->setTickPosition(QSlider::TicksAbove);
        return pBar;
    };
    TrackBar1 = makeTrackBar("TrackBar1", 28);

    // The button panel along the bottom, the response image above it.
    Panel1 = new QFrame(this);
    Panel1->setObjectName("Panel1");
    Panel1->setGeometry(0, height() - 50, 200, 50);
    Image1 = new QLabel(this);
    Image1->setObjectName("Image1");
    // At the fixed height of 234 the panel starts at 184 and the image at 118, so the image ends
    // where the panel begins. TrackBar2, from 85 to 106, stays clear of it.
    Image1->setGeometry(0, height() - 50 - 66, 200, 66);

    ApplyButton = new QPushButton("&Apply", Panel1);
    ApplyButton->setObjectName("ApplyButton");
    ApplyButton->setGeometry(24, 13, 75, 25);
    ApplyButton->setDefault(true);
    CancelButton = new QPushButton("&Cancel", Panel1);
    CancelButton->setObjectName("CancelButton");
    CancelButton->setGeometry(112, 13, 75, 25);
    // Otherwise Cancel would become the default button on getting the focus, and Enter would no
    // longer apply.
    CancelButton->setAutoDefault(false);

    TrackBar2 = makeTrackBar("TrackBar2", 85);
}

void TProcessForm::ConnectHandlers()
{
    connect(TrackBar1, &QSlider::valueChanged, this, &TProcessForm::TrackBar1Change);
    // Both bars share one handler because each result is computed from both positions.
    connect(TrackBar2, &QSlider::valueChanged, this, &TProcessForm::TrackBar1Change);
    // The curve already holds the previewed result, so applying only closes the dialog.
    connect(ApplyButton, &QPushButton::clicked, this, [this] { done(ApplyResult); });
    connect(CancelButton, &QPushButton::clicked, this, &TProcessForm::CancelButtonClick);
}

// --- One use --------------------------------------------------------------------------------

void TProcessForm::SetCurve(Block& curve, const Block* pModulation)
{
    m_pCurve = &curve;
    // Only the pointers are kept: both blocks must stay valid while the dialog works on them.
    m_pModulation = pModulation;
    // The copy is the starting point of every preview and what Cancel restores, so this must run
    // before the curve is changed.
    m_Saved.Resize(curve.GetSize());
    if (curve.GetSize() > 0) m_Saved.CopyRange(curve, 0, -1, 0);
}

void TProcessForm::SetOperation(ProcessKind eKind, int iGraph)
{
    m_eKind = eKind;
    // A kind beyond the table keeps the present title and controls.
    if (eKind <= pkConstant)
    {
        const KindSetup& setup = KindSetups[eKind];
        setWindowTitle(setup.caption);
        TrackBar2->setVisible(setup.bTrackBar2);
        Image1->setVisible(setup.bImage1);
    }
    m_iGraph = iGraph;
}

void TProcessForm::SetRange(double dMin, double dMax)
{
    m_dMin = dMin;
    m_dMax = dMax;
}

void TProcessForm::SetGraphRepainter(std::function<void(int)> repaint)
{
    m_Repaint = std::move(repaint);
}

// --- Handlers ---------------------------------------------------------------------------------

void TProcessForm::SetKeptClear(QWidget* pArea)
{
    if (m_pKeptClear) m_pKeptClear->window()->removeEventFilter(this);
    m_pKeptClear = pArea;
    if (m_pKeptClear) m_pKeptClear->window()->installEventFilter(this);
}

// Beside the kept area's window, on the screen that window is on. A dialog
// never shown has no frame yet: its frame is taken to be as wide as the
// window's.
void TProcessForm::PlaceBesideKeptClear()
{
    if (m_pKeptClear == nullptr) return;
    const QWidget* pOwner = m_pKeptClear->window();
    const QScreen* pScreen = pOwner->screen();
    if (pScreen == nullptr) return;
    const QRect ownerFrame = pOwner->frameGeometry();
    QMargins margins(geometry().left() - frameGeometry().left(),
                     geometry().top() - frameGeometry().top(),
                     frameGeometry().right() - geometry().right(),
                     frameGeometry().bottom() - geometry().bottom());
    const bool bFramed = !margins.isNull();
    if (!bFramed)
        margins = QMargins(pOwner->geometry().left() - ownerFrame.left(),
                           pOwner->geometry().top() - ownerFrame.top(),
                           ownerFrame.right() - pOwner->geometry().right(),
                           ownerFrame.bottom() - pOwner->geometry().bottom());
    const QSize frame = size().grownBy(margins);
    const QRect clear(m_pKeptClear->mapToGlobal(QPoint(0, 0)), m_pKeptClear->size());
    const QPoint at =
        PlaceBeside(ownerFrame, clear, frame, pScreen->availableGeometry(), BesideGap);
    // A window without a frame yet is placed by its client area.
    move(bFramed ? at : at + QPoint(margins.left(), margins.top()));
}

bool TProcessForm::eventFilter(QObject* pWatched, QEvent* pEvent)
{
    // The window moved while the dialog is open: the dialog goes with it.
    // (Once the move has been handled, when the window's frame is where it
    // went.)
    if (pEvent->type() == QEvent::Move && isVisible() && m_pKeptClear &&
        pWatched == m_pKeptClear->window())
        QMetaObject::invokeMethod(this, &TProcessForm::PlaceBesideKeptClear, Qt::QueuedConnection);
    return QDialog::eventFilter(pWatched, pEvent);
}

void TProcessForm::showEvent(QShowEvent* pEvent)
{
    PlaceBesideKeptClear();
    QDialog::showEvent(pEvent);
    TrackBar1->setFocus(); // the arrow keys move the first track bar at once
    // Applied as soon as the dialog shows, whether or not the window system
    // activates it; the activation that follows the show is not a new one.
    TrackBar1Change();
    m_bShownUnactivated = true;
}

bool TProcessForm::event(QEvent* pEvent)
{
    if (pEvent->type() == QEvent::WindowActivate)
    {
        // The first activation after a show only clears the flag; a later one, when the user comes
        // back to the dialog, computes the preview again.
        if (m_bShownUnactivated)
            m_bShownUnactivated = false;
        else
            FormActivate();
    }
    return QDialog::event(pEvent);
}

void TProcessForm::FormActivate()
{
    TrackBar1Change();
}

// Restores the curve from the copy, processes it in place, clips it and repaints the graph.
// Because of the restore, moving a bar back and forth does not pile up effects.
void TProcessForm::TrackBar1Change()
{
    if (m_pCurve == nullptr || m_pCurve->GetSize() == 0 || m_Saved.GetSize() != m_pCurve->GetSize())
        return; // nothing bound yet
    // Positions become fractions from 0 to 1; the initial 5 of 20 gives 0.25. Without the cast,
    // integer division would give 0 everywhere but at the right end.
    const double t1 = static_cast<double>(TrackBar1->value()) / TrackBar1->maximum();
    const double t2 = static_cast<double>(TrackBar2->value()) / TrackBar2->maximum();

    Block response(ResponsePoints);
    CBlockFilter filter;
    const double e = std::numbers::e;
    // The argument runs from 0.898 at t1 = 0 to 0.998 at t1 = 1, so it stays below 1; the initial
    // 0.25 gives about 0.924.
    OnePoleSmoother smoother(std::log(std::exp(0.9) + t1 * (e - std::exp(0.9))) - 0.002);
    SineOscillator oscillator;

    // Every call starts again from the copy.
    Block& curve = *m_pCurve;
    curve.CopyRange(m_Saved, 0, -1, 0);
    double* p = curve.m_pData;
    const int n = curve.GetSize();

    switch (m_eKind)
    {
    case pkSmoothing:
        for (int i = 0; i < n; ++i)
            p[i] = smoother.Step(p[i]);
        break;
    case pkRippling:
    {
        // The second argument is half the first at every position: t1 = 0.25 gives 0.13 and 0.065.
        // The added constants keep both above zero at the left end.
        filter.DesignBandPass(0.5 * t1 + 0.005, 0.25 * t1 + 0.0025, RipplePower);
        filter.GetResponse(response);
        BlockExtrema extrema;
        response.GetMinMax(extrema, 0, -1);
        const double peak = extrema.dMax;
        // Equal bounds make DrawBlock find the range itself and leave out the labels; zero
        // divisions give a silver ground without a grid.
        DrawBlockOnImage(response, *Image1, 0.0, 0.0, 0, 0);
        filter.Apply(curve, nullptr, nullptr, RippleFilterSteps);
        // Dividing by the response's peak evens out the filter's own gain, so the strength follows
        // t2: 0.25 gives 2.5 / peak.
        const double k = 10 * t2 / peak;
        // The original is added last, so it is neither filtered nor scaled; at t2 = 0 the factor
        // is 0 and no ripple is added.
        curve.RemoveMean().Scale(k).Add(m_Saved);
        break;
    }
    case pkModulation:
    {
        const double phi = RandomInt(5);
        // Radians per sample for a frequency of 1 Hz at t2 = 0 up to 1000 Hz at t2 = 1, on a
        // logarithmic scale; the initial 0.25 gives about 5.6 Hz.
        const double w = std::pow(10.0, 3 * t2) * 2 * std::numbers::pi / SampleRate;
        oscillator.SetUp(1.0, w, phi);
        // Points beyond a shorter modulation curve have no modulation.
        const int m = m_pModulation ? std::min(n, m_pModulation->GetSize()) : 0;
        const double* pModulation = m_pModulation ? m_pModulation->m_pData : nullptr;
        for (int i = 0; i < m; ++i)
        {
            const double o = oscillator.Step();
            // The gain swings around 1, and t1 = 0 leaves the curve as it was. A modulation of 0.5
            // with o = -1 and t1 = 0.25 gives a factor of 0.875.
            p[i] = (pModulation[i] * o * t1 + 1.0) * p[i];
        }
        break;
    }
    case pkConstant:
        curve.Fill(m_dMin + t1 * (m_dMax - m_dMin), 0, -1);
        break;
    }

    // Rippling and modulation can push values past the graph's range, so clipping comes after the
    // switch and before the repaint.
    curve.Clip(m_dMin, m_dMax);
    RepaintGraph();
}

void TProcessForm::CancelButtonClick()
{
    // Without a matching copy there is nothing to restore, and the dialog just closes.
    if (m_pCurve != nullptr && m_Saved.GetSize() == m_pCurve->GetSize() && m_Saved.GetSize() > 0)
    {
        m_pCurve->CopyRange(m_Saved, 0, -1, 0);
        RepaintGraph();
    }
    done(CancelResult);
}

// QDialog calls this for Escape and the close box; without the override, those would leave the
// previewed values in the curve.
void TProcessForm::reject()
{
    CancelButtonClick();
}

void TProcessForm::RepaintGraph()
{
    if (m_Repaint) m_Repaint(m_iGraph);
}
