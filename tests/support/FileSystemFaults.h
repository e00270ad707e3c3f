// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Test helpers that make real file-system failures: a read-only folder, a
// full file system, a file-size limit and files this thread may not read.
// Mounts are made in a private mount namespace that the test program enters
// at start-up (EnterPrivateMounts, before any thread starts), so they vanish
// with the process and no other program sees them. Without that right (not
// root) a read-only folder falls back to its permission bits and a full file
// system is not available.

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <string>

#include <sched.h>
#include <sys/fsuid.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace testfs
{

inline bool& PrivateMounts()
{
    static bool bPrivate = false;
    return bPrivate;
}

// Call first in main(): later mounts stay inside this process.
inline void EnterPrivateMounts()
{
    PrivateMounts() = ::unshare(CLONE_NEWNS) == 0 &&
                      ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// Makes a folder read-only for this process while it lives. Active() false
// when that is not possible here.
class ReadOnlyFolder
{
public:
    explicit ReadOnlyFolder(const std::filesystem::path& folder) : m_folder(folder)
    {
        if (PrivateMounts())
            m_bMounted =
                ::mount(m_folder.c_str(), m_folder.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
                ::mount(nullptr, m_folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY,
                        nullptr) == 0;
        else if (::geteuid() != 0)
            m_bChmod = ::chmod(m_folder.c_str(), 0555) == 0;
    }
    ~ReadOnlyFolder()
    {
        if (m_bMounted) ::umount2(m_folder.c_str(), MNT_DETACH);
        if (m_bChmod) ::chmod(m_folder.c_str(), 0755);
    }
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

    bool Active() const { return m_bMounted || m_bChmod; }

private:
    std::filesystem::path m_folder;
    bool m_bMounted = false;
    bool m_bChmod = false;
};

// A file system of iBytes mounted on folder (which must exist) while it lives.
class SmallFileSystem
{
public:
    SmallFileSystem(const std::filesystem::path& folder, long iBytes) : m_folder(folder)
    {
        const std::string options = "size=" + std::to_string(iBytes);
        m_bMounted =
            PrivateMounts() && ::mount("tmpfs", m_folder.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~SmallFileSystem()
    {
        if (m_bMounted) ::umount2(m_folder.c_str(), MNT_DETACH);
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool Active() const { return m_bMounted; }

private:
    std::filesystem::path m_folder;
    bool m_bMounted = false;
};

// Files of this process cannot grow past iBytes while it lives: a write
// beyond fails with EFBIG (the signal it would raise is ignored).
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t iBytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_previous);
        m_previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_previous;
        limit.rlim_cur = iBytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_previous);
        std::signal(SIGXFSZ, m_previousHandler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit m_previous{};
    void (*m_previousHandler)(int) = nullptr;
};

// While it lives, the calling thread meets the files' permissions as a user
// who owns none of them: root's file-system user and group become nobody's
// (which also takes away its power to pass over permissions), for this
// thread only. Another user owns the files it made, so its files should
// give the owner and the others the same rights.
class OtherUser
{
public:
    OtherUser()
    {
        if (::geteuid() != 0) return;
        m_bSwitched = true;
        ::setfsgid(Nobody);
        ::setfsuid(Nobody);
    }
    ~OtherUser()
    {
        if (!m_bSwitched) return;
        ::setfsuid(0);
        ::setfsgid(0);
    }
    OtherUser(const OtherUser&) = delete;
    OtherUser& operator=(const OtherUser&) = delete;

private:
    static constexpr unsigned Nobody = 65534;
    bool m_bSwitched = false;
};

} // namespace testfs
