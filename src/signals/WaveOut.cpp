// SPDX-License-Identifier: GPL-3.0-or-later
// The backend registry of the wave output interface and its done event.

#include "WaveOut.h"

#include "QtWaveOut.h"

#include <QCoreApplication>
#include <QEvent>

namespace {

// Not owned: nothing here deletes it, so a backend that was set must stay alive until another one,
// or null, replaces it.
WaveOutBackend* g_pBackend = nullptr; // set by SetWaveOutBackend; null: the sound server

} // namespace

WaveOutBackend& CurrentWaveOut()
{
    if (g_pBackend)
        return *g_pBackend;
    // Built by the first call that finds no backend set, then kept, so later calls return the same
    // object.
    static QtWaveOutBackend s_SoundServer;
    return s_SoundServer;
}

WaveOutBackend* SetWaveOutBackend(WaveOutBackend* pBackend)
{
    WaveOutBackend* pPrevious = g_pBackend;
    g_pBackend = pBackend;
    return pPrevious;
}

int WaveDoneEventType()
{
    // Each registration yields a new number, so it is made once; posters and receivers must
    // compare the same type.
    static const int s_iType = QEvent::registerEventType();
    return s_iType;
}

void PostWaveDone(QObject* pWindow)
{
    // The event queue takes ownership of the event and deletes it after delivery.
    if (pWindow)
        QCoreApplication::postEvent(pWindow, new QEvent(static_cast<QEvent::Type>(WaveDoneEventType())));
}

WaveFormat MonoPcmFormat(std::uint32_t uRate)
{
    WaveFormat format{};
    format.wFormatTag = 1;
    format.nChannels = 1;
    format.nSamplesPerSec = uRate;
    format.nAvgBytesPerSec = uRate * 2u; // 16 bits of one channel
    format.nBlockAlign = 2;
    format.wBitsPerSample = 16;
    format.cbSize = 0;
    return format;
}

MMRESULT PrepareWaveHeader(WaveHeader& header)
{
    if (header.dwFlags & WHDR_INQUEUE)
        return WAVERR_STILLPLAYING;
    header.dwFlags |= WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT QueueWaveHeader(WaveHeader& header)
{
    if (!(header.dwFlags & WHDR_PREPARED))
        return WAVERR_UNPREPARED;
    if (header.dwFlags & WHDR_INQUEUE)
        return WAVERR_STILLPLAYING;
    // A null pointer with length 0 passes and is queued.
    if (!header.lpData && header.dwBufferLength > 0)
        return MMSYSERR_INVALPARAM;
    // Drops the previous outcome so that a header can be reused: 0x3 (done, prepared) becomes
    // 0x12.
    header.dwFlags = (header.dwFlags & ~(WHDR_DONE | WHDR_FAILED)) | WHDR_INQUEUE;
    return MMSYSERR_NOERROR;
}

void MarkWaveHeaderDone(WaveHeader& header, bool bFailed)
{
    // The prepared mark survives, so the header can be queued again directly: 0x12 becomes 0x3, or
    // 0x103 on failure.
    header.dwFlags = (header.dwFlags & ~WHDR_INQUEUE) | WHDR_DONE | (bFailed ? WHDR_FAILED : 0u);
}

MMRESULT UnprepareWaveHeader(WaveHeader& header)
{
    if (header.dwFlags & WHDR_INQUEUE)
        return WAVERR_STILLPLAYING;
    header.dwFlags &= ~WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}
