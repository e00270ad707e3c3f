// SPDX-License-Identifier: GPL-3.0-or-later
// The 16-bit conversion of rendered blocks and the WAV writers fed chunk by
// chunk or piece by piece: the peak against Block::GetMinMax, the
// conversion against the plain per-sample rule, on short blocks and on ones
// long enough to be shared by threads.

#include "AddressSpace.h"
#include "Block.h"
#include "FileSystemFaults.h"
#include "SixteenBit.h"
#include "WavFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <malloc.h>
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

// Where no thread can be started for it (an address-space limit leaves no
// room for a stack), a stream converts each piece as it is asked for, and
// the conversion in pieces runs on the calling thread: the same values, no
// abort. In a process of its own, whose pool has no threads yet.
#if !defined(__SANITIZE_ADDRESS__)
[[noreturn]] void ConvertWithoutThreads()
{
    const std::vector<double> v = LongRandom(5, 1'000'003);
    const std::int64_t n = static_cast<std::int64_t>(v.size());
    std::vector<std::int16_t> whole(v.size()), pieces(v.size());
    ToSixteenBitPiece(v.data(), n, 0, n, 32767.0, whole.data()); // on this thread
    if (addressspace::LimitToMappedPlus(1 << 20) < 0) std::_Exit(2);
    std::int64_t differ = 0;
    {
        SixteenBitStream stream(v.data(), n, 32767.0, 10'007, n);
        for (std::int64_t k = 0, first = 0; first < n; ++k, first += 10'007)
        {
            const std::int16_t* got = stream.Piece(k);
            for (std::int64_t i = first; i < std::min<std::int64_t>(first + 10'007, n); ++i)
                differ += got[i - first] != whole[i];
        }
    }
    const bool converted =
        ConvertInPieces(v.data(), n, 32767.0, 65536,
                        [&](std::int64_t first, std::int16_t* values, std::int64_t count)
                        {
                            std::copy(values, values + count, pieces.begin() + first);
                            return true;
                        });
    std::fprintf(stderr, "%lld values differ\n", static_cast<long long>(differ));
    std::_Exit(differ == 0 && converted && pieces == whole ? 0 : 1);
}

TEST(SixteenBit, WithoutRoomForThreadsTheCallerConverts)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(ConvertWithoutThreads(), ::testing::ExitedWithCode(0), "^0 values differ");
}

// Without the memory for a piece's buffer the conversion fails with ENOMEM
// instead of ending the program.
[[noreturn]] void ConvertWithoutMemory()
{
    // Large blocks mapped and unmapped whole, and what the heap holds free
    // taken, so that nothing mapped is left for the buffer.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    const std::vector<double> v = LongRandom(6, 4'000'000);
    const std::int64_t n = static_cast<std::int64_t>(v.size());
    for (void* top = sbrk(0); sbrk(0) == top;)
        if (!std::malloc(16 << 10)) break;
    if (addressspace::LimitToMappedPlus(4 << 20) < 0) std::_Exit(2);
    errno = 0;
    std::int64_t handed = 0;
    const bool converted =
        ConvertInPieces(v.data(), n, 32767.0, n, [&](std::int64_t, std::int16_t*, std::int64_t count) {
            handed += count;
            return true;
        });
    std::fprintf(stderr, "%s, %s, %lld handed\n", converted ? "converted" : "failed",
                 std::strerror(errno), static_cast<long long>(handed));
    std::_Exit(0);
}

TEST(SixteenBit, NoMemoryForAPieceFailsWithTheReason)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(ConvertWithoutMemory(), ::testing::ExitedWithCode(0),
                std::string("^failed, ") + std::strerror(ENOMEM) + ", 0 handed");
}
#endif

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

namespace
{

// What ConvertInPieces handed over: each piece's first index and values.
struct Handed
{
    std::mutex lock;
    std::vector<std::pair<std::int64_t, std::vector<std::int16_t>>> pieces;
};

} // namespace

// Every value is handed over exactly once, as the plain rule makes it, in
// pieces that start at multiples of the piece size and are full but for the
// last: at the edges of one piece, of several, and over many threads.
TEST(SixteenBit, PiecesHandOverEveryValueOnce)
{
    const std::vector<double> v = LongRandom(9, 1'500'001);
    const std::pair<std::int64_t, std::int64_t> cases[] = {
        {0, 4096},
        {1, 1},
        {1, 4096},
        {4095, 4096},
        {4096, 4096},
        {4097, 4096},
        {3 * 4096 + 1, 4096},
        {1'500'001, SixteenBitPieceValues(1'500'001)},
        {1'500'001, 7}};
    for (const auto& [n, piece] : cases)
    {
        SCOPED_TRACE(testing::Message() << n << " values in pieces of " << piece);
        Handed handed;
        const bool all =
            ConvertInPieces(v.data(), n, 32767.0, piece,
                            [&](std::int64_t first, std::int16_t* values, std::int64_t count)
                            {
                                const std::lock_guard<std::mutex> hold(handed.lock);
                                handed.pieces.emplace_back(
                                    first, std::vector<std::int16_t>(values, values + count));
                                return true;
                            });
        EXPECT_TRUE(all);
        EXPECT_EQ(static_cast<std::int64_t>(handed.pieces.size()),
                  n == 0 ? 0 : (n + piece - 1) / piece);
        std::vector<int> seen(static_cast<std::size_t>(n), 0);
        std::int64_t differ = 0, misplaced = 0;
        for (const auto& [first, values] : handed.pieces)
        {
            const auto count = static_cast<std::int64_t>(values.size());
            misplaced += first % piece != 0 || count != std::min(piece, n - first);
            for (std::int64_t i = 0; i < count && first + i < n; ++i)
            {
                ++seen[static_cast<std::size_t>(first + i)];
                differ += values[static_cast<std::size_t>(i)] !=
                          PlainSample(v[static_cast<std::size_t>(first + i)], 32767.0);
            }
        }
        EXPECT_EQ(misplaced, 0);
        EXPECT_EQ(differ, 0);
        EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), n);
    }
}

