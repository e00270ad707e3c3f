// The fast engine's kernels built for the generic instruction set (flags in fast.cmake).
#define CVN_VECTOR_BYTES 16
#define CVN_FUSED 0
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

const Kernels& GenericKernels()
{
    static const Kernels kernels{Sine, Chain, Expand, "generic"};
    return kernels;
}

namespace
{

const Kernels& Choose()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq"))
        return Avx512Kernels();
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
        return Avx2Kernels();
#endif
    return GenericKernels();
}

} // namespace

const Kernels& BestKernels()
{
    static const Kernels& chosen = Choose();
    return chosen;
}

} // namespace fastsynth
