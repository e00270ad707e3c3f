// SPDX-License-Identifier: GPL-3.0-or-later
// Slot folders: the exact "info" text and curve files of a save, the round
// trip, the single-precision durations, and damaged folders (missing files,
// curves of the wrong length, absurd durations, other line ends).

#include "FileSystemFaults.h"
#include "ProjectFolder.h"
#include "SameElements.h"
#include "SoundProject.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include <chrono>
#include <cmath>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{

// Point i gets seed + 0.001 * (i % 97), so a curve runs from seed to seed + 0.096 and then
// repeats. Seeds at least 0.1 apart therefore give curves that differ at each index, and a
// mixed-up or partly loaded curve shows in a comparison.
void FillPattern(Block& b, double seed)
{
    for (int i = 0; i < b.GetSize(); ++i)
        b.m_pData[i] = seed + 0.001 * (i % 97);
}

// Binary mode keeps "\r\n" as two characters, which the exact comparisons of "info" depend on. A
// file that cannot be opened reads as an empty string.
std::string ReadText(const fs::path& path)
{
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

void WriteText(const fs::path& path, const std::string& text)
{
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // text is on disk before the next step. An existing file is replaced, not appended to.
    std::ofstream(path, std::ios::binary) << text;
}

// Matches the bare file name, such as "a0", and ignores the reason given for it.
bool HasProblem(const ProjectFolderResult& r, const std::string& file)
{
    for (const auto& p : r.problems)
        if (p.file == file)
            return true;
    return false;
}

// Gives each test its own empty slot folder. The tests save into it, damage files by hand and then
// load, so the state they share is on disk and not in a SoundProject.
class ProjectFolderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Process id plus test name keeps tests that run in parallel apart. The name of a
        // parameterised test contains a slash, as in "SetsFlagAndDuration/Untrue", so the folder
        // can be two levels deep; create_directories makes both.
        m_dir = fs::temp_directory_path() /
                ("cvn_slot_" + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Leftovers under the same name would upset the tests that count 19 files or expect an
        // empty slot.
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    // Also runs after a failed ASSERT or a skip. Links are removed as links, so the target of one
    // to /dev/zero is not touched.
    void TearDown() override { fs::remove_all(m_dir); }

    // A project whose frames all differ: curves, durations and flags.
    static void MakeDistinct(SoundProject& p)
    {
        for (int i = 0; i < FrameCount; ++i)
        {
            FillPattern(p.Frames[i].Amplitude, 1.0 + i);
            FillPattern(p.Frames[i].Frequency, 2.0 + 0.1 * i);
            FillPattern(p.Frames[i].Distortion, 0.1 * i);
            // Gives 0.5, 1.75, 3, 4.25, 5.5 and 6.75 s. A float holds these exactly and they lie
            // within 0 to 10, so neither rounding nor clamping changes them in a round trip.
            p.Frames[i].Duration = 0.5 + 1.25 * i;
            p.Frames[i].Bass = i % 2 == 1;
        }
    }

    fs::path m_dir;
};

} // namespace

TEST_F(ProjectFolderTest, FreshProjectSavedAsTestWritesTheExampleFolder)
{
    SoundProject p; // as the main window starts: random working curves, 2.575 s
    p.Randomize();
    p.CurrentDuration = QuantizeDuration(InitialDuration);
    p.SyncCurrentFrame();
    const ProjectFolderResult r = SaveProjectFolder(p, m_dir.string(), "test");
    EXPECT_TRUE(r.Ok()) << r.Describe();

    EXPECT_EQ(ReadText(m_dir / "info"), "test\r\nfalse 2.575\r\nfalse 3.07\r\nfalse 0\r\n"
                                        "false 0\r\nfalse 0\r\nfalse 0\r\n");
    for (const char* kind : {"a", "f", "d"})
        for (int i = 0; i < FrameCount; ++i)
        {
            const fs::path file = m_dir / (kind + std::to_string(i));
            ASSERT_TRUE(fs::exists(file)) << file;
            EXPECT_EQ(fs::file_size(file), 65568u) << file;
        }
    EXPECT_EQ(fs::file_size(m_dir / "m"), 65568u); // the modulation curve
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator()), 20);
}

