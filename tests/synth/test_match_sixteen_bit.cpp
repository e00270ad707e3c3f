// SPDX-License-Identifier: GPL-3.0-or-later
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

// Every sample moved by a half to the whole of dRelative of its own
// magnitude, either way, so that every sample but a zero changes.
void DisturbEvery(Block& b, double dRelative)
{
    std::mt19937 gen(9);
    std::uniform_real_distribution<double> unit(0.5, 1.0);
    for (int i = 0; i < b.GetSize(); ++i)
        b.m_pData[i] += (gen() & 1 ? 1.0 : -1.0) * unit(gen) * dRelative * std::fabs(b.m_pData[i]);
}

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Appends the anchors of a segment of n samples over the hertz curve F: the
// phase each pass has before every stride-th sample, as the single
// accumulator of the segment loop reaches it.
void AppendAnchors(const Block& F, int n, int stride, std::vector<double>& anchors)
{
    const std::size_t base = anchors.size();
    anchors.resize(base + static_cast<std::size_t>((n + stride - 1) / stride) * HarmonicCount);
    double phase = 0.0;
    for (int r = 0; r < HarmonicCount; ++r)
    {
        const double inc = (2 * r + 1) * TwoPi / 44100.0;
        for (int k = 0; k < n; ++k)
        {
            if (k % stride == 0)
                anchors[base + static_cast<std::size_t>(k / stride) * HarmonicCount + r] = phase;
            const double f = SynthesisEngine::CurveAt(F, static_cast<double>(k) / n);
            if (f != 0.0)
                phase = std::fmod(phase + f * inc, TwoPi);
        }
    }
}

