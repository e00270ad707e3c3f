// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// TProcessForm: the modal dialog behind Smooth, Add Ripple, Modulation and
// Constant. It keeps a copy of the curve it works on and, whenever a track bar
// moves, rebuilds the curve from that copy with the chosen operation, clips it
// to the graph's range and has the graph repainted, so the user watches the
// result live. Apply keeps the result; Cancel, Escape and the close box put
// the copy back. One instance lives as long as the program; the track bars
// keep their positions between uses. The curve and the modulation curve are
// not owned and must stay alive while the dialog works on them.

#include "Block.h"

#include <QDialog>

#include <cstdint>
#include <functional>

class QLabel;
class QPushButton;
class QSlider;
class QWidget;

// The operation of one use of the dialog; stored in one byte.
enum ProcessKind : std::uint8_t
{
    pkSmoothing = 0,  // one-pole low-pass run forward once
    pkRippling = 1,   // the band-passed curve, scaled, added to it
    pkModulation = 2, // multiplied by a sine whose depth the modulation curve sets
    pkConstant = 3,   // one value from the bottom to the top of the range
};

// One-pole low-pass: y = a*y[n-1] + (1 - a)*x, starting from zero.
class OnePoleSmoother
{
public:
    explicit OnePoleSmoother(double a) : m_dState(0.0), m_dA(a), m_dB(1.0 - a) {}

    double Step(double x)
    {
        m_dState = m_dState * m_dA + x * m_dB; // the state becomes the output
        return m_dState;
    }

    double m_dState; // the last output
    double m_dA;     // the coefficient a
    double m_dB;     // 1 - a
};

// A sine by rotation: after SetUp(A, w, phi) the steps return A*sin(phi - n*w)
// for n = 0, 1, 2, ... (0 < w < pi).
class SineOscillator
{
public:
    void SetUp(double dAmp, double w, double dPhase);
    // Returns the current output (and the quadrature value through pY), then
    // rotates by one step.
    double Step(double* pY = nullptr);

    double m_dX = 0.0;   // the current output
    double m_dY = 0.0;   // the quadrature value
    double m_dCos = 0.0; // cos w
    double m_dSin = 0.0; // sqrt(1 - cos^2 w)
    double m_dAmp = 0.0; // the amplitude
};

class TProcessForm : public QDialog
{
    Q_OBJECT
public:
    explicit TProcessForm(QWidget* pParent = nullptr);

    // --- One use: SetCurve, SetOperation, SetRange, then exec() -------------
    // Binds the curve (and, for pkModulation, the modulation curve; else null)
    // and keeps a copy of its present state.
    void SetCurve(Block& curve, const Block* pModulation);
    // Sets the operation (caption, visible controls) and the graph to repaint.
    void SetOperation(ProcessKind eKind, int iGraph);
    // The graph's range; every result is clipped to it.
    void SetRange(double dMin, double dMax);

    // Asks the owner of the graphs to repaint graph iGraph; set once at start-up.
    void SetGraphRepainter(std::function<void(int iGraph)> repaint);
    // The area the dialog keeps clear (the graphs; not owned, it must
    // outlive the dialog): it opens beside that area's window (PlaceBeside)
    // and follows the window while it moves.
    void SetKeptClear(QWidget* pArea);
    // The curve being processed, or null before the first SetCurve.
    const Block* Curve() const { return m_pCurve; }

    // Modal results.
    static constexpr int ApplyResult = 1;
    static constexpr int CancelResult = 2;
    // Escape and the window's close box end the dialog as Cancel does.
    void reject() override;

    // --- Components ------------------------------------------------------------
    QSlider* TrackBar1;
    QLabel* Image1;
    QWidget* Panel1;
    QPushButton* ApplyButton;
    QPushButton* CancelButton;
    QSlider* TrackBar2;

protected:
    bool event(QEvent* pEvent) override;
    bool eventFilter(QObject* pWatched, QEvent* pEvent) override;
    void showEvent(QShowEvent* pEvent) override;

private:
    void CreateComponents();
    void ConnectHandlers();
    // Handlers.
    void FormActivate();
    void TrackBar1Change(); // both track bars: rebuilds the curve from the copy
    void CancelButtonClick();
    void RepaintGraph();
    void PlaceBesideKeptClear();

    Block m_Saved;                        // the curve as SetCurve found it; owned
    Block* m_pCurve = nullptr;            // the curve being processed
    const Block* m_pModulation = nullptr; // the modulation curve for pkModulation
    int m_iGraph = -1;                    // graph index passed to the repainter
    double m_dMin = 0.0;                  // the graph's range
    double m_dMax = 0.0;
    ProcessKind m_eKind = pkSmoothing;  // the operation
    std::function<void(int)> m_Repaint; // repaints a graph of the main window
    bool m_bShownUnactivated = false;   // applied on show; the activation that follows is not new
    QWidget* m_pKeptClear = nullptr;    // the area the dialog opens beside
};
