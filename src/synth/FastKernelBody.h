#pragma once
// The body of the fast engine's kernels, included once per instruction set by
// the FastKernel_*.cpp sources, which define CVN_VECTOR_BYTES (the vector
// width) and CVN_FUSED (1 where the fused multiply-add is used) first.
//
// Chain: the reference's phase accumulator, phase = fmod(phase + d, 2*pi),
// advanced for Lanes independent segments at once (one per vector lane), so
// that the latency of one addition and remainder is shared by all of them.
//
// SinCos: a reduction by pi/2 in two parts followed by the Taylor
// polynomials on [-pi/4, pi/4] and the quadrant's swap and signs.
//
// Terms: all five harmonic terms of a stretch of samples at once, from the
// cosine and sine of the fundamental's advance and its odd powers.

#include "FastKernel.h"

#include <algorithm>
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
    Vec ps = Splat(S15);
    ps = MulAdd(ps, z, Splat(S13));
    ps = MulAdd(ps, z, Splat(S11));
    ps = MulAdd(ps, z, Splat(S9));
    ps = MulAdd(ps, z, Splat(S7));
    ps = MulAdd(ps, z, Splat(S5));
    ps = MulAdd(ps, z, Splat(S3));
    const Vec sx = MulAdd(x * z, ps, x);
    Vec pc = Splat(C16);
    pc = MulAdd(pc, z, Splat(C14));
    pc = MulAdd(pc, z, Splat(C12));
    pc = MulAdd(pc, z, Splat(C10));
    pc = MulAdd(pc, z, Splat(C8));
    pc = MulAdd(pc, z, Splat(C6));
    pc = MulAdd(pc, z, Splat(C4));
    pc = MulAdd(pc, z, Splat(C2));
    const Vec cx = MulAdd(pc, z, Splat(1.0));
    // Quadrant q = n mod 4: (cos, sin) = (cx, sx), (-sx, cx), (-cx, -sx), (sx, -cx).
    const UVec q = (UVec)rounded;
    const auto odd = (q & 1) != 0;
    const UVec negC = ((q + 1) & 2) << 62;
    const UVec negS = (q & 2) << 62;
    c = (Vec)((UVec)(odd ? sx : cx) ^ negC);
    s = (Vec)((UVec)(odd ? cx : sx) ^ negS);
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

// (a + ib)(c + id)
inline void ComplexMul(Vec a, Vec b, Vec c, Vec d, Vec& re, Vec& im)
{
    re = MulAdd(a, c, -(b * d));
    im = MulAdd(a, d, b * c);
}

// See TermsFunction. z = e^(i theta) gives the harmonics as its odd powers;
// term r is the imaginary part of e^(i p_r) z^(2r + 1).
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
        Vec c, s;
        SinCos(Load(theta + i), c, s);
        const Vec c2 = MulAdd(c, c, -(s * s));
        const Vec s2 = 2.0 * (c * s);
        Vec zc = c, zs = s;
        Vec v = MulAdd(ac[0], zs, as[0] * zc);
        for (int r = 1; r < HarmonicTerms; ++r)
        {
            ComplexMul(zc, zs, c2, s2, zc, zs);
            const Vec term = MulAdd(ac[r], zs, as[r] * zc);
            v = MulAdd(Load(w + (r - 1) * stride + i), term, v);
        }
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

// See ExpandFunction.
inline void ExpandRuns(const Run* runs, int count, double* inc)
{
    for (int r = 0; r < count; ++r)
    {
        const Run& run = runs[r];
        const Vec d = Splat(run.inc);
        // Whole vectors: the part past the run's end is written over by the next run.
        for (int j = run.from; j < run.from + run.count; j += Width)
            Store(inc + j, d);
    }
}

