// SPDX-License-Identifier: GPL-3.0-or-later
// corvane-render --read from outside: every kind of file the reader takes
// comes out as the 16-bit mono signal that an independent decoder gives for
// the same channel (read back by Python's wave module), and as the
// spectrogram of those samples; refused files and bad options give their
// exit status, one line and no output file.

#include "TestFiles.h"
#include "WavFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{

// The fixtures, made once; each test writes into an empty output folder.
class ReadTest : public ::testing::Test
{
protected:
    // GoogleTest calls this once for each suite, and the two parameterised fixtures derived from
    // this class are suites of their own, so the files are made anew for each and deleted after
    // it. The process id in the folder name keeps test programs that run at the same time apart.
    static void SetUpTestSuite()
    {
        s_dir = fs::temp_directory_path() / ("cvn_cli_read_" + std::to_string(::getpid()));
        fs::remove_all(s_dir);
        fs::create_directories(s_dir / "in");
        if (HaveWavFixtureTools())
            s_bMade = MakeWavFixtures(s_dir / "in", s_output);
    }
    static void TearDownTestSuite() { fs::remove_all(s_dir); }

    // The order matters: without the tools the test is skipped before s_bMade is looked at, since
    // it is then false merely because nothing was tried. A skip or a failed assertion here keeps
    // the test body from running.
    void SetUp() override
    {
        if (!HaveWavFixtureTools())
            GTEST_SKIP() << "python3 and sox make the files";
        ASSERT_TRUE(s_bMade) << s_output;
        // For a parameterised test the name contains a slash, such as "IsAUsageError/ChannelWord",
        // so this is a folder within a folder and needs create_directories.
        m_out = s_dir / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(m_out);
        fs::create_directories(m_out);
        // The log lies beside the output folder, not in it; otherwise OutputEmpty would be false
        // after every run.
        m_log = s_dir / "log.txt";
    }

    static fs::path Input(const std::string& name) { return s_dir / "in" / (name + ".wav"); }
    bool OutputEmpty() const { return fs::is_empty(m_out); }

    static inline fs::path s_dir;
    static inline bool s_bMade = false;
    // What MakeWavFixtures reports, kept so that SetUp can show it in each test that fails for
    // want of the files.
    static inline std::string s_output;
    fs::path m_out, m_log;
};

struct ReadCase
{
    const char* name;
    const char* file;
    const char* channel; // --channel value, or "" for none
    int status;
    const char* said; // expected in the log ("" for nothing)
};

class ReadCaseTest : public ReadTest, public ::testing::WithParamInterface<ReadCase>
{
};

TEST_P(ReadCaseTest, WritesTheChannelAnIndependentDecoderReads)
{
    const ReadCase& c = GetParam();
    const fs::path in = Input(c.file);
    const fs::path out = m_out / "read.wav";
    std::vector<std::string> args = {"--read", in.string(), "-o", out.string()};
    // An empty channel leaves the option out altogether, so those rows test the program's own
    // choice of channel.
    if (*c.channel)
    {
        args.push_back("--channel");
        args.push_back(c.channel);
    }
    const int status = RunRender(args, m_log);
    const std::string log = ReadAll(m_log);
    ASSERT_EQ(status, c.status) << log;
    // An empty c.said is found at position 0 of any log, so this check says nothing for such rows;
    // the one for an empty log further down covers them.
    EXPECT_NE(log.find(c.said), std::string::npos) << log;

    if (status != 0)
    {
        // A refusal must be one whole line: exactly one newline, and the program's name at the
        // very start. rfind with position 0 looks only there.
        EXPECT_TRUE(OutputEmpty()) << "left behind in the output folder";
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
        EXPECT_EQ(log.rfind("corvane-render: ", 0), 0u) << log;
        return;
    }
    if (!*c.said)
    {
        EXPECT_TRUE(log.empty()) << log;
    }
    // Anything but "right" means channel 0, so a row without --channel expects the first channel,
    // also for the file with four.
    const DecodedWav expected = ExpectedChannel(in, std::string(c.channel) == "right" ? 1 : 0);
    const DecodedWav got = DecodeMonoWav(out);
    ASSERT_TRUE(expected.bOk);
    ASSERT_TRUE(got.bOk) << "not a 16-bit mono WAV file";
    EXPECT_EQ(got.rate, expected.rate);
    // The sizes are asserted first, so a wrong length is reported as two numbers. The samples are
    // then compared inside EXPECT_TRUE, which prints the message rather than both vectors.
    ASSERT_EQ(got.values.size(), expected.values.size());
    EXPECT_TRUE(got.values == expected.values) << "the samples differ";
}

const char* const TookLeft = "has two channels; reading the left one";

