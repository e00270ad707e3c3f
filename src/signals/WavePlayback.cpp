// SPDX-License-Identifier: GPL-3.0-or-later
// WaveSignal playback: the signal's own samples, played once through the
// current wave output backend, the device reading them in place a few
// pieces at a time.

#include "WaveSignal.h"

bool WaveSignal::CheckResult(MMRESULT result)
{
    return result == MMSYSERR_NOERROR;
}

bool WaveSignal::Play(QObject* pWindow)
{
    if (m_bPlaying)
        return true;
    m_bPlaying = m_Stream.Play(m_Format, m_pSamples ? m_iCount : 0, ValuesInMemory(m_pSamples), pWindow);
    return m_bPlaying;
}

void WaveSignal::Stop()
{
    if (m_bPlaying)
        m_Stream.Stop();
    m_bPlaying = false;
}
