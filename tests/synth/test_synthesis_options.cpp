// SPDX-License-Identifier: GPL-3.0-or-later
// The two synthesis options, Smooth joins and Band-limited: against a plain
// reference of their rules, on the sounds that show what they are for, and
// off as if they did not exist.

#include "FastSynthesisEngine.h"
#include "SynthTests.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace
{

SynthesisOptions Options(bool joins, bool band)
{
    SynthesisOptions o;
    o.SmoothJoins = joins;
    o.BandLimited = band;
    return o;
}

// The band-limiting gain as the option describes it: 1 up to 95 % of 22050
// Hz, 0 from 22050 Hz on, a smoothstep between.
double PlainGain(double hertz)
{
    if (hertz >= 22050.0) return 0.0;
    if (hertz <= 0.95 * 22050.0) return 1.0;
    const double t = (22050.0 - hertz) / (0.05 * 22050.0);
    return t * t * (3.0 - 2.0 * t);
}

// One segment written plainly, sample by sample and harmonic by harmonic:
// the accumulator as the synthesis defines it, each pass starting from
// join[r] instead of where the one before ended (smooth joins), the term
// times the gain (band limited). Leaves in join the phases the next segment
// starts from.
void PlainSegment(double* out, int n, const Block& A, const Block& F, const Block& D,
                  const SynthesisOptions& o, double* join)
{
    double phase = 0.0;
    for (int r = 0; r < HarmonicCount; ++r)
    {
        const double inc = (2 * r + 1) * TwoPi / 44100.0;
        if (o.SmoothJoins) phase = join[r];
        for (int k = 0; k < n; ++k)
        {
            const double x = static_cast<double>(k) / n;
            const double f = SynthesisEngine::CurveAt(F, x);
            if (f == 0.0) continue;
            const double d = SynthesisEngine::CurveAt(D, x);
            const double weight = r == 0 ? 1.0 : std::pow(d, 1 + r * (r - 1) / 2);
            const double gain = o.BandLimited ? PlainGain((2 * r + 1) * f) : 1.0;
            out[k] += std::sin(phase) * SynthesisEngine::CurveAt(A, x) * weight * gain;
            phase = std::fmod(phase + f * inc, TwoPi);
        }
    }
    double advance[HarmonicCount];
    SynthesisEngine::JoinAdvance(F.m_pData, F.GetSize(), n, advance);
    for (int r = 0; r < HarmonicCount; ++r)
        join[r] = std::fmod(join[r] + advance[r], TwoPi);
}

// A whole rendering the plain way, with each segment's magnitude bound
// (largest linear amplitude times 1 + d + d^2 + d^4 + d^7) per sample.
Block PlainRender(const SoundProject& p, int steps, const SynthesisOptions& o,
                  std::vector<double>& bound)
{
    SynthesisEngine lengths(p);
    Block out(lengths.TotalLength(steps));
    bound.assign(out.GetSize(), 0.0);
    double join[HarmonicCount];
    std::copy(o.StartPhases.begin(), o.StartPhases.end(), join);
    int pos = 0;
    auto segment = [&](int n, const Block& A, const Block& F, const Block& D)
    {
        PlainSegment(out.m_pData + pos, n, A, F, D, o, join);
        double a = 0.0, d = 0.0;
        for (int i = 0; i < PointsPerCurve; ++i)
        {
            a = std::max(a, A.m_pData[i]);
            d = std::max(d, std::fabs(D.m_pData[i]));
        }
        std::fill(bound.begin() + pos, bound.begin() + pos + n,
                  a * (1.0 + d + d * d + std::pow(d, 4) + std::pow(d, 7)));
        pos += n;
    };
    for (int q = 0; q < FrameCount - 1 && steps > 0; ++q)
    {
        Block A0(p.Frames[q].Amplitude), A1(p.Frames[q + 1].Amplitude);
        SynthesisEngine::ToLinear(A0);
        SynthesisEngine::ToLinear(A1);
        for (int s = 0; s < steps; ++s)
        {
            Block F = SynthesisEngine::InterpolateCurve(p.Frames[q].Frequency,
                                                        p.Frames[q + 1].Frequency, s, steps - 1);
            SynthesisEngine::ToLinear(F);
            segment(lengths.StepLength(q, s, steps),
                    SynthesisEngine::InterpolateCurve(A0, A1, s, steps - 1), F,
                    SynthesisEngine::InterpolateCurve(p.Frames[q].Distortion,
                                                      p.Frames[q + 1].Distortion, s, steps - 1));
        }
    }
    Block A(p.Frames[FrameCount - 1].Amplitude), F(p.Frames[FrameCount - 1].Frequency);
    SynthesisEngine::ToLinear(A);
    SynthesisEngine::ToLinear(F);
    segment(lengths.LastFrameLength(), A, F, p.Frames[FrameCount - 1].Distortion);
    return out;
}

// The largest difference from the plain samples as a share of the bound.
double WorstShare(const Block& got, const Block& plain, const std::vector<double>& bound)
{
    double worst = 0.0;
    for (int k = 0; k < plain.GetSize(); ++k)
        worst = std::max(worst, std::fabs(got.m_pData[k] - plain.m_pData[k]) / bound[k]);
    return worst;
}

double Peak(const Block& b)
{
    double peak = 0.0;
    for (int i = 0; i < b.GetSize(); ++i)
        peak = std::max(peak, std::fabs(b.m_pData[i]));
    return peak;
}

// 16-bit samples of a, each scaled by its own peak as a wave signal scales
// it, that differ from b's.
int Different16(const Block& a, const Block& b)
{
    if (a.GetSize() != b.GetSize()) return -1;
    const double sa = 32767.0 / Peak(a), sb = 32767.0 / Peak(b);
    int different = 0;
    for (int i = 0; i < a.GetSize(); ++i)
        different += static_cast<std::int16_t>(a.m_pData[i] * sa) !=
                     static_cast<std::int16_t>(b.m_pData[i] * sb);
    return different;
}

Block Constant(double v)
{
    Block b(PointsPerCurve);
    b.Fill(v, 0, -1);
    return b;
}

Block Ramp(double from, double to)
{
    Block b(PointsPerCurve);
    for (int i = 0; i < PointsPerCurve; ++i)
        b.m_pData[i] = from + (to - from) * i / (PointsPerCurve - 1);
    return b;
}

// The steady tone of the clicks: 220 Hz at a constant amplitude, distortion
// 0.3, six frames of 0.5 s.
void SteadyTone(SoundProject& p)
{
    for (SoundFrame& f : p.Frames)
    {
        f.Amplitude = Constant(1.0);
        f.Frequency = Constant(std::log10(220.0));
        f.Distortion = Constant(0.3);
        f.Duration = 0.5;
    }
}

// Where the segments of a rendering of `steps` steps begin (the first one's 0 left out).
std::vector<int> Boundaries(const SynthesisEngine& engine, int steps)
{
    std::vector<int> at;
    int pos = 0;
    for (int q = 0; q < FrameCount - 1; ++q)
        for (int s = 0; s < steps; ++s)
        {
            pos += engine.StepLength(q, s, steps);
            at.push_back(pos);
        }
    at.pop_back(); // the end of the steps is where the last frame begins
    at.push_back(pos);
    return at;
}

// The largest |x[k + 1] - x[k]| for k in from .. to - 2, boundaries excluded.
double LargestStep(const Block& x, int from, int to, const std::vector<int>& boundaries)
{
    double largest = 0.0;
    for (int k = std::max(from, 0); k + 1 < std::min(to, x.GetSize()); ++k)
        if (std::find(boundaries.begin(), boundaries.end(), k + 1) == boundaries.end())
            largest = std::max(largest, std::fabs(x.m_pData[k + 1] - x.m_pData[k]));
    return largest;
}

// The magnitude at `hertz` of the samples from `from` on, over a
// 4-term Blackman-Harris window of n samples (sidelobes below -92 dB),
// scaled so that a sinusoid of amplitude 1 gives 1.
double Level(const Block& x, int from, int n, double hertz)
{
    static std::vector<double> window;
    static double norm = 0.0;
    if (static_cast<int>(window.size()) != n)
    {
        window.resize(n);
        norm = 0.0;
        for (int k = 0; k < n; ++k)
        {
            const double t = TwoPi * k / (n - 1);
            window[k] = 0.35875 - 0.48829 * std::cos(t) + 0.14128 * std::cos(2 * t) -
                        0.01168 * std::cos(3 * t);
            norm += window[k];
        }
    }
    std::complex<double> sum = 0.0;
    const double w = TwoPi * hertz / 44100.0;
    for (int k = 0; k < n; ++k)
        sum += window[k] * x.m_pData[from + k] * std::polar(1.0, -w * k);
    return 2.0 * std::abs(sum) / norm;
}

// The largest Level within +-span hertz of `hertz`, in steps of a quarter of the window's bin.
double LevelNear(const Block& x, int from, int n, double hertz, double span)
{
    double level = 0.0;
    const double step = 44100.0 / n / 4.0;
    for (double h = hertz - span; h <= hertz + span; h += step)
        level = std::max(level, Level(x, from, n, h));
    return level;
}

double Decibels(double ratio)
{
    return 20.0 * std::log10(ratio);
}

} // namespace

