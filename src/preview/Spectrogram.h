// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The spectrogram of a sound: one column per analysis window of N samples
// (windows overlap by half), one row per frequency bin with bin 0 at the
// bottom, every pixel a grey level from black (SpectrogramRange decibels or
// more below the loudest bin) to white (the loudest bin). Plain code on
// Block and QImage, so the command-line renderer can make the picture
// without any window; the preview window drives its progress bar and its
// Escape check through a SpectrogramMonitor.

#include "Block.h"

#include <QImage>

#include <cstdint>
#include <string>

constexpr int SpectrogramWindow = 512;    // samples per analysis window in the preview
constexpr double SpectrogramRange = 60.0; // decibels from white down to black
constexpr double SpectrogramGreyScale = 255.0 / SpectrogramRange; // grey levels per decibel
constexpr double SilenceShift = -1000.0; // added to a window whose largest value is exactly 0.0

// Progress and interruption of one analysis. The defaults do nothing and
// never stop.
class SpectrogramMonitor
{
public:
    virtual ~SpectrogramMonitor() = default;
    // Shows the progress at 0 of iSteps (one step per window).
    virtual void Begin(int iSteps) {}
    // Advances the progress by one step.
    virtual void Step() {}
    // Sets the progress back to 0 (before the columns are drawn).
    virtual void Restart() {}
    // Hides the progress.
    virtual void End() {}
    // Asked after every window; true stops the analysis there.
    virtual bool AbortRequested() { return false; }
};

// The outcome of ComputeSpectrogram: the picture, or why there is none.
struct SpectrogramResult
{
    QImage image;        // Format_Grayscale8, windows wide and N/2 high; null on failure
    std::string message; // why there is no picture ("Not enough data: ...", "Empty data!")
    std::string caption; // the message box caption: "Error", or empty for a plain message
    int analysed = 0;    // windows analysed (fewer than the columns when stopped)

    bool Ok() const { return !image.isNull(); }
};

// Windows of N samples with a hop of N/2 that a sound of iSamples holds:
// (iSamples / N) * 2 - 1, 0 or less when it is shorter than one window.
std::int64_t SpectrogramColumns(std::int64_t iSamples, int iWindow);

// Bytes ComputeSpectrogram takes at most for a sound of iSamples, besides
// the sound: the half spectra of its windows in doubles, the picture (rows
// padded to four bytes) and the work block.
std::int64_t SpectrogramMemory(std::int64_t iSamples, int iWindow);

// The bytes of the picture of a sound of iSamples (rows padded to four bytes).
std::int64_t SpectrogramImageBytes(std::int64_t iSamples, int iWindow);

// The spectrogram of block in windows of iWindow samples (N/2 a power of
// two). Every window is copied into one work block, its mean removed, and
// its Hann-windowed power spectrum taken in decibels. Columns of windows not
// analysed because the monitor stopped the analysis are black.
SpectrogramResult ComputeSpectrogram(const Block& block, int iWindow,
                                     SpectrogramMonitor* pMonitor = nullptr);
