// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The part of corvane-render that reads recordings and traces them (for
// --trace), built as a module of its own beside the renderer, which loads
// it only for that option: the pitch method and the sound-file and
// rate-conversion libraries it links are then not loaded for a rendering.

#include "Recording.h"
#include "Trace.h"

#include <string>

constexpr const char* RenderTraceModule = "libcvn_render_trace.so"; // file name beside corvane-render
constexpr const char* RenderTraceSymbol = "CvnRenderTrace";

struct RenderTraceFunctions
{
    // Reads at most TraceMaxSeconds of the file (the channel of a file of
    // two or more asked through the WAV reader's asker) and traces it.
    // False with a one-line message on failure.
    bool (*traceFile)(const std::string& fileName, Recording& recording, TraceResult& trace, std::string& error);
    // Installs the channel asker in the module (its own copy of the WAV
    // reader's state): the channel to read of a file of two or more,
    // -1 for the first (the left one), which the module then reports in
    // *pTookFirst.
    void (*setChannel)(int channel, bool* pTookFirst);
};

// The module's functions.
extern "C" const RenderTraceFunctions* CvnRenderTrace();
