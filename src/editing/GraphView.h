#pragma once
// Graph views and the plot routine. A GraphView binds one curve of the sound
// project to the paint box it is drawn on and edited in, with the value range
// the graph shows and the state of a mouse stroke. DrawBlock draws any Block
// into a rectangle of a canvas; the main window's graphs, the preview and the
// process dialog all draw with it. Neither the curve nor the paint box is
// owned; both must outlive the view.

#include "Block.h"

class QImage;
class QLabel;
class QPainter;
class QWidget;

// A rectangle of pixels; right and bottom are exclusive.
struct PlotRect
{
    int left;
    int top;
    int right;
    int bottom;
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

    Block* m_pCurve;       // the curve shown and edited
    QWidget* m_pPaintBox;  // the control it is drawn on; null until bound
    double m_dMin;         // value at the bottom of the plot area
    double m_dMax;         // value at the top of the plot area
    bool m_bDrawing;       // a stroke is in progress
    int m_iLastX;          // x of the previous point of the stroke; -1 = none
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

// DrawBlock over a whole image (given a bitmap of the label's size when it has
// none), without log labels. The short form draws the whole block.
void DrawBlockOnImage(const Block& block, QLabel& image, int kd, int kf, double dMin, double dMax,
                      int nXDiv, int nYDiv);
void DrawBlockOnImage(const Block& block, QLabel& image, double dMin, double dMax, int nXDiv,
                      int nYDiv);

// Writes the caption in the top right corner of the box: x = width - text
// width - 2, y = 2.
void DrawGraphCaption(QWidget& box, QPainter& canvas, const char* text);
