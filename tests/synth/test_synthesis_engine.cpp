// SPDX-License-Identifier: GPL-3.0-or-later
#include "SynthesisEngine.h"

#include <gtest/gtest.h>

#include <climits>

#include <cmath>
#include <complex>
#include <ios>
#include <memory>
#include <vector>

namespace
{

Block Constant(double v, int n = PointsPerCurve)
{
    Block b(n);
    b.Fill(v, 0, -1);
    return b;
}

// Amplitude of the sine at hz in samples [from, from + n): |2/n sum x e^-iwt|.
double ToneAmplitude(const Block& out, int from, int n, double hz)
{
    std::complex<double> sum = 0.0;
    for (int k = 0; k < n; ++k)
        sum += out.m_pData[from + k] * std::polar(1.0, -2.0 * M_PI * hz * k / 44100.0);
    return 2.0 * std::abs(sum) / n;
}

void SetFrame(SoundProject& p, int i, double amplitude, double frequency, double distortion, double seconds)
{
    p.Frames[i].Amplitude.Fill(amplitude, 0, -1);
    p.Frames[i].Frequency.Fill(frequency, 0, -1);
    p.Frames[i].Distortion.Fill(distortion, 0, -1);
    p.Frames[i].Duration = seconds;
}

// Durations in seconds of the six frames; curves all zero (1 Hz, amplitude 1).
void SetDurations(SoundProject& p, std::vector<double> d)
{
    for (int i = 0; i < FrameCount; ++i)
        p.Frames[i].Duration = d[i];
}

bool SameSamples(const Block& a, int from, const Block& b)
{
    for (int i = 0; i < b.GetSize(); ++i)
        if (a.m_pData[from + i] != b.m_pData[i])
            return false;
    return true;
}

} // namespace

TEST(CurveHelpers, CurveAtTakesThePointAtOrBelow)
{
    Block c(PointsPerCurve);
    for (int i = 0; i < PointsPerCurve; ++i)
        c.m_pData[i] = i;
    const struct
    {
        double x;
        double point;
    } cases[] = {{0.0, 0}, {0.5, 4096}, {0.99999, 8191}, {1.0 / 8192 - 1e-12, 0}, {1.0 / 8192, 1},
                 {1.0, 0}, {1.25, 2048}, {-0.25, 6144}};
    for (const auto& k : cases)
        EXPECT_EQ(SynthesisEngine::CurveAt(c, k.x), k.point) << k.x;
    EXPECT_EQ(SynthesisEngine::CurveAt(Block(), 0.5), 0.0);
    EXPECT_EQ(SynthesisEngine::CurveAt(c, std::nan("")), 0.0);
}

TEST(CurveHelpers, ToLinearAndInterpolate)
{
    Block c(4);
    c.m_pData[0] = 0.0;
    c.m_pData[1] = 2.0;
    c.m_pData[2] = -1.0;
    c.m_pData[3] = 0.5;
    SynthesisEngine::ToLinear(c);
    EXPECT_EQ(c.m_pData[0], 1.0);
    EXPECT_NEAR(c.m_pData[1], 100.0, 1e-12);
    EXPECT_NEAR(c.m_pData[2], 0.1, 1e-15);
    EXPECT_NEAR(c.m_pData[3], std::sqrt(10.0), 1e-14);

    Block x = Constant(1.0), y = Constant(4.0);
    y.m_pData[7] = -2.0;
    const Block copy = SynthesisEngine::InterpolateCurve(x, y, 3, 0);
    const Block third = SynthesisEngine::InterpolateCurve(x, y, 1, 3);
    const Block end = SynthesisEngine::InterpolateCurve(x, y, 2, 2);
    ASSERT_EQ(third.GetSize(), PointsPerCurve);
    EXPECT_EQ(copy.m_pData[7], 1.0);
    EXPECT_EQ(third.m_pData[0], 2.0);
    EXPECT_EQ(third.m_pData[7], 0.0);
    EXPECT_EQ(end.m_pData[7], -2.0);
}

