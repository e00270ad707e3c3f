// SPDX-License-Identifier: GPL-3.0-or-later
// The WAV reader: files made at test time by Python's wave module, sox and
// by hand, each read through WaveSignal::Load and compared with an
// independent decoder of the same channel; the refusals with their messages
// and reasons, the order of the channel question and the check of the kind
// of samples, and the chunk walk's bounds.

#include "MemoryWaveOut.h"
#include "QtWaveOut.h"
#include "SignalMessages.h"
#include "WavFixtures.h"
#include "WavReader.h"
#include "WaveSignal.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{

// What a load said and asked, in order: "ask NAME", "Error: TEXT".
std::vector<std::string> g_events;
int g_iAnswer = 0; // the channel the test's asker answers

void RecordMessage(const std::string& text, const std::string& caption)
{
    g_events.push_back(caption + ": " + text);
}

// The fixtures, made once for the suite; the recording reporter and an
// asker that answers g_iAnswer for every test.
class WavReaderTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_dir = fs::temp_directory_path() / ("cvn_wavreader_" + std::to_string(::getpid()));
        fs::remove_all(s_dir);
        fs::create_directories(s_dir);
        if (HaveWavFixtureTools())
            s_bMade = MakeWavFixtures(s_dir, s_output);
    }
    static void TearDownTestSuite() { fs::remove_all(s_dir); }

    void SetUp() override
    {
        if (!HaveWavFixtureTools())
            GTEST_SKIP() << "python3 and sox make the files";
        ASSERT_TRUE(s_bMade) << s_output;
        g_events.clear();
        m_previousReporter = SetSignalMessageReporter(&RecordMessage);
        m_previousAsker = SetChannelAsker(
            [](const std::string& fileName, int& channel)
            {
                g_events.push_back("ask " + fileName);
                channel = g_iAnswer;
            });
    }
    void TearDown() override
    {
        SetSignalMessageReporter(m_previousReporter);
        SetChannelAsker(m_previousAsker);
        LoadChannel = 0;
    }

    static fs::path File(const std::string& name) { return s_dir / (name + ".wav"); }

    // A signal of two samples at 8000 Hz, to see that refusals change nothing.
    static void Prefill(WaveSignal& s)
    {
        s.SetSize(2);
        s.SetFormat(8000);
        s.m_pSamples[0] = 7;
        s.m_pSamples[1] = -7;
    }
    static void ExpectPrefilled(const WaveSignal& s)
    {
        ASSERT_EQ(s.m_iCount, 2);
        EXPECT_EQ(s.m_pSamples[0], 7);
        EXPECT_EQ(s.m_pSamples[1], -7);
        EXPECT_EQ(+s.m_Format.nSamplesPerSec, 8000u);
    }

    static inline fs::path s_dir;
    static inline bool s_bMade = false;
    static inline std::string s_output;
    SignalMessageFn m_previousReporter = nullptr;
    ChannelAsker m_previousAsker;
};

enum class Outcome
{
    Loaded,
    CannotLoad,        // "Can not load " + name and the reason, at the header
    CannotLoadSamples, // the same once the header was read (the rate, a sample)
    Strange,           // "Strange kind of data!"
};

struct LoadCase
{
    const char* name;
    const char* file;
    int answer; // the channel the dialog is answered with, if it asks
    bool asks;  // the file has two channels
    Outcome outcome;
    const char* reason = ""; // the second line of "Can not load"
};

class LoadTest : public WavReaderTest, public ::testing::WithParamInterface<LoadCase>
{
};

