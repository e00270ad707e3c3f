// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Wavetable: the morph of a project as a table of single-cycle frames that
// wavetable synthesizers load. Frame k of N is one cycle of S samples of the
// timbre the rendering has at the fraction k / (N - 1) of the whole morph
// (the same path through the steps and the last frame that Render takes):
// the harmonics 1, 3, 5, 7 and 9 with the weights 1, D, D^2, D^4, D^7 of the
// distortion there, each from phase 0, so that every frame is periodic over
// its S samples. The frequency curve sets no pitch: the instrument plays
// the table at the note's pitch.
//
// Plain C++: the command-line renderer and the window share it.

#include "SoundProject.h"

#include <cstdint>
#include <string>
#include <vector>

constexpr int WavetableMinFrames = 2;
constexpr int WavetableMaxFrames = 256;
constexpr int WavetableMinFrameSize = 32;   // samples of one cycle, a power of two
constexpr int WavetableMaxFrameSize = 4096;

// What a table is made of.
struct WavetableOptions
{
    int frames = 256;          // N, WavetableMinFrames..WavetableMaxFrames
    int frameSize = 2048;      // S, a power of two WavetableMinFrameSize..WavetableMaxFrameSize
    bool keepLoudness = false; // scale each frame by the amplitude curve there, else every frame to one peak
};

// The layouts instruments use, as the dialog offers them.
struct WavetableLayout
{
    int frames;
    int frameSize;
};
const std::vector<WavetableLayout>& WavetableLayouts();

// True when the options are within the limits above; otherwise false with a
// one-line message naming the value.
bool CheckWavetableOptions(const WavetableOptions& options, std::string& error);

// Where frame k of N lies on the morph: the segment of the rendering
// (transition * steps + step, or 5 * steps for the last frame alone) and the
// point of its curves.
struct MorphPoint
{
    int segment = 0;
    int point = 0;
    double amplitude = 0.0;  // linear amplitude there, as the segment renders it
    double distortion = 0.0; // distortion weight there
};

// The points of the N frames on the morph of a rendering with this many
// steps per transition. Empty when the rendering has no samples (every
// segment empty). The project's frames must be synchronised.
std::vector<MorphPoint> WavetableMorphPoints(const SoundProject& project, int steps, int frames);

// The N * S values of the table, frame after frame: without keepLoudness
// each frame's loudest value has magnitude 1; with it each frame is scaled
// by its amplitude and the table's loudest value has magnitude 1. Empty
// when the rendering has no samples.
std::vector<double> BuildWavetable(const SoundProject& project, int steps,
                                   const WavetableOptions& options);

// One cycle of S samples from phase 0 of harmonic weights 1, w3, w5, w7, w9
// scaled by amplitude, into out (S values).
void WavetableCycle(double amplitude, double distortion, int frameSize, double* out);
