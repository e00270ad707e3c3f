// SPDX-License-Identifier: GPL-3.0-or-later
// corvane-render --format s16|s24|f32 against the rendering's doubles (the
// reference engine's, in-process) read back by Python and sox; what goes to
// stdout and what to stderr; --version; and the progress line, which shows
// only on a terminal and only after a second.

#include "ProgressBar.h"
#include "ProjectFolder.h"
#include "SlotTestSupport.h"
#include "SynthesisEngine.h"
#include "WavFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <sys/wait.h>

using namespace slottest;

namespace
{

struct Outcome
{
    // Stays -1 if the program did not end by itself, for instance when a signal stopped it, so it
    // never equals an expected status.
    int status = -1;
    std::string out; // standard output
    std::string err; // standard error
};

class FormatTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SoundProject p = DistinctProject(5);
        // Each frame gets its own length, 0.15 for the first, 0.20 for the second, 0.25 for the
        // third, so rendering the wrong frame already shows in the number of samples.
        for (int i = 0; i < FrameCount; ++i)
            p.Frames[i].Duration = 0.15 + 0.05 * i;
        fs::create_directories(Slot());
        ASSERT_TRUE(SaveProjectFolder(p, Slot().string(), "formats").Ok());
    }

    fs::path Slot() const { return m_scratch.Path() / "slot"; }
    fs::path Out(const char* name) const { return m_scratch.Path() / name; }

    // Runs the program through the shell and waits for it, with its two streams sent to separate
    // files that are read back afterwards. Each run overwrites the files of the one before.
    Outcome Run(const std::vector<std::string>& args) const
    {
        std::string command = std::string("'") + CORVANE_RENDER + "'";
        // Only an argument that is "SLOT" as a whole is replaced. Every argument is quoted, so
        // spaces in a path do not split it.
        for (const std::string& a : args)
            command += " '" + (a == "SLOT" ? Slot().string() : a) + "'";
        const fs::path out = Out("stdout.txt"), err = Out("stderr.txt");
        command += " >'" + out.string() + "' 2>'" + err.string() + "'";
        const int status = std::system(command.c_str());
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadBytes(out), ReadBytes(err)};
    }

    // The doubles the program renders, by the reference engine: the whole
    // sound of `steps`, or frame number iFrame (1..6) alone, frame iSelected
    // (1..6) selected.
    Block Reference(int steps, int iSelected, int iFrame) const
    {
        // The project is loaded from the saved folder, not taken from SetUp, so both engines start
        // from the same stored values.
        SoundProject p;
        // EXPECT and not ASSERT, because ASSERT returns without a value and so does not compile in
        // a function that returns a Block.
        EXPECT_TRUE(LoadProjectFolder(p, Slot().string(), iSelected - 1).Ok());
        p.SyncCurrentFrame();
        auto engine = MakeReferenceEngine(p);
        Block b;
        // Frame numbers count from 1 as on the command line and the engine's from 0, which leaves
        // 0 free to mean the whole sound.
        if (iFrame == 0)
            b = engine->Render(steps);
        else
            EXPECT_TRUE(engine->RenderFrame(iFrame - 1, b));
        return b;
    }

    // A member, so each test has a scratch folder and a slot of its own.
    ScratchFolder m_scratch;
};

struct FormatCase
{
    const char* name;
    const char* format;
    int frame; // 0: the whole sound
};

class FormatRoundTrip : public FormatTest, public ::testing::WithParamInterface<FormatCase>
{
};

