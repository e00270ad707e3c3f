// SPDX-License-Identifier: GPL-3.0-or-later
// WaveSignal: conversion from a rendered block, sizing, format records, the
// hint text and the WAV writer, checked byte by byte and read back by
// independent readers (Python's wave module, soxi).

#include "SignalMessages.h"
#include "WavFile.h"
#include "WavFixtures.h"
#include "WaveSignal.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QWidget>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{

// An empty list gives a block of size 0, which the EmptyBlock cases below rely on.
Block MakeBlock(const std::vector<double>& values)
{
    Block b(static_cast<int>(values.size()));
    for (std::size_t i = 0; i < values.size(); ++i)
        b.m_pData[i] = values[i];
    return b;
}

// Binary mode keeps each byte as stored. A file that can't be opened yields an empty vector, so
// the size checks in the tests catch it before the bytes are indexed.
std::vector<std::uint8_t> ReadBytes(const fs::path& path)
{
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Little-endian, lowest byte first: BC 09 04 00 gives 0x000409BC = 264636. The caller must make
// sure that at + 3 is inside the vector.
std::uint32_t U32(const std::vector<std::uint8_t>& b, int at)
{
    // The lower three bytes fit in an int after their shifts. The top one is cast first, because a
    // byte of 0x80 or more shifted by 24 would run into the sign bit of an int.
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t(b[at + 3]) << 24);
}

// The result is unsigned: the bytes 01 80 give 0x8001, and a caller that wants a sample casts it
// to std::int16_t to get -32767.
std::uint16_t U16(const std::vector<std::uint8_t>& b, int at)
{
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

// Records every message instead of showing it.
struct RecordedMessage
{
    std::string text;
    std::string caption;
};
// Global because the reporter is installed as a plain function pointer, which can't carry any
// state of its own. SetUp empties it, so the counts in one test don't include messages from
// another.
std::vector<RecordedMessage> g_messages;
void RecordMessage(const std::string& text, const std::string& caption)
{
    g_messages.push_back({text, caption});
}

// A folder of its own for each test, and the recording reporter installed.
class WaveFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The process id and the test name keep test processes running side by side out of each
        // other's folders.
        m_dir = fs::temp_directory_path() /
                ("cvn_wave_" + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an earlier run with the same process id may have left, so tests that expect
        // a file to be absent start from an empty folder.
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        g_messages.clear();
        // The reporter is global to the process. The one returned here is kept so that TearDown
        // can put it back for the tests that follow.
        m_previous = SetSignalMessageReporter(&RecordMessage);
    }
    void TearDown() override
    {
        // Restored before the folder is removed, since this form of remove_all can throw and the
        // recorder would then stay installed.
        SetSignalMessageReporter(m_previous);
        fs::remove_all(m_dir);
    }

    // A mono signal at 44100 holding the given samples.
    static void Fill(WaveSignal& s, const std::vector<std::int16_t>& values)
    {
        // Has to come before the copy: it allocates the buffer that m_pSamples points to, with
        // exactly as many places as the copy fills.
        s.SetSize(static_cast<int>(values.size()));
        s.SetFormat(44100);
        std::copy(values.begin(), values.end(), s.m_pSamples);
    }

    fs::path m_dir;
    SignalMessageFn m_previous = nullptr;
};

QApplication& App()
{
    // Static because QApplication keeps references to argc and argv, which must stay valid as long
    // as the application object does.
    static int argc = 1;
    static char name[] = "test_signals";
    static char* argv[] = {name, nullptr};
    // Qt allows one application object per process, so it is made on the first call and shared
    // afterwards. DefaultReporterPrintsWithoutGui skips itself once it exists.
    if (!QCoreApplication::instance())
        new QApplication(argc, argv); // lives until the tests end
    return *qobject_cast<QApplication*>(QCoreApplication::instance());
}

} // namespace

// --- FromBlock -------------------------------------------------------------------

struct FromBlockCase
{
    const char* name;
    std::vector<double> block;
    int count;                          // SetSize before FromBlock
    // False when there is nothing to scale: an empty block, a silent one, or no sounding values.
    bool result;
    // Expected output, which needs at least count entries because the test indexes it up to there.
    std::vector<std::int16_t> samples;
    int sounding = -1; // FromBlock's: the values from there on count as zero
};

