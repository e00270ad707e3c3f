// SPDX-License-Identifier: GPL-3.0-or-later
#include "FastKernel.h"
#include "FastSynthesisEngine.h"
#include "RandomCurves.h"
#include "SynthTests.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace
{

double Peak(const Block& b, int from = 0, int to = -1)
{
    if (to < 0)
        to = b.GetSize();
    double peak = 0.0;
    for (int i = from; i < to; ++i)
        peak = std::max(peak, std::fabs(b.m_pData[i]));
    return peak;
}

// Expects fast[at + i] to match reference[i] for i < count: the same 16-bit
// sample at the given peak, and doubles within 1e-6 of the peak.
void ExpectSameSound(const Block& reference, const Block& fast, int at = 0, double peak = -1.0)
{
    ASSERT_LE(at + reference.GetSize(), fast.GetSize());
    if (peak < 0.0)
        peak = Peak(reference);
    const double scale = peak > 0.0 ? 32767.0 / peak : 0.0;
    int different16 = 0;
    double worst = 0.0;
    for (int i = 0; i < reference.GetSize(); ++i)
    {
        const double r = reference.m_pData[i];
        const double f = fast.m_pData[at + i];
        if (static_cast<std::int16_t>(r * scale) != static_cast<std::int16_t>(f * scale))
            ++different16;
        worst = std::max(worst, std::fabs(r - f));
    }
    EXPECT_EQ(different16, 0) << "16-bit samples that differ, of " << reference.GetSize();
    EXPECT_LE(worst, 1e-6 * peak) << "largest difference of the doubles";
}

Block Ramp(double from, double to)
{
    Block b(PointsPerCurve);
    for (int i = 0; i < PointsPerCurve; ++i)
        b.m_pData[i] = from + (to - from) * i / (PointsPerCurve - 1);
    return b;
}

struct Rendered
{
    Block samples;
    int steps = 0;
    bool onCaller = true;
};

Rendered RenderFast(const SoundProject& p, int steps, int threads)
{
    FastSynthesisEngine engine(p);
    engine.SetThreadCount(threads);
    Rendered r;
    const auto caller = std::this_thread::get_id();
    engine.StepDone = [&] {
        ++r.steps;
        r.onCaller = r.onCaller && std::this_thread::get_id() == caller;
    };
    engine.AbortRequested = [&] {
        r.onCaller = r.onCaller && std::this_thread::get_id() == caller;
        return false;
    };
    r.samples = engine.Render(steps);
    return r;
}

} // namespace

// The kernels of every instruction set this processor runs.
std::vector<const fastsynth::Kernels*> AvailableKernels()
{
    std::vector<const fastsynth::Kernels*> kernels{&fastsynth::GenericKernels()};
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
        kernels.push_back(&fastsynth::Avx2Kernels());
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq"))
        kernels.push_back(&fastsynth::Avx512Kernels());
#endif
    return kernels;
}

TEST(FastKernels, SinCosCloseToTheLibraryAndTheVectorSetsAgree)
{
    std::vector<double> t;
    for (int i = 0; i < 200000; ++i)
        t.push_back(TwoPi * i / 200000.0);
    for (int i = 0; i < 20000; ++i)
        t.push_back(150.0 * i / 20000.0 + 1e-3 * (i % 7)); // advances over many turns
    for (double v : {0.0, 1e-300, 1e-17, M_PI_4, std::nextafter(M_PI_4, 1.0), M_PI_2, M_PI, 3 * M_PI_2,
                     TwoPi - 1e-15, 6.283185307179585, 1000.0 * M_PI_2, 1e6, 1048575.5})
        t.push_back(v);
    const int n = static_cast<int>(t.size()); // not a multiple of the vector width
    std::vector<double> fusedC, fusedS;
    for (const fastsynth::Kernels* k : AvailableKernels())
    {
        SCOPED_TRACE(k->name);
        std::vector<double> c(n + 1, 7.0), s(n + 1, 7.0);
        k->sincos(t.data(), n, c.data(), s.data());
        double worst = 0.0;
        for (int i = 0; i < n; ++i)
            worst = std::max({worst, std::fabs(c[i] - std::cos(t[i])), std::fabs(s[i] - std::sin(t[i]))});
        EXPECT_LE(worst, 3.4e-16); // a unit and a half in the last place of values up to 1
        EXPECT_EQ(c[n], 7.0);      // nothing written past the count
        EXPECT_EQ(s[n], 7.0);
        if (k != &fastsynth::GenericKernels())
        {
            if (fusedC.empty())
            {
                fusedC = c;
                fusedS = s;
            }
            EXPECT_EQ(std::memcmp(c.data(), fusedC.data(), sizeof(double) * n), 0);
            EXPECT_EQ(std::memcmp(s.data(), fusedS.data(), sizeof(double) * n), 0);
        }
    }
}

// The first sample of point i in a segment of n samples: ceil(i n / 8192).
long long FirstSample(int i, long long n) { return (i * n + PointsPerCurve - 1) / PointsPerCurve; }