// See ExpandTermsFunction.
inline void ExpandTermRuns(const TermRun* runs, int count, double* theta, double* amp, double* w, int stride)
{
    Vec lane;
    for (int i = 0; i < Width; ++i)
        lane[i] = i;
    for (int r = 0; r < count; ++r)
    {
        const TermRun& run = runs[r];
        const Vec a = Splat(run.amp), step = Splat(run.step), start = Splat(run.theta);
        const Vec w0 = Splat(run.w[0]), w1 = Splat(run.w[1]), w2 = Splat(run.w[2]), w3 = Splat(run.w[3]);
        // Whole vectors: the part past the run's end is written over by the next run.
        for (int m = 0; m < run.count; m += Width)
        {
            const int i = run.from + m;
            Store(theta + i, start + (lane + static_cast<double>(m)) * step);
            Store(amp + i, a);
            Store(w + i, w0);
            Store(w + stride + i, w1);
            Store(w + 2 * stride + i, w2);
            Store(w + 3 * stride + i, w3);
        }
    }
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

static_assert(Lanes == 16 && 8 % Width == 0);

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

// One step of every lane of a vector: fmod(p + d, 2*pi), exact for sums
// below 2 * 2*pi, or below 4 * 2*pi when Wide.
template <bool Wide>
inline Vec Step(Vec p, Vec d)
{
    const Vec tp = Splat(TwoPiValue);
    const Vec s = p + d; // rounded as phase + f * inc
    if constexpr (Wide)
    {
        const Vec ttp = Splat(TwoTwoPi);
        const Vec once = s >= ttp ? s - ttp : s;
        return once >= tp ? once - tp : once;
    }
    return s >= tp ? s - tp : s;
}

template <bool Wide, int Groups>
inline void ChainRows(double* phase, const double* inc, double* out, int stride, int count)
{
    Vec p[Groups];
    for (int g = 0; g < Groups; ++g)
        p[g] = Load(phase + g * Width);
    for (int k = 0; k < count; k += Width)
        for (int g = 0; g < Groups; ++g)
        {
            // The increments of Width steps of Width lanes, one vector per step.
            Vec d[Width], ph[Width];
            for (int i = 0; i < Width; ++i)
                d[i] = Load(inc + (g * Width + i) * stride + k);
            Transpose(d);
            for (int i = 0; i < Width; ++i)
            {
                ph[i] = p[g];
                p[g] = Step<Wide>(p[g], d[i]);
            }
            if (out == nullptr)
                continue;
            Transpose(ph);
            for (int i = 0; i < Width; ++i)
                Store(out + (g * Width + i) * stride + k, ph[i]);
        }
    for (int g = 0; g < Groups; ++g)
        Store(phase + g * Width, p[g]);
}

template <int Groups>
inline void ChainGroups(double* phase, const double* inc, double* out, int stride, int count, bool wide)
{
    if (wide)
        ChainRows<true, Groups>(phase, inc, out, stride, count);
    else
        ChainRows<false, Groups>(phase, inc, out, stride, count);
}

// The accumulators of the first lanes over count steps; see ChainFunction.
inline void ChainSteps(double* phase, const double* inc, double* out, int stride, int count, int lanes, bool wide)
{
    if (lanes <= 8)
        ChainGroups<8 / Width>(phase, inc, out, stride, count, wide);
    else
        ChainGroups<Lanes / Width>(phase, inc, out, stride, count, wide);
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
void Chain(double* phase, const double* inc, double* out, int stride, int count, int lanes, bool wide)
{
    body::ChainSteps(phase, inc, out, stride, count, lanes, wide);
}

void Expand(const Run* runs, int count, double* inc) { body::ExpandRuns(runs, count, inc); }

void ExpandTerms(const TermRun* runs, int count, double* theta, double* amp, double* w, int stride)
{
    body::ExpandTermRuns(runs, count, theta, amp, w, stride);
}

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
    static const Kernels kernels{Chain, Expand, ExpandTerms, SinCos, Terms, Extremes, CVN_KERNELS_LABEL};
    return kernels;
}
} // namespace fastsynth