INSTANTIATE_TEST_SUITE_P(
    Files, ReadCaseTest,
    ::testing::Values(
        ReadCase{"EightBitMono", "u8_mono", "", 0, ""},
        ReadCase{"SixteenBitMono", "s16_mono", "", 0, ""},
        ReadCase{"SixteenBitStereoLeft", "s16_stereo", "left", 0, ""},
        ReadCase{"SixteenBitStereoRight", "s16_stereo", "right", 0, ""},
        ReadCase{"SixteenBitStereoSaysItTakesLeft", "s16_stereo_sox", "", 0, TookLeft},
        ReadCase{"EightBitStereoRight", "u8_stereo", "right", 0, ""},
        ReadCase{"EightBitFourChannels", "u8_quad", "", 0, ""},
        ReadCase{"TwentyFourBitMono", "s24_mono", "", 0, ""},
        ReadCase{"ThirtyTwoBitMono", "s32_mono", "", 0, ""},
        ReadCase{"TwentyFourBitExtensible", "s24_mono_extensible", "", 0, ""},
        ReadCase{"ThirtyTwoBitExtensible", "s32_mono_extensible", "right", 0, ""},
        ReadCase{"ChunksOfOddSizesBeforeData", "extra_chunks", "", 0, ""},
        ReadCase{"SizePastTheEnd", "size_past_end", "", 0, ""},
        ReadCase{"NegativeDataSize", "size_negative", "", 0, ""},
        ReadCase{"TwentyFourBitStereo", "s24_stereo", "right", 0, ""},
        ReadCase{"CommentSayingMetadata", "metadata_comment", "", 0, ""},
        ReadCase{"ListHoldingFmtTag", "list_holding_fmt", "", 0, ""},
        ReadCase{"LongChunkBeforeData", "bext_before_data", "", 0, ""},
        ReadCase{"EmptyDataChunksBeforeTheRealOne", "empty_data_first", "", 0, ""},
        ReadCase{"TwelveBitsInTwoBytes", "s12_mono", "", 0, ""},
        ReadCase{"TwentyBitsInFourBytes", "s20_stereo_in_32", "right", 0, ""},
        ReadCase{"FloatBySox", "float_mono", "", 0, ""}, ReadCase{"Float64", "f64_mono", "", 0, ""},
        ReadCase{"Float32ExtensibleStereo", "f32_stereo_extensible", "right", 0, ""},
        ReadCase{"HighestRate", "rate_highest", "", 0, ""},
        ReadCase{"DataSizeZero", "empty_data", "", 1, ": it holds no samples"},
        ReadCase{"NotAWavFile", "not_a_wav", "", 1, ": not a WAV file"},
        ReadCase{"TextNamingTheTags", "text_with_tags", "", 1, ": not a WAV file"},
        ReadCase{"MissingFile", "no_such_file", "", 1, ": No such file or directory"},
        ReadCase{"FloatNaN", "f32_nan", "", 1, ": sample 21 is not a finite number"},
        ReadCase{"RateZero", "rate_zero", "", 1, ": its sample rate is 0"},
        ReadCase{"RateTooHigh", "rate_too_high", "", 1,
                 ": its sample rate of 4000000000 Hz is too high: the byte rate does not fit a WAV "
                 "header"},
        ReadCase{"SixteenBitFloat", "f16_stereo", "right", 1, "Strange kind of data!"},
        ReadCase{"Compressed", "adpcm", "", 1, "Strange kind of data!"}),
    [](const auto& info) { return std::string(info.param.name); });

// Little-endian doubles after a 32-byte header that begins with "BLOW", as
// the spectrogram checker reads them.
void WriteBlockFile(const fs::path& file, const std::vector<std::int16_t>& values)
{
    // Four letters, then zeros up to 32 bytes; the first sample starts at offset 32.
    std::string bytes("BLOW");
    bytes.resize(32, '\0');
    for (const std::int16_t v : values)
    {
        const double d = v;
        // Shifting the bit pattern gives the lowest byte first whatever the byte order of the
        // machine. The sample 1 becomes the double 0x3FF0000000000000 and is written as six zero
        // bytes, then F0, then 3F.
        std::uint64_t bits = 0;
        std::memcpy(&bits, &d, sizeof d);
        for (int i = 0; i < 8; ++i)
            bytes.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
    }
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before the checker is started on it.
    std::ofstream(file, std::ios::binary) << bytes;
}

