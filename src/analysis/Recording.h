// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Recording: a sound file read for analysis as one channel of doubles at
// the program's sample rate. WAV files are read by the program's own WAV
// reader (WavReader.h); FLAC, Ogg Vorbis and Opus, MP3, AIFF and the other
// formats of libsndfile through libsndfile. Which channel of a file of two
// or more is asked through the WAV reader's asker (AskLoadChannel). Any
// other rate is converted to SampleRate by libsamplerate's best sinc
// converter. Plain C++.

#include <cstdint>
#include <string>
#include <vector>

struct Recording
{
    std::vector<double> samples; // one channel at 44100 samples per second, -1..1
    double sourceRate = 0.0;     // the file's own rate
    int channels = 0;            // the file's channels
    int channel = 0;             // the one read (0-based)
    std::int64_t sourceFrames = 0; // sample frames of the file (read or not)
    bool truncated = false;      // only the file's first maxSeconds were read
};

// Reads at most maxSeconds of the file (converted to 44100 Hz). False with a
// one-line message: the WAV reader's ("Can not load " + name and the reason,
// "Strange kind of data!" and what the file holds), or what libsndfile or
// the converter said.
bool ReadRecording(const std::string& fileName, double maxSeconds, Recording& recording, std::string& error);

// The file name patterns of the sound files ReadRecording reads, for a file
// dialog's filters: "*.wav", "*.flac", ...
struct SoundFileKind
{
    const char* name;     // "FLAC"
    const char* patterns; // "*.flac"
};
const std::vector<SoundFileKind>& SoundFileKinds();

// Converts samples at fromRate to 44100 Hz with libsamplerate's best sinc
// converter; false with its message on failure.
bool ResampleTo44100(const std::vector<float>& in, double fromRate, std::vector<double>& out, std::string& error);
