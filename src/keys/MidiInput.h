// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// MIDI input for the keys: a source of note-on and note-off events from one
// input of the system, chosen from the list it gives. The ALSA sequencer's
// source opens a client "Corvane" with one input port, connects the chosen
// input to it (other programs may connect theirs too) and reads on a
// thread of its own, handing each note event to OnNote on that thread.
// Without a sequencer (no sound hardware, no snd-seq module) it is not
// made, with the reason.

#include "MonoKeys.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

// One input of the system that a source can listen to.
struct MidiPort
{
    int client = 0;
    int port = 0;
    std::string name; // "client name: port name"
};

class MidiSource
{
public:
    using NoteHandler = std::function<void(const MidiNoteEvent& event)>;
    virtual ~MidiSource() = default; // stops reading before it returns

    // The system's inputs a keyboard can play through, now.
    virtual std::vector<MidiPort> Ports() = 0;
    // Listens to port (and to no other chosen before); false with the reason.
    virtual bool Connect(const MidiPort& port, std::string& error) = 0;
    // Listens to none of the chosen ports any more.
    virtual void Disconnect() = 0;

    // Called with every note event on the source's own thread; set before
    // the first Connect.
    NoteHandler OnNote;
};

// The ALSA sequencer's source, or null with the reason.
std::unique_ptr<MidiSource> MakeAlsaMidiSource(std::string& error);
