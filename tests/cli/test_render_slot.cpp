// SPDX-License-Identifier: GPL-3.0-or-later
// corvane-render --slot N: renders slot N of the data folder beside the
// program or, when there is none, of the user's own data folder, exactly as
// the same folder given by path; and the usage errors of the option.

#include "ProjectFolder.h"
#include "ProjectSlots.h"
#include "SlotTestSupport.h"
#include "SynthesisEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace slottest;

namespace
{

class RenderSlotTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fs::create_directories(Bin());
        fs::copy_file(CORVANE_RENDER, Bin() / "corvane-render"); // as installed
    }

    fs::path Bin() const { return m_scratch.Path() / "bin"; }
    fs::path Xdg() const { return m_scratch.Path() / "xdg"; }
    fs::path Beside() const { return Bin() / "userdata"; }
    fs::path Users() const { return Xdg() / "Corvane" / "userdata"; }
    fs::path Log() const { return m_scratch.Path() / "log.txt"; }

    // A project with short frames saved as slot iSlot of the data folder.
    static void Save(const fs::path& data, int iSlot, std::uint32_t uSeed)
    {
        SoundProject p = DistinctProject(uSeed);
        for (int i = 0; i < FrameCount; ++i)
            p.Frames[i].Duration = 0.1 + 0.05 * i;
        fs::create_directories(data);
        ASSERT_TRUE(SaveProjectSlot(p, SlotFolderPath(data.string(), iSlot), "cli").Ok());
    }

    // Runs the installed copy with the arguments (root's copy, with
    // bOtherUser, as nobody); its exit status.
    int Run(const std::vector<std::string>& args, bool bOtherUser = false)
    {
        std::string command = "XDG_DATA_HOME='" + Xdg().string() + "' ";
        if (bOtherUser && ::geteuid() == 0)
            command += "setpriv --reuid=65534 --regid=65534 --clear-groups ";
        command += "'";
        command += (Bin() / "corvane-render").string();
        command += "'";
        for (const std::string& a : args)
            command += " '" + a + "'";
        command += " >'" + Log().string() + "' 2>&1";
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    fs::path Out(const char* name) const { return m_scratch.Path() / name; }

    // The bytes of the WAV file Run writes with the arguments into Out(name).
    std::string Render(std::vector<std::string> args, const char* name)
    {
        args.insert(args.end(), {"-o", Out(name).string()});
        EXPECT_EQ(Run(args), 0) << ReadBytes(Log());
        return ReadBytes(Out(name));
    }

    ScratchFolder m_scratch;
};

// Where the slot was saved: beside the program (the user's folder then holds
// another project under the same number, which must not be taken), or only
// in the user's folder.
class DataFolderRenderTest : public RenderSlotTest, public ::testing::WithParamInterface<bool>
{
};

TEST_P(DataFolderRenderTest, RendersTheSlotAsTheFolderByPath)
{
    const bool bBeside = GetParam();
    const fs::path data = bBeside ? Beside() : Users();
    Save(data, 5, 21);
    if (bBeside) Save(Users(), 5, 22);

    ASSERT_EQ(Run({"--slot", "5", "--steps", "1", "-o", Out("by-slot.wav").string()}), 0)
        << ReadBytes(Log());
    ASSERT_EQ(
        Run({SlotFolderPath(data.string(), 5), "--steps", "1", "-o", Out("by-path.wav").string()}),
        0)
        << ReadBytes(Log());
    const std::string bySlot = ReadBytes(Out("by-slot.wav"));
    EXPECT_GT(bySlot.size(), 44u);
    EXPECT_EQ(bySlot, ReadBytes(Out("by-path.wav")));
    EXPECT_EQ(fs::exists(Beside()), bBeside); // looking creates nothing
}

