// The 16-bit conversion of rendered blocks and the WAV writer fed chunk by
// chunk: the peak against Block::GetMinMax, the conversion against the
// plain per-sample rule, on short blocks and on ones long enough to be
// shared by threads.

#include "Block.h"
#include "SixteenBit.h"
#include "WavFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

namespace
{

const double Inf = std::numeric_limits<double>::infinity();
const double NaN = std::numeric_limits<double>::quiet_NaN();

// The peak as a wave signal took it from GetMinMax.
double MinMaxPeak(const std::vector<double>& v)
{
    Block b(static_cast<int>(v.size()));
    std::copy(v.begin(), v.end(), b.m_pData);
    BlockExtrema e{};
    b.GetMinMax(e, 0, -1);
    double peak = e.dMax;
    if (std::fabs(e.dMin) > peak) peak = std::fabs(e.dMin);
    return peak;
}

// The plain rule for one value: scaled, truncated where it lies within
// -32767..32767, else its sign's end of the range (0 for NaN).
std::int16_t PlainSample(double x, double scale)
{
    const double v = x * scale;
    if (v >= -32767.0 && v <= 32767.0) return static_cast<std::int16_t>(v);
    return v > 0 ? 32767 : v < 0 ? -32767 : 0;
}

// Random values of a spread of magnitudes, long enough for several threads.
std::vector<double> LongRandom(std::uint32_t seed, std::size_t n)
{
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    std::vector<double> v(n);
    for (double& x : v)
        x = value(random);
    return v;
}

struct PeakCase
{
    const char* name;
    std::vector<double> values;
};

class SixteenBitPeakTest : public ::testing::TestWithParam<PeakCase>
{
};

} // namespace