TEST_F(ProjectFolderTest, RoundTripRestoresFramesAndSelects)
{
    SoundProject saved;
    MakeDistinct(saved);
    ASSERT_TRUE(SaveProjectFolder(saved, m_dir.string(), "my slot name").Ok());

    SoundProject loaded;
    FillPattern(loaded.CurrentAmplitude, 9.0); // unsynchronised edits are dropped
    // The last argument is the frame to select after loading; its contents then become the working
    // copy.
    const ProjectFolderResult r = LoadProjectFolder(loaded, m_dir.string(), 2);
    EXPECT_TRUE(r.Ok()) << r.Describe();
    for (int i = 0; i < FrameCount; ++i)
    {
        EXPECT_TRUE(SameElements(loaded.Frames[i].Amplitude, saved.Frames[i].Amplitude)) << i;
        EXPECT_TRUE(SameElements(loaded.Frames[i].Frequency, saved.Frames[i].Frequency)) << i;
        EXPECT_TRUE(SameElements(loaded.Frames[i].Distortion, saved.Frames[i].Distortion)) << i;
        // Durations pass through a float on loading, so the expected value takes the same detour.
        EXPECT_EQ(loaded.Frames[i].Duration, double(float(saved.Frames[i].Duration))) << i;
        EXPECT_EQ(loaded.Frames[i].Bass, saved.Frames[i].Bass) << i;
    }
    EXPECT_EQ(loaded.CurrentIndex, 2);
    EXPECT_TRUE(SameElements(loaded.CurrentAmplitude, saved.Frames[2].Amplitude));
    EXPECT_TRUE(SameElements(loaded.CurrentDistortion, saved.Frames[2].Distortion));
    // Quantizing applies to the working copy alone: Frames[2] still holds the 3.0 s that was
    // saved, as the loop above checks.
    EXPECT_EQ(loaded.CurrentDuration, QuantizeDuration(saved.Frames[2].Duration));
    EXPECT_EQ(loaded.CurrentBass, saved.Frames[2].Bass);
}

// The step count goes on a line after the six frame lines and the
// modulation curve into "m": the lines a reader of frame lines takes are as
// before, and both come back. A slot saved before them ("info" of seven
// lines, no "m") leaves the curve as it was and keeps no step count, with
// nothing reported; unknown and unreadable setting lines are skipped.
TEST_F(ProjectFolderTest, StepCountAndModulationAreKeptWhereOlderReadersIgnoreThem)
{
    SoundProject saved;
    MakeDistinct(saved);
    FillPattern(saved.Modulation, 0.25);
    saved.Steps = 20;
    ASSERT_TRUE(SaveProjectFolder(saved, m_dir.string(), "kept").Ok());
    const std::string frameLines = "kept\r\nfalse 0.5\r\ntrue 1.75\r\nfalse 3\r\ntrue 4.25\r\n"
                                   "false 5.5\r\ntrue 6.75\r\n";
    EXPECT_EQ(ReadText(m_dir / "info"), frameLines + "steps 20\r\n");

    SoundProject loaded;
    loaded.Steps = 5;
    ProjectFolderResult r = LoadProjectFolder(loaded, m_dir.string(), 0);
    EXPECT_TRUE(r.Ok()) << r.Describe();
    EXPECT_EQ(loaded.Steps, 20);
    EXPECT_TRUE(SameElements(loaded.Modulation, saved.Modulation));

    // An older slot.
    fs::remove(m_dir / "m");
    WriteText(m_dir / "info", frameLines);
    SoundProject older;
    FillPattern(older.Modulation, 0.5);
    const Block modulation = older.Modulation;
    older.Steps = 7;
    r = LoadProjectFolder(older, m_dir.string(), 0);
    EXPECT_TRUE(r.Ok()) << r.Describe();
    EXPECT_EQ(older.Steps, std::nullopt);
    EXPECT_TRUE(SameElements(older.Modulation, modulation));
    EXPECT_EQ(older.Frames[1].Duration, 1.75);

    struct Case
    {
        const char* lines;
        std::optional<int> steps;
    };
    const Case cases[] = {
        {"smooth-joins on\r\nsteps 12\r\n", 12}, // a later program's setting first
        {"\r\n  steps   0  \r\n", 0},
        {"steps 999999\n", 999999},
        {"steps 1000000\r\n", std::nullopt},
        {"steps -3\r\n", std::nullopt},
        {"steps 3.5\r\n", std::nullopt},
        {"steps\r\n", std::nullopt},
        {"Steps 4\r\n", std::nullopt},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.lines);
        WriteText(m_dir / "info", frameLines + c.lines);
        SoundProject p;
        p.Steps = 9;
        EXPECT_TRUE(LoadProjectFolder(p, m_dir.string(), 0).Ok());
        EXPECT_EQ(p.Steps, c.steps);
        EXPECT_EQ(p.Frames[5].Duration, 6.75);
    }

    // A damaged "m" is named and leaves the curve.
    WriteText(m_dir / "m", "not a curve");
    SoundProject damaged;
    FillPattern(damaged.Modulation, 0.75);
    const Block before = damaged.Modulation;
    r = LoadProjectFolder(damaged, m_dir.string(), 0);
    EXPECT_TRUE(HasProblem(r, "m"));
    EXPECT_EQ(r.problems.size(), 1u);
    EXPECT_TRUE(SameElements(damaged.Modulation, before));
}

