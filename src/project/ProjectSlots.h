// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The ten project slots on disk: where their data folder is, the slot
// folders "_1" to "_10" inside it, and saving a slot so that a failed save
// never damages the slot that was there. Plain C++, shared by the window
// and the command-line renderer.
//
// A slot is saved into a temporary folder beside it, then swapped into place
// in one step (or, where the file system cannot swap folders, by renaming
// the old slot aside first), so at any moment the slot folder holds either
// the old project or the new one, never a mixture.

#include "SoundProject.h"

#include <functional>
#include <string>
#include <vector>

constexpr int SlotCount = 10; // slots "_1" .. "_10"

// --- The data folder ------------------------------------------------------------------

// The folder of the running executable, or "" when it cannot be found.
std::string ExecutableFolder();

// The user's own folder for Corvane's projects: the application data
// location of "Corvane" ($XDG_DATA_HOME or ~/.local/share, then "/Corvane")
// + "/userdata". The same for every program of Corvane, whatever its name.
std::string UserDataFallbackFolder();

// True when executableFolder is the "bin" folder of an installed Corvane: the
// folder beside it holds Corvane's desktop entry, share/applications/corvane.desktop
// (as cmake --install and the Debian package put it).
bool IsInstalledProgramFolder(const std::string& executableFolder);

// The folder the slots live in: executableFolder + "/userdata" when that
// folder exists (or, with bCreate, can be created) and files can be written
// into it; otherwise fallbackFolder, created (with its parents) when bCreate.
// An installed program always takes fallbackFolder (when there is one): it
// keeps no projects among the installed files.
std::string ChooseDataFolder(const std::string& executableFolder, const std::string& fallbackFolder,
                             bool bCreate);

// ChooseDataFolder for the running program and this user.
std::string DefaultDataFolder(bool bCreate);

// --- Slot folders ---------------------------------------------------------------------

// dataFolder + "/_" + iSlot.
std::string SlotFolderPath(const std::string& dataFolder, int iSlot);

// Makes sure the slot folder exists: a slot left renamed aside by a save
// that was cut short is put back, otherwise a missing folder is created.
// False when the folder is still missing.
bool EnsureSlotFolder(const std::string& slotFolder);

// What the path of a slot holds. A symbolic link counts as what it points to.
enum class SlotState
{
    Saved,      // a folder holding at least one of the slot's files
    Empty,      // a folder holding none of them: a slot never saved
    Missing,    // nothing of that name
    NotAFolder, // a regular file, a FIFO, a device, a socket, a link to nothing or a loop of links
    Unreadable, // a folder that cannot be looked into (no permission, ...)
};

struct SlotCheck
{
    SlotState state = SlotState::Missing;
    std::string reason; // NotAFolder: what it is ("a FIFO"); Unreadable: the system's reason

    // For NotAFolder and Unreadable, what the slot is, to follow "the slot"
    // or "Slot 3": "is not a folder but a FIFO", "cannot be read
    // (Permission denied)"; "" otherwise.
    std::string Problem() const;
};

// Looks at what slotFolder holds, without opening any of its files (nor
// waiting on a FIFO in their place).
SlotCheck CheckSlotFolder(const std::string& slotFolder);

// --- Saving ---------------------------------------------------------------------------

// The outcome of SaveProjectSlot.
struct SlotSaveResult
{
    std::string reason; // empty on success; otherwise why the save failed

    bool Ok() const { return reason.empty(); }
};

// How the new slot folder takes the old one's place.
enum class SlotSwap
{
    Exchange,    // one atomic exchange where the file system has it, else RenameAside
    RenameAside, // the old folder renamed aside, the new one renamed into place
};

// Saves the frames and the slot name as the slot folder slotFolder (its
// parent must exist) through a temporary folder beside it, with every file
// on disk before the swap. On failure the old slot is left as it was and
// the temporary folder is removed. A slot that is a symbolic link to a
// folder is saved as that folder (the link stays); one that is not a
// folder is refused as it is.
//
// Saves of one slot, from any process, take turns: each holds an advisory
// lock (flock) on the hidden file ".<slot>.lock" beside the slot while it
// runs, and only a save holding it removes what earlier saves left behind.
//
// pExtras, when given, names more files the save writes into the new folder
// beside the slot's own; they are flushed and swapped into place with them.
struct SlotExtraFiles
{
    std::vector<std::string> names;
    std::function<std::string(const std::string& folder)> write; // "" or why it failed
};
SlotSaveResult SaveProjectSlot(const SoundProject& project, const std::string& slotFolder,
                               const std::string& slotName, SlotSwap eSwap = SlotSwap::Exchange,
                               const SlotExtraFiles* pExtras = nullptr);

// The call a save flushes each of its files and folders to the disk with:
// fsync, unless a test watches the flushes. It answers as fsync does.
using FlushCall = int (*)(int fd);
// Saves flush through flush from now on; null puts fsync back.
void SetFlushCall(FlushCall flush);
