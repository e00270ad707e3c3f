// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// corvane-render's command line: its usage text, the modes and options it
// takes, and the parsing of the arguments into them (usage errors named,
// nothing run).

#include "WavFile.h"
#include "Wavetable.h"
#include "WavetableFile.h"

#include <string>

inline constexpr const char* ProgramName = "corvane-render";
inline constexpr int MaxTranspose = 96; // semitones either way: eight octaves

// The help, as --help prints it.
extern const char* const UsageText;

enum class Mode
{
    Help,    // print the usage text
    Version, // print the version
    Render, // the whole sound, as Play renders it
    Frame,  // one frame alone, as the Preview window renders it
    Read,   // a WAV file read and written back as 16-bit mono
    Wavetable, // the morph as a table of single-cycle frames
    Trace,  // a recording traced into a frame of a slot folder
};

struct Options
{
    Mode mode = Mode::Render;
    std::string folder;      // the slot folder
    std::string output;      // the WAV file to write
    std::string spectrogram; // the PNG file of the spectrogram to write
    int steps = 3;           // steps per transition (without --steps: the slot's, if it keeps one)
    bool stepsGiven = false; // --steps was given
    int selected = 0;        // index of the frame selected when loading (--selected I: I - 1)
    int transpose = 0;       // semitones the sound is moved by (--transpose)
    int frame = -1;          // index of the frame rendered alone (Mode::Frame; --frame I: I - 1)
    int slot = 0;            // slot of the data folder (1..10), 0: the folder given
    bool play = false;       // play the rendering after writing it
    bool smoothJoins = false; // --smooth-joins: on whatever the slot keeps
    bool bandLimited = false; // --band-limited: likewise
    std::string input;       // the WAV file to read (Mode::Read)
    int channel = -1;        // channel of a two-channel input: 0 left, 1 right, -1 not given
    std::string trace;       // the recording to trace (Mode::Trace)
    std::string into;        // the slot folder it is traced into
    WavSampleFormat format = WavSampleFormat::S16; // the samples of the WAV file
    std::string wavetable;   // the wavetable file to write (Mode::Wavetable)
    WavetableOptions table;  // its frames
    WavetableFileOptions tableFile; // its file
};

// Parses the arguments into options; false with a message on a usage error.
bool ParseArguments(int argc, char** argv, Options& options, std::string& error);
