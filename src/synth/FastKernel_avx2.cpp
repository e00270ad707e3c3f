// The fast engine's kernels built for the avx2 instruction set (flags in fast.cmake).
#define CVN_VECTOR_BYTES 32
#define CVN_FUSED 1
#include "FastKernelBody.h"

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

void Expand(const Run* runs, int count, double* inc, double* amp, double* weight)
{
    body::ExpandRuns(runs, count, inc, amp, weight);
}

} // namespace

const Kernels& Avx2Kernels()
{
    static const Kernels kernels{Sine, Chain, Expand, "avx2"};
    return kernels;
}

} // namespace fastsynth
