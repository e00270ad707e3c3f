// SPDX-License-Identifier: GPL-3.0-or-later
// The spectrum operations give the same bits as the transform written out
// plainly, operation for operation in the order that defines them: tables
// by rotation, bit reversal, radix-2 stages with the four trivial twiddles
// applied without tables, the scaling, the split of the real spectrum, the
// Hann smoothing, the power and the decibels. Every size of the program's
// range, random data and data with signed zeros, tiny and huge values and
// infinities; every bit of every value must match (NaNs only as NaNs).

#include "BLOFFT.h"
#include "Block.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace
{
namespace plain
{
constexpr double Pi = 3.14159265358979323846;
// Fifteen digits only, so this is not the double nearest to the square root of one half; computing
// it instead would change the last bits of results.
constexpr double R = 0.707106781186548;

// Each entry is the one before turned by the first step, so s holds the negated sine and rounding
// errors add up along the table. That drift belongs to the expected bits; calling std::cos for
// each entry would not reproduce it.
void Tables(int n, std::vector<double>& s, std::vector<double>& c)
{
    s.resize(n);
    c.resize(n);
    const double cs = std::cos(2 * Pi / n);
    const double sn = -std::sqrt(1 - cs * cs);
    double cv = 1.0, sv = 0.0;
    for (int k = 0; k < n; ++k)
    {
        c[k] = cv;
        s[k] = sv;
        const double cNext = cv * cs - sv * sn;
        const double sNext = cv * sn + sv * cs;
        cv = cNext;
        sv = sNext;
    }
}

void Transform(int m, int n, bool bInverse, std::vector<double>& re, std::vector<double>& im,
               const std::vector<double>& s, const std::vector<double>& c)
{
    // j is i with its bits reversed, counted up by carrying from the top bit down: for n = 8 it
    // runs 0, 4, 2, 6, 1, 5, 3. The test i < j swaps each pair once. The last index maps to itself
    // and is left out, as the carry loop below would never end there.
    for (int i = 0, j = 0; i < n - 1; ++i)
    {
        if (i < j)
        {
            std::swap(re[i], re[j]);
            std::swap(im[i], im[j]);
        }
        int k = n / 2;
        while (k <= j)
        {
            j -= k;
            k /= 2;
        }
        j += k;
    }
    // The inverse is the forward transform between two conjugations; the second one is the
    // negative f at the end.
    if (bInverse)
        for (int i = 0; i < n; ++i)
            im[i] = -im[i];
    for (int stage = 1; stage <= m; ++stage)
    {
        // b is the distance between the two inputs of a butterfly and L the group length; for n =
        // 8 the second stage has b = 2, L = 4 and takes every second table entry.
        const int b = 1 << (stage - 1), L = 2 * b, stride = n / L;
        for (int j = 0; j < b; ++j)
            for (int k = j; k < n; k += L)
            {
                const double xr = re[k + b], xi = im[k + b];
                double tr, ti;
                // Twiddles for turns of 0, 45, 90 and 135 degrees skip the tables. Besides
                // avoiding their drift, this matters for infinities: a product with a table zero
                // would give NaN.
                if (j == 0)
                    tr = xr, ti = xi;
                else if (stage > 2 && j == b / 4)
                    tr = (xr + xi) * R, ti = (xi - xr) * R;
                else if (stage > 1 && j == b / 2)
                    tr = xi, ti = -xr;
                else if (stage > 2 && j == 3 * b / 4)
                    tr = -R * (xr - xi), ti = -R * (xr + xi);
                else
                {
                    const double wr = c[j * stride], wi = s[j * stride];
                    tr = wr * xr - wi * xi;
                    ti = wr * xi + wi * xr;
                }
                re[k + b] = re[k] - tr;
                im[k + b] = im[k] - ti;
                re[k] = re[k] + tr;
                im[k] = im[k] + ti;
            }
    }
    double f = 1 / std::sqrt(static_cast<double>(n));
    if (bInverse) f = -f;
    for (int i = 0; i < n; ++i)
    {
        re[i] *= std::fabs(f);
        im[i] *= f;
    }
}

// Block::RealFFT of x, as the elements it leaves.
std::vector<double> RealFFT(const std::vector<double>& x)
{
    const int N = static_cast<int>(x.size()), M = N / 2;
    int m = 0;
    while ((1 << m) < M)
        ++m;
    std::vector<double> s, c, re(M + 1), im(M + 1);
    Tables(M, s, c);
    // Sums the samples with alternating sign, one operation at a time, which is the Nyquist value
    // before scaling.
    double alt = 0.0;
    for (int i = 0; i < M; ++i)
    {
        re[i] = x[2 * i];
        im[i] = x[2 * i + 1];
        alt += x[2 * i];
        alt -= x[2 * i + 1];
    }
    Transform(m, M, false, re, im, s, c);
    const double sqrt2 = std::sqrt(2.0), h = 1 / sqrt2;
    std::vector<double> outRe(M + 1), outIm(M + 1);
    outRe[0] = (re[0] + im[0]) / sqrt2;
    outIm[0] = 0.0;
    for (int k = 1; k < M; ++k)
    {
        const int mk = M - k;
        // The split turns by pi*k/M, half the table's step, so even k finds entry k/2 and odd k
        // falls between entries: with M = 8, k = 4 reads entry 2 and k = 5 computes cos(5*pi/8).
        const double cw = k % 2 == 0 ? c[k / 2] : std::cos(Pi * k / M);
        const double sw = k % 2 == 0 ? s[k / 2] : -std::sin(Pi * k / M);
        // Sums and differences with the mirrored bin separate the spectra of the even and odd
        // samples. The order of the additions below is part of the result, as regrouping would
        // round differently.
        const double sr = re[k] + re[mk], si = im[k] + im[mk];
        const double dr = re[k] - re[mk], di = im[k] - im[mk];
        outRe[k] = (cw * si + sr + sw * dr) * h;
        outIm[k] = (sw * si + di - cw * dr) * h;
    }
    std::vector<double> y(N);
    for (int i = 0; i < M; ++i)
    {
        y[i] = outRe[i];
        y[M + i] = outIm[i];
    }
    y[0] = 2.0 * y[0];
    y[M] = 2.0 * alt / std::sqrt(static_cast<double>(2 * M));
    return y;
}

// RealFFT, then the optional Hann smoothing, the power and the optional decibels.
std::vector<double> Spectrum(const std::vector<double>& x, bool bHann, bool bDecibel)
{
    std::vector<double> y = RealFFT(x);
    const int N = static_cast<int>(y.size()), M = N / 2;
    if (bHann)
        for (int half = 0; half < 2; ++half)
        {
            double* v = y.data() + half * M;
            // prev keeps the unsmoothed value, because v[k] is overwritten before its successor
            // needs it; values 0, 8, 0, 0 become -2, 4, -2, 0. Each half starts again from 0, so
            // nothing crosses from the real to the imaginary parts.
            double prev = 0.0;
            for (int k = 0; k < M; ++k)
            {
                const double cur = v[k];
                const double next = k + 1 < M ? v[k + 1] : 0.0;
                v[k] = 0.5 * cur - 0.25 * (prev + next);
                prev = cur;
            }
        }
    for (int k = 0; k < M; ++k)
        y[k] = y[k] * y[k] + y[M + k] * y[M + k];
    for (int k = M; k < N; ++k)
        y[k] = 0.0;
    if (bDecibel)
    {
        bool bNonPositive = false, bAny = false;
        double least = 0.0;
        for (int i = 0; i < M; ++i)
            if (y[i] > 0.0)
            {
                if (!bAny || y[i] < least) least = y[i];
                bAny = true;
            }
            else
                bNonPositive = true;
        // Without positive values there is no floor and y stays unchanged. Otherwise zeros and
        // NaNs get the least positive value's decibels: 100, 0, 1, 10 become 20, 0, 0, 10.
        if (bAny || !bNonPositive)
            for (int i = 0; i < M; ++i)
                y[i] = y[i] > 0.0 ? 10 * std::log10(y[i]) : 10 * std::log10(least);
    }
    return y;
}
} // namespace plain

// Same bits, or both NaN.
bool SameBits(double a, double b)
{
    if (std::isnan(a) && std::isnan(b)) return true;
    // Comparing bits tells 0.0 from -0.0, which == would not.
    std::uint64_t ua, ub;
    std::memcpy(&ua, &a, 8);
    std::memcpy(&ub, &b, 8);
    return ua == ub;
}

// Random samples of a few kinds: plain noise, noise of mixed magnitudes with
// signed zeros, and noise with a few huge values and infinities.
std::vector<double> Samples(int n, int kind, unsigned seed)
{
    std::mt19937_64 gen(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> x(n);
    for (int i = 0; i < n; ++i)
    {
        x[i] = u(gen);
        if (kind == 1)
        {
            // Kind 1 makes about one sixth each 0.0, -0.0 and values too small for a normal
            // double; the other half is scaled by powers of two from -100 to 99.
            const int pick = static_cast<int>(gen() % 6);
            x[i] = pick == 0   ? 0.0
                   : pick == 1 ? -0.0
                   : pick == 2 ? x[i] * 1e-310
                               : x[i] * std::ldexp(1.0, static_cast<int>(gen() % 200) - 100);
        }
        else if (kind == 2 && gen() % 17 == 0)
            x[i] = gen() % 3 == 0 ? std::numeric_limits<double>::infinity() * x[i] : x[i] * 1e300;
    }
    return x;
}

class SpectrumBits : public testing::TestWithParam<int>
{
};

TEST_P(SpectrumBits, EveryOperationGivesThePlainTransformsBits)
{
    const int N = GetParam();
    for (int kind = 0; kind < 3; ++kind)
        for (unsigned seed = 1; seed <= 3; ++seed)
        {
            const std::vector<double> x = Samples(N, kind, seed * 7919u + N);
            Block block(N);
            for (int mode = 0; mode < 5; ++mode)
            {
                // The transform works in place and changes the domain, so each mode reloads both
                // the samples and dmReal into the shared block.
                std::copy(x.begin(), x.end(), block.m_pData);
                block.m_eDomain = dmReal;
                block.m_dStep = 1.0;
                std::vector<double> expected;
                if (mode == 0)
                {
                    block.RealFFT();
                    expected = plain::RealFFT(x);
                }
                else
                {
                    // Bit 0 of the mode asks for the Hann step and bit 1 for decibels, so mode 3
                    // does both.
                    const bool bHann = mode & 1, bDecibel = mode & 2;
                    block.Spectrum(bHann, bDecibel);
                    expected = plain::Spectrum(x, bHann, bDecibel);
                    if (mode == 4) // the steps one by one
                    {
                        std::copy(x.begin(), x.end(), block.m_pData);
                        block.m_eDomain = dmReal;
                        block.RealFFT().HannSmooth().ToPowerSpectrum().ToDecibels();
                        expected = plain::Spectrum(x, true, true);
                    }
                }
                int wrong = 0;
                for (int i = 0; i < N; ++i)
                    if (!SameBits(block.m_pData[i], expected[i]) && ++wrong <= 3)
                        ADD_FAILURE() << "N " << N << " kind " << kind << " seed " << seed
                                      << " mode " << mode << " element " << i << ": "
                                      << block.m_pData[i] << " instead of " << expected[i];
                ASSERT_EQ(wrong, 0);
            }
        }
}

INSTANTIATE_TEST_SUITE_P(Sizes, SpectrumBits,
                         testing::Values(2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 8192,
                                         16384));

TEST(ComplexFFTBits, ForwardAndInverseGiveThePlainTransformsBits)
{
    for (int m = 0; m <= 12; ++m)
    {
        const int n = 1 << m;
        std::vector<double> s, c;
        // Both sides get the same tables, so a difference can only come from the transform.
        plain::Tables(n, s, c);
        const std::vector<double> a = Samples(n, 1, 11u + m), b = Samples(n, 0, 23u + m);
        for (bool bInverse : {false, true})
        {
            std::vector<double> re = a, im = b, pre = a, pim = b;
            ComplexFFT(m, n, bInverse, re.data(), im.data(), s.data(), c.data());
            plain::Transform(m, n, bInverse, pre, pim, s, c);
            for (int i = 0; i < n; ++i)
            {
                ASSERT_TRUE(SameBits(re[i], pre[i])) << "n " << n << " re " << i << " " << bInverse;
                ASSERT_TRUE(SameBits(im[i], pim[i])) << "n " << n << " im " << i << " " << bInverse;
            }
        }
    }
}
} // namespace
