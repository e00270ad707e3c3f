// SPDX-License-Identifier: GPL-3.0-or-later
// corvane-render --transpose: the sound of a slot moved by whole semitones
// is, byte for byte, the rendering of the same slot with every frequency
// point moved by hand; points that leave the range are clamped and said
// so; and the option's usage errors.

#include "ProjectSlots.h"
#include "SlotTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/wait.h>

using namespace slottest;

namespace
{

class TransposeCliTest : public ::testing::Test
{
protected:
    // Short frames whose frequencies lie well inside both ranges (Bass
    // frames 1.35 .. 1.65, the others 2.0 .. 3.0) after a move by dShift.
    static SoundProject Project(double dShift)
    {
        SoundProject p = DistinctProject(7);
        for (int i = 0; i < FrameCount; ++i)
        {
            p.Frames[i].Duration = 0.1 + 0.03 * i;
            const double lo = p.Frames[i].Bass ? 1.35 : 2.0;
            const double span = p.Frames[i].Bass ? 0.3 : 1.0;
            for (int k = 0; k < PointsPerCurve; ++k)
                p.Frames[i].Frequency.m_pData[k] = lo + span * k / PointsPerCurve + dShift;
        }
        p.CurrentIndex = -1; // frame 0 taken as it is, as a load takes it
        p.SelectFrame(0);
        return p;
    }

    std::string Slot(const char* name, const SoundProject& p)
    {
        const std::string folder = (m_scratch.Path() / name).string();
        EXPECT_TRUE(SaveProjectSlot(p, folder, name).Ok());
        return folder;
    }

    int Run(const std::vector<std::string>& args)
    {
        std::string command = "'" CORVANE_RENDER "'";
        for (const std::string& a : args)
            command += " '" + a + "'";
        command += " >'" + Log().string() + "' 2>&1";
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    fs::path Log() const { return m_scratch.Path() / "log.txt"; }
    std::string Out(const char* name) const { return (m_scratch.Path() / name).string(); }

    ScratchFolder m_scratch;
};

TEST_F(TransposeCliTest, OctavesEqualTheCurvesMovedByHand)
{
    const std::string drawn = Slot("drawn", Project(0.0));
    for (const int octaves : {-1, 1})
    {
        const std::string moved =
            Slot(octaves > 0 ? "up" : "down", Project(octaves * std::log10(2.0)));
        const std::string semitones = std::to_string(12 * octaves);
        ASSERT_EQ(Run({drawn, "--steps", "2", "--transpose", semitones, "-o", Out("t.wav")}), 0)
            << ReadBytes(Log());
        EXPECT_EQ(ReadBytes(Log()), ""); // nothing clamped, nothing said
        ASSERT_EQ(Run({moved, "--steps", "2", "-o", Out("m.wav")}), 0) << ReadBytes(Log());
        EXPECT_TRUE(ReadBytes(Out("t.wav")) == ReadBytes(Out("m.wav"))) << semitones;
        // One frame alone (the preview's rendering) moves the same way.
        ASSERT_EQ(Run({drawn, "--frame", "2", "--transpose=" + semitones, "-o", Out("tf.wav")}), 0);
        ASSERT_EQ(Run({moved, "--frame", "2", "-o", Out("mf.wav")}), 0);
        EXPECT_TRUE(ReadBytes(Out("tf.wav")) == ReadBytes(Out("mf.wav"))) << semitones;
    }
    // Zero semitones is the sound as drawn.
    ASSERT_EQ(Run({drawn, "--steps", "2", "--transpose", "0", "-o", Out("z.wav")}), 0);
    ASSERT_EQ(Run({drawn, "--steps", "2", "-o", Out("d.wav")}), 0);
    EXPECT_TRUE(ReadBytes(Out("z.wav")) == ReadBytes(Out("d.wav")));
}

TEST_F(TransposeCliTest, PointsLeavingTheRangeAreClampedAndCounted)
{
    // Four octaves up: the Bass frames (two of six in this project) end at
    // 2.5 from every point, the others' highest points pass 4.0.
    SoundProject p = Project(0.0);
    int expected = 0;
    for (const SoundFrame& f : p.Frames)
        for (int k = 0; k < PointsPerCurve; ++k)
            expected += f.Frequency.m_pData[k] + 4 * std::log10(2.0) > (f.Bass ? 2.5 : 4.0);
    ASSERT_GT(expected, 0);
    const std::string drawn = Slot("drawn", p);
    ASSERT_EQ(Run({drawn, "--steps", "1", "--transpose", "+48", "-o", Out("t.wav")}), 0)
        << ReadBytes(Log());
    EXPECT_EQ(ReadBytes(Log()), "corvane-render: " + std::to_string(expected) +
                                    " frequency points clamped to the graph's range\n");
}

struct UsageCase
{
    std::vector<std::string> args;
    const char* message;
};

class TransposeUsageTest : public TransposeCliTest, public ::testing::WithParamInterface<UsageCase>
{
};

TEST_P(TransposeUsageTest, IsAUsageError)
{
    const std::string drawn = Slot("drawn", Project(0.0));
    std::vector<std::string> args = GetParam().args;
    for (std::string& a : args)
        if (a == "SLOT") a = drawn;
    EXPECT_EQ(Run(args), 2);
    EXPECT_NE(ReadBytes(Log()).find(GetParam().message), std::string::npos) << ReadBytes(Log());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TransposeUsageTest,
    ::testing::Values(UsageCase{{"SLOT", "--transpose", "x", "-o", "o.wav"},
                                "--transpose needs a whole number of semitones"},
                      UsageCase{{"SLOT", "--transpose", "97", "-o", "o.wav"}, "-96..96, not '97'"},
                      UsageCase{{"SLOT", "--transpose", "-97", "-o", "o.wav"}, "not '-97'"},
                      UsageCase{{"SLOT", "--transpose", "1.5", "-o", "o.wav"}, "not '1.5'"},
                      UsageCase{{"SLOT", "--transpose", "-", "-o", "o.wav"}, "not '-'"},
                      UsageCase{{"--read", "in.wav", "--transpose", "3", "-o", "o.wav"},
                                "--read renders nothing"},
                      UsageCase{{"SLOT", "--wavetable", "t.wav", "--transpose", "3"},
                                "a wavetable does not hold"}));

} // namespace