// A stretch expanded from per-point values, and all five terms of it against
// the harmonics computed one by one in long double: points of 13 and 14
// samples, and points of none or one sample in a short segment, with a
// silent point; nothing is written past the stretch and the extremes are
// those of the samples written.
TEST(FastKernels, StretchTermsFollowTheFiveHarmonics)
{
    struct Case
    {
        long long n;
        int first, end;
    };
    const double anchors[HarmonicCount] = {0.0, 1.0, 3.5, TwoPi - 1e-12, 5.25};
    constexpr int Stride = 144, Points = 128;
    for (const Case c : {Case{111496, 40, 48}, Case{3000, 1024, 1152}})
    {
        std::vector<double> step(Points), amp(Points), wPoint(4 * Points);
        for (int i = 0; i < Points; ++i)
        {
            const bool silent = i == 3;
            step[i] = silent ? 0.0 : 0.013 + 0.0163 * i; // up to about 2.1 radians per sample
            amp[i] = silent ? 0.0 : 0.5 + 0.25 * (i % 9);
            const double d = 0.01 * (i % 100);
            for (int q = 0; q < 4; ++q)
                wPoint[q * Points + i] = std::pow(d, 1 + (q + 1) * q / 2);
        }
        for (const fastsynth::Kernels* k : AvailableKernels())
        {
            SCOPED_TRACE(testing::Message() << k->name << " n " << c.n);
            std::vector<double> th(Stride), am(Stride), w(4 * Stride), anchor(2 * HarmonicCount * 3, 9.0);
            const int samples = k->expandTerms(step.data(), amp.data(), wPoint.data(), Points, c.first, c.end, c.n,
                                               th.data(), am.data(), w.data(), Stride);
            ASSERT_EQ(samples, FirstSample(c.end, c.n) - FirstSample(c.first, c.n));
            long double advance = 0.0L;
            for (int i = c.first; i < c.end; ++i)
            {
                const int at = i - c.first;
                const int from = static_cast<int>(FirstSample(i, c.n) - FirstSample(c.first, c.n));
                const int count = static_cast<int>(FirstSample(i + 1, c.n) - FirstSample(i, c.n));
                for (int m = 0; m < count; ++m)
                {
                    // Within a few roundings of the exact advance.
                    const long double exact = advance + static_cast<long double>(m) * step[at];
                    ASSERT_LE(fabsl(th[from + m] - exact), 4.5e-16L * exact) << "point " << i;
                    ASSERT_EQ(am[from + m], amp[at]);
                    for (int q = 0; q < 4; ++q)
                        ASSERT_EQ(w[q * Stride + from + m], wPoint[q * Points + at]);
                }
                advance += static_cast<long double>(count) * step[at];
            }
            // The anchors' cosines and sines at a stride of 3, as the engine keeps them.
            for (int r = 0; r < HarmonicCount; ++r)
            {
                anchor[r * 3] = std::cos(anchors[r]);
                anchor[(HarmonicCount + r) * 3] = std::sin(anchors[r]);
            }
            for (int count : {samples, samples - 3})
            {
                std::vector<double> out(samples, 42.0);
                double hi[8], lo[8];
                std::fill(hi, hi + 8, -HUGE_VAL);
                std::fill(lo, lo + 8, HUGE_VAL);
                k->terms(th.data(), am.data(), w.data(), Stride, anchor.data(), 3, out.data(), count, hi, lo);
                double worst = 0.0, top = -HUGE_VAL, bottom = HUGE_VAL;
                for (int i = 0; i < count; ++i)
                {
                    long double v = sinl(anchors[0] + static_cast<long double>(th[i]));
                    for (int r = 1; r < HarmonicCount; ++r)
                        v += w[(r - 1) * Stride + i] *
                             sinl(anchors[r] + (2 * r + 1) * static_cast<long double>(th[i]));
                    v *= am[i];
                    worst = std::max(worst, static_cast<double>(fabsl(v - out[i])));
                    top = std::max(top, out[i]);
                    bottom = std::min(bottom, out[i]);
                }
                EXPECT_LE(worst, 2e-13);
                for (int i = count; i < samples; ++i)
                    EXPECT_EQ(out[i], 42.0) << "written past the count at " << i;
                EXPECT_EQ(*std::max_element(hi, hi + 8), top);
                EXPECT_EQ(*std::min_element(lo, lo + 8), bottom);
            }
        }
    }
}