class FromBlockTest : public ::testing::TestWithParam<FromBlockCase>
{
};

TEST_P(FromBlockTest, ScalesLoudestToFullRangeAndTruncates)
{
    const FromBlockCase& c = GetParam();
    WaveSignal s;
    s.SetSize(c.count);
    // With NaN as the third argument the scale comes from the loudest value of the sounding part.
    // In SoundingPartOnly that is 1.0, not the -4.0 behind it, so 1.0 becomes 32767 and 0.5
    // becomes 16383.
    EXPECT_EQ(s.FromBlock(MakeBlock(c.block), 44100, std::nan(""), c.sounding), c.result);
    // FromBlock fits the block to the size set before and doesn't change it, so a longer signal
    // repeats the block and a shorter one takes its start.
    ASSERT_EQ(s.m_iCount, c.count);
    for (int i = 0; i < c.count; ++i)
        EXPECT_EQ(s.m_pSamples[i], c.samples[i]) << "sample " << i;
    // The format is one channel, 16 bits at the given rate in every case.
    EXPECT_EQ(+s.m_Format.wFormatTag, 1);
    // gtest takes its arguments by reference; the unary plus hands it a promoted copy instead of
    // the record's field itself.
    EXPECT_EQ(+s.m_Format.nChannels, 1);
    EXPECT_EQ(+s.m_Format.wBitsPerSample, 16);
    EXPECT_EQ(+s.m_Format.nSamplesPerSec, 44100u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FromBlockTest,
    ::testing::Values(
        FromBlockCase{"AllNegative", {-2.0, -1.0, -0.5}, 3, true, {-32767, -16383, -8191}},
        FromBlockCase{"OneAndHalf", {1.0, 0.5}, 2, true, {32767, 16383}},
        FromBlockCase{"NegativePeakWins", {0.25, -1.0, 0.999}, 3, true, {8191, -32767, 32734}},
        FromBlockCase{
            "RepeatsCyclically", {1.0, -0.5}, 5, true, {32767, -16383, 32767, -16383, 32767}},
        FromBlockCase{"ShorterSignalTakesTheStart", {0.5, 1.0, -1.0}, 1, true, {16383}},
        FromBlockCase{"SilentBlock", {0.0, 0.0, 0.0}, 3, false, {0, 0, 0}},
        FromBlockCase{"EmptyBlock", {}, 2, false, {0, 0}},
        FromBlockCase{"EmptyBlockEmptySignal", {}, 0, false, {}},
        FromBlockCase{"SoundingPartOnly", {0.5, 1.0, 2.0, -4.0}, 4, true, {16383, 32767, 0, 0}, 2},
        FromBlockCase{"SoundingPartRepeats", {1.0, 3.0}, 5, true, {32767, 0, 32767, 0, 32767}, 1},
        FromBlockCase{"NothingSounding", {1.0, 1.0}, 2, false, {0, 0}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WaveSignal, FromBlockOfNonFiniteValuesStaysInRange)
{
    // A damaged project can render infinities; the conversion must not turn
    // them into undefined integer values.
    const double inf = std::numeric_limits<double>::infinity();
    WaveSignal s;
    s.SetSize(3);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // NaN is tried both first and in the middle, because comparisons with it are false and its
    // place can therefore matter to a search for the peak.
    for (const auto& values : {std::vector<double>{inf, 1.0, -inf}, std::vector<double>{nan, 1.0, -2.0},
                               std::vector<double>{1.0, nan, -1.0}})
    {
        // The return value and the exact samples are left open here; the test only requires the
        // range. The limit of 32767 also rules out -32768.
        s.FromBlock(MakeBlock(values), 44100);
        for (int i = 0; i < 3; ++i)
            EXPECT_LE(std::abs(int(s.m_pSamples[i])), 32767);
    }
}

// A buffer converted before holds zeros after the sounding part of the next
// conversion, also where it spans whole pages.
TEST(WaveSignal, FromBlockClearsWhatItDoesNotConvert)
{
    const int n = 3 << 19; // 3 MiB of 16-bit samples
    Block ones(n);
    ones.Fill(1.0, 0, -1);
    WaveSignal s;
    s.SetSize(n);
    // Fills the whole buffer with 32767. The check of the last sample makes sure of that, as zeros
    // left from SetSize would let the second half of the test pass without proving anything.
    ASSERT_TRUE(s.FromBlock(ones, 44100));
    ASSERT_EQ(s.m_pSamples[n - 1], 32767);
    const int sounding = 1001;
    // No SetSize in between, so the old 32767s are still in the buffer and have to be overwritten
    // from sample 1001 on.
    ASSERT_TRUE(s.FromBlock(ones, 44100, std::nan(""), sounding));
    // Mismatches are counted and compared once, since a check per sample could print more than 1.5
    // million failures.
    int wrong = 0;
    for (int i = 0; i < n; ++i)
        wrong += s.m_pSamples[i] != (i < sounding ? 32767 : 0);
    EXPECT_EQ(wrong, 0);
}

TEST(WaveSignal, SetSizeAllocatesZerosAndZeroFrees)
{
    WaveSignal s;
    s.SetSize(4);
    ASSERT_NE(s.m_pSamples, nullptr);
    // Leaves a mark in the old buffer: growing to 6 must give zeros throughout and not carry the 7
    // over.
    s.m_pSamples[3] = 7;
    s.SetSize(6);
    EXPECT_EQ(s.m_iCount, 6);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(s.m_pSamples[i], 0);
    s.SetSize(0);
    EXPECT_EQ(s.m_iCount, 0);
    EXPECT_EQ(s.m_pSamples, nullptr);
}

TEST(WaveSignal, FormatRecords)
{
    WaveSignal mono;
    mono.SetFormat(22050);
    // 22050 samples per second times 2 bytes each.
    EXPECT_EQ(+mono.m_Format.nAvgBytesPerSec, 44100u);
    EXPECT_EQ(+mono.m_Format.nBlockAlign, 2);
    EXPECT_EQ(+mono.m_Format.cbSize, 0);
    EXPECT_EQ(mono.GetSampleRate(), 22050);
    EXPECT_EQ(mono.MaxSampleValue(), 32767);
    // Written straight into the record, which shows that MaxSampleValue works from the current bit
    // depth: 255 for 8 bits, 32767 for 16.
    mono.m_Format.wBitsPerSample = 8;
    EXPECT_EQ(mono.MaxSampleValue(), 255);

    // Unlike the mono signal above, this one is checked without a SetFormat call: its constructor
    // already fills the record. 44100 frames of 4 bytes make 176400 bytes per second.
    StereoWaveSignal stereo;
    EXPECT_EQ(+stereo.m_Format.wFormatTag, 1);
    EXPECT_EQ(+stereo.m_Format.nChannels, 2);
    EXPECT_EQ(+stereo.m_Format.wBitsPerSample, 16);
    EXPECT_EQ(+stereo.m_Format.nSamplesPerSec, 44100u);
    EXPECT_EQ(+stereo.m_Format.nBlockAlign, 4);
    EXPECT_EQ(+stereo.m_Format.nAvgBytesPerSec, 176400u);
    EXPECT_EQ(+stereo.m_Format.cbSize, 0);
    EXPECT_EQ(stereo.m_iCount, 0);
    EXPECT_FALSE(stereo.m_bPlaying);
    // The byte rate must follow the new sample rate: 8000 * 4 = 32000.
    stereo.SetSampleRate(8000);
    EXPECT_EQ(+stereo.m_Format.nAvgBytesPerSec, 32000u);
}

TEST(WaveSignal, ShowInfoSetsCountAndDurationHint)
{
    App();
    QWidget control;
    WaveSignal s;
    s.ShowInfo(nullptr); // nothing happens
    // A signal without samples has to clear a stale hint, not leave it standing.
    control.setToolTip("old");
    s.ShowInfo(&control);
    EXPECT_TRUE(control.toolTip().isEmpty());

    // 66150 / 44100 = 1.5 seconds.
    s.SetSize(66150);
    s.SetFormat(44100);
    s.ShowInfo(&control);
    EXPECT_EQ(control.toolTip().toStdString(), "66150 counts\n1.50 sec");
    // At a rate of 0 no duration can be worked out, so the hint keeps only the count.
    s.SetFormat(0);
    s.ShowInfo(&control);
    EXPECT_EQ(control.toolTip().toStdString(), "66150 counts");

    StereoWaveSignal stereo; // all channels counted, the duration is per channel
    // 88200 values over 2 channels are 44100 frames, which is 1.00 second at 44100.
    stereo.SetSize(88200);
    stereo.ShowInfo(&control);
    EXPECT_EQ(control.toolTip().toStdString(), "88200 counts\n1.00 sec");
}

TEST(WaveSignal, DrawPaintsWaveformOrPlaceholder)
{
    App();
    QImage image(64, 32, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        // The painter lives only in this inner block, so it has finished before the pixels are
        // read and the image is filled again.
        QPainter painter(&image);
        WaveSignal empty(&painter);
        empty.Draw(nullptr); // its own canvas: the grey placeholder
    }
    EXPECT_EQ(image.pixelColor(20, 2), QColor(128, 128, 128));
    EXPECT_EQ(image.pixelColor(0, 0), QColor(Qt::black)); // on the diagonal

    image.fill(Qt::white);
    {
        QPainter painter(&image);
        WaveSignal s;
        // As many samples as the image has columns, so the single loud sample at index 0 shows in
        // column 0 and the rest stay on the zero line at row 16 of 32.
        s.SetSize(64);
        s.SetFormat(44100);
        s.m_pSamples[0] = 32767; // column 0 reaches the top
        s.Draw(&painter);
    }
    EXPECT_EQ(image.pixelColor(0, 0), QColor(Qt::black));
    EXPECT_EQ(image.pixelColor(30, 16), QColor(Qt::black)); // the zero line
    EXPECT_EQ(image.pixelColor(30, 2), QColor(Qt::white));
}

// The message carries the method's name as text and the reason as caption, and the caller still
// gets false.
TEST_F(WaveFileTest, StereoLoadSaysNotImplemented)
{
    StereoWaveSignal s;
    EXPECT_FALSE(s.Load((m_dir / "x.wav").string()));
    ASSERT_EQ(g_messages.size(), 1u);
    EXPECT_EQ(g_messages[0].text, "StereoWaveSignal::Load");
    EXPECT_EQ(g_messages[0].caption, "not implemented");
}

// --- WAV writer ---------------------------------------------------------------------

TEST(WavFile, TemplateHoldsTheFixedFields)
{
    // The sizes are 0 here, and the 11025 Hz, 8-bit mono fields are starting values: the next test
    // shows a saved file with its own rate, bits, channels and sizes in their place.
    const auto t = WavHeaderTemplate();
    const std::vector<std::uint8_t> b(t.begin(), t.end());
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
    EXPECT_EQ(U32(b, 4), 0u);
    EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(U32(b, 16), 16u);
    EXPECT_EQ(U16(b, 20), 1);
    EXPECT_EQ(U16(b, 22), 1);
    EXPECT_EQ(U32(b, 24), 11025u);
    EXPECT_EQ(U32(b, 28), 11025u);
    EXPECT_EQ(U16(b, 32), 1);
    EXPECT_EQ(U16(b, 34), 8);
    EXPECT_EQ(std::string(b.begin() + 36, b.begin() + 40), "data");
    EXPECT_EQ(U32(b, 40), 0u);
}

// One and two channels: the byte rate and the block align count every channel.
TEST_F(WaveFileTest, HeaderByteByByteForOneAndTwoChannels)
{
    const struct
    {
        const char* name;
        int channels;
        // The data size is twice this: 132300 mono values give 264600 bytes, and the RIFF size is
        // 36 more, 264636. Stereo has 88200 values for one second, so 176400 and 176436.
        int values; // 16-bit values, all channels together
        std::uint8_t header[44];
    } cases[] = {
        {"three seconds mono", 1, 3 * 44100,
         {
             'R', 'I', 'F', 'F', 0xBC, 0x09, 0x04, 0x00, // 264636
             'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
             16, 0, 0, 0,                                // fmt size
             1, 0, 1, 0,                                 // PCM, 1 channel
             0x44, 0xAC, 0, 0,                           // 44100
             0x88, 0x58, 0x01, 0,                        // 88200
             2, 0, 16, 0,                                // block align, bits
             'd', 'a', 't', 'a', 0x98, 0x09, 0x04, 0x00, // 264600
         }},
        {"one second stereo", 2, 2 * 44100,
         {
             'R', 'I', 'F', 'F', 0x34, 0xB1, 0x02, 0x00, // 176436
             'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
             16, 0, 0, 0,                                // fmt size
             1, 0, 2, 0,                                 // PCM, 2 channels
             0x44, 0xAC, 0, 0,                           // 44100
             0x10, 0xB1, 0x02, 0,                        // 176400
             4, 0, 16, 0,                                // block align, bits
             'd', 'a', 't', 'a', 0x10, 0xB1, 0x02, 0x00, // 176400
         }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        WaveSignal mono;
        mono.SetFormat(44100);
        StereoWaveSignal stereo; // 44100
        // A reference to the base class, so both cases run the same Save call and the stereo
        // object keeps its own format record.
        WaveSignal& s = c.channels == 2 ? stereo : mono;
        s.SetSize(c.values);
        s.m_pSamples[0] = 16383;
        s.m_pSamples[1] = -32767;
        // Both cases write the same name. The stereo file is shorter than the mono one before it,
        // so the size check would also notice old bytes left at the end.
        const fs::path file = m_dir / "header.wav";
        ASSERT_TRUE(s.Save(file.string()));
        const auto bytes = ReadBytes(file);
        ASSERT_EQ(bytes.size(), 44u + 2u * c.values);
        for (int i = 0; i < 44; ++i)
            EXPECT_EQ(bytes[i], c.header[i]) << "header byte " << i;
        // Samples little-endian: 16383 = 0x3FFF, -32767 = 0x8001.
        EXPECT_EQ(bytes[44], 0xFF);
        EXPECT_EQ(bytes[45], 0x3F);
        EXPECT_EQ(bytes[46], 0x01);
        EXPECT_EQ(bytes[47], 0x80);
    }
    EXPECT_TRUE(g_messages.empty());
}

TEST_F(WaveFileTest, ManyPiecesMakeOneContiguousDataChunk)
{
    // Three full pieces of 32678 values and a partial one.
    const int n = 3 * WavMaxValuesPerWrite + 1234;
    // 7919 is odd, so the pattern runs through all 65536 sample values before it repeats. A piece
    // that is lost, doubled or out of order therefore shows up as a wrong sample.
    std::vector<std::int16_t> values(n);
    for (int i = 0; i < n; ++i)
        values[i] = static_cast<std::int16_t>((i * 7919) % 65536 - 32768);
    WaveSignal s;
    Fill(s, values);
    const fs::path file = m_dir / "long.wav";
    ASSERT_TRUE(s.Save(file.string()));
    const auto bytes = ReadBytes(file);
    ASSERT_EQ(bytes.size(), 44u + 2u * n);
    EXPECT_EQ(U32(bytes, 40), 2u * n);
    // The RIFF size counts everything after its own field: the 36 remaining header bytes and the
    // data.
    EXPECT_EQ(U32(bytes, 4), 2u * n + 36);
    // Stops at the first wrong sample, as a shifted piece would make thousands of them fail.
    for (int i = 0; i < n; ++i)
        ASSERT_EQ(static_cast<std::int16_t>(U16(bytes, 44 + 2 * i)), values[i]) << "sample " << i;
}

TEST_F(WaveFileTest, NoSamplesGivesTheBareHeader)
{
    WaveSignal s;
    s.SetSize(0);
    // There is nothing to convert, but the call still sets the format, which is where the 44100 in
    // the header below comes from.
    s.FromBlock(Block(), 44100);
    const fs::path file = m_dir / "empty.wav";
    ASSERT_TRUE(s.Save(file.string()));
    const auto bytes = ReadBytes(file);
    ASSERT_EQ(bytes.size(), 44u);
    EXPECT_EQ(U32(bytes, 4), 36u);
    EXPECT_EQ(U32(bytes, 40), 0u);
    EXPECT_EQ(U32(bytes, 24), 44100u);
}

TEST_F(WaveFileTest, FailuresAreReportedWithTheirMessage)
{
    WaveSignal s;
    Fill(s, {1, 2, 3});

    // The parent folder doesn't exist and Save isn't expected to create it, so the file can't be
    // opened.
    const std::string missing = (m_dir / "no such folder" / "out.wav").string();
    EXPECT_FALSE(s.Save(missing));
    // An ASSERT, because the lines below index the first message and must not run on an empty
    // list.
    ASSERT_EQ(g_messages.size(), 1u);
    EXPECT_EQ(g_messages[0].text, "Can not create " + missing);
    EXPECT_EQ(g_messages[0].caption, "Error");
    EXPECT_FALSE(fs::exists(missing));

    // A device that accepts the open but fails every write.
    if (fs::exists("/dev/full"))
    {
        // Drops the message of the first failure so that the count below covers this Save alone.
        g_messages.clear();
        EXPECT_FALSE(s.Save("/dev/full"));
        ASSERT_EQ(g_messages.size(), 1u);
        EXPECT_EQ(g_messages[0].text, "Can not write /dev/full");
        EXPECT_EQ(g_messages[0].caption, "Error");
        EXPECT_TRUE(fs::exists("/dev/full")); // only regular files are removed
    }
}

TEST_F(WaveFileTest, DefaultReporterPrintsWithoutGui)
{
    // The reporter of this fixture was installed over the default: restore it
    // for a moment and check the text on stderr.
    SetSignalMessageReporter(nullptr);
    // A QApplication made by App() in an earlier test stays for the rest of the process, so this
    // check only runs where none was created before. TearDown restores the reporter after a skip
    // too.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()))
        GTEST_SKIP() << "a QApplication exists: the default would show a message box";
    ::testing::internal::CaptureStderr();
    // The arguments are text, then caption; the printed line puts the caption first.
    ShowSignalMessage("Can not create x.wav", "Error");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Error: Can not create x.wav\n");
}

TEST_F(WaveFileTest, IndependentReadersAgree)
{
    const int n = 44100 + 17;
    std::vector<std::int16_t> values(n);
    // Runs from -32767 to 32767, so both signs and both ends of the converted range reach the
    // outside readers.
    for (int i = 0; i < n; ++i)
        values[i] = static_cast<std::int16_t>((i * 31) % 65535 - 32767);
    WaveSignal s;
    Fill(s, values);
    const fs::path file = m_dir / "check.wav";
    ASSERT_TRUE(s.Save(file.string()));

    // One reader is enough for the test to count; it is skipped only when neither is installed.
    bool ran = false;
    if (HaveTool("python3"))
    {
        ran = true;
        // Unpacks the data as little-endian signed 16-bit values and prints the format, the first
        // two samples, the last one and the sum, which also covers the samples not printed.
        const std::string script =
            "import wave,struct,sys\n"
            "w=wave.open(sys.argv[1],'rb')\n"
            "d=w.readframes(w.getnframes())\n"
            "v=struct.unpack('<%dh'%(len(d)//2),d)\n"
            "print(w.getnchannels(),w.getsampwidth(),w.getframerate(),w.getnframes(),v[0],v[1],v[-1],sum(v))\n";
        const fs::path py = m_dir / "read.py";
        // The temporary stream closes at the end of this statement, so the script is completely on
        // disk before python3 opens it.
        std::ofstream(py) << script;
        std::string out;
        ASSERT_TRUE(RunCommand("python3 '" + py.string() + "' '" + file.string() + "'", out)) << out;
        long long sum = 0;
        for (auto v : values)
            sum += v;
        // One channel, 2 bytes per sample, 44100 Hz and 44117 frames, followed by -32767 and
        // -32736 as the first two samples.
        EXPECT_EQ(out, "1 2 44100 " + std::to_string(n) + " " + std::to_string(values[0]) + " " +
                           std::to_string(values[1]) + " " + std::to_string(values[n - 1]) + " " +
                           std::to_string(sum) + "\n");
    }
    if (HaveTool("soxi"))
    {
        ran = true;
        std::string out;
        // The same string receives each answer in turn, and the comparisons depend on RunCommand
        // replacing its contents, not adding to them.
        ASSERT_TRUE(RunCommand("soxi -r '" + file.string() + "'", out));
        EXPECT_EQ(out, "44100\n");
        ASSERT_TRUE(RunCommand("soxi -c '" + file.string() + "'", out));
        EXPECT_EQ(out, "1\n");
        ASSERT_TRUE(RunCommand("soxi -b '" + file.string() + "'", out));
        EXPECT_EQ(out, "16\n");
        ASSERT_TRUE(RunCommand("soxi -s '" + file.string() + "'", out));
        EXPECT_EQ(out, std::to_string(n) + "\n");
        ASSERT_TRUE(RunCommand("soxi -e '" + file.string() + "'", out));
        EXPECT_EQ(out, "Signed Integer PCM\n");
    }
    if (!ran)
        GTEST_SKIP() << "neither python3 nor soxi is installed";
}
