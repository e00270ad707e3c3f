// SPDX-License-Identifier: GPL-3.0-or-later
// The slots' data folder (beside the executable, or the user's own when that
// cannot be written), slot folders, and saving a slot: the new slot replaces
// the old one wholly, and a save that fails (read-only folder, full file
// system, file-size limit) leaves the old slot byte for byte.

#include "FileSystemFaults.h"
#include "ProjectFolder.h"
#include "ProjectSlots.h"
#include "SlotTestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>

#include <sys/stat.h>

using namespace slottest;

namespace
{

// The names in folder, sorted (nothing is opened: a FIFO among them is fine).
std::vector<std::string> Names(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// --- The data folder ------------------------------------------------------------------

// What the executable's folder is like in a data-folder case.
enum class Beside
{
    Writable,         // a folder that can be written, without "userdata"
    WithUserdata,     // holds a "userdata" folder that can be written
    ReadOnly,         // cannot be written, no "userdata"
    UserdataReadOnly, // holds a "userdata" folder that cannot be written
    Unknown,          // the executable's folder could not be found
    Installed,        // writable, of an installed tree: ../share/applications/corvane.desktop
    InstalledUserdata, // as Installed, holding a "userdata" folder that can be written
    OtherDesktopEntry, // writable, ../share/applications holds another program's entry
};

struct DataFolderCase
{
    const char* name;
    Beside beside;
    bool bCreate;
    bool bChoosesBeside; // else the fallback
};

class DataFolderTest : public ::testing::TestWithParam<DataFolderCase>
{
};

TEST_P(DataFolderTest, ChoosesTheWritableFolder)
{
    const DataFolderCase& c = GetParam();
    ScratchFolder scratch;
    const fs::path bin = scratch.Path() / "bin";
    const fs::path beside = bin / "userdata";
    const fs::path fallback = scratch.Path() / "home/.local/share/Corvane/userdata";
    fs::create_directories(bin);
    if (c.beside == Beside::WithUserdata || c.beside == Beside::UserdataReadOnly ||
        c.beside == Beside::InstalledUserdata)
        fs::create_directories(beside);
    if (c.beside == Beside::Installed || c.beside == Beside::InstalledUserdata ||
        c.beside == Beside::OtherDesktopEntry)
    {
        const fs::path applications = scratch.Path() / "share/applications";
        fs::create_directories(applications);
        const char* entry = c.beside == Beside::OtherDesktopEntry ? "other.desktop" : "corvane.desktop";
        std::ofstream(applications / entry) << "[Desktop Entry]\n";
    }
    std::optional<testfs::ReadOnlyFolder> readOnly;
    if (c.beside == Beside::ReadOnly) readOnly.emplace(bin);
    if (c.beside == Beside::UserdataReadOnly) readOnly.emplace(beside);
    if (readOnly && !readOnly->Active()) GTEST_SKIP() << "a folder cannot be made read-only here";

    const std::string chosen = ChooseDataFolder(c.beside == Beside::Unknown ? "" : bin.string(),
                                                fallback.string(), c.bCreate);

    EXPECT_EQ(chosen, (c.bChoosesBeside ? beside : fallback).string());
    EXPECT_EQ(fs::is_directory(fallback), !c.bChoosesBeside && c.bCreate);
    const bool bBesideExpected = c.beside == Beside::WithUserdata ||
                                 c.beside == Beside::UserdataReadOnly ||
                                 c.beside == Beside::InstalledUserdata ||
                                 (c.bChoosesBeside && c.bCreate);
    EXPECT_EQ(fs::is_directory(beside), bBesideExpected);
    if (fs::is_directory(beside))
    {
        EXPECT_TRUE(Names(beside).empty()) << "the write test left a file behind";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DataFolderTest,
    ::testing::Values(DataFolderCase{"FreshFolderGetsUserdata", Beside::Writable, true, true},
                      DataFolderCase{"ExistingUserdata", Beside::WithUserdata, false, true},
                      DataFolderCase{"NothingCreatedWhenOnlyLooking", Beside::Writable, false,
                                     false},
                      DataFolderCase{"ReadOnlyExecutableFolder", Beside::ReadOnly, true, false},
                      DataFolderCase{"ReadOnlyUserdata", Beside::UserdataReadOnly, true, false},
                      DataFolderCase{"UnknownExecutableFolder", Beside::Unknown, true, false},
                      DataFolderCase{"InstalledProgram", Beside::Installed, true, false},
                      DataFolderCase{"InstalledIgnoresUserdataBeside", Beside::InstalledUserdata,
                                     true, false},
                      DataFolderCase{"AnotherProgramsEntry", Beside::OtherDesktopEntry, true,
                                     true}),
    [](const auto& info) { return std::string(info.param.name); });

// The user's folder is the application data folder of "Corvane" as the XDG
// base directories define it: $XDG_DATA_HOME when it is an absolute path,
// otherwise (unset, empty or relative, which the rules say to ignore)
// $HOME/.local/share, so that the slots never depend on the folder the
// program was started from.
struct FallbackCase
{
    const char* name;
    const char* xdg; // XDG_DATA_HOME, or null for unset
    bool bHome;      // else xdg + "/Corvane/userdata"
};

class FallbackFolderTest : public ::testing::TestWithParam<FallbackCase>
{
};

TEST_P(FallbackFolderTest, IsTheUsersCorvaneDataFolder)
{
    const FallbackCase& c = GetParam();
    const char* oldXdg = std::getenv("XDG_DATA_HOME");
    const std::string savedXdg = oldXdg ? oldXdg : "";
    if (c.xdg)
        ::setenv("XDG_DATA_HOME", c.xdg, 1);
    else
        ::unsetenv("XDG_DATA_HOME");
    const std::string folder = UserDataFallbackFolder();
    if (oldXdg)
        ::setenv("XDG_DATA_HOME", savedXdg.c_str(), 1);
    else
        ::unsetenv("XDG_DATA_HOME");

    EXPECT_EQ(folder, c.bHome ? std::string(std::getenv("HOME")) + "/.local/share/Corvane/userdata"
                              : std::string(c.xdg) + "/Corvane/userdata");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FallbackFolderTest,
    ::testing::Values(FallbackCase{"AbsoluteXdgDataHome", "/srv/someone/data", false},
                      FallbackCase{"Unset", nullptr, true}, FallbackCase{"Empty", "", true},
                      FallbackCase{"Relative", "data", true},
                      FallbackCase{"RelativeToTheCurrentFolder", "./data", true},
                      FallbackCase{"TildeIsNotExpanded", "~/data", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DataFolder, SlotFoldersAreNumberedFromOne)
{
    EXPECT_EQ(SlotFolderPath("/d/userdata", 1), "/d/userdata/_1");
    EXPECT_EQ(SlotFolderPath("/d/userdata", 10), "/d/userdata/_10");
}

TEST(SlotFolder, EmptyWhenNoneOfTheSlotFilesIsThere)
{
    ScratchFolder scratch;
    const fs::path slot = scratch.Path() / "_1";
    EXPECT_EQ(CheckSlotFolder(slot.string()).state, SlotState::Missing);
    fs::create_directories(slot);
    std::ofstream(slot / "notes.txt") << "not a slot file";
    EXPECT_EQ(CheckSlotFolder(slot.string()).state, SlotState::Empty);
    std::ofstream(slot / "d3") << "";
    EXPECT_EQ(CheckSlotFolder(slot.string()).state, SlotState::Saved);
}

// What a slot path is made into for a check.
enum class SlotFixture
{
    Saved,         // a saved slot
    SavedLink,     // a link to a saved slot
    Unreadable,    // a saved slot of mode 000, looked at by another user
    SearchOnly,    // a saved slot of mode 111: its files can be looked up, not listed
    RegularFile,   // a regular file named like a slot
    Fifo,          // a FIFO named like a slot
    LinkToNothing, // a link to nothing
    LinkLoop,      // a link to a link to it
};

struct SlotCheckCase
{
    const char* name;
    SlotFixture fixture;
    SlotState state;
    const char* problem; // what Problem() says
};

class SlotCheckTest : public ::testing::TestWithParam<SlotCheckCase>
{
};

TEST_P(SlotCheckTest, TellsWhatTheSlotIs)
{
    const SlotCheckCase& c = GetParam();
    ScratchFolder scratch;
    const fs::path slot = scratch.Path() / "_2";
    const fs::path saved = scratch.Path() / "saved";
    ASSERT_TRUE(SaveProjectSlot(DistinctProject(9), saved.string(), "checked").Ok());
    switch (c.fixture)
    {
    case SlotFixture::Saved:
    case SlotFixture::Unreadable:
    case SlotFixture::SearchOnly:
        fs::rename(saved, slot);
        break;
    case SlotFixture::SavedLink:
        fs::create_directory_symlink("saved", slot);
        break;
    case SlotFixture::RegularFile:
        std::ofstream(slot) << "not a folder";
        break;
    case SlotFixture::Fifo:
        ASSERT_EQ(::mkfifo(slot.c_str(), 0644), 0);
        break;
    case SlotFixture::LinkToNothing:
        fs::create_symlink("gone", slot);
        break;
    case SlotFixture::LinkLoop:
        fs::create_symlink("loop", slot);
        fs::create_symlink("_2", scratch.Path() / "loop");
        break;
    }
    if (c.fixture == SlotFixture::Unreadable) ::chmod(slot.c_str(), 0);
    if (c.fixture == SlotFixture::SearchOnly) ::chmod(slot.c_str(), 0111);

    SlotCheck check;
    {
        const testfs::OtherUser other; // root would read a folder of mode 000
        check = CheckSlotFolder(slot.string());
    }
    ::chmod(slot.c_str(), 0755);
    EXPECT_EQ(check.state, c.state);
    EXPECT_EQ(check.Problem(), c.problem);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SlotCheckTest,
    ::testing::Values(
        SlotCheckCase{"Saved", SlotFixture::Saved, SlotState::Saved, ""},
        SlotCheckCase{"LinkToASavedSlot", SlotFixture::SavedLink, SlotState::Saved, ""},
        SlotCheckCase{"Unreadable", SlotFixture::Unreadable, SlotState::Unreadable,
                      "cannot be read (Permission denied)"},
        SlotCheckCase{"SearchOnly", SlotFixture::SearchOnly, SlotState::Saved, ""},
        SlotCheckCase{"RegularFile", SlotFixture::RegularFile, SlotState::NotAFolder,
                      "is not a folder but a regular file"},
        SlotCheckCase{"Fifo", SlotFixture::Fifo, SlotState::NotAFolder,
                      "is not a folder but a FIFO"},
        SlotCheckCase{"LinkToNothing", SlotFixture::LinkToNothing, SlotState::NotAFolder,
                      "is not a folder but a symbolic link to nothing"},
        SlotCheckCase{"LinkLoop", SlotFixture::LinkLoop, SlotState::NotAFolder,
                      "is not a folder but a loop of symbolic links"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Saving ---------------------------------------------------------------------------

class SlotSaveTest : public ::testing::Test
{
protected:
    void SetUp() override { fs::create_directories(Data()); }

    fs::path Data() const { return m_scratch.Path() / "userdata"; }
    fs::path Slot() const { return Data() / "_3"; }

    // The files a plain save of project writes, as bytes.
    std::map<std::string, std::string> Expected(const SoundProject& project,
                                                const std::string& name)
    {
        const fs::path reference = m_scratch.Path() / "reference";
        fs::create_directories(reference);
        EXPECT_TRUE(SaveProjectFolder(project, reference.string(), name).Ok());
        auto files = FolderBytes(reference);
        fs::remove_all(reference);
        return files;
    }

    ScratchFolder m_scratch;
};

class SlotSwapTest : public SlotSaveTest, public ::testing::WithParamInterface<SlotSwap>
{
};

TEST_P(SlotSwapTest, NewSlotReplacesTheOldOneWholly)
{
    ASSERT_TRUE(SaveProjectSlot(DistinctProject(1), Slot().string(), "old name").Ok());
    ::chmod(Slot().c_str(), 0750);

    const SoundProject fresh = DistinctProject(2);
    const SlotSaveResult result = SaveProjectSlot(fresh, Slot().string(), "new name", GetParam());
    ASSERT_TRUE(result.Ok()) << result.reason;

    EXPECT_EQ(FolderBytes(Slot()), Expected(fresh, "new name"));
    EXPECT_EQ(Names(Data()),
              (std::vector<std::string>{"._3.lock", "_3"})); // only the lock beside it
    struct stat st = {};
    ASSERT_EQ(::stat(Slot().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u);
}

TEST_P(SlotSwapTest, FirstSaveCreatesTheSlot)
{
    const SoundProject fresh = DistinctProject(3);
    ASSERT_TRUE(SaveProjectSlot(fresh, Slot().string(), "first", GetParam()).Ok());
    EXPECT_EQ(FolderBytes(Slot()), Expected(fresh, "first"));
    EXPECT_EQ(Names(Data()), (std::vector<std::string>{"._3.lock", "_3"}));
}

// What a save flushed, as the flush call saw it: the file or folder (by its
// device and inode), its size then, and the inode the slot's path named then.
struct Flush
{
    dev_t dev;
    ino_t ino;
    off_t size;
    ino_t slotThen; // 0 while no folder has the slot's name
};

std::vector<Flush> g_flushes;
std::string g_watchedSlot;

int RecordFlush(int fd)
{
    struct stat st = {}, slot = {};
    ::fstat(fd, &st);
    g_flushes.push_back({st.st_dev, st.st_ino, st.st_size,
                         ::stat(g_watchedSlot.c_str(), &slot) == 0 ? slot.st_ino : ino_t{0}});
    return ::fsync(fd);
}

// A power cut right after a save that said it succeeded finds the whole new
// slot: each of its nineteen files, complete, and the folder holding them
// reached the disk before the folder took the slot's name, and the data
// folder (where the name changed) after.
TEST_P(SlotSwapTest, EveryFileIsOnTheDiskBeforeTheSwap)
{
    ASSERT_TRUE(SaveProjectSlot(DistinctProject(1), Slot().string(), "old name").Ok());
    g_flushes.clear();
    g_watchedSlot = Slot().string();
    SetFlushCall(&RecordFlush);
    const SlotSaveResult result =
        SaveProjectSlot(DistinctProject(2), Slot().string(), "new name", GetParam());
    SetFlushCall(nullptr);
    ASSERT_TRUE(result.Ok()) << result.reason;

    struct stat slot = {}, data = {};
    ASSERT_EQ(::stat(Slot().c_str(), &slot), 0);
    ASSERT_EQ(::stat(Data().c_str(), &data), 0);
    // The last flush of a file or folder, or null.
    auto flushed = [](const struct stat& st) -> const Flush*
    {
        const Flush* last = nullptr;
        for (const Flush& f : g_flushes)
            if (f.dev == st.st_dev && f.ino == st.st_ino) last = &f;
        return last;
    };
    for (const std::string& name : ProjectFileNames())
    {
        struct stat file = {};
        ASSERT_EQ(::stat((Slot() / name).c_str(), &file), 0) << name;
        const Flush* f = flushed(file);
        ASSERT_NE(f, nullptr) << name << " never flushed";
        EXPECT_EQ(f->size, file.st_size) << name << " flushed before it was complete";
        EXPECT_NE(f->slotThen, slot.st_ino) << name << " flushed after the swap";
    }
    const Flush* folder = flushed(slot);
    ASSERT_NE(folder, nullptr) << "the new slot folder never flushed";
    EXPECT_NE(folder->slotThen, slot.st_ino) << "the new slot folder flushed after the swap";
    const Flush* parent = flushed(data);
    ASSERT_NE(parent, nullptr) << "the data folder never flushed";
    EXPECT_EQ(parent->slotThen, slot.st_ino) << "the data folder flushed before the swap";
}

INSTANTIATE_TEST_SUITE_P(Ways, SlotSwapTest,
                         ::testing::Values(SlotSwap::Exchange, SlotSwap::RenameAside),
                         [](const auto& info)
                         { return info.param == SlotSwap::Exchange ? "Exchange" : "RenameAside"; });

// A failure made while the new slot is written.
enum class Fault
{
    ReadOnlyFolder, // the data folder cannot be written
    ReadOnlySlot,   // the slot folder cannot be written
    FullDisk,       // the data folder's file system fills up during the save
    FileSizeLimit,  // no file may grow past a few kilobytes
};

class FailedSaveTest : public SlotSaveTest, public ::testing::WithParamInterface<Fault>
{
};

TEST_P(FailedSaveTest, LeavesTheOldSlotByteForByte)
{
    // About one slot and a quarter fits on the small file system.
    std::optional<testfs::SmallFileSystem> small;
    if (GetParam() == Fault::FullDisk)
    {
        small.emplace(Data(), 1600 * 1024);
        if (!small->Active()) GTEST_SKIP() << "no file system can be mounted here";
    }
    ASSERT_TRUE(SaveProjectSlot(DistinctProject(4), Slot().string(), "kept").Ok());
    const auto before = FolderBytes(Slot());

    SlotSaveResult result;
    std::string expectedReason;
    if (GetParam() == Fault::ReadOnlyFolder || GetParam() == Fault::ReadOnlySlot)
    {
        testfs::ReadOnlyFolder readOnly(GetParam() == Fault::ReadOnlySlot ? Slot() : Data());
        if (!readOnly.Active()) GTEST_SKIP() << "a folder cannot be made read-only here";
        result = SaveProjectSlot(DistinctProject(5), Slot().string(), "lost?");
        expectedReason = std::strerror(testfs::PrivateMounts() ? EROFS : EACCES);
    }
    else if (GetParam() == Fault::FullDisk)
    {
        result = SaveProjectSlot(DistinctProject(5), Slot().string(), "lost?");
        expectedReason = std::strerror(ENOSPC);
    }
    else
    {
        const testfs::FileSizeLimit limit(4096);
        result = SaveProjectSlot(DistinctProject(5), Slot().string(), "lost?");
        expectedReason = std::strerror(EFBIG);
    }

    EXPECT_FALSE(result.Ok());
    EXPECT_NE(result.reason.find(expectedReason), std::string::npos) << result.reason;
    EXPECT_EQ(FolderBytes(Slot()), before);
    EXPECT_EQ(Names(Data()),
              (std::vector<std::string>{"._3.lock", "_3"})); // the temporary folder is gone
}

INSTANTIATE_TEST_SUITE_P(Faults, FailedSaveTest,
                         ::testing::Values(Fault::ReadOnlyFolder, Fault::ReadOnlySlot,
                                           Fault::FullDisk, Fault::FileSizeLimit),
                         [](const auto& info)
                         {
                             switch (info.param)
                             {
                             case Fault::ReadOnlyFolder:
                                 return "ReadOnlyFolder";
                             case Fault::ReadOnlySlot:
                                 return "ReadOnlySlot";
                             case Fault::FullDisk:
                                 return "FullDisk";
                             case Fault::FileSizeLimit:
                                 break;
                             }
                             return "FileSizeLimit";
                         });

// A save cut short after the old slot was renamed aside (the program ended
// between the two renames) leaves the slot folder missing: naming the slot
// puts the old one back, and the next save clears what was left over.
TEST_F(SlotSaveTest, SlotLeftAsideIsPutBack)
{
    ASSERT_TRUE(SaveProjectSlot(DistinctProject(6), Slot().string(), "survivor").Ok());
    const auto before = FolderBytes(Slot());
    fs::rename(Slot(), Data() / "._3.old-a1b2c3");
    fs::create_directories(Data() / "._3.saving-d4e5f6");
    std::ofstream(Data() / "._3.saving-d4e5f6" / "a0") << "half written";

    EXPECT_TRUE(EnsureSlotFolder(Slot().string()));
    EXPECT_EQ(FolderBytes(Slot()), before);

    ASSERT_TRUE(SaveProjectSlot(DistinctProject(7), Slot().string(), "next").Ok());
    EXPECT_EQ(Names(Data()), (std::vector<std::string>{"._3.lock", "_3"}));
}

// A slot that is a link to a folder elsewhere (the user keeps a slot on
// another disk) is saved there, and stays a link.
TEST_F(SlotSaveTest, SlotThatIsALinkIsSavedWhereItPoints)
{
    const fs::path elsewhere = m_scratch.Path() / "elsewhere";
    fs::create_directories(elsewhere);
    ASSERT_TRUE(SaveProjectSlot(DistinctProject(10), (elsewhere / "kept").string(), "old").Ok());
    fs::create_directory_symlink(elsewhere / "kept", Slot());

    const SoundProject fresh = DistinctProject(11);
    const SlotSaveResult result = SaveProjectSlot(fresh, Slot().string(), "through the link");
    ASSERT_TRUE(result.Ok()) << result.reason;
    EXPECT_TRUE(fs::is_symlink(Slot()));
    EXPECT_EQ(FolderBytes(elsewhere / "kept"), Expected(fresh, "through the link"));
    EXPECT_EQ(Names(elsewhere), (std::vector<std::string>{".kept.lock", "kept"}));
    EXPECT_EQ(Names(Data()), std::vector<std::string>{"_3"});
}

// A save into what is not a folder says what it is and leaves it alone.
class NotAFolderSaveTest : public SlotSaveTest, public ::testing::WithParamInterface<SlotFixture>
{
};

TEST_P(NotAFolderSaveTest, IsRefusedAndLeavesTheFileAsItWas)
{
    std::string what;
    switch (GetParam())
    {
    case SlotFixture::RegularFile:
        std::ofstream(Slot()) << "notes";
        what = "a regular file";
        break;
    case SlotFixture::Fifo:
        ASSERT_EQ(::mkfifo(Slot().c_str(), 0644), 0);
        what = "a FIFO";
        break;
    default:
        fs::create_symlink("_3", Slot());
        what = "a loop of symbolic links";
        break;
    }
    const fs::file_type before = fs::symlink_status(Slot()).type();

    const SlotSaveResult result = SaveProjectSlot(DistinctProject(12), Slot().string(), "x");
    EXPECT_EQ(result.reason, "the slot is not a folder but " + what);
    EXPECT_EQ(fs::symlink_status(Slot()).type(), before);
    if (GetParam() == SlotFixture::RegularFile)
    {
        EXPECT_EQ(ReadBytes(Slot()), "notes");
    }
    EXPECT_EQ(Names(Data()), std::vector<std::string>{"_3"});
}

INSTANTIATE_TEST_SUITE_P(Kinds, NotAFolderSaveTest,
                         ::testing::Values(SlotFixture::RegularFile, SlotFixture::Fifo,
                                           SlotFixture::LinkLoop),
                         [](const auto& info)
                         {
                             return info.param == SlotFixture::RegularFile ? "RegularFile"
                                    : info.param == SlotFixture::Fifo      ? "Fifo"
                                                                           : "LinkLoop";
                         });

TEST_F(SlotSaveTest, SaveWithoutADataFolderSaysWhy)
{
    const fs::path slot = m_scratch.Path() / "missing" / "_1";
    const SlotSaveResult result = SaveProjectSlot(DistinctProject(8), slot.string(), "x");
    EXPECT_NE(result.reason.find(std::strerror(ENOENT)), std::string::npos) << result.reason;
    EXPECT_FALSE(fs::exists(slot.parent_path()));
}

} // namespace
