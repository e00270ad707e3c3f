// SPDX-License-Identifier: GPL-3.0-or-later
#include "FastSynthesisEngine.h"
#include "SynthesisEngine.h"

// Makes a new synthesis engine per call, owned by the caller.
std::unique_ptr<SynthesisEngine> MakeReferenceEngine(const SoundProject& project)
{
    return std::make_unique<SynthesisEngine>(project);
}

std::unique_ptr<SynthesisEngine> MakeDefaultEngine(const SoundProject& project)
{
    // Destroyed through the base pointer, so SynthesisEngine's destructor must be virtual.
    return std::make_unique<FastSynthesisEngine>(project);
}
