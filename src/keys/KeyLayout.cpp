// SPDX-License-Identifier: GPL-3.0-or-later
#include "KeyLayout.h"

#include <array>
#include <utility>

namespace
{

// Linux input codes (linux/input-event-codes.h) and the semitones they play.
constexpr std::array<std::pair<int, int>, 34> PianoKeys{{
    // The lower row: Z S X D C V G B H N J M , L . ; /
    {44, 0},
    {31, 1},
    {45, 2},
    {32, 3},
    {46, 4},
    {47, 5},
    {34, 6},
    {48, 7},
    {35, 8},
    {49, 9},
    {36, 10},
    {50, 11},
    {51, 12},
    {38, 13},
    {52, 14},
    {39, 15},
    {53, 16},
    // The upper row: Q 2 W 3 E R 5 T 6 Y 7 U I 9 O 0 P
    {16, 12},
    {3, 13},
    {17, 14},
    {4, 15},
    {18, 16},
    {19, 17},
    {6, 18},
    {20, 19},
    {7, 20},
    {21, 21},
    {8, 22},
    {22, 23},
    {23, 24},
    {10, 25},
    {24, 26},
    {11, 27},
    {25, 28},
}};

} // namespace

std::optional<int> PianoKeyOffset(int iScanCode)
{
    for (const auto& [code, offset] : PianoKeys)
        if (code == iScanCode) return offset;
    return std::nullopt;
}

int OctaveNote(int iOctave)
{
    return 12 * (iOctave + 1);
}
