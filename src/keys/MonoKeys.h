// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// MonoKeys: what the piano keys and a MIDI keyboard ask of the one voice.
// Monophonic: a key that goes down starts its note (stopping the one that
// plays); releasing the key whose note plays stops it, unless Hold is on,
// which lets the note play to its end; releasing any other key does
// nothing. A MIDI note-on's velocity (1..127) gives the note's level
// velocity / 127; a note-on of velocity 0 is a note-off, as MIDI has it.

#include <optional>

struct NoteRequest
{
    enum Kind
    {
        Start,   // play note at level
        Release, // fade the note playing out
    } kind;
    int note = 0;       // MIDI note number
    double level = 1.0; // 0..1
};

// A MIDI channel message the keys act on.
struct MidiNoteEvent
{
    bool on = false;  // note-on (with a velocity above 0) or note-off
    int note = 0;     // 0..127
    int velocity = 0; // 0..127
};

class MonoKeys
{
public:
    std::optional<NoteRequest> Press(int iNote, double dLevel = 1.0);
    std::optional<NoteRequest> Lift(int iNote);
    std::optional<NoteRequest> Midi(const MidiNoteEvent& event);
    void SetHold(bool bHold) { m_bHold = bHold; }
    bool Hold() const { return m_bHold; }
    // The note whose key is down (its note plays), if any.
    std::optional<int> Down() const { return m_Down; }
    // Forgets the key held (the keys were turned off).
    void Reset() { m_Down.reset(); }

private:
    std::optional<int> m_Down;
    bool m_bHold = false;
};
