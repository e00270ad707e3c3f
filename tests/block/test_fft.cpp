// SPDX-License-Identifier: GPL-3.0-or-later
// Tests of the FFT and the spectrum operations of Block: the real transform
// against a naive DFT, the complex transform round trip, the Hann smoothing
// against a time-domain window, power and decibel conversion, and the reuse
// of the twiddle tables.

#include "BLOFFT.h"
#include "Block.h"
#include "BlockTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

using blocktest::AssertText;

namespace
{
constexpr double Pi = 3.14159265358979323846;

std::vector<double> RandomSamples(int n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    std::vector<double> v(n);
    for (double& x : v)
        x = dist(gen);
    return v;
}

Block MakeBlock(const std::vector<double>& v)
{
    Block b(static_cast<int>(v.size()));
    for (size_t i = 0; i < v.size(); ++i)
        b.m_pData[i] = v[i];
    return b;
}

// Plain O(N^2) DFT, X[k] = sum x[n] exp(-2*pi*i*k*n/N), accumulated in long double.
std::vector<std::complex<long double>> NaiveDft(const std::vector<std::complex<double>>& z)
{
    const long long n = static_cast<long long>(z.size());
    std::vector<long double> cosN(n), sinN(n);
    for (long long j = 0; j < n; ++j)
    {
        cosN[j] = std::cos(2.0L * Pi * j / n);
        sinN[j] = std::sin(2.0L * Pi * j / n);
    }
    std::vector<std::complex<long double>> out(n);
    for (long long k = 0; k < n; ++k)
    {
        long double sr = 0.0L, si = 0.0L;
        for (long long m = 0; m < n; ++m)
        {
            // Only the remainder matters, since whole turns of the angle change nothing: with n =
            // 8, k = 3 and m = 5 the product 15 picks entry 7.
            const long long j = (k * m) % n;
            const long double zr = z[m].real(), zi = z[m].imag();
            // z * exp(-i*phi) = (zr*cos + zi*sin) + i*(zi*cos - zr*sin)
            sr += zr * cosN[j] + zi * sinN[j];
            si += zi * cosN[j] - zr * sinN[j];
        }
        out[k] = {sr, si};
    }
    return out;
}

// --- Real FFT against a naive DFT ---------------------------------------------

class RealFftVsDft : public testing::TestWithParam<int>
{
};

// RealFFT leaves N packed values: the real parts of bins 0 to M-1, the Nyquist value at M, and the
// imaginary parts of bins 1 to M-1 from M+1 on. Bin 0 of a real input has no imaginary part, so
// its place is free for the Nyquist value. All are scaled by 2/sqrt(N) against the plain sum.
TEST_P(RealFftVsDft, PackedSpectrumMatchesScaledDft)
{
    const int N = GetParam();
    const int M = N / 2;
    const std::vector<double> x = RandomSamples(N, 1000u + N);
    std::vector<std::complex<double>> z(x.begin(), x.end());
    const auto X = NaiveDft(z);

    Block b = MakeBlock(x);
    b.m_dStep = 1.0 / 44100.0;
    b.RealFFT();

    EXPECT_EQ(b.m_eDomain, dmComp);
    // The step turns from the sample period into 1/(N*step), the distance between bins: 44100/8 =
    // 5512.5 for N = 8.
    EXPECT_DOUBLE_EQ(b.m_dStep, 44100.0 / N);
    const long double scale = 2.0L / std::sqrt(static_cast<long double>(N));
    const double tol = 1e-9;
    for (int k = 0; k < M; ++k)
        EXPECT_NEAR(b.m_pData[k], static_cast<double>(scale * X[k].real()), tol) << "re bin " << k;
    EXPECT_NEAR(b.m_pData[M], static_cast<double>(scale * X[M].real()), tol) << "Nyquist";
    // Starts at 1 because element M belongs to the Nyquist bin; for N = 2 the loop is empty and
    // both elements are already checked.
    for (int k = 1; k < M; ++k)
        EXPECT_NEAR(b.m_pData[M + k], static_cast<double>(scale * X[k].imag()), tol)
            << "im bin " << k;
}

INSTANTIATE_TEST_SUITE_P(Sizes, RealFftVsDft,
                         testing::Values(2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096,
                                         8192));

// --- Worked eight-sample cases ----------------------------------------------------

struct EightSampleCase
{
    const char* name;
    double (*sample)(int n);
    int element;     // the one element that is not zero
    double expected; // its value
};

class EightSamples : public testing::TestWithParam<EightSampleCase>
{
};

// Each input holds a single frequency, so the scaled sum lands in one place. For the constant that
// is 8 * 2/sqrt(8) = 4*sqrt(2) in element 0; the cosine puts half of the 8 on bin 1, giving
// 2*sqrt(2).
TEST_P(EightSamples, GiveOneNonZeroElement)
{
    const EightSampleCase& c = GetParam();
    Block b(8);
    for (int n = 0; n < 8; ++n)
        b.m_pData[n] = c.sample(n);
    b.RealFFT();
    for (int i = 0; i < 8; ++i)
        EXPECT_NEAR(b.m_pData[i], i == c.element ? c.expected : 0.0, 1e-12) << "element " << i;
}

// The sine sums to -4i in bin 1, hence the negative value in element 4 + 1 = 5, while the
// alternating signs sum to 8 at the Nyquist place, element 4.
INSTANTIATE_TEST_SUITE_P(
    Cases, EightSamples,
    testing::Values(EightSampleCase{"Constant", [](int) { return 1.0; }, 0, 4 * std::sqrt(2.0)},
                    EightSampleCase{"Cosine", [](int n) { return std::cos(2 * Pi * n / 8); }, 1,
                                    2 * std::sqrt(2.0)},
                    EightSampleCase{"Sine", [](int n) { return std::sin(2 * Pi * n / 8); }, 5,
                                    -2 * std::sqrt(2.0)},
                    EightSampleCase{"Alternating", [](int n) { return n % 2 ? -1.0 : 1.0; }, 4,
                                    4 * std::sqrt(2.0)}),
    [](const testing::TestParamInfo<EightSampleCase>& info) { return info.param.name; });

TEST(Spectrum, PowerOfImpulseAddsNyquistToBinZero)
{
    Block b(8);
    b.m_pData[0] = 1.0;
    b.Spectrum(false, false);
    EXPECT_EQ(b.m_eDomain, dmPower);
    const double expected[8] = {1.0, 0.5, 0.5, 0.5, 0.0, 0.0, 0.0, 0.0};
    for (int i = 0; i < 8; ++i)
        EXPECT_NEAR(b.m_pData[i], expected[i], 1e-15) << "element " << i;
}

TEST(Spectrum, StepOfSamplePeriodBecomesBinSpacing)
{
    Block b(8192);
    b.m_dStep = 1.0 / 44100.0;
    b.m_dStart = 0.25;
    b.RealFFT();
    EXPECT_DOUBLE_EQ(b.m_dStep, 44100.0 / 8192.0);
    EXPECT_EQ(b.m_dStart, 0.25);
}

TEST(Spectrum, HannDecibelsOfCosinePeakAndNeighbours)
{
    // Ten whole periods fit into the block, so without the window the cosine would fill bin 10
    // alone, with the value A*sqrt(N).
    const int N = 512, M = N / 2, bin = 10;
    const double A = 0.5;
    Block b(N);
    for (int n = 0; n < N; ++n)
        b.m_pData[n] = A * std::cos(2 * Pi * bin * n / N);
    b.Spectrum(true, true);

    EXPECT_EQ(b.m_eDomain, dmPower);
    // The window halves the bin and puts -1/4 of it into both neighbours.
    const double peak = 10 * std::log10(0.25 * A * A * N);
    // A quarter of A*sqrt(N), squared, is A*A*N/16. Here the peak has power 32, about 15.05 dB,
    // and each neighbour 8, about 9.03 dB.
    const double side = 10 * std::log10(0.0625 * A * A * N);
    EXPECT_NEAR(b.m_pData[bin], peak, 1e-9);
    EXPECT_NEAR(b.m_pData[bin - 1], side, 1e-9);
    EXPECT_NEAR(b.m_pData[bin + 1], side, 1e-9);
    EXPECT_LT(b.m_pData[bin + 5], peak - 200.0);
    // The upper half is compared exactly: it must still read zero after the decibel step, which
    // converts only the first half.
    for (int i = M; i < N; ++i)
        EXPECT_EQ(b.m_pData[i], 0.0) << "element " << i;
}

// --- Decibels ------------------------------------------------------------------------

struct DecibelCase
{
    const char* name;
    BlockDomain domain;
    std::vector<double> input;
    std::vector<double> expected;
};

class ToDecibelsCases : public testing::TestWithParam<DecibelCase>
{
};

// Positive values become 10*log10(value) and the rest take the decibels of the smallest positive
// one. In FloorFromLaterValue that is 0.1, so 0 and -3 both become -10. With no positive value
// there is no floor and the data stay as they are.
TEST_P(ToDecibelsCases, ConvertWithFloor)
{
    const DecibelCase& c = GetParam();
    Block b = MakeBlock(c.input);
    b.m_eDomain = c.domain;
    b.ToDecibels();
    EXPECT_EQ(b.m_eDomain, c.domain);
    for (size_t i = 0; i < c.expected.size(); ++i)
        EXPECT_NEAR(b.m_pData[i], c.expected[i], 1e-12) << "element " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ToDecibelsCases,
    testing::Values(
        // the floor is 10*log10(1), and only the first half is converted
        DecibelCase{"PowerFloor", dmPower, {100, 0, 1, 10, 0, 0, 0, 0}, {20, 0, 0, 10, 0, 0, 0, 0}},
        // the floor comes from all input values, also those after the first zero
        DecibelCase{"FloorFromLaterValue", dmReal, {10, 0, 0.1, -3}, {10, -10, -10, -10}},
        DecibelCase{"AllPositive", dmReal, {1, 1000, 0.001}, {0, 30, -30}},
        DecibelCase{"NoPositiveUnchanged", dmReal, {0, -1, 0, -3}, {0, -1, 0, -3}},
        // positive values in the second half of a power block do not count
        DecibelCase{"NoPositiveInPowerHalf",
                    dmPower,
                    {0, -2, 0, 0, 5, 6, 7, 8},
                    {0, -2, 0, 0, 5, 6, 7, 8}}),
    [](const testing::TestParamInfo<DecibelCase>& info) { return info.param.name; });

// --- Complex FFT -----------------------------------------------------------------------

class ComplexFftSizes : public testing::TestWithParam<int>
{
};

TEST_P(ComplexFftSizes, ForwardMatchesDftAndInverseRestoresInput)
{
    const int m = GetParam();
    const int n = 1 << m;
    std::vector<double> sinTable(n), cosTable(n);
    MakeTwiddleTables(n, sinTable.data(), cosTable.data());

    const std::vector<double> re0 = RandomSamples(n, 7u + m);
    const std::vector<double> im0 = RandomSamples(n, 99u + m);
    std::vector<std::complex<double>> z(n);
    for (int i = 0; i < n; ++i)
        z[i] = {re0[i], im0[i]};
    const auto Z = NaiveDft(z);

    std::vector<double> re = re0, im = im0;
    ComplexFFT(m, n, false, re.data(), im.data(), sinTable.data(), cosTable.data());
    // Both directions scale by 1/sqrt(n), so the round trip needs no further factor: for n = 16,
    // 1/4 * 1/4 cancels the 16 that the two sums bring in.
    const long double scale = 1.0L / std::sqrt(static_cast<long double>(n));
    for (int k = 0; k < n; ++k)
    {
        EXPECT_NEAR(re[k], static_cast<double>(scale * Z[k].real()), 1e-9) << "re " << k;
        EXPECT_NEAR(im[k], static_cast<double>(scale * Z[k].imag()), 1e-9) << "im " << k;
    }

    // Forward and inverse share the rotated tables, whose drift keeps the
    // round trip from being exact to more than about 1e-10.
    ComplexFFT(m, n, true, re.data(), im.data(), sinTable.data(), cosTable.data());
    for (int k = 0; k < n; ++k)
    {
        EXPECT_NEAR(re[k], re0[k], 1e-9) << "re " << k;
        EXPECT_NEAR(im[k], im0[k], 1e-9) << "im " << k;
    }
}

// Range leaves out its end, so n runs from 1 to 4096; n = 1 is a transform without stages.
INSTANTIATE_TEST_SUITE_P(Stages, ComplexFftSizes, testing::Range(0, 13));

TEST(TwiddleTables, HoldNegatedSineAndCosine)
{
    for (int n : {1, 2, 8, 1000, 4096})
    {
        std::vector<double> sinTable(n), cosTable(n);
        MakeTwiddleTables(n, sinTable.data(), cosTable.data());
        EXPECT_EQ(cosTable[0], 1.0);
        EXPECT_EQ(sinTable[0], 0.0);
        for (int k = 0; k < n; ++k)
        {
            // the rotation drifts by up to about 1e-10 over 4096 steps
            EXPECT_NEAR(cosTable[k], std::cos(2 * Pi * k / n), 1e-9) << n << " " << k;
            EXPECT_NEAR(sinTable[k], -std::sin(2 * Pi * k / n), 1e-9) << n << " " << k;
        }
    }
}

// Element i must come from the index with i's four bits in reverse order: 3 = 0011 takes 12 =
// 1100, while 6 = 0110 stays in place.
TEST(BitReverse, PermutesIndices)
{
    const int n = 16;
    std::vector<double> re(n), im(n);
    for (int i = 0; i < n; ++i)
    {
        re[i] = i;
        im[i] = -i;
    }
    BitReverse(n, re.data(), im.data());
    for (int i = 0; i < n; ++i)
    {
        const int rev = ((i & 1) << 3) | ((i & 2) << 1) | ((i & 4) >> 1) | ((i & 8) >> 3);
        EXPECT_EQ(re[i], rev);
        EXPECT_EQ(im[i], -rev);
    }
}

TEST(ExactLog2, PowersOfTwo)
{
    for (int m = 0; m <= 30; ++m)
        EXPECT_EQ(ExactLog2(1 << m), m);
}

// --- Hann smoothing ----------------------------------------------------------------------

class HannSmoothSizes : public testing::TestWithParam<int>
{
};

// Multiplying by the Hann window in time equals replacing each bin by half of itself less a
// quarter of both neighbours. One block takes the first way, the other the second, from the same
// samples.
TEST_P(HannSmoothSizes, EqualsTimeDomainWindowInInteriorBins)
{
    const int N = GetParam();
    const int M = N / 2;
    const std::vector<double> x = RandomSamples(N, 5u + N);

    Block windowed = MakeBlock(x);
    // Dividing by N and not N-1 makes the window periodic over the block, which is what keeps the
    // smoothing to exactly three bins.
    for (int n = 0; n < N; ++n)
        windowed.m_pData[n] *= 0.5 - 0.5 * std::cos(2 * Pi * n / N);
    windowed.RealFFT();

    Block smoothed = MakeBlock(x);
    smoothed.RealFFT().HannSmooth();
    EXPECT_EQ(smoothed.m_eDomain, dmComp);

    // The ends differ: bin 0's neighbour below and bin M above are taken as 0,
    // and the Nyquist value sits where bin 0's imaginary part would be.
    EXPECT_NEAR(smoothed.m_pData[1], windowed.m_pData[1], 1e-9);
    // Bin M-1 is left out since its upper neighbour counts as 0 instead of the Nyquist value. Bin
    // 1 has only its real part checked, above, since element M lies just below its imaginary part.
    for (int k = 2; k <= M - 2; ++k)
    {
        EXPECT_NEAR(smoothed.m_pData[k], windowed.m_pData[k], 1e-9) << "re " << k;
        EXPECT_NEAR(smoothed.m_pData[M + k], windowed.m_pData[M + k], 1e-9) << "im " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, HannSmoothSizes, testing::Values(16, 512, 8192));

// --- Table reuse -----------------------------------------------------------------------------

TEST(FFTTables, BuiltOncePerLength)
{
    // The tables are shared by all blocks, and earlier tests may have left some behind; releasing
    // them gives a known start.
    FreeFFTTables();
    EXPECT_EQ(FFTTableLength(), 0);
    // The counter is not set back here, so the test looks at differences only.
    const int before = FFTTableBuildCount();

    Block a(512), b(512), c(1024);
    a.m_pData[3] = 1.0;
    a.Spectrum(true, true);
    // N real samples are transformed as N/2 complex ones, so the table length is half the block
    // size.
    EXPECT_EQ(FFTTableLength(), 256);
    b.Spectrum(true, true);
    EXPECT_EQ(FFTTableBuildCount() - before, 1);
    c.Spectrum(false, false);
    EXPECT_EQ(FFTTableLength(), 512);
    EXPECT_EQ(FFTTableBuildCount() - before, 2);

    FreeFFTTables();
    FreeFFTTables(); // nothing left to release
    EXPECT_EQ(FFTTableLength(), 0);
    Block d(1024);
    d.RealFFT();
    EXPECT_EQ(FFTTableBuildCount() - before, 3);
}

// --- Assertions ----------------------------------------------------------------------------------

TEST(FFTDeathTest, SizeWhoseHalfIsNoPowerOfTwo)
{
    // The halves are 500, 0, 0 and 3, none of them a power of two.
    for (int size : {1000, 0, 1, 6})
    {
        Block b(size);
        EXPECT_DEATH(b.RealFFT(), "Assertion failed: \\(1 << M\\) == N") << "size " << size;
    }
    EXPECT_DEATH(ExactLog2(-4), "Assertion failed: \\(1 << M\\) == N");
}

TEST(FFTDeathTest, HannSmoothNeedsPackedSpectrum)
{
    // The window step is a block operation and reports Block.cpp.
    Block b(8);
    // A new block is not yet dmComp, and a power block is no longer, so smoothing is refused both
    // before the transform and after the power step.
    EXPECT_DEATH(b.HannSmooth(), AssertText("m_eDomain==dmComp"));
    b.m_eDomain = dmPower;
    EXPECT_DEATH(b.HannSmooth(), AssertText("m_eDomain==dmComp"));
}

} // namespace
