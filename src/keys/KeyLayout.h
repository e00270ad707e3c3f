// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The computer keyboard as a piano, by the keys' places (scan codes), not
// their letters, so that every keyboard layout plays the same piano: the two
// rows of a tracker layout, Z S X D C V G B H N J M (and on , L . ; /) for
// the octave from the chosen C, Q 2 W 3 E R 5 T 6 Y 7 U (and on I 9 O 0 P)
// for the octave above. Scan codes are the Linux input codes (evdev; the
// X11 and Wayland key codes less 8). Notes are MIDI note numbers: C4 = 60,
// which plays the sound as drawn.

#include <optional>

constexpr int ReferenceNote = 60;   // C4: the sound as drawn
constexpr int A4Note = 69;          // MIDI's A4, 440 Hz
constexpr int XkbKeycodeOffset = 8; // X11 and Wayland key codes are the Linux codes plus 8
constexpr int LowestOctave = 0;     // the octave keys move the lower row's C from C0 ..
constexpr int HighestOctave = 8;    // .. to C8
constexpr int DefaultOctave = 4;    // the lower row starts at C4

// Semitones above the lower row's C of the piano key at Linux input code
// iScanCode; none for a key that is no piano key.
std::optional<int> PianoKeyOffset(int iScanCode);
// The MIDI note of the lower row's C in octave iOctave (C4: 60).
int OctaveNote(int iOctave);
