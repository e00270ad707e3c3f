// Matching another engine's rendering to the reference at 16 bits: a
// reference rendering disturbed within the stated bound (as a rendering with
// another sine would be) must convert to exactly the reference's samples
// once matched, while only a few samples are recomputed.

#include "RandomCurves.h"
#include "SoundProject.h"
#include "SynthesisEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace
{
// The conversion of a wave signal: the loudest value to 32767, truncated.
std::vector<std::int16_t> SixteenBit(const Block& b)
{
    BlockExtrema e{};
    b.GetMinMax(e, 0, -1);
    const double peak = std::max(e.dMax, std::fabs(e.dMin));
    const double scale = 32767.0 / peak;
    std::vector<std::int16_t> out(b.GetSize());
    for (int i = 0; i < b.GetSize(); ++i)
        out[i] = static_cast<std::int16_t>(b.m_pData[i] * scale);
    return out;
}

int Differences(const std::vector<std::int16_t>& a, const std::vector<std::int16_t>& b)
{
    int n = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        n += a[i] != b[i];
    return n;
}

// Every sample moved by up to dRelative of its own magnitude, and the
// loudest one by the whole of it, upward.
void Disturb(Block& b, double dRelative)
{
    std::mt19937 gen(7);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    int loudest = 0;
    for (int i = 0; i < b.GetSize(); ++i)
    {
        if (std::fabs(b.m_pData[i]) > std::fabs(b.m_pData[loudest]))
            loudest = i;
        b.m_pData[i] += unit(gen) * dRelative * std::fabs(b.m_pData[i]);
    }
    b.m_pData[loudest] += dRelative * b.m_pData[loudest];
}

class MatchSixteenBit : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SeedRandom(11);
        for (int i = 0; i < FrameCount; ++i)
        {
            m_project.Randomize();
            for (int k = 0; k < PointsPerCurve; ++k)
                m_project.CurrentDistortion.m_pData[k] = RandomInt(1000) / 1000.0;
            m_project.CurrentDuration = 0.25 + 0.05 * i;
            m_project.CopyCurrentToFrame(i);
        }
        m_project.SyncCurrentFrame();
    }

    SoundProject m_project;
    static constexpr double Relative = 1.0 / (1 << 22); // far coarser than a sine's rounding
};

TEST_F(MatchSixteenBit, DisturbedRenderingConvertsToTheReferenceSamples)
{
    SynthesisEngine engine(m_project);
    const Block reference = engine.Render(3);
    const std::vector<std::int16_t> expected = SixteenBit(reference);

    Block fast(reference);
    Disturb(fast, Relative);
    ASSERT_GT(Differences(SixteenBit(fast), expected), 5) << "the disturbance must matter";

    const std::int64_t recomputed = engine.MatchSixteenBit(fast, 3, Relative);
    EXPECT_EQ(Differences(SixteenBit(fast), expected), 0);
    EXPECT_GT(recomputed, 0);
    EXPECT_LT(recomputed, fast.GetSize() / 20) << "only samples near a step are recomputed";
}

TEST_F(MatchSixteenBit, DisturbedFrameConvertsToTheReferenceSamples)
{
    SynthesisEngine engine(m_project);
    Block reference;
    ASSERT_TRUE(engine.RenderFrame(2, reference));
    const std::vector<std::int16_t> expected = SixteenBit(reference);

    Block fast(reference);
    Disturb(fast, Relative);
    ASSERT_GT(Differences(SixteenBit(fast), expected), 0);
    EXPECT_GT(engine.MatchSixteenBitFrame(fast, 2, Relative), 0);
    EXPECT_EQ(Differences(SixteenBit(fast), expected), 0);
}

TEST_F(MatchSixteenBit, ExactRenderingIsLeftAsItIs)
{
    SynthesisEngine engine(m_project);
    const Block reference = engine.Render(2);
    Block same(reference);
    engine.MatchSixteenBit(same, 2, Relative);
    for (int i = 0; i < same.GetSize(); ++i)
        ASSERT_EQ(same.m_pData[i], reference.m_pData[i]) << i;
}

TEST_F(MatchSixteenBit, BlockOfAnotherLengthIsNotTouched)
{
    SynthesisEngine engine(m_project);
    Block shorter(1000);
    shorter.Fill(0.5, 0, -1);
    EXPECT_EQ(engine.MatchSixteenBit(shorter, 3, Relative), 0);
    EXPECT_EQ(engine.MatchSixteenBitFrame(shorter, 1, Relative), 0);
    EXPECT_EQ(shorter.m_pData[999], 0.5);
}
} // namespace

