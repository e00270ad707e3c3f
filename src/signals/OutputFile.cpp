#include "OutputFile.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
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

// Follows symbolic links from path to the file they lead to, which need not
// exist. False with errno set when a link cannot be read or there are too
// many; st then describes the file reached (bExists false when there is none).
bool FollowLinks(std::string& path, struct stat& st, bool& bExists)
{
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
        std::string link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t n = readlink(path.c_str(), link.data(), link.size());
        if (n < 0)
            return false;
        if (static_cast<std::size_t>(n) >= link.size())
        {
            errno = ENAMETOOLONG; // the link changed while it was read
            return false;
        }
        link.resize(static_cast<std::size_t>(n));
        path = link.front() == '/' ? link : FolderOf(path) + "/" + link;
    }
    errno = ELOOP;
    return false;
}

// Creates a new file beside target for writing, readable and writable as the
// user's umask allows a new file to be; -1 with errno set on failure.
int CreateTemporary(const std::string& target, std::string& temporary)
{
    static std::atomic<unsigned> s_counter{0};
    const std::string stem = FolderOf(target) + "/." + NameOf(target) + ".";
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        const auto tick = static_cast<unsigned long long>(
            std::chrono::steady_clock::now().time_since_epoch().count());
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, "%06llx",
                      (tick ^ (static_cast<unsigned long long>(getpid()) << 20) ^
                       (s_counter.fetch_add(1) * 0x9E3779B1ull)) &
                          0xFFFFFFull);
        temporary = stem + suffix;
        const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

// Bytes of the stream's buffer.
constexpr std::size_t WriteBufferBytes = std::size_t{4} << 20;

} // namespace

OutputFile::~OutputFile()
{
    Abandon();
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
    if (!FollowLinks(path, st, bExists))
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
    if (bExists && !S_ISREG(st.st_mode))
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
        fd = CreateTemporary(path, m_temporary);
        if (fd < 0)
        {
            error = Reason(errno);
            m_temporary.clear();
            return false;
        }
        if (bExists)
            fchmod(fd, st.st_mode & 07777); // the replacement keeps the old file's permissions
        m_target = path;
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
    return m_pStream;
}

bool OutputFile::Commit(std::string& error)
{
    if (!m_pStream)
    {
        error = Reason(EBADF);
        return false;
    }
    bool ok = std::fflush(m_pStream) == 0 && !std::ferror(m_pStream);
    int reason = ok ? 0 : errno;
    // A replacement must be on the disk before it takes the old file's name.
    if (ok && !m_temporary.empty() && fsync(fileno(m_pStream)) != 0)
    {
        ok = false;
        reason = errno;
    }
    if (m_bStdout)
    {
        m_pStream = nullptr;
        m_bStdout = false;
    }
    else
    {
        const int closed = std::fclose(m_pStream);
        m_pStream = nullptr;
        if (closed != 0 && ok)
        {
            ok = false;
            reason = errno;
        }
    }
    if (ok && !m_temporary.empty() && std::rename(m_temporary.c_str(), m_target.c_str()) != 0)
    {
        ok = false;
        reason = errno;
    }
    if (!ok)
    {
        error = Reason(reason != 0 ? reason : EIO);
        Abandon();
        return false;
    }
    m_temporary.clear();
    m_target.clear();
    return true;
}

void OutputFile::Abandon()
{
    Close();
    if (!m_temporary.empty())
        unlink(m_temporary.c_str());
    m_temporary.clear();
    m_target.clear();
}

void OutputFile::Close()
{
    if (m_pStream && !m_bStdout)
        std::fclose(m_pStream);
    m_pStream = nullptr;
    m_bStdout = false;
    m_pBuffer.reset(); // the stream that used it is closed
    m_bBuffered = false;
}
