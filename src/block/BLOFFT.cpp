// SPDX-License-Identifier: GPL-3.0-or-later
// The FFT of the block library and the spectrum operations of Block built on
// it. The arithmetic follows a fixed order of operations (tables built by
// rotation, the trivial twiddles applied without tables), so results are the
// same to the last bit in every build.

#include "BLOFFT.h"

#include "Block.h"
#include "CvnAssert.h"
#include "Lanes.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

namespace
{
constexpr double Pi = 3.14159265358979323846;
// Just above sqrt(1/2); the twiddles at odd multiples of pi/4 use it.
constexpr double HalfSqrt2 = 0.707106781186548;

// The process-wide twiddle tables, built for one complex length.
double* SinTable = nullptr;
double* CosTable = nullptr;
int TableLength = 0;
int TableBuilds = 0;

// What the transforms of the tables' length need besides the tables, built
// with them: the bit-reversed order as a gather, every stage's twiddles in
// the order its butterflies take them, the split's twiddles (the odd ones
// computed once instead of once per transform) and the work arrays.
struct TransformPlan
{
    std::vector<int> reversed;              // reversed[i]: the index BitReverse brings to i
    std::vector<double> stageCos, stageSin; // [b + j]: twiddle j of the stage of half-size b
    std::vector<double> splitCos, splitSin; // [k], 0 < k < n: SplitRealSpectrum's (c, s)
    std::vector<double> re, im;             // RealFFT's transform, n + 1 each
    std::vector<double> outRe, outIm;       // SplitRealSpectrum's temporaries, n + 1 each
};
TransformPlan Plan; // defined before the killer, so it is still there when the killer runs

// Releases the tables at program exit.
CTablesKiller TablesKiller;

void BuildPlan(int n)
{
    TransformPlan& p = Plan;
    p.reversed.resize(n);
    std::vector<double> index(n), unused(n);
    for (int i = 0; i < n; ++i)
        index[i] = i;
    BitReverse(n, index.data(), unused.data());
    for (int i = 0; i < n; ++i)
        p.reversed[i] = static_cast<int>(index[i]);

    p.stageCos.assign(n, 0.0);
    p.stageSin.assign(n, 0.0);
    for (int b = 1; b < n; b *= 2)
        for (int j = 0; j < b; ++j)
        {
            const int stride = n / (2 * b);
            p.stageCos[b + j] = CosTable[j * stride];
            p.stageSin[b + j] = SinTable[j * stride];
        }

    const int M = n;
    p.splitCos.assign(n, 0.0);
    p.splitSin.assign(n, 0.0);
    for (int k = 1; k < M; ++k)
    {
        if (k % 2 == 0)
        {
            p.splitCos[k] = CosTable[k / 2];
            p.splitSin[k] = SinTable[k / 2];
        }
        else
        {
            p.splitCos[k] = std::cos(Pi * k / M);
            p.splitSin[k] = -std::sin(Pi * k / M);
        }
    }
    for (std::vector<double>* v : {&p.re, &p.im, &p.outRe, &p.outIm})
        v->assign(n + 1, 0.0);
}

// Makes sure the tables hold the twiddles of an n-point transform.
void EnsureTables(int n)
{
    if (SinTable && CosTable && TableLength == n) return;
    FreeFFTTables();
    SinTable = new (std::nothrow) double[n];
    CosTable = new (std::nothrow) double[n];
    CVN_ASSERT(SinTable && CosTable);
    MakeTwiddleTables(n, SinTable, CosTable);
    BuildPlan(n);
    TableLength = n;
    ++TableBuilds;
}

bool PlanFits(int n, const double* pSin, const double* pCos)
{
    return n == TableLength && pSin == SinTable && pCos == CosTable && SinTable;
}

// --- Kernels ----------------------------------------------------------------------

using namespace lanes;

// The four twiddle factors applied without tables, t = W * (xr, xi).
enum TrivialTwiddle
{
    twOne,          // j = 0
    twEighth,       // j = b/4: exp(-i*pi/4)
    twQuarter,      // j = b/2: -i
    twThreeEighths, // j = 3b/4: exp(-3i*pi/4)
};

// t = W * (xr, xi) for a trivial twiddle, on one value or four (T is
// double or V4).
template <class T> CVN_INLINE void TrivialProduct(TrivialTwiddle eKind, T xr, T xi, T& tr, T& ti)
{
    const T r = T{} + HalfSqrt2;
    const T minusR = T{} + -HalfSqrt2;
    switch (eKind)
    {
    case twOne:
        tr = xr;
        ti = xi;
        return;
    case twEighth:
        tr = (xr + xi) * r;
        ti = (xi - xr) * r;
        return;
    case twQuarter:
        tr = xi;
        ti = -xr;
        return;
    case twThreeEighths:
        tr = minusR * (xr - xi);
        ti = minusR * (xr + xi);
        return;
    }
    __builtin_unreachable();
}

// One butterfly with a trivial twiddle on (ur, ui) at k and (xr, xi) at
// k + b: x[k + b] = x[k] - t, x[k] = x[k] + t (on values or on four lanes).
template <class T>
CVN_INLINE void TrivialButterfly(TrivialTwiddle eKind, T ur, T ui, T xr, T xi, T* re, T* im, int k,
                                 int b)
{
    T tr, ti;
    TrivialProduct(eKind, xr, xi, tr, ti);
    re[k + b] = ur - tr;
    im[k + b] = ui - ti;
    re[k] = ur + tr;
    im[k] = ui + ti;
}

// Stages 1 and 2 on four points: stage 1 pairs (0, 1) and (2, 3) with the
// twiddle 1; stage 2 pairs (0, 2) with 1 and (1, 3) with -i.
template <class T> CVN_INLINE void FirstTwoStages(const T* r, const T* i, T* re, T* im)
{
    T a[4], b[4];
    TrivialButterfly(twOne, r[0], i[0], r[1], i[1], a, b, 0, 1);
    TrivialButterfly(twOne, r[2], i[2], r[3], i[3], a, b, 2, 1);
    TrivialButterfly(twOne, a[0], b[0], a[2], b[2], re, im, 0, 2);
    TrivialButterfly(twQuarter, a[1], b[1], a[3], b[3], re, im, 1, 2);
}

// Stages 1 to 3 on eight points, whose twiddles are all trivial; stage 3
// pairs (0, 4), (1, 5), (2, 6), (3, 7) with 1, exp(-i*pi/4), -i and
// exp(-3i*pi/4).
template <class T> CVN_INLINE void FirstThreeStages(const T* r, const T* i, T* re, T* im)
{
    T a[8], b[8];
    FirstTwoStages(r, i, a, b);
    FirstTwoStages(r + 4, i + 4, a + 4, b + 4);
    TrivialButterfly(twOne, a[0], b[0], a[4], b[4], re, im, 0, 4);
    TrivialButterfly(twEighth, a[1], b[1], a[5], b[5], re, im, 1, 4);
    TrivialButterfly(twQuarter, a[2], b[2], a[6], b[6], re, im, 2, 4);
    TrivialButterfly(twThreeEighths, a[3], b[3], a[7], b[7], re, im, 3, 4);
}

// The alternating sum x[0] - x[1] + x[2] - ... of the samples, in that
// order, taken a pair at a time: a chain of additions, the longest in the
// real transform, which the gathering and the stages run beside.
struct AlternatingSum
{
    const double* x = nullptr; // null: no sum to take
    int iCount = 0;            // pairs in all
    int iNext = 0;             // the next pair
    double alt = 0.0;

