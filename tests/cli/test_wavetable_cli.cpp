// SPDX-License-Identifier: GPL-3.0-or-later
// corvane-render --wavetable: the table of the slot read back by Python's
// wave module and by sox against the table made in-process, the files of
// one frame each, and the refused combinations.

#include "ProjectFolder.h"
#include "SlotTestSupport.h"
#include "WavFixtures.h"
#include "Wavetable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <sys/wait.h>

using namespace slottest;

namespace
{

// Each test gets its own scratch folder with a freshly saved slot, runs the real program on it
// through the shell, and judges it by exit status, log text and the files left behind. The
// reference table comes from the same saved folder: Expected() loads it again and calls
// BuildWavetable in-process, so both sides start from what was stored and not from the project in
// memory. A comparison holds only if the step count and options given to Expected() match the
// command line. The log is overwritten by each run, so Log() has to be read before the next Run().
class WavetableCliTest : public ::testing::Test
{
protected:
    // A failed ASSERT here keeps the test body from running, so no test works on a half-written
    // slot. The durations go 0.2, 0.3, 0.4 and on, so no two frames are equally long.
    void SetUp() override
    {
        SoundProject p = DistinctProject(9);
        for (int i = 0; i < FrameCount; ++i)
            p.Frames[i].Duration = 0.2 + 0.1 * i;
        fs::create_directories(Slot());
        ASSERT_TRUE(SaveProjectFolder(p, Slot().string(), "table").Ok());
    }

    fs::path Slot() const { return m_scratch.Path() / "slot"; }
    fs::path Out(const std::string& name) const { return m_scratch.Path() / name; }

