#pragma once
// Sine kernels of the fast synthesis engine. One source body is compiled for
// several instruction sets; every build uses only IEEE additions and
// multiplications in a fixed order (no contraction), so all of them give the
// same bits, and the engine picks the widest one the processor runs.

namespace fastsynth
{

// For i < count: v = sin(phase[i]) * amp[i]; then v = weight[i] * v when
// weight is not null; out[i] = 0.0 + v when first, else out[i] += v.
// Phases lie in 0 .. 2*pi, as the engine's accumulator keeps them.
using SineKernel = void (*)(const double* phase, const double* amp, const double* weight, double* out,
                            int count, bool first);

void SineKernelGeneric(const double* phase, const double* amp, const double* weight, double* out, int count,
                       bool first);
void SineKernelAvx2(const double* phase, const double* amp, const double* weight, double* out, int count,
                    bool first);
void SineKernelAvx512(const double* phase, const double* amp, const double* weight, double* out, int count,
                      bool first);

// The widest kernel this processor runs, and its name ("avx512", "avx2", "generic").
SineKernel BestSineKernel();
const char* BestSineKernelName();

} // namespace fastsynth