// Per-point values of a blended segment: increments as f * inc exactly,
// amplitudes (0 at a silent point) and the weights D, D^2, D^4, D^7 within a
// few roundings of the blend.
TEST(FastKernels, PointValuesFollowTheBlend)
{
    constexpr int Count = 64, FStride = 3;
    std::vector<double> f(Count * FStride), A0(Count), A1(Count), D0(Count), D1(Count);
    for (int i = 0; i < Count; ++i)
    {
        f[i * FStride] = i % 9 == 4 ? 0.0 : 31.6 * std::pow(1.1, i);
        A0[i] = 1.0 + i;
        A1[i] = 1e4 - 3.0 * i;
        D0[i] = (i % 11) / 10.0;
        D1[i] = 1.0 - (i % 7) / 7.0;
    }
    const double q = 2.0 / 3.0, inc = TwoPi / 44100.0;
    for (const fastsynth::Kernels* k : AvailableKernels())
    {
        SCOPED_TRACE(k->name);
        std::vector<double> step(Count), amp(Count), w(4 * Count);
        k->pointValues(f.data(), FStride, A0.data(), A1.data(), D0.data(), D1.data(), q, inc, Count, step.data(),
                       amp.data(), w.data(), Count);
        for (int i = 0; i < Count; ++i)
        {
            const double h = f[i * FStride];
            EXPECT_EQ(step[i], h * inc);
            const double a = A0[i] + (A1[i] - A0[i]) * q, D = D0[i] + (D1[i] - D0[i]) * q;
            EXPECT_NEAR(amp[i], h == 0.0 ? 0.0 : a, 4e-16 * a);
            const int powers[] = {1, 2, 4, 7};
            for (int r = 0; r < 4; ++r)
                EXPECT_NEAR(w[r * Count + i], std::pow(D, powers[r]), 2e-15) << "point " << i << " term " << r + 1;
        }
    }
}

// Linear amplitudes within a few units in the last place of the library's
// pow, and its own results where they would overflow or underflow.
TEST(FastKernels, Exp10CloseToPow)
{
    std::vector<double> v;
    for (int i = 0; i <= 4000; ++i)
        v.push_back(-10.0 + 0.0037 * i);
    for (double x : {0.0, -0.0, 1.0, 4.0, 299.0, -299.0, 308.5, 400.0, -400.0})
        v.push_back(x);
    v.push_back(std::nan(""));
    const int n = static_cast<int>(v.size());
    for (const fastsynth::Kernels* k : AvailableKernels())
    {
        SCOPED_TRACE(k->name);
        std::vector<double> out(n + 1, 7.0);
        k->exp10(v.data(), n, out.data());
        for (int i = 0; i < n; ++i)
        {
            const double expected = std::pow(10.0, v[i]);
            if (!std::isfinite(expected) || std::fabs(v[i]) >= 300.0)
                EXPECT_TRUE(out[i] == expected || (std::isnan(out[i]) && std::isnan(expected))) << v[i];
            else
                EXPECT_NEAR(out[i], expected, 1e-15 * expected) << v[i];
        }
        EXPECT_EQ(out[n], 7.0);
    }
}

// A stretch of several segments of equal length made together against the
// harmonics computed one by one in long double, for as many lanes as a
// vector holds and for fewer; every lane's samples land in its own output,
// nothing past the stretch, with the lane's extremes. Points of 13 or 14
// samples (a run of the recurrence each), of 60 or 61 and of 127 or 128
// (the recurrence started afresh within the point).
TEST(FastKernels, SegmentsTogetherFollowTheFiveHarmonics)
{
    constexpr int MaxLanes = 8;
    struct Stretch
    {
        long long n; // samples of the segments
        int points;  // of the stretch, at most 128 samples
        int first;
    };
    for (const Stretch c : {Stretch{110250, 8, 4096}, Stretch{8192 * 60 + 77, 2, 4097},
                            Stretch{8192 * 127 + 5, 1, 333}})
        for (const fastsynth::Kernels* k : AvailableKernels())
            for (int lanes : {k->width, std::max(1, k->width - 1)})
            {
                SCOPED_TRACE(testing::Message() << k->name << ", " << lanes << " lanes, n " << c.n);
                const int Points = c.points, first = c.first;
                const long long n = c.n;
                const int width = k->width;
                std::vector<double> step(width * Points), amp(width * Points),
                    w(4 * width * Points);
                std::vector<double> anchors(2 * 5 * MaxLanes + 16, 0.0);
                for (int l = 0; l < width; ++l)
                {
                    for (int i = 0; i < Points; ++i)
                    {
                        step[l * Points + i] =
                            i == 5 ? 0.0 : 0.011 + 0.27 * ((i + 3 * l) % 8); // up to 2 radians
                        amp[l * Points + i] = i == 5 ? 0.0 : 1.0 + 0.5 * l + 0.1 * i;
                        const double d = 0.05 * ((i + l) % 20);
                        for (int q = 0; q < 4; ++q)
                            w[(q * width + l) * Points + i] = std::pow(d, 1 + (q + 1) * q / 2);
                    }
                    for (int r = 0; r < HarmonicCount; ++r)
                        anchors[r * MaxLanes + l] = std::fmod(0.7 * r + 1.9 * l, TwoPi);
                }
                const int samples =
                    static_cast<int>(FirstSample(first + Points, n) - FirstSample(first, n));
                std::vector<std::vector<double>> outs(width,
                                                      std::vector<double>(samples + 8, 42.0));
                std::vector<double*> out(width);
                for (int l = 0; l < width; ++l)
                    out[l] = outs[l].data();
                std::vector<double> stage((128 + width) * width);
                double hi[8], lo[8];
                std::fill(hi, hi + 8, -HUGE_VAL);
                std::fill(lo, lo + 8, HUGE_VAL);
                ASSERT_EQ(k->syncTerms(step.data(), amp.data(), w.data(), Points, first,
                                       first + Points, n, anchors.data(), MaxLanes, out.data(),
                                       lanes, hi, lo, stage.data()),
                          samples);
                for (int l = 0; l < lanes; ++l)
                {
                    long double theta = 0.0L;
                    int m = 0;
                    double top = -HUGE_VAL, bottom = HUGE_VAL, worst = 0.0;
                    for (int i = 0; i < Points; ++i)
                    {
                        const int count = static_cast<int>(FirstSample(first + i + 1, n) -
                                                           FirstSample(first + i, n));
                        for (int j = 0; j < count; ++j, ++m)
                        {
                            long double v = sinl(anchors[l] + theta);
                            for (int r = 1; r < HarmonicCount; ++r)
                                v += w[((r - 1) * width + l) * Points + i] *
                                     sinl(anchors[r * MaxLanes + l] + (2 * r + 1) * theta);
                            v *= amp[l * Points + i];
                            worst = std::max(worst, static_cast<double>(fabsl(v - outs[l][m])));
                            top = std::max(top, outs[l][m]);
                            bottom = std::min(bottom, outs[l][m]);
                            theta += step[l * Points + i];
                        }
                    }
                    EXPECT_LE(worst, 1e-12) << "lane " << l;
                    EXPECT_EQ(outs[l][samples], 42.0) << "written past the stretch, lane " << l;
                    EXPECT_EQ(hi[l], top);
                    EXPECT_EQ(lo[l], bottom);
                }
                for (int l = lanes; l < width; ++l)
                    EXPECT_EQ(outs[l][0], 42.0) << "a lane past the count written";
            }
}

