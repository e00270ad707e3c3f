// SPDX-License-Identifier: GPL-3.0-or-later
// The empty-slot check on slot paths of every kind, as the Load button and
// the command-line renderer meet them: what the path "_1" is (missing, a
// folder, a regular file, a FIFO, links to a folder or a file, a link to
// nothing, a loop of links), the folder's permissions, and what each of the
// slot's file names and two other names inside it is (missing, a
// file, a folder, a FIFO, a link to nothing, a link to itself). The check
// and a load run as a user who owns none of the files; then a save runs as
// this process.
//
// Input: the slot's kind (byte % 8), its permission bits (byte % 8, for the
// owner and the others alike), then a kind (byte % 6) for each name.
//
// Promises checked, against what the input made: CheckSlotFolder tells the
// state and the kind of what is not a folder; it and the load of a saved
// slot never wait on a FIFO (the fuzzer's time limit); a save into a
// folder or a link to one succeeds when the slot may be written, keeps a
// link a link and leaves all nineteen files in the folder; a save into
// anything else fails and leaves it as it was.

#include "FileSystemFaults.h"
#include "FuzzSupport.h"
#include "ProjectFolder.h"
#include "ProjectSlots.h"
#include "SoundProject.h"

#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

enum SlotKind
{
    NoSlot,
    Folder,
    RegularFile,
    Fifo,
    LinkToFolder,
    LinkToNothing,
    LinkLoop,
    LinkToFile,
};

enum EntryKind
{
    Absent,
    File,
    SubFolder,
    EntryFifo,
    EntryLinkToNothing,
    EntryLinkToItself,
};

void Make(const std::string& path, int kind)
{
    switch (kind)
    {
    case File:
        WriteFuzzFile(path, reinterpret_cast<const std::uint8_t*>("x"), 1);
        break;
    case SubFolder:
        ::mkdir(path.c_str(), 0755);
        break;
    case EntryFifo:
        ::mkfifo(path.c_str(), 0644);
        break;
    case EntryLinkToNothing:
        ::symlink("nothing-here", path.c_str());
        break;
    case EntryLinkToItself:
        ::symlink(path.c_str(), path.c_str());
        break;
    default:
        break;
    }
}

mode_t KindAt(const std::string& path)
{
    struct stat st = {};
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool s_searchable = ::chmod(FuzzFolder().c_str(), 0711) == 0; // for the other user
    FUZZ_CHECK(s_searchable, "the fuzz folder cannot be opened to others");
    std::size_t at = 0;
    auto next = [&] { return at < size ? data[at++] : 0; };
    const int slotKind = next() % 8;
    const unsigned bits = next() % 8;
    const mode_t mode = (bits << 6) | bits;
    std::vector<std::string> names = ProjectFileNames();
    const std::size_t slotFiles = names.size(); // then two names no slot has
    names.push_back("notes.txt");
    names.push_back("_info");
    std::vector<int> kinds;
    for (std::size_t i = 0; i < names.size(); ++i)
        kinds.push_back(next() % 6);

    ClearFuzzFolder();
    const std::string slot = FuzzFolder() + "/_1";
    const std::string target = FuzzFolder() + "/target";
    const bool bFolder = slotKind == Folder || slotKind == LinkToFolder;
    if (bFolder)
    {
        const std::string folder = slotKind == Folder ? slot : target;
        ::mkdir(folder.c_str(), 0700);
        for (std::size_t i = 0; i < names.size(); ++i)
            Make(folder + "/" + names[i], kinds[i]);
        ::chmod(folder.c_str(), mode);
    }
    if (slotKind == RegularFile || slotKind == LinkToFile)
        Make(slotKind == RegularFile ? slot : target, File);
    if (slotKind == Fifo) Make(slot, EntryFifo);
    if (slotKind == LinkToFolder || slotKind == LinkToFile) ::symlink("target", slot.c_str());
    if (slotKind == LinkToNothing) Make(slot, EntryLinkToNothing);
    if (slotKind == LinkLoop)
    {
        ::symlink("loop", slot.c_str());
        ::symlink("_1", (FuzzFolder() + "/loop").c_str());
    }

    // What the check must find.
    bool bAnySlotFile = false;
    for (std::size_t i = 0; i < slotFiles; ++i)
        bAnySlotFile = bAnySlotFile || kinds[i] != Absent;
    SlotState expected = SlotState::Missing;
    std::string reason;
    switch (slotKind)
    {
    case Folder:
    case LinkToFolder:
        expected = (bits & 1) == 0 ? SlotState::Unreadable
                   : bAnySlotFile  ? SlotState::Saved
                                   : SlotState::Empty;
        break;
    case RegularFile:
    case LinkToFile:
        expected = SlotState::NotAFolder;
        reason = "a regular file";
        break;
    case Fifo:
        expected = SlotState::NotAFolder;
        reason = "a FIFO";
        break;
    case LinkToNothing:
        expected = SlotState::NotAFolder;
        reason = "a symbolic link to nothing";
        break;
    case LinkLoop:
        expected = SlotState::NotAFolder;
        reason = "a loop of symbolic links";
        break;
    default:
        break;
    }

    {
        const testfs::OtherUser other;
        const SlotCheck check = CheckSlotFolder(slot);
        FUZZ_CHECK(check.state == expected, "the check took the slot for another state");
        if (expected == SlotState::NotAFolder)
            FUZZ_CHECK(check.reason == reason, "the check took the slot for another kind");
        if (expected == SlotState::Unreadable)
            FUZZ_CHECK(!check.reason.empty() && !check.Problem().empty(),
                       "an unreadable slot without a reason");
        if (check.state == SlotState::Saved)
        {
            SoundProject project;
            LoadProjectFolder(project, slot, 0); // ends, whatever the files are
        }
    }

    // A save as this process. Root may write any folder; another user needs
    // to search and write the slot.
    const mode_t before = KindAt(slot);
    const bool bWritable = ::geteuid() == 0 || (bits & 3) == 3;
    const SlotSaveResult saved = SaveProjectSlot(SoundProject(), slot, "fuzz");
    if (slotKind == NoSlot || (bFolder && bWritable))
    {
        FUZZ_CHECK(saved.Ok(), "a save into a folder failed");
        FUZZ_CHECK(KindAt(slot) == (slotKind == LinkToFolder ? S_IFLNK : S_IFDIR),
                   "the save replaced the slot's link");
        const std::string folder = slotKind == LinkToFolder ? target : slot;
        for (std::size_t i = 0; i < slotFiles; ++i)
            FUZZ_CHECK(KindAt(folder + "/" + names[i]) == S_IFREG,
                       "a saved slot without all its files");
    }
    else if (!bFolder)
    {
        FUZZ_CHECK(!saved.Ok(), "a save into what is not a folder succeeded");
        FUZZ_CHECK(KindAt(slot) == before, "a failed save changed what the slot was");
    }
    // Let the next input's clearing remove what another user could not.
    ::chmod(target.c_str(), 0700);
    ::chmod(slot.c_str(), 0700);
    return 0;
}
