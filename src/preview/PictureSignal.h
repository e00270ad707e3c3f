// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// PictureSignal: a signal that holds a bitmap, such as a spectrogram, and
// paints it stretched over its canvas, or the no-data placeholder when it
// holds none. The signal owns the bitmap it holds: SetImage frees the old
// one, the destructor frees the last; SetBitmap only stores a pointer, and
// its caller frees what it replaces.

#include "WaveSignal.h"

class QImage;

class PictureSignal : public TSignalBase
{
public:
    explicit PictureSignal(QPainter* pCanvas = nullptr); // no bitmap
    ~PictureSignal() override;                           // frees the bitmap

    // The bitmap stretched over the canvas's drawing rectangle (the signal's
    // own canvas when pCanvas is null), or the placeholder.
    void Draw(QPainter* pCanvas) override;
    bool Load(const std::string& fileName) override; // any image file Qt reads
    bool Save(const std::string& fileName) override; // format from the suffix, else BMP
    // Hint "width X height\nDouble click to enlarge", or no hint without a bitmap.
    void ShowInfo(QWidget* pControl) override;
    virtual void SetBitmap(QImage* pBitmap); // stores the pointer; the old one is not freed
    virtual QImage* GetBitmap();
    virtual int GetWidth();  // 0 without a bitmap
    virtual int GetHeight(); // 0 without a bitmap
    // Brightness (0 to 255) of pixel column iColumn into block, the bottom
    // row first; with the arrays (GetHeight() entries each) also the colour
    // differences red - brightness and blue - brightness. False, the block
    // empty, when the column does not exist.
    virtual bool ColumnToBlock(Block& block, int iColumn, double* pRedDifference,
                               double* pBlueDifference);
    // Brightness of pixel row iRow (0 at the top) into block, left first.
    // False, the block empty, when the row does not exist.
    virtual bool RowToBlock(Block& block, int iRow);

    // Frees the current bitmap and takes pBitmap (null: nothing to show),
    // with two scale numbers kept beside it for the caller.
    void SetImage(QImage* pBitmap, double dScaleX, double dScaleY);
    double GetScaleX() const { return m_dScaleX; }
    double GetScaleY() const { return m_dScaleY; }

protected:
    QImage* m_pBitmap = nullptr; // the picture; null: nothing to show
    double m_dScaleX = 0.0;      // stored with the image, read by no drawing
    double m_dScaleY = 0.0;
};
