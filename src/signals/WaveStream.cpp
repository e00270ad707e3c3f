// SPDX-License-Identifier: GPL-3.0-or-later
// Playing a sound from a few buffers queued with the wave output device.

#include "WaveStream.h"

#include <QEvent>
#include <QObject>

#include <algorithm>

// Takes the device's done events for the stream.
class WaveStream::Receiver : public QObject
{
public:
    explicit Receiver(WaveStream& stream) : m_Stream(stream) {}

    bool event(QEvent* pEvent) override
    {
        if (pEvent->type() != WaveDoneEventType()) return QObject::event(pEvent);
        m_Stream.OnBuffersReturned();
        return true;
    }

private:
    WaveStream& m_Stream;
};

WaveStream::WaveStream() = default;

WaveStream::~WaveStream()
{
    Stop();
}

bool WaveStream::Play(const WaveFormat& format, std::int64_t iCount, WavValueSource source,
                      QObject* pWindow)
{
    Stop();
    m_Source = std::move(source);
    m_pWindow = pWindow;
    m_iCount = std::max<std::int64_t>(iCount, 0);
    const std::int64_t channels = std::max<std::int64_t>(format.nChannels, 1);
    m_iPiece = std::max(channels, BufferValues / channels * channels);
    m_iPieces = std::max<std::int64_t>(1, (m_iCount + m_iPiece - 1) / m_iPiece);
    m_iQueued = 0;
    m_iOldest = 0;
    m_iInQueue = 0;
    m_bEnded = false;
    m_bFailed = false;
    for (WaveHeader& header : m_Headers)
        header = WaveHeader();
    // A new receiver for every playback: the done events of an earlier one
    // that were still on their way went with its receiver.
    m_pReceiver = std::make_unique<Receiver>(*this);

    bool bSuccess = CurrentWaveOut().Open(m_pDevice, WAVE_MAPPER, format, m_pReceiver.get(),
                                          CALLBACK_WINDOW) == MMSYSERR_NOERROR &&
                    m_pDevice != nullptr; // a backend that reports success without a device
    for (int i = 0; bSuccess && i < Buffers && m_iQueued < m_iPieces; ++i)
        bSuccess = Queue(i);
    if (!bSuccess && m_pDevice)
    {
        // An idle stream holds no device: release the half-started one.
        if (m_iInQueue > 0) m_pDevice->Reset();
        for (WaveHeader& header : m_Headers)
            if (header.dwFlags & WHDR_PREPARED) m_pDevice->UnprepareHeader(header);
        m_pDevice->Close();
    }
    if (!bSuccess)
    {
        m_pDevice.reset();
        m_pReceiver.reset();
    }
    return bSuccess;
}

bool WaveStream::Queue(int iBuffer)
{
    WaveHeader& header = m_Headers[iBuffer];
    const std::int64_t first = m_iQueued * m_iPiece;
    const std::int64_t count = std::min(m_iPiece, m_iCount - first);
    if (count > 0 && !m_pRoom)
        m_pRoom =
            std::make_unique<std::int16_t[]>(static_cast<std::size_t>(Buffers * BufferValues));
    std::int16_t* pRoom = m_pRoom ? m_pRoom.get() + iBuffer * BufferValues : nullptr;
    const std::int16_t* pValues = count > 0 ? m_Source(first, count, pRoom) : nullptr;
    header.lpData = reinterpret_cast<const char*>(pValues);
    header.dwBufferLength = static_cast<std::uint32_t>(count * 2);
    header.dwLoops = 0;
    if (!(header.dwFlags & WHDR_PREPARED) && m_pDevice->PrepareHeader(header) != MMSYSERR_NOERROR)
        return false;
    if (m_pDevice->Write(header) != MMSYSERR_NOERROR) return false;
    ++m_iQueued;
    ++m_iInQueue;
    return true;
}

void WaveStream::OnBuffersReturned()
{
    if (!m_pDevice || m_bEnded) return;
    // The device returns its buffers in the order they were written.
    while (m_iInQueue > 0)
    {
        WaveHeader& header = m_Headers[m_iOldest];
        if ((header.dwFlags & WHDR_INQUEUE) || !(header.dwFlags & WHDR_DONE))
            return; // still playing
        if (header.dwFlags & WHDR_FAILED)
        {
            End(true);
            return;
        }
        --m_iInQueue;
        const int iBuffer = m_iOldest;
        m_iOldest = (m_iOldest + 1) % Buffers;
        if (m_iQueued < m_iPieces && !Queue(iBuffer))
        {
            End(true); // the device took no more: it cannot go on playing
            return;
        }
    }
    End(false); // every piece of the sound has been played
}

void WaveStream::End(bool bFailed)
{
    if (m_bEnded) return;
    m_bEnded = true;
    m_bFailed = bFailed;
    PostWaveDone(m_pWindow);
}

void WaveStream::Stop()
{
    if (!m_pDevice) return;
    // Every step runs whatever the previous one returned.
    m_pDevice->BreakLoop();
    m_pDevice->Pause();
    m_pDevice->Reset();
    for (WaveHeader& header : m_Headers)
        if (header.dwFlags & WHDR_PREPARED) m_pDevice->UnprepareHeader(header);
    m_pDevice->Close();
    m_pDevice.reset();
    // The returned buffers' done events go with the receiver; the window's
    // comes from here, as the reset would have sent it for one buffer.
    End(m_bFailed);
    m_pReceiver.reset();
}