// The accumulator kernel against the library's remainder, every lane its own
// segment: lengths below and above the points, increments from below one
// unit in the last place of the phase to nearly three turns, silent points,
// sums that land on 2*pi and twice 2*pi; the passes in two calls, anchors
// before every 16th point; 16, 8 and 5 lanes; increments below three turns
// of 2*pi, and below two with the shorter step for them.
TEST(FastKernels, PointChainGivesTheLibraryRemainderBitForBit)
{
    constexpr int L = fastsynth::Lanes, Every = 16;
    const double below = std::nextafter(TwoPi, 0.0);
    const double table[L] = {1e-300, 1e-17, 1.4247585730565955e-3, 0.1, 1.0, 2.0, M_PI, below,
                             TwoPi / 3.0, TwoPi / 7.0, 3.3e-4, 0.0, TwoPi, 2.0 * TwoPi, 2.9 * TwoPi, 4.0};
    const double inc = TwoPi / 44100.0;
    for (int turns : {3, 2})
        for (int laneCase : {16, 8, 5, -16, -3}) // negative: that many lanes of one length
            for (const fastsynth::Kernels* kern : AvailableKernels())
            {
                SCOPED_TRACE(testing::Message()
                             << kern->name << ", " << laneCase << " lanes, " << turns << " turns");
                const bool equal = laneCase < 0;
                const int lanes = std::abs(laneCase);
                double n[L] = {};
                int longest = 0, shortest = INT_MAX;
                for (int l = 0; l < lanes; ++l)
                {
                    // Fewer samples than points (when lanes is 16), and more.
                    n[l] = equal                       ? 110250
                           : l % 4 == 0 && lanes == 16 ? 3000 + 17 * l
                                                       : 8192 * 2 + 4001 * l;
                    longest = std::max(longest, static_cast<int>(n[l]));
                    shortest = std::min(shortest, static_cast<int>(n[l]));
                }
                // Hertz per lane and point, so that f * inc steps through the table;
                // the lanes past `lanes` read a row of zeros.
                std::vector<std::vector<double>> f(L, std::vector<double>(PointsPerCurve, 0.0));
                const double* rows[L];
                for (int l = 0; l < L; ++l)
                {
                    for (int i = 0; i < PointsPerCurve && l < lanes; ++i)
                        f[l][i] = std::min(table[(l + i / 700) % L], (turns - 0.05) * TwoPi) / inc;
                    rows[l] = f[l].data();
                }
                const int steps = (longest + PointsPerCurve - 1) / PointsPerCurve;
                std::vector<double> anchors(
                    static_cast<std::size_t>(PointsPerCurve / Every) * lanes + 16);
                double phase[L] = {};
                phase[3] = below; // one lane starts just below 2*pi
                const double start3 = below;
                // Without steps free of the test, then with all those the lengths allow.
                kern->pointChain(phase, n, rows, lanes, 0, 3000, inc, lanes, 0, steps, turns,
                                 anchors.data(), Every);
                kern->pointChain(phase, n, rows, lanes, 3000, PointsPerCurve, inc, lanes,
                                 shortest / PointsPerCurve, steps, turns, anchors.data(), Every);
                int differ = 0;
                for (int l = 0; l < lanes; ++l)
                {
                    double expected = l == 3 ? start3 : 0.0;
                    const long long samples = static_cast<long long>(n[l]);
                    for (int i = 0; i < PointsPerCurve; ++i)
                    {
                        if (i % Every == 0)
                            differ += std::memcmp(
                                          &anchors[static_cast<std::size_t>(i / Every) * lanes + l],
                                          &expected, sizeof(double)) != 0;
                        const double d = f[l][i] * inc;
                        for (long long k = FirstSample(i, samples); k < FirstSample(i + 1, samples);
                             ++k)
                            expected = std::fmod(expected + d, TwoPi);
                    }
                    differ += std::memcmp(&phase[l], &expected, sizeof(double)) != 0;
                }
                EXPECT_EQ(differ, 0);
            }
}

