// SPDX-License-Identifier: GPL-3.0-or-later
#include "RandomCurves.h"
#include "SameElements.h"
#include "SoundProject.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{

// True only for a full-length curve of zeros. The size is checked first, since an empty curve
// would otherwise pass the loop without a single comparison. A NaN counts as non-zero.
bool IsZeroCurve(const Block& c)
{
    if (c.GetSize() != PointsPerCurve)
        return false;
    for (int i = 0; i < c.GetSize(); ++i)
        if (c.m_pData[i] != 0.0)
            return false;
    return true;
}

// Compares the three curves, the duration and the bass flag exactly, without tolerance. Modulation
// is left out because it belongs to the project and not to a frame. The index must be within
// 0..FrameCount - 1; it is not checked here.
bool FrameHoldsWorkingCopy(const SoundProject& p, int i)
{
    const SoundFrame& f = p.Frames[i];
    return SameElements(f.Amplitude, p.CurrentAmplitude) && SameElements(f.Frequency, p.CurrentFrequency) &&
           SameElements(f.Distortion, p.CurrentDistortion) && f.Duration == p.CurrentDuration &&
           f.Bass == p.CurrentBass;
}

// A project as the main window leaves it after start-up.
struct StartedProject : ::testing::Test
{
    // Runs before each TEST_F, so every test starts from the same seeded curves with frame 0
    // current and nothing yet stored in the frames.
    void SetUp() override
    {
        SeedRandom(1234);
        project.Randomize();
        // Lands on the grid at 2.575 s, the duration the tests later expect to find in frame 0.
        project.CurrentDuration = QuantizeDuration(InitialDuration);
        project.CurrentDistortion.Fill(0.25, 100, 200);
    }
    SoundProject project;
};

} // namespace