// The picture of a file read is that of its samples, pixel by pixel, as an
// independent PNG decoder and DFT compute it from the decoded channel.
TEST_F(ReadTest, SpectrogramShowsTheSamplesRead)
{
    struct Case
    {
        const char* file;
        int channel;
    };
    for (const Case c :
         {Case{"s16_stereo", 1}, Case{"u8_stereo", 0}, Case{"s24_mono_extensible", 0}})
    {
        const fs::path png = m_out / (std::string(c.file) + ".png");
        std::vector<std::string> args = {"--read", Input(c.file).string(), "--spectrogram",
                                         png.string()};
        // Channel 0 is asked for by leaving the option out, so the u8_stereo case relies on the
        // left channel being the default.
        if (c.channel == 1)
            args.insert(args.end(), {"--channel", "right"});
        ASSERT_EQ(RunRender(args, m_log), 0) << ReadAll(m_log);

        const DecodedWav expected = ExpectedChannel(Input(c.file), c.channel);
        ASSERT_TRUE(expected.bOk);
        const fs::path samples = m_out / (std::string(c.file) + ".blow");
        WriteBlockFile(samples, expected.values);
        std::string out;
        // CVN_SPECTROGRAM_CHECK must be a string literal, as it is joined to its neighbours at
        // compile time. The quotes keep a path with spaces one argument. A failed check lets the
        // remaining files be tried, unlike the assertions above.
        EXPECT_TRUE(RunCommand("python3 '" CVN_SPECTROGRAM_CHECK "' '" + samples.string() + "' '" +
                                   png.string() + "'",
                               out))
            << c.file << ": " << out;
    }
}

// Too few samples for one window: nothing is written, the WAV file neither.
TEST_F(ReadTest, SpectrogramOfTooShortAFileIsRefused)
{
    const fs::path png = m_out / "short.png";
    const fs::path wav = m_out / "short.wav";
    // Both outputs are asked for at once, to show that the WAV file is not written before the
    // spectrogram is refused. The same input is read successfully in ReadCaseTest, so its length
    // alone is the reason here.
    EXPECT_EQ(RunRender({"--read", Input("size_past_end").string(), "--spectrogram", png.string(),
                         "-o", wav.string()},
                        m_log),
              1);
    EXPECT_NE(ReadAll(m_log).find("Not enough data: 300 samples only."), std::string::npos)
        << ReadAll(m_log);
    EXPECT_TRUE(OutputEmpty());
}

// --format s16 names the file --read writes anyway: accepted, the same
// bytes as without it (s24 and f32 are refused, see the stream table).
TEST_F(ReadTest, FormatS16IsTheFileReadWrites)
{
    const fs::path plain = m_out / "plain.wav";
    ASSERT_EQ(RunRender({"--read", Input("s16_stereo").string(), "-o", plain.string()}, m_log), 0)
        << ReadAll(m_log);
    for (const std::vector<std::string>& format :
         {std::vector<std::string>{"--format", "s16"}, std::vector<std::string>{"--format=s16"}})
    {
        const fs::path out = m_out / "s16.wav";
        std::vector<std::string> args = {"--read", Input("s16_stereo").string()};
        args.insert(args.end(), format.begin(), format.end());
        args.insert(args.end(), {"-o", out.string()});
        ASSERT_EQ(RunRender(args, m_log), 0) << ReadAll(m_log);
        EXPECT_TRUE(ReadAll(out) == ReadAll(plain)) << format.back();
        fs::remove(out);
    }
}

// A file is admitted like a rendering: one whose values (and for a
// spectrogram their doubles and the picture) do not fit the memory
// available is refused with that reason before it is read, nothing
// written; a small one reads under the same limit. The large files are
// 16-bit mono samples, made sparse (they take no room on the disk): 1 GiB
// for the values alone, 32 MB for a spectrogram (16 million samples, a
// picture narrow enough for a file).
TEST_F(ReadTest, FileTooLargeForTheMemoryIsRefusedWithTheReason)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than any such limit";
#else
    auto sparse = [&](const char* name, std::uint32_t data)
    {
        std::string header = "RIFF";
        auto put = [&header](std::uint32_t v, int bytes)
        {
            for (int i = 0; i < bytes; ++i)
                header.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
        };
        put(36 + data, 4);
        header += "WAVEfmt ";
        put(16, 4); // the format record: PCM, mono, 44100 Hz, 16-bit
        put(1, 2), put(1, 2), put(44100, 4), put(88200, 4), put(2, 2), put(16, 2);
        header += "data";
        put(data, 4);
        const fs::path file = m_out / name;
        std::ofstream(file, std::ios::binary) << header;
        fs::resize_file(file, header.size() + data);
        return file;
    };
    struct Case
    {
        fs::path file;
        const char* samples;
        std::vector<std::string> output;
    };
    const Case cases[] = {
        {sparse("big.wav", 1u << 30), "536870912", {"-o", (m_out / "x.wav").string()}},
        {sparse("long.wav", 32'000'000), "16000000", {"--spectrogram", (m_out / "x.png").string()}},
    };
    const long limit = 300 * 1024; // kilobytes, ulimit -v
    for (const Case& c : cases)
    {
        std::vector<std::string> args = {"--read", c.file.string()};
        args.insert(args.end(), c.output.begin(), c.output.end());
        EXPECT_EQ(RunRender(args, m_log, limit), 1) << c.file;
        EXPECT_EQ(ReadAll(m_log), "corvane-render: Can not load " + c.file.string() + ": " +
                                      c.samples +
                                      " samples, too many to read in the memory available\n");
        EXPECT_EQ(Listing(m_out), (std::vector<std::string>{"big.wav", "long.wav"})) << c.file;
    }
    EXPECT_EQ(RunRender({"--read", Input("s16_mono").string(), "--spectrogram",
                         (m_out / "small.png").string(), "-o", (m_out / "small.wav").string()},
                        m_log, limit),
              0)
        << ReadAll(m_log);
