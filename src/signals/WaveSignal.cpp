// SPDX-License-Identifier: GPL-3.0-or-later
// Signal classes: construction, sizing, format, conversion from a rendered
// Block, the hint text, drawing, the WAV reader and the WAV writer. Play,
// Stop and CheckResult live in WavePlayback.cpp with the audio layer.

#include "WaveSignal.h"

#include "PageMemory.h"
#include "SignalDrawing.h"
#include "SignalMessages.h"
#include "SixteenBit.h"
#include "WavFile.h"
#include "WavReader.h"

#include <QColor>
#include <QPainter>
#include <QRect>
#include <QString>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

namespace
{

// Draws every iStride-th value of pSamples from iFirst on as a waveform in
// the band r: one vertical line per pixel column from the smallest to the
// largest value that falls into it, full scale at the band's edges.
void DrawWaveform(QPainter* pCanvas, const QRect& r, const std::int16_t* pSamples,
                  std::int64_t iFrames, int iStride, int iFirst)
{
    const int width = std::max(1, r.width());
    const double mid = r.top() + r.height() / 2.0;
    const double halfHeight = r.height() / 2.0;
    auto toY = [&](int v) { return static_cast<int>(std::lround(mid - v * halfHeight / 32768.0)); };

    pCanvas->drawLine(r.left(), static_cast<int>(mid), r.right(), static_cast<int>(mid));
    if (iFrames <= 0)
        return;
    for (int x = 0; x < width; ++x)
    {
        std::int64_t i0 = iFrames * x / width;
        std::int64_t i1 = std::max(i0 + 1, iFrames * (x + 1) / width);
        if (i0 >= iFrames)
            break;
        i1 = std::min(i1, iFrames);
        int lo = 32767;
        int hi = -32768;
        for (std::int64_t i = i0; i < i1; ++i)
        {
            const int v = pSamples[i * iStride + iFirst];
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
        pCanvas->drawLine(r.left() + x, toY(hi), r.left() + x, toY(lo));
    }
}

} // namespace

// --- TSignalBase ---------------------------------------------------------------

TSignalBase::TSignalBase(QPainter* pCanvas) : m_pCanvas(pCanvas) {}

TSignalBase::~TSignalBase() = default;

void TSignalBase::Draw(QPainter* pCanvas)
{
    if (!pCanvas)
        pCanvas = m_pCanvas;
    if (pCanvas)
        DrawNoData(pCanvas);
}

QPainter* TSignalBase::GetCanvas()
{
    return m_pCanvas;
}

void TSignalBase::SetCanvas(QPainter* pCanvas)
{
    m_pCanvas = pCanvas;
}

// --- WaveSignal ----------------------------------------------------------------

WaveSignal::WaveSignal(QPainter* pCanvas) : TSignalBase(pCanvas)
{
    // Until FromBlock or a reader sets it, the signal reports the program's
    // own format, so that even a signal that was only sized saves as a
    // consistent file.
    SetFormat(44100);
}

WaveSignal::~WaveSignal()
{
    // Whoever deletes a playing signal should stop it first; if that was
    // forgotten, stop here so the device never reads freed memory.
    if (m_bPlaying)
        Stop();
    std::free(m_pSamples);
}

void WaveSignal::SetSize(int n)
{
    // The device reads the buffer while playing: never free it under it.
    if (m_bPlaying)
        Stop();
    std::free(m_pSamples);
    m_pSamples = nullptr;
    m_iCount = std::max(0, n);
    // Zeroed by calloc, which takes a large buffer from pages the system
    // gives out as zeros: nothing is written until FromBlock writes the
    // samples, on the threads that convert them.
    if (m_iCount > 0)
    {
        m_pSamples = static_cast<std::int16_t*>(
            std::calloc(static_cast<std::size_t>(m_iCount), sizeof(std::int16_t)));
        if (!m_pSamples)
        {
            m_iCount = 0;
            throw std::bad_alloc();
        }
    }
}

void WaveSignal::SetFormat(int iRate)
{
    m_Format = MonoPcmFormat(static_cast<std::uint32_t>(iRate));
}

void WaveSignal::SetSampleRate(int iRate)
{
    m_Format.nSamplesPerSec = static_cast<std::uint32_t>(iRate);
    m_Format.nBlockAlign = static_cast<std::uint16_t>(m_Format.nChannels * 2);
    m_Format.nAvgBytesPerSec = m_Format.nBlockAlign * static_cast<std::uint32_t>(iRate);
}

int WaveSignal::GetSampleRate() const
{
    return static_cast<int>(m_Format.nSamplesPerSec);
}

bool WaveSignal::FromBlock(const Block& block, int iRate)
{
    return FromBlock(block, iRate, std::nan(""));
}

bool WaveSignal::FromBlock(const Block& block, int iRate, double dPeak, int iSounding)
{
    SetFormat(iRate);
    const int n = block.GetSize();
    if (n <= 0)
        return false; // an empty rendering is a silent sound
    const int sounding = iSounding < 0 ? n : std::min(iSounding, n);
    if (sounding == 0)
        return false;

    const double peak = std::isnan(dPeak) ? SixteenBitPeak(block.m_pData, sounding) : dPeak;
    if (peak == 0.0)
        return false;

    // The block once, or repeated from its start where the signal is longer;
    // zeros for its silent part, which is not read. Infinities and NaNs are
    // held within -32767..32767 by the conversion.
    const double scale = 32767.0 / peak;
    for (std::int32_t done = 0; done < m_iCount; done += n)
    {
        const int part = std::min(n, m_iCount - done);
        const int converted = std::min(part, sounding);
        ToSixteenBit(block.m_pData, converted, scale, m_pSamples + done);
        ClearMemory(m_pSamples + done + converted,
                    sizeof(std::int16_t) * static_cast<std::size_t>(part - converted));
    }
    return true;
}

int WaveSignal::MaxSampleValue() const
{
    return m_Format.wBitsPerSample / 8 == 1 ? 255 : 32767;
}

void WaveSignal::ShowInfo(QWidget* pControl)
{
    if (!pControl)
        return;
    if (m_iCount == 0 || !m_pSamples)
    {
        pControl->setToolTip(QString());
        return;
    }
    QString hint = QString::number(m_iCount) + " counts";
    const std::uint32_t rate = m_Format.nSamplesPerSec;
    if (rate != 0)
    {
        // m_iCount counts the values of all channels together.
        const int channels = std::max<int>(1, m_Format.nChannels);
        const double seconds = static_cast<double>(m_iCount) / channels / rate;
        hint += "\n" + QString::number(seconds, 'f', 2) + " sec";
    }
    pControl->setToolTip(hint);
}

void WaveSignal::Draw(QPainter* pCanvas) { DrawChannels(pCanvas, 1); }

void WaveSignal::DrawChannels(QPainter* pCanvas, int iChannels)
{
    if (!pCanvas)
        pCanvas = m_pCanvas;
    if (!pCanvas)
        return;
    if (m_iCount == 0 || !m_pSamples)
    {
        DrawNoData(pCanvas);
        return;
    }
    // One band per channel, from the top; the last takes what is left.
    const QRect r = DrawingRect(pCanvas);
    const int band = r.height() / iChannels;
    const std::int64_t frames = m_iCount / iChannels;
    pCanvas->save();
    pCanvas->setRenderHint(QPainter::Antialiasing, false);
    pCanvas->setPen(QPen(Qt::black, 1));
    for (int c = 0; c < iChannels; ++c)
    {
        const int top = r.top() + c * band;
        const int height = c + 1 < iChannels ? band : r.bottom() + 1 - top;
        DrawWaveform(pCanvas, QRect(r.left(), top, r.width(), height), m_pSamples, frames, iChannels, c);
    }
    pCanvas->restore();
}

bool WaveSignal::Load(const std::string& fileName)
{
    WavChannelData data;
    std::uint32_t rate = 0;
    std::string reason;
    switch (LoadWavFile(fileName, data, rate, reason))
    {
    case WavLoadStatus::Ok:
        break;
    case WavLoadStatus::CannotLoad:
        // The reason on a line of its own under the name.
        if (!fileName.empty())
            ShowSignalMessage("Can not load " + fileName + "\n" + reason, "Error");
        return false;
    case WavLoadStatus::StrangeData:
        ShowSignalMessage("Strange kind of data!", "Error");
        return false;
    }

    // The device reads the buffer while playing: never free it under it.
    if (m_bPlaying)
        Stop();
    std::free(m_pSamples);
    m_pSamples = data.pValues.release();
    m_iCount = data.iCount;
    // What the samples now are: plain 16-bit PCM, one channel, at the file's rate.
    m_Format = MonoPcmFormat(rate);
    return true;
}

bool WaveSignal::Save(const std::string& fileName)
{
    WavFormatFields format;
    format.nChannels = m_Format.nChannels;
    format.nSamplesPerSec = m_Format.nSamplesPerSec;
    format.wBitsPerSample = m_Format.wBitsPerSample;
    const WavWriteStatus status = WriteWavFile(fileName, format, m_pSamples, m_iCount);
    if (status == WavWriteStatus::Ok)
        return true;
    ShowSignalMessage(WavWriteMessage(status, fileName), "Error");
    return false;
}

bool SaveBlockAsWav(const double* pData, std::int64_t iCount, int iRate, WavSampleFormat eFormat,
                    const std::string& fileName, double dPeak)
{
    const double peak = std::isnan(dPeak) ? SixteenBitPeak(pData, iCount) : dPeak;
    const WavWriteStatus status = WriteWavFileFromDoubles(
        fileName, eFormat, static_cast<std::uint32_t>(iRate), pData, iCount, peak);
    if (status == WavWriteStatus::Ok)
        return true;
    ShowSignalMessage(WavWriteMessage(status, fileName), "Error");
    return false;
}

// --- StereoWaveSignal ----------------------------------------------------------

StereoWaveSignal::StereoWaveSignal(QPainter* pCanvas) : WaveSignal(pCanvas)
{
    m_Format.wFormatTag = 1;
    m_Format.nChannels = 2;
    m_Format.wBitsPerSample = 16;
    m_Format.cbSize = 0;
    SetSampleRate(44100);
}

void StereoWaveSignal::Draw(QPainter* pCanvas) { DrawChannels(pCanvas, 2); }

bool StereoWaveSignal::Load(const std::string& fileName)
{
    ShowSignalMessage("StereoWaveSignal::Load", "not implemented");
    return false;
}
