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

// For k < count: out[l * stride + k] = phase[l] (when out is not null), then
// phase[l] = fmod(phase[l] + inc[l * stride + k], 2*pi), for the lanes
// l < lanes. count and lanes must be multiples of 8, lanes at most Lanes.
// Increments must be finite, at least 0 and below 2*pi, or below 3 * 2*pi
// when wide is true. out may be inc itself (each block of increments is read
// before its phases are written).
using ChainFunction = void (*)(double* phase, const double* inc, double* out, int stride, int count, int lanes,
                               bool wide);

// Samples of one lane that share their increment, amplitude and weight.
struct Run
{
    int from;
    int count;
    double inc;
};

// Writes the increment of each run into inc from run.from on, runs in order;
// may write up to 16 elements past the last run's end.
using ExpandFunction = void (*)(const Run* runs, int count, double* inc);

// Samples of a stretch that read the same point: from..from + count - 1,
// the fundamental's advance at the first of them and per sample, the
// amplitude and the weights of terms 1..4.
struct TermRun
{
    int from;
    int count;
    double theta;
    double step;
    double amp;
    double w[4];
};

// For each run in order and each of its samples i = from + m:
// theta[i] = run.theta + m * run.step, amp[i] = run.amp and
// w[q * stride + i] = run.w[q]; may write up to 8 elements past a run's end.
using ExpandTermsFunction = void (*)(const TermRun* runs, int count, double* theta, double* amp, double* w,
                                     int stride);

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
    ChainFunction chain;
    ExpandFunction expand;
    ExpandTermsFunction expandTerms;
    SinCosFunction sincos;
    TermsFunction terms;
    ExtremesFunction extremes;
    const char* name; // "avx512", "avx2", "generic"
};

const Kernels& GenericKernels();
const Kernels& Avx2Kernels();   // only where the processor has avx2 and fma
const Kernels& Avx512Kernels(); // only where the processor has avx512f and avx512dq

// The widest kernels this processor runs.
const Kernels& BestKernels();

} // namespace fastsynth
