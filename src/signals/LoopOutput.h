// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// LoopOutput: plays a rendering again and again without a gap (the last
// sample of one pass followed by the first of the next) and lets a new
// rendering take over while it plays: the new one comes in at the sample
// index being written, wrapped into its own length, through a crossfade of
// CrossfadeSamples, each sound made 16-bit at its own scale. It reports the
// position the device says has been heard.
//
// The samples are mixed on the device's thread (a sound server's output
// runs on a thread of its own): that thread never allocates, frees, locks
// or waits; renderings reach it and leave it through atomic slots, and the
// ones it is done with are released on the user-interface thread. It holds
// the rendering heard, at most one waiting to take over, and, for the few
// milliseconds of a crossfade, the one fading out. Play, Take, Stop and
// Heard are called on the user-interface thread.
//
// The end of playback reaches the window as one done event (WaveOut.h):
// posted by Stop, or when the device fails while playing (PlaybackFailed
// then says so); a loop never ends by itself.

#include "RenderedSound.h"
#include "WaveOut.h"

#include <QTimer>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

// What a loop device asks of its output, on the device's own thread.
class LoopSource
{
public:
    virtual ~LoopSource() = default;
    // The next iFrames sample frames of the sound, into pOut.
    virtual void Fill(std::int16_t* pOut, std::int64_t iFrames) = 0;
    // After a write: iQueued of the frames written have not been heard yet.
    virtual void Queued(std::int64_t iQueued) = 0;
    // The device can no longer play (the sound server went away).
    virtual void Failed() = 0;
};

// One started loop device; destroying it stops it, and then it calls its
// source no more.
class LoopDevice
{
public:
    virtual ~LoopDevice() = default;
    // Frames written and not yet heard, as the device last reported them
    // (for showing the sound server's latency).
    virtual std::int64_t Latency() const = 0;
};

// Starts loop devices.
class LoopBackend
{
public:
    virtual ~LoopBackend() = default;
    // Starts a device that takes its samples from source until destroyed;
    // null when no device could be started.
    virtual std::unique_ptr<LoopDevice> Start(const WaveFormat& format, LoopSource& source) = 0;
};

// The backend in use: the sound server unless another was set.
LoopBackend& CurrentLoopOut();
// Replaces the backend (tests install an in-memory one); null restores the
// sound server. Returns the previous one set.
LoopBackend* SetLoopBackend(LoopBackend* pBackend);

class LoopOutput : private LoopSource
{
public:
    using Sound = std::shared_ptr<const RenderedSound>;

    static constexpr int CrossfadeSamples = 220; // 5 ms at 44100 samples per second

    // The position heard: iIndex in a sound of iLength values (the one
    // numbered iSerial by Play and Take); iIndex -1 before anything was heard.
    struct Position
    {
        std::int64_t iIndex = -1;
        std::int64_t iLength = 0;
        std::uint64_t iSerial = 0;
    };

    // One handover, for the log: at frame iFrame of what was handed to the
    // device the sound iSerial came in at iNewIndex while the one before
    // went on at iOldIndex; the crossfade lasts CrossfadeSamples frames.
    // iNanoseconds: the steady clock when its first frame was handed over.
    struct Handover
    {
        std::int64_t iFrame;
        std::uint64_t iSerial;
        std::int64_t iOldIndex;
        std::int64_t iNewIndex;
        std::int64_t iNanoseconds;
    };

    LoopOutput();
    ~LoopOutput() override; // stops playback
    LoopOutput(const LoopOutput&) = delete;
    LoopOutput& operator=(const LoopOutput&) = delete;

    // Starts looping sound from its first sample on the current backend; the
    // done event goes to pWindow, which must outlive the playback. False, with nothing held, when
    // no device started. A loop that plays is stopped first (without its done event).
    bool Play(Sound sound, QObject* pWindow);
    // The sound that takes over next, replacing one that has not yet come in
    // (which is dropped). Nothing when not playing.
    void Take(Sound sound);
    // Stops playback and releases everything; posts the window's done event
    // when playing. Nothing when idle.
    void Stop();
    bool IsPlaying() const { return m_pDevice != nullptr; }
    bool PlaybackFailed() const { return m_bFailed.load(); }
    // Where the sound heard is now.
    Position Heard() const;
    // The serial of the sound the last Play or Take handed over.
    std::uint64_t LastSerial() const { return m_iSerial; }
    // Frames written and not yet heard, as the device reports them.
    std::int64_t Latency() const { return m_pDevice ? m_pDevice->Latency() : 0; }

    // --- The log, for tests -------------------------------------------------------
    // From the next Play on, keeps the first iMaxFrames frames handed to the
    // device and every handover (memory reserved here, none taken while
    // playing); 0 keeps none.
    void KeepLog(std::int64_t iMaxFrames);
    const std::vector<std::int16_t>& Log() const { return m_Log; }
    const std::vector<Handover>& Handovers() const { return m_Handovers; }
    // The frames handed to the device so far, all together.
    std::int64_t Written() const { return m_iWritten.load(); }

private:
    // A rendering with the serial it was handed over with.
    struct Entry
    {
        Sound sound;
        std::uint64_t iSerial;
    };
    // Where one stretch of the output began: frame iFrame was iIndex of the
    // sound iSerial of iLength values.
    struct Mark
    {
        std::int64_t iFrame;
        std::int64_t iIndex;
        std::int64_t iLength;
        std::uint64_t iSerial;
    };
    static constexpr int Marks = 8;            // handovers remembered for the position heard
    static constexpr int ScratchFrames = 4096; // frames mixed at a time

    // --- LoopSource: the device's thread -------------------------------------
    void Fill(std::int16_t* pOut, std::int64_t iFrames) override;
    void Queued(std::int64_t iQueued) override;
    void Failed() override;
    // A stretch of at most ScratchFrames.
    void FillPiece(std::int16_t* pOut, std::int64_t iFrames);
    // The sound waiting comes in, when there is room to retire the one fading.
    void TakeOver();

    // Releases what the device's thread has retired (user-interface thread).
    void Collect();
    void Release(); // drops every rendering held (the device stopped)

    std::unique_ptr<LoopDevice> m_pDevice; // while playing
    QObject* m_pWindow = nullptr;          // receives the done event; outlives the playback
    QTimer m_Collector;                    // releases retired renderings
    std::uint64_t m_iSerial = 0;
    std::int64_t m_iLogCapacity = 0;

    // Handed between the threads.
    std::atomic<Entry*> m_pWaiting{nullptr}; // to take over next
    std::atomic<Entry*> m_pRetired{nullptr}; // faded out; released by the user-interface thread
    std::atomic<bool> m_bFailed{false};
    std::atomic<std::int64_t> m_iWritten{0};
    std::atomic<std::uint64_t> m_iHeardPacked{0}; // index << 32 | length of the position heard
    std::atomic<std::uint64_t> m_iHeardSerial{0};
    std::atomic<bool> m_bHeard{false};

    // The device's thread (set up by Play before the device starts).
    Entry* m_pCurrent = nullptr; // heard
    Entry* m_pFading = nullptr;  // fading out during a crossfade
    std::int64_t m_iIndex = 0;   // the current sound's next index
    std::int64_t m_iFadeIndex = 0;
    int m_iFaded = 0; // crossfade frames done; CrossfadeSamples when none runs
    Mark m_Marks[Marks] = {};
    int m_iMarks = 0;
    std::vector<std::int16_t> m_Scratch; // the fading sound's piece
    std::vector<float> m_Fade;           // the new sound's weight at each frame of a crossfade
    std::vector<std::int16_t> m_Log;
    std::vector<Handover> m_Handovers;
};