// Bit for bit X + ((Y - X) * s) / m, with values for which the other order,
// X + (Y - X) * (s / m), rounds differently (the fast engine blends its
// curve points in this order too).
TEST(CurveHelpers, InterpolateRoundsInItsOrderOfOperations)
{
    const struct
    {
        double x, y;
        int s, m;
    } cases[] = {{0.0, 0.1, 1, 5}, {2.0, 3.3, 2, 3}, {0.5, 0.9, 4, 7}};
    for (const auto& c : cases)
    {
        const double ds = c.s, dm = c.m;
        const double expected = c.x + ((c.y - c.x) * ds) / dm;
        ASSERT_NE(expected, c.x + (c.y - c.x) * (ds / dm)) << "the orders must differ for " << c.x << " " << c.y;
        const Block z = SynthesisEngine::InterpolateCurve(Constant(c.x), Constant(c.y), c.s, c.m);
        EXPECT_EQ(z.m_pData[0], expected) << std::hexfloat << c.x << " to " << c.y << ", " << c.s << " of " << c.m
                                          << ": " << z.m_pData[0] << " instead of " << expected;
        EXPECT_EQ(z.m_pData[PointsPerCurve - 1], expected);
    }
}

// A steady segment at 100 Hz, one second long: the five odd harmonics carry
// the weights 1, D, D^2, D^4, D^7.
TEST(SynthesizeSegment, HarmonicWeights)
{
    const struct
    {
        double d;
        double weights[5];
    } cases[] = {
        {0.0, {1, 0, 0, 0, 0}},
        {0.5, {1, 0.5, 0.25, 0.0625, 0.0078125}},
        {1.0, {1, 1, 1, 1, 1}},
    };
    SoundProject project;
    SynthesisEngine engine(project);
    for (const auto& c : cases)
    {
        Block out(44100);
        ASSERT_TRUE(engine.SynthesizeSegment(out, 0, 44100, Constant(2.0), Constant(100.0), Constant(c.d)));
        for (int r = 0; r < HarmonicCount; ++r)
            EXPECT_NEAR(ToneAmplitude(out, 0, 44100, 100.0 * (2 * r + 1)), 2.0 * c.weights[r], 1e-6)
                << "d " << c.d << " harmonic " << 2 * r + 1;
        EXPECT_NEAR(ToneAmplitude(out, 0, 44100, 200.0), 0.0, 1e-6);
    }
}

// Four samples, worked out from the unreduced phase: each harmonic starts at
// the phase the previous one ended with (four increments of its own size).
TEST(SynthesizeSegment, PhaseCarriesOverBetweenHarmonics)
{
    const double f = 5000.0, a = 3.0, d = 0.8;
    const double w = f * 2.0 * M_PI / 44100.0;
    double expected[4] = {0, 0, 0, 0};
    double phase0 = 0.0; // phase at which harmonic r starts
    for (int r = 0; r < 5; ++r)
    {
        const int h = 2 * r + 1;
        const double weight = r == 0 ? 1.0 : std::pow(d, 1 + r * (r - 1) / 2);
        for (int k = 0; k < 4; ++k)
            expected[k] += weight * a * std::sin(phase0 + k * h * w);
        phase0 += 4 * h * w;
    }

    SoundProject project;
    SynthesisEngine engine(project);
    Block out(6);
    out.m_pData[0] = 0.5; // added to, never replaced
    ASSERT_TRUE(engine.SynthesizeSegment(out, 1, 4, Constant(a), Constant(f), Constant(d)));
    EXPECT_EQ(out.m_pData[0], 0.5);
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(out.m_pData[1 + k], expected[k], 1e-12) << k;
    EXPECT_EQ(out.m_pData[5], 0.0);
}