    int Run(const std::vector<std::string>& args)
    {
        std::string command = std::string("'") + CORVANE_RENDER + "'";
        // An argument that is exactly SLOT becomes the slot's path, which lets tables of cases
        // name it. The single quotes keep spaces together, but an argument must not hold a single
        // quote itself.
        for (const std::string& a : args)
            command += " '" + (a == "SLOT" ? Slot().string() : a) + "'";
        command += " >'" + Out("log.txt").string() + "' 2>&1";
        const int status = std::system(command.c_str());
        // The value from system() is a wait status, not an exit code. A program ended by a signal
        // gives -1, which matches no expected status.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string Log() const { return ReadBytes(Out("log.txt")); }

    // The table as the program makes it of the slot, frame 1 selected.
    std::vector<double> Expected(int steps, const WavetableOptions& options) const
    {
        SoundProject p;
        EXPECT_TRUE(LoadProjectFolder(p, Slot().string(), 0).Ok());
        // The table is built from the project's current frame state, so this has to come before
        // BuildWavetable.
        p.SyncCurrentFrame();
        return BuildWavetable(p, steps, options);
    }

    ScratchFolder m_scratch;
};

TEST_F(WavetableCliTest, TableReadBackByOtherReaders)
{
    if (!HaveWavFixtureTools()) GTEST_SKIP() << "python3 and sox are needed";
    struct Case
    {
        const char* format;
        int frames, size;
    };
    for (const Case& c : {Case{"s16", 256, 2048}, Case{"f32", 64, 256}, Case{"s16", 16, 1024}})
    {
        SCOPED_TRACE(testing::Message() << c.format << " " << c.frames << " x " << c.size);
        const fs::path out = Out(std::string("t_") + c.format + std::to_string(c.size) + ".wav");
        // The steps are passed as 2 here and to Expected() below; changing one alone makes the
        // tables differ.
        ASSERT_EQ(Run({"SLOT", "--wavetable", out.string(), "--frames", std::to_string(c.frames),
                       "--frame-size", std::to_string(c.size), "--format", c.format, "--sampler-loop",
                       "--steps", "2"}),
                  0)
            << Log();
        // One channel holds the frames end to end, so 256 frames of 2048 must count exactly 524288
        // samples, with the sampler loop asked for as well.
        EXPECT_EQ(Soxi("-s", out), std::to_string(c.frames * c.size));
        EXPECT_EQ(Soxi("-r", out), "44100");
        const std::vector<double> expected = Expected(2, {c.frames, c.size, false});
        if (std::string(c.format) == "s16")
        {
            const DecodedWav read = DecodeMonoWav(out); // Python's wave module
            ASSERT_TRUE(read.bOk);
            ASSERT_EQ(read.values.size(), expected.size());
            // The cast cuts towards zero: 0.5 gives 16383.5 and so 16383, where rounding would
            // give 16384. The match is exact.
            for (std::size_t j = 0; j < expected.size(); ++j)
                ASSERT_EQ(read.values[j], static_cast<std::int16_t>(expected[j] * 32767.0)) << j;
        }
        else
        {
            std::vector<double> values;
            ASSERT_TRUE(SoxDoubles(out, values));
            ASSERT_EQ(values.size(), expected.size());
            // The expected values are doubles and the file holds 32-bit floats, so a small
            // tolerance replaces equality.
            for (std::size_t j = 0; j < expected.size(); ++j)
                ASSERT_NEAR(values[j], expected[j], 1e-6) << j;
        }
    }
}

TEST_F(WavetableCliTest, KeepLoudnessAndOneFilePerFrame)
{
    ASSERT_EQ(Run({"SLOT", "--wavetable", Out("pad.wav").string(), "--frames", "3", "--frame-size", "32",
                   "--keep-loudness", "--file-per-frame"}),
              0)
        << Log();
    // No --steps is given in this run, so the 3 here has to equal the program's default.
    const std::vector<double> expected = Expected(3, {3, 32, true});
    for (int k = 0; k < 3; ++k)
    {
        const std::string bytes = ReadBytes(Out("pad_00" + std::to_string(k + 1) + ".wav"));
        // Without this check a short file would put the pointer below before the start of the
        // buffer.
        ASSERT_GE(bytes.size(), 64u);
        // The samples end the file: 32 16-bit values.
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + bytes.size() - 64);
        // Samples are little-endian: bytes 34 12 (hex) make 0x1234, and FF FF makes 65535, which
        // the cast turns into -1. Frame k starts at k * 32 in the expected table, so the third
        // file is held against values 64 to 95.
        for (int j = 0; j < 32; ++j)
            ASSERT_EQ(static_cast<std::int16_t>(p[2 * j] | p[2 * j + 1] << 8),
                      static_cast<std::int16_t>(expected[k * 32 + j] * 32767.0));
    }
    // With one file per frame the given name only supplies the stem for pad_001 to pad_003.
    EXPECT_FALSE(fs::exists(Out("pad.wav")));
}

TEST_F(WavetableCliTest, RefusedCombinations)
{
    const std::string t = Out("t.wav").string();
    struct Case
    {
        std::vector<std::string> args;
        int status;
        const char* says;
    };
    // Status 2 stands for a wrong command line, 1 for a slot or output file that fails. The counts
    // 1 and 257 lie just outside the limits, and 8192 is a power of two yet refused, so the size
    // has an upper limit too. /dev/full can be opened, but writing to it fails for lack of space.
    const std::vector<Case> cases = {
        {{"SLOT", "--wavetable", t, "--frames", "1"}, 2, "2 to 256 frames"},
        {{"SLOT", "--wavetable", t, "--frames", "257"}, 2, "2 to 256 frames"},
        {{"SLOT", "--wavetable", t, "--frame-size", "1000"}, 2, "power of two"},
        {{"SLOT", "--wavetable", t, "--frame-size", "8192"}, 2, "power of two"},
        {{"SLOT", "--wavetable", t, "--frames", "x"}, 2, "--frames needs a whole number"},
        {{"SLOT", "--wavetable", t, "--format", "s24"}, 2, "s16 or f32"},
        {{"SLOT", "--wavetable", t, "-o", Out("o.wav").string()}, 2, "writes the table alone"},
        {{"SLOT", "--wavetable", t, "--frame", "2"}, 2, "writes the table alone"},
        {{"SLOT", "--frames", "16", "-o", Out("o.wav").string()}, 2, "need --wavetable"},
        {{"SLOT", "--keep-loudness", "-o", Out("o.wav").string()}, 2, "need --wavetable"},
        {{"SLOT", "--wavetable", "/dev/full"}, 1, "Can not write /dev/full"},
        {{Out("missing").string(), "--wavetable", t}, 1, "no such slot folder"},
    };
    for (const Case& c : cases)
    {
        std::string line;
        for (const std::string& a : c.args)
            line += a + " ";
        EXPECT_EQ(Run(c.args), c.status) << line << "\n" << Log();
        EXPECT_NE(Log().find(c.says), std::string::npos) << line << "\n" << Log();
    }
    // Checked after all the cases, so a file left by any one of them, the missing slot included,
    // fails the test.
    EXPECT_FALSE(fs::exists(t));
    EXPECT_FALSE(fs::exists(Out("o.wav")));
}

} // namespace
