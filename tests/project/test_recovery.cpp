// SPDX-License-Identifier: GPL-3.0-or-later
// Crash recovery on disk: the state folder by the XDG rules, folders named
// by process and start time, orphans (their process gone or its id reused),
// folders set aside and their expiry on a fake clock, the working state
// written and read back bit for bit, damaged files named, and kills in the
// middle of writes that never leave a mixture of two states.

#include "Recovery.h"
#include "SlotTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace slottest;

namespace
{

// A working state whose every part differs with seed: frames, a working copy
// that is none of the frames, the selected frame, the modulation, the steps.
RecoveredWork DistinctWork(std::uint32_t uSeed)
{
    RecoveredWork work{DistinctProject(uSeed), {}, 1'800'000'000 + uSeed};
    SoundProject& p = work.project;
    p.CurrentIndex = static_cast<int>(uSeed % FrameCount);
    p.Randomize(); // the working copy differs from its frame
    for (int k = 0; k < PointsPerCurve; ++k)
    {
        p.CurrentDistortion.m_pData[k] = RandomInt(1000) / 999.0;
        p.Modulation.m_pData[k] = RandomInt(1000) / 999.0;
    }
    p.CurrentDuration = 0.1 * (uSeed % 97) + 1.0 / 3.0; // not a float
    p.CurrentBass = uSeed % 2 == 1;
    p.Steps = static_cast<int>(uSeed % 1000);
    work.options = {{"Bass", p.CurrentBass ? "true" : "false"},
                    {"Steps", "  " + std::to_string(uSeed) + " x "}}; // an edit's text, spaces kept
    return work;
}

bool SameBits(const Block& a, const Block& b)
{
    return a.GetSize() == b.GetSize() &&
           std::memcmp(a.m_pData, b.m_pData, sizeof(double) * a.GetSize()) == 0;
}

// Compares every part of two working states; "" when they are the same.
std::string Difference(const RecoveredWork& a, const RecoveredWork& b)
{
    const SoundProject& p = a.project;
    const SoundProject& q = b.project;
    for (int i = 0; i < FrameCount; ++i)
    {
        if (!SameBits(p.Frames[i].Amplitude, q.Frames[i].Amplitude) ||
            !SameBits(p.Frames[i].Frequency, q.Frames[i].Frequency) ||
            !SameBits(p.Frames[i].Distortion, q.Frames[i].Distortion))
            return "curves of frame " + std::to_string(i);
        if (p.Frames[i].Bass != q.Frames[i].Bass) return "Bass of frame " + std::to_string(i);
        if (static_cast<float>(p.Frames[i].Duration) != static_cast<float>(q.Frames[i].Duration))
            return "duration of frame " + std::to_string(i);
    }
    if (!SameBits(p.CurrentAmplitude, q.CurrentAmplitude)) return "working amplitude";
    if (!SameBits(p.CurrentFrequency, q.CurrentFrequency)) return "working frequency";
    if (!SameBits(p.CurrentDistortion, q.CurrentDistortion)) return "working distortion";
    if (!SameBits(p.Modulation, q.Modulation)) return "modulation";
    if (p.CurrentDuration != q.CurrentDuration) return "working duration";
    if (p.CurrentBass != q.CurrentBass) return "working Bass";
    if (p.CurrentIndex != q.CurrentIndex) return "selected frame";
    if (p.Steps != q.Steps) return "steps";
    if (a.options != b.options) return "options";
    if (a.changedAt != b.changedAt) return "time of the last change";
    return {};
}

// A child process that waits until it is killed; its identity while it runs.
struct Sleeper
{
    pid_t pid = -1;
    ProcessIdentity identity;

    Sleeper()
    {
        pid = ::fork();
        if (pid == 0)
        {
            for (;;)
                ::pause();
        }
        identity.pid = pid;
        EXPECT_TRUE(ProcessStartTime(pid, identity.start));
    }
    void Kill()
    {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
};

} // namespace

TEST(Recovery, StateFolderFollowsTheXdgRules)
{
    struct Case
    {
        const char* xdg;
        const char* home;
        const char* expected;
    };
    const Case cases[] = {
        {"/var/state", "/home/u", "/var/state"},
        {nullptr, "/home/u", "/home/u/.local/state"},
        {"", "/home/u", "/home/u/.local/state"},
        {"relative/state", "/home/u", "/home/u/.local/state"}, // relative: ignored
        {"./state", "/home/u", "/home/u/.local/state"},
        {"/var/state", nullptr, "/var/state"},
        {nullptr, nullptr, ""},
        {"relative", "relative-home", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StateHomeFolder(c.xdg, c.home), c.expected)
            << (c.xdg ? c.xdg : "(unset)") << " " << (c.home ? c.home : "(unset)");

    const char* saved = std::getenv("XDG_STATE_HOME");
    const std::string keep = saved ? saved : "";
    ::setenv("XDG_STATE_HOME", "/tmp/state-here", 1);
    EXPECT_EQ(DefaultRecoveryRoot(), "/tmp/state-here/Corvane/recovery");
    ::setenv("XDG_STATE_HOME", "not/absolute", 1);
    EXPECT_NE(DefaultRecoveryRoot().find("/.local/state/Corvane/recovery"), std::string::npos);
    if (saved)
        ::setenv("XDG_STATE_HOME", keep.c_str(), 1);
    else
        ::unsetenv("XDG_STATE_HOME");
}

TEST(Recovery, FoldersAreNamedByProcessAndStartTime)
{
    const ProcessIdentity self = CurrentProcess();
    EXPECT_EQ(self.pid, ::getpid());
    EXPECT_GT(self.start, 0u);
    EXPECT_TRUE(IsProcessRunning(self));
    ProcessIdentity parsed;
    ASSERT_TRUE(ParseRecoveryFolderName(RecoveryFolderName(self), parsed));
    EXPECT_EQ(parsed, self);
    EXPECT_EQ(RecoveryFolderName({123, 4567}), "123-4567");

    // Two processes at once: two folders.
    Sleeper other;
    EXPECT_NE(RecoveryFolderName(other.identity), RecoveryFolderName(self));
    other.Kill();

    for (const char* name :
         {"", "12", "-5", "12-", "0-5", "12-3x", "x12-3", "012-3", "12-03", "12--3",
          "aside-20270103-143200-12-3", "99999999999-1", "12-123456789012345678901234"})
        EXPECT_FALSE(ParseRecoveryFolderName(name, parsed)) << name;
}

TEST(Recovery, OrphansAreFoldersOfProcessesGoneNewestFirst)
{
    ScratchFolder scratch;
    const std::string root = scratch.Path().string();
    const ProcessIdentity self = CurrentProcess();

    Sleeper older;
    Sleeper newer;
    Sleeper running;                                        // still runs: its folder is its own
    Sleeper empty;                                          // died before its first write
    const ProcessIdentity reused{self.pid, self.start + 1}; // the id of a process now running

    RecoveredWork a = DistinctWork(1);
    a.changedAt = 1'000;
    RecoveredWork b = DistinctWork(2);
    b.changedAt = 2'000;
    ASSERT_TRUE(SaveRecovery(a, root + "/" + RecoveryFolderName(older.identity)).Ok());
    ASSERT_TRUE(SaveRecovery(b, root + "/" + RecoveryFolderName(newer.identity)).Ok());
    ASSERT_TRUE(SaveRecovery(a, root + "/" + RecoveryFolderName(running.identity)).Ok());
    ASSERT_TRUE(SaveRecovery(b, root + "/" + RecoveryFolderName(self)).Ok());
    ASSERT_TRUE(SaveRecovery(a, root + "/" + RecoveryFolderName(reused)).Ok());
    fs::create_directories(root + "/" + RecoveryFolderName(empty.identity));
    fs::create_directories(root + "/unrelated-folder");
    older.Kill();
    newer.Kill();
    empty.Kill();

    const std::vector<RecoveryEntry> found = FindOrphanedRecoveries(root);
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].owner, newer.identity);
    EXPECT_EQ(found[0].changedAt, 2'000);
    // The two of time 1000: the reused id and the older one, either way round.
    EXPECT_EQ(found[1].changedAt, 1'000);
    EXPECT_EQ(found[2].changedAt, 1'000);
    EXPECT_TRUE((found[1].owner == older.identity && found[2].owner == reused) ||
                (found[2].owner == older.identity && found[1].owner == reused));
    EXPECT_FALSE(fs::exists(root + "/" + RecoveryFolderName(empty.identity)));
    EXPECT_TRUE(fs::exists(root + "/unrelated-folder"));
    running.Kill();

    // A recovery root that does not exist has none.
    EXPECT_TRUE(FindOrphanedRecoveries(root + "/none").empty());
}

TEST(Recovery, SetAsideIsNamedWithItsTimeAndExpiresAfterSevenDays)
{
    ScratchFolder scratch;
    const std::string root = scratch.Path().string();
    const char* tz = std::getenv("TZ");
    const std::string keepTz = tz ? tz : "";
    ::setenv("TZ", "UTC", 1);
    ::tzset();

    const std::int64_t changed = 1'798'986'720; // 2027-01-03 14:32:00 UTC
    const std::int64_t setAside = changed + 3'600;
    const RecoveryEntry entry{root + "/4242-99", {4242, 99}, changed};
    RecoveredWork work = DistinctWork(3);
    work.changedAt = changed;
    ASSERT_TRUE(SaveRecovery(work, entry.folder).Ok());
    EXPECT_EQ(AsideFolderName(entry), "aside-20270103-143200-4242-99");
    ASSERT_EQ(SetRecoveryAside(entry, setAside), "");
    const std::string aside = root + "/aside-20270103-143200-4242-99";
    ASSERT_TRUE(fs::is_directory(aside));
    EXPECT_FALSE(fs::exists(entry.folder));
    // A folder set aside is no orphan to offer again, and it still loads.
    EXPECT_TRUE(FindOrphanedRecoveries(root, [](const ProcessIdentity&) { return false; }).empty());
    RecoveredWork back{DistinctProject(9), {}, 0};
    EXPECT_TRUE(LoadRecovery(aside, back).Ok());
    EXPECT_EQ(Difference(back, work), "");

    // A live recovery folder is never expired, however old.
    const std::string live = root + "/" + RecoveryFolderName(CurrentProcess());
    ASSERT_TRUE(SaveRecovery(work, live).Ok());
    const struct timespec old[2] = {{0, 0}, {0, 0}};
    ::utimensat(AT_FDCWD, live.c_str(), old, 0);

    RemoveExpiredRecoveries(root, setAside + RecoveryKeepSeconds - 1);
    EXPECT_TRUE(fs::is_directory(aside)) << "kept for 7 days from being set aside";
    RemoveExpiredRecoveries(root, setAside + RecoveryKeepSeconds);
    EXPECT_FALSE(fs::exists(aside));
    EXPECT_TRUE(fs::is_directory(live));

    if (tz)
        ::setenv("TZ", keepTz.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

TEST(Recovery, WorkIsReadBackBitForBit)
{
    ScratchFolder scratch;
    const std::string folder = (scratch.Path() / "nested/1-2").string(); // parents are made
    ASSERT_TRUE(SaveRecovery(DistinctWork(3), folder).Ok());
    for (const fs::path& made : {scratch.Path() / "nested", scratch.Path() / "nested/1-2"})
        EXPECT_EQ(fs::status(made).permissions() & fs::perms::all, fs::perms::owner_all)
            << made << ": the user's alone";
    for (std::uint32_t seed : {4u, 5u})
    {
        const RecoveredWork work = DistinctWork(seed);
        ASSERT_TRUE(SaveRecovery(work, folder).Ok());
        RecoveredWork back{DistinctProject(seed + 100), {}, 0};
        const ProjectFolderResult result = LoadRecovery(folder, back);
        EXPECT_TRUE(result.Ok()) << result.Describe();
        EXPECT_EQ(Difference(back, work), "") << "seed " << seed;
    }
    // No step count: none comes back.
    RecoveredWork work = DistinctWork(6);
    work.project.Steps.reset();
    ASSERT_TRUE(SaveRecovery(work, folder).Ok());
    RecoveredWork back{DistinctProject(7), {}, 0};
    EXPECT_TRUE(LoadRecovery(folder, back).Ok());
    EXPECT_FALSE(back.project.Steps.has_value());
    // Only the state folder and its lock: the writes left nothing behind.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".state.lock", "state"}));
}

TEST(Recovery, DamagedFilesAreNamedAndTheRestLoads)
{
    ScratchFolder scratch;
    const std::string folder = (scratch.Path() / "1-2").string();
    const std::string state = folder + "/state";
    struct Case
    {
        const char* file;
        const char* content; // null: removed
        const char* problem; // as Describe names it
    };
    const Case cases[] = {
        {"wa", nullptr, "missing: wa"},
        {"wf", "short", "not a curve file: wf"},
        {"a3", nullptr, "missing: a3"},
        {"window", nullptr, "missing: window"},
        {"window", "selected 9\nduration x\n", "damaged: window"},
        {"info", nullptr, "missing: info"},
    };
    for (const Case& c : cases)
    {
        const RecoveredWork work = DistinctWork(11);
        ASSERT_TRUE(SaveRecovery(work, folder).Ok());
        const std::string path = state + "/" + c.file;
        if (c.content)
            std::ofstream(path, std::ios::binary | std::ios::trunc) << c.content;
        else
            fs::remove(path);
        RecoveredWork back{DistinctProject(12), {}, 0};
        const SoundProject before = back.project;
        const ProjectFolderResult result = LoadRecovery(folder, back);
        EXPECT_EQ(result.Describe(), c.problem) << c.file;
        // What is whole loads.
        EXPECT_TRUE(SameBits(back.project.Modulation, work.project.Modulation)) << c.file;
        if (std::string(c.file) != "a3")
            EXPECT_TRUE(
                SameBits(back.project.Frames[3].Amplitude, work.project.Frames[3].Amplitude));
        else
            EXPECT_TRUE(SameBits(back.project.Frames[3].Amplitude, before.Frames[3].Amplitude));
        if (std::string(c.file) == "wa") // the selected frame as loaded stands for it
            EXPECT_TRUE(SameBits(back.project.CurrentAmplitude,
                                 work.project.Frames[work.project.CurrentIndex].Amplitude));
        else
            EXPECT_TRUE(SameBits(back.project.CurrentAmplitude, work.project.CurrentAmplitude));
        if (std::string(c.file) == "window")
            EXPECT_EQ(back.project.CurrentIndex, 0) << "no selection read: the first frame";
        else
            EXPECT_EQ(back.project.CurrentIndex, work.project.CurrentIndex) << c.file;
    }
}

// A child writes two large states in turns, without end; it is killed at
// random moments of its writes. Every time, what loads is one of the two
// states whole.
TEST(Recovery, KillsDuringWritesNeverLeaveAMixture)
{
    ScratchFolder scratch;
    const std::string folder = (scratch.Path() / "1-2").string();
    const RecoveredWork states[2] = {DistinctWork(21), DistinctWork(22)};
    ASSERT_NE(Difference(states[0], states[1]), "");
    // The state before the first kill, and how long a write takes here.
    const auto begin = std::chrono::steady_clock::now();
    ASSERT_TRUE(SaveRecovery(states[1], folder).Ok());
    const auto writeTime = std::chrono::steady_clock::now() - begin;
    std::mt19937 random(12345);
    constexpr int Kills = 40;
    int seen[2] = {0, 0};
    int cutShort = 0; // kills that fell inside a write
    for (int kill = 0; kill < Kills; ++kill)
    {
        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0)
        {
            ::close(ends[0]);
            for (int i = kill;; ++i)
            {
                const char started = 's';
                if (::write(ends[1], &started, 1) != 1) _exit(1);
                if (!SaveRecovery(states[i % 2], folder).Ok()) _exit(2);
            }
        }
        ::close(ends[1]);
        // The child is writing: it said so before each write. Let it start
        // some, then kill it a random while into one.
        const int writes = 1 + static_cast<int>(random() % 3);
        char c;
        for (int k = 0; k < writes; ++k)
            ASSERT_EQ(::read(ends[0], &c, 1), 1);
        // At a random moment of the write (or of the next one).
        std::this_thread::sleep_for(writeTime * static_cast<int>(random() % 1500) / 1000);
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ::close(ends[0]);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child was still writing";

        // A write cut short leaves its temporary folder (the next write
        // removes it).
        for (const auto& e : fs::directory_iterator(folder))
            if (e.path().filename().string().rfind(".state.saving-", 0) == 0) ++cutShort;

        RecoveredWork back{DistinctProject(99), {}, 0};
        const ProjectFolderResult result = LoadRecovery(folder, back);
        ASSERT_TRUE(result.Ok()) << "kill " << kill << ": " << result.Describe();
        const bool a = Difference(back, states[0]).empty();
        const bool b = Difference(back, states[1]).empty();
        ASSERT_TRUE(a || b) << "kill " << kill << ": a mixture; differs from the first state in "
                            << Difference(back, states[0]) << ", from the second in "
                            << Difference(back, states[1]);
        ++seen[a ? 0 : 1];
    }
    // Kills fell inside writes, and both states were seen.
    EXPECT_GT(cutShort, 0);
    EXPECT_GT(seen[0], 0);
    EXPECT_GT(seen[1], 0);
}

TEST(Recovery, WriterWritesTheNewestAndStopsCleanly)
{
    ScratchFolder scratch;
    const std::string folder = (scratch.Path() / "1-2").string();
    {
        RecoveryWriter writer(folder);
        for (std::uint32_t seed = 30; seed < 36; ++seed)
            writer.Post(std::make_unique<RecoveredWork>(DistinctWork(seed)));
    } // the destructor writes what waits
    RecoveredWork back{DistinctProject(1), {}, 0};
    ASSERT_TRUE(LoadRecovery(folder, back).Ok());
    EXPECT_EQ(Difference(back, DistinctWork(35)), "");

    RecoveryWriter writer(folder);
    writer.StopAndRemove();
    EXPECT_FALSE(fs::exists(folder));
}