TEST_P(LoadTest, ReadsTheChannelAnIndependentDecoderReads)
{
    const LoadCase& c = GetParam();
    const fs::path file = File(c.file);
    const std::string name = file.string();
    g_iAnswer = c.answer;
    LoadChannel = 1; // the choice of an earlier load

    WaveSignal s;
    Prefill(s);
    const bool loaded = s.Load(name);
    EXPECT_EQ(loaded, c.outcome == Outcome::Loaded);

    // The question comes first, then any message.
    std::vector<std::string> expected;
    if (c.asks)
        expected.push_back("ask " + name);
    if (c.outcome == Outcome::CannotLoad || c.outcome == Outcome::CannotLoadSamples)
        expected.push_back("Error: Can not load " + name + "\n" + c.reason);
    if (c.outcome == Outcome::Strange)
        expected.push_back("Error: Strange kind of data!");
    EXPECT_EQ(g_events, expected);
    // A file refused at its header leaves the last choice; otherwise it is
    // the answer, or 0 for a file without two channels.
    EXPECT_EQ(LoadChannel, c.outcome == Outcome::CannotLoad ? 1 : c.asks ? c.answer : 0);

    if (c.outcome != Outcome::Loaded)
    {
        ExpectPrefilled(s);
        return;
    }
    const DecodedWav reference = ExpectedChannel(file, c.answer);
    ASSERT_TRUE(reference.bOk);
    ASSERT_EQ(s.m_iCount, static_cast<int>(reference.values.size()));
    EXPECT_TRUE(std::equal(reference.values.begin(), reference.values.end(), s.m_pSamples));
    // Plain one-channel 16-bit PCM at the file's rate, whatever the file was.
    EXPECT_EQ(+s.m_Format.wFormatTag, 1);
    EXPECT_EQ(+s.m_Format.nChannels, 1);
    EXPECT_EQ(+s.m_Format.nSamplesPerSec, reference.rate);
    EXPECT_EQ(+s.m_Format.nAvgBytesPerSec, 2 * reference.rate);
    EXPECT_EQ(+s.m_Format.nBlockAlign, 2);
    EXPECT_EQ(+s.m_Format.wBitsPerSample, 16);
    EXPECT_EQ(+s.m_Format.cbSize, 0);
}

const char* const NoSamples = "it holds no samples";
const char* const NotRiff = "not a WAV file (it does not begin with \"RIFF\" and \"WAVE\")";

INSTANTIATE_TEST_SUITE_P(
    Files, LoadTest,
    ::testing::Values(
        LoadCase{"EightBitMono", "u8_mono", 0, false, Outcome::Loaded},
        LoadCase{"SixteenBitMono", "s16_mono", 1, false, Outcome::Loaded},
        LoadCase{"SixteenBitStereoLeft", "s16_stereo", 0, true, Outcome::Loaded},
        LoadCase{"SixteenBitStereoRight", "s16_stereo", 1, true, Outcome::Loaded},
        LoadCase{"SixteenBitStereoBySoxRight", "s16_stereo_sox", 1, true, Outcome::Loaded},
        LoadCase{"EightBitStereoRight", "u8_stereo", 1, true, Outcome::Loaded},
        LoadCase{"EightBitFourChannelsGiveTheFirst", "u8_quad", 1, false, Outcome::Loaded},
        LoadCase{"TwentyFourBitMono", "s24_mono", 0, false, Outcome::Loaded},
        LoadCase{"ThirtyTwoBitMono", "s32_mono", 0, false, Outcome::Loaded},
        LoadCase{"TwentyFourBitExtensible", "s24_mono_extensible", 0, false, Outcome::Loaded},
        LoadCase{"ThirtyTwoBitExtensible", "s32_mono_extensible", 0, false, Outcome::Loaded},
        LoadCase{"TwentyFourBitStereoRight", "s24_stereo", 1, true, Outcome::Loaded},
        LoadCase{"ChunksOfOddSizesBeforeData", "extra_chunks", 0, false, Outcome::Loaded},
        LoadCase{"SizePastTheEndGivesTheWholeFrames", "size_past_end", 0, false, Outcome::Loaded},
        LoadCase{"NegativeDataSizeGivesTheWholeFrames", "size_negative", 0, false, Outcome::Loaded},
        // Chunks walked, never searched for their tags.
        LoadCase{"CommentSayingMetadata", "metadata_comment", 0, false, Outcome::Loaded},
        LoadCase{"ListHoldingFmtTag", "list_holding_fmt", 0, false, Outcome::Loaded},
        LoadCase{"LongChunkBeforeData", "bext_before_data", 0, false, Outcome::Loaded},
        LoadCase{"EmptyDataChunksBeforeTheRealOne", "empty_data_first", 0, false, Outcome::Loaded},
        LoadCase{"DataBeforeFmt", "data_before_fmt", 0, false, Outcome::Loaded},
        LoadCase{"TextNamingTheTags", "text_with_tags", 0, false, Outcome::CannotLoad, NotRiff},
        // Sample sizes from the block alignment.
        LoadCase{"TwelveBitsInTwoBytes", "s12_mono", 0, false, Outcome::Loaded},
        LoadCase{"TwentyBitsInFourBytesRight", "s20_stereo_in_32", 1, true, Outcome::Loaded},
        // IEEE float.
        LoadCase{"FloatBySox", "float_mono", 0, false, Outcome::Loaded},
        LoadCase{"Float32", "f32_mono", 0, false, Outcome::Loaded},
        LoadCase{"Float64", "f64_mono", 0, false, Outcome::Loaded},
        LoadCase{"Float32ExtensibleStereoRight", "f32_stereo_extensible", 1, true, Outcome::Loaded},
        LoadCase{"Float64Extensible", "f64_mono_extensible", 0, false, Outcome::Loaded},
        LoadCase{"FloatNaN", "f32_nan", 0, false, Outcome::CannotLoadSamples,
                 "sample 21 is not a finite number"},
        LoadCase{"FloatInfinity", "f64_infinity", 0, false, Outcome::CannotLoadSamples,
                 "sample 21 is not a finite number"},
        LoadCase{"SixteenBitFloatStereoAsksThenRefuses", "f16_stereo", 1, true, Outcome::Strange},
        LoadCase{"CompressedSamples", "adpcm", 0, false, Outcome::Strange},
        // Rates.
        LoadCase{"RateZero", "rate_zero", 0, false, Outcome::CannotLoadSamples,
                 "its sample rate is 0"},
        LoadCase{"RateTooHighForTheByteRate", "rate_too_high", 0, false, Outcome::CannotLoadSamples,
                 "its sample rate of 4000000000 Hz is too high: the byte rate does not fit a "
                 "WAV header"},
        LoadCase{"HighestRate", "rate_highest", 0, false, Outcome::Loaded},
        LoadCase{"RateTooLowToPlay", "rate_20", 0, false, Outcome::Loaded},
        // Missing or short chunks.
        LoadCase{"DataSizeZero", "empty_data", 0, false, Outcome::CannotLoad, NoSamples},
        LoadCase{"HeaderCutInFmt", "cut_header", 0, false, Outcome::CannotLoad,
                 "its \"fmt \" chunk is too short"},
        LoadCase{"NoDataChunk", "no_data", 0, false, Outcome::CannotLoad,
                 "it has no \"data\" chunk"},
        LoadCase{"NoFmtChunk", "no_fmt", 0, false, Outcome::CannotLoad, "it has no \"fmt \" chunk"},
        LoadCase{"FmtChunkTooShort", "fmt_short", 0, false, Outcome::CannotLoad,
                 "its \"fmt \" chunk is too short"},
        LoadCase{"NotAWavFile", "not_a_wav", 0, false, Outcome::CannotLoad, NotRiff},
        LoadCase{"MissingFile", "no_such_file", 0, false, Outcome::CannotLoad,
                 "No such file or directory"}),
    [](const auto& info) { return std::string(info.param.name); });

