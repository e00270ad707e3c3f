// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the main window keeps for its keys (MainFormKeys.cpp): the voice and
// its output, the monophonic key logic, the octave, the renderings of the
// notes played since the sound last changed, and the MIDI source.

#include "KeyLayout.h"
#include "KeyOutput.h"
#include "KeyVoice.h"
#include "MidiInput.h"
#include "MonoKeys.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include <QObject>

struct KeysState
{
    // At most this many bytes of 16-bit samples are kept rendered; beyond
    // it, the renderings of the other notes go first.
    static constexpr std::int64_t CacheBytes = 256ll << 20;

    struct Rendered
    {
        KeySamples samples;
        std::int64_t clamped = 0; // frequency points held at their range's end
    };

    KeyVoice voice; // outlives the output
    KeyOutput output{voice};
    MonoKeys mono;
    int octave = DefaultOctave;
    std::map<int, Rendered> rendered; // by semitones from C4, for cacheSteps steps
    int cacheSteps = -1;
    std::int64_t cacheBytes = 0;
    std::unique_ptr<MidiSource> midi; // once the MIDI menu was opened
    bool midiConnected = false;
    QObject* filter = nullptr; // the piano keys' filter, installed while Keys is on

    ~KeysState() { delete filter; } // no key reaches the keys once they are gone
    bool message = false;      // the message line speaks of the keys
};