// A frequency point of exactly 0 Hz leaves both the sample and the phase alone.
TEST(SynthesizeSegment, ZeroHertzSkipsTheSample)
{
    Block F = Constant(3000.0);
    F.Fill(0.0, PointsPerCurve / 4, PointsPerCurve / 2 - 1); // samples 2 and 3 of 8
    SoundProject project;
    SynthesisEngine engine(project);
    Block out(8);
    ASSERT_TRUE(engine.SynthesizeSegment(out, 0, 8, Constant(1.0), F, Constant(0.0)));
    const double w = 3000.0 * 2.0 * M_PI / 44100.0;
    const double expected[8] = {0.0, std::sin(w), 0.0, 0.0, std::sin(2 * w), std::sin(3 * w), std::sin(4 * w),
                                std::sin(5 * w)};
    for (int k = 0; k < 8; ++k)
        EXPECT_NEAR(out.m_pData[k], expected[k], 1e-12) << k;
}

TEST(SynthesizeSegment, AsksAfterEveryPassAndStops)
{
    SoundProject project;
    SynthesisEngine engine(project);
    int asked = 0;
    engine.AbortRequested = [&] { return ++asked == 2; };
    Block out(100);
    EXPECT_FALSE(engine.SynthesizeSegment(out, 0, 100, Constant(1.0), Constant(441.0), Constant(1.0)));
    EXPECT_EQ(asked, 2);
    // The terms added before the stop stay: harmonics 1 and 3, not 5.
    EXPECT_NEAR(ToneAmplitude(out, 0, 100, 441.0), 1.0, 1e-9);
    EXPECT_NEAR(ToneAmplitude(out, 0, 100, 1323.0), 1.0, 1e-9);
    EXPECT_NEAR(ToneAmplitude(out, 0, 100, 2205.0), 0.0, 1e-9);

    asked = 0;
    engine.AbortRequested = [&] {
        ++asked;
        return false;
    };
    EXPECT_TRUE(engine.SynthesizeSegment(out, 0, 0, Constant(1.0), Constant(441.0), Constant(1.0)));
    EXPECT_EQ(asked, 5);
}

TEST(RenderFrame, LengthAndNoSound)
{
    SoundProject project;
    SynthesisEngine engine(project);
    Block out(3);
    out.m_pData[0] = 7.0;
    for (double seconds : {0.0, -1.0, 0.5 / 44100.0, std::nan("")})
    {
        project.Frames[1].Duration = seconds;
        EXPECT_FALSE(engine.RenderFrame(1, out)) << seconds;
        EXPECT_EQ(out.GetSize(), 3);
        EXPECT_EQ(out.m_pData[0], 7.0);
    }
    EXPECT_FALSE(engine.RenderFrame(6, out));
    EXPECT_FALSE(engine.RenderFrame(-1, out));

    // Curves of zeros play 1 Hz at amplitude 1.
    project.Frames[1].Duration = 0.5;
    ASSERT_TRUE(engine.RenderFrame(1, out));
    ASSERT_EQ(out.GetSize(), 22050);
    EXPECT_NEAR(out.m_pData[11025], 1.0, 1e-9); // a quarter period; no upper harmonics
}

TEST(StepLength, BlendsTheDurations)
{
    const struct
    {
        double d0, d1;
        int steps;
        std::vector<int> lengths;
    } cases[] = {
        {2.5, 2.5, 3, {110250, 110250, 110250}},
        {1.0, 0.0, 3, {44100, 29400, 14700}},
        {0.0, 1.0, 2, {0, 22050}},
        {1.0, 2.0, 1, {44100}},
        {0.0, 0.00001, 4, {0, 0, 0, 0}},
    };
    for (const auto& c : cases)
    {
        SoundProject project;
        project.Frames[2].Duration = c.d0;
        project.Frames[3].Duration = c.d1;
        SynthesisEngine engine(project);
        for (int s = 0; s < c.steps; ++s)
            EXPECT_EQ(engine.StepLength(2, s, c.steps), c.lengths[s]) << c.d0 << " " << c.d1 << " " << s;
    }
}

