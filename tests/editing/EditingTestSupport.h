// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Shared pieces of the editing tests: the font every picture is drawn in and
// pixel colour checks.

#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QRgb>

namespace editing_test
{

constexpr QRgb White = 0xFFFFFF;
constexpr QRgb Silver = 0xC0C0C0;
constexpr QRgb Grey = 0x808080;
constexpr QRgb Black = 0x000000;

inline QFont TestFont()
{
    QFont font("DejaVu Sans");
    font.setPixelSize(11);
    return font;
}

// Label band height in the test font: text height of "0" plus 4.
inline int TestBand()
{
    return QFontMetrics(TestFont()).height() + 4;
}

inline QRgb At(const QImage& image, int x, int y)
{
    return image.pixel(x, y) & 0xFFFFFF;
}

} // namespace editing_test