namespace
{
struct SamplesCase
{
    const char* name;
    double frequency;  // log10 of hertz, at every point but the silent ones
    double distortion;
    int n;             // samples of the segment
    bool silentPoints; // every seventh point at 0 Hz
};

class SynthesizeSamplesTest : public ::testing::TestWithParam<SamplesCase>
{
};

// Every marked sample gets exactly what the synthesis loop adds there.
TEST_P(SynthesizeSamplesTest, EqualsTheSegmentLoop)
{
    const SamplesCase& c = GetParam();
    Block A(PointsPerCurve), F(PointsPerCurve), D(PointsPerCurve);
    for (int i = 0; i < PointsPerCurve; ++i)
    {
        A.m_pData[i] = 1.0 + (i % 13) * 0.2;
        F.m_pData[i] = c.frequency + (i % 5) * 0.01;
        D.m_pData[i] = c.distortion;
    }
    SynthesisEngine::ToLinear(A);
    SynthesisEngine::ToLinear(F);
    if (c.silentPoints)
        for (int i = 0; i < PointsPerCurve; i += 7)
            F.m_pData[i] = 0.0;

    SoundProject project;
    SynthesisEngine engine(project);
    Block whole(c.n);
    ASSERT_TRUE(engine.SynthesizeSegment(whole, 0, c.n, A, F, D));

    std::vector<char> want(c.n, 0);
    for (int k = 0; k < c.n; k += 3)
        want[k] = 1;
    std::vector<double> some(c.n, 0.0);
    SynthesisEngine::SynthesizeSamples(c.n, A, F, D, want, some.data());
    for (int k = 0; k < c.n; ++k)
        ASSERT_EQ(some[k], want[k] ? whole.m_pData[k] : 0.0) << k;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SynthesizeSamplesTest,
    ::testing::Values(SamplesCase{"TenHertz", 1.0, 0.5, 20000, false},
                      SamplesCase{"TenKilohertzBeyondTwoPiPerSample", 4.0, 1.0, 9000, false},
                      SamplesCase{"SilentPoints", 2.7, 0.3, 30000, true},
                      SamplesCase{"FewerSamplesThanPoints", 3.2, 0.9, 1000, true}),
    [](const ::testing::TestParamInfo<SamplesCase>& info) { return std::string(info.param.name); });
} // namespace

// Given the phase each harmonic pass starts from, the marked samples come out
// bit for bit as from the single accumulator run from phase 0, for curves
// with silent points and with increments of the top term beyond 2*pi.
TEST(SynthesizeSamples, GivenPassStartsGivesTheSameSamples)
{
    std::mt19937 gen(5);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    Block A(PointsPerCurve), F(PointsPerCurve), D(PointsPerCurve);
    for (int i = 0; i < PointsPerCurve; ++i)
    {
        A.m_pData[i] = unit(gen);
        F.m_pData[i] = i % 97 == 0 ? 0.0 : (i < PointsPerCurve / 2 ? 10.0 + 2000.0 * unit(gen) : 10000.0);
        D.m_pData[i] = unit(gen);
    }
    for (const int n : {1, 9000, 70001})
    {
        // The phase where each pass starts: one accumulator through the passes.
        double starts[HarmonicCount];
        double phase = 0.0;
        for (int r = 0; r < HarmonicCount; ++r)
        {
            starts[r] = phase;
            const double inc = (2 * r + 1) * TwoPi / 44100.0;
            for (int k = 0; k < n; ++k)
            {
                const double f = F.m_pData[SynthesisEngine::CurveIndex(PointsPerCurve, static_cast<double>(k) / n)];
                if (f != 0.0)
                    phase = std::fmod(phase + f * inc, TwoPi);
            }
        }
        std::vector<char> want(n, 0);
        for (int k = 0; k < n; ++k)
            want[k] = k == 0 || k == n - 1 || unit(gen) < 0.01;
        std::vector<double> plain(n, 0.0), given(n, 0.0);
        SynthesisEngine::SynthesizeSamples(n, A, F, D, want, plain.data());
        SynthesisEngine::SynthesizeSamples(n, A, F, D, want, given.data(), starts);
        int different = 0, marked = 0;
        for (int k = 0; k < n; ++k)
        {
            marked += want[k];
            different += std::memcmp(&plain[k], &given[k], sizeof(double)) != 0;
        }
        EXPECT_EQ(different, 0) << "n = " << n;
        EXPECT_GT(marked, 0);
    }
}
