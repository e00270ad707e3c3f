// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Crash recovery on disk: each running window keeps its working state in a
// folder of its own under the user's state folder, named by its process id
// and the process's start time, so that a later start can tell the folders
// of windows that ended without closing (their process is gone) from those
// of windows still running. Plain C++: the window decides when to write;
// RecoveryWriter writes on a thread of its own.
//
// A recovery folder "<pid>-<start>" holds the slot folder "state", saved as
// a slot is (SaveProjectSlot: atomically, under the slot's lock), with four
// more files inside it: "wa", "wf", "wd" (the working copy's curves) and
// "window" (the selected frame, the working copy's duration and Bass flag,
// the time of the last change and the window's options, one line each).
// A folder set aside is renamed "aside-<YYYYMMDD-HHMMSS>-<pid>-<start>"
// (the time of its last change, local time), stamped with the time it was
// set aside and removed once that is RecoveryKeepSeconds old.

#include "ProjectFolder.h"
#include "ProjectSlots.h"
#include "SoundProject.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

constexpr std::int64_t RecoveryKeepSeconds = 7 * 24 * 3600; // how long a folder set aside stays

// --- Where ------------------------------------------------------------------------------

// The user's state folder by the XDG rules: xdgStateHome when it is an
// absolute path, else home + "/.local/state" when home is absolute, else "".
// Either may be null.
std::string StateHomeFolder(const char* xdgStateHome, const char* home);

// StateHomeFolder of this process's environment (the home folder from $HOME,
// else the user's entry) + "/Corvane/recovery"; "" when there is no home.
std::string DefaultRecoveryRoot();

// --- Whose ------------------------------------------------------------------------------

// A process: its id and its start time (clock ticks after boot, from
// /proc/<pid>/stat), which tells it from a later process given the same id.
struct ProcessIdentity
{
    long pid = 0;
    unsigned long long start = 0;

    bool operator==(const ProcessIdentity&) const = default;
};

// The start time of process pid; false when there is no such process.
bool ProcessStartTime(long pid, unsigned long long& start);
ProcessIdentity CurrentProcess();
// Whether the process still runs (the id names a process of that start time).
bool IsProcessRunning(const ProcessIdentity& process);

// "<pid>-<start>", and back; false for any other name.
std::string RecoveryFolderName(const ProcessIdentity& process);
bool ParseRecoveryFolderName(const std::string& name, ProcessIdentity& process);

// --- What -------------------------------------------------------------------------------

// The working state of one window. The project holds the six frames, the
// working copy (CurrentAmplitude, ... CurrentBass), the selected frame
// (CurrentIndex), the modulation curve and the step count; options are the
// window's controls, "<name>" and its value, in the window's order.
struct RecoveredWork
{
    SoundProject project;
    std::vector<std::pair<std::string, std::string>> options;
    std::int64_t changedAt = 0; // seconds since the epoch of the last change
};

// The files RecoveredWork adds to the slot's: "wa", "wf", "wd", "window".
std::vector<std::string> RecoveryFileNames();

// Writes work into folder (created with its missing parents, mode 0700) as its
// slot "state" and the four more files, atomically: a kill at any moment
// leaves the folder's earlier state or the new one whole.
SlotSaveResult SaveRecovery(const RecoveredWork& work, const std::string& folder);

// Reads the recovery in folder into work (whose project keeps what it held
// for files that are missing or refused). The problems name every file that
// could not be read, as a slot load's do.
ProjectFolderResult LoadRecovery(const std::string& folder, RecoveredWork& work);

// --- Orphans, set aside, expired ----------------------------------------------------------

struct RecoveryEntry
{
    std::string folder; // the recovery folder's path
    ProcessIdentity owner;
    std::int64_t changedAt = 0; // its last change (seconds since the epoch)
};

// The recovery folders in root of processes no longer running that hold a
// saved state, newest change first. running answers whether a process runs
// (null: IsProcessRunning). Folders of dead processes that never got a
// state written are removed: they hold nothing.
std::vector<RecoveryEntry>
FindOrphanedRecoveries(const std::string& root,
                       const std::function<bool(const ProcessIdentity&)>& running = {});

// The name a folder changed at changedAt is set aside as.
std::string AsideFolderName(const RecoveryEntry& entry);

// Renames the entry's folder aside in its root and stamps it with now (the
// moment it was set aside); "" or the reason.
std::string SetRecoveryAside(const RecoveryEntry& entry, std::int64_t now);

// Removes the folders in root set aside RecoveryKeepSeconds or more before now.
void RemoveExpiredRecoveries(const std::string& root, std::int64_t now);

// Removes a recovery folder with everything in it.
void RemoveRecoveryFolder(const std::string& folder);

// --- Writing in the background ------------------------------------------------------------

// Writes the latest work handed to it into one folder on a thread of its
// own: Post never waits on the disk (only for the hand-over), and work
// posted while a write runs replaces what was waiting, so that only the
// newest is written next. The destructor writes the work waiting and stops.
class RecoveryWriter
{
public:
    explicit RecoveryWriter(std::string folder);
    ~RecoveryWriter();
    RecoveryWriter(const RecoveryWriter&) = delete;
    RecoveryWriter& operator=(const RecoveryWriter&) = delete;

    const std::string& Folder() const { return m_Folder; }
    // A state to fill and post next, so that a hand-over allocates and
    // frees nothing on the caller's thread: the work still waiting (taken
    // back: it is not written now), else the one written last; null at first.
    std::unique_ptr<RecoveredWork> Reuse();
    void Post(std::unique_ptr<RecoveredWork> pWork);
    // Called on the writer's thread after each write, with its outcome.
    void SetWrittenCallback(std::function<void(const SlotSaveResult&)> written);
    // Drops the work waiting, waits for a write in progress, stops the
    // thread and removes the folder (a clean end of the window).
    void StopAndRemove();

private:
    void Run();
    void Stop();

    std::string m_Folder;
    std::mutex m_Mutex;
    std::condition_variable m_Wake;
    std::unique_ptr<RecoveredWork> m_pPending;
    std::unique_ptr<RecoveredWork> m_pSpare; // written; kept for Reuse
    std::function<void(const SlotSaveResult&)> m_Written;
    bool m_bStop = false;
    std::thread m_Thread;
};
