// SPDX-License-Identifier: GPL-3.0-or-later
#include "KeyLayout.h"

#include <gtest/gtest.h>

#include <set>

namespace
{

// The two rows by their Linux input codes (linux/input-event-codes.h),
// written out by hand from the keyboard's rows.
struct RowKey
{
    const char* key; // the key's legend on a US keyboard
    int code;
    int semitones;
};

const RowKey Rows[] = {
    {"Z", 44, 0},  {"S", 31, 1},  {"X", 45, 2},  {"D", 32, 3},  {"C", 46, 4},  {"V", 47, 5},
    {"G", 34, 6},  {"B", 48, 7},  {"H", 35, 8},  {"N", 49, 9},  {"J", 36, 10}, {"M", 50, 11},
    {",", 51, 12}, {"L", 38, 13}, {".", 52, 14}, {";", 39, 15}, {"/", 53, 16}, {"Q", 16, 12},
    {"2", 3, 13},  {"W", 17, 14}, {"3", 4, 15},  {"E", 18, 16}, {"R", 19, 17}, {"5", 6, 18},
    {"T", 20, 19}, {"6", 7, 20},  {"Y", 21, 21}, {"7", 8, 22},  {"U", 22, 23}, {"I", 23, 24},
    {"9", 10, 25}, {"O", 24, 26}, {"0", 11, 27}, {"P", 25, 28},
};

TEST(KeyLayout, TrackerRowsByScanCode)
{
    for (const RowKey& k : Rows)
    {
        const std::optional<int> offset = PianoKeyOffset(k.code);
        ASSERT_TRUE(offset.has_value()) << k.key;
        EXPECT_EQ(*offset, k.semitones) << k.key;
    }
}

TEST(KeyLayout, OtherKeysAreNoPianoKeys)
{
    std::set<int> piano;
    for (const RowKey& k : Rows)
        piano.insert(k.code);
    // Every other code of the main block (Escape 1 .. the space bar 57) and beyond.
    for (int code = 0; code < 256; ++code)
        if (!piano.count(code)) EXPECT_FALSE(PianoKeyOffset(code).has_value()) << code;
    // 1, A, F, K, Enter, the space bar, the keys between the rows' ends.
    for (int code : {2, 30, 33, 37, 28, 57, 9, 5, 26, 27, 40})
        EXPECT_FALSE(PianoKeyOffset(code).has_value()) << code;
}

TEST(KeyLayout, Octaves)
{
    EXPECT_EQ(OctaveNote(DefaultOctave), ReferenceNote);
    EXPECT_EQ(OctaveNote(4), 60);
    EXPECT_EQ(OctaveNote(0), 12);
    EXPECT_EQ(OctaveNote(8), 108);
}

} // namespace
