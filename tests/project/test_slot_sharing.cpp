// SPDX-License-Identifier: GPL-3.0-or-later
// One slot shared by two processes (two windows, or a window and a
// command): saves of the slot from two processes never make each other fail
// and leave one whole project, and a load while another process saves gets
// one whole save, never the files of two.

#include "FileSystemFaults.h"
#include "ProjectFolder.h"
#include "ProjectSlots.h"
#include "SameElements.h"
#include "SlotTestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace slottest;

namespace
{

// A slot_worker process saving slot count times, the projects of two seeds
// in turns. It starts saving when Go() is called.
class SavingProcess
{
public:
    SavingProcess(const fs::path& slot, int count, std::uint32_t seedA, std::uint32_t seedB)
    {
        int toChild[2];
        int fromChild[2];
        if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
        std::vector<std::string> args{SLOT_WORKER, slot.string(), std::to_string(count),
                                      std::to_string(seedA), std::to_string(seedB)};
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&m_pid, SLOT_WORKER, &actions, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(toChild[0]);
        ::close(fromChild[1]);
        m_toChild = toChild[1];
        m_fromChild = fromChild[0];
    }
    ~SavingProcess()
    {
        if (m_pid > 0 && m_status < 0)
        {
            ::kill(m_pid, SIGKILL);
            Wait();
        }
        if (m_toChild >= 0) ::close(m_toChild);
        if (m_fromChild >= 0) ::close(m_fromChild);
    }
    SavingProcess(const SavingProcess&) = delete;
    SavingProcess& operator=(const SavingProcess&) = delete;

    bool Started() const { return m_pid > 0; }
    void Go()
    {
        ::close(m_toChild); // the end of its input lets it start
        m_toChild = -1;
    }
    // The next line it printed, "" at the end of its output.
    std::string ReadLine()
    {
        std::string line;
        char c;
        while (::read(m_fromChild, &c, 1) == 1 && c != '\n')
            line += c;
        return line;
    }
    bool Running()
    {
        int status = 0;
        if (m_status < 0 && ::waitpid(m_pid, &status, WNOHANG) == m_pid) m_status = status;
        return m_status < 0;
    }
    // Its exit status once it ended (-1 when it was killed).
    int Wait()
    {
        int status = 0;
        if (m_status < 0 && ::waitpid(m_pid, &status, 0) == m_pid) m_status = status;
        return WIFEXITED(m_status) ? WEXITSTATUS(m_status) : -1;
    }

private:
    pid_t m_pid = -1;
    int m_toChild = -1;
    int m_fromChild = -1;
    int m_status = -1;
};

class SlotSharingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fs::create_directories(Data());
        // A file system in memory keeps the hundreds of saves quick; the
        // processes started see it too.
        m_memory.emplace(Data(), 256L << 20);
    }

    fs::path Data() const { return m_scratch.Path() / "userdata"; }
    fs::path Slot() const { return Data() / "_3"; }

    // The project of seed as a load of its saved slot gives it.
    SoundProject AsLoaded(std::uint32_t uSeed)
    {
        const fs::path folder = m_scratch.Path() / ("reference" + std::to_string(uSeed));
        fs::create_directories(folder);
        EXPECT_TRUE(SaveProjectFolder(DistinctProject(uSeed), folder.string(), "reference").Ok());
        SoundProject p;
        EXPECT_TRUE(LoadProjectFolder(p, folder.string(), 0).Ok());
        return p;
    }

    ScratchFolder m_scratch;
    std::optional<testfs::SmallFileSystem> m_memory;
};

// Whether every frame of loaded is reference's.
bool SameProject(const SoundProject& loaded, const SoundProject& reference)
{
    for (int i = 0; i < FrameCount; ++i)
    {
        const SoundFrame& a = loaded.Frames[i];
        const SoundFrame& b = reference.Frames[i];
        if (!SameElements(a.Amplitude, b.Amplitude) || !SameElements(a.Frequency, b.Frequency) ||
            !SameElements(a.Distortion, b.Distortion) || a.Duration != b.Duration ||
            a.Bass != b.Bass)
            return false;
    }
    return true;
}