// Hand-made curves: constant frequencies at the ends of the ranges, distortion
// at 0 and 1, short and long frames, step counts from 0 to 100.
struct Handmade
{
    const char* name;
    double hz[FrameCount];
    double distortion[FrameCount];
    double seconds[FrameCount];
    int steps;
    int threads;
};

class FastEngineHandmade : public ::testing::TestWithParam<Handmade>
{
};

TEST_P(FastEngineHandmade, SameSoundAsTheReference)
{
    const Handmade& c = GetParam();
    SoundProject p;
    for (int i = 0; i < FrameCount; ++i)
    {
        SoundFrame& f = p.Frames[i];
        f.Amplitude = Ramp(0.0, 2.0 + 0.1 * i);
        f.Frequency.Fill(std::log10(c.hz[i]), 0, -1);
        f.Distortion.Fill(c.distortion[i], 0, -1);
        f.Duration = c.seconds[i];
    }
    SynthesisEngine reference(p);
    const Block expected = reference.Render(c.steps);
    const Rendered fast = RenderFast(p, c.steps, c.threads);
    ASSERT_EQ(fast.samples.GetSize(), expected.GetSize());
    ExpectSameSound(expected, fast.samples);
    EXPECT_EQ(fast.steps, (FrameCount - 1) * c.steps);
    EXPECT_TRUE(fast.onCaller);
}

const double S = Sanitized ? 0.25 : 1.0; // frames of 10 s are 2.5 s under the sanitizers

INSTANTIATE_TEST_SUITE_P(
    Table, FastEngineHandmade,
    ::testing::Values(
        Handmade{"Low10sPure", {10, 10, 10, 10, 10, 10}, {0, 0, 0, 0, 0, 0}, {10 * S, 10 * S, 10 * S, 10 * S, 10 * S, 10 * S}, 1, 4},
        Handmade{"High10sFull", {10000, 10000, 10000, 10000, 10000, 10000}, {1, 1, 1, 1, 1, 1}, {10 * S, 10 * S, 10 * S, 10 * S, 10 * S, 10 * S}, 1, 1},
        Handmade{"Alternating100Steps", {10, 10000, 10, 10000, 10, 10000}, {0, 1, 0, 1, 0, 1}, {0.1, 0.1, 0.1, 0.1, 0.1, 0.1}, 100, 4},
        Handmade{"LastFrameOnly", {10000, 10000, 10000, 10000, 10000, 10000}, {1, 1, 1, 1, 1, 1}, {0.1, 0.1, 0.1, 0.1, 0.1, 0.1}, 0, 1},
        Handmade{"TwoStepsShortAndLong", {10, 300, 10000, 55, 10, 10000}, {0, 0.5, 1, 0.25, 1, 0}, {0.1, 10 * S, 0.1, 10 * S, 0.1, 10 * S}, 2, 3},
        Handmade{"AboveTheAccumulatorRange", {20000, 10000, 20000, 440, 20000, 20000}, {1, 0.5, 0.25, 1, 0, 1}, {0.1, 0.2, 0.1, 0.1, 0.3, 0.1}, 2, 2},
        Handmade{"SilentFramesAndZeroDurations", {10, 10000, 440, 10, 10000, 440}, {1, 0, 1, 0, 1, 0}, {0, 0.1, 0, 2.5, 0, 0.1}, 2, 2}),
    [](const ::testing::TestParamInfo<Handmade>& info) { return std::string(info.param.name); });

