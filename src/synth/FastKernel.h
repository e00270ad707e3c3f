// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Kernels of the fast synthesis engine. One source body is compiled for
// several instruction sets and the engine picks the widest one the processor
// runs. The accumulator kernels of all instruction sets give the reference's
// phases bit for bit; the sine and cosine kernels lie within a few units in
// the last place of the library's (the vector ones use fused multiply-adds,
// so their last bits may differ from the portable kernel's).

namespace fastsynth
{

constexpr int Lanes = 16; // segments whose accumulators advance together

// The accumulators of `lanes` segments (at most Lanes) through the points
// first .. end - 1 of one harmonic pass, the lanes in step. Lane l's segment
// has n[l] samples (at most 2^31), point i of it the samples from
// ceil(i n / 8192) on; each adds f[l][i] * inc to the phase,
// phase = fmod(phase + f * inc, 2*pi). Every point takes maxSteps steps (at
// least the largest count of samples of a point), of which a lane's extra
// ones leave its phase as it is; minSteps (at most the smallest count of
// samples of a point of any lane) need no such test. Before every point i
// that is a multiple of `every`, the phases are stored at
// anchors[(i / every) * stride + l]. Increments f * inc must be finite, at
// least 0 and below turns * 2*pi, turns 1, 2 or 3 (the fewer, the shorter
// the latency of a step). The Lanes
// rows f[l] must all be readable; lanes past `lanes` must have n = 0 and end
// with meaningless phases; anchors are written for whole vectors (up to 16
// elements past a row).
using PointChainFunction = void (*)(double* phase, const double* n, const double* const* f,
                                    int stride, int first, int end, double inc, int lanes,
                                    int minSteps, int maxSteps, int turns, double* anchors,
                                    int every);

// The samples of the points first .. end - 1 of a segment of n samples, as
// the terms kernel takes them: point i holds the samples from
// ceil(i n / 8192) on; sample m of the stretch (counted from the first
// point's first sample) gets theta[m] = the advance of the stretch's earlier
// samples, a sample of point i advancing by step[i - first],
// amp[m] = amp[i - first] and w[q * stride + m] = wPoint[q * pointStride +
// i - first] for the weights q = 0..3 (the arrays start at point first).
// Returns the stretch's samples; may write up to 8 elements past them.
using ExpandTermsFunction = int (*)(const double* step, const double* amp, const double* wPoint, int pointStride,
                                    int first, int end, long long n, double* theta, double* ampOut, double* w,
                                    int stride);

// Per point i < count (a multiple of 8) of a segment: with h = f[i * fStride]
// its hertz, step[i] = h * inc; amp[i] = A0[i] + (A1[i] - A0[i]) * q, or 0
// where h is 0; with D = D0[i] + (D1[i] - D0[i]) * q the weights
// w[i] = D, w[stride + i] = D^2, w[2 * stride + i] = D^4 and
// w[3 * stride + i] = D^7, each the one before times D (r - 1) times.
using PointValuesFunction = void (*)(const double* f, int fStride, const double* A0, const double* A1,
                                     const double* D0, const double* D1, double q, double inc, int count,
                                     double* step, double* amp, double* w, int stride);

// The samples of `lanes` (at most width) segments of n samples each at
// once, over the stretch of points first .. end - 1, which the segments'
// equal lengths give the same samples. Lane l's values at point i:
// step[l * pointStride + i - first] (its fundamental's advance per sample),
// amp[l * pointStride + i - first] and the weights of terms 1..4
// w[(q * width + l) * pointStride + i - first]; its phases of the five passes
// at the stretch's first sample anchors[r * anchorStride + l] (read for
// whole vectors of width lanes; the values of all width lanes are read too,
// whole vectors of points where the stretch has them). Sample m of the
// stretch, the sum TermsFunction makes (each term continued within a point
// by its two-term recurrence), goes to out[l][m]; hi[l] and lo[l] become the lane's largest
// and smallest sample (from the values they had). stage holds
// (MaxStretch + width) * width doubles of work space. Returns the samples.
using SyncTermsFunction = int (*)(const double* step, const double* amp, const double* w, int pointStride, int first,
                                  int end, long long n, const double* anchors, int anchorStride, double* const* out,
                                  int lanes, double* hi, double* lo, double* stage);

// For i < count: out[i] = 10^v[i] within a few units in the last place
// (the library's pow where 10^v[i] would not be a normal number).
using Exp10Function = void (*)(const double* v, int count, double* out);

// For i < count: c[i] = cos(t[i]), s[i] = sin(t[i]), for 0 <= t[i] < 2^20.
using SinCosFunction = void (*)(const double* t, int count, double* c, double* s);

// The samples of one stretch of a segment with all five terms at once. The
// stretch starts where every harmonic pass r has the phase p_r, given as
// anchor[r * anchorStride] = cos p_r and anchor[(5 + r) * anchorStride] =
// sin p_r. Sample i lies theta[i] fundamental radians past that start
// (0 <= theta[i] < 2^20); its term r is sin(p_r + (2r + 1) theta[i]), and
//   out[i] = amp[i] * (term 0 + sum over r = 1..4 of w[(r - 1) * stride + i] * term r).
// Folds every out[i] into the running extremes hi[0..7] and lo[0..7] as
// ExtremesFunction does. theta, amp and w are read for whole vectors past
// count (up to the next multiple of 8); out is written only below count.
using TermsFunction = void (*)(const double* theta, const double* amp, const double* w, int stride,
                               const double* anchor, int anchorStride, double* out, int count, double* hi,
                               double* lo);

// Folds v[i], i < count, into the running extremes hi[0..7] and lo[0..7]:
// afterwards the largest of hi is max(its value before, every v[i]) as
// std::max takes it (a NaN sample changes nothing), the smallest of lo
// likewise; which element holds what depends on the vector width.
using ExtremesFunction = void (*)(const double* v, int count, double* hi, double* lo);

struct Kernels
{
    PointChainFunction pointChain;
    PointValuesFunction pointValues;
    ExpandTermsFunction expandTerms;
    SyncTermsFunction syncTerms;
    Exp10Function exp10;
    SinCosFunction sincos;
    TermsFunction terms;
    ExtremesFunction extremes;
    int width;        // doubles per vector
    const char* name; // "avx512", "avx2", "generic"
};

const Kernels& GenericKernels();
const Kernels& Avx2Kernels();   // only where the processor has avx2 and fma
const Kernels& Avx512Kernels(); // only where the processor has avx512f and avx512dq

// The widest kernels this processor runs.
const Kernels& BestKernels();

} // namespace fastsynth
