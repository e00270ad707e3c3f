// SPDX-License-Identifier: GPL-3.0-or-later
// The in-memory loop backend for tests.

#include "MemoryLoopOut.h"

// Passes a test's clock on to a loop source: Start creates a Device that registers the source in
// m_pSource, and its destructor clears it. In between, Advance pulls samples through that pointer
// and LoseServer reports failure.
class MemoryLoopOut::Device : public LoopDevice
{
public:
    Device(MemoryLoopOut& backend, LoopSource& source) : m_Backend(backend)
    {
        m_Backend.m_pSource = &source;
    }
    ~Device() override { m_Backend.m_pSource = nullptr; }
    std::int64_t Latency() const override { return m_Backend.m_iQueued; }

private:
    MemoryLoopOut& m_Backend;
};

MemoryLoopOut::~MemoryLoopOut()
{
    LoopBackend* pInstalled = SetLoopBackend(nullptr);
    if (pInstalled != this) SetLoopBackend(pInstalled); // another one is installed: it stays
}

std::unique_ptr<LoopDevice> MemoryLoopOut::Start(const WaveFormat& format, LoopSource& source)
{
    if (m_bFailing) return nullptr;
    // Refused starts return before this, so they are not counted and leave m_Format unchanged.
    ++m_iStarts;
    m_Format = format;
    return std::make_unique<Device>(*this, source);
}

bool MemoryLoopOut::Advance(std::int64_t iFrames)
{
    LoopSource* pSource = m_pSource.load();
    if (!pSource) return false;
    const std::size_t first = m_Played.size();
    // Resized before data() is taken, because growing may move the storage that Fill writes into.
    m_Played.resize(first + static_cast<std::size_t>(iFrames));
    pSource->Fill(m_Played.data() + first, iFrames);
    pSource->Queued(m_iQueued);
    return true;
}

void MemoryLoopOut::LoseServer()
{
    if (LoopSource* pSource = m_pSource.load()) pSource->Failed();
}
