// SPDX-License-Identifier: GPL-3.0-or-later
#include "ProjectSlots.h"

#include "ProjectFolder.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{

bool IsDirectory(const fs::path& path)
{
    struct stat st = {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Whether a file can be created in folder: one is made and removed again.
bool CanWriteInto(const std::string& folder)
{
    std::string pattern = folder + "/.write-test-XXXXXX";
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) return false;
    ::close(fd);
    ::unlink(pattern.c_str());
    return true;
}

std::string ErrorText(int error)
{
    return std::strerror(error);
}

// The slot folder's path without a trailing '/', and its parent.
fs::path SlotPath(const std::string& slotFolder)
{
    fs::path path(slotFolder);
    while (path.has_parent_path() && !path.has_filename() && path != path.root_path())
        path = path.parent_path();
    return path;
}

fs::path ParentOf(const fs::path& slot)
{
    const fs::path parent = slot.parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

// The names a save gives its temporary folder and the old slot renamed
// aside: hidden, and beginning with the slot folder's own name.
std::string HiddenPrefix(const fs::path& slot, const char* kind)
{
    std::string prefix = ".";
    prefix += slot.filename().string();
    prefix += kind;
    return prefix;
}

std::string TemporaryPrefix(const fs::path& slot)
{
    return HiddenPrefix(slot, ".saving-");
}

std::string AsidePrefix(const fs::path& slot)
{
    return HiddenPrefix(slot, ".old-");
}

// An advisory lock on the slot's lock file ".<slot>.lock" beside it, held
// while the object lives: saves of one slot take turns. The file stays
// (removing it would let two saves lock two different files).
class SlotLock
{
public:
    explicit SlotLock(const fs::path& slot)
    {
        const fs::path file = ParentOf(slot) / HiddenPrefix(slot, ".lock");
        m_fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666);
        if (m_fd < 0) return;
        int locked;
        while ((locked = ::flock(m_fd, LOCK_EX)) != 0 && errno == EINTR)
        {
        }
        if (locked != 0)
        {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~SlotLock()
    {
        if (m_fd >= 0) ::close(m_fd); // releases the lock
    }
    SlotLock(const SlotLock&) = delete;
    SlotLock& operator=(const SlotLock&) = delete;

    // False when the lock file could not be opened or locked (a folder that
    // cannot be written, a file system without locks).
    bool Held() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// A new empty folder in parent whose name begins with prefix, or "" with
// errno set.
std::string MakeUniqueFolder(const fs::path& parent, const std::string& prefix)
{
    std::string pattern = (parent / (prefix + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) return {};
    return pattern;
}

// The folders in the slot's parent whose names begin with prefix.
std::vector<fs::path> FoldersWithPrefix(const fs::path& slot, const std::string& prefix)
{
    std::vector<fs::path> found;
    std::error_code ec;
    for (fs::directory_iterator it(ParentOf(slot), ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename().string().rfind(prefix, 0) == 0 && IsDirectory(it->path()))
            found.push_back(it->path());
    return found;
}

std::atomic<FlushCall> g_flush{&::fsync};

// Flushes a file or folder to the disk. Folders whose file system cannot
// flush them (EINVAL) count as flushed.
bool SyncToDisk(const fs::path& path, bool bFolder, int& error)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (bFolder ? O_DIRECTORY : 0));
    if (fd < 0)
    {
        error = errno;
        return false;
    }
    bool bOk = g_flush.load()(fd) == 0 || (bFolder && errno == EINVAL);
    if (!bOk) error = errno;
    ::close(fd);
    return bOk;
}

// Writes the slot's files into folder and flushes them; "" or the reason.
std::string WriteSlotFiles(const SoundProject& project, const std::string& folder,
                           const std::string& slotName, const SlotExtraFiles* pExtras)
{
    const ProjectFolderResult written = SaveProjectFolder(project, folder, slotName);
    if (!written.Ok())
    {
        // One failure (a full disk) usually fails several files; "info" is
        // listed first although it is closed last.
        const std::size_t count = written.problems.size();
        const ProjectFileProblem& first = written.problems.back();
        const std::string files =
            count == 1 ? "\"" + first.file + "\"" : std::to_string(count) + " of its files";
        return "could not write " + files + ": " + first.reason;
    }
    std::vector<std::string> names = ProjectFileNames();
    if (pExtras)
    {
        if (std::string reason = pExtras->write(folder); !reason.empty()) return reason;
        names.insert(names.end(), pExtras->names.begin(), pExtras->names.end());
    }
    int error = 0;
    for (const std::string& name : names)
        if (!SyncToDisk(folder + "/" + name, false, error))
            return "could not write \"" + name + "\" to the disk: " + ErrorText(error);
    if (!SyncToDisk(folder, true, error))
        return "could not write the new folder to the disk: " + ErrorText(error);
    return {};
}

// Puts the folder fresh in the place of slot; the old slot ends at the path
// returned in old ("" when there was none). "" or the reason; on failure
// slot is as it was.
std::string SwapIntoPlace(const std::string& fresh, const fs::path& slot, SlotSwap eSwap,
                          std::string& old)
{
    old.clear();
    const std::string target = slot.string();
    if (!IsDirectory(target))
    {
        if (::rename(fresh.c_str(), target.c_str()) != 0)
            return "could not put the new slot in place: " + ErrorText(errno);
        return {};
    }
    if (eSwap == SlotSwap::Exchange)
    {
        if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0)
        {
            old = fresh;
            return {};
        }
        if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
            return "could not put the new slot in place: " + ErrorText(errno);
    }
    // Without an exchange: the old slot is renamed aside (over an empty
    // placeholder of a unique name), then the new one takes its name.
    const std::string aside = MakeUniqueFolder(ParentOf(slot), AsidePrefix(slot));
    if (aside.empty()) return "could not make room for the new slot: " + ErrorText(errno);
    if (::rename(target.c_str(), aside.c_str()) != 0)
    {
        const int error = errno;
        ::rmdir(aside.c_str());
        return "could not move the old slot aside: " + ErrorText(error);
    }
    if (::rename(fresh.c_str(), target.c_str()) != 0)
    {
        const int error = errno;
        ::rename(aside.c_str(), target.c_str());
        return "could not put the new slot in place: " + ErrorText(error);
    }
    old = aside;
    return {};
}

} // namespace

std::string ExecutableFolder()
{
    std::error_code ec;
    const fs::path executable = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : executable.parent_path().string();
}

std::string UserDataFallbackFolder()
{
    // The XDG base directories: $XDG_DATA_HOME when it is an absolute path,
    // else ~/.local/share (the home folder from $HOME, else the user's entry).
    std::string base;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/')
        base = xdg;
    else
    {
        const char* home = std::getenv("HOME");
        if (!home || home[0] != '/')
        {
            const passwd* user = ::getpwuid(::getuid());
            home = user && user->pw_dir && user->pw_dir[0] == '/' ? user->pw_dir : nullptr;
        }
        if (!home)
            return {};
        base = std::string(home) + "/.local/share";
    }
    return base + "/Corvane/userdata";
}

bool IsInstalledProgramFolder(const std::string& executableFolder)
{
    if (executableFolder.empty()) return false;
    const fs::path folder(executableFolder);
    if (folder.filename() != "bin") return false;
    struct stat st
    {
    };
    const fs::path entry = folder.parent_path() / "share/applications/corvane.desktop";
    return ::stat(entry.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string ChooseDataFolder(const std::string& executableFolder, const std::string& fallbackFolder,
                             bool bCreate)
{
    const bool bInstalled = IsInstalledProgramFolder(executableFolder) && !fallbackFolder.empty();
    if (!executableFolder.empty() && !bInstalled)
    {
        const std::string beside = executableFolder + "/userdata";
        const bool bCreated = bCreate && ::mkdir(beside.c_str(), 0777) == 0;
        if (IsDirectory(beside) && CanWriteInto(beside)) return beside;
        if (bCreated) ::rmdir(beside.c_str());
        if (fallbackFolder.empty()) return beside;
    }
    if (bCreate)
    {
        std::error_code ec;
        fs::create_directories(fallbackFolder, ec);
    }
    return fallbackFolder;
}

std::string DefaultDataFolder(bool bCreate)
{
    return ChooseDataFolder(ExecutableFolder(), UserDataFallbackFolder(), bCreate);
}

std::string SlotFolderPath(const std::string& dataFolder, int iSlot)
{
    return dataFolder + "/_" + std::to_string(iSlot);
}

namespace
{

// EnsureSlotFolder for a caller that holds the slot's lock (or could not
// take it).
bool EnsureSlotFolderLocked(const fs::path& slot)
{
    if (IsDirectory(slot)) return true;
    // A save cut short after renaming the old slot aside leaves it there.
    for (const fs::path& aside : FoldersWithPrefix(slot, AsidePrefix(slot)))
        if (::rename(aside.c_str(), slot.c_str()) == 0) return true;
    ::mkdir(slot.c_str(), 0777);
    return IsDirectory(slot);
}

// What a file that is not a folder is, for messages.
std::string KindOf(mode_t mode)
{
    if (S_ISREG(mode)) return "a regular file";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    return "neither a folder nor a file";
}

} // namespace

bool EnsureSlotFolder(const std::string& slotFolder)
{
    const fs::path slot = SlotPath(slotFolder);
    if (IsDirectory(slot)) return true;
    // A save of the slot in another process may have it renamed aside.
    const SlotLock lock(slot);
    return EnsureSlotFolderLocked(slot);
}

std::string SlotCheck::Problem() const
{
    if (state == SlotState::NotAFolder) return "is not a folder but " + reason;
    if (state == SlotState::Unreadable) return "cannot be read (" + reason + ")";
    return {};
}

SlotCheck CheckSlotFolder(const std::string& slotFolder)
{
    struct stat st = {};
    if (::stat(slotFolder.c_str(), &st) != 0)
    {
        const int error = errno;
        struct stat link = {};
        if (error == ELOOP) return {SlotState::NotAFolder, "a loop of symbolic links"};
        if (error == ENOENT && ::lstat(slotFolder.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
            return {SlotState::NotAFolder, "a symbolic link to nothing"};
        if (error == ENOENT) return {SlotState::Missing, {}};
        return {SlotState::Unreadable, ErrorText(error)};
    }
    if (!S_ISDIR(st.st_mode)) return {SlotState::NotAFolder, KindOf(st.st_mode)};

    // Looking up the names needs the right to search the folder only.
    const int fd = ::open(slotFolder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return {SlotState::Unreadable, ErrorText(errno)};
    SlotCheck check{SlotState::Empty, {}};
    for (const std::string& name : ProjectFileNames())
    {
        if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        {
            check = {SlotState::Saved, {}};
            break;
        }
        if (errno != ENOENT)
        {
            check = {SlotState::Unreadable, ErrorText(errno)};
            break;
        }
    }
    ::close(fd);
    return check;
}

SlotSaveResult SaveProjectSlot(const SoundProject& project, const std::string& slotFolder,
                               const std::string& slotName, SlotSwap eSwap,
                               const SlotExtraFiles* pExtras)
{
    fs::path slot = SlotPath(slotFolder);
    const SlotCheck check = CheckSlotFolder(slot);
    if (check.state == SlotState::NotAFolder || check.state == SlotState::Unreadable)
        return {"the slot " + check.Problem()};
    struct stat link = {};
    if (check.state != SlotState::Missing && ::lstat(slot.c_str(), &link) == 0 &&
        S_ISLNK(link.st_mode))
    {
        // The new slot replaces the folder the link points to.
        std::error_code ec;
        slot = fs::canonical(slot, ec);
        if (ec) return {"the slot's link cannot be followed: " + ec.message()};
    }

    const SlotLock lock(slot);
    EnsureSlotFolderLocked(slot);
    if (lock.Held() && IsDirectory(slot))
    {
        // What earlier saves cut short left behind: partial new slots, and
        // old slots whose replacement is in place. Every save of the slot
        // makes them while it holds the lock, so none is a live save's.
        std::error_code ec;
        for (const std::string& prefix : {TemporaryPrefix(slot), AsidePrefix(slot)})
            for (const fs::path& leftover : FoldersWithPrefix(slot, prefix))
                fs::remove_all(leftover, ec);
    }

    // A slot folder made read-only keeps its project: the swap would
    // otherwise replace it, since only its parent's permission counts.
    if (IsDirectory(slot) && ::access(slot.c_str(), W_OK) != 0)
        return {"the slot folder cannot be written: " + ErrorText(errno)};

    const std::string fresh = MakeUniqueFolder(ParentOf(slot), TemporaryPrefix(slot));
    if (fresh.empty()) return {"could not create a folder beside it: " + ErrorText(errno)};

    std::string reason = WriteSlotFiles(project, fresh, slotName, pExtras);
    struct stat st = {};
    if (reason.empty() && ::stat(slot.c_str(), &st) == 0)
        ::chmod(fresh.c_str(), st.st_mode & 07777); // the slot keeps its permissions

    std::string old;
    if (reason.empty()) reason = SwapIntoPlace(fresh, slot, eSwap, old);
    std::error_code ec;
    if (!reason.empty())
    {
        fs::remove_all(fresh, ec);
        return {reason};
    }
    int error = 0;
    SyncToDisk(ParentOf(slot), true, error);
    if (!old.empty()) fs::remove_all(old, ec);
    return {};
}

void SetFlushCall(FlushCall flush)
{
    g_flush.store(flush ? flush : &::fsync);
}
