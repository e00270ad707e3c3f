// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// MemoryWaveOut: an in-memory wave output backend for tests. It records what
// was opened and called, plays the queue of written buffers one after the
// other on a clock the test advances (Advance), keeps a copy of every byte it
// consumed, and posts a done event for every buffer like the sound server
// does: once the buffer has been consumed, or when a reset returns it. Any
// step can be told to fail.
//
// Usage: MemoryWaveOut memory; SetWaveOutBackend(&memory); ... memory.Advance(n);
// A MemoryWaveOut still installed when it is destroyed uninstalls itself.
// Devices may outlive the backend; they then play no more.

#include "WaveOut.h"

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

class QObject;

class MemoryWaveOut : public WaveOutBackend
{
public:
    // A step of the interface, for injected failures.
    enum class Step { Open, Prepare, Write, BreakLoop, Pause, Reset, Unprepare, Close };

    // What one opened device was given and did.
    struct DeviceRecord
    {
        unsigned uDevice = 0;
        WaveFormat format{};
        QObject* pWindow = nullptr;
        std::uint32_t dwFlags = 0;
        const char* lpData = nullptr;     // buffer of the first Write
        std::uint32_t dwBufferLength = 0; // its length in bytes
        std::vector<std::uint32_t> written; // the length of every buffer written, in order
        std::uint64_t iConsumed = 0;      // bytes played so far, all buffers together
        std::vector<char> played;         // every byte consumed, in order
        std::vector<std::string> calls;   // "PrepareHeader", "Write", ... in order
        int iDoneEvents = 0;              // done events posted (one per buffer returned)
        int iMostQueued = 0;              // the most buffers queued at once
        bool bOpen = true;
        bool bQueued = false;             // a written buffer not yet returned
        bool bPaused = false;
    };

    MemoryWaveOut() = default;
    ~MemoryWaveOut() override;
    MemoryWaveOut(const MemoryWaveOut&) = delete;
    MemoryWaveOut& operator=(const MemoryWaveOut&) = delete;

    MMRESULT Open(std::unique_ptr<WaveOutDevice>& device, unsigned uDevice,
                  const WaveFormat& format, QObject* pWindow, std::uint32_t dwFlags) override;

    // Makes every later call of the step return result (MMSYSERR_NOERROR: succeed again).
    void SetResult(Step step, MMRESULT result);
    // Plays frames sample frames on every open, unpaused device with queued
    // buffers, from one buffer into the next; each buffer that reaches its
    // end is returned and its done event posted.
    void Advance(std::int64_t frames);
    // Plays every queued buffer to its end.
    void AdvanceToEnd();
    // The server goes away: every queued buffer is returned unfinished,
    // marked failed, with its done event.
    void LoseServer();

    int OpenAttempts() const { return m_iOpenAttempts; }  // calls of Open, failed ones too
    int OpenCount() const { return static_cast<int>(m_Records.size()); } // devices opened
    int CloseCount() const { return m_iCloses; }          // devices released (Close or destruction)
    int OpenDevices() const { return OpenCount() - CloseCount(); } // devices open now
    bool Playing() const;                                  // a buffer is queued on an open device
    // Every device opened so far, oldest first; references stay valid.
    const std::deque<DeviceRecord>& Devices() const { return m_Records; }
    // The device opened last; only when OpenCount() > 0.
    const DeviceRecord& Last() const { return m_Records.back(); }

private:
    class Device;
    friend class Device;

    MMRESULT ResultOf(Step step) const { return m_Results[static_cast<int>(step)]; }

    std::deque<DeviceRecord> m_Records;
    std::vector<Device*> m_Devices; // open devices
    MMRESULT m_Results[8] = {};
    int m_iOpenAttempts = 0;
    int m_iCloses = 0;
};
