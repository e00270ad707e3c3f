// SPDX-License-Identifier: GPL-3.0-or-later
// A rendering kept as its doubles, played and saved as 16-bit samples made
// piece by piece.

#include "RenderedSound.h"

#include "SignalMessages.h"
#include "SixteenBit.h"
#include "WaveSignal.h"

#include <algorithm>
#include <utility>

// Converts a block of doubles to 16-bit samples on demand, for reading, playback and WAV writing.
// The constructor fixes the sounding length, peak and scale once, and the 16-bit paths share them,
// so what is heard matches what is saved. Playback reads through a raw pointer into the block, so
// it has to end before the block goes.
RenderedSound::RenderedSound(Block block, int iRate, double dPeak, int iLength)
    : m_Block(std::move(block))
{
    const std::int64_t n = m_Block.GetSize();
    // Set before the peak, since the scan reads only this many values; iLength 5000 on a block of
    // 4000 becomes 4000.
    m_iSounding = iLength < 0 ? n : std::min<std::int64_t>(iLength, n);
    m_dPeak = std::isnan(dPeak) ? SixteenBitPeak(m_Block.m_pData, m_iSounding) : dPeak;
    // A peak of 0.5 gives 65534, so 0.5 becomes 32767; a peak of 0 gives scale 0, hence silence.
    m_dScale = SixteenBitScale(m_dPeak);
    m_Format = MonoPcmFormat(static_cast<std::uint32_t>(iRate));
}

RenderedSound::~RenderedSound()
{
    Stop(); // the device may hold pieces made from the block
}

void RenderedSound::Samples(std::int64_t iFirst, std::int64_t iCount, std::int16_t* pOut) const
{
    ToSixteenBitPiece(m_Block.m_pData, m_iSounding, iFirst, iCount, m_dScale, pOut);
}

bool RenderedSound::Play(QObject* pWindow)
{
    // A call during playback leaves the sound running and ignores its pWindow.
    if (IsPlaying()) return true;
    return m_Stream.Play(m_Format, Count(),
                         SixteenBitIntoRoom(m_Block.m_pData, m_iSounding, m_dScale), pWindow);
}

void RenderedSound::Stop()
{
    m_Stream.Stop();
}

bool RenderedSound::Save(const std::string& fileName, WavSampleFormat eFormat) const
{
    const int rate = static_cast<int>(m_Format.nSamplesPerSec);
    if (eFormat != WavSampleFormat::S16)
        return SaveBlockAsWav(m_Block.m_pData, Count(), rate, eFormat, fileName, m_dPeak);
    WavFormatFields format;
    format.nChannels = 1;
    format.nSamplesPerSec = m_Format.nSamplesPerSec;
    format.wBitsPerSample = 16;
    const WavWriteStatus status =
        WriteWavFile(fileName, format, Count(),
                     SixteenBitSource(m_Block.m_pData, Count(), m_dScale, m_iSounding));
    if (status == WavWriteStatus::Ok) return true;
    ShowSignalMessage(WavWriteMessage(status, fileName), "Error");
    return false;
}
