// SPDX-License-Identifier: GPL-3.0-or-later
// Recordings from outside, as the analysis sees them: any bytes taken as
// 16-bit samples at 44100 Hz (at most half a second of them), a first byte
// choosing a scale (so that quiet, loud and constant stretches all occur),
// traced into a frame's curves.
//
// Promises checked: a trace either succeeds or says why, and a trace's
// every point is a finite number within its graph's range.

#include "FuzzSupport.h"
#include "Trace.h"

#include <cmath>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const double scale = std::ldexp(1.0, (data[0] % 40) - 30); // 2^-30 .. 2^9
    const std::size_t n = std::min<std::size_t>((size - 1) / 2, 22050);
    std::vector<double> samples(n);
    for (std::size_t i = 0; i < n; ++i)
    {
        std::int16_t v;
        std::memcpy(&v, data + 1 + 2 * i, 2);
        samples[i] = v * scale;
    }
    TraceResult trace;
    std::string error;
    const bool traced = TraceSamples(samples.data(), static_cast<std::int64_t>(n), trace, error, 1);
    FUZZ_CHECK(traced || !error.empty(), "a refused trace says why");
    if (!traced)
        return 0;
    const ValueRange frequency = trace.Bass ? BassFrequencyRange : FrequencyRange;
    for (int i = 0; i < PointsPerCurve; ++i)
    {
        const double a = trace.Amplitude.m_pData[i], f = trace.Frequency.m_pData[i], d = trace.Distortion.m_pData[i];
        FUZZ_CHECK(std::isfinite(a) && a >= AmplitudeRange.dMin && a <= AmplitudeRange.dMax, "amplitude in range");
        FUZZ_CHECK(std::isfinite(f) && f >= frequency.dMin && f <= frequency.dMax, "frequency in range");
        FUZZ_CHECK(std::isfinite(d) && d >= 0.0 && d <= 1.0, "distortion in range");
    }
    FUZZ_CHECK(trace.VoicedShare >= 0.0 && trace.VoicedShare <= 1.0, "a share");
    return 0;
}
