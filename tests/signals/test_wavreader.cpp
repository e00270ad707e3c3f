// The WAV reader: files made at test time by Python's wave module, sox and
// by hand, each read through WaveSignal::Load and compared with an
// independent decoder of the same channel; the refusals with their messages,
// the order of the channel question and the frame check, and the bounds of
// the header search.

#include "MemoryWaveOut.h"
#include "SignalMessages.h"
#include "WavFixtures.h"
#include "WavReader.h"
#include "WaveSignal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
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
    CannotLoad, // "Can not load " + name
    Strange,    // "Strange kind of data!"
};

struct LoadCase
{
    const char* name;
    const char* file;
    int answer; // the channel the dialog is answered with, if it asks
    bool asks;  // the file has two channels
    Outcome outcome;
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
    if (c.outcome == Outcome::CannotLoad)
        expected.push_back("Error: Can not load " + name);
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
        LoadCase{"ChunksOfOddSizesBeforeData", "extra_chunks", 0, false, Outcome::Loaded},
        LoadCase{"SizePastTheEndGivesTheWholeFrames", "size_past_end", 0, false, Outcome::Loaded},
        LoadCase{"DataSizeZero", "empty_data", 0, false, Outcome::CannotLoad},
        LoadCase{"NegativeDataSize", "size_negative", 0, false, Outcome::CannotLoad},
        LoadCase{"HeaderCutBeforeData", "cut_header", 0, false, Outcome::CannotLoad},
        LoadCase{"NotAWavFile", "not_a_wav", 0, false, Outcome::CannotLoad},
        LoadCase{"MissingFile", "no_such_file", 0, false, Outcome::CannotLoad},
        LoadCase{"TwentyFourBitStereoAsksThenRefuses", "s24_stereo", 1, true, Outcome::Strange},
        LoadCase{"FloatingPointSamples", "float_mono", 0, false, Outcome::Strange}),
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

// A FIFO or a folder with a WAV file's name is refused at once: the reader
// never waits for a writer to appear.
TEST_F(WavReaderTest, WhatIsNotAFileIsRefusedWithoutWaiting)
{
    const fs::path fifo = s_dir / "pipe.wav";
    const fs::path folder = s_dir / "folder.wav";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directories(folder);
    for (const fs::path& path : {fifo, folder})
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
        EXPECT_EQ(g_events, std::vector<std::string>{"Error: Can not load " + path.string()});
        ExpectPrefilled(s);
        EXPECT_FALSE(IsStereoWav(path.string()));
    }
    fs::remove(fifo);
    fs::remove(folder);
}

TEST_F(WavReaderTest, IsStereoWav)
{
    EXPECT_TRUE(IsStereoWav(File("s16_stereo").string()));
    EXPECT_TRUE(IsStereoWav(File("s24_stereo").string()));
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

// --- The header search ---------------------------------------------------------------

struct FindTagCase
{
    const char* name;
    std::string buffer;
    int limit;
    int result;
};

class FindTagTest : public ::testing::TestWithParam<FindTagCase>
{
};

TEST_P(FindTagTest, FindsOnlyWithinTheBufferAndBelowTheLimit)
{
    const FindTagCase& c = GetParam();
    // Exactly the bytes of the case, so a read past them is caught by the sanitizers.
    const std::vector<std::uint8_t> bytes(c.buffer.begin(), c.buffer.end());
    EXPECT_EQ(FindTag(bytes, "fmt ", c.limit), c.result);
}

INSTANTIATE_TEST_SUITE_P(Cases, FindTagTest,
                         ::testing::Values(FindTagCase{"AtTheStart", "fmt xxxx", 100, 4},
                                           FindTagCase{"FirstOfTwo", "xxfmt fmt ", 100, 6},
                                           FindTagCase{"PositionBelowTheLimit", "abcdfmt ", 5, 8},
                                           FindTagCase{"PositionAtTheLimitIsNotSearched",
                                                       "abcdfmt ", 4, 0},
                                           FindTagCase{"LimitPastTheBuffer", "abcdefgfmt", 100, 0},
                                           FindTagCase{"FewerThanFourBytes", "fmt", 100, 0},
                                           FindTagCase{"NegativeLimit", "fmt ", -4, 0},
                                           FindTagCase{"NotThere", "FMT data", 100, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// The data size field must lie among the bytes read: a header that ends
// inside it is refused, one that holds it gives its value.
TEST(WavHeader, DataSizeFieldMustBeComplete)
{
    const fs::path file = fs::temp_directory_path() / ("cvn_header_" + std::to_string(::getpid()));
    std::string header("RIFF\0\0\0\0WAVEfmt \x10\0\0\0", 20);
    header += std::string("\x01\0\x01\0\x44\xAC\0\0\x88\x58\x01\0\x02\0\x10\0", 16);
    header += "data";
    for (const auto& [sizeBytes, expected] :
         {std::pair<std::string, int>{std::string("\x06\0\0", 3), 0},
          std::pair<std::string, int>{std::string("\x06\0\0\0", 4), 6}})
    {
        std::ofstream(file, std::ios::binary) << header << sizeBytes;
        WaveFormat format;
        int offset = -1;
        EXPECT_EQ(ReadWavHeader(file.string(), format, &offset), expected);
        if (expected != 0)
        {
            EXPECT_EQ(offset, 44);
            EXPECT_EQ(+format.nSamplesPerSec, 44100u);
            EXPECT_EQ(+format.wBitsPerSample, 16);
        }
    }
    fs::remove(file);
}

} // namespace
