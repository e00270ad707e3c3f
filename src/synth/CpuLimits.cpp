// SPDX-License-Identifier: GPL-3.0-or-later
#include "CpuLimits.h"

#include "KernelText.h"

#include <algorithm>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

namespace
{

// A cgroup hierarchy: where it is mounted and which cgroup path its mount
// shows as its root.
struct Hierarchy
{
    std::string mountPoint;
    std::string mountRoot;
    bool found = false;
};

// The cgroup2 hierarchy (v2) or the v1 hierarchy holding the cpu controller.
Hierarchy FindHierarchy(const std::string& mounts, bool v2)
{
    Hierarchy h;
    for (const std::string_view line : Pieces(mounts, '\n'))
    {
        // "id parent dev root mountpoint options [optional...] - fstype source superoptions"
        const std::vector<std::string_view> fields = Words(line);
        const auto dash = std::find(fields.begin(), fields.end(), "-");
        if (fields.size() < 5 || dash == fields.end() || dash + 1 == fields.end()) continue;
        const std::string_view type = *(dash + 1);
        bool wanted = v2 && type == "cgroup2";
        if (!v2 && type == "cgroup" && fields.end() - dash > 3)
        {
            const std::vector<std::string_view> options = Pieces(*(dash + 3), ',');
            wanted = std::find(options.begin(), options.end(), "cpu") != options.end();
        }
        if (wanted)
        {
            h.mountRoot = fields[3];
            h.mountPoint = fields[4];
            h.found = true;
            return h;
        }
    }
    return h;
}

// The process's cgroup path in that hierarchy, from /proc/self/cgroup
// ("0::/path" for v2, "N:cpu,cpuacct:/path" for v1); empty when not listed.
std::string CgroupPath(const std::string& groups, bool v2)
{
    for (const std::string_view line : Pieces(groups, '\n'))
    {
        const std::size_t a = line.find(':');
        const std::size_t b = a == std::string_view::npos ? a : line.find(':', a + 1);
        if (b == std::string_view::npos) continue;
        const std::string_view controllers = line.substr(a + 1, b - a - 1);
        const std::vector<std::string_view> names = Pieces(controllers, ',');
        const bool match = v2 ? line.substr(0, a) == "0" && controllers.empty()
                              : std::find(names.begin(), names.end(), "cpu") != names.end();
        if (match) return std::string(line.substr(b + 1));
    }
    return {};
}

// Quota over period at one cgroup directory; 0 when it sets none.
double QuotaAt(const std::string& dir, bool v2)
{
    double quota = -1.0, period = 0.0;
    if (v2)
    {
        // "max 100000", or the quota and the period in microseconds.
        const std::string text = ReadText(dir + "/cpu.max");
        const std::vector<std::string_view> words = Words(text);
        if (words.size() < 2 || !LeadingNumber(words[1], period) || words[0] == "max") return 0.0;
        LeadingNumber(words[0], quota);
    }
    else
    {
        const std::string q = ReadText(dir + "/cpu.cfs_quota_us"), p = ReadText(dir + "/cpu.cfs_period_us");
        const std::vector<std::string_view> qw = Words(q), pw = Words(p);
        if (qw.empty() || pw.empty() || !LeadingNumber(qw[0], quota) || !LeadingNumber(pw[0], period))
            return 0.0;
    }
    return quota > 0.0 && period > 0.0 ? quota / period : 0.0;
}

// The smallest quota from the process's cgroup up to the hierarchy's root,
// given the texts of /proc/self/mountinfo and /proc/self/cgroup.
double HierarchyQuota(const std::string& root, const std::string& mounts,
                      const std::string& groups, bool v2)
{
    const Hierarchy h = FindHierarchy(mounts, v2);
    std::string path = CgroupPath(groups, v2);
    if (!h.found || path.empty() || path[0] != '/') return 0.0;
    // Inside a container the mount's root is the process's own cgroup (or
    // one above it): the part of the path below it lies under the mount point.
    if (h.mountRoot != "/" && path.compare(0, h.mountRoot.size(), h.mountRoot) == 0)
        path = path.substr(h.mountRoot.size());
    double smallest = 0.0;
    for (;;)
    {
        const double q = QuotaAt(root + h.mountPoint + path, v2);
        if (q > 0.0 && (smallest == 0.0 || q < smallest)) smallest = q;
        if (path.empty() || path == "/") break;
        path = path.substr(0, path.rfind('/'));
    }
    return smallest;
}

} // namespace

int CgroupCpuLimit(const std::string& root)
{
    const std::string mounts = ReadText(root + "/proc/self/mountinfo");
    const std::string groups = ReadText(root + "/proc/self/cgroup");
    double quota = 0.0;
    for (const bool v2 : {true, false})
    {
        const double q = HierarchyQuota(root, mounts, groups, v2);
        if (q > 0.0 && (quota == 0.0 || q < quota)) quota = q;
    }
    if (quota <= 0.0) return 0;
    const double processors = quota < 1.0 ? 1.0 : quota;
    const int whole = static_cast<int>(processors);
    return std::max(1, processors > whole ? whole + 1 : whole);
}

int UsableProcessors()
{
    static const int usable = []
    {
        int count = 0;
#if defined(__linux__)
        cpu_set_t set;
        CPU_ZERO(&set);
        if (sched_getaffinity(0, sizeof(set), &set) == 0) count = CPU_COUNT(&set);
#endif
        if (count <= 0) count = static_cast<int>(std::thread::hardware_concurrency());
        const int limit = CgroupCpuLimit("");
        if (limit > 0) count = std::min(count, limit);
        return std::max(1, count);
    }();
    return usable;
}

int AutomaticThreads(std::int64_t samples)
{
    const int wanted = samples < 300000 ? 1 : samples < 16000000 ? 4 : UsableProcessors();
    return std::min(wanted, UsableProcessors());
}
