// SPDX-License-Identifier: GPL-3.0-or-later
#include "OutputFile.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

constexpr int MaxLinksFollowed = 40; // as the system's own path lookup allows

std::string Reason(int error)
{
    return std::strerror(error);
}

std::string FolderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// True when folder is this process's folder of open descriptors
// (/proc/self/fd or a thread's, however it is reached: /dev/fd leads there).
bool IsOwnDescriptorFolder(const std::string& folder)
{
    char resolved[PATH_MAX];
    if (!realpath(folder.c_str(), resolved)) return false;
    const std::string own = "/proc/" + std::to_string(getpid());
    const std::string path = resolved;
    if (path == own + "/fd") return true;
    // /proc/PID/task/TID/fd
    const std::string tasks = own + "/task/";
    if (path.rfind(tasks, 0) != 0 || path.size() < tasks.size() + 4 ||
        path.compare(path.size() - 3, 3, "/fd") != 0)
        return false;
    const std::string tid = path.substr(tasks.size(), path.size() - 3 - tasks.size());
    return tid.find_first_not_of("0123456789") == std::string::npos;
}

// The open descriptor of this process that the link at path stands for
// (/proc/self/fd/N), or -1 when it is not such a link.
int DescriptorOfLink(const std::string& path)
{
    const std::string name = NameOf(path);
    if (name.empty() || name.size() > 9 ||
        name.find_first_not_of("0123456789") != std::string::npos ||
        !IsOwnDescriptorFolder(FolderOf(path)))
        return -1;
    const int fd = std::atoi(name.c_str());
    return fcntl(fd, F_GETFL) >= 0 ? fd : -1;
}

// Follows symbolic links from path to the file they lead to, which need not
// exist. False with errno set when a link cannot be read or there are too
// many; st then describes the file reached (bExists false when there is none).
// A link that stands for an open descriptor of this process is not followed
// when the descriptor is to be written in place (anything but a regular
// file opened without O_APPEND, see the header): descriptor is then set to
// it. Otherwise descriptor is -1.
bool FollowLinks(std::string& path, struct stat& st, bool& bExists, int& descriptor)
{
    descriptor = -1;
    for (int i = 0; i <= MaxLinksFollowed; ++i)
    {
        if (lstat(path.c_str(), &st) != 0)
        {
            if (errno != ENOENT)
                return false;
            bExists = false;
            return true;
        }
        if (!S_ISLNK(st.st_mode))
        {
            bExists = true;
            return true;
        }
        // The size a link reports is not always its text's (the system's
        // links to open descriptors all report 64 bytes): a text that fills
        // the buffer is read again into a larger one.
        std::string link(
            std::max<std::size_t>(static_cast<std::size_t>(std::max<off_t>(st.st_size, 0)), 255) +
                1,
            '\0');
        ssize_t n = -1;
        while ((n = readlink(path.c_str(), link.data(), link.size())) >= 0 &&
               static_cast<std::size_t>(n) >= link.size())
        {
            if (link.size() > PATH_MAX)
            {
                errno = ENAMETOOLONG;
                return false;
            }
            link.resize(2 * link.size());
        }
        if (n < 0)
            return false;
        link.resize(static_cast<std::size_t>(n));
        if (const int fd = DescriptorOfLink(path); fd >= 0)
        {
            // The link's text names what the descriptor is open on only
            // for a file that still has that name ("pipe:[...]" otherwise).
            struct stat open
            {
            };
            struct stat named
            {
            };
            const bool bAppends = (fcntl(fd, F_GETFL) & O_APPEND) != 0;
            if (fstat(fd, &open) != 0 || !S_ISREG(open.st_mode) || bAppends || link.empty() ||
                link.front() != '/' || stat(link.c_str(), &named) != 0 ||
                named.st_dev != open.st_dev || named.st_ino != open.st_ino)
            {
                descriptor = fd;
                st = open;
                bExists = true;
                return true;
            }
        }
        path = link.front() == '/' ? link : FolderOf(path) + "/" + link;
    }
    errno = ELOOP;
    return false;
}

// The longest name a file of folder may have.
std::size_t NameMax(const std::string& folder)
{
    const long max = pathconf(folder.c_str(), _PC_NAME_MAX);
    return max > 0 ? static_cast<std::size_t>(max) : 255;
}

