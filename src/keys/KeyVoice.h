// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// KeyVoice: the one note the keys play (monophonic), as 16-bit samples
// handed to an output a block at a time. Start begins a sound from its first
// sample at a level (1.0: the samples as they are, exactly); a sound still
// heard then fades out under it over FadeSamples, so no click is heard;
// Release fades the note out over FadeSamples; a looping note starts again
// from its first sample after its last, until released. Between notes the
// voice gives silence.
//
// Start, Release and Stop are called from one thread (the window's), Fill
// from another (the output's): they meet under a short lock that no
// rendering holds, and Fill neither allocates nor frees (a finished sound's
// samples are handed back to the caller of the next Start or Collect).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

using KeySamples = std::shared_ptr<const std::vector<std::int16_t>>;

class KeyVoice
{
public:
    static constexpr int FadeSamples = 441; // 10 ms at 44100 Hz, linear

    // Plays sound from its first sample at dLevel (0..1); bLoop: again from
    // the start after its end, until Release.
    void Start(KeySamples sound, double dLevel, bool bLoop);
    // Fades the note out; nothing when none sounds.
    void Release();
    // Whether a released note (or the note playing) loops; changes a note
    // that plays.
    void SetLoop(bool bLoop);
    // Silence at once (the output closes).
    void Stop();
    // True while a note (or the fade of one) is heard.
    bool Sounding() const;
    // Drops the samples of sounds no longer heard (on the caller's thread).
    void Collect();

    // The next n samples into out, on the output's thread.
    void Fill(std::int16_t* out, int n);

    // Notes started so far whose first sample Fill has handed out, and when
    // the last of them was (for measuring a key's latency).
    std::int64_t NotesHeard() const { return m_iNotesHeard.load(std::memory_order_acquire); }
    std::chrono::steady_clock::time_point LastNoteHeardAt() const
    {
        return std::chrono::steady_clock::time_point(
            std::chrono::steady_clock::duration(m_iLastHeardTicks.load(std::memory_order_acquire)));
    }

private:
    struct Note
    {
        KeySamples sound;
        const std::int16_t* pData = nullptr; // the sound's samples
        std::int64_t iCount = 0;
        std::int64_t iPosition = 0; // next sample
        double dLevel = 1.0;
        bool bLoop = false;
        int iFade = -1; // samples of the fade-out left; -1: not fading
        bool Heard() const { return pData != nullptr; }
        // Adds this note's next n samples into mix; false once it has ended.
        bool MixInto(double* mix, int n);
    };

    mutable std::mutex m_Lock;
    Note m_Note;                       // the note playing (or fading)
    Note m_Tail;                       // the note before it, fading under it
    bool m_bFirstPending = false;      // m_Note's first sample is still to come
    std::vector<KeySamples> m_Retired; // samples no longer heard, freed by Collect
    std::atomic<std::int64_t> m_iNotesHeard{0};
    std::atomic<std::int64_t> m_iLastHeardTicks{0};
    double m_Mix[512]{}; // Fill's working block
};
