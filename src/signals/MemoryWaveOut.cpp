// SPDX-License-Identifier: GPL-3.0-or-later
// The in-memory wave output backend for tests.

#include "MemoryWaveOut.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <deque>

// Imitates a wave output device that plays queued buffers as a test advances the clock. Open
// creates a DeviceRecord in the backend and a Device that refers to it; the Device's calls are
// logged there and may be failed through ResultOf. Written headers wait in m_Queue until Consume,
// Reset, Fail or Release hands them back through ReturnFirst, which posts the done event.
class MemoryWaveOut::Device : public WaveOutDevice
{
public:
    Device(MemoryWaveOut& backend, DeviceRecord& record) : m_pBackend(&backend), m_Record(record)
    {
        backend.m_Devices.push_back(this);
    }

    ~Device() override
    {
        if (m_pBackend && m_Record.bOpen) { // the record belongs to the backend
            m_Record.calls.push_back("~Device");
            Release();
        }
    }

    // The backend is going away before the device.
    void Detach() { m_pBackend = nullptr; }

    MMRESULT PrepareHeader(WaveHeader& header) override
    {
        if (MMRESULT result = Enter("PrepareHeader", Step::Prepare))
            return result;
        return PrepareWaveHeader(header);
    }

    MMRESULT Write(WaveHeader& header) override
    {
        if (MMRESULT result = Enter("Write", Step::Write))
            return result;
        if (MMRESULT result = QueueWaveHeader(header))
            return result;
        // Only the first accepted buffer sets lpData and dwBufferLength; the length of each
        // accepted one goes into written.
        if (m_Record.written.empty())
        {
            m_Record.lpData = header.lpData;
            m_Record.dwBufferLength = header.dwBufferLength;
        }
        m_Record.written.push_back(header.dwBufferLength);
        m_Queue.push_back(&header);
        m_Record.iMostQueued = std::max(m_Record.iMostQueued, static_cast<int>(m_Queue.size()));
        m_Record.bQueued = true; // an empty buffer ends at the next advance of the clock
        return MMSYSERR_NOERROR;
    }

    // Records the call and leaves the queue as it is.
    MMRESULT BreakLoop() override { return Enter("BreakLoop", Step::BreakLoop); }

    MMRESULT Pause() override
    {
        if (MMRESULT result = Enter("Pause", Step::Pause))
            return result;
        m_Record.bPaused = true;
        return MMSYSERR_NOERROR;
    }

    MMRESULT Reset() override
    {
        if (MMRESULT result = Enter("Reset", Step::Reset))
            return result;
        m_Record.bPaused = false;
        // Buffers come back unplayed but not marked failed, each with a done event; only what
        // Consume had copied is in played.
        ReturnBuffers();
        return MMSYSERR_NOERROR;
    }

    MMRESULT UnprepareHeader(WaveHeader& header) override
    {
        if (MMRESULT result = Enter("UnprepareHeader", Step::Unprepare))
            return result;
        return UnprepareWaveHeader(header);
    }

    MMRESULT Close() override
    {
        if (MMRESULT result = Enter("Close", Step::Close))
            return result;
        // Clears bOpen, so later calls give MMSYSERR_INVALHANDLE and the destructor does not
        // release and count the device again.
        Release();
        return MMSYSERR_NOERROR;
    }

    // Plays up to iBytes of the queued buffers, in order.
    void Consume(std::int64_t iBytes)
    {
        if (m_Record.bPaused || iBytes <= 0)
            return;
        // With buffers of 100 and 50 bytes queued, 120 bytes finish the first and leave m_iOffset
        // at 20 in the second.
        while (!m_Queue.empty())
        {
            WaveHeader& header = *m_Queue.front();
            const std::uint32_t iLeft = header.dwBufferLength - m_iOffset;
            // The minimum is taken in 64 bits before narrowing; it cannot exceed iLeft, so it fits
            // 32 bits.
            const std::uint32_t iCount = static_cast<std::uint32_t>(std::min<std::int64_t>(iBytes, iLeft));
            const char* pFrom = header.lpData + m_iOffset;
            m_Record.played.insert(m_Record.played.end(), pFrom, pFrom + iCount);
            m_Record.iConsumed += iCount;
            m_iOffset += iCount;
            iBytes -= iCount;
            if (m_iOffset < header.dwBufferLength)
                return; // the clock stopped inside this buffer
            ReturnFirst(false);
            // When the bytes run out exactly at a buffer's end, the next buffer stays untouched,
            // so an empty one there is returned by the next advance.
            if (iBytes == 0)
                return;
        }
    }

    // The device can no longer play: the buffers come back marked failed.
    void Fail() { ReturnBuffers(true); }

