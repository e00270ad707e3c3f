// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// WavetableFile: a wavetable written as a mono WAV file at 44100 samples per
// second that synthesizers and samplers read the frame size of: after the
// "fmt " chunk, a "clm " chunk whose text starts "<!>S " (S the frame size)
// followed by flags, optionally a "smpl" chunk with one forward loop over
// the whole file, then the samples. A table can also be written as one file
// per frame (NAME_001.wav, NAME_002.wav, ...), each with its own chunks.
// Files go where OutputFile places them: a regular file is replaced only
// once it is complete, and with one file per frame every file is written
// whole before the first one replaces its target.

#include "WavFile.h"

#include <cstdint>
#include <string>
#include <vector>

struct WavetableFileOptions
{
    WavSampleFormat format = WavSampleFormat::S16; // S16 or F32
    bool samplerLoop = false;  // add a "smpl" chunk looping the whole file
    bool filePerFrame = false; // NAME_001.wav ... instead of one file
};

// The text of the "clm " chunk for frames of frameSize samples.
std::string WavetableClmText(int frameSize);

// The bytes of one wavetable file of the count values of pValues (frames of
// frameSize samples, values of magnitude at most 1): 16-bit samples are
// value * 32767 truncated toward zero as every 16-bit file of the program,
// float ones the values as the nearest float.
std::vector<std::uint8_t> WavetableFileBytes(const double* pValues, std::int64_t count,
                                             int frameSize, const WavetableFileOptions& options);

// The file name of frame k (0-based) of a table written one file per frame:
// "pad/NAME.wav" gives "pad/NAME_001.wav" for frame 0 (the extension is kept
// when there is one, ".wav" added when there is none).
std::string WavetableFrameFileName(const std::string& fileName, int k);

// Writes the table of frames of frameSize samples to fileName (or the
// frames' files). False with a one-line message (naming the file and the
// system's reason) when a file could not be written; nothing is then
// replaced.
bool WriteWavetable(const std::string& fileName, const std::vector<double>& table, int frameSize,
                    const WavetableFileOptions& options, std::string& error);
