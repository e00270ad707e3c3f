// SPDX-License-Identifier: GPL-3.0-or-later
// The spectrogram: the windows analysed one after the other into a buffer of
// half spectra in decibels, then drawn as grey levels relative to the
// loudest bin of the whole sound.

#include "Spectrogram.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

namespace
{
constexpr double NoMaximum = -1e20; // lower than any value in decibels

// A window whose samples reach beyond 2^MaxExponent (or whose variation
// stays below 2^-MaxExponent once its mean is removed) is analysed scaled by
// a power of two, which is exact: its power would overflow to infinity (or
// vanish to zero) otherwise. Its decibels are shifted back afterwards.
constexpr int MaxExponent = 256;

double Loudest(const Block& work)
{
    double loudest = 0.0;
    for (int i = 0; i < work.GetSize(); ++i)
        loudest = std::max(loudest, std::fabs(work.m_pData[i]));
    return loudest;
}

// The exponent that brings a loudest magnitude out of range to about 1; 0
// for one within range, nothing at all or a magnitude that is not finite.
int ScaleExponent(double loudest)
{
    if (!(loudest > 0.0) || !std::isfinite(loudest) ||
        (loudest < std::ldexp(1.0, MaxExponent) && loudest > std::ldexp(1.0, -MaxExponent)))
        return 0;
    return -std::ilogb(loudest);
}

void ScaleBy(Block& work, int exponent)
{
    for (int i = 0; i < work.GetSize(); ++i)
        work.m_pData[i] = std::ldexp(work.m_pData[i], exponent);
}

// Copies the window that starts at iFirst into the work block as real
// samples and removes its mean. The previous window left a power spectrum
// in the work block, whose mean would cover only its first half: the block
// is marked as holding real samples again before the copy. Returns the
// exponent e of the power of two 2^e the samples were scaled by (0 for
// samples within range, which are taken as they are).
int LoadWindow(Block& work, const Block& block, int iFirst)
{
    const int n = work.GetSize();
    work.m_eDomain = dmReal;
    work.m_dStep = 1.0;
    work.CopyRange(block, iFirst, iFirst + n - 1, 0);
    int exponent = std::min(0, ScaleExponent(Loudest(work)));
    if (exponent != 0) ScaleBy(work, exponent); // before the mean, whose sum would overflow
    work.RemoveMean();
    const int up = ScaleExponent(Loudest(work));
    if (up > 0)
    {
        ScaleBy(work, up);
        exponent += up;
    }
    return exponent;
}
} // namespace

std::int64_t SpectrogramColumns(std::int64_t iSamples, int iWindow)
{
    return iSamples / iWindow * 2 - 1;
}

std::int64_t SpectrogramImageBytes(std::int64_t iSamples, int iWindow)
{
    const std::int64_t columns = std::max<std::int64_t>(SpectrogramColumns(iSamples, iWindow), 0);
    return (columns + 3) / 4 * 4 * (iWindow / 2);
}

std::int64_t SpectrogramMemory(std::int64_t iSamples, int iWindow)
{
    const std::int64_t columns = std::max<std::int64_t>(SpectrogramColumns(iSamples, iWindow), 0);
    const std::int64_t spectra =
        columns * (iWindow / 2) * static_cast<std::int64_t>(sizeof(double));
    return spectra + SpectrogramImageBytes(iSamples, iWindow) +
           iWindow * static_cast<std::int64_t>(sizeof(double));
}

SpectrogramResult ComputeSpectrogram(const Block& block, int iWindow, SpectrogramMonitor* pMonitor)
{
    SpectrogramMonitor quiet;
    SpectrogramMonitor& monitor = pMonitor ? *pMonitor : quiet;
    SpectrogramResult result;

    const int N = iWindow;
    const int half = N / 2;
    const std::int64_t columns = SpectrogramColumns(block.GetSize(), N);
    if (columns <= 0)
    {
        result.message = "Not enough data: " + std::to_string(block.GetSize()) + " samples only.";
        return result;
    }
    const int windows = static_cast<int>(columns);

    Block work(N);
    std::vector<double> spectra;
    try
    {
        spectra.resize(static_cast<std::size_t>(half) * static_cast<std::size_t>(windows));
    }
    catch (const std::bad_alloc&)
    {
        result.message =
            "Not enough memory for a spectrogram of " + std::to_string(windows) + " windows.";
        result.caption = "Error";
        return result;
    }
    monitor.Begin(windows);

    // The loudest bin of the windows that hold any sound. A silent window
    // (nothing positive in its power spectrum, so 0.0 everywhere after the
    // conversion to decibels) does not count, or a quiet sound's maximum
    // would be 0.0 and its loudest bin grey.
    double maximum = NoMaximum;
    bool bAnySound = false;
    int analysed = 0;
    while (analysed < windows)
    {
        const int k = analysed;
        const int exponent = LoadWindow(work, block, k * half);
        work.Spectrum(true, false);
        BlockExtrema extrema;
        work.GetMinMax(extrema, 0, half - 1);
        const bool bSilent = !(extrema.dMax > 0.0);
        work.ToDecibels();
        if (bSilent)
            work.Offset(SilenceShift);
        else
        {
            bAnySound = true;
            work.GetMinMax(extrema, 0, half - 1);
            // A scaled window's power was scaled by 2^(2 * exponent).
            const double shift = exponent != 0 ? -20.0 * std::log10(2.0) * exponent : 0.0;
            if (exponent != 0) work.Offset(shift);
            maximum = std::max(maximum, extrema.dMax + shift);
        }
        std::copy(work.m_pData, work.m_pData + half,
                  spectra.begin() + static_cast<std::ptrdiff_t>(k) * half);
        monitor.Step();
        ++analysed;
        if (monitor.AbortRequested()) break;
    }
    result.analysed = analysed;

    if (!bAnySound)
    {
        monitor.Restart();
        monitor.End();
        result.message = "Empty data!";
        result.caption = "Error";
        return result;
    }

    const double offset = SpectrogramRange - maximum;
    QImage image(windows, half, QImage::Format_Grayscale8);
    if (image.isNull())
    {
        monitor.End();
        result.message =
            "Not enough memory for a spectrogram of " + std::to_string(windows) + " windows.";
        result.caption = "Error";
        return result;
    }
    image.fill(0); // the columns of windows not analysed stay black
    monitor.Restart();
    uchar* const bits = image.bits();
    const qsizetype stride = image.bytesPerLine();
    for (int c = 0; c < analysed; ++c)
    {
        const double* column = spectra.data() + static_cast<std::ptrdiff_t>(c) * half;
        for (int j = 0; j < half; ++j)
        {
            double v = (column[j] + offset) * SpectrogramGreyScale;
            if (!(v > 0.0)) v = 0.0;
            const int grey = v >= 255.0 ? 255 : static_cast<int>(v);
            bits[static_cast<qsizetype>(half - 1 - j) * stride + c] = static_cast<uchar>(grey);
        }
        monitor.Step();
    }
    monitor.End();
    result.image = std::move(image);
    return result;
}