// The hertz curve of step s of transition p, or of frame p alone (s < 0).
Block PieceFrequency(const SoundProject& project, int p, int s, int steps)
{
    Block F = s < 0 ? project.Frames[p].Frequency
                    : SynthesisEngine::InterpolateCurve(project.Frames[p].Frequency, project.Frames[p + 1].Frequency,
                                                        s, steps - 1);
    SynthesisEngine::ToLinear(F);
    return F;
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

// The worst disturbance matching promises to undo, where the uncertainty of
// the scale matters most: a short loud segment whose magnitude bound (10) is
// eight times its real peak, beside quiet ones at their bound (1). Every
// sample moves by just under its segment's bound toward the nearest step of
// its 16-bit value, and the peak outward, so that the loudest value, and with
// it the scale, is off by just under the largest bound.
TEST(MatchSixteenBitAtTheBound, EverySampleIsTheReferencesDespiteAnUncertainScale)
{
    SoundProject project;
    const double hertz[FrameCount] = {1.0, 440.0, 523.0, 659.0, 784.0, 997.0};
    for (int i = 0; i < FrameCount; ++i)
    {
        SoundFrame& frame = project.Frames[i];
        frame.Amplitude.Fill(i == 0 ? 1.0 : 0.0, 0, -1); // linear 10, then 1
        frame.Frequency.Fill(std::log10(hertz[i]), 0, -1);
        frame.Distortion.Fill(0.0, 0, -1); // the fundamental alone: the bound is the amplitude
        frame.Duration = i == 0 ? 0.02 : 0.25;
    }
    SynthesisEngine engine(project);
    const Block reference = engine.Render(1);
    constexpr int Loud = 882; // samples of frame 0's step, where 1 Hz rises from 0
    ASSERT_EQ(reference.GetSize(), Loud + 5 * 11025);
    int peakAt = 0;
    for (int i = 0; i < reference.GetSize(); ++i)
        if (std::fabs(reference.m_pData[i]) > std::fabs(reference.m_pData[peakAt]))
            peakAt = i;
    const double peak = std::fabs(reference.m_pData[peakAt]);
    ASSERT_EQ(peakAt, Loud - 1);
    ASSERT_LT(peak, 10.0 / 7) << "the loud segment's bound must be well above its peak";

    constexpr double Relative = 1.0 / (1 << 22);
    const double scale = 32767.0 / peak;
    Block disturbed(reference);
    for (int i = 0; i < disturbed.GetSize(); ++i)
    {
        double& v = disturbed.m_pData[i];
        const double e = 0.999 * Relative * (i < Loud ? 10.0 : 1.0);
        v += std::copysign(e, i == peakAt ? v : std::nearbyint(v * scale) - v * scale);
    }
    const std::vector<std::int16_t> expected = SixteenBit(reference);
    ASSERT_GT(Differences(SixteenBit(disturbed), expected), 100) << "the disturbance must matter";

    engine.MatchSixteenBit(disturbed, 1, Relative);
    EXPECT_EQ(Differences(SixteenBit(disturbed), expected), 0);
}

struct AnchoredCase
{
    const char* name;
    int steps;  // of the whole rendering
    int frame;  // >= 0: this frame rendered alone instead
    int stride; // samples between two anchors
    int points; // of every frame curve
};

class MatchFromAnchors : public MatchSixteenBit, public ::testing::WithParamInterface<AnchoredCase>
{
};

// Matching from anchors (which reads single curve points where the curves
// have PointsPerCurve points, whole curves otherwise) recomputes the same
// samples as matching without them, and each bit for bit as the segment
// loop made it, in step pieces with and without blending and in frames
// alone.
TEST_P(MatchFromAnchors, RecomputesTheSegmentLoopsSamples)
{
    const AnchoredCase& c = GetParam();
    if (c.points != PointsPerCurve)
        for (SoundFrame& frame : m_project.Frames)
            for (Block* curve : {&frame.Amplitude, &frame.Frequency, &frame.Distortion})
            {
                Block shorter(c.points);
                shorter.CopyRange(*curve, 0, c.points - 1, 0);
                *curve = shorter;
            }
    SynthesisEngine engine(m_project);
    Block reference;
    std::vector<double> anchors;
    std::vector<int> pieceStart;
    if (c.frame >= 0)
    {
        ASSERT_TRUE(engine.RenderFrame(c.frame, reference));
        AppendAnchors(PieceFrequency(m_project, c.frame, -1, 0), reference.GetSize(), c.stride, anchors);
        pieceStart.push_back(0);
    }
    else
    {
        reference = engine.Render(c.steps);
        int pos = 0;
        for (int p = 0; p < FrameCount - 1; ++p)
            for (int s = 0; s < c.steps; ++s)
            {
                const int n = engine.StepLength(p, s, c.steps);
                AppendAnchors(PieceFrequency(m_project, p, s, c.steps), n, c.stride, anchors);
                pieceStart.push_back(pos);
                pos += n;
            }
        AppendAnchors(PieceFrequency(m_project, FrameCount - 1, -1, 0), engine.LastFrameLength(), c.stride, anchors);
        pieceStart.push_back(pos);
    }
    pieceStart.push_back(reference.GetSize());

    constexpr double Coarse = 1.0 / (1 << 20); // marks up to a quarter of the samples
    Block disturbed(reference);
    DisturbEvery(disturbed, Coarse);
    Block anchored(disturbed), plain(disturbed);
    const std::int64_t fromAnchors =
        c.frame >= 0 ? engine.MatchSixteenBitFrame(anchored, c.frame, Coarse, &anchors, c.stride)
                     : engine.MatchSixteenBit(anchored, c.steps, Coarse, {}, {}, &anchors, c.stride);
    const std::int64_t fromCurves = c.frame >= 0 ? engine.MatchSixteenBitFrame(plain, c.frame, Coarse)
                                                 : engine.MatchSixteenBit(plain, c.steps, Coarse);
    EXPECT_EQ(fromAnchors, fromCurves);

    int different = 0, wrong = 0, total = 0;
    for (std::size_t piece = 0; piece + 1 < pieceStart.size(); ++piece)
    {
        int changed = 0;
        for (int k = pieceStart[piece]; k < pieceStart[piece + 1]; ++k)
        {
            different += !SameBits(anchored.m_pData[k], plain.m_pData[k]);
            if (SameBits(anchored.m_pData[k], disturbed.m_pData[k]))
                continue;
            ++changed;
            wrong += !SameBits(anchored.m_pData[k], reference.m_pData[k]);
        }
        total += changed;
        // (Short frame curves leave most of every step silent.)
        if (c.points == PointsPerCurve)
        {
            EXPECT_GT(changed, 100) << "piece " << piece << " must have recomputed samples";
        }
    }
    EXPECT_GT(total, 1000);
    EXPECT_EQ(different, 0);
    EXPECT_EQ(wrong, 0) << "recomputed samples that are not the segment loop's";
    EXPECT_EQ(Differences(SixteenBit(anchored), SixteenBit(reference)), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MatchFromAnchors,
    ::testing::Values(AnchoredCase{"BlendedSteps", 3, -1, 1024, PointsPerCurve},
                      AnchoredCase{"UnblendedSteps", 1, -1, 700, PointsPerCurve},
                      AnchoredCase{"FrameAlone", 0, 2, 1024, PointsPerCurve},
                      AnchoredCase{"ShortCurvesSteps", 2, -1, 1024, 1000},
                      AnchoredCase{"ShortCurvesFrameAlone", 0, 4, 333, 1000}),
    [](const ::testing::TestParamInfo<AnchoredCase>& info) { return std::string(info.param.name); });
} // namespace

namespace
{
struct ScanCase
{
    const char* name;
    double hi, lo;   // extremes of the rendering
    double relative; // difference bound as a share of a magnitude bound of five times the peak
    double eShare;   // the segment's bound as a share of the largest one
};

class MatchScan : public ::testing::TestWithParam<ScanCase>
{
};

// Values where the exact test is hardest to meet: around the thresholds of
// the peak, the extremes, both sides of truncation steps (the last value the
// exact test still wants, found by bisection, with its neighbours), special
// values, and random ones.
std::vector<double> CraftedValues(const MatchTest& t, double e)
{
    std::vector<double> v;
    auto around = [&v](double x, int ulps) {
        v.push_back(x);
        double below = x, above = x;
        for (int i = 0; i < ulps; ++i)
        {
            below = std::nextafter(below, -HUGE_VAL);
            above = std::nextafter(above, HUGE_VAL);
            v.push_back(below);
            v.push_back(above);
        }
    };
    around(t.hi - e - t.maxDifference, 4);
    around(t.lo + e + t.maxDifference, 4);
    for (const double x : {t.hi, t.lo, t.peak, -t.peak, 1.5 * t.peak, -1.5 * t.peak, 0.0})
        around(x, 2);
    for (const double x : {-0.0, 5e-324, HUGE_VAL, -HUGE_VAL, std::nan("")})
        v.push_back(x);

    std::vector<int> steps{1, 2, 32766, 32767};
    for (int z = 3; z < 32766; z += 97)
        steps.push_back(z);
    for (const int step : steps)
        for (const int z : {step, -step})
        {
            const double at = z / t.scale;
            around(at, 2);
            for (const double side : {-0.5, 0.5})
            {
                double in = at, out = (z + side) / t.scale;
                if (!t.Wanted(in, e) || t.Wanted(out, e))
                    continue;
                for (;;)
                {
                    const double mid = in + (out - in) / 2;
                    if (mid == in || mid == out)
                        break;
                    (t.Wanted(mid, e) ? in : out) = mid;
                }
                around(in, 3);
                around(out, 3);
            }
        }

    std::mt19937 gen(3);
    std::uniform_real_distribution<double> anywhere(1.01 * t.lo, 1.01 * t.hi), near(-4e-6, 4e-6);
    std::uniform_int_distribution<int> step(-32767, 32767);
    for (int i = 0; i < 20000; ++i)
    {
        v.push_back(anywhere(gen));
        v.push_back((step(gen) + near(gen)) / t.scale);
    }
    return v;
}

// The fast scan never misses a sample the exact test wants: every such value
// is a candidate, and collecting through the vector scan (each value among
// quiet ones, in every position of a group and in the last, short group)
// finds exactly the wanted ones.
TEST_P(MatchScan, NeverMissesASampleTheExactTestWants)
{
    const ScanCase& c = GetParam();
    const double maxDifference = 5.0 * std::max(c.hi, -c.lo) * c.relative;
    MatchTest test;
    ASSERT_TRUE(MatchTest::For(c.hi, c.lo, maxDifference, test));
    const double e = c.eShare * maxDifference;
    const MatchTest::ScanLimits limits = test.Limits(e);
    const std::vector<double> values = CraftedValues(test, e);

    const double quiet = 1000.5 / test.scale;
    ASSERT_FALSE(MatchTest::Candidate(quiet, limits));
    std::vector<double> block;
    std::vector<int> expected;
    int wanted = 0, missed = 0;
    for (std::size_t i = 0; i < values.size(); ++i)
    {
        const double v = values[i];
        if (test.Wanted(v, e))
        {
            ++wanted;
            expected.push_back(static_cast<int>(block.size()));
            if (!MatchTest::Candidate(v, limits))
                ADD_FAILURE() << "missed " << std::hexfloat << v << " (" << ++missed << ")";
            if (missed > 10)
                break;
        }
        block.push_back(v);
        block.insert(block.end(), i % 67, quiet);
    }
    // A wanted sample last, in a short last group.
    while (block.size() % 64 != 40)
        block.push_back(quiet);
    expected.push_back(static_cast<int>(block.size()));
    block.push_back(std::nan(""));
    EXPECT_GT(wanted, 1000);
    EXPECT_GT(static_cast<int>(values.size()) - wanted, 1000);

    std::vector<int> collected;
    test.Collect(block.data(), static_cast<int>(block.size()), e, collected);
    EXPECT_EQ(collected, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MatchScan,
    ::testing::Values(ScanCase{"PeakAtTheTop", 0.8, -0.5, 0x1p-38, 1.0},
                      ScanCase{"PeakAtTheBottom", 0.3, -1.7, 0x1p-38, 0.25},
                      ScanCase{"BothExtremesCount", 1.25, -1.25, 0x1p-38, 1.0},
                      ScanCase{"CoarseBound", 3.0, -2.9, 0x1p-26, 1.0},
                      ScanCase{"LoudWithASmallSegmentBound", 5000.0, -4999.99, 0x1p-38, 0.001},
                      ScanCase{"Quiet", 1e-4, -3e-5, 0x1p-30, 0.5}),
    [](const ::testing::TestParamInfo<ScanCase>& info) { return std::string(info.param.name); });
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
    int points;        // of the curves
};

class SynthesizeSamplesTest : public ::testing::TestWithParam<SamplesCase>
{
};

// Every marked sample gets exactly what the synthesis loop adds there, with
// one accumulator through the five passes and from anchors.
TEST_P(SynthesizeSamplesTest, EqualsTheSegmentLoop)
{
    const SamplesCase& c = GetParam();
    Block A(c.points), F(c.points), D(c.points);
    for (int i = 0; i < c.points; ++i)
    {
        A.m_pData[i] = 1.0 + (i % 13) * 0.2;
        F.m_pData[i] = c.frequency + (i % 5) * 0.01;
        D.m_pData[i] = c.distortion;
    }
    SynthesisEngine::ToLinear(A);
    SynthesisEngine::ToLinear(F);
    if (c.silentPoints)
        for (int i = 0; i < c.points; i += 7)
            F.m_pData[i] = 0.0;

    SoundProject project;
    SynthesisEngine engine(project);
    Block whole(c.n);
    ASSERT_TRUE(engine.SynthesizeSegment(whole, 0, c.n, A, F, D));

    // Every third sample, the last one, and none for a while now and then
    // (whole stretches without a mark).
    std::vector<char> want(c.n, 0);
    for (int k = 0; k < c.n; ++k)
        want[k] = (k % 3 == 0 && k / 250 % 3 != 1) || k == c.n - 1;
    std::vector<double> some(c.n, 0.0), anchored(c.n, 0.0);
    SynthesisEngine::SynthesizeSamples(c.n, A, F, D, want, some.data());
    constexpr int Stride = 97;
    std::vector<double> anchors;
    AppendAnchors(F, c.n, Stride, anchors);
    SynthesisEngine::SynthesizeSamples(c.n, A, F, D, want, anchored.data(), anchors.data(), Stride);
    for (int k = 0; k < c.n; ++k)
    {
        ASSERT_TRUE(SameBits(some[k], want[k] ? whole.m_pData[k] : 0.0)) << k;
        ASSERT_TRUE(SameBits(anchored[k], some[k])) << k;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SynthesizeSamplesTest,
    ::testing::Values(SamplesCase{"TenHertz", 1.0, 0.5, 20000, false, PointsPerCurve},
                      SamplesCase{"TenKilohertzBeyondTwoPiPerSample", 4.0, 1.0, 9000, false, PointsPerCurve},
                      SamplesCase{"SilentPoints", 2.7, 0.3, 30000, true, PointsPerCurve},
                      SamplesCase{"FewerSamplesThanPoints", 3.2, 0.9, 1000, true, PointsPerCurve},
                      SamplesCase{"OneSample", 2.0, 0.7, 1, false, PointsPerCurve},
                      SamplesCase{"ShorterCurves", 2.5, 0.6, 20011, true, 1000},
                      SamplesCase{"ThreePointCurves", 3.5, 0.8, 5000, false, 3}),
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
        std::vector<double> starts;
        AppendAnchors(F, n, n, starts);
        std::vector<char> want(n, 0);
        for (int k = 0; k < n; ++k)
            want[k] = k == 0 || k == n - 1 || unit(gen) < 0.01;
        std::vector<double> plain(n, 0.0), given(n, 0.0);
        SynthesisEngine::SynthesizeSamples(n, A, F, D, want, plain.data());
        SynthesisEngine::SynthesizeSamples(n, A, F, D, want, given.data(), starts.data());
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