// A hidden name beside target, new each call: "." + its name + "." + six
// hexadecimal digits, the name shortened where that would be too long.
std::string HiddenName(const std::string& target)
{
    static std::atomic<unsigned> s_counter{0};
    const std::string folder = FolderOf(target);
    constexpr std::size_t Added = 8; // the dots and the digits
    std::string name = NameOf(target);
    const std::size_t max = NameMax(folder);
    if (name.size() + Added > max) name.resize(max > Added ? max - Added : 0);
    const auto tick = static_cast<unsigned long long>(
        std::chrono::steady_clock::now().time_since_epoch().count());
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, "%06llx",
                  (tick ^ (static_cast<unsigned long long>(getpid()) << 20) ^
                   (s_counter.fetch_add(1) * 0x9E3779B1ull)) &
                      0xFFFFFFull);
    return folder + "/." + name + "." + suffix;
}

constexpr int HiddenNameAttempts = 100;

// Creates a new file under a hidden name beside target for writing,
// readable and writable as the user's umask allows a new file to be; -1
// with errno set on failure.
int CreateHidden(const std::string& target, std::string& temporary)
{
    for (int attempt = 0; attempt < HiddenNameAttempts; ++attempt)
    {
        temporary = HiddenName(target);
        const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

// Creates a new file without a name in folder (O_TMPFILE); -1 with errno
// set on failure, EOPNOTSUPP where the system has no such files or cannot
// link them into place later (no /proc).
int CreateAnonymous(const std::string& folder)
{
    static const bool s_bLinkable = access("/proc/self/fd", X_OK) == 0;
    if (!s_bLinkable)
    {
        errno = EOPNOTSUPP;
        return -1;
    }
    return open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
}

std::atomic<bool> s_bUseAnonymous{true};

// Bytes of the stream's buffer.
constexpr std::size_t WriteBufferBytes = std::size_t{4} << 20;

} // namespace

OutputFile::~OutputFile()
{
    Abandon();
}

void OutputFile::UseAnonymousFiles(bool bUse)
{
    s_bUseAnonymous = bUse;
}

bool OutputFile::Open(const std::string& name, bool bAllowStdout, std::string& error)
{
    Abandon();
    if (bAllowStdout && name == "-")
    {
        m_pStream = stdout;
        m_bStdout = true;
        return true;
    }

    std::string path = name;
    struct stat st
    {
    };
    bool bExists = false;
    int descriptor = -1;
    if (!FollowLinks(path, st, bExists, descriptor))
    {
        error = Reason(errno);
        return false;
    }
    if (bExists && S_ISDIR(st.st_mode))
    {
        error = Reason(EISDIR);
        return false;
    }

    int fd = -1;
    if (descriptor >= 0)
    {
        // One of this process's descriptors, written through a copy of it:
        // a pipe or a file opened for appending keeps what it is.
        fd = fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
        if (fd < 0)
        {
            error = Reason(errno);
            return false;
        }
    }
    else if (bExists && !S_ISREG(st.st_mode))
    {
        // A device or a FIFO takes the data itself; it is never replaced.
        fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
        {
            error = Reason(errno);
            return false;
        }
    }
    else
    {
        if (s_bUseAnonymous)
        {
            fd = CreateAnonymous(FolderOf(path));
            if (fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            {
                error = Reason(errno); // the folder's own refusal, not the lack of anonymous files
                return false;
            }
            m_bAnonymous = fd >= 0;
        }
        if (fd < 0) fd = CreateHidden(path, m_temporary);
        if (fd < 0)
        {
            error = Reason(errno);
            m_temporary.clear();
            return false;
        }
        if (bExists)
            fchmod(fd, st.st_mode & 07777); // the replacement keeps the old file's permissions
        m_target = path;
        m_bReplaces = true;
    }

    m_pStream = fdopen(fd, "wb");
    if (!m_pStream)
    {
        error = Reason(errno);
        close(fd);
        Abandon();
        return false;
    }
    return true;
}

std::FILE* OutputFile::Stream()
{
    if (m_pStream && !m_bStdout && !m_bBuffered)
    {
        // Large writes: the system fills its cache of the file in large pieces
        // then, several times faster than in the small pieces callers hand
        // over. (The library takes a buffer of the size asked for only when
        // given one; it is set before the stream's first use.)
        m_bBuffered = true;
        m_pBuffer.reset(new (std::nothrow) char[WriteBufferBytes]);
        if (m_pBuffer) std::setvbuf(m_pStream, m_pBuffer.get(), _IOFBF, WriteBufferBytes);
    }
    m_bFlushed = false;
    return m_pStream;
}

bool OutputFile::Flush(std::string& error)
{
    if (!m_pStream)
    {
        error = Reason(EBADF);
        return false;
    }
    if (m_bFlushed) return true;
    errno = 0;
    if (std::fflush(m_pStream) != 0 || std::ferror(m_pStream))
    {
        error = Reason(errno != 0 ? errno : EIO);
        return false;
    }
    // A replacement must be on the disk before it takes the old file's name.
    if (m_bReplaces && fsync(fileno(m_pStream)) != 0)
    {
        error = Reason(errno);
        return false;
    }
    m_bFlushed = true;
    return true;
}

bool OutputFile::PutInPlace(int& reason)
{
    if (m_bAnonymous)
    {
        // Linked while still open: closed without a name, the file is gone.
        const std::string self = "/proc/self/fd/" + std::to_string(fileno(m_pStream));
        if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, m_target.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return true;
        if (errno != EEXIST)
        {
            reason = errno;
            return false;
        }
        // Over an existing file: under a hidden name first, renamed over it.
        int attempt = 0;
        for (; attempt < HiddenNameAttempts; ++attempt)
        {
            m_temporary = HiddenName(m_target);
            if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, m_temporary.c_str(), AT_SYMLINK_FOLLOW) ==
                0)
                break;
            const int failure = errno;
            m_temporary.clear();
            if (failure != EEXIST)
            {
                reason = failure;
                return false;
            }
        }
        if (attempt == HiddenNameAttempts)
        {
            reason = EEXIST;
            return false;
        }
    }
    if (std::rename(m_temporary.c_str(), m_target.c_str()) != 0)
    {
        reason = errno;
        return false;
    }
    m_temporary.clear();
    return true;
}