TEST(TotalLength, SumOfTheStepsAndTheLastFrame)
{
    SoundProject project;
    SetDurations(project, {1.0, 0.0, 2.5, 2.5, 0.1, 0.3});
    SynthesisEngine engine(project);
    EXPECT_EQ(engine.LastFrameLength(), 13230);
    // 44100 29400 14700 | 0 36750 73500 | 3 x 110250 | 110250 74970 39690 | 4410 7350 10290 | 13230
    EXPECT_EQ(engine.TotalLength(3), 789390);
    EXPECT_EQ(engine.TotalLength(0), 13230);
    EXPECT_EQ(engine.TotalLength(-4), 13230);
    EXPECT_EQ(engine.TotalLength64(3), engine.TotalLength(3));
}

// With one step per transition each frame plays its own curves for its own
// duration: the rendering is the six frames rendered alone, one after another.
TEST(Render, OneStepPlaysEveryFrameInTurn)
{
    SoundProject project;
    const double seconds[] = {0.05, 0.1, 0.0, 0.02, 0.07, 0.04};
    for (int i = 0; i < FrameCount; ++i)
        SetFrame(project, i, 0.1 * i, 2.0 + 0.2 * i, 0.15 * i, seconds[i]);
    SynthesisEngine engine(project);
    int steps = 0;
    engine.StepDone = [&] { ++steps; };
    const Block out = engine.Render(1);
    ASSERT_EQ(out.GetSize(), engine.TotalLength(1));
    EXPECT_EQ(steps, 5);
    int pos = 0;
    for (int i = 0; i < FrameCount; ++i)
    {
        Block alone;
        if (!engine.RenderFrame(i, alone))
            continue;
        EXPECT_TRUE(SameSamples(out, pos, alone)) << i;
        pos += alone.GetSize();
    }
    EXPECT_EQ(pos, out.GetSize());
}

// Amplitude moves linearly in amplitude, frequency linearly in log-frequency:
// the middle of three steps from (1, 100 Hz) to (10, 1000 Hz) plays 5.5 at 316 Hz.
TEST(Render, BlendsAmplitudeLinearlyAndFrequencyGeometrically)
{
    SoundProject project;
    SetFrame(project, 0, 0.0, 2.0, 0.0, 0.5);
    SetFrame(project, 1, 1.0, 3.0, 0.0, 0.5);
    SynthesisEngine engine(project);
    const Block out = engine.Render(3);
    const int n = 22050;
    const double hz = std::pow(10.0, 2.5);
    EXPECT_NEAR(ToneAmplitude(out, 0, n, 100.0), 1.0, 1e-6);
    EXPECT_NEAR(ToneAmplitude(out, n, n, hz), 5.5, 0.05);
    EXPECT_NEAR(ToneAmplitude(out, 2 * n, n, 1000.0), 10.0, 1e-6);
    // Frame 1 starts the next transition with its own curves again.
    EXPECT_NEAR(ToneAmplitude(out, 3 * n, n, 1000.0), 10.0, 1e-6);
}

TEST(Render, TheLastFrameEndsTheRendering)
{
    SoundProject project;
    const double seconds[] = {0.01, 0.03, 0.02, 0.013, 0.05, 0.021};
    for (int i = 0; i < FrameCount; ++i)
        SetFrame(project, i, 0.3 * i, 3.0 - 0.1 * i, 0.2 * i, seconds[i]);
    SynthesisEngine engine(project);
    for (int steps : {2, 3, 7})
    {
        const Block out = engine.Render(steps);
        ASSERT_EQ(out.GetSize(), engine.TotalLength(steps));
        Block last;
        ASSERT_TRUE(engine.RenderFrame(5, last));
        const int at = out.GetSize() - last.GetSize();
        EXPECT_TRUE(SameSamples(out, at, last));
        EXPECT_NE(out.m_pData[at - 1], 0.0); // the steps reach up to the last frame
    }
}

TEST(Render, ZeroStepsRendersTheLastFrameOnly)
{
    SoundProject project;
    SetDurations(project, {1.0, 1.0, 1.0, 1.0, 1.0, 0.1});
    SynthesisEngine engine(project);
    Block last;
    ASSERT_TRUE(engine.RenderFrame(5, last));
    for (int steps : {0, -3})
    {
        int done = 0;
        engine.StepDone = [&] { ++done; };
        const Block out = engine.Render(steps);
        ASSERT_EQ(out.GetSize(), last.GetSize());
        EXPECT_TRUE(SameSamples(out, 0, last));
        EXPECT_EQ(done, 0);
    }
}