// Both engines with each option and both against the plain rules, on random
// projects (frequencies up to 10 kHz, so that band limiting takes upper
// harmonics away, and a stretch at 21.5 kHz, where the fundamental itself
// fades and the fast engine takes the plain loop): the reference within a
// few roundings, the fast engine before matching within its stated bound,
// and after matching the reference's 16-bit samples, on one thread and four.
TEST(SynthesisOptions, BothEnginesFollowThePlainRules)
{
    struct Case
    {
        const char* name;
        bool joins, band;
        std::uint32_t seed;
        double seconds;
        int steps;
    };
    const double S = Sanitized ? 0.5 : 1.0;
    for (const Case c :
         {Case{"Joins", true, false, 11u, 0.3 * S, 3}, Case{"Band", false, true, 12u, 0.3 * S, 3},
          Case{"Both", true, true, 13u, 0.3 * S, 2}, Case{"BothShort", true, true, 14u, 0.04, 3},
          Case{"BothOneStep", true, true, 15u, 0.5 * S, 1}})
    {
        SCOPED_TRACE(c.name);
        SoundProject p;
        RandomProject(p, c.seed, c.seconds);
        p.Frames[1].Duration = 1.5 * c.seconds; // steps of several lengths
        p.Frames[3].Frequency.Fill(std::log10(21500.0), 2000, 3000);
        SynthesisOptions o = Options(c.joins, c.band);
        o.StartPhases = {0.5, 1.0, 1.5, 2.0, 6.0};
        std::vector<double> bound;
        const Block plain = PlainRender(p, c.steps, o, bound);

        SynthesisEngine reference(p);
        reference.SetOptions(o);
        const Block expected = reference.Render(c.steps);
        ASSERT_EQ(expected.GetSize(), plain.GetSize());
        EXPECT_LE(WorstShare(expected, plain, bound), 1e-13);

        for (int threads : {1, 4})
        {
            SCOPED_TRACE(threads);
            FastSynthesisEngine fast(p);
            fast.SetOptions(o);
            fast.SetThreadCount(threads);
            fast.SetSixteenBitMatching(false);
            const Block unmatched = fast.Render(c.steps);
            ASSERT_EQ(unmatched.GetSize(), plain.GetSize());
            EXPECT_LE(WorstShare(unmatched, plain, bound), FastSynthesisEngine::RelativeError());

            FastSynthesisEngine matched(p);
            matched.SetOptions(o);
            matched.SetThreadCount(threads);
            const Block got = matched.Render(c.steps);
            EXPECT_EQ(Different16(got, expected), 0);
            EXPECT_EQ(matched.RenderedPeak(), Peak(expected));
            for (int r = 0; r < HarmonicCount && c.joins; ++r)
                EXPECT_EQ(matched.EndPhases()[r], reference.EndPhases()[r]);
        }

        // A frame alone, as the preview renders it.
        Block frame, expectedFrame;
        ASSERT_TRUE(reference.RenderFrame(3, expectedFrame));
        FastSynthesisEngine fast(p);
        fast.SetOptions(o);
        ASSERT_TRUE(fast.RenderFrame(3, frame));
        EXPECT_EQ(Different16(frame, expectedFrame), 0);
        Block plainFrame(expectedFrame.GetSize());
        Block A(p.Frames[3].Amplitude), F(p.Frames[3].Frequency);
        SynthesisEngine::ToLinear(A);
        SynthesisEngine::ToLinear(F);
        double join[HarmonicCount];
        std::copy(o.StartPhases.begin(), o.StartPhases.end(), join);
        PlainSegment(plainFrame.m_pData, plainFrame.GetSize(), A, F, p.Frames[3].Distortion, o,
                     join);
        const std::vector<double> frameBound(plainFrame.GetSize(), bound[bound.size() / 2]);
        EXPECT_LE(WorstShare(expectedFrame, plainFrame, frameBound), 1e-12);
    }
}