// The synthesis options go on lines of their own after the frame lines,
// only while on: a project without them writes "info" as before, and an
// older slot (or a line this reader cannot take) leaves both off.
TEST_F(ProjectFolderTest, SynthesisOptionsAreKeptOnlyWhileOn)
{
    SoundProject saved;
    MakeDistinct(saved);
    const std::string frameLines = "kept\r\nfalse 0.5\r\ntrue 1.75\r\nfalse 3\r\ntrue 4.25\r\n"
                                   "false 5.5\r\ntrue 6.75\r\n";
    struct Saved
    {
        bool joins, band;
        const char* lines;
    };
    for (const Saved c :
         {Saved{false, false, ""}, Saved{true, false, "smooth-joins true\r\n"},
          Saved{false, true, "band-limited true\r\n"},
          Saved{true, true, "steps 4\r\nsmooth-joins true\r\nband-limited true\r\n"}})
    {
        SCOPED_TRACE(c.lines);
        saved.SmoothJoins = c.joins;
        saved.BandLimited = c.band;
        saved.Steps = c.joins && c.band ? std::optional<int>(4) : std::nullopt;
        ASSERT_TRUE(SaveProjectFolder(saved, m_dir.string(), "kept").Ok());
        EXPECT_EQ(ReadText(m_dir / "info"), frameLines + c.lines);
        SoundProject loaded;
        loaded.SmoothJoins = !c.joins;
        loaded.BandLimited = !c.band;
        EXPECT_TRUE(LoadProjectFolder(loaded, m_dir.string(), 0).Ok());
        EXPECT_EQ(loaded.SmoothJoins, c.joins);
        EXPECT_EQ(loaded.BandLimited, c.band);
        EXPECT_EQ(loaded.Frames[1].Duration, 1.75);
    }

    struct Read
    {
        const char* lines;
        bool joins, band;
    };
    for (const Read c :
         {Read{"", false, false}, Read{"smooth-joins false\r\nband-limited true\n", false, true},
          Read{"  band-limited   true  \r\nsmooth-joins true\r\n", true, true},
          Read{"smooth-joins on\r\nband-limited 1\r\n", false, false},
          Read{"Smooth-joins true\r\nband-limited\r\n", false, false}})
    {
        SCOPED_TRACE(c.lines);
        WriteText(m_dir / "info", frameLines + c.lines);
        SoundProject p;
        p.SmoothJoins = p.BandLimited = true;
        EXPECT_TRUE(LoadProjectFolder(p, m_dir.string(), 0).Ok());
        EXPECT_EQ(p.SmoothJoins, c.joins);
        EXPECT_EQ(p.BandLimited, c.band);
        EXPECT_EQ(p.Frames[5].Duration, 6.75);
    }
}

TEST_F(ProjectFolderTest, DurationsComeBackAtSinglePrecisionThenQuantized)
{
    SoundProject saved;
    saved.Frames[0].Duration = 2.575;
    ASSERT_TRUE(SaveProjectFolder(saved, m_dir.string(), "t").Ok());
    SoundProject loaded;
    LoadProjectFolder(loaded, m_dir.string(), 0);
    // The float nearest to 2.575, widened to double. The frame keeps this small error, while the
    // working duration is snapped to position 10 and so loses it.
    EXPECT_EQ(loaded.Frames[0].Duration, 2.575000047683716);
    EXPECT_EQ(loaded.CurrentDuration, PositionToDuration(10));
}

// Switches to an installed locale with a decimal comma, or to one compiled
// into folder when none is installed; its name, or null when neither works.
const char* UseDecimalCommaLocale(const fs::path& folder)
{
    const auto tryNames = []() -> const char* {
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "nl_NL.UTF-8"})
        {
            char text[16];
            // A successful setlocale is not proof enough, so 0.5 is printed and must come out as
            // "0,5". A name that fails this second test still leaves its locale set, which is why
            // the caller restores the old one even when nothing was found.
            if (std::setlocale(LC_ALL, name) && std::snprintf(text, sizeof text, "%g", 0.5) > 0 &&
                std::string(text) == "0,5")
                return name;
        }
        return nullptr;
    };
    if (const char* name = tryNames())
        return name;
    const fs::path locales = folder / "locales";
    fs::create_directories(locales);
    const std::string command = "localedef -i de_DE -f UTF-8 '" + (locales / "de_DE.UTF-8").string() +
                                "' >/dev/null 2>&1";
    // A missing localedef or a failed compilation both give a non-zero status, and the caller then
    // skips the test.
    if (std::system(command.c_str()) != 0)
        return nullptr;
    ::setenv("LOCPATH", locales.c_str(), 1);
    // With LOCPATH pointing at the new folder the same names are tried again, and "de_DE.UTF-8"
    // can now be found there. Both LOCPATH and the process locale stay changed on return.
    return tryNames();
}

