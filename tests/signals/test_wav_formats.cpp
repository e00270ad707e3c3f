// SPDX-License-Identifier: GPL-3.0-or-later
// The production WAV formats written from a rendering's doubles: 24-bit PCM
// (extensible) and 32-bit float. Headers and encodings against bytes worked
// out by hand; whole files read back by Python (a chunk walker of its own)
// and by sox, equal to the doubles within each format's precision.

#include "Block.h"
#include "WavFile.h"
#include "WavFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

namespace
{

using Bytes = std::vector<std::uint8_t>;

// Joins the parts in their given order. The initializer_list of Bytes lets a call mix Tag results
// with plain brace lists of numbers, so an expected file reads field by field; an empty part adds
// nothing.
Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Takes exactly four characters and no terminating null, so a shorter RIFF name has to carry its
// own padding, as "fmt " does with its trailing space.
Bytes Tag(const char* tag)
{
    return Bytes(tag, tag + 4);
}

// Reads through streambuf iterators because formatted extraction would skip bytes that look like
// white space. A file that cannot be opened gives an empty vector, which then fails the comparison
// in the calling test.
Bytes FileBytes(const fs::path& file)
{
    std::ifstream f(file, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Owns a folder for the length of one test. It must be created inside a running test, since the
// path uses the current test's name; together with the process id that keeps parallel runs apart.
class ScratchDir
{
public:
    ScratchDir()
        : m_path(fs::temp_directory_path() /
                 ("cvn_wavfmt_" + std::to_string(::getpid()) + "_" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name()))
    {
        // Clears what an earlier run with the same process id may have left, so that checks for
        // absent files start from an empty folder.
        fs::remove_all(m_path);
        // A parameterised test's name contains a slash, as in ".../S24", so the path can be two
        // levels deep and both have to be made.
        fs::create_directories(m_path);
    }
    ~ScratchDir()
    {
        // With an error code a failed clean-up is ignored; the throwing overload could end the
        // program from inside a destructor.
        std::error_code ec;
        fs::remove_all(m_path, ec);
    }
    // Only builds the path. Nothing is created, so a name such as "missing/x.wav" points into a
    // folder that does not exist.
    fs::path operator/(const char* name) const { return m_path / name; }

private:
    fs::path m_path;
};

// 24-bit mono at 44100 Hz, 3 samples: 9 data bytes and a pad byte.
const Bytes S24Header3 = Cat({Tag("RIFF"),
                              {82, 0, 0, 0},
                              Tag("WAVE"),
                              Tag("fmt "),
                              {40, 0, 0, 0},
                              {0xFE, 0xFF, 1, 0},         // extensible, mono
                              {0x44, 0xAC, 0, 0},         // 44100
                              {0xCC, 0x04, 0x02, 0},      // 132300 bytes per second
                              {3, 0, 24, 0},              // align, bits
                              {22, 0, 24, 0, 4, 0, 0, 0}, // cbSize, valid bits, front centre
                              {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00,
                               0xAA, 0x00, 0x38, 0x9B, 0x71}, // PCM sub-format
                              Tag("fact"),
                              {4, 0, 0, 0},
                              {3, 0, 0, 0}, // sample frames
                              Tag("data"),
                              {9, 0, 0, 0}});

// 32-bit float mono at 48000 Hz, 2 samples.
const Bytes F32Header2 = Cat({Tag("RIFF"),
                              {58, 0, 0, 0},
                              Tag("WAVE"),
                              Tag("fmt "),
                              {18, 0, 0, 0},
                              {3, 0, 1, 0},          // IEEE float, mono
                              {0x80, 0xBB, 0, 0},    // 48000
                              {0x00, 0xEE, 0x02, 0}, // 192000 bytes per second
                              {4, 0, 32, 0, 0, 0},   // align, bits, cbSize
                              Tag("fact"),
                              {4, 0, 0, 0},
                              {2, 0, 0, 0},
                              Tag("data"),
                              {8, 0, 0, 0}});

} // namespace

TEST(WavFormats, HeadersAreTheHandWrittenBytes)
{
    // The RIFF size counts what follows its own field: a 68-byte header less 8, plus 9 data bytes
    // and the pad, gives 70. The data size stays 9, without the pad. For the float header it is 58
    // - 8 + 8 = 58.
    EXPECT_EQ(BuildWavHeader(WavSampleFormat::S24, 44100, 3), S24Header3);
    EXPECT_EQ(BuildWavHeader(WavSampleFormat::F32, 48000, 2), F32Header2);
    EXPECT_EQ(BuildWavHeader(WavSampleFormat::S16, 44100, 5).size(), 44u);
}

TEST(WavFormats, LargestCountsStillFitTheRiffSize)
{
    // 3 n + pad + 72 and 4 n + 50 at most 2^32 - 1.
    EXPECT_EQ(WavMaxSampleCount(WavSampleFormat::S24), 1431655740);
    EXPECT_EQ(WavMaxSampleCount(WavSampleFormat::F32), 1073741811);
    const Bytes h = BuildWavHeader(WavSampleFormat::S24, 44100, 1431655740);
    EXPECT_EQ(Bytes(h.begin() + 4, h.begin() + 8), (Bytes{0xFC, 0xFF, 0xFF, 0xFF}));
    const Bytes f = BuildWavHeader(WavSampleFormat::F32, 44100, 1073741811);
    EXPECT_EQ(Bytes(f.begin() + 4, f.begin() + 8), (Bytes{0xFE, 0xFF, 0xFF, 0xFF}));
}

TEST(WavFormats, ParsesTheThreeNames)
{
    struct Case
    {
        const char* text;
        bool bOk;
        WavSampleFormat eFormat;
    };
    // Names match in lower case only, and an unknown or empty text is refused. The empty braces of
    // the refused rows are fillers that are not compared.
    const Case cases[] = {{"s16", true, WavSampleFormat::S16},
                          {"s24", true, WavSampleFormat::S24},
                          {"f32", true, WavSampleFormat::F32},
                          {"S24", false, {}},
                          {"f64", false, {}},
                          {"", false, {}}};
    for (const Case& c : cases)
    {
        WavSampleFormat eFormat = WavSampleFormat::S16;
        EXPECT_EQ(ParseWavSampleFormat(c.text, eFormat), c.bOk) << c.text;
        // After a refusal the output value is left unchecked, so callers should go by the returned
        // bool.
        if (c.bOk)
        {
            EXPECT_EQ(eFormat, c.eFormat) << c.text;
        }
    }
}

// Truncation toward zero at 8388607 / peak; out-of-range values held at
// the ends, NaN as 0.
TEST(WavFormats, S24EncodingTruncatesTowardZero)
{
    struct Case
    {
        double value;
        double peak;
        std::int32_t expected;
    };
    // Both ends are 8388607 in magnitude, so -8388608 is not produced: -3.0 with peak 0.5 scales
    // far below the range and is held at -8388607.
    const Case cases[] = {
        {1.0, 1.0, 8388607},
        {-1.0, 1.0, -8388607},
        {0.5, 1.0, 4194303},          // 4194303.5
        {-0.25, 1.0, -2097151},       // -2097151.75
        {0.3, 1.0, 2516582},          // 2516582.1
        {-0.99999999, 1.0, -8388606}, // -8388606.92
        {1e-9, 1.0, 0},
        {-2.0, 4.0, -4194303},
        {1.0, 0.5, 8388607},
        {-3.0, 0.5, -8388607},
        {std::numeric_limits<double>::quiet_NaN(), 1.0, 0},
    };
    for (const Case& c : cases)
    {
        std::uint8_t out[3] = {};
        // EncodeS24 takes the finished scale, not the peak. For -2.0 with peak 4.0 the scale is
        // 2097151.75 and the product -4194303.5, which truncates to -4194303.
        EncodeS24(&c.value, 1, 8388607.0 / c.peak, out);
        // Joins the three bytes, low byte first, and copies the sign bit into the top byte. The
        // bytes 01 00 E0 give 0x00E00001; bit 7 of E0 is set, so the result is 0xFFE00001, which
        // is -2097151.
        const std::int32_t got = static_cast<std::int32_t>(
            static_cast<std::uint32_t>(out[0]) | static_cast<std::uint32_t>(out[1]) << 8 |
            static_cast<std::uint32_t>(out[2]) << 16 | (out[2] & 0x80 ? 0xFF000000u : 0u));
        EXPECT_EQ(got, c.expected) << c.value << " / " << c.peak;
    }
}

TEST(WavFormats, F32EncodingIsTheNearestFloatOfTheNormalisedValue)
{
    struct Case
    {
        double value;
        double peak;
        float expected;
    };
    // -0.99999999 becomes -1.0f because floats just below 1 are about 6e-8 apart and the value is
    // only 1e-8 away. The expected values are compared exactly, without a tolerance.
    const Case cases[] = {
        {1.0, 1.0, 1.0f},   {-3.5, 3.5, -1.0f},        {0.5, 1.0, 0.5f},        {0.3, 1.0, 0.3f},
        {1e-9, 1.0, 1e-9f}, {-0.99999999, 1.0, -1.0f}, {1.0, 3.0, 0.33333334f}, {0.0, 2.0, 0.0f},
    };
    for (const Case& c : cases)
    {
        std::uint8_t out[4] = {};
        // Unlike EncodeS24, this call takes the peak itself, and the value is normalised by it:
        // 1.0 with peak 3.0 gives 0.33333334f.
        EncodeF32(&c.value, 1, c.peak, out);
        // Shifting the bytes together fixes the order as little-endian whatever the host's own
        // order is.
        const std::uint32_t u =
            static_cast<std::uint32_t>(out[0]) | static_cast<std::uint32_t>(out[1]) << 8 |
            static_cast<std::uint32_t>(out[2]) << 16 | static_cast<std::uint32_t>(out[3]) << 24;
        float got = 0;
        // Copies the bit pattern; a cast from u would convert the integer's value instead.
        std::memcpy(&got, &u, sizeof got);
        EXPECT_EQ(got, c.expected) << c.value << " / " << c.peak;
    }
}

TEST(WavFormats, WholeS24FileHasItsPadByte)
{
    ScratchDir dir;
    const double values[] = {1.0, 0.5, -0.25};
    ASSERT_EQ(WriteWavFileFromDoubles((dir / "s24.wav").string(), WavSampleFormat::S24, 44100,
                                      values, 3, 1.0),
              WavWriteStatus::Ok);
    // The samples are 0x7FFFFF, 0x3FFFFF and 0xE00001, low byte first, then the zero pad. That
    // makes 68 + 9 + 1 = 78 bytes, 8 more than the RIFF size.
    EXPECT_EQ(FileBytes(dir / "s24.wav"),
              Cat({S24Header3, {0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0x3F, 0x01, 0x00, 0xE0, 0x00}}));
}

// Silence (peak 0) writes zeros, and no samples write the bare header, in
// both formats; both are read back as such.
TEST(WavFormats, SilenceAndEmptyRenderings)
{
    if (!HaveWavFixtureTools()) GTEST_SKIP() << "python3 and sox are needed";
    ScratchDir dir;
    const double zeros[5] = {};
    for (WavSampleFormat eFormat : {WavSampleFormat::S24, WavSampleFormat::F32})
    {
        const fs::path silent = dir / "silent.wav";
        ASSERT_EQ(WriteWavFileFromDoubles(silent.string(), eFormat, 44100, zeros, 5, 0.0),
                  WavWriteStatus::Ok);
        WavSamples read = ReadWavSamples(silent);
        ASSERT_TRUE(read.bOk) << read.error;
        EXPECT_EQ(read.values, std::vector<double>(5, 0.0));

        const fs::path empty = dir / "empty.wav";
        ASSERT_EQ(WriteWavFileFromDoubles(empty.string(), eFormat, 44100, nullptr, 0, 0.0),
                  WavWriteStatus::Ok);
        read = ReadWavSamples(empty);
        ASSERT_TRUE(read.bOk) << read.error;
        EXPECT_TRUE(read.values.empty());
        EXPECT_EQ(fs::file_size(empty), eFormat == WavSampleFormat::S24 ? 80u : 58u);
        EXPECT_EQ(Soxi("-s", empty), "0");
    }
}

TEST(WavFormats, FailuresAreReportedAndLeaveNothing)
{
    ScratchDir dir;
    const double values[] = {0.25, -0.5};
    // The writer does not create missing folders.
    EXPECT_EQ(WriteWavFileFromDoubles((dir / "missing/x.wav").string(), WavSampleFormat::F32, 44100,
                                      values, 2, 0.5),
              WavWriteStatus::CannotCreate);
    // Too many samples: refused before the data is read or a file made.
    EXPECT_EQ(WriteWavFileFromDoubles((dir / "big.wav").string(), WavSampleFormat::S24, 44100,
                                      nullptr, WavMaxSampleCount(WavSampleFormat::S24) + 1, 1.0),
              WavWriteStatus::TooLarge);
    EXPECT_FALSE(fs::exists(dir / "big.wav"));
    // On Linux this device opens normally and fails writes as if the disk were full; elsewhere the
    // step is left out.
    if (fs::exists("/dev/full"))
    {
        std::vector<double> many(100000, 0.5);
        EXPECT_EQ(WriteWavFileFromDoubles("/dev/full", WavSampleFormat::F32, 44100, many.data(),
                                          static_cast<std::int64_t>(many.size()), 0.5),
                  WavWriteStatus::WriteFailed);
        EXPECT_TRUE(fs::exists("/dev/full")); // a device is never removed
    }
}

// A sound of two partials with its loudest value, -1.7, at sample 500, and
// an odd count, read back by Python and sox.
class WavFormatRoundTrip : public ::testing::TestWithParam<WavSampleFormat>
{
protected:
    // The two partials add up to at most 0.95, so the value set afterwards at sample 500 is
    // certain to be the loudest. 1001 samples of 3 bytes are 3003 bytes, which also brings in the
    // pad byte.
    static std::vector<double> Sound()
    {
        std::vector<double> x(1001);
        for (std::size_t i = 0; i < x.size(); ++i)
            x[i] = 0.8 * std::sin(2 * M_PI * 440.0 * i / 44100) +
                   0.15 * std::sin(2 * M_PI * 1327.0 * i / 44100 + 0.3);
        x[500] = -1.7;
        x[7] = 1e-12; // far below 24 bits, still a float
        return x;
    }
};

TEST_P(WavFormatRoundTrip, ReadBackEqualsTheDoublesWithinThePrecision)
{
    if (!HaveWavFixtureTools()) GTEST_SKIP() << "python3 and sox are needed";
    const WavSampleFormat eFormat = GetParam();
    const bool bFloat = eFormat == WavSampleFormat::F32;
    ScratchDir dir;
    const fs::path file = dir / "sound.wav";
    const std::vector<double> x = Sound();
    const double peak = 1.7;
    ASSERT_EQ(WriteWavFileFromDoubles(file.string(), eFormat, 44100, x.data(),
                                      static_cast<std::int64_t>(x.size()), peak),
              WavWriteStatus::Ok);

    const WavSamples read = ReadWavSamples(file);
    ASSERT_TRUE(read.bOk) << read.error;
    EXPECT_EQ(read.kind, bFloat ? "float" : "pcm");
    EXPECT_EQ(read.bits, bFloat ? 32 : 24);
    EXPECT_EQ(read.rate, 44100u);
    EXPECT_EQ(read.frames, 1001); // the "fact" chunk
    ASSERT_EQ(read.values.size(), x.size());
    for (std::size_t i = 0; i < x.size(); ++i)
    {
        if (bFloat)
        {
            // The nearest float: within half a float step, 2^-24 relative.
            const double e = x[i] / peak;
            EXPECT_LE(std::fabs(read.values[i] - e), std::ldexp(std::fabs(e), -24)) << i;
        }
        else
        {
            // Truncated: below the scaled value in magnitude by less than 1.
            const double e = x[i] * (8388607.0 / peak);
            EXPECT_LE(std::fabs(read.values[i]), std::fabs(e)) << i;
            EXPECT_LT(std::fabs(e) - std::fabs(read.values[i]), 1.0) << i;
        }
    }
    // The loudest value: -1.0; in 24 bits -8388607, or one less in magnitude
    // where the rounded scale leaves the product just below.
    if (bFloat)
    {
        EXPECT_EQ(read.values[500], -1.0);
    }
    else
    {
        EXPECT_GE(read.values[500], -8388607.0);
    }
    EXPECT_LE(read.values[500], bFloat ? -1.0 : -8388606.0);

    EXPECT_EQ(Soxi("-e", file), bFloat ? "Floating Point PCM" : "Signed Integer PCM");
    EXPECT_EQ(Soxi("-b", file), bFloat ? "32" : "24");
    EXPECT_EQ(Soxi("-r", file), "44100");
    EXPECT_EQ(Soxi("-c", file), "1");
    EXPECT_EQ(Soxi("-s", file), "1001");
    // libsndfile's reading of the chunks: a "fact" chunk with the frame
    // count, and no complaint about it.
    if (HaveTool("sndfile-info"))
    {
        std::string info;
        ASSERT_TRUE(RunCommand("sndfile-info '" + file.string() + "' 2>&1", info)) << info;
        EXPECT_NE(info.find("fact : 4\n  frames  : 1001\n"), std::string::npos) << info;
        EXPECT_EQ(info.find("'fact'"), std::string::npos) << info;
        EXPECT_NE(info.find("Frames      : 1001\n"), std::string::npos) << info;
    }
    std::vector<double> sox;
    ASSERT_TRUE(SoxDoubles(file, sox));
    ASSERT_EQ(sox.size(), x.size());
    for (std::size_t i = 0; i < x.size(); ++i)
    {
        if (bFloat) // sox keeps 32-bit integers: floats to 2^-31
            EXPECT_LE(std::fabs(sox[i] - read.values[i]), std::ldexp(1.0, -31)) << i;
        else // 24-bit values exactly
            EXPECT_EQ(sox[i], std::ldexp(read.values[i], -23)) << i;
    }
}

// The generated names become part of the test name, and so of the ScratchDir path; they may hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Formats, WavFormatRoundTrip,
                         ::testing::Values(WavSampleFormat::S24, WavSampleFormat::F32),
                         [](const auto& info)
                         { return info.param == WavSampleFormat::S24 ? "S24" : "F32"; });
