// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// An independent spectrogram for the preview tests: every window's spectrum
// by a plain DFT in long double (not the library's FFT), packed, Hann
// smoothed in the frequency domain, squared and turned into decibels as the
// preview defines them, and the grey level each pixel should get. Grey
// levels are compared allowing either neighbour only where the exact value
// lies within a hair of a truncation step, where a last-bit difference of
// two correct computations may fall either way.

#include "Block.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace spectrogramtest
{
constexpr long double Pi = 3.141592653589793238462643383279502884L;

// The decibel half spectrum of x[0..N-1] after removing its mean over all N.
inline std::vector<long double> WindowDecibels(const double* x, int N)
{
    const int M = N / 2;
    long double mean = 0.0L;
    for (int n = 0; n < N; ++n)
        mean += x[n];
    mean /= N;
    std::vector<long double> cosN(N), sinN(N);
    for (int j = 0; j < N; ++j)
    {
        cosN[j] = std::cos(2.0L * Pi * j / N);
        sinN[j] = std::sin(2.0L * Pi * j / N);
    }
    std::vector<long double> re(M), im(M); // the packed spectrum
    const long double scale = 2.0L / std::sqrt(static_cast<long double>(N));
    for (int k = 0; k <= M; ++k)
    {
        long double sr = 0.0L, si = 0.0L;
        for (int n = 0; n < N; ++n)
        {
            const int j = static_cast<int>((std::int64_t(k) * n) % N);
            sr += (x[n] - mean) * cosN[j];
            si -= (x[n] - mean) * sinN[j];
        }
        if (k == M)
            im[0] = sr * scale; // the Nyquist value takes bin 0's imaginary place
        else
        {
            re[k] = sr * scale;
            if (k > 0) im[k] = si * scale;
        }
    }
    auto hann = [M](const std::vector<long double>& v)
    {
        std::vector<long double> out(M);
        for (int k = 0; k < M; ++k)
            out[k] =
                0.5L * v[k] - 0.25L * ((k > 0 ? v[k - 1] : 0.0L) + (k + 1 < M ? v[k + 1] : 0.0L));
        return out;
    };
    const std::vector<long double> hr = hann(re), hi = hann(im);
    std::vector<long double> power(M);
    long double floor = 0.0L;
    for (int k = 0; k < M; ++k)
    {
        power[k] = hr[k] * hr[k] + hi[k] * hi[k];
        if (power[k] > 0.0L && (floor == 0.0L || power[k] < floor)) floor = power[k];
    }
    std::vector<long double> db(M, 0.0L);
    if (floor == 0.0L) return db; // nothing positive: left as it is, 0.0 everywhere
    for (int k = 0; k < M; ++k)
        db[k] = 10.0L * std::log10(power[k] > 0.0L ? power[k] : floor);
    return db;
}

// The exact grey value (before truncation) of every pixel, column-major:
// v[c][j] for bin j of window c; silent windows hold -1 (black).
inline std::vector<std::vector<long double>> ExpectedGrey(const Block& block, int N)
{
    const int half = N / 2;
    const int windows = block.GetSize() / N * 2 - 1;
    std::vector<std::vector<long double>> db(windows);
    long double maximum = -1e30L;
    std::vector<bool> silent(windows);
    for (int c = 0; c < windows; ++c)
    {
        db[c] = WindowDecibels(block.m_pData + c * half, N);
        long double m = db[c][0];
        for (long double v : db[c])
            m = std::max(m, v);
        silent[c] = m == 0.0L;
        if (!silent[c]) maximum = std::max(maximum, m);
    }
    std::vector<std::vector<long double>> grey(windows, std::vector<long double>(half, -1.0L));
    for (int c = 0; c < windows; ++c)
        if (!silent[c])
            for (int j = 0; j < half; ++j)
                grey[c][j] = (db[c][j] + 60.0L - maximum) * 4.25L;
    return grey;
}

// Whether a pixel's grey level is right for the exact value v.
inline bool GreyMatches(int pixel, long double v)
{
    auto level = [](long double x) {
        return x <= 0.0L ? 0 : x >= 255.0L ? 255 : static_cast<int>(x);
    };
    constexpr long double Hair = 1e-6L;
    return pixel == level(v) || pixel == level(v - Hair) || pixel == level(v + Hair);
}
} // namespace spectrogramtest
