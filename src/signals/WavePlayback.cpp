// WaveSignal playback: one buffer, the signal's own samples, played once
// through the current wave output backend.

#include "WaveSignal.h"

bool WaveSignal::CheckResult(MMRESULT result)
{
    return result == MMSYSERR_NOERROR;
}

bool WaveSignal::Play(QObject* pWindow)
{
    if (m_bPlaying)
        return true;

    m_Header.lpData = reinterpret_cast<const char*>(m_pSamples);
    m_Header.dwBufferLength = m_iCount > 0 ? static_cast<std::uint32_t>(m_iCount) * 2u : 0u;
    m_Header.dwFlags = 0;
    m_Header.dwLoops = 0;

    bool bSuccess = CheckResult(
        CurrentWaveOut().Open(m_hWaveOut, WAVE_MAPPER, m_Format, pWindow, CALLBACK_WINDOW));
    if (bSuccess && !m_hWaveOut)
        bSuccess = false; // a backend that reports success without a device
    if (bSuccess) {
        bool bPrepared = CheckResult(m_hWaveOut->PrepareHeader(m_Header));
        bSuccess = bPrepared && CheckResult(m_hWaveOut->Write(m_Header));
        if (!bSuccess) {
            // An idle signal holds no device: release the half-started one.
            if (bPrepared)
                CheckResult(m_hWaveOut->UnprepareHeader(m_Header));
            CheckResult(m_hWaveOut->Close());
        }
    }
    if (!bSuccess)
        m_hWaveOut.reset();

    m_bPlaying = bSuccess;
    return m_bPlaying;
}

void WaveSignal::Stop()
{
    if (m_bPlaying && m_hWaveOut) {
        // Every step runs whatever the previous one returned.
        CheckResult(m_hWaveOut->BreakLoop());
        CheckResult(m_hWaveOut->Pause());
        CheckResult(m_hWaveOut->Reset());
        CheckResult(m_hWaveOut->UnprepareHeader(m_Header));
        CheckResult(m_hWaveOut->Close());
        m_hWaveOut.reset();
    }
    m_bPlaying = false;
}
