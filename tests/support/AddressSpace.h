// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Test helper: the address space this process has mapped (VmSize in
// /proc/self/status), and a limit on it (as ulimit -v sets one) at that size
// plus some room, for tests that run in a child process of their own.

#include <cstdint>
#include <fstream>
#include <string>

#include <sys/resource.h>

namespace addressspace
{

// Bytes mapped now, or -1 when the system does not say.
inline std::int64_t MappedBytes()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmSize:", 0) == 0) return std::stoll(line.substr(7)) * 1024;
    return -1;
}

// Limits this process's address space to what it has mapped plus room
// bytes; the limit set, or -1 when it could not be set.
inline std::int64_t LimitToMappedPlus(std::int64_t room)
{
    const std::int64_t mapped = MappedBytes();
    if (mapped < 0) return -1;
    struct rlimit limit
    {
    };
    limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(mapped + room);
    return ::setrlimit(RLIMIT_AS, &limit) == 0 ? mapped + room : -1;
}

} // namespace addressspace
