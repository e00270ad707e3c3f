// SPDX-License-Identifier: GPL-3.0-or-later
#include "MonoKeys.h"

// The latest press replaces the key remembered, so lifting an earlier key is ignored by Lift.
std::optional<NoteRequest> MonoKeys::Press(int iNote, double dLevel)
{
    m_Down = iNote;
    return NoteRequest{NoteRequest::Start, iNote, dLevel};
}

std::optional<NoteRequest> MonoKeys::Lift(int iNote)
{
    if (m_Down != iNote) return std::nullopt; // not the key whose note plays
    // Forgotten even under Hold, so turning Hold off afterwards does not release the note by
    // itself.
    m_Down.reset();
    if (m_bHold) return std::nullopt;
    return NoteRequest{NoteRequest::Release, iNote, 0.0};
}

std::optional<NoteRequest> MonoKeys::Midi(const MidiNoteEvent& event)
{
    if (event.note < 0 || event.note > 127) return std::nullopt;
    if (event.on && event.velocity > 0)
        return Press(event.note, (event.velocity > 127 ? 127 : event.velocity) / 127.0);
    return Lift(event.note);
}