TEST_P(SixteenBitPeakTest, AsGetMinMaxFindsIt)
{
    const std::vector<double>& v = GetParam().values;
    const double expected = MinMaxPeak(v);
    const double got = SixteenBitPeak(v.data(), static_cast<std::int64_t>(v.size()));
    if (std::isnan(expected))
        EXPECT_TRUE(std::isnan(got));
    else
        EXPECT_EQ(got, expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, SixteenBitPeakTest,
                         ::testing::Values(PeakCase{"Mixed", {0.25, -1.0, 0.999}},
                                           PeakCase{"AllNegative", {-2.0, -1.0, -0.5}},
                                           PeakCase{"AllPositive", {0.5, 3.0, 1.0}},
                                           PeakCase{"Silent", {0.0, -0.0, 0.0}},
                                           PeakCase{"FirstNaNIsKept", {NaN, 1.0, -3.0}},
                                           PeakCase{"LaterNaNPassedOver", {1.0, NaN, -3.0}},
                                           PeakCase{"Infinite", {1.0, -Inf, 2.0}},
                                           PeakCase{"OneValue", {-0.125}},
                                           PeakCase{"Long", LongRandom(1, 3'000'001)},
                                           []
                                           {
                                               // The loudest value in the last element, past every
                                               // whole slice.
                                               std::vector<double> v = LongRandom(2, 1'500'007);
                                               v.back() = -1.5;
                                               v[v.size() / 2] = NaN;
                                               return PeakCase{"LongLoudestLast", v};
                                           }()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SixteenBit, EmptyBlockHasNoPeak)
{
    EXPECT_EQ(SixteenBitPeak(nullptr, 0), 0.0);
}

// Each value as the plain rule makes it: values at and beside truncation
// steps, the ends of the range, infinities and NaN, and a long random block
// shared by threads.
TEST(SixteenBit, ConversionFollowsThePlainRule)
{
    std::vector<double> v = {0.0,
                             -0.0,
                             1.0,
                             -1.0,
                             0.5,
                             -0.5,
                             16383.5 / 32767.0,
                             std::nextafter(1.0, 2.0),
                             -std::nextafter(1.0, 2.0),
                             1e300,
                             -1e300,
                             Inf,
                             -Inf,
                             NaN};
    for (int k = -5; k <= 5; ++k)
    {
        const double step = k / 32767.0;
        v.insert(v.end(), {step, std::nextafter(step, 1.0), std::nextafter(step, -1.0)});
    }
    const std::vector<double> random = LongRandom(3, 2'000'003);
    v.insert(v.end(), random.begin(), random.end());
    for (const double scale : {32767.0, 32767.0 / 0.999, 1.0})
    {
        SCOPED_TRACE(scale);
        std::vector<std::int16_t> out(v.size(), 12345);
        ToSixteenBit(v.data(), static_cast<std::int64_t>(v.size()), scale, out.data());
        int differ = 0;
        for (std::size_t i = 0; i < v.size(); ++i)
            differ += out[i] != PlainSample(v[i], scale);
        EXPECT_EQ(differ, 0);
    }
}

// A stream gives every piece as the whole conversion makes it, the last one
// short, for blocks of fewer pieces than its ring and of many more, zeros
// past the sounding length; one left after a few pieces stops its threads.
TEST(SixteenBit, StreamGivesThePiecesOfTheWholeConversion)
{
    const std::vector<double> v = LongRandom(4, 1'000'003);
    std::vector<std::int16_t> whole(v.size());
    ToSixteenBit(v.data(), static_cast<std::int64_t>(v.size()), 32767.0, whole.data());
    // A sounding length short of the block: the values from there on come
    // out as zeros, although the block holds sound there.
    const std::int64_t n = static_cast<std::int64_t>(v.size());
    for (const std::int64_t sounding : {n, std::int64_t{500'001}})
        for (const std::int64_t piece : {std::int64_t{400'000}, std::int64_t{10'007}})
        {
            SCOPED_TRACE(piece);
            SCOPED_TRACE(sounding);
            SixteenBitStream stream(v.data(), n, 32767.0, piece, sounding);
            std::int64_t differ = 0;
            for (std::int64_t k = 0, first = 0; first < n; ++k, first += piece)
            {
                const std::int16_t* got = stream.Piece(k);
                for (std::int64_t i = first; i < std::min<std::int64_t>(first + piece, n); ++i)
                    differ += got[i - first] != (i < sounding ? whole[i] : 0);
            }
            EXPECT_EQ(differ, 0);
        }
    SixteenBitStream left(v.data(), static_cast<std::int64_t>(v.size()), 32767.0, 1000,
                          static_cast<std::int64_t>(v.size()));
    EXPECT_EQ(left.Piece(0)[0], whole[0]);
    EXPECT_EQ(left.Piece(1)[5], whole[1005]);
}

// The writer asks its source for consecutive chunks of at most
// WavChunkValues values and writes them as one data chunk after the header.
TEST(WavFile, StreamedChunksMakeOneDataChunk)
{
    const std::int64_t n = 2 * WavChunkValues + 5;
    const fs::path file =
        fs::temp_directory_path() / ("cvn_stream_" + std::to_string(::getpid()) + ".wav");
    std::FILE* stream = std::fopen(file.c_str(), "wb");
    ASSERT_NE(stream, nullptr);
    std::int64_t expectedFirst = 0;
    int chunks = 0;
    WavFormatFields format;
    format.nSamplesPerSec = 44100;
    const bool written =
        WriteWavStream(stream, format, n,
                 [&](std::int64_t first, std::int64_t count, std::int16_t* scratch)
                 {
                     EXPECT_EQ(first, expectedFirst);
                     EXPECT_LE(count, WavChunkValues);
                     expectedFirst += count;
                     ++chunks;
                     for (std::int64_t i = 0; i < count; ++i)
                         scratch[i] = static_cast<std::int16_t>((first + i) * 7919 % 65536 - 32768);
                     return scratch;
                 });
    EXPECT_EQ(std::fclose(stream), 0);
    EXPECT_TRUE(written);
    EXPECT_EQ(chunks, static_cast<int>((n + WavChunkValues - 1) / WavChunkValues));
    std::ifstream in(file, std::ios::binary);
    const std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(in),
                                           std::istreambuf_iterator<char>()};
    fs::remove(file);
    ASSERT_EQ(bytes.size(), static_cast<std::size_t>(44 + 2 * n));
    EXPECT_EQ(bytes[40] | bytes[41] << 8 | bytes[42] << 16 |
                  static_cast<std::uint32_t>(bytes[43]) << 24,
              2 * n);
    std::int64_t differ = 0;
    for (std::int64_t i = 0; i < n; ++i)
    {
        const auto v = static_cast<std::int16_t>(bytes[44 + 2 * i] | bytes[45 + 2 * i] << 8);
        differ += v != static_cast<std::int16_t>(i * 7919 % 65536 - 32768);
    }
    EXPECT_EQ(differ, 0);
}