INSTANTIATE_TEST_SUITE_P(Where, DataFolderRenderTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Beside" : "UsersFolder"; });

// Without --steps a slot renders at the step count it keeps, as the window
// that saved it plays it; a slot that keeps none at 3; --steps overrides.
TEST_F(RenderSlotTest, RendersAtTheSlotsStepCountUnlessGivenOne)
{
    SoundProject p = DistinctProject(31);
    for (int i = 0; i < FrameCount; ++i)
        p.Frames[i].Duration = 0.1 + 0.05 * i;
    fs::create_directories(Beside());
    ASSERT_TRUE(SaveProjectSlot(p, SlotFolderPath(Beside().string(), 1), "three").Ok());
    p.Steps = 2;
    ASSERT_TRUE(SaveProjectSlot(p, SlotFolderPath(Beside().string(), 2), "two").Ok());

    const std::string kept = Render({"--slot", "2"}, "kept.wav");
    EXPECT_EQ(kept, Render({"--slot", "2", "--steps", "2"}, "two.wav"));
    EXPECT_NE(kept, Render({"--slot", "2", "--steps", "3"}, "given.wav"));
    EXPECT_EQ(Render({"--slot", "1"}, "none.wav"),
              Render({"--slot", "1", "--steps", "3"}, "three.wav"));
}

// --smooth-joins and --band-limited render with the options, as a slot that
// keeps them on renders without the flags; the file's samples are the
// reference engine's with those options, scaled and truncated as the 16-bit
// file is; a slot that keeps neither renders without them.
TEST_F(RenderSlotTest, RendersWithTheOptionsTheSlotKeepsOrTheFlagsGive)
{
    SoundProject p = DistinctProject(41);
    for (int i = 0; i < FrameCount; ++i)
        p.Frames[i].Duration = 0.1 + 0.05 * i;
    p.Steps = 2;
    fs::create_directories(Beside());
    ASSERT_TRUE(SaveProjectSlot(p, SlotFolderPath(Beside().string(), 1), "plain").Ok());
    SoundProject kept = p;
    kept.SmoothJoins = kept.BandLimited = true;
    ASSERT_TRUE(SaveProjectSlot(kept, SlotFolderPath(Beside().string(), 2), "options").Ok());

    const std::string plain = Render({"--slot", "1"}, "plain.wav");
    const std::string both =
        Render({"--slot", "1", "--smooth-joins", "--band-limited"}, "both.wav");
    const std::string joins = Render({"--slot", "1", "--smooth-joins"}, "joins.wav");
    EXPECT_EQ(Render({"--slot", "2"}, "kept.wav"), both);
    EXPECT_EQ(Render({"--slot", "2", "--band-limited"}, "again.wav"), both);
    EXPECT_NE(plain, both);
    EXPECT_NE(plain, joins);
    EXPECT_NE(joins, both);

    // The samples, against the reference engine's (the slot's curves as loaded).
    SoundProject loaded;
    ASSERT_TRUE(LoadProjectFolder(loaded, SlotFolderPath(Beside().string(), 1), 0).Ok());
    loaded.SyncCurrentFrame();
    for (const auto& [joined, file] : {std::pair{false, &plain}, std::pair{true, &joins}})
    {
        SCOPED_TRACE(joined);
        loaded.SmoothJoins = joined;
        const Block expected = MakeReferenceEngine(loaded)->Render(2);
        ASSERT_EQ(file->size(), 44u + 2u * static_cast<std::size_t>(expected.GetSize()));
        double peak = 0.0;
        for (int k = 0; k < expected.GetSize(); ++k)
            peak = std::max(peak, std::fabs(expected.m_pData[k]));
        int different = 0;
        for (int k = 0; k < expected.GetSize(); ++k)
        {
            const auto* b = reinterpret_cast<const unsigned char*>(file->data() + 44 + 2 * k);
            const auto v = static_cast<std::int16_t>(b[0] | b[1] << 8);
            different += v != static_cast<std::int16_t>(expected.m_pData[k] * (32767.0 / peak));
        }
        EXPECT_EQ(different, 0);
    }
}

struct SlotErrorCase
{
    const char* name;
    std::vector<std::string> args; // "OUT" stands for an output file
    int status;
    const char* message;
    bool bOtherUser = false; // run by a user who owns none of the files
};

class SlotErrorTest : public RenderSlotTest, public ::testing::WithParamInterface<SlotErrorCase>
{
};

TEST_P(SlotErrorTest, ExitStatusAndMessage)
{
    fs::create_directories(Beside() / "_3"); // an empty slot; "_4" is missing
    Save(Beside(), 5, 23);
    ::chmod((Beside() / "_5").c_str(), 0); // a saved slot no one else may read
    std::ofstream(Beside() / "_6") << "notes";
    ASSERT_EQ(::mkfifo((Beside() / "_7").c_str(), 0644), 0);
    fs::create_symlink("loop", Beside() / "_8");
    fs::create_symlink("_8", Beside() / "loop");
    std::vector<std::string> args;
    for (const std::string& a : GetParam().args)
        args.push_back(a == "OUT"  ? Out("x.wav").string()
                       : a == "_5" ? (Beside() / a).string()
                                   : a);
    EXPECT_EQ(Run(args, GetParam().bOtherUser), GetParam().status);
    ::chmod((Beside() / "_5").c_str(), 0755);
    EXPECT_NE(ReadBytes(Log()).find(GetParam().message), std::string::npos) << ReadBytes(Log());
    EXPECT_FALSE(fs::exists(Out("x.wav")));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SlotErrorTest,
    ::testing::Values(
        SlotErrorCase{"Zero", {"--slot", "0", "-o", "OUT"}, 2, "slot number 1..10, not '0'"},
        SlotErrorCase{"Eleven", {"--slot=11", "-o", "OUT"}, 2, "slot number 1..10, not '11'"},
        SlotErrorCase{"NotANumber", {"--slot", "two", "-o", "OUT"}, 2, "not 'two'"},
        SlotErrorCase{"AndAFolder", {"/tmp", "--slot", "3", "-o", "OUT"}, 2, "not both"},
        SlotErrorCase{"EmptySlot", {"--slot", "3", "-o", "OUT"}, 1, "no project has been saved"},
        SlotErrorCase{"MissingSlot", {"--slot", "4", "-o", "OUT"}, 1, "no such slot folder"},
        SlotErrorCase{"OptionWithRead",
                      {"--read", "in.wav", "--smooth-joins", "-o", "OUT"},
                      2,
                      "--smooth-joins and --band-limited change a rendering"},
        SlotErrorCase{"OptionWithWavetable",
                      {"--slot", "3", "--band-limited", "--wavetable", "OUT"},
                      2,
                      "they take no --read or --wavetable"},
        SlotErrorCase{"UnreadableSlot",
                      {"_5", "-o", "OUT"},
                      1,
                      "_5: the slot cannot be read (Permission denied)",
                      true},
        SlotErrorCase{"FileAsSlot",
                      {"--slot", "6", "-o", "OUT"},
                      1,
                      "_6 is a regular file, not a folder"},
        SlotErrorCase{"FifoAsSlot",
                      {"--slot", "7", "-o", "OUT"},
                      1,
                      "_7 is a FIFO, not a folder"},
        SlotErrorCase{"LinkLoopAsSlot",
                      {"--slot", "8", "-o", "OUT"},
                      1,
                      "_8 is a loop of symbolic links, not a folder"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