TEST_P(FormatRoundTrip, ReadBackEqualsTheRenderingWithinThePrecision)
{
    if (!HaveWavFixtureTools()) GTEST_SKIP() << "python3 and sox are needed";
    const FormatCase& c = GetParam();
    const bool bFloat = std::string(c.format) == "f32";
    std::vector<std::string> args = {
        "SLOT", "--selected", "2", "--format", c.format, "-o", Out("sound.wav").string()};
    // --frame renders one frame alone, without --steps.
    args.push_back(c.frame > 0 ? "--frame" : "--steps");
    args.push_back(std::to_string(c.frame > 0 ? c.frame : 2));
    const Outcome run = Run(args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");

    const Block x = Reference(2, 2, c.frame);
    double peak = 0;
    for (int i = 0; i < x.GetSize(); ++i)
        peak = std::max(peak, std::fabs(x.m_pData[i]));
    ASSERT_GT(peak, 0.0);

    const WavSamples read = ReadWavSamples(Out("sound.wav"));
    ASSERT_TRUE(read.bOk) << read.error;
    EXPECT_EQ(read.kind, bFloat ? "float" : "pcm");
    EXPECT_EQ(read.bits, bFloat ? 32 : 24);
    EXPECT_EQ(read.rate, 44100u);
    ASSERT_EQ(read.values.size(), static_cast<std::size_t>(x.GetSize()));
    double loudest = 0;
    for (std::size_t i = 0; i < read.values.size(); ++i)
    {
        const double v = read.values[i];
        loudest = std::max(loudest, std::fabs(v));
        // The program's doubles differ from the reference engine's by a few
        // units in the last place, far below either format's step.
        if (bFloat)
        {
            const double e = x.m_pData[i] / peak;
            ASSERT_LE(std::fabs(v - e), std::ldexp(std::fabs(e), -24) + 1e-12) << i;
        }
        else
        {
            const double e = x.m_pData[i] * (8388607.0 / peak);
            ASSERT_LE(std::fabs(v), std::fabs(e) + 1e-6) << i; // toward zero
            ASSERT_LT(std::fabs(e) - std::fabs(v), 1.0 + 1e-6) << i;
        }
    }
    if (bFloat)
    {
        EXPECT_EQ(loudest, 1.0);
    }
    else
    {
        EXPECT_GE(loudest, 8388606.0);
        EXPECT_LE(loudest, 8388607.0);
    }

    std::vector<double> sox;
    ASSERT_TRUE(SoxDoubles(Out("sound.wav"), sox));
    ASSERT_EQ(sox.size(), read.values.size());
    for (std::size_t i = 0; i < sox.size(); ++i)
    {
        const double v = bFloat ? read.values[i] : std::ldexp(read.values[i], -23);
        ASSERT_LE(std::fabs(sox[i] - v), std::ldexp(1.0, -31)) << i;
    }
}

// The single frames, 3 and 6, differ from the selected frame 2, so --frame is told apart from
// --selected.
INSTANTIATE_TEST_SUITE_P(Cases, FormatRoundTrip,
                         ::testing::Values(FormatCase{"S24Whole", "s24", 0},
                                           FormatCase{"F32Whole", "f32", 0},
                                           FormatCase{"S24FrameThree", "s24", 3},
                                           FormatCase{"F32FrameSix", "f32", 6}),
                         [](const auto& info) { return std::string(info.param.name); });

// s16 is the program's own file, the same bytes as without --format.
TEST_F(FormatTest, S16IsTheDefaultFile)
{
    ASSERT_EQ(Run({"SLOT", "-o", Out("default.wav").string()}).status, 0);
    // Also covers the form with an equals sign; the other tests give the format as a separate
    // argument.
    ASSERT_EQ(Run({"SLOT", "--format=s16", "-o", Out("s16.wav").string()}).status, 0);
    const std::string bytes = ReadBytes(Out("default.wav"));
    // A plain WAV header takes 44 bytes, so a longer file holds samples and the comparison is not
    // one of two empty files.
    EXPECT_GT(bytes.size(), 44u);
    EXPECT_TRUE(bytes == ReadBytes(Out("s16.wav")));
}

// The program's own 24-bit and float files read back with --read give its
// 16-bit file, each value within a step or two of it: the float's rounding
// may move a value by one, and the top 16 bits of a 24-bit value (full scale
// 8388607 / 256, rounded down) by two.
TEST_F(FormatTest, OwnFilesOfEveryFormatReadBackAsTheSixteenBitFile)
{
    ASSERT_EQ(Run({"SLOT", "-o", Out("s16.wav").string()}).status, 0);
    const DecodedWav s16 = DecodeMonoWav(Out("s16.wav"));
    ASSERT_TRUE(s16.bOk);
    for (const auto& [format, steps] : {std::pair<const char*, int>{"s24", 2}, {"f32", 1}})
    {
        const fs::path file = Out((std::string(format) + ".wav").c_str());
        const fs::path back = Out((std::string(format) + "_read.wav").c_str());
        ASSERT_EQ(Run({"SLOT", "--format", format, "-o", file.string()}).status, 0);
        const Outcome read = Run({"--read", file.string(), "-o", back.string()});
        ASSERT_EQ(read.status, 0) << read.err;
        EXPECT_EQ(read.err, "");
        const DecodedWav got = DecodeMonoWav(back);
        ASSERT_TRUE(got.bOk);
        EXPECT_EQ(got.rate, 44100u);
        ASSERT_EQ(got.values.size(), s16.values.size()) << format;
        std::size_t equal = 0, off = 0;
        for (std::size_t i = 0; i < got.values.size(); ++i)
        {
            const int d = got.values[i] - s16.values[i];
            equal += d == 0;
            off += d < -steps || d > steps;
        }
        EXPECT_EQ(off, 0u) << format;
        EXPECT_GT(equal, got.values.size() / 4) << format;
    }
}

// Results on stdout, messages on stderr, and nothing else on either.
struct StreamCase
{
    const char* name;
    std::vector<std::string> args; // "SLOT" is the test's slot folder
    int status;
    const char* out; // what stdout begins with
    const char* err; // what stderr holds
};

class StreamTest : public FormatTest, public ::testing::WithParamInterface<StreamCase>
{
};

// Stdout is compared from its start and stderr searched anywhere. An empty expected text would
// match any output in both checks, so it is tested separately and means that the stream must be
// empty.
TEST_P(StreamTest, ResultsOnStdoutMessagesOnStderr)
{
    const StreamCase& c = GetParam();
    std::vector<std::string> args;
    // "OUT" is replaced here, "SLOT" later in Run.
    for (const std::string& a : c.args)
        args.push_back(a == "OUT" ? Out("x.wav").string() : a);
    const Outcome run = Run(args);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.out.rfind(c.out, 0), 0u) << run.out;
    if (*c.out == '\0')
    {
        EXPECT_EQ(run.out, "");
    }
    if (*c.err == '\0')
    {
        EXPECT_EQ(run.err, "");
    }
    else
    {
        EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    }
    if (c.status != 0)
    {
        EXPECT_FALSE(fs::exists(Out("x.wav")));
    }
}

