#pragma once
// FastSynthesisEngine: renders the same samples as the reference engine, many
// times faster. Each harmonic pass keeps the reference's phase accumulator
// exactly (the same additions and remainders, in the same order); the
// accumulators of up to 16 segments advance together in the vector lanes of a
// kernel chosen for the processor, the sines are evaluated by a vectorised
// polynomial, and threads share the segments.
// Callbacks run only on the thread that called Render or RenderFrame.

#include "SynthesisEngine.h"

class FastSynthesisEngine : public SynthesisEngine
{
public:
    explicit FastSynthesisEngine(const SoundProject& project);

    // Worker threads of a rendering, the calling one included; 0 (the
    // default) chooses by the amount of work.
    void SetThreadCount(int iThreads);
    int GetThreadCount() const { return m_iThreads; }

    bool RenderFrame(int iIndex, Block& out) override;
    Block Render(int steps) override;

    // The name of the kernels this processor runs ("avx512", "avx2", "generic").
    static const char* KernelName();

private:
    int m_iThreads = 0;
};
