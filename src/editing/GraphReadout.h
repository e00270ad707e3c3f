// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The graphs' values as the user reads them under the pointer, and the note
// grid of the frequency graph. Frequency values are base-10 logarithms of
// hertz; notes are equal-tempered with A4 = 440 Hz, named with sharps in
// scientific pitch notation (C4 = 261.6 Hz, the octave number rising at
// every C; below C0 the octave is -1). Amplitude values are base-10
// logarithms of a linear amplitude, read in decibels (20 per decade) below
// the top of the graph's range. Plain code, no toolkit.

#include <string>
#include <vector>

// The unit a graph's values are read in.
enum class ReadoutUnit
{
    Decibels, // amplitude: 20·(value - top of the range) dB
    Hertz,    // frequency: 10^value Hz with the nearest note
    Weight    // distortion and modulation: the value itself, 0..1
};

// The note nearest a frequency: semitones from A4 (halves upward) and the
// deviation from it in whole cents (-50 .. +50).
struct NearestNote
{
    int iSemitone; // from A4; 0 is A4, -9 is C4
    int iCents;
};
NearestNote NearestNoteOf(double dHertz);

// The name of the note iSemitone semitones from A4: "A4", "C4", "D#-1".
std::string NoteName(int iSemitone);

// "261.6 Hz  C4 +0 ct" for a frequency value (log10 Hz); separator stands
// between the hertz and the note.
std::string FrequencyText(double dValue, const char* separator = "  ");
// "-12.0 dB" for an amplitude value (log10) against the top of its range.
std::string DecibelText(double dValue, double dTop);
// "0.420" for a weight.
std::string WeightText(double dValue);
// "1.288 s".
std::string SecondsText(double dSeconds);

// The readout of one point: its time within the frame and its value, e.g.
// "1.288 s   261.6 Hz  C4 +0 ct"; with bLines each part on a line of its
// own ("1.288 s\n261.6 Hz\nC4 +0 ct"). dTop: the top of the graph's range.
std::string ReadoutText(ReadoutUnit eUnit, double dSeconds, double dValue, double dTop,
                        bool bLines = false);
// The time of point iIndex of a curve of iPoints points played over a frame
// of dDuration seconds: iIndex / iPoints of the duration, the start of the
// stretch the point is played over.
double PointSeconds(long long iIndex, long long iPoints, double dDuration);

// A note of the grid: its frequency value (log10 Hz), its place from A4.
struct NoteLine
{
    double dValue;
    int iSemitone;
    bool bOctave; // a C
};
// The notes with values within [dMin, dMax], lowest first: every C, and
// every other semitone too when bSemitones.
std::vector<NoteLine> NoteLines(double dMin, double dMax, bool bSemitones);
// The height of a semitone in pixels on a plot iHeight pixels high showing
// values dMin .. dMax (log10 Hz).
double SemitonePixels(int iHeight, double dMin, double dMax);