    bool Queued() const { return !m_Queue.empty(); }
    std::int64_t FrameBytes() const { return std::max<std::int64_t>(m_Record.format.nBlockAlign, 1); }

private:
    // Records the call; the injected failure or a closed device ends it.
    MMRESULT Enter(const char* pName, Step step)
    {
        if (!m_pBackend)
            return MMSYSERR_INVALHANDLE; // the record went with the backend
        // Logged before the checks, so calls on a closed device and calls with an injected failure
        // appear in the record too.
        m_Record.calls.push_back(pName);
        if (!m_Record.bOpen)
            return MMSYSERR_INVALHANDLE;
        return m_pBackend->ResultOf(step);
    }

    // The oldest queued buffer comes back with its done event.
    void ReturnFirst(bool bFailed)
    {
        // The header is marked before its event is posted, and m_iOffset goes back to 0 because it
        // always refers to the front buffer.
        MarkWaveHeaderDone(*m_Queue.front(), bFailed);
        m_Queue.pop_front();
        m_iOffset = 0;
        m_Record.bQueued = !m_Queue.empty();
        ++m_Record.iDoneEvents;
        PostWaveDone(m_Record.pWindow);
    }

    void ReturnBuffers(bool bFailed = false)
    {
        while (!m_Queue.empty())
            ReturnFirst(bFailed);
    }

    void Release()
    {
        ReturnBuffers(); // closing with queued buffers returns them like a reset
        m_Record.bOpen = false;
        if (m_pBackend) {
            ++m_pBackend->m_iCloses;
            auto& devices = m_pBackend->m_Devices;
            // Leaves m_Devices, so later clock advances skip this device; its record stays in the
            // backend for the test to read.
            devices.erase(std::remove(devices.begin(), devices.end(), this), devices.end());
        }
    }

    MemoryWaveOut* m_pBackend;
    DeviceRecord& m_Record;
    std::deque<WaveHeader*> m_Queue; // written, not yet returned; the first plays
    std::uint32_t m_iOffset = 0;     // bytes of the first one played
};

MemoryWaveOut::~MemoryWaveOut()
{
    for (Device* pDevice : m_Devices)
        pDevice->Detach();
    // Another backend installed in the meantime stays in place.
    if (&CurrentWaveOut() == this)
        SetWaveOutBackend(nullptr);
}

MMRESULT MemoryWaveOut::Open(std::unique_ptr<WaveOutDevice>& device, unsigned uDevice,
                             const WaveFormat& format, QObject* pWindow, std::uint32_t dwFlags)
{
    // Counted before any check, so refused opens are included; these add no record and leave
    // device as it was.
    ++m_iOpenAttempts;
    if (MMRESULT result = ResultOf(Step::Open))
        return result;
    if (format.wFormatTag != 1 || format.nChannels == 0 || format.nBlockAlign == 0 ||
        format.nSamplesPerSec == 0)
        return WAVERR_BADFORMAT;
    // Adding at the end of a deque keeps references to its elements valid, which each Device's
    // m_Record relies on.
    DeviceRecord& record = m_Records.emplace_back();
    record.uDevice = uDevice;
    record.format = format;
    record.pWindow = pWindow;
    record.dwFlags = dwFlags;
    device = std::make_unique<Device>(*this, record);
    return MMSYSERR_NOERROR;
}

void MemoryWaveOut::SetResult(Step step, MMRESULT result)
{
    // The enum value is the index, so a new Step needs a larger m_Results.
    m_Results[static_cast<int>(step)] = result;
}

void MemoryWaveOut::Advance(std::int64_t frames)
{
    const std::vector<Device*> devices = m_Devices;
    // Frames become bytes per device: 100 frames with nBlockAlign 4 are 400 bytes. The cap on
    // frames keeps the product within 64 bits.
    for (Device* pDevice : devices)
        pDevice->Consume(std::min<std::int64_t>(frames, INT32_MAX) * pDevice->FrameBytes());
}

void MemoryWaveOut::AdvanceToEnd()
{
    const std::vector<Device*> devices = m_Devices;
    // A byte count beyond what queued buffers can hold, so the queue empties first; a paused
    // device still plays nothing.
    for (Device* pDevice : devices)
        pDevice->Consume(INT64_MAX / 8);
}

void MemoryWaveOut::LoseServer()
{
    const std::vector<Device*> devices = m_Devices;
    // The devices stay open and paused ones are included, since Fail does not look at bPaused.
    for (Device* pDevice : devices)
        pDevice->Fail();
}

bool MemoryWaveOut::Playing() const
{
    // A paused device with a queued buffer counts as playing.
    return std::any_of(m_Devices.begin(), m_Devices.end(), [](const Device* p) { return p->Queued(); });
}