// With both options off (whatever the start phases say) every sample is the
// one rendered without options, bit for bit, in both engines.
TEST(SynthesisOptions, OffGivesTodaysSamplesBitForBit)
{
    SoundProject p;
    RandomProject(p, 21u, 0.3);
    SynthesisOptions off;
    off.StartPhases = {1.0, 2.0, 3.0, 4.0, 5.0};
    for (const bool fastEngine : {false, true})
    {
        SCOPED_TRACE(fastEngine ? "fast" : "reference");
        auto plainEngine = fastEngine ? MakeDefaultEngine(p) : MakeReferenceEngine(p);
        auto offEngine = fastEngine ? MakeDefaultEngine(p) : MakeReferenceEngine(p);
        offEngine->SetOptions(off);
        const Block a = plainEngine->Render(3), b = offEngine->Render(3);
        ASSERT_EQ(a.GetSize(), b.GetSize());
        EXPECT_EQ(std::memcmp(a.m_pData, b.m_pData, sizeof(double) * a.GetSize()), 0);
        Block fa, fb;
        ASSERT_TRUE(plainEngine->RenderFrame(2, fa));
        ASSERT_TRUE(offEngine->RenderFrame(2, fb));
        EXPECT_EQ(std::memcmp(fa.m_pData, fb.m_pData, sizeof(double) * fa.GetSize()), 0);
    }
}