// Wrong options give status 2 and a missing folder 1. In FormatWithRead the argument of --read is
// a folder, yet the complaint is about the format, so the options are checked first.
INSTANTIATE_TEST_SUITE_P(
    Cases, StreamTest,
    ::testing::Values(
        StreamCase{"Version", {"--version"}, 0, "corvane-render " CVN_VERSION "\n", ""},
        StreamCase{"Help", {"--help"}, 0, "Usage: corvane-render", ""},
        StreamCase{"Rendering", {"SLOT", "-o", "OUT"}, 0, "", ""},
        StreamCase{"UnknownFormat",
                   {"SLOT", "--format", "f64", "-o", "OUT"},
                   2,
                   "",
                   "--format needs s16, s24 or f32, not 'f64'"},
        StreamCase{"FormatWithRead",
                   {"--read", "SLOT", "--format", "f32", "-o", "OUT"},
                   2,
                   "",
                   "--read writes 16-bit"},
        StreamCase{"FormatWithoutOutput",
                   {"SLOT", "--format", "s24", "--play"},
                   2,
                   "",
                   "--format needs an output file"},
        StreamCase{
            "MissingFolder", {"/nonexistent/slot", "-o", "OUT"}, 1, "", "no such slot folder"}),
    [](const auto& info) { return std::string(info.param.name); });

// A version line that is exactly one line.
TEST_F(FormatTest, VersionIsOneLine)
{
    // The Version row above compares only how stdout begins; a single newline in all shows that no
    // further line follows.
    const Outcome run = Run({"--version"});
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1);
}

// --- The progress line ----------------------------------------------------------------

struct ProgressCase
{
    const char* name;
    bool bTerminal;
    int msPerStep; // the clock advances this much at every step
    std::string expected;
};

class ProgressTest : public ::testing::TestWithParam<ProgressCase>
{
};

// The bar reads its time from a function, so the test moves a clock of its own and needs no
// waiting. Whether the stream is a terminal is passed in as well, which lets an ordinary file
// stand for one.
TEST_P(ProgressTest, ShownOnATerminalAfterASecond)
{
    const ProgressCase& c = GetParam();
    std::FILE* pStream = std::tmpfile();
    ASSERT_NE(pStream, nullptr);
    // Captured by reference below, so the bar sees each advance made in the loop.
    auto now = std::chrono::steady_clock::time_point{};
    {
        // Eight steps of a rendering of four: the last four leave the line at 100%.
        ProgressBar bar(4, c.bTerminal, pStream, [&] { return now; });
        for (int i = 0; i < 8; ++i)
        {
            // The clock moves before the step, so the first step already sees one full interval.
            now += std::chrono::milliseconds(c.msPerStep);
            bar.Step();
        }
    } // the destructor clears a line that was shown
    // Only after the inner block has ended, so that what the destructor writes is read back too.
    std::rewind(pStream);
    std::string written;
    // An int, because EOF must stay distinct from every character.
    for (int ch = std::fgetc(pStream); ch != EOF; ch = std::fgetc(pStream))
        written += static_cast<char>(ch);
    std::fclose(pStream);
    EXPECT_EQ(written, c.expected);
}

const std::string Clear = "\r" + std::string(56, ' ') + "\r";
// Three steps of four fill 30 of the 40 cells. The percentage is padded to three characters, so
// this line is as long as the one for 100%.
const std::string Line3 = "\rrendering [" + std::string(30, '#') + std::string(10, '-') + "]  75%";
const std::string Line4 = "\rrendering [" + std::string(40, '#') + "] 100%";
// Everything the slow run writes, in order. Constants at this level are initialised from top to
// bottom, so the parts must stand above this line, and this line above the rows that use it.
const std::string ThirdAndFourth = Line3 + Line4 + Clear;

// Eight steps of 100 ms end at 0.8 s, and eight of 125 ms at exactly 1 s, which still draws
// nothing: the line needs more than a second. At 800 ms a step the run takes 6.4 s, and only the
// missing terminal keeps it silent.
INSTANTIATE_TEST_SUITE_P(Cases, ProgressTest,
                         ::testing::Values(ProgressCase{"QuickOnATerminal", true, 100, ""},
                                           ProgressCase{"ExactlyOneSecond", true, 125, ""},
                                           ProgressCase{"SlowNotATerminal", false, 800, ""},
                                           // Steps at 0.4, 0.8, 1.2, 1.6 s and on: 75% and 100% are
                                           // drawn, 100% once.
                                           ProgressCase{"SlowOnATerminal", true, 400,
                                                        ThirdAndFourth}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
