// SPDX-License-Identifier: GPL-3.0-or-later
// Block files: the header layout byte by byte, round trips, partial loads and
// damaged files.

#include "Block.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace
{

using Bytes = std::vector<unsigned char>;

// Writes the low n bytes of v, lowest first, independent of the host's byte order. 8192 is 0x2000,
// so with n = 4 it becomes 00 20 00 00. n may be at most 8, since a shift by 64 is undefined.
void PutLE(Bytes& out, std::uint64_t v, int n)
{
    for (int i = 0; i < n; ++i)
        out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

void PutDouble(Bytes& out, double d)
{
    std::uint64_t v;
    // Copies the bit pattern rather than converting the value, so -0.0 and infinity keep their
    // exact bits.
    std::memcpy(&v, &d, 8);
    PutLE(out, v, 8);
}

// The inverse of PutDouble: it starts at the highest byte and shifts each lower one in. The caller
// must make sure that at + 8 does not exceed the size, as nothing is checked here.
double GetDouble(const Bytes& in, std::size_t at)
{
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | in[at + i];
    double d;
    std::memcpy(&d, &v, 8);
    return d;
}

// A block file assembled field by field.
Bytes MakeFile(std::int32_t iCount, std::int32_t iHeaderSize, const std::vector<double>& samples,
               double dStart = 0.0, double dStep = 1.0, std::uint8_t eDomain = 0,
               std::uint8_t bTag = 0)
{
    Bytes out{'B', 'L', 'O', 'W'};
    // Going through the unsigned 32-bit type keeps a negative count as its four-byte pattern: -5
    // becomes FB FF FF FF.
    PutLE(out, static_cast<std::uint32_t>(iCount), 4);
    PutLE(out, static_cast<std::uint32_t>(iHeaderSize), 4);
    // The start value falls at offset 12, the step at 20, the domain at 28 and the tag at 29. Two
    // zero bytes complete the 32.
    PutDouble(out, dStart);
    PutDouble(out, dStep);
    out.push_back(eDomain);
    out.push_back(bTag);
    out.push_back(0);
    out.push_back(0);
    // Extra header bytes; an absurd header size gets only a few of them.
    while (static_cast<std::int64_t>(out.size()) < std::min(iHeaderSize, 4096))
        out.push_back(0xEE);
    // The samples follow the bytes really written, not the claimed header size. With a claim below
    // 32 they still begin at offset 32, and with a huge one at 4096.
    for (double d : samples)
        PutDouble(out, d);
    return out;
}

// With the default offset the values run -0.25, 1.25, 2.75 and so on. None is zero, so they can be
// told apart from zero-filled elements.
std::vector<double> Samples(int n, double offset = 0.0)
{
    std::vector<double> v;
    for (int i = 0; i < n; ++i)
        v.push_back(offset + 1.5 * i - 0.25);
    return v;
}

class BlockFile : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The process id and test name keep parallel runs apart. The name of a parameterised test
        // contains a slash, so the path can have two new levels, which is why create_directories
        // is needed.
        m_dir = fs::temp_directory_path() /
                ("cvn_blockfile_" + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Process ids are reused, so a folder left by an earlier run could have the same name.
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    std::string PathOf(const std::string& name) const { return (m_dir / name).string(); }

    // The stream closes when the function returns, so the bytes are in the file before the caller
    // opens the returned path.
    std::string Write(const std::string& name, const Bytes& bytes) const
    {
        std::ofstream out(PathOf(name), std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        return PathOf(name);
    }

    Bytes Read(const std::string& path) const
    {
        // Stream buffer iterators deliver each byte, including those that look like white space. A
        // file that cannot be opened gives an empty result.
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // A block whose contents show whether a failed Load touched it.
    static Block Sentinel()
    {
        Block b(3);
        b.m_pData[0] = 7.0;
        b.m_pData[1] = 8.0;
        b.m_pData[2] = 9.0;
        b.m_dStart = 4.0;
        b.m_eDomain = dmComp;
        // The start value and domain reach the caller because the block is moved or built in
        // place; a copy would reset them.
        return b;
    }

    static void ExpectSentinel(const Block& b)
    {
        // The size comes first, because the lines below read elements 0 and 2.
        ASSERT_EQ(b.GetSize(), 3);
        EXPECT_EQ(b.m_pData[0], 7.0);
        EXPECT_EQ(b.m_pData[2], 9.0);
        EXPECT_EQ(b.m_dStart, 4.0);
        EXPECT_EQ(b.m_eDomain, dmComp);
    }

    static std::vector<double> Values(const Block& b)
    {
        return std::vector<double>(b.m_pData, b.m_pData + b.m_iSize);
    }

    fs::path m_dir;
};

TEST_F(BlockFile, CurveFileHasTheDocumentedBytes)
{
    Block curve(8192);
    for (int i = 0; i < 8192; ++i)
        curve.m_pData[i] = std::sin(0.001 * i) * 3.0;
    ASSERT_TRUE(curve.Save(PathOf("a0")));

    const Bytes bytes = Read(PathOf("a0"));
    // 32 header bytes plus 8192 * 8 sample bytes.
    ASSERT_EQ(bytes.size(), 65568u);
    // Four magic bytes, then the count 0x2000 and the header size 0x20, low byte first. The step
    // 1.0 has the bits 3FF0000000000000, so its only non-zero bytes, F0 3F, come last at offsets
    // 26 and 27.
    const Bytes header{0x42, 0x4C, 0x4F, 0x57, 0x00, 0x20, 0x00, 0x00, 0x20, 0x00, 0x00,
                       0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                       0x00, 0x00, 0x00, 0x00, 0xF0, 0x3F, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 32), header);
    for (int i = 0; i < 8192; ++i)
        ASSERT_EQ(GetDouble(bytes, 32 + 8 * i), curve.m_pData[i]) << i;
    // Sample 1 spelled out: little-endian, least significant byte first.
    std::uint64_t bits;
    std::memcpy(&bits, &curve.m_pData[1], 8);
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(bytes[40 + k], static_cast<unsigned char>(bits >> (8 * k)));
}

TEST_F(BlockFile, HeaderFieldsAtTheirOffsets)
{
    Block b(3);
    b.m_dStart = -2.5;
    b.m_dStep = 0.125;
    b.m_eDomain = dmPower;
    b.m_bTag = 1;
    ASSERT_TRUE(b.Save(PathOf("h")));
    // Comparing the whole file also covers the two zero bytes at the end of the header and shows
    // that nothing follows the samples. dmPower is stored as 2.
    EXPECT_EQ(Read(PathOf("h")), MakeFile(3, 32, {0, 0, 0}, -2.5, 0.125, 2, 1));

    const BlockFileHeader h = ReadHeader(PathOf("h"));
    EXPECT_TRUE(h.bValid);
    EXPECT_EQ(std::memcmp(h.szMagic, "BLOW", 4), 0);
    EXPECT_EQ(h.iCount, 3);
    EXPECT_EQ(h.iHeaderSize, 32);
    EXPECT_EQ(h.dStart, -2.5);
    EXPECT_EQ(h.dStep, 0.125);
    EXPECT_EQ(h.eDomain, 2);
    EXPECT_EQ(h.bTag, 1);
}

TEST_F(BlockFile, RoundTripKeepsHeaderAndSamples)
{
    Block b(1000);
    for (int i = 0; i < 1000; ++i)
        b.m_pData[i] = std::exp(0.01 * i) * (i % 2 ? -1 : 1);
    b.m_pData[3] = std::numeric_limits<double>::infinity();
    b.m_pData[4] = -0.0;
    b.m_pData[5] = std::numeric_limits<double>::denorm_min();
    b.m_dStart = 1.25;
    b.m_dStep = 1.0 / 44100;
    b.m_eDomain = dmPower;
    b.m_bTag = 1;
    // This value, the range flag and the unit differ from the defaults, so the checks at the end
    // would notice if Load brought them back.
    b.m_dReserved = 5.0;
    b.SetCheckRange(false);
    std::strcpy(b.m_szUnit, "Hz");
    ASSERT_TRUE(b.Save(PathOf("r")));

    // Starts with another size, so Load has to resize it.
    Block back(5);
    ASSERT_TRUE(back.Load(PathOf("r"), 0, -1));
    ASSERT_EQ(back.GetSize(), 1000);
    // Compares bits over 1000 * 8 bytes, because == would take -0.0 for 0.0.
    EXPECT_EQ(std::memcmp(back.m_pData, b.m_pData, 8000), 0);
    EXPECT_EQ(back.m_dStart, 1.25);
    EXPECT_EQ(back.m_dStep, 1.0 / 44100);
    EXPECT_EQ(back.m_eDomain, dmPower);
    EXPECT_EQ(back.m_bTag, 1);
    // Not stored: texts, the reserved value and the range flag.
    EXPECT_TRUE(back.m_bDoCheckRange);
    EXPECT_EQ(back.m_dReserved, 1.0);
    EXPECT_STREQ(back.m_szUnit, "");
}

// Saving an empty block succeeds with a 32-byte file, but Load refuses it, since start 0 is
// already past the last sample.
TEST_F(BlockFile, EmptyBlockWritesHeaderOnlyAndDoesNotLoad)
{
    Block empty;
    ASSERT_TRUE(empty.Save(PathOf("e")));
    EXPECT_EQ(Read(PathOf("e")), MakeFile(0, 32, {}));
    Block b = Sentinel();
    EXPECT_FALSE(b.Load(PathOf("e"), 0, -1));
    ExpectSentinel(b);
}

struct PartialCase
{
    int iStart;
    // -1 asks for the samples from iStart to the end. An explicit count fixes the size of the
    // loaded block.
    int iCount;
    bool bOk;
    std::vector<double> expected; // taken when bOk
};

class BlockFilePartial : public BlockFile, public ::testing::WithParamInterface<PartialCase>
{
};

TEST_P(BlockFilePartial, LoadsSubRange)
{
    const PartialCase& c = GetParam();
    const std::string path = Write("ten", MakeFile(10, 32, Samples(10), 3.0, 0.5, 0, 1));
    Block b = Sentinel();
    // The outcome may be a refusal, which must leave the block as it was; ExpectSentinel checks
    // that.
    EXPECT_EQ(b.Load(path, c.iStart, c.iCount), c.bOk);
    if (!c.bOk)
    {
        ExpectSentinel(b);
        return;
    }
    EXPECT_EQ(Values(b), c.expected);
    EXPECT_EQ(b.m_dStart, 3.0); // taken over also for a later start
    EXPECT_EQ(b.m_dStep, 0.5);
    EXPECT_EQ(b.m_bTag, 1);
}

const std::vector<double> Ten = Samples(10);

// Only the start has to lie inside the file. Start 8 with count 5 gives two samples and three
// zeros, while start 10 or 12 is refused whatever the count. A count of 0 and a negative start are
// refused too.
INSTANTIATE_TEST_SUITE_P(
    BlockFile, BlockFilePartial,
    ::testing::Values(PartialCase{0, -1, true, Ten},
                      PartialCase{4, -1, true, std::vector<double>(Ten.begin() + 4, Ten.end())},
                      PartialCase{8, 5, true, {Ten[8], Ten[9], 0, 0, 0}},
                      PartialCase{2, 3, true, {Ten[2], Ten[3], Ten[4]}},
                      PartialCase{12, 2, false, {}}, PartialCase{9, -1, true, {Ten[9]}},
                      PartialCase{10, -1, false, {}}, PartialCase{11, -1, false, {}},
                      PartialCase{10, 3, false, {}},
                      PartialCase{0, 0, false, {}}, PartialCase{-1, -1, false, {}},
                      PartialCase{-3, 2, false, {}}));

TEST_F(BlockFile, LargerHeaderIsSkipped)
{
    const std::vector<double> four = Samples(4);
    // The samples begin at offset 48, so start 1 means offset 56. A reader that assumed 32 would
    // pick up the 0xEE filler.
    const std::string path = Write("big", MakeFile(4, 48, four));
    Block b;
    ASSERT_TRUE(b.Load(path, 1, -1));
    EXPECT_EQ(Values(b), std::vector<double>(four.begin() + 1, four.end()));
}

// The domain byte is 7, which Load turns into dmReal instead of refusing the file.
TEST_F(BlockFile, UnknownDomainLoadsAsReal)
{
    Block b;
    ASSERT_TRUE(b.Load(Write("dom", MakeFile(2, 32, Samples(2), 0.0, 1.0, 7, 0)), 0, -1));
    EXPECT_EQ(b.m_eDomain, dmReal);
}

TEST_F(BlockFile, RefusesFilesThatAreNotBlockFiles)
{
    const Bytes good = MakeFile(10, 32, Samples(10));
    std::vector<std::string> paths;
    for (int k = 0; k < 4; ++k)
    {
        Bytes bad = good;
        // Flipping this bit changes only the case of a letter, so the magic is compared
        // case-sensitively, and in each of its four positions.
        bad[k] ^= 0x20; // "bLOW", "BlOW", ...
        paths.push_back(Write("magic" + std::to_string(k), bad));
    }
    // One byte short of a complete header.
    paths.push_back(Write("b31", Bytes(good.begin(), good.begin() + 31)));
    paths.push_back(Write("b0", Bytes{}));
    paths.push_back(PathOf("missing"));
    paths.push_back(m_dir.string()); // a folder

    for (const std::string& path : paths)
    {
        EXPECT_FALSE(ReadHeader(path).bValid) << path;
        Block b = Sentinel();
        EXPECT_FALSE(b.Load(path, 0, -1)) << path;
        ExpectSentinel(b);
        // An explicit count must fail as well, and not return a block filled with zeros.
        EXPECT_FALSE(b.Load(path, 0, 4)) << path;
        ExpectSentinel(b);
    }
    // 32 bytes are enough for a valid header, although it claims ten samples and none follow:
    // ReadHeader does not judge the data.
    EXPECT_TRUE(ReadHeader(Write("b32", Bytes(good.begin(), good.begin() + 32))).bValid);
}

struct DamagedCase
{
    // Used both as file name and as test name, so it has to be unique and limited to characters
    // allowed in test names.
    const char* name;
    std::int32_t iCount;      // claimed in the header
    std::int32_t iHeaderSize; // claimed in the header
    int iSamples;             // really present
    int iExtraBytes;          // a partial sample at the end
    int iStart;
    bool bOk;
    int iExpectedSize;
};

class BlockFileDamaged : public BlockFile, public ::testing::WithParamInterface<DamagedCase>
{
};

TEST_P(BlockFileDamaged, LoadsWhatTheFileHoldsOrRefuses)
{
    const DamagedCase& c = GetParam();
    Bytes bytes = MakeFile(c.iCount, c.iHeaderSize, Samples(c.iSamples));
    for (int k = 0; k < c.iExtraBytes; ++k)
        bytes.push_back(0x3F);
    const std::string path = Write(c.name, bytes);

    Block b = Sentinel();
    // With count -1 the size is the smaller of the claimed and the present samples, less the
    // start.
    ASSERT_EQ(b.Load(path, c.iStart, -1), c.bOk);
    if (!c.bOk)
    {
        ExpectSentinel(b);
        return;
    }
    ASSERT_EQ(b.GetSize(), c.iExpectedSize);
    const std::vector<double> all = Samples(c.iSamples);
    for (int i = 0; i < c.iExpectedSize; ++i)
        EXPECT_EQ(b.m_pData[i], all[c.iStart + i]) << i;
}

// "truncated" has 37 * 8 + 5 = 301 sample bytes, which hold 37 whole samples; the remainder is
// dropped. From start 30 that leaves 7. Seven bytes alone hold no sample, so that load is refused.
// A header size below 32, or beyond the end of the file, is refused as well. In the last case the
// claimed 4 wins over the 6 present.
INSTANTIATE_TEST_SUITE_P(
    BlockFile, BlockFileDamaged,
    ::testing::Values(
        // name, count, header size, samples present, extra bytes, start, ok, size
        DamagedCase{"truncated", 1000, 32, 37, 5, 0, true, 37},
        DamagedCase{"truncatedStart", 1000, 32, 37, 0, 30, true, 7},
        DamagedCase{"truncatedPastEnd", 1000, 32, 37, 0, 37, false, 0},
        DamagedCase{"absurdCount", 0x7FFFFFFF, 32, 10, 0, 0, true, 10},
        DamagedCase{"absurdCountNoData", 0x7FFFFFFF, 32, 0, 7, 0, false, 0},
        DamagedCase{"negativeCount", -5, 32, 10, 0, 0, false, 0},
        DamagedCase{"minCount", std::numeric_limits<std::int32_t>::min(), 32, 10, 0, 3, false,
                    0},
        DamagedCase{"negativeHeader", 10, -8, 10, 0, 0, false, 0},
        DamagedCase{"minHeader", 10, std::numeric_limits<std::int32_t>::min(), 10, 0, 0, false,
                    0},
        DamagedCase{"smallHeader", 10, 16, 10, 0, 0, false, 0},
        DamagedCase{"zeroHeader", 10, 0, 10, 0, 0, false, 0},
        DamagedCase{"headerPastEnd", 10, 0x7FFFFFF0, 10, 0, 0, false, 0},
        DamagedCase{"extraBytesIgnored", 4, 32, 6, 3, 0, true, 4}),
    [](const ::testing::TestParamInfo<DamagedCase>& info) { return info.param.name; });

TEST_F(BlockFile, ExplicitCountBeyondTruncatedFileZeroFills)
{
    const std::string path = Write("short", MakeFile(1000, 32, Samples(3), 0, 1, 0, 0));
    Block b;
    // From start 1 the file has two samples left. The explicit count still gives four elements,
    // the last two zero.
    ASSERT_TRUE(b.Load(path, 1, 4));
    EXPECT_EQ(Values(b), (std::vector<double>{Samples(3)[1], Samples(3)[2], 0, 0}));
}

TEST_F(BlockFile, SaveFailuresAreReported)
{
    Block b(16);
    // Save does not create missing folders, and a path that is itself a folder fails too.
    EXPECT_FALSE(b.Save(PathOf("no/such/folder/a0")));
    EXPECT_FALSE(b.Save(m_dir.string()));
    // On Linux, writes to this device fail as if the disk were full. Systems without it skip the
    // check.
    if (fs::exists("/dev/full"))
    {
        // The write is buffered; the error shows only when the file is closed.
        EXPECT_FALSE(Block().Save("/dev/full"));
        EXPECT_FALSE(b.Save("/dev/full"));
    }
}

TEST_F(BlockFile, SaveTruncatesAnExistingFile)
{
    Block big(100), small(2);
    small.m_pData[1] = 6.5;
    ASSERT_TRUE(big.Save(PathOf("t")));
    ASSERT_TRUE(small.Save(PathOf("t")));
    // 32 + 2 * 8 bytes. Without truncation the file would keep the 832 bytes of the larger block.
    EXPECT_EQ(Read(PathOf("t")).size(), 48u);
    Block back;
    ASSERT_TRUE(back.Load(PathOf("t"), 0, -1));
    EXPECT_EQ(Values(back), (std::vector<double>{0, 6.5}));
}

} // namespace