// Before matching, every sample lies within the stated share of its
// segment's magnitude bound of the reference's: the bound that matching
// relies on. Short frames (one sample per point, the longest stretches of
// points), long ones (the longest runs), the top frequencies with full
// distortion, and random curves.
TEST(FastEngine, UnmatchedSamplesWithinTheStatedBound)
{
    struct Case
    {
        const char* name;
        double hz;       // constant frequency; 0 for random curves
        double seconds;
        int steps;
    };
    const double S = Sanitized ? 0.25 : 1.0;
    for (const Case c : {Case{"Top0.1s", 14000.0, 0.1, 3}, Case{"Top10s", 14000.0, 10.0 * S, 1},
                         Case{"Low10s", 10.0, 10.0 * S, 1}, Case{"Random", 0.0, 2.5 * S, 3}})
    {
        SCOPED_TRACE(c.name);
        SoundProject p;
        RandomProject(p, 4242u, c.seconds);
        if (c.hz > 0.0)
            for (int i = 0; i < FrameCount; ++i)
            {
                p.Frames[i].Frequency.Fill(std::log10(c.hz * (1.0 - 0.01 * i)), 0, -1);
                p.Frames[i].Distortion.Fill(1.0, 0, -1);
            }
        SynthesisEngine reference(p);
        const Block expected = reference.Render(c.steps);
        FastSynthesisEngine fast(p);
        fast.SetSixteenBitMatching(false);
        const Block got = fast.Render(c.steps);
        ASSERT_EQ(got.GetSize(), expected.GetSize());

        // The magnitude bound of the frames p and q: largest linear amplitude
        // times 1 + d + d^2 + d^4 + d^7 for the largest distortion d.
        auto bound = [&](int a, int b) {
            double amp = 0.0, d = 0.0;
            for (int f : {a, b})
                for (int i = 0; i < PointsPerCurve; ++i)
                {
                    amp = std::max(amp, std::pow(10.0, p.Frames[f].Amplitude.m_pData[i]));
                    d = std::max(d, std::fabs(p.Frames[f].Distortion.m_pData[i]));
                }
            return amp * (1.0 + d + d * d + std::pow(d, 4) + std::pow(d, 7));
        };
        double worst = 0.0; // the largest difference as a share of the bound
        int at = 0;
        auto check = [&](int n, double b) {
            for (int k = at; k < at + n; ++k)
                worst = std::max(worst, std::fabs(got.m_pData[k] - expected.m_pData[k]) / b);
            at += n;
        };
        for (int q = 0; q < FrameCount - 1; ++q)
            for (int s = 0; s < c.steps; ++s)
                check(reference.StepLength(q, s, c.steps), bound(q, q + 1));
        check(reference.LastFrameLength(), bound(FrameCount - 1, FrameCount - 1));
        EXPECT_LE(worst, FastSynthesisEngine::RelativeError()); // seen here: 6e-15 to 1.7e-13
    }
}

// The phases the rendering keeps for matching are the reference's: matching
// that allows for a difference of dozens of 16-bit steps
// recomputes every sample from them, and the doubles then equal the
// reference's bit for bit. Equal and unequal segment lengths, a wide
// frequency, one and four threads, and a frame alone; four steps blend by
// thirds, where X + (Y - X) * (s / m) would round otherwise than the
// reference's X + ((Y - X) * s) / m.
TEST(FastEngine, KeptPhasesAreTheReferences)
{
    SoundProject p;
    RandomProject(p, 31337u, 0.4);
    p.Frames[2].Duration = 0.9; // steps of several lengths
    p.Frames[4].Frequency.Fill(std::log10(20000.0), 0, 1000); // beyond the accumulator kernel's range
    SynthesisEngine reference(p);
    const Block expected = reference.Render(4);
    for (int threads : {1, 4})
    {
        SCOPED_TRACE(threads);
        FastSynthesisEngine fast(p);
        fast.SetThreadCount(threads);
        fast.SetMatchingShare(1e-3); // a window of dozens of 16-bit steps: every sample
        const Block got = fast.Render(4);
        ASSERT_EQ(got.GetSize(), expected.GetSize());
        EXPECT_EQ(std::memcmp(got.m_pData, expected.m_pData, sizeof(double) * got.GetSize()), 0);
    }
    Block frame, expectedFrame;
    ASSERT_TRUE(reference.RenderFrame(2, expectedFrame));
    FastSynthesisEngine fast(p);
    fast.SetMatchingShare(1e-3); // a window of dozens of 16-bit steps: every sample
    ASSERT_TRUE(fast.RenderFrame(2, frame));
    ASSERT_EQ(frame.GetSize(), expectedFrame.GetSize());
    EXPECT_EQ(std::memcmp(frame.m_pData, expectedFrame.m_pData, sizeof(double) * frame.GetSize()), 0);
}

TEST(FastEngine, RealisticProjectSameSoundOnOneAndFourThreads)
{
    SoundProject p;
    RandomProject(p, 20240611u, 2.5);
    SynthesisEngine reference(p);
    const Block expected = reference.Render(3);
    ASSERT_EQ(expected.GetSize(), 16 * 110250);
    for (int threads : {1, 4})
    {
        SCOPED_TRACE(threads);
        const Rendered fast = RenderFast(p, 3, threads);
        ASSERT_EQ(fast.samples.GetSize(), expected.GetSize());
        ExpectSameSound(expected, fast.samples);
        EXPECT_EQ(fast.steps, 15);
        EXPECT_TRUE(fast.onCaller);
    }
}

