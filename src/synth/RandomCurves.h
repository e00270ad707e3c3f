// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Random curves: a few flat strokes at random heights joined by straight
// ramps, scaled into a value range. All draws come from one pseudo-random
// generator for the whole program, seeded once from the clock.

#include "Block.h"

#include <cstdint>

// Uniform integer in 0..n-1; 0 when n is 0 (or negative).
int RandomInt(int n);
// Seeds the program's generator (from the current time in seconds at start-up;
// tests pass a fixed seed).
void SeedRandom(std::uint32_t uSeed);
void SeedRandomFromClock();

// Fills an all-zero curve with 4 to 11 strokes of width parameter w,
// bridges the gaps and scales the result into dLo..dHi.
void RandomCurve(Block& curve, int w, double dLo, double dHi);