TEST(DurationGrid, PositionsDurationsAndRounding)
{
    // The grid has 41 positions from 0.1 to 10 s, spaced (10 - 0.1) / 40 = 0.2475 s. Position 10
    // is therefore 0.1 + 2.475 = 2.575.
    EXPECT_DOUBLE_EQ(PositionToDuration(0), 0.1);
    EXPECT_DOUBLE_EQ(PositionToDuration(10), 2.575);
    EXPECT_DOUBLE_EQ(PositionToDuration(12), 3.07);
    EXPECT_DOUBLE_EQ(PositionToDuration(40), 10.0);

    const struct
    {
        double seconds;
        int position;
    } cases[] = {
        {0.1, 0},    {0.2237, 0}, {0.2238, 1},   {2.5, 10},   {2.575, 10}, {3.1, 12},
        {10.0, 40},  {10.2, 40},  {1000.0, 40},  {0.0, 0},    {0.05, 0},   {-5.0, 0},
        {std::numeric_limits<double>::quiet_NaN(), 0}, {std::numeric_limits<double>::infinity(), 40},
        {-std::numeric_limits<double>::infinity(), 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DurationToPosition(c.seconds), c.position) << c.seconds;

    EXPECT_DOUBLE_EQ(QuantizeDuration(3.1), 3.07);
    EXPECT_DOUBLE_EQ(QuantizeDuration(2.5), 2.575);
    EXPECT_DOUBLE_EQ(QuantizeDuration(25.0), 10.0);
    EXPECT_DOUBLE_EQ(QuantizeDuration(0.01), 0.1);
}

TEST(SoundProject, StartsWithZeroCurvesAndFrameZero)
{
    SoundProject p;
    EXPECT_EQ(p.CurrentIndex, 0);
    EXPECT_EQ(p.CurrentDuration, 0.0);
    EXPECT_FALSE(p.CurrentBass);
    EXPECT_TRUE(IsZeroCurve(p.CurrentAmplitude) && IsZeroCurve(p.CurrentFrequency) &&
                IsZeroCurve(p.CurrentDistortion) && IsZeroCurve(p.Modulation));
    for (const SoundFrame& f : p.Frames)
    {
        EXPECT_TRUE(IsZeroCurve(f.Amplitude) && IsZeroCurve(f.Frequency) && IsZeroCurve(f.Distortion));
        EXPECT_EQ(f.Duration, 0.0);
        EXPECT_FALSE(f.Bass);
    }
}

TEST(SoundProject, SelectFrameQuantizesTheFrameDuration)
{
    const struct
    {
        double stored;
        double working;
    } cases[] = {{0.0, 3.07}, {12.0, 10.0}, {0.05, 0.1}, {2.5, 2.575}, {-1.0, 0.1}};
    for (const auto& c : cases)
    {
        SoundProject p;
        p.Frames[2].Duration = c.stored;
        p.Frames[2].Bass = true;
        p.Frames[2].Frequency.Fill(1.25, 0, -1);
        p.SelectFrame(2);
        EXPECT_DOUBLE_EQ(p.CurrentDuration, c.working) << c.stored;
        EXPECT_EQ(p.CurrentIndex, 2);
        EXPECT_TRUE(p.CurrentBass);
        EXPECT_EQ(p.CurrentFrequency.m_pData[PointsPerCurve - 1], 1.25); // taken over, not rescaled
        EXPECT_EQ(p.Frames[2].Duration, c.stored); // the frame keeps its own value until store-back
    }
}

TEST_F(StartedProject, SelectFrameStoresTheWorkingCopyBack)
{
    // Kept before the switch, because SelectFrame replaces the working curves with those of frame
    // 3, which are still zero.
    const Block amplitude = project.CurrentAmplitude;
    project.SelectFrame(3);
    EXPECT_TRUE(SameElements(project.Frames[0].Amplitude, amplitude));
    EXPECT_DOUBLE_EQ(project.Frames[0].Duration, 2.575);
    EXPECT_TRUE(IsZeroCurve(project.CurrentAmplitude));
    EXPECT_DOUBLE_EQ(project.CurrentDuration, 3.07);

    project.SelectFrame(0);
    EXPECT_TRUE(SameElements(project.CurrentAmplitude, amplitude));
    EXPECT_DOUBLE_EQ(project.CurrentDuration, 2.575);
    // Point 150 lies inside the stretch 100..200 that SetUp filled, so the distortion has made the
    // round trip as well.
    EXPECT_EQ(project.CurrentDistortion.m_pData[150], 0.25);
}

TEST_F(StartedProject, SyncOnAFreshProject)
{
    const Block amplitude = project.CurrentAmplitude;
    const Block frequency = project.CurrentFrequency;
    project.SyncCurrentFrame();

    EXPECT_EQ(project.CurrentIndex, 0);
    EXPECT_TRUE(FrameHoldsWorkingCopy(project, 0));
    EXPECT_TRUE(SameElements(project.CurrentAmplitude, amplitude));
    EXPECT_TRUE(SameElements(project.CurrentFrequency, frequency));
    EXPECT_DOUBLE_EQ(project.Frames[0].Duration, 2.575);

    EXPECT_TRUE(IsZeroCurve(project.Frames[1].Amplitude) && IsZeroCurve(project.Frames[1].Frequency));
    // Frame 1 was never selected here, yet its duration went from 0 to 3.07, as if it had been
    // selected and left again. Synchronizing thus also affects the frame after the current one,
    // while frames 2 and up keep their 0.
    EXPECT_DOUBLE_EQ(project.Frames[1].Duration, 3.07);
    for (int i = 2; i < FrameCount; ++i)
    {
        EXPECT_TRUE(IsZeroCurve(project.Frames[i].Amplitude)) << i;
        EXPECT_EQ(project.Frames[i].Duration, 0.0) << i;
    }
}

TEST_F(StartedProject, SyncFromTheLastFrameWrapsToFrameZero)
{
    project.CopyCurrentToFrame(5);
    // Position 20 is 5.05 s, different from the 2.575 s in frame 0, so a mix-up of the two frames
    // would show.
    project.CurrentDuration = PositionToDuration(20);
    project.SyncCurrentFrame();
    EXPECT_EQ(project.CurrentIndex, 5);
    EXPECT_TRUE(FrameHoldsWorkingCopy(project, 5));
    // The frame after the last one is frame 0. Its duration is already on the grid, so passing
    // through leaves it unchanged.
    EXPECT_DOUBLE_EQ(project.Frames[0].Duration, 2.575);
}

TEST_F(StartedProject, CopyCurrentToFrame)
{
    // Onto the current frame: nothing changes but the store-back.
    const Block amplitude = project.CurrentAmplitude;
    const double duration = project.CurrentDuration;
    project.CopyCurrentToFrame(0);
    EXPECT_EQ(project.CurrentIndex, 0);
    EXPECT_TRUE(SameElements(project.CurrentAmplitude, amplitude));
    EXPECT_EQ(project.CurrentDuration, duration);
    EXPECT_TRUE(FrameHoldsWorkingCopy(project, 0));
    // Unlike SyncCurrentFrame, copying onto the current frame does not touch its neighbour, whose
    // duration stays 0.
    EXPECT_EQ(project.Frames[1].Duration, 0.0);

    // Onto another frame: it becomes the frame being edited; the source frame
    // was stored back on the way.
    project.CurrentBass = true;
    project.Modulation.Fill(0.5, 0, -1);
    project.CopyCurrentToFrame(4);
    EXPECT_EQ(project.CurrentIndex, 4);
    EXPECT_TRUE(FrameHoldsWorkingCopy(project, 4));
    // The bass flag was set after the first copy, so frame 0 can match only if this second copy
    // stored it again.
    EXPECT_TRUE(FrameHoldsWorkingCopy(project, 0));
    EXPECT_TRUE(project.Frames[4].Bass);
    EXPECT_EQ(project.Modulation.m_pData[0], 0.5);
    EXPECT_TRUE(IsZeroCurve(project.Frames[3].Amplitude));
}

TEST_F(StartedProject, CopyCurrentToAllFramesThenSync)
{
    project.CopyCurrentToFrame(2);
    project.CurrentAmplitude.Fill(3.0, 0, 10);
    // Position 7 is 1.8325 s. Being on the grid, it survives quantizing unchanged, which the exact
    // comparison of every frame at the end relies on.
    project.CurrentDuration = PositionToDuration(7);
    project.CopyCurrentToAllFrames();
    EXPECT_FALSE(FrameHoldsWorkingCopy(project, 2)); // takes it at the next store-back
    project.SyncCurrentFrame();
    for (int i = 0; i < FrameCount; ++i)
        EXPECT_TRUE(FrameHoldsWorkingCopy(project, i)) << i;
}

TEST_F(StartedProject, SetBassMapsTheFrequencyRange)
{
    // Stores the frequency curve and the cleared bass flag in frame 0 first, so the checks below
    // can tell the frame from the working copy.
    project.SyncCurrentFrame();
    project.CurrentFrequency.At(0) = 4.0;
    project.CurrentFrequency.At(1) = 1.5;
    project.CurrentFrequency.At(2) = 4.5; // outside the range: mapped, not clamped
    const Block before = project.CurrentFrequency;

    project.SetBass(true);
    EXPECT_TRUE(project.CurrentBass);
    // The map is linear from 1.5..4.0 to 1.0..2.5, that is 1.0 + (v - 1.5) * 0.6. For 4.5 it gives
    // 1.0 + 3.0 * 0.6 = 2.8.
    EXPECT_NEAR(project.CurrentFrequency.At(0), 2.5, 1e-12);
    EXPECT_NEAR(project.CurrentFrequency.At(1), 1.0, 1e-12);
    EXPECT_NEAR(project.CurrentFrequency.At(2), 2.8, 1e-12);
    EXPECT_EQ(project.Range(CurveKind::Frequency).dMin, 1.0);
    EXPECT_EQ(project.Range(CurveKind::Frequency).dMax, 2.5);
    // SetBass changes only the working copy; the frame keeps its flag until the next store-back.
    EXPECT_FALSE(project.Frames[0].Bass);
    EXPECT_FALSE(SameElements(project.Frames[0].Frequency, project.CurrentFrequency));

    project.SetBass(false);
    EXPECT_FALSE(project.CurrentBass);
    EXPECT_EQ(project.Range(CurveKind::Frequency).dMin, 1.5);
    // Going back restores the curve up to rounding, hence the tolerance. Point 2 would come back
    // as 4.0 instead of 4.5 had it been clamped.
    for (int i = 0; i < PointsPerCurve; ++i)
        ASSERT_NEAR(project.CurrentFrequency.m_pData[i], before.m_pData[i], 1e-12) << i;
}

TEST(SoundProject, CurvesAndRangesByKind)
{
    SoundProject p;
    // Addresses are compared because Curve must return the member itself: writing through a copy
    // would not reach the project.
    EXPECT_EQ(&p.Curve(CurveKind::Amplitude), &p.CurrentAmplitude);
    EXPECT_EQ(&p.Curve(CurveKind::Frequency), &p.CurrentFrequency);
    EXPECT_EQ(&p.Curve(CurveKind::Distortion), &p.CurrentDistortion);
    EXPECT_EQ(&p.Curve(CurveKind::Modulation), &p.Modulation);
    const SoundProject& c = p;
    EXPECT_EQ(&c.Curve(CurveKind::Modulation), &p.Modulation);
    EXPECT_EQ(p.Range(CurveKind::Amplitude).dMax, 4.0);
    // The frequency range depends on the bass flag, which is off in a new project.
    EXPECT_EQ(p.Range(CurveKind::Frequency).dMin, 1.5);
    EXPECT_EQ(p.Range(CurveKind::Distortion).dMax, 1.0);
    EXPECT_EQ(p.Range(CurveKind::Modulation).dMin, 0.0);
    EXPECT_EQ(p.GetSampleRate(), 44100.0);
}