// Every thread count gives the reference's 16-bit samples, on segments of
// many odd lengths: long and short ones side by side (batches of unequal
// lanes), steps shorter than a curve's points (points no sample reads), a
// few samples only, and a frame of 0 s that leaves its steps empty.
TEST(FastEngine, SameSoundOnEveryThreadCount)
{
    SoundProject p;
    RandomProject(p, 424242u, 1.0);
    const double seconds[FrameCount] = {0.731, 0.0, 0.05, 1.137, 0.0003, 0.4441};
    for (int i = 0; i < FrameCount; ++i)
        p.Frames[i].Duration = seconds[i] * (Sanitized ? 0.5 : 1.0);
    const int steps = 7;
    SynthesisEngine reference(p);
    const Block expected = reference.Render(steps);
    for (int threads : {1, 2, 3, 4, 7})
    {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        const Rendered fast = RenderFast(p, steps, threads);
        ASSERT_EQ(fast.samples.GetSize(), expected.GetSize());
        ExpectSameSound(expected, fast.samples);
        EXPECT_EQ(fast.steps, (FrameCount - 1) * steps);
        EXPECT_TRUE(fast.onCaller);
    }
}

// Six frames of 10 s with many steps, checked against the reference on some
// of its segments (the whole reference would take minutes).
TEST(FastEngine, LargeProjectSameSoundOnSampledSegments)
{
    const int steps = Sanitized ? 2 : 20;
    SoundProject p;
    RandomProject(p, 77u, Sanitized ? 2.0 : 10.0);
    const Rendered fast = RenderFast(p, steps, 0);
    SynthesisEngine reference(p);
    ASSERT_EQ(fast.samples.GetSize(), reference.TotalLength(steps));
    EXPECT_EQ(fast.steps, 5 * steps);
    const double peak = Peak(fast.samples);

    // Segments (transition, step) spread over the rendering.
    const int checks[][2] = {{0, 0}, {1, steps / 2}, {2, steps - 1}, {4, steps - 1}};
    for (const auto& c : checks)
    {
        SCOPED_TRACE(testing::Message() << "transition " << c[0] << " step " << c[1]);
        int at = 0;
        for (int q = 0; q < c[0]; ++q)
            for (int s = 0; s < steps; ++s)
                at += reference.StepLength(q, s, steps);
        for (int s = 0; s < c[1]; ++s)
            at += reference.StepLength(c[0], s, steps);
        const int n = reference.StepLength(c[0], c[1], steps);
        const SoundFrame& from = p.Frames[c[0]];
        const SoundFrame& to = p.Frames[c[0] + 1];
        Block A0(from.Amplitude), A1(to.Amplitude);
        SynthesisEngine::ToLinear(A0);
        SynthesisEngine::ToLinear(A1);
        const Block A = SynthesisEngine::InterpolateCurve(A0, A1, c[1], steps - 1);
        const Block D = SynthesisEngine::InterpolateCurve(from.Distortion, to.Distortion, c[1], steps - 1);
        Block F = SynthesisEngine::InterpolateCurve(from.Frequency, to.Frequency, c[1], steps - 1);
        SynthesisEngine::ToLinear(F);
        Block segment(n);
        ASSERT_TRUE(reference.SynthesizeSegment(segment, 0, n, A, F, D));
        ExpectSameSound(segment, fast.samples, at, peak);
    }
    Block last;
    ASSERT_TRUE(reference.RenderFrame(FrameCount - 1, last));
    ExpectSameSound(last, fast.samples, fast.samples.GetSize() - last.GetSize(), peak);
}

TEST(FastEngine, RenderFrameSameAsTheReference)
{
    SoundProject p;
    RandomProject(p, 5u, 1.3);
    SynthesisEngine reference(p);
    FastSynthesisEngine fast(p);
    for (int i : {0, 5})
    {
        Block expected, got;
        ASSERT_TRUE(reference.RenderFrame(i, expected));
        ASSERT_TRUE(fast.RenderFrame(i, got));
        ASSERT_EQ(got.GetSize(), expected.GetSize());
        ExpectSameSound(expected, got);
    }
    p.Frames[2].Duration = 0.0;
    Block untouched(7);
    EXPECT_FALSE(fast.RenderFrame(2, untouched));
    EXPECT_EQ(untouched.GetSize(), 7);
    EXPECT_FALSE(fast.RenderFrame(6, untouched));
}

