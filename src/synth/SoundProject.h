// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// SoundProject: the editable sound. Six key frames, each with amplitude,
// frequency and distortion curves, a duration and a Bass flag; a working copy
// of the selected frame that every editing operation changes; and one
// modulation curve that belongs to no frame. Frames take the working copy
// over only through SelectFrame, SyncCurrentFrame and the two copy commands.
// Every curve transfer copies all points; curves are never shared.

#include "Block.h"

#include <optional>

constexpr int FrameCount = 6;          // key frames, 0..5 (shown as 1..6)
constexpr int PointsPerCurve = 8192;   // points in every curve
constexpr double SampleRate = 44100.0; // samples per second of the rendered sound

// A value range of a curve (minimum, maximum).
struct ValueRange
{
    double dMin;
    double dMax;
};

constexpr ValueRange AmplitudeRange{0.0, 4.0};     // log10 of the linear amplitude (1 .. 10000)
constexpr ValueRange FrequencyRange{1.5, 4.0};     // log10 of hertz (31.6 Hz .. 10 kHz)
constexpr ValueRange BassFrequencyRange{1.0, 2.5}; // log10 of hertz in Bass mode (10 .. 316.2 Hz)
constexpr ValueRange UnitRange{0.0, 1.0};          // distortion and modulation weights

constexpr double DefaultFrameDuration = 3.1; // seconds, taken for a frame duration of exactly 0
constexpr double InitialDuration = 2.5;      // seconds, working duration requested at start-up
constexpr int DurationPositions = 40;        // highest position of the duration grid

// The four curves the user sees, from the top graph to the bottom one.
enum class CurveKind
{
    Amplitude,
    Frequency,
    Distortion,
    Modulation,
};

// Duration grid of 41 positions, 0.1 s to 10.0 s.
double PositionToDuration(int iPosition);
int DurationToPosition(double dSeconds); // nearest position, clamped to 0..40
double QuantizeDuration(double dSeconds);

struct SoundFrame
{
    Block Amplitude{PointsPerCurve};  // log10 of the linear amplitude
    Block Frequency{PointsPerCurve};  // log10 of hertz, in the range Bass selects
    Block Distortion{PointsPerCurve}; // weight of the upper odd harmonics, 0..1
    double Duration = 0.0;            // seconds of one step from this frame; 0 = never set
    bool Bass = false;                // the frequency curve is in BassFrequencyRange
};

class SoundProject
{
public:
    // Zero curves everywhere, frame 0 selected, durations 0. Seeds the
    // program's random generator from the clock.
    SoundProject();

    // Stores the working copy into the current frame (when CurrentIndex >= 0),
    // then loads frame iIndex into the working copy.
    void SelectFrame(int iIndex);
    // Stores the working copy into its frame and reloads it.
    void SyncCurrentFrame();
    // Copies the working copy into frame iIndex and selects that frame.
    void CopyCurrentToFrame(int iIndex);
    // Copies the working copy into every other frame.
    void CopyCurrentToAllFrames();
    // Switches the working frequency curve between the normal and the Bass range.
    void SetBass(bool bOn);
    // New random working amplitude and frequency curves.
    void Randomize();

    Block& Curve(CurveKind eKind);
    const Block& Curve(CurveKind eKind) const;
    ValueRange Range(CurveKind eKind) const;
    double GetSampleRate() const { return SampleRate; }

    SoundFrame Frames[FrameCount];
    Block CurrentAmplitude{PointsPerCurve};
    Block CurrentFrequency{PointsPerCurve};
    Block CurrentDistortion{PointsPerCurve};
    Block Modulation{PointsPerCurve}; // belongs to no frame; never rendered; kept in a slot
    // The step count kept with the project in a slot: the window sets it
    // from its step count before a save (none when that is not a count) and
    // takes it after a load; none when the slot keeps none.
    std::optional<int> Steps;
    // The synthesis options the project renders with (SynthesisOptions),
    // kept in a slot; both off for a slot that keeps neither.
    bool SmoothJoins = false;
    bool BandLimited = false;
    double CurrentDuration = 0.0;     // seconds
    bool CurrentBass = false;
    int CurrentIndex = 0; // -1 only while a loaded project is taken over
};
