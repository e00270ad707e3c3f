// SPDX-License-Identifier: GPL-3.0-or-later
#include "RegularFile.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Opens a file only if it is a regular one: the descriptor is opened non-blocking, checked with
// fstat and then wrapped in a FILE, and a failure closes it and gives a reason.
std::FILE* OpenRegularFile(const std::string& path, std::string& reason, std::int64_t& size)
{
    return OpenRegularFileAt(AT_FDCWD, path, reason, size);
}

std::FILE* OpenRegularFileAt(int folderFd, const std::string& name, std::string& reason,
                             std::int64_t& size)
{
    const int fd = openat(folderFd, name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
    {
        reason =
            errno == ENOENT ? "missing" : std::string("unreadable (") + std::strerror(errno) + ")";
        return nullptr;
    }
    struct stat st = {};
    const bool bStat = fstat(fd, &st) == 0;
    if (!bStat || !S_ISREG(st.st_mode))
    {
        // errno is read before close can change it; 0 stands for a FIFO, a device or another kind
        // without a fitting error code.
        const int error = !bStat ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
        reason =
            error ? std::string("unreadable (") + std::strerror(error) + ")" : "not a regular file";
        close(fd);
        return nullptr;
    }
    // The flag was needed only for the open, so later reads get a normal blocking descriptor.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::FILE* f = fdopen(fd, "rb");
    if (!f)
    {
        reason = std::string("unreadable (") + std::strerror(errno) + ")";
        close(fd);
        return nullptr;
    }
    size = static_cast<std::int64_t>(st.st_size);
    return f;
}
