// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// FastSynthesisEngine: renders the same 16-bit samples as the reference
// engine, many times faster. The reference's phase accumulator runs exactly
// (the same additions and remainders, in the same order), the accumulators
// of up to 16 segments together in the vector lanes of a kernel chosen for
// the processor, keeping exact phases at the start of stretches of at most
// 128 samples; the samples are then made with all five harmonics at once
// from those phases, and matching at 16 bits recomputes the few that could
// differ. Threads share the work.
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
    // Whether the output block and the working memory ask the system for
    // huge pages (on by default; off only to measure what they bring).
    void SetHugePages(bool bHuge);

    bool RenderFrame(int iIndex, Block& out) override;
    Block Render(int steps) override;
    std::int64_t WorkingMemory(int steps) const override;

    // The name of the kernels this processor runs ("avx512", "avx2", "generic").
    static const char* KernelName();

    // Before matching, a sample differs from the reference's by at most this
    // share of its segment's magnitude bound (see MatchSixteenBit).
    static double RelativeError();
    // Matching at 16 bits after a complete rendering (on by default); off,
    // the samples are left as the kernels made them.
    void SetSixteenBitMatching(bool bMatch);
    // The share of the magnitude bound that matching allows for (RelativeError()
    // by default); a larger one only recomputes more samples, up to all of
    // them, from the phases the rendering kept.
    void SetMatchingShare(double dShare);

private:
    int m_iThreads = 0;
    bool m_bHugePages = true;
    bool m_bMatch = true;
    double m_dMatchShare;
};
