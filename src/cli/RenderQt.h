// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The parts of corvane-render that need Qt's GUI or multimedia libraries
// (playback for --play, the PNG spectrogram for --spectrogram), built as a
// module of their own beside the renderer, which loads it only for those
// options: a plain rendering then starts without loading those libraries.

#include "Block.h"
#include "WavFile.h"

#include <cstddef>
#include <cstdint>

constexpr const char* RenderQtModule = "libcvn_render_qt.so"; // file name beside corvane-render
constexpr const char* RenderQtSymbol = "CvnRenderQt";

// What play answers.
constexpr int RenderPlayed = 0;          // heard to its end
constexpr int RenderPlayInterrupted = 1; // stopped on request
constexpr int RenderPlayFailed = 2;      // no sound output
constexpr int RenderPlayLost = 3;        // the sound output went away while playing

// What spectrogramPng answers.
constexpr int SpectrogramDrawn = 0;
constexpr int SpectrogramInterrupted = 1; // stopped on request
constexpr int SpectrogramRefused = 2;     // no picture for these samples; message says why
constexpr int SpectrogramNotEncoded = 3;  // the picture could not be made a PNG file

struct RenderQtFunctions
{
    // Plays iCount 16-bit mono values at iRate samples per second, taken
    // from source piece by piece as the device's few buffers come free, and
    // returns once they have been heard, or once stopRequested answers true
    // (polled every 20 ms).
    int (*play)(std::int64_t iCount, int iRate, const WavValueSource& source, bool (*stopRequested)());
    // Samples per window of the spectrogram, and its columns for iSamples
    // samples, as the Preview window draws it.
    int spectrogramWindow;
    std::int64_t (*spectrogramColumns)(std::int64_t iSamples);
    // Bytes spectrogramPng takes at most for iSamples samples besides them:
    // the analysis, the picture, and the PNG file made of it as it grows
    // and as handed over.
    std::int64_t (*spectrogramMemory)(std::int64_t iSamples);
    // Draws the spectrogram of the samples (read where they are, not copied)
    // as the Preview window shows it, as the bytes of a PNG file in *ppPng
    // (*pSize of them, from malloc: the caller frees them); stopRequested is
    // asked after every window. On SpectrogramRefused, message (of
    // messageSize bytes) holds why.
    int (*spectrogramPng)(const Block& samples, bool (*stopRequested)(), char** ppPng,
                          std::size_t* pSize, char* message, int messageSize);
};

// The module's functions.
extern "C" const RenderQtFunctions* CvnRenderQt();
