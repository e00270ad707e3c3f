// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// KeyOutput: the keys' sound output. While open it keeps a sound server
// stream (Qt Multimedia's QAudioSink in push mode, 16-bit mono at 44100 Hz,
// the default output device) fed from the voice on a thread of its own,
// every 2 ms with as much as the sink has room for: silence between notes,
// so that a note starts within the next 2 ms and is heard after the few
// milliseconds of the sink's small buffer. The voice must outlive the output.

#include <memory>
#include <string>

class KeyVoice;

class KeyOutput
{
public:
    // What the sink is asked to buffer: PulseAudio grants three quarters,
    // 1920 bytes (22 ms), which kept playing on a machine whose fifteen
    // processors were all busy; half of it dropped out there now and then.
    static constexpr int DefaultBufferBytes = 2560;
    // What streams opened from now on ask for (0: DefaultBufferBytes). The
    // end-to-end tests ask for more, so that a machine busy past its
    // processors cannot make a recording differ by a dropout.
    static void SetAskedBufferBytes(int iBytes);
    static int AskedBufferBytes();
    static constexpr int PumpMilliseconds = 2; // how often the sink is fed

    explicit KeyOutput(KeyVoice& voice);
    ~KeyOutput(); // closes
    KeyOutput(const KeyOutput&) = delete;
    KeyOutput& operator=(const KeyOutput&) = delete;

    // Opens the stream; false with the reason (no sound server). Nothing
    // when open.
    bool Open(std::string& error);
    void Close();
    bool IsOpen() const;
    // The sink's buffer as granted, in milliseconds of sound; 0 when closed.
    double BufferMilliseconds() const;

private:
    class Pump;
    KeyVoice& m_Voice;
    std::unique_ptr<Pump> m_pPump;
};