    CVN_INLINE void Step()
    {
        if (iNext < iCount)
        {
            alt += x[2 * iNext];
            alt -= x[2 * iNext + 1];
            ++iNext;
        }
    }
    CVN_INLINE void Finish()
    {
        while (iNext < iCount)
            Step();
    }
};

// Which lanes of four butterflies take a trivial twiddle instead of the table's.
enum LanePattern
{
    lpTable,         // none
    lpOne,           // lane 0: 1
    lpEighth,        // lane 0: exp(-i*pi/4)
    lpQuarter,       // lane 0: -i
    lpThreeEighths,  // lane 0: exp(-3i*pi/4)
    lpFirstOfEight,  // lanes 0 and 2: 1 and exp(-i*pi/4) (butterflies 0..3 of b = 8)
    lpSecondOfEight, // lanes 0 and 2: -i and exp(-3i*pi/4) (butterflies 4..7 of b = 8)
};

// Lane iLane (0 or 2) of t from the trivial product of kind eKind.
CVN_INLINE void TakeTrivialLane(int iLane, TrivialTwiddle eKind, V4 a, V4 c, V4& tr, V4& ti)
{
    V4 sr, si;
    TrivialProduct(eKind, a, c, sr, si);
    if (iLane == 0)
    {
        tr = CVN_SHUFFLE(tr, sr, 4, 1, 2, 3);
        ti = CVN_SHUFFLE(ti, si, 4, 1, 2, 3);
    }
    else
    {
        tr = CVN_SHUFFLE(tr, sr, 0, 1, 6, 3);
        ti = CVN_SHUFFLE(ti, si, 0, 1, 6, 3);
    }
}

// Four butterflies on values in registers: t = W * x, x = u - t, u = u + t,
// with W = (wr, wi) or, in the lanes the pattern names, trivial.
template <LanePattern ePattern> CVN_INLINE void Butterfly4(V4& u, V4& v, V4& a, V4& c, V4 wr, V4 wi)
{
    V4 tr = wr * a - wi * c;
    V4 ti = wr * c + wi * a;
    switch (ePattern)
    {
    case lpTable:
        break;
    case lpOne:
    case lpEighth:
    case lpQuarter:
    case lpThreeEighths:
        TakeTrivialLane(0, static_cast<TrivialTwiddle>(ePattern - lpOne), a, c, tr, ti);
        break;
    case lpFirstOfEight:
        TakeTrivialLane(0, twOne, a, c, tr, ti);
        TakeTrivialLane(2, twEighth, a, c, tr, ti);
        break;
    case lpSecondOfEight:
        TakeTrivialLane(0, twQuarter, a, c, tr, ti);
        TakeTrivialLane(2, twThreeEighths, a, c, tr, ti);
        break;
    }
    a = u - tr;
    c = v - ti;
    u = u + tr;
    v = v + ti;
}

// Butterflies j..j+3 of one group of a stage of half-size b: x[k + b] =
// x[k] - t, x[k] = x[k] + t with t = W * x[k + b], W from the stage's
// twiddles w (cosines) and ws (negated sines) or trivial as the pattern says.
template <LanePattern ePattern>
CVN_INLINE void FourButterflies(double* re, double* im, int k, int b, const double* wc,
                                const double* ws, int j)
{
    V4 u = Load4(re + k + j), v = Load4(im + k + j);
    V4 a = Load4(re + k + b + j), c = Load4(im + k + b + j);
    Butterfly4<ePattern>(u, v, a, c, Load4(wc + j), Load4(ws + j));
    Store4(re + k + b + j, a);
    Store4(im + k + b + j, c);
    Store4(re + k + j, u);
    Store4(im + k + j, v);
}

// Two stages in one pass over the points k + j .. k + j + 3 and the three
// quarters after them (distances b, 2b, 3b): the stage of half-size b on
// the pairs (0, b) and (2b, 3b) with its twiddle j, then the stage of
// half-size 2b on (0, 2b) with its twiddle j and (b, 3b) with its twiddle
// j + b; the patterns name the trivial lanes of each.
template <LanePattern eFirst, LanePattern eSecondLow, LanePattern eSecondHigh>
CVN_INLINE void FourButterflyPairs(double* re, double* im, int k, int b, const double* wc1,
                                   const double* ws1, const double* wc2, const double* ws2, int j)
{
    double* r = re + k + j;
    double* i = im + k + j;
    V4 r0 = Load4(r), r1 = Load4(r + b), r2 = Load4(r + 2 * b), r3 = Load4(r + 3 * b);
    V4 i0 = Load4(i), i1 = Load4(i + b), i2 = Load4(i + 2 * b), i3 = Load4(i + 3 * b);
    const V4 w1r = Load4(wc1 + j), w1i = Load4(ws1 + j);
    Butterfly4<eFirst>(r0, i0, r1, i1, w1r, w1i);
    Butterfly4<eFirst>(r2, i2, r3, i3, w1r, w1i);
    Butterfly4<eSecondLow>(r0, i0, r2, i2, Load4(wc2 + j), Load4(ws2 + j));
    Butterfly4<eSecondHigh>(r1, i1, r3, i3, Load4(wc2 + j + b), Load4(ws2 + j + b));
    Store4(r, r0);
    Store4(r + b, r1);
    Store4(r + 2 * b, r2);
    Store4(r + 3 * b, r3);
    Store4(i, i0);
    Store4(i + b, i1);
    Store4(i + 2 * b, i2);
    Store4(i + 3 * b, i3);
}

// Stages iFirst..m of the transform of n = 2^m points, on data already in
// bit-reversed order (and through the stages before iFirst). iFirst is 1,
// or 4 when n >= 8. pCos, pSin: the stage twiddles of TransformPlan. The
// stages from the fourth on run two at a time; the sum, when it has
// samples, advances a few pairs beside every four butterflies.
CVN_KERNEL void RunStages(int iFirst, int m, int n, double* re, double* im, const double* pCos,
                          const double* pSin, AlternatingSum& sum)
{
    AlternatingSum local = sum; // in registers: no store of the butterflies can touch it
    int stage = iFirst;
    if (stage == 1)
    {
        if (m >= 3)
            for (int k = 0; k < n; k += 8)
                FirstThreeStages(re + k, im + k, re + k, im + k);
        else if (m == 2)
            FirstTwoStages(re, im, re, im);
        else if (m == 1)
            TrivialButterfly<double>(twOne, re[0], im[0], re[1], im[1], re, im, 0, 1);
        stage = 4;
    }
    for (; stage + 1 <= m; stage += 2)
    {
        const int b = 1 << (stage - 1); // half-size of the first stage; b >= 8
        const int quarter = b / 4;      // its trivial twiddles are at j = 0, b/4, b/2, 3b/4
        const double* wc1 = pCos + b;
        const double* ws1 = pSin + b;
        const double* wc2 = pCos + 2 * b;
        const double* ws2 = pSin + 2 * b;
        for (int k = 0; k < n; k += 4 * b)
        {
            if (b == 8)
            {
                FourButterflyPairs<lpFirstOfEight, lpOne, lpQuarter>(re, im, k, b, wc1, ws1, wc2,
                                                                     ws2, 0);
                FourButterflyPairs<lpSecondOfEight, lpEighth, lpThreeEighths>(re, im, k, b, wc1,
                                                                              ws1, wc2, ws2, 4);
                for (int p = 0; p < 6; ++p)
                    local.Step();
                continue;
            }
            for (int j = 0; j < b; j += 4)
            {
                if (j == 0)
                    FourButterflyPairs<lpOne, lpOne, lpQuarter>(re, im, k, b, wc1, ws1, wc2, ws2,
                                                                j);
                else if (j == quarter)
                    FourButterflyPairs<lpEighth, lpTable, lpTable>(re, im, k, b, wc1, ws1, wc2, ws2,
                                                                   j);
                else if (j == 2 * quarter)
                    FourButterflyPairs<lpQuarter, lpEighth, lpThreeEighths>(re, im, k, b, wc1, ws1,
                                                                            wc2, ws2, j);
                else if (j == 3 * quarter)
                    FourButterflyPairs<lpThreeEighths, lpTable, lpTable>(re, im, k, b, wc1, ws1,
                                                                         wc2, ws2, j);
                else
                    FourButterflyPairs<lpTable, lpTable, lpTable>(re, im, k, b, wc1, ws1, wc2, ws2,
                                                                  j);
                for (int p = 0; p < 3; ++p)
                    local.Step();
            }
        }
    }
    if (stage == m) // the last stage alone
    {
        const int b = 1 << (stage - 1);
        const int quarter = b / 4;
        const double* wc = pCos + b;
        const double* ws = pSin + b;
        for (int k = 0; k < n; k += 2 * b)
        {
            if (b == 8)
            {
                FourButterflies<lpFirstOfEight>(re, im, k, b, wc, ws, 0);
                FourButterflies<lpSecondOfEight>(re, im, k, b, wc, ws, 4);
                for (int p = 0; p < 4; ++p)
                    local.Step();
                continue;
            }
            for (int j = 0; j < b; j += 4)
            {
                if (j == 0)
                    FourButterflies<lpOne>(re, im, k, b, wc, ws, j);
                else if (j == quarter)
                    FourButterflies<lpEighth>(re, im, k, b, wc, ws, j);
                else if (j == 2 * quarter)
                    FourButterflies<lpQuarter>(re, im, k, b, wc, ws, j);
                else if (j == 3 * quarter)
                    FourButterflies<lpThreeEighths>(re, im, k, b, wc, ws, j);
                else
                    FourButterflies<lpTable>(re, im, k, b, wc, ws, j);
                for (int p = 0; p < 3; ++p)
                    local.Step();
            }
        }
    }
    sum = local;
}

// a, b, c, d as the rows of a 4 x 4 matrix, transposed in place.
CVN_INLINE void Transpose4(V4& a, V4& b, V4& c, V4& d)
{
    const V4 ab0 = CVN_SHUFFLE(a, b, 0, 4, 2, 6); // a0 b0 a2 b2
    const V4 ab1 = CVN_SHUFFLE(a, b, 1, 5, 3, 7); // a1 b1 a3 b3
    const V4 cd0 = CVN_SHUFFLE(c, d, 0, 4, 2, 6);
    const V4 cd1 = CVN_SHUFFLE(c, d, 1, 5, 3, 7);
    a = CVN_SHUFFLE(ab0, cd0, 0, 1, 4, 5); // a0 b0 c0 d0
    b = CVN_SHUFFLE(ab1, cd1, 0, 1, 4, 5);
    c = CVN_SHUFFLE(ab0, cd0, 2, 3, 6, 7);
    d = CVN_SHUFFLE(ab1, cd1, 2, 3, 6, 7);
}

// The samples x[2i] + i*x[2i+1] of a transform of M >= 32 points gathered
// into bit-reversed order through the first three stages, 8 points per
// block and four blocks side by side: the blocks b, b + M/32, b + 2M/32,
// b + 3M/32 in the lane order 0, 2, 1, 3, whose points l come from four
// consecutive samples rev[8b + l] .. rev[8b + l] + 3. The sum advances
// eight pairs beside every four blocks.
CVN_KERNEL void GatherFirstStages(const double* x, int M, const int* rev, double* re, double* im,
                                  AlternatingSum& sum)
{
    AlternatingSum local = sum;
    const int quarter = M / 32;            // blocks apart in the four lanes
    const int laneBlock[4] = {0, 2, 1, 3}; // multiples of quarter
    for (int b = 0; b < quarter; ++b)
    {
        V4 r[8], i[8];
        for (int l = 0; l < 8; ++l)
        {
            const double* p = x + 2 * rev[8 * b + l];
            const V4 lo = Load4(p), hi = Load4(p + 4);
            r[l] = CVN_SHUFFLE(lo, hi, 0, 2, 4, 6);
            i[l] = CVN_SHUFFLE(lo, hi, 1, 3, 5, 7);
        }
        V4 a[8], c[8];
        FirstThreeStages(r, i, a, c);
        Transpose4(a[0], a[1], a[2], a[3]);
        Transpose4(a[4], a[5], a[6], a[7]);
        Transpose4(c[0], c[1], c[2], c[3]);
        Transpose4(c[4], c[5], c[6], c[7]);
        for (int lane = 0; lane < 4; ++lane)
        {
            const int k = 8 * (b + laneBlock[lane] * quarter);
            Store4(re + k, a[lane]);
            Store4(re + k + 4, a[lane + 4]);
            Store4(im + k, c[lane]);
            Store4(im + k + 4, c[lane + 4]);
        }
        for (int s = 0; s < 8; ++s)
            local.Step();
    }
    sum = local;
}

// The split of SplitRealSpectrum, outputs 1..M-1, reading re and im each
// multiplied by fRe and fIm first (the transform's scaling; 1.0 for none).
CVN_KERNEL void SplitKernel(int M, const double* re, const double* im, double fRe, double fIm,
                            const double* pCos, const double* pSin, double* outRe, double* outIm)
{
    const double h = 1 / std::sqrt(2.0);
    int k = 1;
    const V4 vfr = Splat4(fRe), vfi = Splat4(fIm), vh = Splat4(h);
    for (; k + 3 < M; k += 4)
    {
        const int m = M - k - 3; // the mirrored indices m..m+3, reversed below
        const V4 rk = Load4(re + k) * vfr, ik = Load4(im + k) * vfi;
        const V4 rm = Reverse4(Load4(re + m) * vfr), imm = Reverse4(Load4(im + m) * vfi);
        const V4 c = Load4(pCos + k), s = Load4(pSin + k);
        const V4 sr = rk + rm, si = ik + imm, dr = rk - rm, di = ik - imm;
        Store4(outRe + k, (c * si + sr + s * dr) * vh);
        Store4(outIm + k, (s * si + di - c * dr) * vh);
    }
    for (; k < M; ++k)
    {
        const int m = M - k;
        const double rk = re[k] * fRe, ik = im[k] * fIm, rm = re[m] * fRe, imm = im[m] * fIm;
        const double c = pCos[k], s = pSin[k];
        const double sr = rk + rm, si = ik + imm, dr = rk - rm, di = ik - imm;
        outRe[k] = (c * si + sr + s * dr) * h;
        outIm[k] = (s * si + di - c * dr) * h;
    }
}

// Scales a transform: re by |f|, im by f.
CVN_KERNEL void ScaleKernel(int n, double* re, double* im, double fRe, double fIm)
{
    int i = 0;
    for (; i + 3 < n; i += 4)
    {
        Store4(re + i, Load4(re + i) * Splat4(fRe));
        Store4(im + i, Load4(im + i) * Splat4(fIm));
    }
    for (; i < n; ++i)
    {
        re[i] *= fRe;
        im[i] *= fIm;
    }
}

// The real transform up to the packed spectrum's halves before RealFFT's
// last corrections, into outRe and outIm (which may be x itself): the
// samples x[2i] + i*x[2i+1] gathered into bit-reversed order through the
// first three stages, the other stages, then bin 0 and the split's outputs
// 1..M-1 with the transform's scaling. Returns the alternating sum of the
// samples (the Nyquist bin): its chain of additions, the longest of the
// transform, runs a few pairs at a time beside the gathering and the stages.
double RealTransform(const double* x, int M, int m, double* outRe, double* outIm)
{
    double* re = Plan.re.data();
    double* im = Plan.im.data();
    const int* rev = Plan.reversed.data();
    AlternatingSum sum;
    sum.x = x;
    sum.iCount = M;
    if (M >= 32)
        GatherFirstStages(x, M, rev, re, im, sum);
    else
    {
        const int block = M >= 8 ? 8 : M;
        for (int q = 0; q < M; q += block)
        {
            double r[8], i[8];
            for (int l = 0; l < block; ++l)
            {
                r[l] = x[2 * rev[q + l]];
                i[l] = x[2 * rev[q + l] + 1];
            }
            if (block == 8)
                FirstThreeStages(r, i, re + q, im + q);
            else
                for (int l = 0; l < block; ++l)
                {
                    re[q + l] = r[l];
                    im[q + l] = i[l];
                }
        }
    }
    RunStages(M >= 8 ? 4 : 1, m, M, re, im, Plan.stageCos.data(), Plan.stageSin.data(), sum);
    sum.Finish(); // before the outputs may overwrite the samples

    const double f = 1 / std::sqrt(static_cast<double>(M));
    const double absF = std::fabs(f);
    const double sqrt2 = std::sqrt(2.0);
    outRe[0] = (re[0] * absF + im[0] * f) / sqrt2;
    outIm[0] = 0.0;
    SplitKernel(M, re, im, absF, f, Plan.splitCos.data(), Plan.splitSin.data(), outRe, outIm);
    return sum.alt;
}
} // namespace

