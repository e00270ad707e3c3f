// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Graph views and the plot routine. A GraphView binds one curve of the sound
// project to the paint box it is drawn on and edited in, with the value range
// the graph shows and the state of a mouse stroke. DrawBlock draws any Block
// into a rectangle of a canvas; the main window's graphs, the preview and the
// process dialog all draw with it. Neither the curve nor the paint box is
// owned; both must outlive the view.

#include "Block.h"

#include <cstdint>
#include <string>
#include <vector>

class QImage;
class QLabel;
class QPainter;
class QWidget;
class TimeZoom;

// A rectangle of pixels; right and bottom are exclusive.
struct PlotRect
{
    int left;
    int top;
    int right;
    int bottom;
};

// A faint horizontal line across a plot at a value of its range, under the
// curve; a strong one may carry a name, written above its left end.
struct PlotGuide
{
    double dValue;
    bool bStrong;
    std::string name; // empty: none
};

class GraphView
{
public:
    explicit GraphView(Block& curve);

    void SetPaintBox(QWidget* pPaintBox);
    QWidget* GetPaintBox() const { return m_pPaintBox; }
    void SetRange(double dMin, double dMax);
    void GetRange(double& dMin, double& dMax) const;
    Block& GetCurve() const { return *m_pCurve; }

    // One mouse event of a stroke at (x, y) in paint-box pixels; bPressed for
    // the left button going down, (-1, -1) ends the stroke. Writes the curve,
    // joins it to the previous point by a line and requests a repaint of the
    // strip. True when the curve may have changed.
    bool Stroke(int x, int y, bool bPressed);
    // The same with the Shift key: held on the press, a straight line is
    // drawn first from the end of the graph's previous stroke (the point it
    // wrote last, with the value the curve holds there now) to the pointer,
    // its ends exact; held on a move, the value stays the one drawn where
    // the drag began (a horizontal line).
    bool Stroke(int x, int y, bool bPressed, bool bShift);

    // --- Zoom, readout and notes -----------------------------------------------------
    // The stretch of points shown across the graph (shared, not owned; it
    // must outlive the view); null: every point. A stroke maps the pointer
    // into the stretch as it maps it into the whole curve unzoomed.
    void SetZoom(const TimeZoom* pZoom) { m_pZoom = pZoom; }
    // The first and the last point shown.
    std::int64_t FirstShown() const;
    std::int64_t LastShown() const;
    // The point under column x of the box (outside what is shown for x off
    // the box); -1 without a box.
    std::int64_t IndexAt(int x) const;
    // What the pointer reads at column x: while a stroke draws, the point
    // it drew last and its value; otherwise the point under x and the
    // curve's value there. False when there is nothing to read (x off the
    // box and nothing drawn).
    bool Reading(int x, std::int64_t& iIndex, double& dValue) const;
    // The note grid on the plot (a frequency graph's): every C, and every
    // semitone where they stand 6 pixels apart or more.
    void SetNotesShown(bool bShown) { m_bNotesShown = bShown; }
    bool NotesShown() const { return m_bNotesShown; }
    // Draws the stretch shown of the curve into rect with the view's range,
    // and the note grid when shown.
    void Draw(QPainter& canvas, const PlotRect& rect, int nXDiv, int nYDiv, bool bLogLabels) const;

    Block* m_pCurve;       // the curve shown and edited
    QWidget* m_pPaintBox;  // the control it is drawn on; null until bound
    double m_dMin;         // value at the bottom of the plot area
    double m_dMax;         // value at the top of the plot area
    bool m_bDrawing;       // a stroke is in progress
    int m_iLastX;          // x of the previous point of the stroke; -1 = none

    const TimeZoom* m_pZoom = nullptr; // the stretch shown; null: every point
    bool m_bNotesShown = false;        // the note grid is drawn
    std::int64_t m_iStrokeEnd = -1;    // the point a stroke wrote last; -1: none yet
    double m_dDragValue = 0.0;         // the value drawn where the drag began
    std::int64_t m_iDrawnIndex = -1;   // the point this stroke drew last; -1: none
    double m_dDrawnValue = 0.0;        // and its value

private:
    // The stretch shown as first point and count, for a curve of n points.
    void Shown(std::int64_t n, std::int64_t& iFirst, std::int64_t& iCount) const;
};

// Label band height of a graph: text height of "0" in the painter's or
// widget's font, plus 4 pixels.
int LabelBandHeight(const QWidget& widget);

// Draws block[kd..kf] (kf < 0: to the end) into rect. Equal dMin and dMax ask
// for an automatic range (then no labels). nXDiv, nYDiv: parts the dotted grid
// divides width and height into (0 or 1: none in that direction). With
// bLogLabels the labels show 10 raised to the bounds.
void DrawBlock(const Block& block, QPainter& canvas, const PlotRect& rect, int kd, int kf,
               double dMin, double dMax, int nXDiv, int nYDiv, bool bLogLabels);
// The same with guide lines under the curve (drawn only with a range passed;
// a guide outside it is left out). The names stand left, each clear of the
// one below it.
void DrawBlock(const Block& block, QPainter& canvas, const PlotRect& rect, int kd, int kf,
               double dMin, double dMax, int nXDiv, int nYDiv, bool bLogLabels,
               const std::vector<PlotGuide>& guides);

// DrawBlock over a whole image (given a bitmap of the label's size when it has
// none), without log labels. The short form draws the whole block.
void DrawBlockOnImage(const Block& block, QLabel& image, int kd, int kf, double dMin, double dMax,
                      int nXDiv, int nYDiv);
void DrawBlockOnImage(const Block& block, QLabel& image, double dMin, double dMax, int nXDiv,
                      int nYDiv);

// Writes the caption in the top right corner of the box: x = width - text
// width - 2, y = 2.
void DrawGraphCaption(QWidget& box, QPainter& canvas, const char* text);
