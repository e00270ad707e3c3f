// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// MemoryLoopOut: an in-memory loop backend for tests. The test plays the
// started device's samples itself (Advance, on whatever thread stands for
// the device's), keeps every frame played, and can make the start fail or
// the device fail while playing.
//
// Usage: MemoryLoopOut memory; SetLoopBackend(&memory); ... memory.Advance(n);
// A MemoryLoopOut still installed when it is destroyed uninstalls itself;
// it must outlive the outputs that play on it.

#include "LoopOutput.h"

#include <atomic>
#include <cstdint>
#include <vector>

class MemoryLoopOut : public LoopBackend
{
public:
    MemoryLoopOut() = default;
    ~MemoryLoopOut() override;
    MemoryLoopOut(const MemoryLoopOut&) = delete;
    MemoryLoopOut& operator=(const MemoryLoopOut&) = delete;

    std::unique_ptr<LoopDevice> Start(const WaveFormat& format, LoopSource& source) override;

    // Makes the following starts fail (true) or succeed again.
    void SetFailing(bool bFailing) { m_bFailing = bFailing; }
    // Frames reported as written and not yet heard after each Advance.
    void SetQueued(std::int64_t iFrames) { m_iQueued = iFrames; }
    // Asks the started device's source for iFrames frames, keeps them and
    // reports the queue; false when no device runs.
    bool Advance(std::int64_t iFrames);
    // The device fails, as when the sound server goes away.
    void LoseServer();

    bool Running() const { return m_pSource.load() != nullptr; }
    int Starts() const { return m_iStarts; }              // devices started
    const WaveFormat& Format() const { return m_Format; } // of the last start
    // Every frame played, all devices together, in order.
    const std::vector<std::int16_t>& Played() const { return m_Played; }

private:
    class Device;

    std::atomic<LoopSource*> m_pSource{nullptr}; // of the running device
    WaveFormat m_Format{};
    std::vector<std::int16_t> m_Played;
    std::int64_t m_iQueued = 0;
    int m_iStarts = 0;
    bool m_bFailing = false;
};