int ExactLog2(int n)
{
    const int N = n;
    int M = 0;
    while (M < 30 && (1 << M) < N)
        ++M;
    CVN_ASSERT((1 << M) == N);
    return M;
}

void MakeTwiddleTables(int n, double* SinTable, double* CosTable)
{
    const double c = std::cos(2 * Pi / n);
    const double s = -std::sqrt(1 - c * c);
    double cv = 1.0;
    double sv = 0.0;
    for (int k = 0; k < n; ++k)
    {
        CosTable[k] = cv;
        SinTable[k] = sv;
        // rotate by one step; both new values come from the old pair
        const double cNext = cv * c - sv * s;
        const double sNext = cv * s + sv * c;
        cv = cNext;
        sv = sNext;
    }
}

void BitReverse(int n, double* re, double* im)
{
    int j = 0;
    for (int i = 0; i < n - 1; ++i)
    {
        if (i < j)
        {
            const double tr = re[i];
            re[i] = re[j];
            re[j] = tr;
            const double ti = im[i];
            im[i] = im[j];
            im[j] = ti;
        }
        int k = n / 2;
        while (k <= j)
        {
            j -= k;
            k /= 2;
        }
        j += k;
    }
}

void ComplexFFT(int m, int n, bool bInverse, double* re, double* im, const double* SinTable,
                const double* CosTable)
{
    BitReverse(n, re, im);
    if (bInverse)
        for (int i = 0; i < n; ++i)
            im[i] = -im[i];

    // The stage twiddles: the plan's for the process-wide tables, else taken
    // from the given ones.
    std::vector<double> ownCos, ownSin;
    const double* pCos = Plan.stageCos.data();
    const double* pSin = Plan.stageSin.data();
    if (!PlanFits(n, SinTable, CosTable))
    {
        ownCos.assign(std::max(n, 1), 0.0);
        ownSin.assign(std::max(n, 1), 0.0);
        for (int b = 1; b < n; b *= 2)
            for (int j = 0; j < b; ++j)
            {
                ownCos[b + j] = CosTable[j * (n / (2 * b))];
                ownSin[b + j] = SinTable[j * (n / (2 * b))];
            }
        pCos = ownCos.data();
        pSin = ownSin.data();
    }
    AlternatingSum none;
    RunStages(1, m, n, re, im, pCos, pSin, none);

    double f = 1 / std::sqrt(static_cast<double>(n));
    if (bInverse) f = -f;
    ScaleKernel(n, re, im, std::fabs(f), f);
}