// The decoding rules worked out by hand on the first frames of the files.
TEST_F(WavReaderTest, EdgeValuesDecodeAsWorkedOutByHand)
{
    struct Case
    {
        const char* file;
        std::vector<std::int16_t> first; // the values the file begins with
    };
    const Case cases[] = {
        {"u8_mono", {-32768, 0, 32512, -32512, -256}}, // bytes 0, 128, 255, 1, 127
        {"s24_mono", {-32768, 32767, -1, 0, 1}},       // -2^23, 2^23-1, -1, 255, 256
        {"s32_mono", {-32768, 32767, -1, 0, 1}},       // -2^31, 2^31-1, -1, 65535, 65536
        {"u8_stereo", {-32768, 32512}},                // left bytes 0, 255
        {"s12_mono", {-32768, 32752, -16, 0, 16}},     // -2048, 2047, -1, 0, 1 in the top 12 bits
        // 0, 1, -1, 0.5, -0.5, 1.5 and -2 (clipped), 1e-9, 0.99999, -0.99999
        {"f32_mono", {0, 32767, -32767, 16383, -16383, 32767, -32767, 0, 32766, -32766}},
        {"f64_mono", {0, 32767, -32767, 16383, -16383, 32767, -32767, 0, 32766, -32766}},
    };
    for (const Case& c : cases)
    {
        WaveSignal s;
        ASSERT_TRUE(s.Load(File(c.file).string())) << c.file;
        ASSERT_GE(s.m_iCount, static_cast<int>(c.first.size()));
        for (std::size_t i = 0; i < c.first.size(); ++i)
            EXPECT_EQ(s.m_pSamples[i], c.first[i]) << c.file << " value " << i;
    }
}

TEST_F(WavReaderTest, EmptyNameIsRefusedWithoutMessage)
{
    WaveSignal s;
    Prefill(s);
    EXPECT_FALSE(s.Load(""));
    EXPECT_TRUE(g_events.empty());
    ExpectPrefilled(s);
}

