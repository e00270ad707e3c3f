// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Trace: a recording turned into the curves of one frame, so that the frame
// renders as the recording sounds and can then be redrawn by hand. Per
// analysis window (a hop of 256 samples) it tracks
//  - the fundamental, with the YIN method (aubio's "yinfast"), octave
//    errors folded back by continuity, unvoiced and silent stretches holding
//    the nearest voiced pitch;
//  - the harmonics 1, 3, 5, 7, 9 along that pitch (a DFT that follows the
//    pitch's own phase, so that glides do not smear the upper harmonics),
//    from which the distortion D is fitted to the engine's weights D, D^2,
//    D^4, D^7 relative to the fundamental;
//  - the loudness (the windowed RMS), turned into the linear amplitude that
//    gives that RMS with those weights.
// Each track is then resampled to the frame's points and held in its
// graph's range. Plain C++ (no Qt); the samples must be at SampleRate.

#include "Block.h"
#include "SoundProject.h"

#include <cstdint>
#include <string>
#include <vector>

constexpr double TraceMaxSeconds = 10.0;   // longer recordings are traced from their start
constexpr int TraceHop = 256;              // samples between analysis windows
constexpr int TracePitchWindow = 4096;     // samples the pitch method looks at (fundamentals down to 21.5 Hz)
constexpr double TraceLowestHz = 22.0;     // fundamentals searched for (the Bass range's lower part)
constexpr double TraceHighestHz = 10000.0;

// What a trace found, as a frame takes it.
struct TraceResult
{
    Block Amplitude{PointsPerCurve};  // log10 of the linear amplitude, the loudest point at the range's top
    Block Frequency{PointsPerCurve};  // log10 of hertz, in the range Bass selects
    Block Distortion{PointsPerCurve}; // 0..1
    double Duration = 0.0;            // seconds traced
    bool Bass = false;                // the pitch lies in the Bass range and needs it
    bool Truncated = false;           // the recording was longer than TraceMaxSeconds
    bool Voiced = false;              // a pitch was found somewhere
    double LowestHz = 0.0;            // voiced pitch found, before it was held in the range
    double HighestHz = 0.0;
    double VoicedShare = 0.0;         // of the analysis windows
    double ClampedShare = 0.0;        // of the voiced windows whose pitch left the range in use
};

// Traces n samples at SampleRate on `threads` threads (0: as many as a
// rendering of as many samples takes). False with a one-line message when
// there is nothing to trace (no samples, or a sample that is not a finite
// number); a silent, noisy or constant recording gives a flat, valid trace.
bool TraceSamples(const double* samples, std::int64_t n, TraceResult& result, std::string& error,
                  int threads = 0);

// --- The pieces, for their tests ---------------------------------------------------------------

// The RMS of one cycle of the engine's harmonics at linear amplitude 1 and
// distortion d: sqrt((1 + d^2 + d^4 + d^8 + d^14) / 2).
double HarmonicRms(double d);

// The distortion whose weights (d, d^2, d^4, d^7) are nearest, in least
// squares, to the measured ratios of harmonics 3, 5, 7 and 9 to the
// fundamental; only the ratios with use[i] count. 0..1; -1 when none counts.
double FitDistortion(const double ratios[4], const bool use[4]);

// Folds octave errors of a pitch track back by continuity: a voiced value
// (> 0) about an octave above or below the running median of its
// neighbours is halved or doubled. Unvoiced values (0) are left alone.
void FoldOctaveErrors(std::vector<double>& hz);

// Gives unvoiced values (0) the nearest voiced one (the earlier one on a
// tie); a track without any voiced value stays as it is.
void HoldNearestVoiced(std::vector<double>& values);
