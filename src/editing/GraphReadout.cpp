// SPDX-License-Identifier: GPL-3.0-or-later
// Readout texts of the graphs and the note grid.

#include "GraphReadout.h"

#include <cmath>
#include <cstdio>

namespace
{

// Turns graph values into readout text and picks the note lines that fall within a value range.
// Notes are counted in semitones from A4, negative below it, and every conversion rests on that
// count. ReadoutText chooses the text by unit; a frequency goes on through NearestNoteOf and
// NoteName. Nothing here keeps state between calls.
constexpr double A4Hertz = 440.0;
constexpr int SemitonesPerOctave = 12;
const char* const PitchNames[SemitonesPerOctave] = {"C",  "C#", "D",  "D#", "E",  "F",
                                                    "F#", "G",  "G#", "A",  "A#", "B"};
// A4 stands 9 semitones above C4.
constexpr int A4AboveC = 9;
constexpr int A4Octave = 4;

// Semitones from A4 of a frequency value (log10 Hz).
double SemitonesOf(double dValue)
{
    return SemitonesPerOctave * (dValue - std::log10(A4Hertz)) / std::log10(2.0);
}

// The value (log10 Hz) of the note iSemitone from A4.
double ValueOf(int iSemitone)
{
    return std::log10(A4Hertz) + iSemitone * std::log10(2.0) / SemitonesPerOctave;
}

// Fixed-point text with iDecimals digits, never "-0.0".
std::string Fixed(double dValue, int iDecimals)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", iDecimals, dValue);
    std::string s(text);
    // A small negative value can round to zero and keep its sign: -0.04 at one decimal prints as
    // "-0.0" and loses the minus, while "-0.1" keeps it.
    if (s.size() > 1 && s[0] == '-' && s.find_first_not_of("-0.") == std::string::npos)
        s.erase(0, 1);
    return s;
}

// Rounds down where C++ division truncates towards zero, for a positive b: -1 by 12 gives -1, not
// 0, which puts notes below C4 in the octave beneath.
int FloorDiv(int a, int b)
{
    const int q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}

} // namespace

// Needs a positive frequency, or the logarithm is not finite. 450 Hz lies about 0.389 semitones
// above A4, so the note is 0 and the deviation 39 cents.
NearestNote NearestNoteOf(double dHertz)
{
    const double semitones = SemitonesPerOctave * std::log2(dHertz / A4Hertz);
    const double nearest = std::floor(semitones + 0.5);
    return {static_cast<int>(nearest),
            static_cast<int>(std::lround((semitones - nearest) * 100.0))};
}

std::string NoteName(int iSemitone)
{
    const int fromC = iSemitone + A4AboveC; // semitones above C4
    const int octave = A4Octave + FloorDiv(fromC, SemitonesPerOctave);
    // Stays within 0..11 for negative counts too: iSemitone -10 gives fromC -1, octave 3 and pitch
    // 11, which is B3.
    const int pitch = fromC - SemitonesPerOctave * FloorDiv(fromC, SemitonesPerOctave);
    return PitchNames[pitch] + std::to_string(octave);
}

std::string FrequencyText(double dValue, const char* separator)
{
    const double hertz = std::pow(10.0, dValue);
    const NearestNote note = NearestNoteOf(hertz);
    // std::to_string writes a minus itself, so only the plus is added, for zero as well.
    return Fixed(hertz, 1) + " Hz" + separator + NoteName(note.iSemitone) + " " +
           (note.iCents < 0 ? "" : "+") + std::to_string(note.iCents) + " ct";
}

std::string DecibelText(double dValue, double dTop)
{
    return Fixed(20.0 * (dValue - dTop), 1) + " dB";
}

std::string WeightText(double dValue)
{
    return Fixed(dValue, 3);
}

std::string SecondsText(double dSeconds)
{
    return Fixed(dSeconds, 3) + " s";
}

std::string ReadoutText(ReadoutUnit eUnit, double dSeconds, double dValue, double dTop, bool bLines)
{
    std::string value;
    switch (eUnit)
    {
    case ReadoutUnit::Decibels:
        value = DecibelText(dValue, dTop);
        break;
    case ReadoutUnit::Hertz:
        value = FrequencyText(dValue, bLines ? "\n" : "  ");
        break;
    case ReadoutUnit::Weight:
        value = WeightText(dValue);
        break;
    }
    return SecondsText(dSeconds) + (bLines ? "\n" : "   ") + value;
}

double PointSeconds(long long iIndex, long long iPoints, double dDuration)
{
    return iPoints > 0 ? dDuration * static_cast<double>(iIndex) / static_cast<double>(iPoints)
                       : 0.0;
}

std::vector<NoteLine> NoteLines(double dMin, double dMax, bool bSemitones)
{
    std::vector<NoteLine> lines;
    // The negated comparison also turns away NaN bounds.
    if (!(dMin <= dMax) || !std::isfinite(dMin) || !std::isfinite(dMax)) return lines;
    const double lo = SemitonesOf(dMin);
    const double hi = SemitonesOf(dMax);
    // Far beyond hearing the grid says nothing; the bound keeps the loop short.
    if (lo < -2000.0 || hi > 2000.0) return lines;
    // One note more at each end keeps rounding from losing a line at the edge; the test on the
    // value drops those outside.
    for (int k = static_cast<int>(std::floor(lo)) - 1; k <= static_cast<int>(std::ceil(hi)) + 1;
         ++k)
    {
        const bool bOctave =
            FloorDiv(k + A4AboveC, SemitonesPerOctave) * SemitonesPerOctave == k + A4AboveC;
        if (!bOctave && !bSemitones) continue;
        const double value = ValueOf(k);
        if (value < dMin || value > dMax) continue;
        lines.push_back({value, k, bOctave});
    }
    return lines;
}

double SemitonePixels(int iHeight, double dMin, double dMax)
{
    if (!(dMax > dMin)) return 0.0;
    // One decade over 400 pixels gives about 10 pixels a semitone.
    return iHeight * (std::log10(2.0) / SemitonesPerOctave) / (dMax - dMin);
}
