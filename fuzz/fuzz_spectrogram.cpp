// SPDX-License-Identifier: GPL-3.0-or-later
// The spectrogram (ComputeSpectrogram, as the preview window and
// `corvane-render --spectrogram` draw it) of hostile blocks: any length,
// any values (huge, tiny, not finite, constant stretches), in windows of 4
// to 1024 samples, stopped after some window or not.
//
// Input: the window (a byte: 2^(b % 9 + 2) samples), the window after which
// the monitor stops the analysis (a byte: 0 never, else that many windows),
// the kind of samples (a byte % 3), then the samples: kind 0, doubles of 8
// bytes; kind 1, 16-bit values (2 bytes), as a WAV file read gives them;
// kind 2, a length (2 bytes), a scale 2^(byte - 128) * 2^(byte * 4 - 512)
// and a pattern of up to 16 doubles repeated over that length, so that
// long blocks of huge or tiny values are reached with short inputs.
//
// Promises checked: a block shorter than one window is refused with
// "Not enough data: N samples only."; otherwise the picture is
// windows-wide, N/2 high and 8-bit grey, or refused as "Empty data!" only
// when every window is a constant (so silent once its mean is removed);
// a picture of finite samples shows its loudest bin white (or one
// level less, by rounding); the columns of
// windows not analysed after a stop are black.

#include "Block.h"
#include "FuzzSupport.h"
#include "Spectrogram.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace
{

constexpr int MaxSamples = 1 << 15;

class StopAfter : public SpectrogramMonitor
{
public:
    explicit StopAfter(int windows) : m_windows(windows) {}
    bool AbortRequested() override { return m_windows > 0 && ++m_asked >= m_windows; }

private:
    int m_windows;
    int m_asked = 0;
};

std::vector<double> Samples(FuzzInput& in)
{
    std::vector<double> samples;
    switch (in.Byte() % 3)
    {
    case 0:
        while (!in.AtEnd() && samples.size() < MaxSamples)
            samples.push_back(in.Double());
        break;
    case 1:
        while (!in.AtEnd() && samples.size() < MaxSamples)
        {
            const int lo = in.Byte();
            samples.push_back(static_cast<std::int16_t>(lo | in.Byte() << 8));
        }
        break;
    default:
    {
        const std::size_t length =
            (in.Byte() | static_cast<std::size_t>(in.Byte()) << 8) % (MaxSamples + 1);
        const int e1 = in.Byte() - 128;
        const int e2 = in.Byte() * 4 - 512;
        std::vector<double> pattern;
        while (!in.AtEnd() && pattern.size() < 16)
            pattern.push_back(in.Double());
        if (pattern.empty()) pattern.push_back(0.0);
        samples.resize(length);
        for (std::size_t i = 0; i < length; ++i)
            samples[i] = std::ldexp(std::ldexp(pattern[i % pattern.size()], e1), e2);
        break;
    }
    }
    return samples;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput in(data, size);
    const int window = 1 << (in.Byte() % 9 + 2);
    const int stopAfter = in.Byte();
    const std::vector<double> samples = Samples(in);

    Block block(static_cast<int>(samples.size()));
    std::copy(samples.begin(), samples.end(), block.m_pData);
    StopAfter monitor(stopAfter);
    const SpectrogramResult result = ComputeSpectrogram(block, window, &monitor);

    const int n = block.GetSize();
    const int half = window / 2;
    if (n < window)
    {
        FUZZ_CHECK(!result.Ok(), "a picture of less than one window");
        FUZZ_CHECK(result.message == "Not enough data: " + std::to_string(n) + " samples only.",
                   "a short block refused with another message");
        return 0;
    }
    const int columns = n / window * 2 - 1;
    FUZZ_CHECK(result.analysed >= 1 && result.analysed <= columns, "analysed windows out of range");
    FUZZ_CHECK(stopAfter == 0 || stopAfter >= columns || result.analysed == stopAfter,
               "the analysis did not stop after the window that asked");
    bool finite = true;
    for (const double v : samples)
        finite = finite && std::isfinite(v);

    if (!result.Ok())
    {
        FUZZ_CHECK(result.message == "Empty data!",
                   "a refusal of a long enough block that is not \"Empty data!\"");
        if (!finite) return 0;
        for (int c = 0; c < result.analysed; ++c)
        {
            const double* w = samples.data() + static_cast<std::ptrdiff_t>(c) * half;
            for (int i = 1; i < window; ++i)
                FUZZ_CHECK(w[i] == w[0], "a sounding window found silent (\"Empty data!\")");
        }
        return 0;
    }
    const QImage& image = result.image;
    FUZZ_CHECK(image.width() == columns && image.height() == half, "a picture of the wrong size");
    FUZZ_CHECK(image.format() == QImage::Format_Grayscale8, "a picture that is not 8-bit grey");
    bool white = false;
    for (int y = 0; y < half; ++y)
    {
        const uchar* line = image.constScanLine(y);
        for (int c = 0; c < columns; ++c)
        {
            white = white || line[c] >= 254; // 255, or one less by rounding
            FUZZ_CHECK(c < result.analysed || line[c] == 0,
                       "a column not analysed that is not black");
        }
    }
    FUZZ_CHECK(!finite || white, "a picture of finite samples without a white (loudest) bin");
    return 0;
}
