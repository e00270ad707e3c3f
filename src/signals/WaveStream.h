// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// WaveStream: plays a sound of 16-bit values through the current wave output
// backend from a few buffers queued with the device. Each buffer is filled
// from the sound's source just before it is written, and again each time
// the device returns it, until the sound has been queued to its end; so a
// sound of any length plays from a small, fixed amount of memory (or
// straight from the memory of a source that holds its values), and the
// device never holds more than a few seconds of it.
//
// The window that started playback sees the sound as one buffer: it gets
// exactly one done event (WaveOut.h) per playback, posted when the device
// has returned the last buffer of the sound, when it fails while playing
// (Failed() then says so), or, by Stop, when playback is stopped before
// either. The device's own done events, one per buffer, go to the stream.
// Everything runs on the user-interface thread; the device is fed from its
// done events, delivered by the event loop (also inside modal dialogs), and
// holds up to Buffers * BufferValues values ahead (about 6 s of 44100 Hz
// mono) for the stretches when that thread is busy.

#include "WavFile.h"
#include "WaveOut.h"

#include <QPointer>

#include <cstdint>
#include <memory>

class WaveStream
{
public:
    static constexpr int Buffers = 8;                   // queued with the device at most
    static constexpr std::int64_t BufferValues = 32768; // 16-bit values of one buffer, at most

    WaveStream();
    ~WaveStream(); // stops playback
    WaveStream(const WaveStream&) = delete;
    WaveStream& operator=(const WaveStream&) = delete;

    // Starts playing the iCount values of source (asked piece by piece in
    // order, never ahead of what the queue has room for; it returns the
    // values from its own memory or writes them into the room it is given,
    // which then stays unchanged until that buffer comes back) in the given
    // format on the default device; the done event goes to pWindow. True
    // when playing; false, with no device held and no done event to come,
    // when the device did not open or take the first buffers. A stream that
    // plays is stopped first.
    bool Play(const WaveFormat& format, std::int64_t iCount, WavValueSource source,
              QObject* pWindow);
    // Stops playback and releases the device (BreakLoop, Pause, Reset, every
    // buffer unprepared, Close, whatever each returns); posts the window's
    // done event when playback had not ended yet. Nothing when idle.
    void Stop();
    // True from a successful Play until Stop, also once the sound has ended.
    bool Playing() const { return m_pDevice != nullptr; }
    // True when playback ended because the device failed while playing (a
    // buffer came back marked WHDR_FAILED, or a buffer was refused); kept
    // until the next Play.
    bool Failed() const { return m_bFailed; }

private:
    class Receiver;

    // Fills header iBuffer with the next piece of the sound and writes it;
    // false when the device refused it.
    bool Queue(int iBuffer);
    // The device returned buffers: refill them, or end playback.
    void OnBuffersReturned();
    // Posts the window's one done event, once per playback.
    void End(bool bFailed);

    std::unique_ptr<WaveOutDevice> m_pDevice; // open while playing
    std::unique_ptr<Receiver> m_pReceiver;    // the device's done events; one per playback
    WaveHeader m_Headers[Buffers];
    std::unique_ptr<std::int16_t[]> m_pRoom; // Buffers * BufferValues values, once needed
    WavValueSource m_Source;
    QPointer<QObject> m_pWindow; // receives the one done event
    std::int64_t m_iCount = 0;   // values of the sound
    std::int64_t m_iPiece = 0;   // values of a full buffer: whole sample frames
    std::int64_t m_iPieces = 0;  // buffers the whole sound takes (one for an empty sound)
    std::int64_t m_iQueued = 0;  // of them queued so far
    int m_iOldest = 0;           // the buffer the device returns next
    int m_iInQueue = 0;          // buffers with the device
    bool m_bEnded = false;       // the window's done event has been posted
    bool m_bFailed = false;
};
