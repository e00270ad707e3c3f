// The in-memory wave output backend for tests.

#include "MemoryWaveOut.h"

#include <algorithm>
#include <climits>
#include <cstdint>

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
        if (MMRESULT result = QueueWaveHeader(header, m_pHeader))
            return result;
        m_pHeader = &header;
        m_Record.lpData = header.lpData;
        m_Record.dwBufferLength = header.dwBufferLength;
        m_Record.iConsumed = 0;
        m_Record.bQueued = true; // an empty buffer ends at the next advance of the clock
        return MMSYSERR_NOERROR;
    }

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
        ReturnBuffer();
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
        Release();
        return MMSYSERR_NOERROR;
    }

    // Plays up to iBytes of the queued buffer.
    void Consume(std::int64_t iBytes)
    {
        if (!m_pHeader || m_Record.bPaused)
            return;
        const std::uint32_t iLeft = m_Record.dwBufferLength - m_Record.iConsumed;
        const std::uint32_t iCount =
            static_cast<std::uint32_t>(std::min<std::int64_t>(std::max<std::int64_t>(iBytes, 0), iLeft));
        const char* pFrom = m_Record.lpData + m_Record.iConsumed;
        m_Record.played.insert(m_Record.played.end(), pFrom, pFrom + iCount);
        m_Record.iConsumed += iCount;
        if (m_Record.iConsumed == m_Record.dwBufferLength && iBytes > 0)
            ReturnBuffer();
    }

    // The device can no longer play: the buffer comes back marked failed.
    void Fail() { ReturnBuffer(true); }

    bool Queued() const { return m_pHeader != nullptr; }
    std::int64_t FrameBytes() const { return std::max<std::int64_t>(m_Record.format.nBlockAlign, 1); }

private:
    // Records the call; the injected failure or a closed device ends it.
    MMRESULT Enter(const char* pName, Step step)
    {
        if (!m_pBackend)
            return MMSYSERR_INVALHANDLE; // the record went with the backend
        m_Record.calls.push_back(pName);
        if (!m_Record.bOpen)
            return MMSYSERR_INVALHANDLE;
        return m_pBackend->ResultOf(step);
    }

    void ReturnBuffer(bool bFailed = false)
    {
        if (!m_pHeader)
            return;
        MarkWaveHeaderDone(*m_pHeader, bFailed);
        m_pHeader = nullptr;
        m_Record.bQueued = false;
        ++m_Record.iDoneEvents;
        PostWaveDone(m_Record.pWindow);
    }

    void Release()
    {
        ReturnBuffer(); // closing with a queued buffer returns it like a reset
        m_Record.bOpen = false;
        if (m_pBackend) {
            ++m_pBackend->m_iCloses;
            auto& devices = m_pBackend->m_Devices;
            devices.erase(std::remove(devices.begin(), devices.end(), this), devices.end());
        }
    }

    MemoryWaveOut* m_pBackend;
    DeviceRecord& m_Record;
    WaveHeader* m_pHeader = nullptr;
};

MemoryWaveOut::~MemoryWaveOut()
{
    for (Device* pDevice : m_Devices)
        pDevice->Detach();
    if (&CurrentWaveOut() == this)
        SetWaveOutBackend(nullptr);
}

MMRESULT MemoryWaveOut::Open(std::unique_ptr<WaveOutDevice>& device, unsigned uDevice,
                             const WaveFormat& format, QObject* pWindow, std::uint32_t dwFlags)
{
    ++m_iOpenAttempts;
    if (MMRESULT result = ResultOf(Step::Open))
        return result;
    if (format.wFormatTag != 1 || format.nChannels == 0 || format.nBlockAlign == 0 ||
        format.nSamplesPerSec == 0)
        return WAVERR_BADFORMAT;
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
    m_Results[static_cast<int>(step)] = result;
}

void MemoryWaveOut::Advance(std::int64_t frames)
{
    const std::vector<Device*> devices = m_Devices;
    for (Device* pDevice : devices)
        pDevice->Consume(std::min<std::int64_t>(frames, INT32_MAX) * pDevice->FrameBytes());
}

void MemoryWaveOut::AdvanceToEnd()
{
    const std::vector<Device*> devices = m_Devices;
    for (Device* pDevice : devices)
        pDevice->Consume(INT64_MAX / 8);
}

void MemoryWaveOut::LoseServer()
{
    const std::vector<Device*> devices = m_Devices;
    for (Device* pDevice : devices)
        pDevice->Fail();
}

bool MemoryWaveOut::Playing() const
{
    return std::any_of(m_Devices.begin(), m_Devices.end(), [](const Device* p) { return p->Queued(); });
}