// A put that fails stops the pieces: no thread takes another, and the
// conversion says so.
TEST(SixteenBit, FailedPieceStopsTheOthers)
{
    const std::vector<double> v = LongRandom(10, 4'000'000);
    std::atomic<int> calls{0};
    const bool all =
        ConvertInPieces(v.data(), static_cast<std::int64_t>(v.size()), 32767.0, 4096,
                        [&](std::int64_t, std::int16_t*, std::int64_t) { return ++calls != 3; });
    EXPECT_FALSE(all);
    // The threads busy when the third failed each finish the piece they hold.
    EXPECT_LE(calls.load(), 3 + SixteenBitThreads(static_cast<std::int64_t>(v.size())));
}

// The pieces are sized to the work: a tiny conversion holds the smallest
// piece, a realistic one (six 2.5 s frames, 3 steps) about a sixteenth of
// its 16-bit values at once, a large one pieces of SixteenBitMaxPiece.
TEST(SixteenBit, PiecesAreSizedToTheWork)
{
    EXPECT_EQ(SixteenBitPieceValues(1), 4096);
    EXPECT_EQ(SixteenBitThreads(1), 1);
    const std::int64_t realistic = 1'780'535;
    const std::int64_t held = SixteenBitThreads(realistic) * SixteenBitPieceValues(realistic);
    EXPECT_LE(held, realistic / 16 + SixteenBitThreads(realistic));
    EXPECT_GE(held, realistic / 16);
    EXPECT_EQ(SixteenBitPieceValues(220'941'000), SixteenBitMaxPiece);
}

namespace
{

// The bytes of a file.
std::vector<unsigned char> Bytes(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint32_t U32(const std::vector<unsigned char>& b, std::size_t at)
{
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

} // namespace

// Written at their places from the doubles, the file is the 44-byte header
// of 16-bit mono at the rate and the values by the plain rule, little-endian:
// no values, one, a few, and enough for many threads and pieces.
TEST(WavFile, WrittenAtPlacesIsTheHeaderAndTheConversion)
{
    const std::vector<double> v = LongRandom(11, 2'100'003);
    const fs::path file =
        fs::temp_directory_path() / ("cvn_at_" + std::to_string(::getpid()) + ".wav");
    for (const std::int64_t n :
         {std::int64_t{0}, std::int64_t{1}, std::int64_t{4097}, std::int64_t{2'100'003}})
    {
        SCOPED_TRACE(n);
        const double scale = 32767.0 / 0.75;
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        EXPECT_TRUE(WriteWavAtFromDoubles(fd, 22050, v.data(), n, scale));
        EXPECT_EQ(::close(fd), 0);
        const std::vector<unsigned char> b = Bytes(file);
        ASSERT_EQ(b.size(), static_cast<std::size_t>(44 + 2 * n));
        EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
        EXPECT_EQ(U32(b, 4), 2 * n + 36);
        EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
        EXPECT_EQ(U32(b, 16), 16u);
        EXPECT_EQ(U32(b, 20), 1u | 1u << 16);  // PCM, one channel
        EXPECT_EQ(U32(b, 24), 22050u);         // rate
        EXPECT_EQ(U32(b, 28), 44100u);         // bytes per second
        EXPECT_EQ(U32(b, 32), 2u | 16u << 16); // block align, bits
        EXPECT_EQ(std::string(b.begin() + 36, b.begin() + 40), "data");
        EXPECT_EQ(U32(b, 40), 2 * n);
        std::int64_t differ = 0;
        for (std::int64_t i = 0; i < n; ++i)
            differ += static_cast<std::int16_t>(b[44 + 2 * i] | b[45 + 2 * i] << 8) !=
                      PlainSample(v[static_cast<std::size_t>(i)], scale);
        EXPECT_EQ(differ, 0);
    }
    fs::remove(file);
}

// A write that fails part way (here a file size limit, as a full disk)
// is reported with the system's reason.
TEST(WavFile, WriteAtPlacesThatFailsSaysWhy)
{
    const std::vector<double> v = LongRandom(12, 2'000'000);
    const fs::path file =
        fs::temp_directory_path() / ("cvn_at_fail_" + std::to_string(::getpid()) + ".wav");
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    bool written = true;
    int error = 0;
    {
        const testfs::FileSizeLimit limit(1 << 20);
        written = WriteWavAtFromDoubles(fd, 44100, v.data(), static_cast<std::int64_t>(v.size()),
                                        32767.0);
        error = errno;
    }
    ::close(fd);
    fs::remove(file);
    EXPECT_FALSE(written);
    EXPECT_EQ(error, EFBIG);
}
