// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Transposition of a whole sound: every frequency point of every frame moves
// by log10(2) / 12 per semitone (the curves hold log10 of hertz), so the
// sound plays that many equal-tempered semitones higher (or lower, for a
// negative count) with its timing, loudness and timbre unchanged. A point
// that the move takes beyond its graph's range (the frame's Bass flag says
// which range) is held at the range's end instead; a point that already lay
// beyond that end is left where it was, so nothing is moved further out than
// it was drawn. Zero semitones changes nothing.

#include "SoundProject.h"

#include <cstdint>

constexpr double Log10Two = 0.30102999566398119521; // log10 of hertz an octave up
// log10 of hertz that a move by semitones takes: whole octaves exactly Log10Two apart.
inline double SemitoneShift(double semitones)
{
    return Log10Two * (semitones / 12.0);
}

// What a transposition did.
struct TranspositionResult
{
    std::int64_t clamped = 0; // points held at a range's end
};

// Moves every point of curve by semitones within range.
TranspositionResult TransposeCurve(Block& curve, double semitones, ValueRange range);
// Transposes the six frames' frequency curves (each in its own range) and the
// working frequency curve (in the working range). Call on a synchronised
// project: the engine reads the frames.
TranspositionResult TransposeProject(SoundProject& project, double semitones);