#endif
}

// Each refusal is one line: the reader's text, then the reason (the
// system's for a file that cannot be opened), or for a kind of samples not
// read what the file holds and what is read.
TEST_F(ReadTest, RefusalsSayWhy)
{
    const fs::path fifo = m_out / "pipe.wav";
    const fs::path folder = m_out / "folder.wav";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directories(folder);
    const std::string adpcm = Input("adpcm").string();
    const std::pair<std::string, std::string> cases[] = {
        {fifo.string(), "Can not load " + fifo.string() + ": not a regular file but a FIFO"},
        {folder.string(), "Can not load " + folder.string() + ": Is a directory"},
        {adpcm, adpcm + ": Strange kind of data! (format tag 17, 4 bits, 1 channel(s), block align "
                        "256; supported are integer PCM of 8 to 32 bits and IEEE float of 32 or 64 "
                        "bits, any number of channels)"},
    };
    for (const auto& [in, line] : cases)
    {
        EXPECT_EQ(RunRender({"--read", in, "-o", (m_out / "x.wav").string()}, m_log), 1);
        EXPECT_EQ(ReadAll(m_log), "corvane-render: " + line + "\n");
    }
    fs::remove(fifo);
    fs::remove(folder);
    EXPECT_TRUE(OutputEmpty());
}

// A rate the sound output cannot play is refused before anything is written
// or a sound server is asked (none is running here), with what it plays.
TEST_F(ReadTest, PlayingARateTheOutputCannotPlayIsRefused)
{
    const std::string in = Input("rate_20").string();
    EXPECT_EQ(RunRender({"--read", in, "--play", "-o", (m_out / "x.wav").string()}, m_log), 1);
    EXPECT_EQ(ReadAll(m_log), "corvane-render: can not play " + in +
                                  ": its sample rate of 20 Hz is outside the 1000 to 384000 Hz "
                                  "the sound output plays\n");
    EXPECT_TRUE(OutputEmpty());
    // Without --play the file is written at its rate.
    EXPECT_EQ(RunRender({"--read", in, "-o", (m_out / "x.wav").string()}, m_log), 0)
        << ReadAll(m_log);
    EXPECT_EQ(DecodeMonoWav(m_out / "x.wav").rate, 20u);
}

struct UsageCase
{
    const char* name;
    std::vector<std::string> args; // "IN" stands for a readable file, "OUT" for the output
};

class ReadUsageTest : public ReadTest, public ::testing::WithParamInterface<UsageCase>
{
};

TEST_P(ReadUsageTest, IsAUsageError)
{
    std::vector<std::string> args;
    // The rows are built before SetUpTestSuite has set s_dir, so they hold placeholders, and the
    // real paths are filled in here.
    for (std::string a : GetParam().args)
        args.push_back(a == "IN"    ? Input("s16_stereo").string()
                       : a == "OUT" ? (m_out / "x.wav").string()
                                    : a);
    // Status 2 marks a wrong command line, as against 1 for a file that can not be read.
    EXPECT_EQ(RunRender(args, m_log), 2) << ReadAll(m_log);
    EXPECT_TRUE(OutputEmpty());
}

// "IN" is a readable file throughout, so a refusal comes from the options. In ReadWithoutFile,
// --read stands last and has no value to take; in ReadWithSlotFolder the second "IN" is the
// surplus argument.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadUsageTest,
    ::testing::Values(UsageCase{"ChannelWord",
                                {"--read", "IN", "--channel", "middle", "-o", "OUT"}},
                      UsageCase{"ChannelWithoutRead", {"--channel", "left", "-o", "OUT"}},
                      UsageCase{"ReadWithSlotFolder", {"--read", "IN", "IN", "-o", "OUT"}},
                      UsageCase{"ReadWithFrame", {"--read", "IN", "--frame", "1", "-o", "OUT"}},
                      UsageCase{"ReadWithSlot", {"--read", "IN", "--slot", "1", "-o", "OUT"}},
                      UsageCase{"ReadWithSteps", {"--read", "IN", "--steps", "2", "-o", "OUT"}},
                      UsageCase{"ReadWithoutOutput", {"--read", "IN"}},
                      UsageCase{"ReadWithoutFile", {"-o", "OUT", "--read"}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