TEST(Render, AllDurationsZeroGiveAnEmptyBlock)
{
    SoundProject project;
    SynthesisEngine engine(project);
    for (int steps : {0, 1, 3, 100})
    {
        EXPECT_EQ(engine.TotalLength(steps), 0);
        EXPECT_EQ(engine.Render(steps).GetSize(), 0);
    }
    // The last frame alone at 0 s with steps 0, the other frames set.
    SetDurations(project, {1.0, 1.0, 1.0, 1.0, 1.0, 0.0});
    EXPECT_EQ(engine.Render(0).GetSize(), 0);
}

// A stop keeps the steps finished before it exactly as a complete rendering
// has them and puts the last frame where the interrupted step began; what
// the interrupted step had added goes, and the sound ends with the last
// frame (with the steps kept when the last frame is stopped too).
TEST(Render, StopKeepsWholeStepsAndTheLastFrame)
{
    const double f0 = 220.0;
    SoundProject project;
    for (int i = 0; i < FrameCount; ++i)
        SetFrame(project, i, 0.0, std::log10(f0), 0.5, 0.2);
    SetFrame(project, 0, 0.0, std::log10(f0), 0.5, 1.0);
    SetFrame(project, 5, 0.5, 3.0, 1.0, 0.1);

    SynthesisEngine plain(project);
    const Block complete = plain.Render(3);
    Block last;
    ASSERT_TRUE(plain.RenderFrame(5, last));

    struct Case
    {
        int stopAt;   // the answer of AbortRequested that is true (1: the first)
        int kept;     // steps kept
        bool lastToo; // the stop falls within the last frame
    };
    // Five passes per step: the 1st answer stops step 0 after its first
    // pass; the 12th stops step 2 (steps 0 and 1 kept); the 77th, after
    // all fifteen steps, the second pass of the last frame.
    for (const Case c : {Case{1, 0, false}, Case{12, 2, false}, Case{77, 15, true}})
    {
        SCOPED_TRACE(c.stopAt);
        SynthesisEngine engine(project);
        int asked = 0, done = 0;
        engine.AbortRequested = [&] { return ++asked == c.stopAt; };
        engine.StepDone = [&] { ++done; };
        const Block out = engine.Render(3);
        ASSERT_EQ(out.GetSize(), complete.GetSize());
        EXPECT_EQ(done, c.kept);

        int at = 0; // where the interrupted step began
        for (int q = 0; q < c.kept; ++q)
            at += engine.StepLength(q / 3, q % 3, 3);
        for (int k = 0; k < at; ++k)
            ASSERT_EQ(out.m_pData[k], complete.m_pData[k]) << k;
        const int end = c.lastToo ? at : at + last.GetSize();
        if (!c.lastToo) EXPECT_TRUE(SameSamples(out, at, last));
        for (int k = end; k < out.GetSize(); ++k)
            ASSERT_EQ(out.m_pData[k], 0.0) << k;
        EXPECT_EQ(engine.SoundingLength(), end);
    }
    plain.Render(3);
    EXPECT_EQ(plain.SoundingLength(), complete.GetSize());
}

// Points that would make samples beyond the doubles are refused before
// rendering, naming the frame, the curve and the first such point; finite
// values outside a graph's range are played as they are.
struct BoundCase
{
    const char* name;
    int frame;
    int curve; // 0 amplitude, 1 frequency, 2 distortion
    int point;
    double value;
    int steps;
    const char* refusal; // null: accepted
};

// Every frame flat throughout: amplitude 2 and frequency 2.5 (in decades:
// 100 and 316 Hz), distortion 0.5.
SoundProject PlainProject()
{
    SoundProject project;
    for (SoundFrame& f : project.Frames)
        for (int k = 0; k < PointsPerCurve; ++k)
        {
            f.Amplitude.m_pData[k] = 2.0;
            f.Frequency.m_pData[k] = 2.5;
            f.Distortion.m_pData[k] = 0.5;
        }
    return project;
}

