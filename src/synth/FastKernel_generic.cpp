// SPDX-License-Identifier: GPL-3.0-or-later
// The fast engine's kernels built for the generic instruction set (flags in fast.cmake).
#define CVN_VECTOR_BYTES 16
#define CVN_FUSED 0
#define CVN_KERNELS_FUNCTION GenericKernels
#define CVN_KERNELS_LABEL "generic"
#include "FastKernelBody.h"

namespace fastsynth
{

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