void SplitRealSpectrum(int M, const double* SinTable, const double* CosTable, double* re,
                       double* im)
{
    const bool bPlan = PlanFits(M, SinTable, CosTable);
    std::vector<double> ownCos, ownSin, ownRe, ownIm;
    if (!bPlan)
    {
        ownCos.assign(M + 1, 0.0);
        ownSin.assign(M + 1, 0.0);
        for (int k = 1; k < M; ++k)
        {
            ownCos[k] = k % 2 == 0 ? CosTable[k / 2] : std::cos(Pi * k / M);
            ownSin[k] = k % 2 == 0 ? SinTable[k / 2] : -std::sin(Pi * k / M);
        }
        ownRe.assign(M + 1, 0.0);
        ownIm.assign(M + 1, 0.0);
    }
    double* RealDummy = bPlan ? Plan.outRe.data() : ownRe.data();
    double* ImagDummy = bPlan ? Plan.outIm.data() : ownIm.data();
    CVN_ASSERT(ImagDummy && RealDummy);

    const double sqrt2 = std::sqrt(2.0);
    RealDummy[0] = (re[0] + im[0]) / sqrt2;
    ImagDummy[0] = 0.0;
    RealDummy[M] = (re[0] - im[0]) / sqrt2;
    ImagDummy[M] = 0.0;
    SplitKernel(M, re, im, 1.0, 1.0, bPlan ? Plan.splitCos.data() : ownCos.data(),
                bPlan ? Plan.splitSin.data() : ownSin.data(), RealDummy, ImagDummy);
    for (int k = 0; k <= M; ++k)
    {
        re[k] = RealDummy[k];
        im[k] = ImagDummy[k];
    }
}