class BoundTest : public ::testing::TestWithParam<BoundCase>
{
};

TEST_P(BoundTest, RefusedOrAcceptedBeforeRendering)
{
    const BoundCase& c = GetParam();
    SoundProject project = PlainProject();
    SoundFrame& f = project.Frames[c.frame];
    Block& curve = c.curve == 0 ? f.Amplitude : c.curve == 1 ? f.Frequency : f.Distortion;
    curve.m_pData[c.point] = c.value;
    curve.m_pData[c.point + 1] = c.value; // the first point is named
    SynthesisEngine engine(project);
    std::string error;
    EXPECT_EQ(engine.CheckRenderable(c.steps, error), c.refusal == nullptr) << error;
    EXPECT_EQ(engine.CheckFrameRenderable(c.frame, error), c.refusal == nullptr) << error;
    if (c.refusal)
    {
        EXPECT_EQ(error, std::string("The sound could not be rendered: ") + c.refusal +
                             " (its samples would not be finite numbers).");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BoundTest,
    ::testing::Values(
        // 1e200 to the seventh power overflows; one weight of 1e200 would not.
        BoundCase{"HugeDistortion", 2, 2, 17, 1e200, 3, "the distortion curve of frame 3 is out of bounds at point 17"},
        BoundCase{"NotANumberFrequency", 4, 1, 5, std::nan(""), 1,
                  "the frequency curve of frame 5 is out of bounds at point 5"},
        // 10^309 Hz and a linear amplitude of 10^309 are beyond the doubles.
        BoundCase{"HugeFrequency", 0, 1, 8190, 309.0, 2, "the frequency curve of frame 1 is out of bounds at point 8190"},
        BoundCase{"HugeAmplitude", 5, 0, 0, 309.0, 0, "the amplitude curve of frame 6 is out of bounds at point 0"},
        // Twice 10^307.9 is finite, but not times the weights of distortion
        // 0.5 (1 + 0.5 + 0.25 + 0.0625 + 0.0078125); 10^307 is.
        BoundCase{"LoudAndDistorted", 1, 0, 40, 307.9, 1,
                  "the distortion curve of frame 2 is out of bounds at point 40"},
        BoundCase{"LoudButFinite", 1, 0, 40, 307.0, 1, nullptr},
        BoundCase{"OutsideTheGraphsRange", 3, 2, 100, -1.7, 3, nullptr},
        BoundCase{"NegativeFrequency", 3, 1, 100, -3.0, 3, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// What decides is each point's own amplitude, frequency and distortion:
// the loudest point and the most distorted one are judged together only
// where they are the same point.
TEST(BoundTest, EachPointIsJudgedWithItsOwnValues)
{
    struct Case
    {
        int loudPoint, distortedPoint;
        double loudness, distortion;
        bool accepted;
    };
    // 2 * 10^300 * (1 + 0.5 + ...) and 2 * 10^2 * 1e35 are finite; 2 * 10^300 * 1e35 is not.
    for (const Case& c : {Case{40, 41, 300.0, 1e5, true}, Case{40, 40, 300.0, 1e5, false},
                          Case{7, 7, 299.9, 9.0, true}, Case{7, 7, 300.0, 1e6, false}})
    {
        SoundProject project = PlainProject();
        project.Frames[2].Amplitude.m_pData[c.loudPoint] = c.loudness;
        project.Frames[2].Distortion.m_pData[c.distortedPoint] = c.distortion;
        SynthesisEngine engine(project);
        std::string error;
        EXPECT_EQ(engine.CheckFrameRenderable(2, error), c.accepted) << c.loudness << " " << c.distortion;
        EXPECT_EQ(engine.CheckRenderable(1, error), c.accepted) << error;
        if (!c.accepted)
        {
            EXPECT_NE(error.find("the distortion curve of frame 3 is out of bounds at point " +
                                 std::to_string(c.loudPoint) + " "),
                      std::string::npos)
                << error;
        }
    }
}

TEST(BoundTest, WithoutStepsOnlyTheLastFrameCounts)
{
    SoundProject project;
    project.Frames[0].Distortion.m_pData[0] = 1e200;
    SynthesisEngine engine(project);
    std::string error;
    EXPECT_TRUE(engine.CheckRenderable(0, error)) << error;
    EXPECT_FALSE(engine.CheckRenderable(1, error));
    EXPECT_FALSE(engine.CheckFrameRenderable(0, error));
    EXPECT_NE(error.find("distortion curve of frame 1 "), std::string::npos) << error;
}

// Every segment of the fast engine keeps its hertz (8192 doubles): many short
// steps need memory that their samples alone do not show.
TEST(CheckRenderable, WorkingMemoryCountsEverySegment)
{
    SoundProject project;
    SetDurations(project, {0.001, 0.001, 0.001, 0.001, 0.001, 0.001});
    const std::unique_ptr<SynthesisEngine> fast = MakeDefaultEngine(project);
    const std::int64_t segments = 5 * 30000 + 1;
    EXPECT_GE(fast->WorkingMemory(30000), segments * 8192 * 8);
    EXPECT_LT(fast->WorkingMemory(30000), segments * 8192 * 8 * 2);
    SynthesisEngine reference(project);
    EXPECT_LT(reference.WorkingMemory(30000), 1 << 20); // a few curves
}

TEST(CheckRenderable, RefusesWhatCannotBeHeld)
{
    SoundProject project;
    SetDurations(project, {10.0, 10.0, 10.0, 10.0, 10.0, 10.0});
    SynthesisEngine engine(project);
    std::string error;
    EXPECT_FALSE(engine.CheckRenderable(100000, error));
    EXPECT_GT(engine.TotalLength64(100000), INT_MAX);
    EXPECT_NE(error.find("The sound would last 5000010.0 s, "), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos);

    EXPECT_TRUE(engine.CheckRenderable(3, error)) << error;
    EXPECT_TRUE(error.empty());
    EXPECT_TRUE(engine.CheckRenderable(0, error));

    // Just past the 32-bit count: 48696 s of sound.
    SetDurations(project, {0.0, 0.0, 0.0, 0.0, 0.0, 0.0});
    project.Frames[0].Duration = 48696.0;
    EXPECT_FALSE(engine.CheckRenderable(1, error));
    EXPECT_NE(error.find("48696.0 s"), std::string::npos) << error;
    EXPECT_EQ(engine.Render(1).GetSize(), 0); // refused, not wrapped around

    // Within a 32-bit count but more than a WAV file holds: its data size
    // (2 bytes a sample) plus 36 must fit 32 bits, so at most
    // (4294967295 - 36) / 2 = 2147483629 samples, 48695.7 s.
    project.Frames[0].Duration = 2147483640.5 / 44100.0;
    ASSERT_GT(engine.TotalLength64(1), 2147483629);
    ASSERT_LE(engine.TotalLength64(1), INT_MAX);
    EXPECT_FALSE(engine.CheckRenderable(1, error));
    EXPECT_NE(error.find("(at most 48695.7 s)"), std::string::npos) << error;
    // A file of 4-byte samples holds half as many; a larger limit is no larger.
    project.Frames[0].Duration = 1.0;
    EXPECT_FALSE(engine.CheckRenderable(1, error, 44099));
    EXPECT_NE(error.find("The sound would last 1.0 s, too long for one rendering (at most 0.9 s)."),
              std::string::npos)
        << error;
    EXPECT_TRUE(engine.CheckRenderable(1, error, 44100)) << error;
    EXPECT_TRUE(engine.CheckRenderable(1, error, INT64_MAX)) << error;

    // An absurd step count between different durations is refused with the
    // length it would have, without summing two billion steps first.
    SetDurations(project, {0.0, 10.0, 0.0, 10.0, 0.0, 10.0});
    EXPECT_FALSE(engine.CheckRenderable(INT_MAX, error));
    EXPECT_NE(error.find("The sound would last 53687091180.0 s, "), std::string::npos) << error;
}