TEST_F(SlotSharingTest, TwoProcessesSavingOneSlotBothSucceed)
{
    constexpr int Saves = 200;
    SavingProcess first(Slot(), Saves, 1, 2);
    SavingProcess second(Slot(), Saves, 3, 4);
    ASSERT_TRUE(first.Started() && second.Started());
    first.Go();
    second.Go();
    ASSERT_EQ(first.ReadLine(), "first save done");
    ASSERT_EQ(second.ReadLine(), "first save done");
    EXPECT_EQ(first.ReadLine(), "0 failed ");
    EXPECT_EQ(second.ReadLine(), "0 failed ");
    EXPECT_EQ(first.Wait(), 0);
    EXPECT_EQ(second.Wait(), 0);

    // The slot is one of the four projects, whole, and nothing of the
    // saves is left beside it but the lock.
    SoundProject loaded;
    const ProjectFolderResult result = LoadProjectFolder(loaded, Slot().string(), 0);
    ASSERT_TRUE(result.Ok()) << result.Describe();
    int matches = 0;
    for (std::uint32_t seed = 1; seed <= 4; ++seed)
        matches += SameProject(loaded, AsLoaded(seed)) ? 1 : 0;
    EXPECT_EQ(matches, 1);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(Data()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"._3.lock", "_3"}));
}

TEST_F(SlotSharingTest, LoadsWhileAnotherProcessSavesGetOneWholeSave)
{
    const SoundProject one = AsLoaded(1);
    const SoundProject two = AsLoaded(2);
    ASSERT_TRUE(SaveProjectSlot(DistinctProject(1), Slot().string(), "seed 1").Ok());
    SavingProcess saver(Slot(), 300, 2, 1);
    ASSERT_TRUE(saver.Started());
    saver.Go();
    ASSERT_EQ(saver.ReadLine(), "first save done");

    // Loads for as long as it saves.
    int loads = 0;
    int mixed = 0;
    int refused = 0;
    std::string firstRefusal;
    while (saver.Running())
    {
        SoundProject loaded;
        const ProjectFolderResult result = LoadProjectFolder(loaded, Slot().string(), 0);
        ++loads;
        if (!result.Ok() && refused++ == 0) firstRefusal = result.Describe();
        if (result.Ok() && !SameProject(loaded, one) && !SameProject(loaded, two)) ++mixed;
    }
    EXPECT_EQ(saver.Wait(), 0);
    EXPECT_GT(loads, 0);
    EXPECT_EQ(mixed, 0) << "of " << loads << " loads";
    EXPECT_EQ(refused, 0) << "of " << loads << " loads, first: " << firstRefusal;
}

// A save that lands between two files of a load (here made to land there
// every time) gives a load of the old project or of the new one.
TEST_F(SlotSharingTest, SaveInTheMiddleOfALoadGivesOneWholeSave)
{
    const SoundProject one = AsLoaded(1);
    const SoundProject two = AsLoaded(2);
    for (const char* file : {"info", "a0", "f2", "d5"})
    {
        ASSERT_TRUE(SaveProjectSlot(DistinctProject(1), Slot().string(), "seed 1").Ok());
        int opened = 0; // times the file was opened
        ProjectFileOpenedHook = [&](const std::string& name)
        {
            if (name == file && opened++ == 0)
            {
                ASSERT_TRUE(SaveProjectSlot(DistinctProject(2), Slot().string(), "seed 2").Ok());
            }
        };
        SoundProject loaded;
        const ProjectFolderResult result = LoadProjectFolder(loaded, Slot().string(), 0);
        ProjectFileOpenedHook = nullptr;
        EXPECT_EQ(opened, 2) << file << ": the files are opened once more after the save";
        EXPECT_TRUE(result.Ok()) << file << ": " << result.Describe();
        EXPECT_TRUE(SameProject(loaded, two)) << file;
    }
}

} // namespace