// The application runs in the user's locale (Qt sets it at start-up); one
// with a decimal comma must change neither what "info" holds nor how it is
// read.
TEST_F(ProjectFolderTest, DurationsIgnoreADecimalCommaLocale)
{
    // Copied into a string because a later setlocale call may overwrite the buffer this pointer
    // refers to.
    const std::string before = std::setlocale(LC_ALL, nullptr);
    const char* locPath = std::getenv("LOCPATH");
    // The value is copied before setenv can invalidate the pointer. After that locPath serves only
    // to tell whether the variable was set at all, so that restore either puts it back or removes
    // it.
    const std::string oldLocPath = locPath ? locPath : "";
    const char* comma = UseDecimalCommaLocale(m_dir);
    const auto restore = [&] {
        std::setlocale(LC_ALL, before.c_str());
        if (locPath)
            ::setenv("LOCPATH", oldLocPath.c_str(), 1);
        else
            ::unsetenv("LOCPATH");
    };
    if (!comma)
    {
        restore();
        GTEST_SKIP() << "no locale with a decimal comma available";
    }

    SoundProject saved;
    saved.Frames[0].Duration = 2.575;
    saved.Frames[1].Duration = PositionToDuration(12);
    // Results are collected here and checked after restore(). An ASSERT at this point could return
    // early and leave the decimal comma in force for the tests that follow.
    const bool savedOk = SaveProjectFolder(saved, m_dir.string(), "t").Ok();
    const std::string info = ReadText(m_dir / "info");
    SoundProject loaded;
    LoadProjectFolder(loaded, m_dir.string(), 0);
    bool bBass = true;
    double dDuration = 0.0;
    // A parser that followed the locale would stop at the point and give 1 instead of 1.25.
    const bool parsed = ParseInfoFrameLine("false 1.25", bBass, dDuration);
    restore();

    EXPECT_TRUE(savedOk);
    EXPECT_EQ(info, "t\r\nfalse 2.575\r\nfalse 3.07\r\nfalse 0\r\nfalse 0\r\nfalse 0\r\nfalse 0\r\n") << comma;
    EXPECT_EQ(loaded.Frames[0].Duration, 2.575000047683716) << comma;
    EXPECT_EQ(loaded.Frames[1].Duration, double(3.07f)) << comma;
    EXPECT_TRUE(parsed);
    EXPECT_EQ(dDuration, 1.25) << comma;
}

// One frame line of "info" and what it does to a frame that held Bass true
// and 7.0 s before loading.
struct InfoLineCase
{
    // Becomes the suffix of the test's name, so it must be unique in the table and hold just
    // letters, digits or underscores.
    const char* name;
    // Written as frame 0's line, without its line end.
    const char* line;
    bool bass;
    double duration;
};

class InfoLineTest : public ProjectFolderTest, public ::testing::WithParamInterface<InfoLineCase>
{
};

TEST_P(InfoLineTest, SetsFlagAndDuration)
{
    const InfoLineCase& c = GetParam();
    SoundProject saved;
    ASSERT_TRUE(SaveProjectFolder(saved, m_dir.string(), "x").Ok());
    // The save before this supplies good curve files, so the replaced first frame line is the one
    // thing that varies between cases.
    WriteText(m_dir / "info", std::string("x\r\n") + c.line + "\r\nfalse 1\r\nfalse 1\r\n"
                                                      "false 1\r\nfalse 1\r\nfalse 1\r\n");
    SoundProject loaded;
    // Values unlike those of a new frame, so that "left alone" (true, 7.0) can be told from
    // "reset".
    loaded.Frames[0].Bass = true;
    loaded.Frames[0].Duration = 7.0;
    LoadProjectFolder(loaded, m_dir.string(), 5);
    EXPECT_EQ(loaded.Frames[0].Bass, c.bass);
    EXPECT_EQ(loaded.Frames[0].Duration, c.duration);
    EXPECT_EQ(loaded.Frames[1].Duration, 1.0); // the next line is still frame 1's
    EXPECT_FALSE(loaded.Frames[1].Bass);
}

