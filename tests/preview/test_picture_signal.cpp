// SPDX-License-Identifier: GPL-3.0-or-later
// PictureSignal's own operations on small pictures with known pixels: the
// bitmap stretched over the canvas or the placeholder, the bitmap's
// ownership, the brightness of a column and a row, the hint, and files
// written and read back.

#include "PictureSignal.h"

#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

namespace
{

// A 3 x 2 picture: top row red, green, blue; bottom row black, grey 100, white.
QImage* SmallPicture()
{
    auto* p = new QImage(3, 2, QImage::Format_RGB32);
    p->setPixel(0, 0, qRgb(255, 0, 0));
    p->setPixel(1, 0, qRgb(0, 255, 0));
    p->setPixel(2, 0, qRgb(0, 0, 255));
    p->setPixel(0, 1, qRgb(0, 0, 0));
    p->setPixel(1, 1, qRgb(100, 100, 100));
    p->setPixel(2, 1, qRgb(255, 255, 255));
    return p;
}

TEST(PictureSignal, DrawsTheBitmapStretchedOrThePlaceholder)
{
    QImage canvas(30, 20, QImage::Format_RGB32);
    PictureSignal picture;
    {
        QPainter painter(&canvas);
        picture.Draw(&painter); // no bitmap: grey with both diagonals
    }
    EXPECT_EQ(canvas.pixel(15, 4), qRgb(128, 128, 128));
    EXPECT_EQ(canvas.pixel(0, 0), qRgb(0, 0, 0));
    EXPECT_EQ(canvas.pixel(29, 0), qRgb(0, 0, 0));

    picture.SetImage(SmallPicture(), 1.0, 2.0);
    {
        QPainter painter(&canvas);
        picture.SetCanvas(&painter);
        picture.Draw(nullptr); // on its own canvas: every picture pixel a 10 x 10 square
        picture.SetCanvas(nullptr);
    }
    const QRgb expected[2][3] = {{qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255)},
                                 {qRgb(0, 0, 0), qRgb(100, 100, 100), qRgb(255, 255, 255)}};
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 30; ++x)
            ASSERT_EQ(canvas.pixel(x, y), expected[y / 10][x / 10]) << x << " " << y;
    EXPECT_EQ(picture.GetWidth(), 3);
    EXPECT_EQ(picture.GetHeight(), 2);
    EXPECT_EQ(picture.GetScaleY(), 2.0);
}

TEST(PictureSignal, SetBitmapKeepsTheOldOneForItsOwnerAndSetImageFreesIt)
{
    PictureSignal picture;
    QImage* first = SmallPicture();
    picture.SetImage(first, 0.0, 0.0);
    QImage second(1, 1, QImage::Format_RGB32);
    picture.SetBitmap(&second); // the caller keeps the first one
    EXPECT_EQ(picture.GetBitmap(), &second);
    picture.SetBitmap(first);
    picture.SetImage(nullptr, 0.0,
                     0.0); // frees the first one; AddressSanitizer sees a leak otherwise
    EXPECT_EQ(picture.GetBitmap(), nullptr);
    EXPECT_EQ(picture.GetWidth(), 0);
}

TEST(PictureSignal, ColumnsAndRowsGiveBrightnessAndColourDifferences)
{
    PictureSignal picture;
    picture.SetImage(SmallPicture(), 0.0, 0.0);
    Block block;
    double red[2], blue[2];
    ASSERT_TRUE(picture.ColumnToBlock(block, 0, red, blue));
    ASSERT_EQ(block.GetSize(), 2);
    EXPECT_DOUBLE_EQ(block.m_pData[0], 0.0);         // the bottom row first: black
    EXPECT_DOUBLE_EQ(block.m_pData[1], 0.299 * 255); // then red
    EXPECT_DOUBLE_EQ(red[1], 255 - 0.299 * 255);
    EXPECT_DOUBLE_EQ(blue[1], -0.299 * 255);
    ASSERT_TRUE(picture.RowToBlock(block, 1));
    ASSERT_EQ(block.GetSize(), 3);
    EXPECT_NEAR(block.m_pData[1], 100.0, 1e-12);
    EXPECT_NEAR(block.m_pData[2], 255.0, 1e-12);
    EXPECT_FALSE(picture.ColumnToBlock(block, 3, nullptr, nullptr));
    EXPECT_EQ(block.GetSize(), 0);
    EXPECT_FALSE(picture.RowToBlock(block, -1));
}

TEST(PictureSignal, HintNamesTheSize)
{
    QWidget control;
    PictureSignal picture;
    picture.ShowInfo(nullptr); // nothing to tell
    picture.ShowInfo(&control);
    EXPECT_TRUE(control.toolTip().isEmpty());
    picture.SetImage(SmallPicture(), 0.0, 0.0);
    picture.ShowInfo(&control);
    EXPECT_EQ(control.toolTip(), "3 X 2\nDouble click to enlarge");
}

TEST(PictureSignal, SavesAndLoadsPictureFiles)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    PictureSignal picture;
    EXPECT_FALSE(picture.Save(dir.filePath("none.bmp").toStdString())); // nothing to save
    picture.SetImage(SmallPicture(), 0.0, 0.0);
    for (const char* name : {"picture.png", "picture.bmp", "picture"}) // no suffix: BMP
    {
        const std::string path = dir.filePath(name).toStdString();
        ASSERT_TRUE(picture.Save(path)) << name;
        PictureSignal loaded;
        ASSERT_TRUE(loaded.Load(path)) << name;
        ASSERT_EQ(loaded.GetWidth(), 3);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                EXPECT_EQ(loaded.GetBitmap()->pixel(x, y), picture.GetBitmap()->pixel(x, y))
                    << name;
    }
    PictureSignal missing;
    EXPECT_FALSE(missing.Load(dir.filePath("absent.png").toStdString()));
    EXPECT_EQ(missing.GetBitmap(), nullptr);
}

} // namespace
