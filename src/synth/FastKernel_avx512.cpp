// The sine kernel built for the avx512 instruction set (flags in fast.cmake).
#include "FastKernel.h"
#include "FastKernelBody.h"

namespace fastsynth
{

void SineKernelAvx512(const double* phase, const double* amp, const double* weight, double* out, int count,
                      bool first)
{
    body::Kernel(phase, amp, weight, out, count, first);
}

} // namespace fastsynth
