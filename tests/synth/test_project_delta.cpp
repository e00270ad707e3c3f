// SPDX-License-Identifier: GPL-3.0-or-later
// ProjectDelta: a change kept as the values on its other side, for only the
// points and fields it altered; exchanging takes the project back and forth
// bit for bit.

#include "ProjectDelta.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

namespace
{

// Curve k (0 amplitude, 1 frequency, 2 distortion) of frame f.
constexpr CurveSet FrameCurve(int f, int k)
{
    return CurveSet{1} << (4 + 3 * f + k);
}

// Every point and field of a project, as bits.
std::vector<std::uint64_t> Bits(const SoundProject& p)
{
    std::vector<std::uint64_t> bits;
    for (int i = 0; i < ProjectCurveCount; ++i)
    {
        const Block& curve = ProjectCurve(p, i);
        bits.push_back(static_cast<std::uint64_t>(curve.GetSize()));
        for (int k = 0; k < curve.GetSize(); ++k)
            bits.push_back(std::bit_cast<std::uint64_t>(curve.m_pData[k]));
    }
    for (const SoundFrame& f : p.Frames)
    {
        bits.push_back(std::bit_cast<std::uint64_t>(f.Duration));
        bits.push_back(f.Bass);
    }
    bits.push_back(std::bit_cast<std::uint64_t>(p.CurrentDuration));
    bits.push_back(p.CurrentBass);
    bits.push_back(static_cast<std::uint64_t>(p.CurrentIndex));
    return bits;
}

// A project whose curve points all differ from their neighbours (one zero).
SoundProject Filled()
{
    SoundProject p;
    for (int i = 0; i < ProjectCurveCount; ++i)
    {
        Block& curve = ProjectCurve(p, i);
        for (int k = 0; k < curve.GetSize(); ++k)
            curve.m_pData[k] = std::sin(0.001 * k + i);
    }
    p.Frames[4].Distortion.m_pData[0] = 0.0;
    for (int f = 0; f < FrameCount; ++f)
        p.Frames[f].Duration = PositionToDuration(f);
    return p;
}

struct DeltaCase
{
    const char* name;
    CurveSet captured;
    std::function<void(SoundProject&)> change;
    CurveSet changed;   // the curves the delta must hold
    std::size_t points; // the points it must keep
    bool bNeedsFrame;
};

class DeltaTest : public ::testing::TestWithParam<DeltaCase>
{
};

TEST_P(DeltaTest, ExchangeGoesBackAndForthKeepingOnlyWhatChanged)
{
    const DeltaCase& c = GetParam();
    SoundProject p = Filled();
    const std::vector<std::uint64_t> before = Bits(p);
    const ProjectBefore captured(p, c.captured);
    c.change(p);
    const std::vector<std::uint64_t> after = Bits(p);
    ProjectDelta delta = ProjectDelta::Between(captured, p);

    EXPECT_FALSE(delta.Empty());
    EXPECT_EQ(delta.Curves(), c.changed);
    EXPECT_EQ(delta.NeedsFrame(), c.bNeedsFrame);
    const std::size_t kept = c.points * sizeof(double);
    EXPECT_GE(delta.Bytes(), kept);
    EXPECT_LT(delta.Bytes(), kept + 512);
    for (int round = 0; round < 2; ++round)
    {
        delta.Exchange(p);
        EXPECT_EQ(Bits(p), before) << "undone, round " << round;
        delta.Exchange(p);
        EXPECT_EQ(Bits(p), after) << "redone, round " << round;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Changes, DeltaTest,
    ::testing::Values(DeltaCase{"OnePoint", GraphCurve(0),
                                [](SoundProject& p) { p.CurrentAmplitude.m_pData[77] = 3.5; },
                                GraphCurve(0), 1, true},
                      // Only the first to the last changed point is kept, those between too.
                      DeltaCase{"StretchOfModulation", AllCurves,
                                [](SoundProject& p)
                                {
                                    p.Modulation.m_pData[100] = 0.25;
                                    p.Modulation.m_pData[400] = 0.75;
                                },
                                GraphCurve(3), 301, false},
                      // Bits count: a zero of the other sign and a NaN are changes too.
                      DeltaCase{"SignOfZeroAndNaN", AllCurves,
                                [](SoundProject& p)
                                {
                                    p.Frames[4].Distortion.m_pData[0] = -0.0; // +0.0 in Filled
                                    p.Frames[2].Frequency.m_pData[8191] =
                                        std::numeric_limits<double>::quiet_NaN();
                                },
                                FrameCurve(2, 1) | FrameCurve(4, 2), 2, true},
                      DeltaCase{"FieldsOnly", 0,
                                [](SoundProject& p)
                                {
                                    p.Frames[5].Duration = 7.0;
                                    p.Frames[1].Bass = true;
                                    p.CurrentIndex = 3;
                                },
                                0, 0, true},
                      // A curve of another size is kept whole.
                      DeltaCase{"CurveResized", FrameCurves(0),
                                [](SoundProject& p) { p.Frames[0].Amplitude.Resize(10); },
                                FrameCurve(0, 0), PointsPerCurve, true}),
    [](const ::testing::TestParamInfo<DeltaCase>& info) { return std::string(info.param.name); });

TEST(ProjectDelta, NothingChangedIsEmpty)
{
    SoundProject p = Filled();
    p.CurrentDistortion.m_pData[5] = -0.0;
    const ProjectBefore captured(p, AllCurves);
    p.CurrentDistortion.m_pData[5] = -0.0; // written again, the same bits
    p.Frames[3].Duration = p.Frames[3].Duration;
    const ProjectDelta delta = ProjectDelta::Between(captured, p);
    EXPECT_TRUE(delta.Empty());
    EXPECT_EQ(delta.Curves(), 0u);
}

} // namespace
