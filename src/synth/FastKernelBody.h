#pragma once
// The body of the fast engine's kernels, included once per instruction set by
// the FastKernel_*.cpp sources, which define CVN_VECTOR_BYTES (the vector
// width) and CVN_FUSED (1 where the fused multiply-add is used) first.
//
// Chain: the reference's phase accumulator, phase = fmod(phase + d, 2*pi),
// advanced for Lanes independent segments at once (one per vector lane), so
// that the latency of one addition and remainder is shared by all of them.
//
// Sine: a reduction by pi in two parts followed by a polynomial to x^17 on
// [-pi/2, pi/2]; for phases in 0 .. 2*pi the result lies within
// about one unit in the last place of a correctly rounded sine.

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
constexpr double InvPi = 3.18309886183790671538e-01;
constexpr double PiA = 3.14159265358979311600e+00;  // the double nearest to pi
constexpr double PiB = 1.22464679914735320717e-16;  // pi - PiA
constexpr double PiHead = 3.14159265346825122834e+00; // first 33 bits of pi
constexpr double PiTail = 1.21542010130123844986e-10; // pi - PiHead
constexpr double RoundMagic = 6755399441055744.0;     // 1.5 * 2^52

// sin x = x + x^3 (C3 + x^2 (C5 + ... + x^2 C17)) on [-pi/2, pi/2]: the
// Taylor series to x^29, economised by shifted Chebyshev polynomials in x^2
// down to x^17 with the coefficient of x kept at 1 (so the error stays
// relative near 0); the polynomial is within 1.4e-18 of the sine there, far
// below the roundings of its evaluation.
constexpr double C3 = -0.16666666666666666;
constexpr double C5 = 0.008333333333333316;
constexpr double C7 = -0.00019841269841254988;
constexpr double C9 = 2.755731921916633e-06;
constexpr double C11 = -2.5052107617354543e-08;
constexpr double C13 = 1.605897733376295e-10;
constexpr double C15 = -7.643970924523278e-13;
constexpr double C17 = 2.7314520351307082e-15;

