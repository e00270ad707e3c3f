// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// RenderedSound: a rendering kept as the block of doubles it was rendered
// into, heard and saved as the 16-bit samples a WaveSignal filled from it
// with FromBlock would hold (the peak scaled to 32767, every value
// truncated toward zero). Those samples are made a piece at a time, just
// before the device plays them or the WAV writer writes them, so holding a
// rendering costs the block alone and taking one over costs no conversion.
//
// While it plays, the device holds a few converted pieces (WaveStream); the
// block stays allocated and unchanged until Stop has returned, and the
// destructor stops playback.

#include "Block.h"
#include "WavFile.h"
#include "WaveOut.h"
#include "WaveStream.h"

#include <cmath>
#include <cstdint>
#include <string>

class QObject;

class RenderedSound
{
public:
    // Takes the block over. dPeak: its peak as SixteenBitPeak finds it (an
    // engine's RenderedPeak), NaN to scan the block for it; iLength >= 0:
    // the sound ends there (an engine's SoundingLength, less than the block
    // after a stop): the block's later values are no part of it and are
    // never read; -1: the whole block.
    RenderedSound(Block block, int iRate, double dPeak = std::nan(""), int iLength = -1);
    ~RenderedSound(); // stops playback
    RenderedSound(const RenderedSound&) = delete;
    RenderedSound& operator=(const RenderedSound&) = delete;

    const Block& GetBlock() const { return m_Block; }
    std::int64_t Count() const { return m_iSounding; } // 16-bit values: the sound's length
    double Peak() const { return m_dPeak; }
    const WaveFormat& Format() const { return m_Format; } // PCM, 1 channel, 16 bits
    // The 16-bit values iFirst .. iFirst + iCount - 1 into pOut.
    void Samples(std::int64_t iFirst, std::int64_t iCount, std::int16_t* pOut) const;

    // --- Playback, as WaveSignal plays -------------------------------------------------
    bool Play(QObject* pWindow); // one done event to pWindow; true when playing
    void Stop();
    bool IsPlaying() const { return m_Stream.Playing(); }
    bool PlaybackFailed() const { return m_Stream.Failed(); }

    // --- Files ----------------------------------------------------------------------------
    // The 16-bit WAV file WaveSignal::Save writes of these samples (S16), or
    // a production format made from the doubles (S24, F32; SaveBlockAsWav);
    // on failure shows the message and returns false.
    bool Save(const std::string& fileName, WavSampleFormat eFormat = WavSampleFormat::S16) const;

private:
    Block m_Block;
    double m_dPeak;
    double m_dScale;          // SixteenBitScale of the peak
    std::int64_t m_iSounding; // the sound's length, at most the block's
    WaveFormat m_Format{};
    WaveStream m_Stream;
};