bool OutputFile::Commit(std::string& error)
{
    if (!Flush(error))
    {
        Abandon();
        return false;
    }
    int reason = 0;
    bool ok = true;
    if (m_bStdout)
    {
        m_pStream = nullptr;
        m_bStdout = false;
    }
    else
    {
        // An anonymous file is linked before it is closed; anything else
        // closed first, so that a closing error keeps the old file.
        if (m_bAnonymous) ok = PutInPlace(reason);
        const int closed = std::fclose(m_pStream);
        m_pStream = nullptr;
        if (ok && closed != 0 && !m_bAnonymous)
        {
            ok = false;
            reason = errno;
        }
        if (ok && m_bReplaces && !m_bAnonymous) ok = PutInPlace(reason);
    }
    if (!ok)
    {
        error = Reason(reason != 0 ? reason : EIO);
        Abandon();
        return false;
    }
    Close();
    m_temporary.clear();
    m_target.clear();
    m_bReplaces = m_bAnonymous = false;
    return true;
}

void OutputFile::Abandon()
{
    Close();
    if (!m_temporary.empty())
        unlink(m_temporary.c_str());
    m_temporary.clear();
    m_target.clear();
    m_bReplaces = m_bAnonymous = false;
}

void OutputFile::Close()
{
    if (m_pStream && !m_bStdout)
        std::fclose(m_pStream);
    m_pStream = nullptr;
    m_bStdout = false;
    m_bFlushed = false;
    m_pBuffer.reset(); // the stream that used it is closed
    m_bBuffered = false;
}

namespace
{

// What a name stands for when written: the existing file (device and inode)
// it leads to, or the name in its resolved folder that would be made.
struct Identity
{
    bool bExists = false;
    dev_t device = 0;
    ino_t inode = 0;
    std::string where;
};

Identity IdentityOf(const std::string& name)
{
    Identity id;
    struct stat st
    {
    };
    if (name == "-" ? fstat(STDOUT_FILENO, &st) == 0 : stat(name.c_str(), &st) == 0)
    {
        id.bExists = true;
        id.device = st.st_dev;
        id.inode = st.st_ino;
        return id;
    }
    std::string path = name;
    bool bExists = false;
    int descriptor = -1;
    if (name == "-" || !FollowLinks(path, st, bExists, descriptor))
    {
        id.where = name;
        return id;
    }
    char folder[PATH_MAX];
    id.where =
        realpath(FolderOf(path).c_str(), folder) ? std::string(folder) + "/" + NameOf(path) : path;
    return id;
}

} // namespace

bool NameTheSameFile(const std::string& a, const std::string& b)
{
    const Identity x = IdentityOf(a);
    const Identity y = IdentityOf(b);
    if (x.bExists != y.bExists) return false;
    return x.bExists ? x.device == y.device && x.inode == y.inode : x.where == y.where;
}
