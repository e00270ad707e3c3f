// SPDX-License-Identifier: GPL-3.0-or-later
// The monophonic logic, fed as the piano keys and a MIDI source feed it.

#include "MonoKeys.h"

#include <gtest/gtest.h>

namespace
{

TEST(MonoKeys, ANewKeyTakesOverAndOnlyItsReleaseStopsIt)
{
    MonoKeys keys;
    auto r = keys.Press(60);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->kind, NoteRequest::Start);
    EXPECT_EQ(r->note, 60);
    EXPECT_EQ(r->level, 1.0);
    r = keys.Press(64); // held together: the new note plays
    ASSERT_TRUE(r);
    EXPECT_EQ(r->note, 64);
    EXPECT_FALSE(keys.Lift(60)); // the first key's release stops nothing
    EXPECT_EQ(keys.Down(), 64);
    r = keys.Lift(64);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->kind, NoteRequest::Release);
    EXPECT_FALSE(keys.Down());
    EXPECT_FALSE(keys.Lift(64)); // a second release: nothing more
}

TEST(MonoKeys, HoldLetsAReleasedNotePlayOn)
{
    MonoKeys keys;
    keys.SetHold(true);
    ASSERT_TRUE(keys.Press(62));
    EXPECT_FALSE(keys.Lift(62));
    EXPECT_FALSE(keys.Down());
    ASSERT_TRUE(keys.Press(65)); // another key still takes over
    keys.SetHold(false);
    EXPECT_TRUE(keys.Lift(65));
}

// A fake MIDI source's events, in order, and what each asks of the voice.
struct MidiStep
{
    MidiNoteEvent event;
    bool request;
    NoteRequest::Kind kind;
    int note;
    double level;
};

TEST(MonoKeys, MidiNotesPlayAndStopWithVelocityAsLevel)
{
    const MidiStep steps[] = {
        {{true, 60, 127}, true, NoteRequest::Start, 60, 1.0},
        {{true, 67, 64}, true, NoteRequest::Start, 67, 64 / 127.0},
        {{false, 60, 0}, false, NoteRequest::Release, 0, 0}, // not the note playing
        {{true, 67, 0}, true, NoteRequest::Release, 67, 0},  // note-on at 0 is a note-off
        {{true, 48, 1}, true, NoteRequest::Start, 48, 1 / 127.0},
        {{false, 48, 90}, true, NoteRequest::Release, 48, 0}, // release velocity plays no part
        {{true, 128, 100}, false, NoteRequest::Start, 0, 0},  // no such note
        {{true, -1, 100}, false, NoteRequest::Start, 0, 0},
        {{true, 70, 200}, true, NoteRequest::Start, 70, 1.0}, // held to the loudest
    };
    MonoKeys keys;
    for (const MidiStep& s : steps)
    {
        const auto r = keys.Midi(s.event);
        ASSERT_EQ(r.has_value(), s.request) << s.event.note << " " << s.event.velocity;
        if (!r) continue;
        EXPECT_EQ(r->kind, s.kind);
        EXPECT_EQ(r->note, s.note);
        if (s.kind == NoteRequest::Start) EXPECT_DOUBLE_EQ(r->level, s.level);
    }
}

} // namespace

#include "MidiInput.h"

namespace
{

// The system's sequencer: without one (no snd-seq, as in a container) the
// source is not made and says why; with one it lists inputs, listens to
// none it cannot connect, and ends its reading thread when it goes.
TEST(AlsaMidiSource, IsMadeOrSaysWhyNot)
{
    std::string error;
    std::unique_ptr<MidiSource> source = MakeAlsaMidiSource(error);
    if (!source)
    {
        EXPECT_EQ(error.rfind("No MIDI: ", 0), 0u) << error;
        return;
    }
    source->OnNote = [](const MidiNoteEvent&) {};
    for (const MidiPort& port : source->Ports())
        EXPECT_FALSE(port.name.empty());
    std::string reason;
    EXPECT_FALSE(source->Connect({250, 250, "nobody: nothing"}, reason));
    EXPECT_NE(reason.find("nobody: nothing"), std::string::npos) << reason;
    source->Disconnect();
}

} // namespace