// A FIFO or a folder with a WAV file's name is refused at once, with what
// it is: the reader never waits for a writer to appear. A file that cannot
// be opened says the system's reason.
TEST_F(WavReaderTest, WhatIsNotAReadableFileIsRefusedAtOnceWithTheReason)
{
    const fs::path fifo = s_dir / "pipe.wav";
    const fs::path folder = s_dir / "folder.wav";
    const fs::path locked = s_dir / "locked.wav";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directories(folder);
    fs::copy_file(File("s16_mono"), locked);
    fs::permissions(locked, fs::perms::none);
    std::vector<std::pair<fs::path, std::string>> cases = {{fifo, "not a regular file but a FIFO"},
                                                           {folder, "Is a directory"}};
    if (::geteuid() != 0) // the superuser opens it regardless
        cases.push_back({locked, "Permission denied"});
    for (const auto& [path, reason] : cases)
    {
        g_events.clear();
        WaveSignal s;
        Prefill(s);
        auto load = std::async(std::launch::async, [&] { return s.Load(path.string()); });
        if (load.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
        {
            // Let the blocked open return so that the test can end.
            ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
            ADD_FAILURE() << path << " was waited on";
        }
        EXPECT_FALSE(load.get());
        EXPECT_EQ(g_events,
                  std::vector<std::string>{"Error: Can not load " + path.string() + "\n" + reason});
        ExpectPrefilled(s);
        EXPECT_FALSE(IsStereoWav(path.string()));
    }
    fs::remove(fifo);
    fs::remove(folder);
    fs::remove(locked);
}

// More frames than a signal counts, and more than memory holds: refused with
// the reason, before anything is read. The data is a hole in a sparse file.
TEST_F(WavReaderTest, DataTooLargeForTheSignalOrTheMemoryIsRefused)
{
    struct Case
    {
        const char* name;
        int bytesPerSample;
        std::uint32_t dataSize;
        std::int64_t addressLimit; // bytes of address space above what is in use, 0 for none
        std::string reason;
    };
    const Case cases[] = {
        {"more than a signal counts", 1, 0xFFFFFFF0u, 0,
         "it holds 4294967280 sample frames, more than 2147483647 can be read"},
        {"more than memory holds", 2, 0x7FFFFFF0u, 256 << 20,
         "not enough memory for 1073741816 samples (Cannot allocate memory)"},
    };
    for (const Case& c : cases)
    {
#if defined(__SANITIZE_ADDRESS__)
        if (c.addressLimit != 0)
            continue; // AddressSanitizer reserves more address space than any such limit
#endif
        const fs::path file = s_dir / "huge.wav";
        {
            std::string header("RIFF\xff\xff\xff\xffWAVEfmt \x10\0\0\0", 20);
            const int align = c.bytesPerSample;
            const char fmt[16] = {1,
                                  0,
                                  1,
                                  0,
                                  0x40,
                                  0x1F,
                                  0,
                                  0,
                                  static_cast<char>(0x40 * align),
                                  static_cast<char>(0x1F * align),
                                  0,
                                  0,
                                  static_cast<char>(align),
                                  0,
                                  static_cast<char>(8 * align),
                                  0};
            header.append(fmt, sizeof fmt);
            header += "data";
            for (int i = 0; i < 4; ++i)
                header.push_back(static_cast<char>((c.dataSize >> (8 * i)) & 0xFF));
            std::ofstream(file, std::ios::binary) << header;
            fs::resize_file(file, header.size() + c.dataSize);
        }
        // In a child, so that the address limit stays there.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0)
        {
            if (c.addressLimit != 0)
            {
                std::ifstream status("/proc/self/statm");
                long pages = 0;
                status >> pages;
                const rlimit limit{
                    static_cast<rlim_t>(pages * sysconf(_SC_PAGESIZE) + c.addressLimit),
                    RLIM_INFINITY};
                setrlimit(RLIMIT_AS, &limit);
            }
            WavChannelData data;
            std::uint32_t rate = 0;
            std::string reason;
            const bool refused =
                LoadWavFile(file.string(), data, rate, reason) == WavLoadStatus::CannotLoad;
            std::_Exit(refused && reason == c.reason && !data.pValues ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.name;
        fs::remove(file);
    }
}

TEST_F(WavReaderTest, IsStereoWav)
{
    EXPECT_TRUE(IsStereoWav(File("s16_stereo").string()));
    EXPECT_TRUE(IsStereoWav(File("s24_stereo").string()));
    EXPECT_TRUE(IsStereoWav(File("f16_stereo").string()));
    EXPECT_FALSE(IsStereoWav(File("s16_mono").string()));
    EXPECT_FALSE(IsStereoWav(File("u8_quad").string()));
    EXPECT_FALSE(IsStereoWav(File("not_a_wav").string()));
    EXPECT_FALSE(IsStereoWav(File("no_such_file").string()));
}

TEST_F(WavReaderTest, LoadStopsPlaybackBeforeReplacingTheSamples)
{
    MemoryWaveOut memory;
    SetWaveOutBackend(&memory);
    WaveSignal s;
    Prefill(s);
    ASSERT_TRUE(s.Play(nullptr));

    // A refused file leaves the sound playing; a read one stops it first.
    EXPECT_FALSE(s.Load(File("not_a_wav").string()));
    EXPECT_TRUE(s.m_bPlaying);
    EXPECT_TRUE(memory.Playing());
    EXPECT_TRUE(s.Load(File("s16_mono").string()));
    EXPECT_FALSE(s.m_bPlaying);
    EXPECT_EQ(memory.OpenDevices(), 0);
    SetWaveOutBackend(nullptr);
}

// A file read at a rate the sound output cannot play never reaches the
// sound library: the output refuses the format before it opens a device (no
// sound server is asked, none need run). The library itself fails at rates
// of some 40 Hz and less.
TEST_F(WavReaderTest, OutputRefusesRatesItCannotPlayBeforeOpening)
{
    if (!QCoreApplication::instance())
    {
        static int argc = 1;
        static char name[] = "test_signals";
        static char* argv[] = {name, nullptr};
        new QCoreApplication(argc, argv); // lives until the tests end
    }
    WaveSignal s;
    ASSERT_TRUE(s.Load(File("rate_20").string()));
    QtWaveOutBackend output;
    for (const std::uint32_t rate : {0u, 1u, 20u, 40u, 999u, 384001u, 4000000000u})
    {
        std::unique_ptr<WaveOutDevice> device;
        s.SetSampleRate(static_cast<int>(rate));
        EXPECT_EQ(output.Open(device, WAVE_MAPPER, s.m_Format, nullptr, CALLBACK_WINDOW),
                  WAVERR_BADFORMAT)
            << rate;
        EXPECT_FALSE(device) << rate;
    }
    EXPECT_FALSE(IsPlayableRate(999));
    EXPECT_TRUE(IsPlayableRate(1000));
    EXPECT_TRUE(IsPlayableRate(384000));
}

// --- The chunk walk ------------------------------------------------------------------

// A RIFF/WAVE file of the given chunks, each given whole (tag, size, content).
std::string Riff(const std::vector<std::string>& chunks)
{
    std::string file("RIFF\0\0\0\0WAVE", 12);
    for (const std::string& c : chunks)
        file += c;
    return file;
}

// A chunk with its size field and content; pad adds the pad byte of an odd size.
std::string Chunk(const char* tag, const std::string& content, bool pad = true)
{
    std::string c(tag, 4);
    const auto size = static_cast<std::uint32_t>(content.size());
    for (int i = 0; i < 4; ++i)
        c.push_back(static_cast<char>((size >> (8 * i)) & 0xFF));
    c += content;
    if (pad && content.size() % 2) c.push_back('\0');
    return c;
}

const std::string MonoPcm16 = std::string("\x01\0\x01\0\x40\x1F\0\0\x80\x3E\0\0\x02\0\x10\0", 16);

struct WalkCase
{
    const char* name;
    std::string file;
    std::int64_t offset; // of the data taken, -1 when refused
    std::int64_t bytes;  // data bytes taken
    const char* reason;  // when refused
};

class WalkTest : public ::testing::TestWithParam<WalkCase>
{
};

TEST_P(WalkTest, TakesTheFirstFmtAndTheFirstDataHoldingAFrame)
{
    const WalkCase& c = GetParam();
    const fs::path file = fs::temp_directory_path() / ("cvn_walk_" + std::to_string(::getpid()));
    std::ofstream(file, std::ios::binary) << c.file;
    WavHeader header;
    std::string reason;
    const bool read = ReadWavHeader(file.string(), header, reason);
    fs::remove(file);
    ASSERT_EQ(read, c.offset >= 0) << reason;
    if (!read)
    {
        EXPECT_EQ(reason, c.reason);
        return;
    }
    EXPECT_EQ(header.dataOffset, c.offset);
    EXPECT_EQ(header.dataBytes, c.bytes);
    EXPECT_EQ(+header.format.nSamplesPerSec, 8000u);
    EXPECT_EQ(header.containerBytes, 2);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WalkTest,
    ::testing::Values(
        WalkCase{"Plain", Riff({Chunk("fmt ", MonoPcm16), Chunk("data", "abcd")}), 44, 4, ""},
        // An odd chunk is followed by its pad byte; 8 + 3 + 1 bytes past it.
        WalkCase{"PadByteOfAnOddChunk",
                 Riff({Chunk("fmt ", MonoPcm16), Chunk("junk", "xyz"), Chunk("data", "abcd")}), 56,
                 4, ""},
        // The data size field cut off: no data chunk.
        WalkCase{"DataHeaderCut", Riff({Chunk("fmt ", MonoPcm16)}) + std::string("data\x04\0\0", 7),
                 -1, 0, "it has no \"data\" chunk"},
        // A chunk that claims more than the file holds ends the walk.
        WalkCase{"ChunkPastTheEndHidesTheRest",
                 Riff({Chunk("fmt ", MonoPcm16), std::string("junk\xff\xff\xff\xff", 8),
                       Chunk("data", "abcd")}),
                 -1, 0, "it has no \"data\" chunk"},
        // A data chunk of one byte holds no 2-byte frame; the next does.
        WalkCase{"DataWithoutAWholeFrameIsSkipped",
                 Riff({Chunk("fmt ", MonoPcm16), Chunk("data", "a"), Chunk("data", "abcd")}), 54, 4,
                 ""},
        WalkCase{"OnlyDataWithoutAWholeFrame", Riff({Chunk("fmt ", MonoPcm16), Chunk("data", "a")}),
                 -1, 0, "it holds no samples"},
        // The data's size limited to what the file holds.
        WalkCase{"DataSizePastTheEnd",
                 Riff({Chunk("fmt ", MonoPcm16)}) + std::string("data\xff\xff\xff\xff"
                                                                "abcde",
                                                                13),
                 44, 5, ""},
        // Only the first "fmt " counts, a short one included.
        WalkCase{"FirstFmtCounts",
                 Riff({Chunk("fmt ", MonoPcm16), Chunk("fmt ", std::string(16, '\0')),
                       Chunk("data", "ab")}),
                 68, 2, ""},
        WalkCase{"ShortFirstFmt",
                 Riff({Chunk("fmt ", MonoPcm16.substr(0, 15)), Chunk("fmt ", MonoPcm16),
                       Chunk("data", "ab")}),
                 -1, 0, "its \"fmt \" chunk is too short"},
        WalkCase{"RiffWithoutWave", "RIFF\x04\0\0\0WAVX" + Chunk("fmt ", MonoPcm16), -1, 0,
                 "not a WAV file (it does not begin with \"RIFF\" and \"WAVE\")"},
        WalkCase{"FewerThanTwelveBytes", "RIFF", -1, 0,
                 "not a WAV file (it does not begin with \"RIFF\" and \"WAVE\")"}),
    [](const auto& info) { return std::string(info.param.name); });

// The bytes of one channel's value: whole bytes of bits as they are (as
// sox and Python's wave module read them, whatever the alignment says);
// other widths take the block alignment's share when it holds them.
TEST(WavContainer, FromTheBitsAndTheBlockAlignment)
{
    struct Case
    {
        int channels, align, bits, bytes;
    };
    for (const Case c : {Case{1, 2, 16, 2}, Case{2, 4, 16, 2}, Case{1, 4, 16, 2}, Case{1, 0, 16, 2},
                         Case{1, 4, 24, 3}, Case{1, 3, 24, 3}, Case{2, 3, 8, 1}, Case{1, 8, 64, 8},
                         Case{1, 2, 12, 2}, Case{1, 1, 12, 2}, Case{1, 3, 12, 3}, Case{2, 8, 20, 4},
                         Case{1, 3, 20, 3}, Case{1, 8, 20, 3}, Case{2, 5, 12, 2}, Case{1, 1, 4, 1},
                         Case{0, 2, 16, 0}, Case{1, 2, 0, 0}})
    {
        WaveFormat format{};
        format.nChannels = static_cast<std::uint16_t>(c.channels);
        format.nBlockAlign = static_cast<std::uint16_t>(c.align);
        format.wBitsPerSample = static_cast<std::uint16_t>(c.bits);
        EXPECT_EQ(WavContainerBytes(format), c.bytes)
            << c.channels << " channels, align " << c.align << ", " << c.bits << " bits";
    }
}

} // namespace
