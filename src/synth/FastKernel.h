#pragma once
// Kernels of the fast synthesis engine. One source body is compiled for
// several instruction sets and the engine picks the widest one the processor
// runs. The accumulator kernels of all instruction sets give the reference's
// phases bit for bit; the sine kernels lie within about one unit in the last
// place of the library's sine (the vector ones use fused multiply-adds, so
// their last bits may differ from the portable kernel's).

namespace fastsynth
{

constexpr int Lanes = 16; // segments whose accumulators advance together

// For i < count: v = sin(phase[i * stride]) * amp[i]; then v = weight[i] * v
// when weight is not null; out[i] = 0.0 + v when first, else out[i] += v.
// Phases lie in 0 .. 2*pi, as the accumulator keeps them.
using SineFunction = void (*)(const double* phase, int stride, const double* amp, const double* weight,
                              double* out, int count, bool first);

// For k < count: out[l * stride + k] = phase[l], then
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
    double amp;
    double weight;
};

// Writes the increment of each run into inc from run.from on, runs in order;
// may write up to 16 elements past the last run's end.
using ExpandFunction = void (*)(const Run* runs, int count, double* inc);

// The same terms as SineFunction (stride 1) over the samples that the runs
// cover, each with its run's amplitude and weight: runs[0] starts at sample 0
// of phase and out (its from may be any offset; the others follow it without
// gaps), count samples in all.
using SineRunsFunction = void (*)(const double* phase, const Run* runs, int runCount, double* out, int count,
                                  bool weighted, bool first);

// Folds v[i], i < count, into the running extremes hi[0..7] and lo[0..7]:
// afterwards the largest of hi is max(its value before, every v[i]) as
// std::max takes it (a NaN sample changes nothing), the smallest of lo
// likewise; which element holds what depends on the vector width.
using ExtremesFunction = void (*)(const double* v, int count, double* hi, double* lo);

struct Kernels
{
    SineFunction sine;
    SineRunsFunction sineRuns;
    ChainFunction chain;
    ExpandFunction expand;
    ExtremesFunction extremes;
    const char* name; // "avx512", "avx2", "generic"
};

const Kernels& GenericKernels();
const Kernels& Avx2Kernels();   // only where the processor has avx2 and fma
const Kernels& Avx512Kernels(); // only where the processor has avx512f and avx512dq

// The widest kernels this processor runs.
const Kernels& BestKernels();

} // namespace fastsynth
