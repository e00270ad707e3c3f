// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The body of the fast engine's kernels, included once per instruction set by
// the FastKernel_*.cpp sources, which define CVN_VECTOR_BYTES (the vector
// width) and CVN_FUSED (1 where the fused multiply-add is used) first.
//
// PointChain: the reference's phase accumulator, phase = fmod(phase + d, 2*pi),
// advanced for up to Lanes independent segments at once (one per vector
// lane) point by point of their curves, so that the latency of one addition
// and remainder is shared by all of them.
//
// SinCos: a reduction by pi/2 in two parts followed by the Taylor
// polynomials on [-pi/4, pi/4] and the quadrant's swap and signs.
//
// Terms: all five harmonic terms of a stretch of samples at once, from the
// sine and cosine of the fundamental's advance and the three-term recurrence
// of their odd multiples; SyncTerms the same sum for a vector of segments of
// equal length, each term of each lane by its two-term recurrence within a
// point.

#include "FastKernel.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#if CVN_FUSED
#include <immintrin.h>
#endif

// Internal linkage: every instruction set's source gets its own copy (one
// shared inline definition would let the linker pick one for all).
namespace fastsynth
{
namespace
{
namespace body
{

constexpr int Width = CVN_VECTOR_BYTES / 8; // doubles per vector
typedef double Vec __attribute__((vector_size(CVN_VECTOR_BYTES)));
typedef std::uint64_t UVec __attribute__((vector_size(CVN_VECTOR_BYTES)));

constexpr double TwoPiValue = 6.283185307179586;
constexpr double TwoTwoPi = 2.0 * TwoPiValue; // exact
constexpr double PiA = 3.14159265358979311600e+00;  // the double nearest to pi
constexpr double PiB = 1.22464679914735320717e-16;  // pi - PiA
constexpr double PiHead = 3.14159265346825122834e+00; // first 33 bits of pi
constexpr double PiTail = 1.21542010130123844986e-10; // pi - PiHead
constexpr double RoundMagic = 6755399441055744.0;     // 1.5 * 2^52
constexpr int HarmonicTerms = 5;
constexpr int RunSamples = 16; // samples of one run of SyncTerms' recurrences, at most

// On |x| <= pi/4: sin x = x + x^3 (S3 + x^2 (S5 + ... + x^2 S15)) and
// cos x = 1 + x^2 (C2 + x^2 (C4 + ... + x^2 C16)), the Taylor series; the
// first omitted terms are below 5e-17 there.
constexpr double S3 = -1.0 / 6.0;
constexpr double S5 = 1.0 / 120.0;
constexpr double S7 = -1.0 / 5040.0;
constexpr double S9 = 1.0 / 362880.0;
constexpr double S11 = -1.0 / 39916800.0;
constexpr double S13 = 1.0 / 6227020800.0;
constexpr double S15 = -1.0 / 1307674368000.0;
constexpr double C2 = -0.5;
constexpr double C4 = 1.0 / 24.0;
constexpr double C6 = -1.0 / 720.0;
constexpr double C8 = 1.0 / 40320.0;
constexpr double C10 = -1.0 / 3628800.0;
constexpr double C12 = 1.0 / 479001600.0;
constexpr double C14 = -1.0 / 87178291200.0;
constexpr double C16 = 1.0 / 20922789888000.0;
constexpr double TwoOverPi = 6.36619772367581382433e-01;

inline Vec Load(const double* p)
{
    Vec v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void Store(double* p, Vec v) { std::memcpy(p, &v, sizeof v); }

inline Vec Splat(double x) { return Vec{} + x; }

// a * b + c: rounded once where fused, else twice.
inline Vec MulAdd(Vec a, Vec b, Vec c)
{
#if CVN_FUSED && CVN_VECTOR_BYTES == 64
    return (Vec)_mm512_fmadd_pd((__m512d)a, (__m512d)b, (__m512d)c);
#elif CVN_FUSED && CVN_VECTOR_BYTES == 32
    return (Vec)_mm256_fmadd_pd((__m256d)a, (__m256d)b, (__m256d)c);
#else
    return a * b + c;
#endif
}

// c[0] + z (c[1] + z (c[2] + ...)), by Horner's rule from the highest term.
template <int N>
inline Vec Horner(Vec z, const double (&c)[N])
{
    Vec p = Splat(c[N - 1]);
    for (int i = N - 2; i >= 0; --i)
        p = MulAdd(p, z, Splat(c[i]));
    return p;
}

// cos t and sin t for 0 <= t < 2^20, element by element.
inline void SinCos(Vec t, Vec& c, Vec& s)
{
    // t = n*pi/2 + x with n = round(t * 2/pi), |x| <= pi/4 (and a hair).
    const Vec rounded = t * TwoOverPi + RoundMagic; // n in the low bits
    const Vec n = rounded - RoundMagic;
#if CVN_FUSED
    Vec x = MulAdd(-n, Splat(0.5 * PiA), t); // one rounding of the exact difference
    x = MulAdd(-n, Splat(0.5 * PiB), x);
#else
    // n * PiHead / 2 is exact below 2^20, and so is its difference from t (Sterbenz).
    const Vec x = (t - n * (0.5 * PiHead)) - n * (0.5 * PiTail);
#endif
    const Vec z = x * x;
    static constexpr double SineTerms[] = {S3, S5, S7, S9, S11, S13, S15};
    static constexpr double CosineTerms[] = {C2, C4, C6, C8, C10, C12, C14, C16};
    const Vec sx = MulAdd(x * z, Horner(z, SineTerms), x);
    const Vec cx = MulAdd(Horner(z, CosineTerms), z, Splat(1.0));
    // Quadrant q = n mod 4: (cos, sin) = (cx, sx), (-sx, cx), (-cx, -sx), (sx, -cx).
    const UVec q = (UVec)rounded;
    const auto odd = (q & 1) != 0;
    const UVec negC = ((q + 1) & 2) << 62;
    const UVec negS = (q & 2) << 62;
    c = (Vec)((UVec)(odd ? sx : cx) ^ negC);
    s = (Vec)((UVec)(odd ? cx : sx) ^ negS);
}

// 10^v = 2^k 10^r with k = round(v log2 10) and r = v - k log10 2 (|r| <=
// 0.151), 10^r = e^(r ln 10) by its Taylor series to the 14th power (the
// first omitted term is below 3e-18).
constexpr double Log2Of10 = 3.321928094887362;
constexpr double Log10Of2Head = 0.3010299955494702;     // first 32 bits of log10 2
constexpr double Log10Of2Tail = 1.1451100898021838e-10; // log10 2 - Log10Of2Head, to 53 bits
constexpr double Ln10 = 2.302585092994046;

inline void Exp10Array(const double* v, int count, double* out)
{
    for (int i = 0; i < count; i += Width)
    {
        const int n = std::min(Width, count - i);
        double x[Width] = {};
        std::memcpy(x, v + i, sizeof(double) * n);
        const Vec vx = Load(x);
        const Vec rounded = vx * Log2Of10 + RoundMagic;
        const Vec k = rounded - RoundMagic;
        const Vec r = (vx - k * Log10Of2Head) - k * Log10Of2Tail; // k * head exact below 2^21
        const Vec y = r * Ln10;
        Vec p = Splat(1.0 / 87178291200.0); // 1/14!
        const double inverse[] = {1.0 / 6227020800.0, 1.0 / 479001600.0, 1.0 / 39916800.0, 1.0 / 3628800.0,
                                  1.0 / 362880.0,     1.0 / 40320.0,     1.0 / 5040.0,      1.0 / 720.0,
                                  1.0 / 120.0,        1.0 / 24.0,        1.0 / 6.0,         0.5,
                                  1.0,                1.0};
        for (double c : inverse)
            p = MulAdd(p, y, Splat(c));
        // 2^k through the exponent field, for the normal results only.
        const UVec bits = ((UVec)rounded + 1023) << 52;
        const Vec result = p * (Vec)bits;
        if (n == Width)
        {
            // All normal (and none NaN): the vector as it is.
            const Vec magnitude = (Vec)((UVec)vx & ~(UVec{} + (std::uint64_t{1} << 63)));
            bool normal = true;
            for (int j = 0; j < Width; ++j)
                normal = normal && magnitude[j] < 300.0;
            if (normal)
            {
                Store(out + i, result);
                continue;
            }
        }
        double o[Width];
        Store(o, result);
        for (int j = 0; j < n; ++j)
            out[i + j] = std::fabs(x[j]) < 300.0 ? o[j] : std::pow(10.0, x[j]); // NaN takes pow too
    }
}

// See SinCosFunction.
inline void SinCosArray(const double* t, int count, double* c, double* s)
{
    int i = 0;
    for (; i + Width <= count; i += Width)
    {
        Vec vc, vs;
        SinCos(Load(t + i), vc, vs);
        Store(c + i, vc);
        Store(s + i, vs);
    }
    if (i < count)
    {
        double tt[Width] = {}, cc[Width], ss[Width];
        std::memcpy(tt, t + i, sizeof(double) * (count - i));
        Vec vc, vs;
        SinCos(Load(tt), vc, vs);
        Store(cc, vc);
        Store(ss, vs);
        std::memcpy(c + i, cc, sizeof(double) * (count - i));
        std::memcpy(s + i, ss, sizeof(double) * (count - i));
    }
}

// The sines and cosines of x, 3x, 5x, 7x and 9x from c = cos x and
// s = sin x, by f((m + 2) x) = 2 cos(2x) f(m x) - f((m - 2) x), starting from
// sin(-x) = -s and cos(-x) = c.
inline void OddMultiples(Vec c, Vec s, Vec (&sines)[HarmonicTerms], Vec (&cosines)[HarmonicTerms])
{
    const Vec c2 = MulAdd(c, c, -(s * s)); // cos 2x
    const Vec k = c2 + c2;
    sines[0] = s;
    cosines[0] = c;
    sines[1] = MulAdd(k, s, s);
    cosines[1] = MulAdd(k, c, -c);
    for (int r = 2; r < HarmonicTerms; ++r)
    {
        sines[r] = MulAdd(k, sines[r - 1], -sines[r - 2]);
        cosines[r] = MulAdd(k, cosines[r - 1], -cosines[r - 2]);
    }
}

// See TermsFunction. Term r is sin(p_r + (2r + 1) theta) =
// cos p_r sin((2r + 1) theta) + sin p_r cos((2r + 1) theta).
inline void Terms(const double* theta, const double* amp, const double* w, int stride, const double* anchor,
                  int anchorStride, double* out, int count, double* hi, double* lo)
{
    Vec ac[HarmonicTerms], as[HarmonicTerms];
    for (int r = 0; r < HarmonicTerms; ++r)
    {
        ac[r] = Splat(anchor[r * anchorStride]);
        as[r] = Splat(anchor[(HarmonicTerms + r) * anchorStride]);
    }
    Vec h = Load(hi), l = Load(lo);
    for (int i = 0; i < count; i += Width)
    {
        Vec c1, s1, sines[HarmonicTerms], cosines[HarmonicTerms];
        SinCos(Load(theta + i), c1, s1);
        OddMultiples(c1, s1, sines, cosines);
        Vec v = MulAdd(ac[0], sines[0], as[0] * cosines[0]);
        for (int r = 1; r < HarmonicTerms; ++r)
            v = MulAdd(Load(w + (r - 1) * stride + i), MulAdd(ac[r], sines[r], as[r] * cosines[r]), v);
        v = Load(amp + i) * v;
        if (i + Width <= count)
        {
            Store(out + i, v);
            h = v > h ? v : h; // false for NaN: h stays
            l = v < l ? v : l;
            continue;
        }
        // The tail: only the samples below count are written and folded.
        double o[Width];
        Store(o, v);
        const int rest = count - i;
        std::memcpy(out + i, o, sizeof(double) * rest);
        Store(hi, h);
        Store(lo, l);
        for (int j = 0; j < rest; ++j)
        {
            hi[j] = std::max(hi[j], o[j]);
            lo[j] = std::min(lo[j], o[j]);
        }
        return;
    }
    Store(hi, h);
    Store(lo, l);
}

// See PointValuesFunction.
inline void PointValueRows(const double* f, int fStride, const double* A0, const double* A1, const double* D0,
                           const double* D1, double q, double inc, int count, double* step, double* amp, double* w,
                           int stride)
{
    const Vec vq = Splat(q);
    for (int i = 0; i < count; i += Width)
    {
        Vec h;
        for (int j = 0; j < Width; ++j)
            h[j] = f[static_cast<std::size_t>(i + j) * fStride];
        Store(step + i, h * inc);
        const Vec a0 = Load(A0 + i), d0 = Load(D0 + i);
        const Vec a = a0 + (Load(A1 + i) - a0) * vq;
        Store(amp + i, h == 0.0 ? Vec{} : a);
        const Vec D = d0 + (Load(D1 + i) - d0) * vq;
        const Vec w2 = D * D, w3 = w2 * D * D;
        Store(w + i, D);
        Store(w + stride + i, w2);
        Store(w + 2 * stride + i, w3);
        Store(w + 3 * stride + i, w3 * D * D * D);
    }
}

// Transposes the Width x Width block held by rows r (r[i][j] becomes r[j][i]).
inline void Transpose(Vec* r)
{
#if CVN_VECTOR_BYTES == 64
    Vec t[8], u[8];
    for (int i = 0; i < 8; i += 2)
    {
        t[i] = __builtin_shufflevector(r[i], r[i + 1], 0, 8, 2, 10, 4, 12, 6, 14);
        t[i + 1] = __builtin_shufflevector(r[i], r[i + 1], 1, 9, 3, 11, 5, 13, 7, 15);
    }
    for (int i = 0; i < 8; i += 4)
    {
        u[i] = __builtin_shufflevector(t[i], t[i + 2], 0, 1, 8, 9, 4, 5, 12, 13);
        u[i + 2] = __builtin_shufflevector(t[i], t[i + 2], 2, 3, 10, 11, 6, 7, 14, 15);
        u[i + 1] = __builtin_shufflevector(t[i + 1], t[i + 3], 0, 1, 8, 9, 4, 5, 12, 13);
        u[i + 3] = __builtin_shufflevector(t[i + 1], t[i + 3], 2, 3, 10, 11, 6, 7, 14, 15);
    }
    for (int i = 0; i < 4; ++i)
    {
        r[i] = __builtin_shufflevector(u[i], u[i + 4], 0, 1, 2, 3, 8, 9, 10, 11);
        r[i + 4] = __builtin_shufflevector(u[i], u[i + 4], 4, 5, 6, 7, 12, 13, 14, 15);
    }
#elif CVN_VECTOR_BYTES == 32
    const Vec t0 = __builtin_shufflevector(r[0], r[1], 0, 4, 2, 6);
    const Vec t1 = __builtin_shufflevector(r[0], r[1], 1, 5, 3, 7);
    const Vec t2 = __builtin_shufflevector(r[2], r[3], 0, 4, 2, 6);
    const Vec t3 = __builtin_shufflevector(r[2], r[3], 1, 5, 3, 7);
    r[0] = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
    r[2] = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
    r[1] = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
    r[3] = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
#else
    const Vec t0 = __builtin_shufflevector(r[0], r[1], 0, 2);
    r[1] = __builtin_shufflevector(r[0], r[1], 1, 3);
    r[0] = t0;
#endif
}

// See SyncTermsFunction. Within a point, each term of a lane is a sinusoid
// of a fixed frequency, y_r(k) = c_r sin(phi_r + k m delta) (m = 2r + 1,
// delta the point's step, c_r its amplitude times the term's weight), so
// y_r(k + 1) = 2 cos(m delta) y_r(k) - y_r(k - 1): one fused multiply-add a
// term and sample. The recurrence starts afresh every RunSamples samples,
// from y_r(0) and y_r(-1) made from the sine and cosine of the fundamental's
// advance theta since the stretch's start (a compensated sum of the points'
// advances) and of the anchors, so that its roundings add up over at most
// RunSamples - 1 steps.
inline int SyncTermPoints(const double* step, const double* amp, const double* w, int pointStride,
                          int first, int end, long long n, const double* anchors, int anchorStride,
                          double* const* out, int lanes, double* hi, double* lo, double* stage)
{
    Vec ac[HarmonicTerms], as[HarmonicTerms];
    for (int r = 0; r < HarmonicTerms; ++r)
        SinCos(Load(anchors + static_cast<std::size_t>(r) * anchorStride), ac[r], as[r]);
    // The points' values, Width points at a time turned into a vector of
    // lanes each: [step, amplitude, weights 1..4][point][lane].
    constexpr int Values = 2 + HarmonicTerms - 1;
    const double* rows[Values] = {step, amp};
    for (int q = 0; q < HarmonicTerms - 1; ++q)
        rows[2 + q] = w + static_cast<std::size_t>(q) * Width * pointStride;
    double values[Values][Width * Width];
    auto gather = [&](int at, int points)
    {
        for (int v = 0; v < Values; ++v)
        {
            if (points == Width)
            {
                Vec r[Width];
                for (int l = 0; l < Width; ++l)
                    r[l] = Load(rows[v] + static_cast<std::size_t>(l) * pointStride + at);
                Transpose(r);
                for (int p = 0; p < Width; ++p)
                    Store(values[v] + p * Width, r[p]);
                continue;
            }
            for (int p = 0; p < points; ++p)
                for (int l = 0; l < Width; ++l)
                    values[v][p * Width + l] =
                        rows[v][static_cast<std::size_t>(l) * pointStride + at + p];
        }
    };
    Vec h = Load(hi), lw = Load(lo);
    Vec advance = Vec{}, lost = Vec{}; // theta at the point's first sample, compensated
    int m = 0;
    long long from = (first * n + 8191) >> 13;
    for (int i = first; i < end; ++i)
    {
        const int at = i - first;
        if (at % Width == 0) gather(at, std::min(Width, end - i));
        const long long to = ((i + 1) * n + 8191) >> 13;
        const int count = static_cast<int>(to - from);
        from = to;
        if (count == 0) continue; // no sample reads this point
        const int slot = (at % Width) * Width;
        const Vec d = Load(values[0] + slot);
        // cos and sin of m delta; the recurrences' factors 2 cos(m delta).
        Vec dc, ds, dSines[HarmonicTerms], dCosines[HarmonicTerms], factor[HarmonicTerms];
        SinCos(d, dc, ds);
        OddMultiples(dc, ds, dSines, dCosines);
        for (int r = 0; r < HarmonicTerms; ++r)
            factor[r] = dCosines[r] + dCosines[r];
        Vec c[HarmonicTerms];
        c[0] = Load(values[1] + slot);
        for (int q = 0; q < HarmonicTerms - 1; ++q)
            c[q + 1] = c[0] * Load(values[2 + q] + slot);
        for (int k0 = 0; k0 < count; k0 += RunSamples)
        {
            // phi_r = p_r + m theta at the run's first sample.
            Vec tc, ts, tSines[HarmonicTerms], tCosines[HarmonicTerms];
            SinCos(advance + Splat(k0) * d, tc, ts);
            OddMultiples(tc, ts, tSines, tCosines);
            Vec y[HarmonicTerms], before[HarmonicTerms];
            for (int r = 0; r < HarmonicTerms; ++r)
            {
                const Vec sine = MulAdd(ac[r], tSines[r], as[r] * tCosines[r]);
                const Vec cosine = MulAdd(ac[r], tCosines[r], -(as[r] * tSines[r]));
                y[r] = c[r] * sine;
                before[r] =
                    c[r] * MulAdd(sine, dCosines[r], -(cosine * dSines[r])); // phi_r - m delta
            }
            const int run = std::min(RunSamples, count - k0);
            for (int j = 0; j < run; ++j, ++m)
            {
                const Vec v = ((y[0] + y[1]) + (y[2] + y[3])) + y[4];
                Store(stage + static_cast<std::size_t>(m) * Width, v);
                h = v > h ? v : h;
                lw = v < lw ? v : lw;
                for (int r = 0; r < HarmonicTerms; ++r)
                {
                    const Vec next = MulAdd(factor[r], y[r], -before[r]);
                    before[r] = y[r];
                    y[r] = next;
                }
            }
        }
        const Vec add = Splat(count) * d - lost;
        const Vec sum = advance + add;
        lost = (sum - advance) - add;
        advance = sum;
    }
    // Lanes past `lanes` may hold anything: their extremes are not kept.
    double hv[Width], lv[Width];
    Store(hv, h);
    Store(lv, lw);
    for (int l = 0; l < lanes; ++l)
    {
        hi[l] = hv[l];
        lo[l] = lv[l];
    }
    // The stage's rows hold one sample of every lane: transposed Width rows
    // at a time into the lanes' outputs.
    int m0 = 0;
    for (; m0 + Width <= m; m0 += Width)
    {
        Vec rows[Width];
        for (int j = 0; j < Width; ++j)
            rows[j] = Load(stage + static_cast<std::size_t>(m0 + j) * Width);
        Transpose(rows);
        for (int l = 0; l < lanes; ++l)
            Store(out[l] + m0, rows[l]);
    }
    for (int l = 0; l < lanes; ++l)
        for (int j = m0; j < m; ++j)
            out[l][j] = stage[static_cast<std::size_t>(j) * Width + l];
    return m;
}

// See ExpandTermsFunction.
inline int ExpandTermPoints(const double* step, const double* amp, const double* wPoint, int pointStride, int first,
                            int end, long long n, double* theta, double* ampOut, double* w, int stride)
{
    Vec lane;
    for (int i = 0; i < Width; ++i)
        lane[i] = i;
    const long long base = (first * n + 8191) >> 13;
    long long from = base;
    double advance = 0.0, lost = 0.0; // a compensated sum: within a rounding or two of the exact one
    for (int i = first; i < end; ++i)
    {
        const int at = i - first;
        const long long to = ((i + 1) * n + 8191) >> 13;
        const int out = static_cast<int>(from - base);
        const int count = static_cast<int>(to - from);
        if (count == 0)
            continue; // no sample reads this point
        const Vec a = Splat(amp[at]), d = Splat(step[at]), start = Splat(advance);
        const Vec w0 = Splat(wPoint[at]), w1 = Splat(wPoint[pointStride + at]),
                  w2 = Splat(wPoint[2 * pointStride + at]), w3 = Splat(wPoint[3 * pointStride + at]);
        // Whole vectors: the part past the point's end is written over by the next point.
        for (int m = 0; m < count; m += Width)
        {
            const int k = out + m;
            Store(theta + k, start + (lane + static_cast<double>(m)) * d);
            Store(ampOut + k, a);
            Store(w + k, w0);
            Store(w + stride + k, w1);
            Store(w + 2 * stride + k, w2);
            Store(w + 3 * stride + k, w3);
        }
        const double y = count * step[at] - lost;
        const double t = advance + y;
        lost = (t - advance) - y;
        advance = t;
        from = to;
    }
    return static_cast<int>(from - base);
}

// See ExtremesFunction.
inline void FindExtremes(const double* v, int count, double* hi, double* lo)
{
    Vec h = Load(hi), l = Load(lo);
    int i = 0;
    for (; i + Width <= count; i += Width)
    {
        const Vec x = Load(v + i);
        h = x > h ? x : h; // false for NaN: h stays
        l = x < l ? x : l;
    }
    Store(hi, h);
    Store(lo, l);
    for (; i < count; ++i)
    {
        hi[0] = std::max(hi[0], v[i]);
        lo[0] = std::min(lo[0], v[i]);
    }
}

static_assert(Lanes % Width == 0);

#if CVN_VECTOR_BYTES == 64
// The smaller of two doubles at least one of which is not negative, as
// unsigned integers: a negative one has its sign bit set and is the larger
// there, and of two that are not negative the smaller double is the smaller
// integer. One cycle where a comparison and a blend take several.
inline Vec SmallerNotNegative(Vec a, Vec b)
{
    const UVec ua = (UVec)a, ub = (UVec)b;
    return (Vec)(ua < ub ? ua : ub); // vpminuq
}
#endif

// x - c where x >= c, else x, for x >= 0 and c > 0; exact where x - c is.
// The difference and the choice follow each other without a comparison on
// the way where the vectors are widest (x - c is negative exactly where x <
// c); elsewhere the comparison is made beside the difference.
inline Vec Wrap(Vec x, Vec c)
{
    Vec t = x - c;
#if CVN_VECTOR_BYTES == 64
    return SmallerNotNegative(x, t);
#elif CVN_VECTOR_BYTES == 32 && CVN_FUSED
    return (Vec)_mm256_blendv_pd((__m256d)x, (__m256d)t, _mm256_cmp_pd((__m256d)x, (__m256d)c, _CMP_GE_OQ));
#else
    return x >= c ? t : x;
#endif
}

// x - 2 * 2*pi where x >= 2 * 2*pi, else x - 2*pi where x >= 2*pi, else x,
// for x >= 0: both differences side by side, then the choice.
inline Vec WrapOnceOrTwice(Vec x)
{
    Vec once = x - TwoPiValue, twice = x - TwoTwoPi;
#if CVN_VECTOR_BYTES == 64
    return SmallerNotNegative(SmallerNotNegative(x, once), twice); // see Wrap
#elif CVN_VECTOR_BYTES == 32 && CVN_FUSED
    const __m256d r =
        _mm256_blendv_pd((__m256d)x, (__m256d)once,
                         _mm256_cmp_pd((__m256d)x, (__m256d)Splat(TwoPiValue), _CMP_GE_OQ));
    return (Vec)_mm256_blendv_pd(r, (__m256d)twice,
                                 _mm256_cmp_pd((__m256d)x, (__m256d)Splat(TwoTwoPi), _CMP_GE_OQ));
#else
    const Vec r = x >= TwoPiValue ? once : x;
    return x >= TwoTwoPi ? twice : r;
#endif
}

// One step of every lane of a vector: fmod(p + d, 2*pi) for increments d
// below Turns * 2*pi, so sums below (Turns + 1) * 2*pi; exact, since each
// subtraction taken has a result within a factor of two of its operands
// (Sterbenz): one of 2*pi for one turn, one of 2*pi or of 2 * 2*pi for two,
// and for three 2 * 2*pi then 2*pi in turn.
template <int Turns> inline Vec Step(Vec p, Vec d)
{
    const Vec s = p + d; // rounded as phase + f * inc
    if constexpr (Turns == 3) return Wrap(Wrap(s, Splat(TwoTwoPi)), Splat(TwoPiValue));
    if constexpr (Turns == 2) return WrapOnceOrTwice(s);
    return Wrap(s, Splat(TwoPiValue));
}

// ceil(i n / 8192) for whole numbers i n below 2^52, element by element.
inline Vec PointStart(Vec i, Vec n)
{
    const Vec x = (i * n + 8191.0) * 0x1p-13; // exact: products, sums and the scaling
    const Vec r = (x + RoundMagic) - RoundMagic; // the nearest whole number
    return r > x ? r - 1.0 : r;                   // floor
}

// Lane l's hertz at point i of rows f, g * Width <= l < (g + 1) * Width.
inline Vec HertzOf(const double* const* f, int g, int i)
{
    Vec h;
    for (int l = 0; l < Width; ++l)
        h[l] = f[g * Width + l][i];
    return h;
}

template <int Turns, int Groups>
inline void PointSteps(double* phase, const double* nl, const double* const* f, int stride,
                       int first, int end, double inc, int minSteps, int maxSteps, double* anchors,
                       int every)
{
    Vec p[Groups], n[Groups], from[Groups];
    // All lanes of one length (or none): every point then has the same
    // samples in every lane, counted once, and no step needs a test.
    double one = 0.0;
    for (int l = 0; l < Groups * Width; ++l)
        one = std::max(one, nl[l]);
    bool equal = true;
    for (int l = 0; l < Groups * Width; ++l)
        equal = equal && (nl[l] == 0.0 || nl[l] == one);
    const long long length = static_cast<long long>(one);
    for (int g = 0; g < Groups; ++g)
    {
        p[g] = Load(phase + g * Width);
        n[g] = Load(nl + g * Width);
        from[g] = PointStart(Splat(first), n[g]);
    }
    const Vec dinc = Splat(inc);
    long long start = (first * length + 8191) >> 13;
    for (int i = first, anchorAt = (first + every - 1) / every * every; i < end; ++i)
    {
        if (i == anchorAt)
        {
            for (int g = 0; g < Groups; ++g)
                Store(anchors + static_cast<std::size_t>(i / every) * stride + g * Width, p[g]);
            anchorAt += every;
        }
        Vec d[Groups];
        for (int g = 0; g < Groups; ++g)
            d[g] = HertzOf(f, g, i) * dinc; // rounded as f * inc
        if (equal)
        {
            const long long next = ((i + 1) * length + 8191) >> 13;
            const int count = static_cast<int>(std::min<long long>(next - start, maxSteps));
            start = next;
            for (int j = 0; j < count; ++j)
                for (int g = 0; g < Groups; ++g)
                    p[g] = Step<Turns>(p[g], d[g]);
            continue;
        }
        Vec steps[Groups];
        const Vec next = Splat(i + 1);
        for (int g = 0; g < Groups; ++g)
        {
            const Vec to = PointStart(next, n[g]);
            steps[g] = to - from[g];
            from[g] = to;
        }
        int j = 0;
        for (; j < minSteps; ++j)
            for (int g = 0; g < Groups; ++g)
                p[g] = Step<Turns>(p[g], d[g]);
        for (; j < maxSteps; ++j)
        {
            const Vec jj = Splat(j);
            for (int g = 0; g < Groups; ++g)
                p[g] = Step<Turns>(p[g], jj < steps[g] ? d[g] : Vec{}); // adding 0 keeps the phase
        }
    }
    for (int g = 0; g < Groups; ++g)
        Store(phase + g * Width, p[g]);
}

template <int Groups>
inline void PointGroups(double* phase, const double* n, const double* const* f, int stride,
                        int first, int end, double inc, int minSteps, int maxSteps, int turns,
                        double* anchors, int every)
{
    if (turns >= 3)
        PointSteps<3, Groups>(phase, n, f, stride, first, end, inc, minSteps, maxSteps, anchors,
                              every);
    else if (turns == 2)
        PointSteps<2, Groups>(phase, n, f, stride, first, end, inc, minSteps, maxSteps, anchors,
                              every);
    else
        PointSteps<1, Groups>(phase, n, f, stride, first, end, inc, minSteps, maxSteps, anchors,
                              every);
}

// PointGroups for the smallest vector count up to Max that holds `groups`.
template <int Max>
inline void PointGroupsUpTo(int groups, double* phase, const double* n, const double* const* f,
                            int stride, int first, int end, double inc, int minSteps, int maxSteps,
                            int turns, double* anchors, int every)
{
    if constexpr (Max > 1)
        if (groups < Max)
            return PointGroupsUpTo<Max - 1>(groups, phase, n, f, stride, first, end, inc, minSteps,
                                            maxSteps, turns, anchors, every);
    PointGroups<Max>(phase, n, f, stride, first, end, inc, minSteps, maxSteps, turns, anchors,
                     every);
}

// See PointChainFunction.
inline void PointChain(double* phase, const double* n, const double* const* f, int stride,
                       int first, int end, double inc, int lanes, int minSteps, int maxSteps,
                       int turns, double* anchors, int every)
{
    PointGroupsUpTo<Lanes / Width>((lanes + Width - 1) / Width, phase, n, f, stride, first, end,
                                   inc, minSteps, maxSteps, turns, anchors, every);
}

} // namespace body
} // namespace
} // namespace fastsynth

// The entry points of this build, returned by CVN_KERNELS_FUNCTION() under
// the name CVN_KERNELS_LABEL (both defined by the including source).
namespace fastsynth
{
namespace
{
void PointChain(double* phase, const double* n, const double* const* f, int stride, int first,
                int end, double inc, int lanes, int minSteps, int maxSteps, int turns,
                double* anchors, int every)
{
    body::PointChain(phase, n, f, stride, first, end, inc, lanes, minSteps, maxSteps, turns,
                     anchors, every);
}

void PointValues(const double* f, int fStride, const double* A0, const double* A1, const double* D0, const double* D1,
                 double q, double inc, int count, double* step, double* amp, double* w, int stride)
{
    body::PointValueRows(f, fStride, A0, A1, D0, D1, q, inc, count, step, amp, w, stride);
}

int SyncTerms(const double* step, const double* amp, const double* w, int pointStride, int first, int end, long long n,
              const double* anchors, int anchorStride, double* const* out, int lanes, double* hi, double* lo,
              double* stage)
{
    return body::SyncTermPoints(step, amp, w, pointStride, first, end, n, anchors, anchorStride, out, lanes, hi, lo,
                                stage);
}

int ExpandTerms(const double* step, const double* amp, const double* wPoint, int pointStride, int first, int end,
                long long n, double* theta, double* ampOut, double* w, int stride)
{
    return body::ExpandTermPoints(step, amp, wPoint, pointStride, first, end, n, theta, ampOut, w, stride);
}

void Exp10(const double* v, int count, double* out) { body::Exp10Array(v, count, out); }

void SinCos(const double* t, int count, double* c, double* s) { body::SinCosArray(t, count, c, s); }

void Terms(const double* theta, const double* amp, const double* w, int stride, const double* anchor,
           int anchorStride, double* out, int count, double* hi, double* lo)
{
    body::Terms(theta, amp, w, stride, anchor, anchorStride, out, count, hi, lo);
}

void Extremes(const double* v, int count, double* hi, double* lo) { body::FindExtremes(v, count, hi, lo); }
} // namespace

const Kernels& CVN_KERNELS_FUNCTION()
{
    static const Kernels kernels{PointChain, PointValues, ExpandTerms, SyncTerms, Exp10, SinCos, Terms, Extremes, body::Width, CVN_KERNELS_LABEL};
    return kernels;
}
} // namespace fastsynth