// The advance that joins segments is within 1e-9 radians of where each
// harmonic's accumulator, run alone from 0, ends: short and long segments,
// high and low hertz, silent points, curves of another size.
TEST(SynthesisOptions, JoinAdvanceIsWhereTheAccumulatorEnds)
{
    struct Case
    {
        const char* name;
        int points;
        int n;
        double lowHz, highHz;
    };
    for (const Case c : {Case{"Short", PointsPerCurve, 3000, 30.0, 10000.0},
                         Case{"Long", PointsPerCurve, Sanitized ? 200000 : 1000000, 30.0, 10000.0},
                         Case{"High", PointsPerCurve, 110250, 9000.0, 20000.0},
                         Case{"OtherSize", 1000, 50000, 100.0, 1000.0}})
    {
        SCOPED_TRACE(c.name);
        SeedRandom(5u);
        Block F(c.points);
        RandomCurve(F, c.points / 8, std::log10(c.lowHz), std::log10(c.highHz));
        SynthesisEngine::ToLinear(F);
        F.m_pData[c.points / 3] = 0.0; // a silent point
        double advance[HarmonicCount];
        SynthesisEngine::JoinAdvance(F.m_pData, c.points, c.n, advance);
        for (int r = 0; r < HarmonicCount; ++r)
        {
            const double inc = (2 * r + 1) * TwoPi / 44100.0;
            double phase = 0.0;
            for (int k = 0; k < c.n; ++k)
            {
                const double f = SynthesisEngine::CurveAt(F, static_cast<double>(k) / c.n);
                if (f != 0.0) phase = std::fmod(phase + f * inc, TwoPi);
            }
            const double apart = std::fabs(std::remainder(advance[r] - phase, TwoPi));
            EXPECT_LT(apart, 1e-9) << "harmonic " << 2 * r + 1;
            EXPECT_GE(advance[r], 0.0);
            EXPECT_LT(advance[r], TwoPi);
        }
    }
}

// The steady tone, and one at 220.5 Hz (220 Hz makes 110 whole cycles in a
// step, so that its steps happen to meet without a click): with the option
// no boundary jumps more than 1.05 times the tone's largest step from one
// sample to the next; without it the boundaries of the other tone jump far
// beyond that (the program's engine, on one thread and four, and the
// reference).
TEST(SmoothJoins, SteadyToneHasNoClickAtAnyBoundary)
{
    constexpr int Steps = 3;
    for (const int threads : {0, 1, 4})
        for (const double hz : {220.0, 220.5})
        {
            SCOPED_TRACE(testing::Message() << threads << " threads, " << hz << " Hz");
            SoundProject p;
            SteadyTone(p);
            for (SoundFrame& f : p.Frames)
                f.Frequency = Constant(std::log10(hz));
            std::unique_ptr<SynthesisEngine> engine;
            if (threads == 0)
                engine = MakeReferenceEngine(p);
            else
            {
                auto fast = std::make_unique<FastSynthesisEngine>(p);
                fast->SetThreadCount(threads);
                engine = std::move(fast);
            }
            const std::vector<int> boundaries = Boundaries(*engine, Steps);
            ASSERT_EQ(boundaries.size(), static_cast<std::size_t>((FrameCount - 1) * Steps));
            for (const bool joins : {false, true})
            {
                engine->SetOptions(Options(joins, false));
                const Block x = engine->Render(Steps);
                const double largest = LargestStep(x, 0, x.GetSize(), boundaries);
                double worstJump = 0.0;
                for (int at : boundaries)
                    worstJump = std::max(worstJump, std::fabs(x.m_pData[at] - x.m_pData[at - 1]));
                if (joins)
                {
                    EXPECT_LE(worstJump, 1.05 * largest) << "largest step " << largest;
                }
                else if (hz != 220.0)
                {
                    EXPECT_GT(worstJump, 2.0 * largest) << "the clicks the option is for";
                }
            }
        }
}

