// SPDX-License-Identifier: GPL-3.0-or-later
// corvane-render from outside: exit statuses, no partial output, and output
// equal byte for byte to the same folder rendered in-process with the
// reference engine.

#include "FileSystemFaults.h"
#include "ProjectFolder.h"
#include "RandomCurves.h"
#include "SoundProject.h"
#include "SynthesisEngine.h"
#include "TestFiles.h"
#include "WaveSignal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{

class RenderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_dir = fs::temp_directory_path() /
                ("cvn_cli_" + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        m_slot = m_dir / "slot";
        m_out = m_dir / "out";
        fs::create_directories(m_slot);
        fs::create_directories(m_out);
        m_log = m_dir / "log.txt";
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // A slot of six random frames with short, different durations; frame 4
    // has 0 s and frame 2 is a Bass frame.
    void WriteSlot(const double (&durations)[FrameCount] = {0.3, 0.45, 0.2, 0.35, 0.0, 0.25})
    {
        SeedRandom(1234);
        SoundProject p;
        for (int i = 0; i < FrameCount; ++i)
        {
            // Random curves made in the working copy and copied into the
            // frame directly (selecting would store durations back).
            p.Randomize();
            for (int k = 0; k < PointsPerCurve; ++k)
                p.CurrentDistortion.m_pData[k] = 0.1 * i + 0.5 * k / PointsPerCurve;
            p.Frames[i].Amplitude = p.CurrentAmplitude;
            p.Frames[i].Frequency = p.CurrentFrequency;
            p.Frames[i].Distortion = p.CurrentDistortion;
            p.Frames[i].Duration = durations[i];
            p.Frames[i].Bass = i == 2;
        }
        ASSERT_TRUE(SaveProjectFolder(p, m_slot.string(), "cli").Ok());
    }

    // The rendering the program would make of the slot, with the reference engine.
    std::string Reference(int steps, int selected, int frame)
    {
        SoundProject p;
        EXPECT_TRUE(LoadProjectFolder(p, m_slot.string(), selected).Ok());
        p.SyncCurrentFrame();
        auto engine = MakeReferenceEngine(p);
        Block b;
        if (frame < 0)
            b = engine->Render(steps);
        else if (!engine->RenderFrame(frame, b))
            b = Block();
        WaveSignal s;
        s.SetSize(b.GetSize());
        s.FromBlock(b, 44100);
        const fs::path file = m_dir / "reference.wav";
        EXPECT_TRUE(s.Save(file.string()));
        return ReadAll(file);
    }

    fs::path m_dir, m_slot, m_out, m_log;
};

} // namespace

struct StatusCase
{
    const char* name;
    std::vector<std::string> args; // "SLOT" and "OUT" stand for the test's paths
    int status;
};

class StatusTest : public RenderTest, public ::testing::WithParamInterface<StatusCase>
{
};