// A stop keeps the steps reported, puts the last frame where the interrupted
// step began and leaves silence after it; once every step is reported, the
// rendering is either complete or its last frame silent.
TEST(FastEngine, StopKeepsTheShape)
{
    SoundProject p;
    RandomProject(p, 99u, 2.5);
    p.Frames[5].Duration = 1.0; // shorter than the steps, so the silence shows
    SynthesisEngine reference(p);
    const Block complete = reference.Render(3);
    Block lastFrame;
    ASSERT_TRUE(reference.RenderFrame(5, lastFrame));

    struct Case
    {
        bool first; // at the very first call, or at the first after a step was reported
        int threads;
    };
    for (const Case c : {Case{true, 1}, Case{true, 4}, Case{false, 1}, Case{false, 4}})
    {
        SCOPED_TRACE(testing::Message() << (c.first ? "stop at once" : "stop after a step") << ", threads "
                                        << c.threads);
        FastSynthesisEngine fast(p);
        fast.SetThreadCount(c.threads);
        int steps = 0;
        bool stopped = false; // the answer is true once only
        fast.AbortRequested = [&] {
            const bool now = !stopped && (c.first || steps > 0);
            stopped = stopped || now;
            return now;
        };
        fast.StepDone = [&] { ++steps; };
        const Block got = fast.Render(3);
        ASSERT_EQ(got.GetSize(), complete.GetSize());
        if (c.first)
        {
            EXPECT_EQ(steps, 0);
        }
        else
        {
            EXPECT_GT(steps, 0);
        }

        int at = 0; // where the first step not reported began
        for (int q = 0; q < steps; ++q)
            at += reference.StepLength(q / 3, q % 3, 3);
        if (at > 0)
        {
            Block before(at);
            before.CopyRange(complete, 0, at - 1, 0);
            ExpectSameSound(before, got, 0, Peak(complete));
        }
        if (at > 0 && steps < 15)
        {
            // The steps kept are exactly what this engine's complete
            // rendering holds there (before matching at 16 bits, which a
            // stopped rendering skips).
            FastSynthesisEngine whole(p);
            whole.SetThreadCount(c.threads);
            whole.SetSixteenBitMatching(false);
            const Block all = whole.Render(3);
            EXPECT_EQ(std::memcmp(all.m_pData, got.m_pData, sizeof(double) * at), 0);
        }
        if (steps < 15)
        {
            ExpectSameSound(lastFrame, got, at);
            EXPECT_EQ(Peak(got, at + lastFrame.GetSize()), 0.0) << "silence after the last frame";
            EXPECT_EQ(fast.SoundingLength(), at + lastFrame.GetSize());
            EXPECT_EQ(fast.RenderedPeak(), Peak(got)); // of what the stop kept
        }
        else if (Peak(got, at) != 0.0)
        {
            ExpectSameSound(complete, got); // finished before the stop took effect
            EXPECT_EQ(fast.SoundingLength(), got.GetSize());
        }
        else
        {
            EXPECT_EQ(fast.SoundingLength(), at); // stopped within the last frame
            EXPECT_EQ(fast.RenderedPeak(), Peak(got));
        }
    }
}

// The peak the engine reports for its rendering is the one a wave signal
// finds by scanning the block (the larger of its largest value and the
// magnitude of its smallest): with and without matching at 16 bits (which
// replaces the loudest samples), on one thread and several, for loud curves
// that jump over the whole range and for a frame alone. A stopped
// rendering reports none.
TEST(FastEngine, RenderedPeakIsTheBlocksPeak)
{
    auto scanned = [](const Block& b) {
        BlockExtrema e{};
        b.GetMinMax(e, 0, -1);
        return std::fabs(e.dMin) > e.dMax ? std::fabs(e.dMin) : e.dMax;
    };
    SoundProject random;
    RandomProject(random, 31u, 0.6);
    SoundProject jumps;
    for (SoundFrame& f : jumps.Frames)
    {
        for (int k = 0; k < PointsPerCurve; ++k)
        {
            const double jump = (k * 7919 % 1000) / 1000.0;
            f.Amplitude.m_pData[k] = 3.9988751837810765;
            f.Frequency.m_pData[k] = 1.0 + 3.0 * jump;
            f.Distortion.m_pData[k] = jump;
        }
        f.Duration = 0.4;
    }
    struct Case
    {
        const char* name;
        const SoundProject* project;
        int threads;
        bool match;
        int frame; // -1: the whole rendering of 3 steps
    };
    for (const Case c : {Case{"RandomOneThread", &random, 1, true, -1}, Case{"RandomFourThreads", &random, 4, true, -1},
                         Case{"RandomUnmatched", &random, 4, false, -1}, Case{"Jumps", &jumps, 3, true, -1},
                         Case{"JumpsUnmatched", &jumps, 1, false, -1}, Case{"JumpsFrame", &jumps, 1, true, 2},
                         Case{"RandomFrameUnmatched", &random, 1, false, 4}})
    {
        SCOPED_TRACE(c.name);
        FastSynthesisEngine engine(*c.project);
        engine.SetThreadCount(c.threads);
        engine.SetSixteenBitMatching(c.match);
        Block out;
        if (c.frame < 0)
            out = engine.Render(3);
        else
            ASSERT_TRUE(engine.RenderFrame(c.frame, out));
        ASSERT_GT(out.GetSize(), 0);
        EXPECT_EQ(engine.RenderedPeak(), scanned(out));
    }

    // Stopped at once: the peak of what the stop kept (NaN, to be scanned,
    // only where nothing was kept).
    FastSynthesisEngine stopped(random);
    stopped.AbortRequested = [] { return true; };
    const Block kept = stopped.Render(3);
    if (scanned(kept) == 0.0)
        EXPECT_TRUE(std::isnan(stopped.RenderedPeak()));
    else
        EXPECT_EQ(stopped.RenderedPeak(), scanned(kept));
}
