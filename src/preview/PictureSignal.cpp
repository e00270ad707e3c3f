// SPDX-License-Identifier: GPL-3.0-or-later
#include "PictureSignal.h"

#include "SignalDrawing.h"

#include <QColor>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QRect>
#include <QString>
#include <QWidget>

namespace
{
// Luma of a colour, 0 to 255.
double Brightness(QRgb rgb)
{
    // The weights add up to 1, so a grey keeps its own value; pure red gives 76.245.
    return 0.299 * qRed(rgb) + 0.587 * qGreen(rgb) + 0.114 * qBlue(rgb);
}
} // namespace

PictureSignal::PictureSignal(QPainter* pCanvas) : TSignalBase(pCanvas) {}

PictureSignal::~PictureSignal()
{
    // This also frees a bitmap stored through SetBitmap, which must therefore come from new and
    // have no other owner.
    delete m_pBitmap;
}

void PictureSignal::Draw(QPainter* pCanvas)
{
    if (!pCanvas) pCanvas = GetCanvas();
    if (!pCanvas) return;
    if (!m_pBitmap)
    {
        DrawNoData(pCanvas);
        return;
    }
    pCanvas->save();
    // Without smoothing, enlarged pixels stay distinct blocks; save and restore keep the caller's
    // painter settings unchanged.
    pCanvas->setRenderHint(QPainter::SmoothPixmapTransform, false);
    pCanvas->drawImage(DrawingRect(pCanvas), *m_pBitmap);
    pCanvas->restore();
}

bool PictureSignal::Load(const std::string& fileName)
{
    // Loading into a new image keeps the current picture when the file cannot be read.
    auto* pImage = new QImage();
    if (!pImage->load(QString::fromStdString(fileName)))
    {
        delete pImage;
        return false;
    }
    // The scale numbers of the previous picture are carried over, as a file brings none.
    SetImage(pImage, m_dScaleX, m_dScaleY);
    return true;
}

bool PictureSignal::Save(const std::string& fileName)
{
    if (!m_pBitmap) return false;
    const QString name = QString::fromStdString(fileName);
    // Any suffix counts here: with one that Qt has no writer for, the save fails rather than
    // falling back to BMP.
    const bool bKnownSuffix = !QFileInfo(name).suffix().isEmpty();
    return m_pBitmap->save(name, bKnownSuffix ? nullptr : "BMP");
}

void PictureSignal::ShowInfo(QWidget* pControl)
{
    if (!pControl) return;
    if (!m_pBitmap)
    {
        // Clears the size left by an earlier picture.
        pControl->setToolTip(QString());
        return;
    }
    pControl->setToolTip(QString::number(GetWidth()) + " X " + QString::number(GetHeight()) +
                         "\nDouble click to enlarge");
}

void PictureSignal::SetBitmap(QImage* pBitmap)
{
    m_pBitmap = pBitmap;
}

QImage* PictureSignal::GetBitmap()
{
    return m_pBitmap;
}

int PictureSignal::GetWidth()
{
    return m_pBitmap ? m_pBitmap->width() : 0;
}

int PictureSignal::GetHeight()
{
    return m_pBitmap ? m_pBitmap->height() : 0;
}

bool PictureSignal::ColumnToBlock(Block& block, int iColumn, double* pRedDifference,
                                  double* pBlueDifference)
{
    if (!m_pBitmap || iColumn < 0 || iColumn >= GetWidth())
    {
        block.Resize(0);
        return false;
    }
    const int height = GetHeight();
    block.Resize(height);
    for (int i = 0; i < height; ++i)
    {
        // Image rows count from the top, so for a height of 100 entry 0 reads row 99 and entry 99
        // reads row 0.
        const QRgb rgb = m_pBitmap->pixel(iColumn, height - 1 - i);
        const double y = Brightness(rgb);
        block.m_pData[i] = y;
        // Each array is optional by itself; pure red gives a red difference of 178.755 and a blue
        // one of -76.245.
        if (pRedDifference) pRedDifference[i] = qRed(rgb) - y;
        if (pBlueDifference) pBlueDifference[i] = qBlue(rgb) - y;
    }
    return true;
}

bool PictureSignal::RowToBlock(Block& block, int iRow)
{
    if (!m_pBitmap || iRow < 0 || iRow >= GetHeight())
    {
        block.Resize(0);
        return false;
    }
    const int width = GetWidth();
    block.Resize(width);
    for (int i = 0; i < width; ++i)
        block.m_pData[i] = Brightness(m_pBitmap->pixel(i, iRow));
    return true;
}

void PictureSignal::SetImage(QImage* pBitmap, double dScaleX, double dScaleY)
{
    // Passing the bitmap already held changes only the scale numbers; deleting it would leave the
    // signal pointing at freed memory.
    if (m_pBitmap != pBitmap) delete m_pBitmap;
    SetBitmap(pBitmap);
    m_dScaleX = dScaleX;
    m_dScaleY = dScaleY;
}