TEST_P(StatusTest, ExitStatusAndNoPartialOutput)
{
    WriteSlot();
    fs::resize_file(m_slot / "f3", 1000); // only used by the "Damaged" case's copy
    std::vector<std::string> args;
    const fs::path out = m_out / "sound.wav";
    for (std::string a : GetParam().args)
    {
        if (a == "SLOT")
            a = m_slot.string();
        else if (a == "OUT")
            a = out.string();
        else if (a == "GOOD")
        {
            // The same slot with an intact f3.
            WriteSlot();
            a = m_slot.string();
        }
        args.push_back(a);
    }
    const int status = RunRender(args, m_log);
    const std::string log = ReadAll(m_log);
    EXPECT_EQ(status, GetParam().status) << log;
    const bool writes = std::find(args.begin(), args.end(), out.string()) != args.end();
    if (status == 0 && writes)
    {
        EXPECT_EQ(Listing(m_out), std::vector<std::string>{"sound.wav"});
    }
    else if (status == 0)
    {
        EXPECT_NE(log.find("Usage: corvane-render SLOT_FOLDER -o OUT.wav"), std::string::npos) << log;
    }
    else
    {
        EXPECT_TRUE(Listing(m_out).empty()) << "left behind in the output folder";
        if (status == 1)
        {
            EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
            EXPECT_EQ(log.rfind("corvane-render: ", 0), 0u) << log;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StatusTest,
    ::testing::Values(
        StatusCase{"Help", {"--help"}, 0}, StatusCase{"Renders", {"GOOD", "-o", "OUT"}, 0},
        StatusCase{
            "RendersWithOptions", {"GOOD", "--steps=0", "--selected", "6", "--output", "OUT"}, 0},
        StatusCase{"FrameMode", {"GOOD", "--frame", "1", "-o", "OUT"}, 0},
        StatusCase{"FrameWithSteps", {"GOOD", "--frame", "1", "--steps", "2", "-o", "OUT"}, 2},
        StatusCase{"NoArguments", {}, 2},
        StatusCase{"UnknownOption", {"SLOT", "-o", "OUT", "--loud"}, 2},
        StatusCase{"MissingOutput", {"SLOT"}, 2},
        StatusCase{"OutputWithoutValue", {"SLOT", "-o"}, 2},
        StatusCase{"TwoFolders", {"SLOT", "SLOT", "-o", "OUT"}, 2},
        StatusCase{"NegativeSteps", {"SLOT", "-o", "OUT", "--steps", "-1"}, 2},
        StatusCase{"FractionalSteps", {"SLOT", "-o", "OUT", "--steps", "1.5"}, 2},
        StatusCase{"WordSteps", {"SLOT", "-o", "OUT", "--steps", "three"}, 2},
        StatusCase{"StepsOverflow", {"SLOT", "-o", "OUT", "--steps", "99999999999"}, 2},
        StatusCase{"MissingFolder", {"/nonexistent/slot", "-o", "OUT"}, 1},
        StatusCase{"DamagedCurve", {"SLOT", "-o", "OUT"}, 1},
        StatusCase{"DamagedCurveFrameMode", {"SLOT", "--frame", "1", "-o", "OUT"}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// Frames are numbered 1..6 as the window's list shows them; any other
// number is a usage error whose message gives the range.
struct FrameNumberCase
{
    const char* name;
    const char* option; // --frame or --selected
    const char* value;
};

class FrameNumberTest : public RenderTest, public ::testing::WithParamInterface<FrameNumberCase>
{
};

TEST_P(FrameNumberTest, OutOfRangeIsRefusedWithTheRange)
{
    const FrameNumberCase& c = GetParam();
    const fs::path out = m_out / "sound.wav";
    EXPECT_EQ(RunRender({m_slot.string(), "-o", out.string(), c.option, c.value}, m_log), 2);
    const std::string log = ReadAll(m_log);
    EXPECT_NE(log.find(std::string(c.option) + " needs a frame number 1..6, not '" + c.value + "'"),
              std::string::npos)
        << log;
    EXPECT_TRUE(Listing(m_out).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FrameNumberTest,
    ::testing::Values(FrameNumberCase{"FrameZero", "--frame", "0"},
                      FrameNumberCase{"FrameSeven", "--frame", "7"},
                      FrameNumberCase{"FrameNegative", "--frame", "-1"},
                      FrameNumberCase{"FrameHuge", "--frame", "4294967297"},
                      FrameNumberCase{"SelectedZero", "--selected", "0"},
                      FrameNumberCase{"SelectedSeven", "--selected", "7"},
                      FrameNumberCase{"SelectedWord", "--selected", "two"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RenderTest, TooLargeRenderingIsRefusedBeforeAnythingIsWritten)
{
    WriteSlot({10, 10, 10, 10, 10, 10});
    EXPECT_EQ(RunRender({m_slot.string(), "-o", (m_out / "x.wav").string(), "--steps", "100000"}, m_log), 1);
    const std::string log = ReadAll(m_log);
    EXPECT_NE(log.find(" s"), std::string::npos) << log; // names the length in seconds
    EXPECT_TRUE(Listing(m_out).empty());
}

// Under an address-space limit (ulimit -v) a rendering that does not fit is
// refused with the length it would have; the allocations never fail
// unannounced. The second case's samples are few, but each of its many short
// segments needs working memory of its own.
struct LimitCase
{
    const char* name;
    double duration; // of every frame, seconds
    int steps;
    int kilobytes; // ulimit -v
};

class AddressLimitTest : public RenderTest, public ::testing::WithParamInterface<LimitCase>
{
};

TEST_P(AddressLimitTest, RenderingThatDoesNotFitIsRefused)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than any such limit";
#else
    const LimitCase& c = GetParam();
    WriteSlot({c.duration, c.duration, c.duration, c.duration, c.duration, c.duration});
    const std::string command = "ulimit -v " + std::to_string(c.kilobytes) + " && exec '" + CORVANE_RENDER +
                                "' '" + m_slot.string() + "' --steps " + std::to_string(c.steps) + " -o '" +
                                (m_out / "x.wav").string() + "' 2>'" + m_log.string() + "'";
    const int status = std::system(("sh -c \"" + command + "\"").c_str());
    const std::string log = ReadAll(m_log);
    ASSERT_TRUE(WIFEXITED(status)) << log;
    EXPECT_EQ(WEXITSTATUS(status), 1) << log;
    EXPECT_EQ(log.rfind("corvane-render: The sound would last ", 0), 0u) << log;
    EXPECT_NE(log.find(" s, too long to render in the memory available.\n"), std::string::npos) << log;
    EXPECT_TRUE(Listing(m_out).empty());
#endif
}

INSTANTIATE_TEST_SUITE_P(Cases, AddressLimitTest,
                         ::testing::Values(LimitCase{"LongSound", 10.0, 30, 400 * 1024},
                                           LimitCase{"ManyShortSteps", 0.001, 30000, 4000 * 1024}),
                         [](const auto& info) { return std::string(info.param.name); });

// Under an address-space limit that leaves room for the rendering but not
// for a thread's stack on every processor (300 MB and a rendering of seven
// million samples, on eight processors or more), the rendering takes the threads
// that can be started, down to the calling one, and gives the same file.
TEST_F(RenderTest, LowAddressSpaceLimitTakesFewerThreads)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than any such limit";
#else
    WriteSlot({10, 10, 10, 10, 10, 10});
    const fs::path free = m_out / "free.wav", limited = m_out / "limited.wav";
    ASSERT_EQ(RunRender({m_slot.string(), "--steps", "3", "-o", free.string()}, m_log), 0)
        << ReadAll(m_log);
    const int status =
        RunRender({m_slot.string(), "--steps", "3", "-o", limited.string()}, m_log, 300 * 1024);
    const std::string log = ReadAll(m_log);
    ASSERT_EQ(status, 0) << log; // -1: ended by a signal
    EXPECT_EQ(log, "");
    EXPECT_TRUE(ReadAll(limited) == ReadAll(free)) << "the files differ";
#endif
}

// A spectrogram is made while the rendering is held: its memory (the
// analysis, the picture and the PNG file) is admitted with the rendering's,
// so that a limit the rendering alone fits gives the same refusal as a
// rendering that does not fit, before anything is rendered, instead of a
// failure (or, under a control group's limit, the end of the program) once
// the rendering is made. The limit is set from the smallest under which a
// short sound's spectrogram is drawn: that much, plus the long rendering's
// ten bytes a sample, plus half its spectrogram's twelve.
TEST_F(RenderTest, SpectrogramMemoryIsAdmittedWithTheRendering)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than any such limit";
#else
    WriteSlot();
    const fs::path png = m_out / "s.png";
    auto draws = [&](long kilobytes)
    {
        const bool drawn =
            RunRender({m_slot.string(), "--steps", "0", "--spectrogram", png.string()}, m_log,
                      kilobytes) == 0;
        fs::remove(png);
        return drawn;
    };
    long lo = 0, hi = 4L << 20; // kilobytes: not drawn, drawn
    ASSERT_TRUE(draws(hi)) << ReadAll(m_log);
    while (hi - lo > 2048)
        (draws((lo + hi) / 2) ? hi : lo) = (lo + hi) / 2;

    WriteSlot({20, 20, 20, 20, 20, 20});
    SoundProject p;
    ASSERT_TRUE(LoadProjectFolder(p, m_slot.string(), 0).Ok());
    const long samples = static_cast<long>(MakeReferenceEngine(p)->TotalLength64(3));
    ASSERT_GT(samples, 5'000'000) << "too short to tell the spectrogram's memory apart";
    const long limit = hi + samples * 10 / 1024 + samples * 12 / 2 / 1024;
    const fs::path wav = m_out / "x.wav";
    EXPECT_EQ(RunRender({m_slot.string(), "--steps", "3", "--spectrogram", png.string(), "-o",
                         wav.string()},
                        m_log, limit),
              1);
    const std::string log = ReadAll(m_log);
    EXPECT_EQ(log.rfind("corvane-render: The sound would last ", 0), 0u) << log;
    EXPECT_NE(log.find(" s, too long to render in the memory available.\n"), std::string::npos)
        << log;
    EXPECT_TRUE(Listing(m_out).empty());
    // The rendering alone is not refused for its memory under that limit.
    RunRender({m_slot.string(), "--steps", "3", "-o", wav.string()}, m_log, limit);
    EXPECT_EQ(ReadAll(m_log).find("in the memory available"), std::string::npos) << ReadAll(m_log);
#endif
}

// A FIFO in place of "info" is refused at once, not waited on.
TEST_F(RenderTest, FifoInTheSlotIsRefusedAtOnce)
{
    WriteSlot();
    fs::remove(m_slot / "info");
    ASSERT_EQ(mkfifo((m_slot / "info").c_str(), 0600), 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(RunRender({m_slot.string(), "-o", (m_out / "x.wav").string()}, m_log), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    const std::string log = ReadAll(m_log);
    EXPECT_NE(log.find("not a regular file: info"), std::string::npos) << log;
    EXPECT_TRUE(Listing(m_out).empty());
}

// One distortion point of 1e200 (its seventh power overflows) would make
// every sample 0; the rendering is refused instead, whole or frame alone.
TEST_F(RenderTest, PointThatOverflowsIsRefusedNotRenderedAsSilence)
{
    WriteSlot();
    SoundProject p;
    ASSERT_TRUE(LoadProjectFolder(p, m_slot.string(), 0).Ok());
    p.Frames[2].Distortion.m_pData[4321] = 1e200;
    ASSERT_TRUE(p.Frames[2].Distortion.Save((m_slot / "d2").string()));
    const std::string expected = "corvane-render: The sound could not be rendered: the distortion curve of frame 3 "
                                 "is out of bounds at point 4321 (its samples would not be finite numbers).\n";
    for (const std::vector<std::string>& mode :
         {std::vector<std::string>{"--steps", "2"}, std::vector<std::string>{"--frame", "3"}})
    {
        std::vector<std::string> args = {m_slot.string(), "-o", (m_out / "x.wav").string()};
        args.insert(args.end(), mode.begin(), mode.end());
        EXPECT_EQ(RunRender(args, m_log), 1);
        EXPECT_EQ(ReadAll(m_log), expected);
        EXPECT_TRUE(Listing(m_out).empty());
    }
    // Frame 2 alone holds no such point.
    EXPECT_EQ(RunRender({m_slot.string(), "-o", (m_out / "x.wav").string(), "--frame", "2"}, m_log), 0)
        << ReadAll(m_log);
}

// A float file holds half the samples of a 16-bit one: 30000 s is refused
// for it before rendering (at once, without its 13 GB of samples).
TEST_F(RenderTest, RenderingTheOutputFormatCannotHoldIsRefusedBeforeRendering)
{
    WriteSlot({10, 10, 10, 10, 10, 10});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(RunRender({m_slot.string(), "--steps", "600", "--format", "f32", "-o", (m_out / "x.wav").string()},
                        m_log),
              1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    const std::string log = ReadAll(m_log);
    EXPECT_NE(log.find("too long for one rendering (at most 24347."), std::string::npos) << log;
    EXPECT_TRUE(Listing(m_out).empty());
}

TEST_F(RenderTest, UnwritableOutputFolderFails)
{
    WriteSlot();
    EXPECT_EQ(RunRender({m_slot.string(), "-o", (m_out / "missing" / "x.wav").string()}, m_log), 1);
    EXPECT_NE(ReadAll(m_log).find("Can not create"), std::string::npos);
}

TEST_F(RenderTest, FailureKeepsAnExistingOutputUntouched)
{
    WriteSlot();
    const fs::path out = m_out / "keep.wav";
    std::ofstream(out, std::ios::binary) << "previous";
    fs::remove(m_slot / "a2");
    EXPECT_EQ(RunRender({m_slot.string(), "-o", out.string()}, m_log), 1);
    EXPECT_EQ(ReadAll(out), "previous");
    EXPECT_EQ(Listing(m_out), std::vector<std::string>{"keep.wav"});
}

// A write that fails part way (a file size limit, as a full disk would) is
// reported with the reason, and the old file stays as it was with nothing
// beside it; rendered on several threads, the failure of any of them counts.
TEST_F(RenderTest, WriteThatFailsIsReportedAndLeavesNothing)
{
    WriteSlot({6, 6, 6, 6, 6, 6}); // some 1.6 million samples: three threads write
    const fs::path out = m_out / "keep.wav";
    std::ofstream(out, std::ios::binary) << "previous";
    int status = 0;
    {
        const testfs::FileSizeLimit limit(1 << 20); // inherited by the command
        status = RunRender({m_slot.string(), "--steps", "1", "-o", out.string()}, m_log);
    }
    EXPECT_EQ(status, 1);
    EXPECT_NE(ReadAll(m_log).find("Can not write " + out.string() + ": File too large"),
              std::string::npos)
        << ReadAll(m_log);
    EXPECT_EQ(ReadAll(out), "previous");
    EXPECT_EQ(Listing(m_out), std::vector<std::string>{"keep.wav"});
}

// Renderings of a single sample and of a few: the header and exactly those
// samples, as the program makes them.
TEST_F(RenderTest, TinyRenderingsEqualTheInProcessRendering)
{
    // Frame 6 selected: the working copy's duration (on the duration bar's
    // grid) goes to it, not to the tiny frames.
    WriteSlot({0.1, 1.5 / 44100, 4.5 / 44100, 0.0, 0.0, 0.0});
    for (const int frame : {2, 3})
    {
        SCOPED_TRACE(frame);
        const fs::path out = m_out / "tiny.wav";
        ASSERT_EQ(RunRender({m_slot.string(), "--selected", "6", "--frame", std::to_string(frame),
                             "-o", out.string()},
                            m_log),
                  0)
            << ReadAll(m_log);
        const std::string got = ReadAll(out);
        EXPECT_EQ(got.size(), 44u + 2 * (frame == 2 ? 1 : 4));
        EXPECT_TRUE(got == Reference(3, 5, frame - 1)) << "the rendered samples differ";
    }
}

// -o on what is not a plain new file: "-" is standard output, a FIFO is
// written in place and stays a FIFO, a link is followed and stays a link.
TEST_F(RenderTest, OutputToStdoutFifoAndLinkHoldsTheRendering)
{
    WriteSlot();
    const std::string expected = Reference(1, 0, -1);
    const std::vector<std::string> args = {m_slot.string(), "--steps", "1", "-o"};

    std::vector<std::string> toStdout = args;
    toStdout.push_back("-");
    std::string command = std::string("'") + CORVANE_RENDER + "'";
    for (const std::string& a : toStdout)
        command += " '" + a + "'";
    command += " >'" + (m_dir / "stdout.bin").string() + "' 2>'" + m_log.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << ReadAll(m_log);
    EXPECT_TRUE(ReadAll(m_dir / "stdout.bin") == expected) << "standard output is not the WAV";

    const fs::path fifo = m_out / "pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string received;
    std::thread reader([&] { received = ReadAll(fifo); });
    std::vector<std::string> toFifo = args;
    toFifo.push_back(fifo.string());
    const int status = RunRender(toFifo, m_log);
    reader.join();
    EXPECT_EQ(status, 0) << ReadAll(m_log);
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(fifo)));
    EXPECT_TRUE(received == expected);

    fs::create_directories(m_out / "real");
    std::ofstream(m_out / "real" / "sound.wav") << "previous";
    fs::create_symlink("real/sound.wav", m_out / "link.wav");
    std::vector<std::string> toLink = args;
    toLink.push_back((m_out / "link.wav").string());
    ASSERT_EQ(RunRender(toLink, m_log), 0) << ReadAll(m_log);
    EXPECT_TRUE(fs::is_symlink(m_out / "link.wav"));
    EXPECT_TRUE(ReadAll(m_out / "real" / "sound.wav") == expected);
    EXPECT_EQ(Listing(m_out), (std::vector<std::string>{"link.wav", "pipe", "real"}));
    EXPECT_EQ(Listing(m_out / "real"), std::vector<std::string>{"sound.wav"});
}

// Frame numbers as typed on the command line, 1..6; the reference renders
// the frame of index number - 1.
struct EqualCase
{
    const char* name;
    int steps;
    int selected;
    int frame; // 0: the whole sound
};

class EqualTest : public RenderTest, public ::testing::WithParamInterface<EqualCase>
{
};

TEST_P(EqualTest, OutputEqualsTheInProcessRendering)
{
    const EqualCase& c = GetParam();
    WriteSlot();
    const fs::path out = m_out / "sound.wav";
    std::vector<std::string> args = {m_slot.string(), "-o", out.string(), "--selected",
                                     std::to_string(c.selected)};
    // --frame renders one frame alone, without --steps.
    args.push_back(c.frame > 0 ? "--frame" : "--steps");
    args.push_back(std::to_string(c.frame > 0 ? c.frame : c.steps));
    ASSERT_EQ(RunRender(args, m_log), 0) << ReadAll(m_log);
    const std::string got = ReadAll(out);
    const std::string expected = Reference(c.steps, c.selected - 1, c.frame - 1);
    ASSERT_GE(got.size(), 44u);
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected) << "the rendered samples differ";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EqualTest,
    ::testing::Values(EqualCase{"DefaultSteps", 3, 1, 0}, EqualCase{"OneStepSelectedFour", 1, 4, 0},
                      EqualCase{"FiveStepsSelectedSix", 5, 6, 0}, EqualCase{"ZeroSteps", 0, 1, 0},
                      EqualCase{"FrameOne", 3, 1, 1}, EqualCase{"FrameThree", 3, 1, 3},
                      EqualCase{"FrameSixSelectedFive", 3, 5, 6}),
    [](const auto& info) { return std::string(info.param.name); });

// Loud curves that jump from point to point over the whole range: here the
// fast engine's last-bit differences reach the 16-bit output, and every
// sample must still be the reference engine's.
TEST_F(RenderTest, JumpingCurvesRenderAsTheReferenceEngine)
{
    SoundProject p;
    for (int i = 0; i < FrameCount; ++i)
    {
        SoundFrame& f = p.Frames[i];
        for (int k = 0; k < PointsPerCurve; ++k)
        {
            const double jump = (k * 7919 % 1000) / 1000.0;
            f.Amplitude.m_pData[k] = 3.9988751837810765;
            f.Frequency.m_pData[k] = 1.0 + 3.0 * jump;
            f.Distortion.m_pData[k] = jump;
        }
        f.Duration = 2.5;
    }
    ASSERT_TRUE(SaveProjectFolder(p, m_slot.string(), "jumps").Ok());
    const fs::path out = m_out / "frame.wav";
    ASSERT_EQ(RunRender({m_slot.string(), "--frame", "1", "--selected", "3", "-o", out.string()}, m_log), 0)
        << ReadAll(m_log);
    EXPECT_TRUE(ReadAll(out) == Reference(3, 2, 0)) << "the rendered samples differ";
}

TEST_F(RenderTest, FrameOfZeroSecondsAndEmptyRenderingGiveTheBareHeader)
{
    // Frame 5 (index 4) of the slot lasts 0 s; with frame 6 at 0 s and no
    // steps the whole rendering is empty too. (Selecting frame 4 or 5 would
    // not do: synchronising gives the frame after the selected one a duration.)
    WriteSlot({0.3, 0.45, 0.2, 0.35, 0.0, 0.0});
    const fs::path frame = m_out / "frame.wav";
    ASSERT_EQ(RunRender({m_slot.string(), "--frame", "5", "-o", frame.string()}, m_log), 0)
        << ReadAll(m_log);
    EXPECT_EQ(fs::file_size(frame), 44u);
    const fs::path whole = m_out / "whole.wav";
    ASSERT_EQ(RunRender({m_slot.string(), "--steps", "0", "--selected", "2", "-o", whole.string()}, m_log), 0)
        << ReadAll(m_log);
    EXPECT_EQ(fs::file_size(whole), 44u);
}

// The PNG header's fields: width, height, bit depth and colour type.
struct PngHeader
{
    std::uint32_t width = 0, height = 0;
    int depth = 0, colour = 0;
};

PngHeader ReadPngHeader(const fs::path& path)
{
    const std::string b = ReadAll(path);
    PngHeader h;
    if (b.size() < 33 || b.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || b.compare(12, 4, "IHDR") != 0)
        return h;
    auto u32 = [&](std::size_t i)
    {
        return std::uint32_t(std::uint8_t(b[i])) << 24 |
               std::uint32_t(std::uint8_t(b[i + 1])) << 16 |
               std::uint32_t(std::uint8_t(b[i + 2])) << 8 | std::uint32_t(std::uint8_t(b[i + 3]));
    };
    h.width = u32(16);
    h.height = u32(20);
    h.depth = std::uint8_t(b[24]);
    h.colour = std::uint8_t(b[25]);
    return h;
}

TEST_F(RenderTest, SpectrogramIsAnEightBitGreyPngOfOneColumnPerHalfWindow)
{
    WriteSlot();
    // Frame 2 (index 1) alone, loaded onto the duration grid: 0.3475 s, 15324
    // samples, 29 windows of 512, 57 columns.
    const fs::path frame = m_out / "frame.png";
    ASSERT_EQ(RunRender({m_slot.string(), "--frame", "2", "--spectrogram", frame.string()}, m_log),
              0)
        << ReadAll(m_log);
    EXPECT_EQ(Reference(3, 0, 1).size(), 44u + 2 * 15324);
    PngHeader h = ReadPngHeader(frame);
    EXPECT_EQ(h.width, 57u);
    EXPECT_EQ(h.height, 256u);
    EXPECT_EQ(h.depth, 8);
    EXPECT_EQ(h.colour, 0); // grey

    // The whole sound, with its WAV file beside it.
    const fs::path whole = m_out / "whole.png";
    const fs::path wav = m_out / "whole.wav";
    ASSERT_EQ(RunRender({m_slot.string(), "--steps", "2", "--spectrogram", whole.string(), "-o",
                         wav.string()},
                        m_log),
              0)
        << ReadAll(m_log);
    EXPECT_TRUE(ReadAll(wav) == Reference(2, 0, -1));
    const std::uint32_t samples = static_cast<std::uint32_t>((fs::file_size(wav) - 44) / 2);
    h = ReadPngHeader(whole);
    EXPECT_EQ(h.width, samples / 512 * 2 - 1);
    EXPECT_EQ(h.height, 256u);
    EXPECT_EQ(Listing(m_out), (std::vector<std::string>{"frame.png", "whole.png", "whole.wav"}));
}

TEST_F(RenderTest, RefusedSpectrogramWritesNothingAndKeepsTheOldFile)
{
    struct Case
    {
        double duration; // of every frame but frame 5 (index 4), which lasts 0 s
        std::vector<std::string> args;
        const char* message;
    };
    const Case cases[] = {
        {0.3, {"--frame", "5"}, "Not enough data: 0 samples only."},
        // Over 500 s in steps of up to 10 s, more than 65535 columns;
        // refused before rendering.
        {10.0, {"--steps", "15"}, "more than 65535"},
    };
    for (const Case& c : cases)
    {
        WriteSlot({c.duration, c.duration, c.duration, c.duration, 0.0, c.duration});
        const fs::path png = m_out / "old.png";
        const fs::path wav = m_out / "new.wav";
        std::ofstream(png) << "old";
        std::vector<std::string> args = {m_slot.string(), "--spectrogram", png.string(), "-o",
                                         wav.string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(RunRender(args, m_log), 1) << c.message;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.message;
        EXPECT_NE(ReadAll(m_log).find(c.message), std::string::npos) << ReadAll(m_log);
        EXPECT_TRUE(ReadAll(png) == "old") << c.message;
        EXPECT_EQ(Listing(m_out), std::vector<std::string>{"old.png"}) << c.message;
    }
}

// A sound server that takes the connection but never answers: the audio
// library waits 30 s for it, and Ctrl+C must still end the program at once.
TEST_F(RenderTest, InterruptWhileConnectingToASilentServerEndsAtOnce)
{
    WriteSlot();
    const fs::path socketPath = m_dir / "mute.sock";
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socketPath.string().size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socketPath.c_str());
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 4), 0); // connections wait in the backlog, never answered

    const std::string server = "unix:" + socketPath.string();
    const fs::path home = m_dir / "home";
    fs::create_directories(home);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0)
    {
        freopen(m_log.c_str(), "w", stderr);
        setenv("PULSE_SERVER", server.c_str(), 1);
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", home.c_str(), 1);
        execl(CORVANE_RENDER, CORVANE_RENDER, m_slot.c_str(), "-o", (m_out / "x.wav").c_str(),
              "--steps", "1", "--play", static_cast<char*>(nullptr));
        _exit(127);
    }
    // Written and connecting once a connection waits in the backlog (the
    // limit is a safety net only).
    pollfd pending{listener, POLLIN, 0};
    ASSERT_EQ(poll(&pending, 1, 60000), 1) << ReadAll(m_log);
    const auto start = std::chrono::steady_clock::now();
    kill(pid, SIGINT);
    int status = 0;
    waitpid(pid, &status, 0);
    const auto waited = std::chrono::steady_clock::now() - start;
    close(listener);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 130) << ReadAll(m_log);
    EXPECT_LT(waited, std::chrono::seconds(2));
    EXPECT_EQ(Listing(m_out), std::vector<std::string>{"x.wav"});
}

// Starts argv[0] traced and holds it until it has installed its Ctrl+C
// handler (its sigaction for SIGTERM comes after the one for SIGINT), then
// sends it SIGINT and lets it go: the interrupt certainly comes after the
// handler is there and before the rendering can have ended. The child has
// stderr at /dev/null. Returns its process id, or -1.
pid_t StartAndInterruptOnceHandled(const std::vector<std::string>& args)
{
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0)
    {
        ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        freopen("/dev/null", "w", stderr);
        std::vector<char*> argv;
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) // stopped at its exec
        return -1;
    ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
    bool bInstalling = false; // inside the sigaction that installs the SIGTERM handler
    int pass = 0;             // a signal for the child, handed on
    for (;;)
    {
        ptrace(PTRACE_SYSCALL, pid, nullptr, pass);
        pass = 0;
        if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status))
            return -1; // ended without installing it
        if (WSTOPSIG(status) != (SIGTRAP | 0x80))
        {
            pass = WSTOPSIG(status);
            continue;
        }
        __ptrace_syscall_info info{};
        if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) <= 0) return -1;
        if (info.op == PTRACE_SYSCALL_INFO_ENTRY)
            bInstalling = info.entry.nr == SYS_rt_sigaction && info.entry.args[0] == SIGTERM &&
                          info.entry.args[1] != 0;
        else if (info.op == PTRACE_SYSCALL_INFO_EXIT && bInstalling)
            break;
    }
    kill(pid, SIGINT); // pending until it runs again, then handled at once
    ptrace(PTRACE_DETACH, pid, nullptr, 0);
    return pid;
}

// Ctrl+C while the work is under way: the rendering stops, exit status 130,
// and no file (neither the output nor its temporary) is left.
TEST_F(RenderTest, InterruptLeavesNoFile)
{
    WriteSlot({10, 9, 10, 9, 10, 9}); // 57 s of sound
    const fs::path out = m_out / "long.wav";
    const pid_t pid = StartAndInterruptOnceHandled(
        {CORVANE_RENDER, m_slot.string(), "-o", out.string(), "--steps", "20"});
    ASSERT_GT(pid, 0);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 130);
    EXPECT_TRUE(Listing(m_out).empty());
}
