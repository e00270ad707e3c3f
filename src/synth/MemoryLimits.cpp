// SPDX-License-Identifier: GPL-3.0-or-later
#include "MemoryLimits.h"

#include "KernelText.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>

namespace
{

constexpr std::int64_t Unknown = -1;
constexpr std::int64_t Unlimited = std::int64_t{1} << 60; // larger limits stand for none

bool IsDirectory(const std::string& path)
{
    struct stat st{};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Exists(const std::string& path)
{
    struct stat st{};
    return stat(path.c_str(), &st) == 0;
}

// A whole non-negative decimal number (white space around it allowed).
bool ParseNumber(const std::string& text, std::int64_t& value)
{
    const char* p = text.c_str();
    while (*p == ' ' || *p == '\t')
        ++p;
    if (*p < '0' || *p > '9')
        return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(p, &end, 10);
    if (errno == ERANGE || v > static_cast<unsigned long long>(INT64_MAX))
        value = INT64_MAX;
    else
        value = static_cast<std::int64_t>(v);
    while (*end == ' ' || *end == '\t' || *end == '\n')
        ++end;
    return *end == '\0';
}

// The number after "key" at the start of a line of a "key value" file
// (meminfo, status, memory.stat), times unit; Unknown when absent.
std::int64_t Field(const std::string& text, const std::string& key, std::int64_t unit)
{
    for (const std::string_view line : Pieces(text, '\n'))
    {
        if (line.substr(0, key.size()) != key || line.size() == key.size() ||
            (line[key.size()] != ' ' && line[key.size()] != '\t'))
            continue;
        std::string rest(line.substr(key.size()));
        if (unit == 1024 && rest.size() >= 3 && rest.compare(rest.size() - 3, 3, " kB") == 0)
            rest.resize(rest.size() - 3);
        std::int64_t value = 0;
        if (!ParseNumber(rest, value))
            return Unknown;
        return value > INT64_MAX / unit ? INT64_MAX : value * unit;
    }
    return Unknown;
}

std::int64_t FileNumber(const std::string& path)
{
    std::int64_t value = 0;
    return ParseNumber(ReadText(path), value) ? value : Unknown;
}

void TakeSmaller(std::int64_t& smallest, std::int64_t value)
{
    if (value != Unknown && (smallest == Unknown || value < smallest))
        smallest = std::max<std::int64_t>(value, 0);
}

std::string Parent(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
}

// The groups from this process's own up to the hierarchy's root, where the
// hierarchy is mounted at base. A path not found there (a container that
// shows its own group as the root) leaves the root alone.
std::vector<std::string> GroupsUpward(const std::string& base, const std::string& groupPath)
{
    std::vector<std::string> groups;
    std::string dir = base + (groupPath == "/" ? std::string() : groupPath);
    if (groupPath.find("/..") != std::string::npos || !IsDirectory(dir))
        dir = base;
    for (;;)
    {
        groups.push_back(dir);
        if (dir.size() <= base.size())
            break;
        dir = Parent(dir);
    }
    return groups;
}

// What a group leaves below its limit: the limit less what it uses, the
// page cache it could drop (inactive files) not counted as used.
std::int64_t Headroom(std::int64_t limit, std::int64_t usage, std::int64_t reclaimable)
{
    if (limit == Unknown || limit >= Unlimited || usage == Unknown)
        return Unknown;
    if (reclaimable != Unknown && reclaimable <= usage)
        usage -= reclaimable;
    return limit - usage;
}

// cgroup v2: memory.max and memory.current of every group upward.
std::int64_t CgroupV2Headroom(const std::string& base, const std::string& groupPath)
{
    std::int64_t smallest = Unknown;
    for (const std::string& dir : GroupsUpward(base, groupPath))
    {
        const std::string max = ReadText(dir + "/memory.max");
        if (max.empty() || max.compare(0, 3, "max") == 0)
            continue;
        std::int64_t limit = 0;
        if (!ParseNumber(max, limit))
            continue;
        TakeSmaller(smallest, Headroom(limit, FileNumber(dir + "/memory.current"),
                                       Field(ReadText(dir + "/memory.stat"), "inactive_file", 1)));
    }
    return smallest;
}

// cgroup v1: memory.limit_in_bytes and memory.usage_in_bytes of every group upward.
std::int64_t CgroupV1Headroom(const std::string& base, const std::string& groupPath)
{
    std::int64_t smallest = Unknown;
    for (const std::string& dir : GroupsUpward(base, groupPath))
    {
        const std::string stat = ReadText(dir + "/memory.stat");
        std::int64_t reclaimable = Field(stat, "total_inactive_file", 1);
        if (reclaimable == Unknown)
            reclaimable = Field(stat, "inactive_file", 1);
        TakeSmaller(smallest, Headroom(FileNumber(dir + "/memory.limit_in_bytes"),
                                       FileNumber(dir + "/memory.usage_in_bytes"), reclaimable));
    }
    return smallest;
}

// The control groups of /proc/self/cgroup: "0::/path" is the v2 group, a
// line whose controllers include "memory" the v1 memory group.
std::int64_t CgroupHeadroom(const MemorySources& sources)
{
    std::int64_t smallest = Unknown;
    const std::string groups = ReadText(sources.proc + "/self/cgroup");
    for (const std::string_view line : Pieces(groups, '\n'))
    {
        const std::size_t first = line.find(':');
        const std::size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
        if (second == std::string_view::npos)
            continue;
        const std::string_view id = line.substr(0, first);
        const std::string_view controllers = line.substr(first + 1, second - first - 1);
        const std::string path(line.substr(second + 1));
        if (path.empty() || path[0] != '/')
            continue;
        if (id == "0" && controllers.empty())
        {
            // Mounted alone, or beside the v1 hierarchies as "unified".
            for (const std::string& base : {sources.cgroup, sources.cgroup + "/unified"})
                if (Exists(base + "/cgroup.controllers"))
                    TakeSmaller(smallest, CgroupV2Headroom(base, path));
            continue;
        }
        for (const std::string_view name : Pieces(controllers, ','))
            if (name == "memory")
                TakeSmaller(smallest, CgroupV1Headroom(sources.cgroup + "/memory", path));
    }
    return smallest;
}

// What the address-space limit leaves beside what the process has mapped.
std::int64_t AddressSpaceHeadroom(const MemorySources& sources)
{
    struct rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return Unknown;
    const std::int64_t mapped = Field(ReadText(sources.proc + "/self/status"), "VmSize:", 1024);
    const std::int64_t cap = limit.rlim_cur > static_cast<rlim_t>(INT64_MAX)
                                 ? INT64_MAX
                                 : static_cast<std::int64_t>(limit.rlim_cur);
    return mapped == Unknown ? cap : cap - mapped;
}

} // namespace

std::int64_t AvailableMemory(const MemorySources& sources)
{
    std::int64_t smallest = Unknown;
    TakeSmaller(smallest, Field(ReadText(sources.proc + "/meminfo"), "MemAvailable:", 1024));
    TakeSmaller(smallest, CgroupHeadroom(sources));
    if (sources.bAddressSpace)
        TakeSmaller(smallest, AddressSpaceHeadroom(sources));
    return smallest;
}
