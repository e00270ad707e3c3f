// The sine kernel built for the generic instruction set (flags in fast.cmake).
#include "FastKernel.h"
#include "FastKernelBody.h"

namespace fastsynth
{

void SineKernelGeneric(const double* phase, const double* amp, const double* weight, double* out, int count,
                      bool first)
{
    body::Kernel(phase, amp, weight, out, count, first);
}

} // namespace fastsynth

namespace fastsynth
{

namespace
{

// The processor's widest supported kernel, decided once.
struct Choice
{
    SineKernel kernel;
    const char* name;
};

Choice Choose()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq"))
        return {SineKernelAvx512, "avx512"};
    if (__builtin_cpu_supports("avx2"))
        return {SineKernelAvx2, "avx2"};
#endif
    return {SineKernelGeneric, "generic"};
}

const Choice& Chosen()
{
    static const Choice choice = Choose();
    return choice;
}

} // namespace

SineKernel BestSineKernel() { return Chosen().kernel; }
const char* BestSineKernelName() { return Chosen().name; }

} // namespace fastsynth
