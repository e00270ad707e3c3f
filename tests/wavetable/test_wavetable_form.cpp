// SPDX-License-Identifier: GPL-3.0-or-later
// The wavetable dialog, offscreen: its presets and free values, the table
// it hands over, and its picture of the frames.

#include "SlotTestSupport.h"
#include "TWavetableForm.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>

#include <gtest/gtest.h>

namespace
{

// The seed selects the project, and the sync comes before the return, so a test can pass the
// result straight to the dialog.
SoundProject ShortProject(std::uint32_t seed)
{
    SoundProject p = slottest::DistinctProject(seed);
    p.SyncCurrentFrame();
    return p;
}

TEST(WavetableForm, PresetsAndFreeValuesFollowEachOther)
{
    TWavetableForm form;
    const SoundProject p = ShortProject(1);
    // The callback plays the user while the dialog runs, and its return value stands for OK (true)
    // or Cancel (false). ASSERT ends the test on failure, since the checks after it read what an
    // accepted dialog leaves behind.
    ASSERT_TRUE(form.Execute(p, 3,
                             [](TWavetableForm& f)
                             {
                                 // The default layout, then each preset in turn.
                                 EXPECT_EQ(f.LayoutBox->currentText(), "256 x 2048");
                                 // Index i is used for both the box and WavetableLayouts(), so the
                                 // box must list the presets first and in the same order, with
                                 // "Custom" outside that range.
                                 for (int i = 0; i < static_cast<int>(WavetableLayouts().size()); ++i)
                                 {
                                     f.LayoutBox->setCurrentIndex(i);
                                     EXPECT_EQ(f.FramesEdit->value(), WavetableLayouts()[i].frames);
                                     EXPECT_EQ(f.FrameSizeBox->currentData().toInt(),
                                               WavetableLayouts()[i].frameSize);
                                 }
                                 // Free values: "Custom", until they match a preset again.
                                 f.FramesEdit->setValue(100);
                                 // The frame size is still that of the last preset here, so this
                                 // relies on no preset pairing it with 100 frames.
                                 EXPECT_EQ(f.LayoutBox->currentText(), "Custom");
                                 f.FramesEdit->setValue(64);
                                 // The entry is looked up by its stored number, not its position.
                                 // Both values must match before a preset name returns: 64 frames
                                 // alone are not enough, 64 with 128 are.
                                 f.FrameSizeBox->setCurrentIndex(f.FrameSizeBox->findData(128));
                                 EXPECT_EQ(f.LayoutBox->currentText(), "64 x 128");
                                 f.KeepLoudnessCheck->setChecked(true);
                                 // Picked by position: entry 1 has to be the F32 format checked
                                 // after the dialog closes.
                                 f.FormatBox->setCurrentIndex(1);
                                 f.SamplerLoopCheck->setChecked(true);
                                 return true;
                             }));
    const WavetableOptions options = form.Options();
    EXPECT_EQ(options.frames, 64);
    EXPECT_EQ(options.frameSize, 128);
    EXPECT_TRUE(options.keepLoudness);
    EXPECT_EQ(form.FileOptions().format, WavSampleFormat::F32);
    EXPECT_TRUE(form.FileOptions().samplerLoop);
    // The callback never touches this option, so this checks its default.
    EXPECT_FALSE(form.FileOptions().filePerFrame);
    // The table handed over is the one of these choices.
    EXPECT_EQ(form.Table(), BuildWavetable(p, 3, options));
}

TEST(WavetableForm, PictureShowsTheFramesAndCancelKeepsNothing)
{
    TWavetableForm form;
    const SoundProject p = ShortProject(2);
    EXPECT_FALSE(form.Execute(p, 3,
                              [](TWavetableForm& f)
                              {
                                  // A fixed size gives the picture a known room to draw in,
                                  // whatever the default size of the dialog.
                                  f.resize(640, 360);
                                  const QImage shot = f.PicturePaintBox->grab().toImage();
                                  int lit = 0;
                                  for (int y = 0; y < shot.height(); ++y)
                                      for (int x = 0; x < shot.width(); ++x)
                                          lit += shot.pixelColor(x, y) != QColor(Qt::black);
                                  // Frames drawn across the picture, far from filling it.
                                  EXPECT_GT(lit, shot.width() * 4);
                                  EXPECT_LT(lit, shot.width() * shot.height() / 2);
                                  EXPECT_TRUE(f.OkButton->isEnabled());
                                  return false; // Cancel
                              }));
    // OK was enabled, so a table could have been built; cancelling must still leave it empty.
    EXPECT_TRUE(form.Table().empty());
}

TEST(WavetableForm, SilentSoundCannotBeExported)
{
    TWavetableForm form;
    SoundProject p; // every duration 0: no samples
    // Execute could also return false without running the callback, which would skip the checks
    // inside it. This flag proves they ran.
    bool shown = false;
    EXPECT_FALSE(form.Execute(p, 3,
                              [&](TWavetableForm& f)
                              {
                                  shown = true;
                                  EXPECT_FALSE(f.OkButton->isEnabled());
                                  EXPECT_NE(f.SizeLabel->text().indexOf("no samples"), -1);
                                  // Accepting is deliberate: Execute must still return false when
                                  // there is nothing to export.
                                  return true;
                              }));
    EXPECT_TRUE(shown);
}

} // namespace

int main(int argc, char** argv)
{
    // Qt picks its platform plugin while QApplication is constructed, so this has to come first. A
    // value already set in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