// A sweep whose frequency rises within every step and jumps at every
// boundary (constant curves per frame two octaves apart, then ramps): the
// waveform stays continuous at every boundary, where the pitch jumps.
TEST(SmoothJoins, SweepAcrossStepsIsContinuous)
{
    for (const bool ramps : {false, true})
    {
        SCOPED_TRACE(ramps ? "ramps" : "constant frames");
        SoundProject p;
        for (int i = 0; i < FrameCount; ++i)
        {
            SoundFrame& f = p.Frames[i];
            const double low = std::log10(100.0) + 0.6 * i;
            f.Amplitude = Constant(1.0);
            f.Frequency = ramps ? Ramp(low, low + 0.3) : Constant(low);
            f.Distortion = Constant(0.5);
            f.Duration = 0.2 + 0.05 * i;
        }
        FastSynthesisEngine engine(p);
        engine.SetOptions(Options(true, true));
        const Block x = engine.Render(4);
        for (int at : Boundaries(engine, 4))
        {
            // The steps on either side, around the boundary.
            const double local = LargestStep(x, at - 200, at + 200, {at});
            EXPECT_LE(std::fabs(x.m_pData[at] - x.m_pData[at - 1]), 1.05 * local)
                << "at sample " << at;
        }
    }
}

// A rendering that continues another from its EndPhases (the next pass of a
// loop) joins it without a click; a stop keeps the joins of what it keeps,
// the last frame continuing where the kept steps end.
TEST(SmoothJoins, ContinuesAcrossALoopAndAfterAStop)
{
    SoundProject p;
    SteadyTone(p);
    for (SoundFrame& f : p.Frames)
        f.Frequency = Constant(std::log10(331.0));
    FastSynthesisEngine engine(p);
    engine.SetOptions(Options(true, false));
    const Block first = engine.Render(2);
    SynthesisOptions next = Options(true, false);
    next.StartPhases = engine.EndPhases();
    engine.SetOptions(next);
    const Block second = engine.Render(2);
    Block loop(2 * first.GetSize());
    loop.CopyRange(first, 0, first.GetSize() - 1, 0);
    loop.CopyRange(second, 0, second.GetSize() - 1, first.GetSize());
    const int at = first.GetSize();
    EXPECT_LE(std::fabs(loop.m_pData[at] - loop.m_pData[at - 1]),
              1.05 * LargestStep(loop, 0, loop.GetSize(), {at}));

    // Stopped after the first reported step: the last frame at the second
    // step's place, as the reference renders it from the phases there.
    SynthesisEngine reference(p);
    reference.SetOptions(Options(true, false));
    const std::vector<double> joins = reference.JoinPhases(2);
    for (const int threads : {1, 4})
    {
        SCOPED_TRACE(threads);
        FastSynthesisEngine fast(p);
        fast.SetOptions(Options(true, false));
        fast.SetThreadCount(threads);
        int steps = 0;
        bool stopped = false;
        fast.AbortRequested = [&]
        {
            const bool now = !stopped && steps > 0;
            stopped = stopped || now;
            return now;
        };
        fast.StepDone = [&] { ++steps; };
        const Block got = fast.Render(2);
        ASSERT_GT(steps, 0);
        if (steps >= 2 * (FrameCount - 1)) continue; // finished before the stop took effect
        int start = 0;
        for (int q = 0; q < steps; ++q)
            start += reference.StepLength(q / 2, q % 2, 2);
        SynthesisOptions from = Options(true, false);
        std::copy(joins.begin() + HarmonicCount * steps,
                  joins.begin() + HarmonicCount * (steps + 1), from.StartPhases.begin());
        reference.SetOptions(from);
        Block last;
        ASSERT_TRUE(reference.RenderFrame(FrameCount - 1, last));
        double worst = 0.0;
        for (int k = 0; k < last.GetSize(); ++k)
            worst = std::max(worst, std::fabs(got.m_pData[start + k] - last.m_pData[k]));
        EXPECT_LE(worst, 1e-9 * Peak(last));
        EXPECT_LE(std::fabs(got.m_pData[start] - got.m_pData[start - 1]),
                  1.05 * LargestStep(got, 0, start + last.GetSize(), {start}));
    }
}

