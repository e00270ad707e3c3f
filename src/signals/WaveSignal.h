// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Signal classes that hold finished data the user can look at, store and
// hear. TSignalBase is the abstract root with an optional drawing canvas;
// WaveSignal holds a rendered sound as signed 16-bit samples with its wave
// format record, converts a rendered Block into samples, writes WAV files and
// plays through the sound output; StereoWaveSignal is its two-channel variant.
//
// While a WaveSignal plays, the device reads m_pSamples directly, a few
// pieces at a time (WaveStream): the buffer stays allocated and unchanged
// until Stop has returned, and whoever deletes a playing signal calls Stop
// first.

#include "Block.h"
#include "WavFile.h"
#include "WaveOut.h"
#include "WaveStream.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>

class QObject;
class QPainter;
class QWidget;

class TSignalBase
{
public:
    explicit TSignalBase(QPainter* pCanvas);
    virtual ~TSignalBase();

    virtual void Draw(QPainter* pCanvas);                // slot 1: no data to draw
    virtual bool Load(const std::string& fileName) = 0;  // slot 2
    virtual bool Save(const std::string& fileName) = 0;  // slot 3
    virtual QPainter* GetCanvas();                       // slot 4
    virtual void SetCanvas(QPainter* pCanvas);           // slot 5
    virtual void ShowInfo(QWidget* pControl) = 0;        // slot 6

protected:
    QPainter* m_pCanvas; // the surface Draw paints on without a canvas; not owned
};

class WaveSignal : public TSignalBase
{
public:
    explicit WaveSignal(QPainter* pCanvas = nullptr);
    ~WaveSignal() override; // frees the samples; does not stop playback

    void Draw(QPainter* pCanvas) override;               // the samples as a waveform
    // Reads a WAV file as one channel of 16-bit samples (the channel of a
    // two-channel file asked through AskLoadChannel, WavReader.h); false,
    // with a message and the signal unchanged, when the file is refused.
    bool Load(const std::string& fileName) override;
    bool Save(const std::string& fileName) override;     // WAV writer; false when not created
    void ShowInfo(QWidget* pControl) override;           // size and duration as the hint
    virtual void SetSize(int n);                         // slot 7: n zeroed values

    void SetFormat(int iRate);      // PCM, 1 channel, 16 bits
    void SetSampleRate(int iRate);  // rate, keeping the channels
    int GetSampleRate() const;
    // Fills the existing buffer from the block, the loudest value scaled to
    // 32767 and truncated. False when the block is silent or empty (the
    // buffer keeps its zeros). Never changes m_iCount.
    bool FromBlock(const Block& block, int iRate);
    // The same with the block's peak known (SixteenBitPeak, or an engine's
    // RenderedPeak for the block it rendered); NaN: found by a scan. iSounding
    // >= 0 says that the block's values from that index on are all zero (an
    // engine's SoundingLength): they are not read, so that a rendering
    // stopped early converts in the time its sound takes.
    bool FromBlock(const Block& block, int iRate, double dPeak, int iSounding = -1);
    int MaxSampleValue() const;

    // --- Playback ---------------------------------------------------------------
    // Starts playing the whole buffer once; its one done event goes to
    // pWindow. True when playing (also when it already was).
    bool Play(QObject* pWindow);
    // Stops playback and releases the device; idle afterwards.
    void Stop();
    bool IsPlaying() const { return m_bPlaying; }
    // True when playback ended because the device failed while playing (the
    // sound server went away); kept until the next Play.
    bool PlaybackFailed() const { return m_Stream.Failed(); }
    static bool CheckResult(MMRESULT result); // true for MMSYSERR_NOERROR

protected:
    // The samples as waveforms, one band per channel from the top, or the
    // no-data picture; on the given canvas or the signal's own.
    void DrawChannels(QPainter* pCanvas, int iChannels);

public:
    std::int16_t* m_pSamples = nullptr;        // interleaved by channel, left first; owned (calloc)
    std::int32_t m_iCount = 0;          // 16-bit values, all channels together
    bool m_bPlaying = false;            // from a successful Play until Stop
    WaveFormat m_Format{};              // how the samples are interpreted
    WaveStream m_Stream;                // the device while playing, fed from m_pSamples
};

// Writes iCount values of a block as a mono WAV file of the production
// format eFormat (S24 or F32, WavFile.h) at iRate, normalised to their peak
// as FromBlock takes it (dPeak, or SixteenBitPeak when NaN); on failure
// shows the message Save shows and returns false.
bool SaveBlockAsWav(const double* pData, std::int64_t iCount, int iRate, WavSampleFormat eFormat,
                    const std::string& fileName, double dPeak = std::nan(""));

class StereoWaveSignal : public WaveSignal
{
public:
    explicit StereoWaveSignal(QPainter* pCanvas = nullptr); // PCM, 2 channels, 16 bits, 44100

    void Draw(QPainter* pCanvas) override;           // the two channels one above the other
    bool Load(const std::string& fileName) override; // not implemented: says so
};