// A line counts only with both a word and a number; "false" or "false garbage" changes neither
// field. Durations are clamped to 0 to 10: -1, nan and inf give 0, and 10.5 gives 10. 1e39 is
// finite as a double but too large for a float, and must end as 10 and not as the 0 of inf.
// Leading blanks, a tab as separator and text after the number are accepted.
INSTANTIATE_TEST_SUITE_P(
    Cases, InfoLineTest,
    ::testing::Values(InfoLineCase{"Untrue", "untrue 5", true, 5.0},
                      InfoLineCase{"FalseWord", "false 2.5", false, 2.5},
                      InfoLineCase{"Negative", "false -1", false, 0.0},
                      InfoLineCase{"NegativeZero", "true -0", true, 0.0},
                      InfoLineCase{"NotANumber", "false nan", false, 0.0},
                      InfoLineCase{"Infinite", "false inf", false, 0.0},
                      InfoLineCase{"Huge", "false 1e9", false, 10.0},
                      InfoLineCase{"BeyondFloat", "true 1e39", true, 10.0},
                      InfoLineCase{"JustAboveTen", "false 10.5", false, 10.0},
                      InfoLineCase{"Garbage", "false garbage", true, 7.0},
                      InfoLineCase{"WordOnly", "false", true, 7.0},
                      InfoLineCase{"TrailingText", " true\t3.5 seconds ", true, 3.5}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProjectFolderTest, InfoOfOnlyTheNameLineChangesNoFlagOrDuration)
{
    SoundProject saved;
    MakeDistinct(saved);
    ASSERT_TRUE(SaveProjectFolder(saved, m_dir.string(), "x").Ok());
    WriteText(m_dir / "info", "only the name\r\n");
    SoundProject loaded;
    for (int i = 0; i < FrameCount; ++i)
    {
        loaded.Frames[i].Duration = 4.0 + i;
        loaded.Frames[i].Bass = i == 3;
    }
    // Absent frame lines are not a problem to report: the result is Ok, the frames keep flag and
    // duration, and the curves still load.
    EXPECT_TRUE(LoadProjectFolder(loaded, m_dir.string(), 0).Ok());
    for (int i = 0; i < FrameCount; ++i)
    {
        EXPECT_EQ(loaded.Frames[i].Duration, 4.0 + i);
        EXPECT_EQ(loaded.Frames[i].Bass, i == 3);
        EXPECT_TRUE(SameElements(loaded.Frames[i].Amplitude, saved.Frames[i].Amplitude));
    }
}

TEST_F(ProjectFolderTest, LineFeedOnlyInfoAndLongNameAreRead)
{
    SoundProject saved;
    ASSERT_TRUE(SaveProjectFolder(saved, m_dir.string(), "x").Ok());
    // A name longer than one piece of the reader must not spill into the frames.
    WriteText(m_dir / "info", std::string(3000, 'n') + " true 9\n" +
                                  "true 1.5\nfalse 2\ntrue 3\nfalse 4\ntrue 5\nfalse 6\n");
    SoundProject loaded;
    LoadProjectFolder(loaded, m_dir.string(), 0);
    // The " true 9" at the end of the long name line must appear in no frame; if it were taken for
    // a frame line, all values would shift by one.
    const double expected[FrameCount] = {1.5, 2, 3, 4, 5, 6};
    for (int i = 0; i < FrameCount; ++i)
    {
        EXPECT_EQ(loaded.Frames[i].Duration, expected[i]) << i;
        EXPECT_EQ(loaded.Frames[i].Bass, i % 2 == 0) << i;
    }
}

TEST_F(ProjectFolderTest, SlotNameWithLineBreaksStaysOneLine)
{
    SoundProject saved;
    saved.Frames[0].Duration = 2.0;
    ASSERT_TRUE(SaveProjectFolder(saved, m_dir.string(), "two\nlines").Ok());
    // The line break in the name becomes a space, otherwise "lines" would be read as frame 0's
    // line. The 22 characters are 11 for the name line, 9 for "false 2\r\n" and the first 2 of the
    // next line.
    EXPECT_EQ(ReadText(m_dir / "info").substr(0, 22), "two lines\r\nfalse 2\r\nfa");
}

TEST_F(ProjectFolderTest, MissingCurveFileLeavesThatCurve)
{
    SoundProject saved;
    MakeDistinct(saved);
    ASSERT_TRUE(SaveProjectFolder(saved, m_dir.string(), "x").Ok());
    fs::remove(m_dir / "d3");

    SoundProject loaded;
    // The saved d3 starts at 0.3, so 0.77 shows whether the curve was left as it was.
    FillPattern(loaded.Frames[3].Distortion, 0.77);
    const Block before = loaded.Frames[3].Distortion;
    const ProjectFolderResult r = LoadProjectFolder(loaded, m_dir.string(), 0);
    EXPECT_TRUE(SameElements(loaded.Frames[3].Distortion, before));
    EXPECT_TRUE(SameElements(loaded.Frames[3].Amplitude, saved.Frames[3].Amplitude));
    ASSERT_EQ(r.problems.size(), 1u);
    EXPECT_EQ(r.Describe(), "missing: d3");
}

// Damages the six curve files of frames 0 and 1, each in another way, and leaves frame 2 whole to
// show that loading goes on after a refusal.
TEST_F(ProjectFolderTest, CurveFilesThatAreNotFullCurvesAreRefused)
{
    SoundProject saved;
    MakeDistinct(saved);
    ASSERT_TRUE(SaveProjectFolder(saved, m_dir.string(), "x").Ok());

    Block shortCurve(100); // a block file of the wrong length
    FillPattern(shortCurve, 3.0);
    ASSERT_TRUE(shortCurve.Save((m_dir / "a0").string()));
    // A curve that is too long is refused as well, not cut to size.
    Block longCurve(PointsPerCurve + 1);
    ASSERT_TRUE(longCurve.Save((m_dir / "f0").string()));
    fs::resize_file(m_dir / "d0", 65568 - 8); // the header promises one point more than is there
    fs::resize_file(m_dir / "a1", 31);        // not even a header
    // At 50 characters this is long enough to hold a header, unlike the 31 bytes of a1.
    WriteText(m_dir / "f1", "not a block file at all, just some text here......");
    std::string header = ReadText(m_dir / "d1");
    // The file keeps its full length, so the size alone does not give the damage away.
    header[8] = 16; // samples claimed to start inside the header
    WriteText(m_dir / "d1", header);

    SoundProject loaded;
    for (int k = 0; k < 2; ++k)
    {
        FillPattern(loaded.Frames[k].Amplitude, 0.5);
        FillPattern(loaded.Frames[k].Frequency, 0.6);
        FillPattern(loaded.Frames[k].Distortion, 0.7);
    }
    const SoundProject before = loaded;
    const ProjectFolderResult r = LoadProjectFolder(loaded, m_dir.string(), 3);
    for (int k = 0; k < 2; ++k)
    {
        EXPECT_TRUE(SameElements(loaded.Frames[k].Amplitude, before.Frames[k].Amplitude)) << k;
        EXPECT_TRUE(SameElements(loaded.Frames[k].Frequency, before.Frames[k].Frequency)) << k;
        EXPECT_TRUE(SameElements(loaded.Frames[k].Distortion, before.Frames[k].Distortion)) << k;
    }
    EXPECT_TRUE(SameElements(loaded.Frames[2].Amplitude, saved.Frames[2].Amplitude));
    for (const char* f : {"a0", "f0", "d0", "a1", "f1", "d1"})
        EXPECT_TRUE(HasProblem(r, f)) << f;
    EXPECT_EQ(r.problems.size(), 6u) << r.Describe();
}

// Hostile files in place of a slot's own: each is refused with what it is,
// leaves what it would have set as it was, and the rest still loads.
enum class Hostile
{
    Fifo,          // waits for a writer that never comes
    Directory,     // a folder of that name
    LinkToZero,    // endless zeros
    NotANumber,    // a curve point that is not a number
    Infinite,      // a curve point that is infinite
    LargeInfo,     // an "info" over 1 MiB
    Unreadable,    // no read permission
    LinkLoop,      // a link to itself: unreadable, even for root
};

struct HostileCase
{
    const char* name;
    const char* file;
    Hostile kind;
    // The text that Describe() must put before ": " and the file name.
    const char* reason;
};

class HostileFileTest : public ProjectFolderTest, public ::testing::WithParamInterface<HostileCase>
{
};

TEST_P(HostileFileTest, IsRefusedAtOnceWithWhatItIs)
{
    const HostileCase& c = GetParam();
    SoundProject saved;
    MakeDistinct(saved);
    for (int i = 0; i < FrameCount; ++i)
        saved.Frames[i].Duration = 1.0 + i;
    ASSERT_TRUE(SaveProjectFolder(saved, m_dir.string(), "x").Ok());
    const fs::path path = m_dir / c.file;
    const bool info = std::string(c.file) == "info";
    fs::remove(path);
    std::thread writer;
    switch (c.kind)
    {
    case Hostile::Fifo:
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        // A reader that waits for a writer is let go after 1.2 s, so that
        // the test ends even where it would wait.
        writer = std::thread([path] {
            std::this_thread::sleep_for(std::chrono::milliseconds(1200));
            const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                close(fd);
        });
        break;
    case Hostile::Directory:
        fs::create_directory(path);
        break;
    case Hostile::LinkToZero:
        fs::create_symlink("/dev/zero", path);
        break;
    case Hostile::NotANumber:
    case Hostile::Infinite:
    {
        Block curve = saved.Frames[3].Frequency;
        curve.m_pData[17] = c.kind == Hostile::NotANumber ? std::nan("") : -HUGE_VAL;
        curve.m_pData[18] = std::nan("");
        ASSERT_TRUE(curve.Save(path.string()));
        break;
    }
    case Hostile::LargeInfo:
        // Valid lines, then padding up to one byte over 1 MiB.
        WriteText(path, "x\ntrue 7\ntrue 7\ntrue 7\ntrue 7\ntrue 7\ntrue 7\n" +
                            std::string((1 << 20) + 1 - 44, ' '));
        break;
    case Hostile::LinkLoop:
        fs::create_symlink(c.file, path);
        break;
    case Hostile::Unreadable:
        WriteText(path, "x\n");
        fs::permissions(path, fs::perms::none);
        break;
    }

    SoundProject loaded;
    FillPattern(loaded.Frames[3].Frequency, 0.25);
    const SoundProject before = loaded;
    std::optional<testfs::OtherUser> other; // root reads every file
    if (c.kind == Hostile::Unreadable) other.emplace();
    const auto start = std::chrono::steady_clock::now();
    const ProjectFolderResult r = LoadProjectFolder(loaded, m_dir.string(), 0);
    const auto waited = std::chrono::steady_clock::now() - start;
    other.reset();
    if (writer.joinable())
        writer.join();
    EXPECT_LT(waited, std::chrono::seconds(1)) << "the load waited on the file";
    EXPECT_EQ(r.Describe(), std::string(c.reason) + ": " + c.file);
    for (int i = 0; i < FrameCount; ++i)
    {
        // "info" refused: flags and durations as they were; a curve refused: that curve.
        EXPECT_EQ(loaded.Frames[i].Duration, info ? before.Frames[i].Duration : 1.0 + i)
            << i;
        EXPECT_TRUE(SameElements(loaded.Frames[i].Amplitude, saved.Frames[i].Amplitude)) << i;
    }
    EXPECT_TRUE(SameElements(loaded.Frames[3].Frequency,
                             info ? saved.Frames[3].Frequency : before.Frames[3].Frequency));
}

// Links are judged by their target, so one to /dev/zero is "not a regular file". The text in
// brackets after "unreadable" is the system's own error message. Curve cases use f3 because the
// test compares frame 3's frequency curve.
INSTANTIATE_TEST_SUITE_P(
    Files, HostileFileTest,
    ::testing::Values(HostileCase{"FifoInfo", "info", Hostile::Fifo, "not a regular file"},
                      HostileCase{"FifoCurve", "f3", Hostile::Fifo, "not a regular file"},
                      HostileCase{"InfoLinkedToZeros", "info", Hostile::LinkToZero, "not a regular file"},
                      HostileCase{"CurveLinkedToZeros", "f3", Hostile::LinkToZero, "not a regular file"},
                      HostileCase{"InfoFolder", "info", Hostile::Directory, "unreadable (Is a directory)"},
                      HostileCase{"CurveFolder", "f3", Hostile::Directory, "unreadable (Is a directory)"},
                      HostileCase{"UnreadableInfo", "info", Hostile::Unreadable, "unreadable (Permission denied)"},
                      HostileCase{"UnreadableCurve", "f3", Hostile::Unreadable, "unreadable (Permission denied)"},
                      HostileCase{"InfoLinkLoop", "info", Hostile::LinkLoop,
                                  "unreadable (Too many levels of symbolic links)"},
                      HostileCase{"CurveLinkLoop", "f3", Hostile::LinkLoop,
                                  "unreadable (Too many levels of symbolic links)"},
                      HostileCase{"NotANumber", "f3", Hostile::NotANumber,
                                  "a point that is not a finite number at index 17"},
                      HostileCase{"Infinite", "f3", Hostile::Infinite,
                                  "a point that is not a finite number at index 17"},
                      HostileCase{"InfoOverOneMebibyte", "info", Hostile::LargeInfo, "damaged (larger than 1 MiB)"}),
    [](const auto& info) { return std::string(info.param.name); });

// The slot dialog reads every slot's name when it opens: a FIFO, a folder or
// an oversized "info" gives no name at once, a long name comes back whole.
TEST_F(ProjectFolderTest, SlotNameOfAHostileInfoIsRefusedAtOnce)
{
    std::string name = "unchanged";
    ASSERT_EQ(mkfifo((m_dir / "info").c_str(), 0600), 0);
    const auto start = std::chrono::steady_clock::now();
    // No writer ever opens this FIFO, so a plain blocking open would hang here for good.
    EXPECT_FALSE(ReadSlotName(m_dir.string(), name));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    fs::remove(m_dir / "info");
    fs::create_directory(m_dir / "info");
    EXPECT_FALSE(ReadSlotName(m_dir.string(), name));
    fs::remove(m_dir / "info");
    // One byte over the limit and without a line end, so the size has to be refused even though
    // the start would pass as a name.
    WriteText(m_dir / "info", std::string((1 << 20) + 1, 'n'));
    EXPECT_FALSE(ReadSlotName(m_dir.string(), name));
    WriteText(m_dir / "info", std::string(40000, 'n') + "\r\nfalse 1\r\n");
    EXPECT_TRUE(ReadSlotName(m_dir.string(), name));
    // The name comes back without its line end, and its length is not cut at the 1023 characters
    // that apply to frame lines.
    EXPECT_EQ(name, std::string(40000, 'n'));
}

// The name is the first line without its line end: LF, CR LF, or a CR that
// ends the file; a CR inside it stays.
TEST_F(ProjectFolderTest, SlotNameIsTheFirstLineWithoutItsLineEnd)
{
    const std::pair<std::string, std::string> cases[] = {
        {"plain\nfalse 1\n", "plain"},
        {"crlf\r\nfalse 1\r\n", "crlf"},
        {"left\rright\r\n", "left\rright"},
        {std::string("left\0\r", 6), std::string("left\0", 5)}, // found by fuzz_slot_name
    };
    for (const auto& [info, expected] : cases)
    {
        WriteText(m_dir / "info", info);
        std::string name;
        EXPECT_TRUE(ReadSlotName(m_dir.string(), name));
        EXPECT_EQ(name, expected);
    }
}

// A name so long that "info" would pass 1 MiB, and so not load again, is
// not saved; the longest name that is saved reads back whole.
TEST_F(ProjectFolderTest, SlotNameTooLongForInfoIsNotSaved)
{
    const SoundProject saved;
    const ProjectFolderResult refused =
        SaveProjectFolder(saved, m_dir.string(), std::string(MaxInfoBytes - 10, 'n'));
    EXPECT_EQ(refused.Describe(), "the slot name is longer than 983040 bytes: info");
    EXPECT_FALSE(fs::exists(m_dir / "info"));

    const std::string longest(MaxSlotNameBytes, 'n');
    ASSERT_TRUE(SaveProjectFolder(saved, m_dir.string(), longest).Ok());
    std::string name;
    EXPECT_TRUE(ReadSlotName(m_dir.string(), name));
    EXPECT_EQ(name, longest);
    SoundProject loaded;
    EXPECT_TRUE(LoadProjectFolder(loaded, m_dir.string(), 0).Ok());
}

// A frame line is read up to 1023 characters; the rest of a longer one is
// skipped, not read as the next frame's line.
TEST_F(ProjectFolderTest, OverlongFrameLineIsCutAndTheNextLineStillRead)
{
    SoundProject saved;
    ASSERT_TRUE(SaveProjectFolder(saved, m_dir.string(), "x").Ok());
    // Frame 0's 7 is character 1105, so what remains after the cut is a word without a number and
    // changes nothing, not even the flag. Frame 2's line has 5 + 1010 + 1 = 1016 characters and is
    // read whole.
    WriteText(m_dir / "info", "x\ntrue" + std::string(1100, ' ') + "7\nfalse 2\n" +
                                  "true " + std::string(1010, '0') + "3\nfalse 4\n");
    SoundProject loaded;
    loaded.Frames[0].Duration = 9.0;
    loaded.Frames[2].Duration = 8.0;
    LoadProjectFolder(loaded, m_dir.string(), 5);
    EXPECT_EQ(loaded.Frames[0].Duration, 9.0); // its number lay past the 1023rd character
    EXPECT_FALSE(loaded.Frames[0].Bass);
    EXPECT_EQ(loaded.Frames[1].Duration, 2.0);
    EXPECT_EQ(loaded.Frames[2].Duration, 3.0); // 1015 digits still fit
    EXPECT_TRUE(loaded.Frames[2].Bass);
    EXPECT_EQ(loaded.Frames[3].Duration, 4.0);
}

TEST_F(ProjectFolderTest, EmptySlotChangesNoFrameButReplacesTheWorkingCopy)
{
    SoundProject p;
    FillPattern(p.Frames[1].Amplitude, 1.5);
    p.Frames[1].Duration = 2.0;
    FillPattern(p.CurrentAmplitude, 3.5); // edits not yet synchronised
    const ProjectFolderResult r = LoadProjectFolder(p, m_dir.string(), 1);
    // An empty folder lacks "info" and all 18 curve files, and each is reported. The chosen frame
    // is selected all the same, so the working copy matches a frame even after a load that found
    // nothing.
    EXPECT_EQ(r.problems.size(), 19u);
    EXPECT_EQ(p.CurrentIndex, 1);
    EXPECT_TRUE(SameElements(p.CurrentAmplitude, p.Frames[1].Amplitude));
    EXPECT_EQ(p.CurrentDuration, QuantizeDuration(2.0));
    EXPECT_EQ(p.Frames[0].Amplitude.m_pData[0], 0.0); // frame 0 never received the edits
}

TEST_F(ProjectFolderTest, SaveIntoMissingFolderReportsEveryFile)
{
    SoundProject p;
    const ProjectFolderResult r = SaveProjectFolder(p, (m_dir / "missing").string(), "x");
    EXPECT_EQ(r.problems.size(), 20u);
    EXPECT_EQ(r.problems.front().file, "info");
}