inline Vec Load(const double* p)
{
    Vec v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void Store(double* p, Vec v) { std::memcpy(p, &v, sizeof v); }

inline Vec Splat(double x) { return Vec{} + x; }

// Elements p[0], p[stride], p[2 * stride], ...
inline Vec LoadStrided(const double* p, int stride)
{
    if (stride == 1)
        return Load(p);
    Vec v;
    for (int i = 0; i < Width; ++i)
        v[i] = p[i * stride];
    return v;
}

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

// sin(p) for 0 <= p < 2*pi, element by element.
inline Vec Sine(Vec p)
{
    // p = n*pi + x with n = round(p / pi) (0, 1 or 2); sin(x + n*pi) = (-1)^n sin x.
    const Vec rounded = p * InvPi + RoundMagic;
    const Vec n = rounded - RoundMagic;
    const UVec odd = (UVec)rounded << 63; // the sign bit when n is odd
#if CVN_FUSED
    Vec x = MulAdd(-n, Splat(PiA), p); // exact: |x| <= pi/2 on the grid of p and n*PiA
    x = MulAdd(-n, Splat(PiB), x);
#else
    const Vec x = (p - n * PiHead) - n * PiTail; // n * PiHead and the first difference are exact
#endif
    const Vec z = x * x;
    Vec t = Splat(C17);
    t = MulAdd(t, z, Splat(C15));
    t = MulAdd(t, z, Splat(C13));
    t = MulAdd(t, z, Splat(C11));
    t = MulAdd(t, z, Splat(C9));
    t = MulAdd(t, z, Splat(C7));
    t = MulAdd(t, z, Splat(C5));
    t = MulAdd(t, z, Splat(C3));
    const Vec s = MulAdd(x * z, t, x);
    return (Vec)((UVec)s ^ odd);
}

// One term over count samples; see SineFunction.
inline void SineTerm(const double* phase, int stride, const double* amp, const double* weight, double* out,
                     int count, bool first)
{
    auto term = [&](int i, const double* o) {
        Vec v = Sine(LoadStrided(phase + i * stride, stride)) * Load(amp + i);
        if (weight != nullptr)
            v = Load(weight + i) * v;
        return first ? 0.0 + v : Load(o) + v;
    };
    int i = 0;
    for (; i + Width <= count; i += Width)
        Store(out + i, term(i, out + i));
    if (i < count)
    {
        // The tail through full vectors of copies, so that it gets the same bits.
        const int rest = count - i;
        double p[Width] = {}, a[Width] = {}, w[Width] = {}, o[Width] = {};
        for (int j = 0; j < rest; ++j)
        {
            p[j] = phase[(i + j) * stride];
            a[j] = amp[i + j];
            w[j] = weight != nullptr ? weight[i + j] : 0.0;
            o[j] = out[i + j];
        }
        Vec v = Sine(Load(p)) * Load(a);
        if (weight != nullptr)
            v = Load(w) * v;
        v = first ? 0.0 + v : Load(o) + v;
        Store(o, v);
        for (int j = 0; j < rest; ++j)
            out[i + j] = o[j];
    }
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

// See SineRunsFunction. Every vector of samples takes the amplitude and
// weight of the runs its lanes lie in, chosen lane by lane.
inline void SineRunTerms(const double* phase, const Run* runs, int runCount, double* out, int count, bool weighted,
                         bool first)
{
    Vec lane;
    for (int i = 0; i < Width; ++i)
        lane[i] = i;
    const int base = runs[0].from;
    int r = 0;
    for (int i = 0; i < count; i += Width)
    {
        Vec a = Splat(runs[r].amp), w = Splat(runs[r].weight);
        int end = runs[r].from - base + runs[r].count;
        while (end < i + Width && r + 1 < runCount)
        {
            // The next run starts within this vector.
            ++r;
            const auto later = lane >= Splat(static_cast<double>(end - i));
            a = later ? Splat(runs[r].amp) : a;
            w = later ? Splat(runs[r].weight) : w;
            end = runs[r].from - base + runs[r].count;
        }
        if (end <= i + Width && r + 1 < runCount)
            ++r; // the next vector starts with the next run
        if (i + Width <= count)
        {
            Vec v = Sine(Load(phase + i)) * a;
            if (weighted)
                v = w * v;
            Store(out + i, first ? 0.0 + v : Load(out + i) + v);
            continue;
        }
        // The tail through full vectors of copies.
        const int rest = count - i;
        double p[Width] = {}, o[Width] = {};
        for (int j = 0; j < rest; ++j)
        {
            p[j] = phase[i + j];
            o[j] = out[i + j];
        }
        Vec v = Sine(Load(p)) * a;
        if (weighted)
            v = w * v;
        Store(o, first ? 0.0 + v : Load(o) + v);
        for (int j = 0; j < rest; ++j)
            out[i + j] = o[j];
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
void Sine(const double* phase, int stride, const double* amp, const double* weight, double* out, int count,
          bool first)
{
    body::SineTerm(phase, stride, amp, weight, out, count, first);
}

void Chain(double* phase, const double* inc, double* out, int stride, int count, int lanes, bool wide)
{
    body::ChainSteps(phase, inc, out, stride, count, lanes, wide);
}

void SineRuns(const double* phase, const Run* runs, int runCount, double* out, int count, bool weighted, bool first)
{
    body::SineRunTerms(phase, runs, runCount, out, count, weighted, first);
}

void Expand(const Run* runs, int count, double* inc) { body::ExpandRuns(runs, count, inc); }

void Extremes(const double* v, int count, double* hi, double* lo) { body::FindExtremes(v, count, hi, lo); }
} // namespace

const Kernels& CVN_KERNELS_FUNCTION()
{
    static const Kernels kernels{Sine, SineRuns, Chain, Expand, Extremes, CVN_KERNELS_LABEL};
    return kernels;
}
} // namespace fastsynth