void FreeFFTTables()
{
    delete[] SinTable;
    delete[] CosTable;
    SinTable = nullptr;
    CosTable = nullptr;
    TableLength = 0;
    Plan = TransformPlan();
}

int FFTTableLength()
{
    return TableLength;
}

int FFTTableBuildCount()
{
    return TableBuilds;
}

// --- Spectrum operations of Block -------------------------------------------

Block& Block::Spectrum(bool bHann, bool bDecibel)
{
    RealFFT();
    if (bHann) HannSmooth();
    ToPowerSpectrum();
    if (bDecibel) ToDecibels();
    return *this;
}

Block& Block::RealFFT()
{
    const int N = m_iSize;
    const int M = N / 2;
    // Checked before anything is built, so no table or work array is sized
    // from a length that is no power of two.
    const int stages = ExactLog2(M);
    EnsureTables(M);

    const double alt = RealTransform(m_pData, M, stages, m_pData, m_pData + M);

    m_dStep = 1.0 / (N * m_dStep);
    m_eDomain = dmComp;
    m_pData[0] = 2.0 * m_pData[0]; // the split delivers bin 0 at half scale
    m_pData[M] = 2.0 * alt / std::sqrt(static_cast<double>(2 * M));
    return *this;
}

namespace
{
CVN_KERNEL void PowerKernel(int M, double* p)
{
    int k = 0;
    for (; k + 3 < M; k += 4)
    {
        const V4 a = Load4(p + k), b = Load4(p + M + k);
        Store4(p + k, a * a + b * b);
    }
    for (; k < M; ++k)
        p[k] = p[k] * p[k] + p[M + k] * p[M + k];
}
} // namespace

Block& Block::ToPowerSpectrum()
{
    const int N = m_iSize;
    const int M = N / 2;
    PowerKernel(M, m_pData);
    if (M < N) Fill(0.0, M, -1); // still dmComp here, so the fill reaches the end
    m_eDomain = dmPower;
    return *this;
}

Block& Block::ToDecibels()
{
    const int n = m_eDomain == dmPower ? m_iSize / 2 : m_iSize;
    // The floor is the smallest positive input value; it is needed only
    // when some value is not positive.
    bool bNonPositive = false;
    bool bAnyPositive = false;
    double dMinPositive = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const double x = m_pData[i];
        if (x > 0.0)
        {
            if (!bAnyPositive || x < dMinPositive) dMinPositive = x;
            bAnyPositive = true;
        }
        else
            bNonPositive = true;
    }
    if (bNonPositive && !bAnyPositive) return *this; // nothing positive to take the floor from

    const double dFloor = bNonPositive ? 10 * std::log10(dMinPositive) : 0.0;
    for (int i = 0; i < n; ++i)
    {
        const double x = m_pData[i];
        m_pData[i] = x > 0.0 ? 10 * std::log10(x) : dFloor;
    }
    return *this;
}
