// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// QtWaveOutBackend: wave output through the sound server (PulseAudio, or
// PipeWire through its PulseAudio interface) with Qt Multimedia's QAudioSink
// on the default output device. Devices play the queued buffers' bytes
// straight from the caller's memory, on a thread of their own (so the sound
// goes on from what is queued while the caller's thread is busy), and post
// a buffer's done event once it has been read to its end and another
// follows it, once the last one has been heard, after a reset, or when the
// server fails while playing (then with WHDR_FAILED on the header). Every
// call, every change of a header and every notification happens on the
// thread of the QCoreApplication.
//
// The calling thread never waits for the audio thread for longer than
// AnswerMilliseconds: an audio thread that does not answer (stuck in the
// sound server's client library) is left behind, with what it holds, and
// the device counts as failed.

#include "WaveOut.h"

#include <functional>

class QtWaveOutBackend : public WaveOutBackend
{
public:
    // Silence handed to the sink after the buffer, so that stopping when the
    // sink has taken every byte no longer cuts the end of the sound.
    static constexpr int PaddingMilliseconds = 250;
    // A device whose sink takes no data for this long counts as failed.
    static constexpr int StallMilliseconds = 3000;
    // The longest the calling thread waits for the audio thread to carry out
    // one step (a start, a stop); a working one answers within milliseconds.
    static constexpr int AnswerMilliseconds = 5000;

    // Fails with MMSYSERR_NODRIVER without a QCoreApplication or a default
    // output device, WAVERR_BADFORMAT for anything but 16-bit PCM.
    MMRESULT Open(std::unique_ptr<WaveOutDevice>& device, unsigned uDevice,
                  const WaveFormat& format, QObject* pWindow, std::uint32_t dwFlags) override;

    // For tests that end the sound server at a chosen moment: called on the
    // audio thread just before the sink starts (iRead -1) and before each
    // read the sink makes of the queue (iRead 0, 1, ...); bSoundLeft: the
    // queue holds sound not read yet (not only the silence after it). Set
    // it while no device is open; an empty function removes it.
    using AudioHook = std::function<void(int iRead, bool bSoundLeft)>;
    static void SetAudioHook(AudioHook hook);
};