// The 5 kHz tone at distortion 1: band limited, nothing above -90 dB of its
// peak at the frequencies its harmonics 5, 7 and 9 fold back to (19.1, 9.1
// and 0.9 kHz), and its 5 and 15 kHz partials at the levels they have
// without the option, where the folded ones stand at full level.
TEST(BandLimited, FiveKilohertzToneHasNoAliases)
{
    SoundProject p;
    for (SoundFrame& f : p.Frames)
    {
        f.Amplitude = Constant(0.0);
        f.Frequency = Constant(std::log10(5000.0));
        f.Distortion = Constant(1.0);
        f.Duration = 2.0;
    }
    const int n = 65536; // 1.5 s: bins of 0.67 Hz
    const double folded[] = {19100.0, 9100.0, 900.0};
    FastSynthesisEngine engine(p);
    Block plain, limited;
    ASSERT_TRUE(engine.RenderFrame(0, plain));
    engine.SetOptions(Options(false, true));
    ASSERT_TRUE(engine.RenderFrame(0, limited));
    const double peak = Peak(limited);
    for (const double hz : folded)
    {
        SCOPED_TRACE(hz);
        EXPECT_LT(Decibels(LevelNear(limited, 0, n, hz, 1.0) / peak), -90.0);
        EXPECT_GT(Decibels(LevelNear(plain, 0, n, hz, 1.0) / Peak(plain)), -12.0)
            << "the aliases without";
    }
    for (const double hz : {5000.0, 15000.0})
    {
        SCOPED_TRACE(hz);
        const double kept = LevelNear(limited, 0, n, hz, 1.0);
        EXPECT_NEAR(Decibels(kept / LevelNear(plain, 0, n, hz, 1.0)), 0.0, 0.01);
        EXPECT_NEAR(kept, 1.0, 0.01); // amplitude 1, weight 1
    }
}

// A glide from 1 kHz to 10 kHz at distortion 1: short windows along it
// hold partials (anything above -60 dB of the peak; a harmonic fading out
// within a window spreads some -80 dB around it) only where the harmonics
// rise, each of them until it passes 22.05 kHz; without the option they
// hold the folded ones, which fall while the pitch rises.
TEST(BandLimited, GlideHasNoFallingPartial)
{
    SoundProject p;
    constexpr double Seconds = 4.0;
    for (SoundFrame& f : p.Frames)
    {
        f.Amplitude = Constant(0.0);
        f.Frequency = Ramp(3.0, 4.0);
        f.Distortion = Constant(1.0);
        f.Duration = Seconds;
    }
    const int n = 4096; // windows of 93 ms
    // Partials in the windows of a rendering that no rising harmonic explains.
    auto unexplained = [&](const Block& x)
    {
        int count = 0;
        const double peak = Peak(x);
        for (int from = 0; from + n <= x.GetSize(); from += 8 * n)
        {
            const double t0 = static_cast<double>(from) / x.GetSize(),
                         t1 = static_cast<double>(from + n) / x.GetSize();
            const double f0 = std::pow(10.0, 3.0 + t0), f1 = std::pow(10.0, 3.0 + t1);
            // The spectrum in steps of 50 Hz, each the window's largest level within it.
            for (double hz = 100.0; hz < 22000.0; hz += 50.0)
            {
                bool near = false;
                for (int r = 0; r < HarmonicCount; ++r)
                {
                    const double m = 2 * r + 1;
                    near = near || (hz >= m * f0 - 150.0 && hz <= m * f1 + 150.0);
                }
                if (!near && Decibels(Level(x, from, n, hz) / peak) > -60.0)
                {
                    ++count;
                    hz += 500.0; // one partial is counted once
                }
            }
        }
        return count;
    };
    FastSynthesisEngine engine(p);
    Block plain, limited;
    ASSERT_TRUE(engine.RenderFrame(0, plain));
    engine.SetOptions(Options(false, true));
    ASSERT_TRUE(engine.RenderFrame(0, limited));
    EXPECT_EQ(unexplained(limited), 0);
    EXPECT_GT(unexplained(plain), 10) << "the folded partials without the option";
}
