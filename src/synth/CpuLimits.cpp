#include "CpuLimits.h"

#include <algorithm>
#include <fstream>
#include <sstream>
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

std::vector<std::string> Split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator))
        parts.push_back(part);
    return parts;
}

// The cgroup2 hierarchy (v2) or the v1 hierarchy holding the cpu controller.
Hierarchy FindHierarchy(const std::string& root, bool v2)
{
    Hierarchy h;
    std::ifstream mounts(root + "/proc/self/mountinfo");
    for (std::string line; std::getline(mounts, line);)
    {
        // "id parent dev root mountpoint options [optional...] - fstype source superoptions"
        std::istringstream in(line);
        std::vector<std::string> fields;
        for (std::string f; in >> f;)
            fields.push_back(f);
        const auto dash = std::find(fields.begin(), fields.end(), "-");
        if (fields.size() < 5 || dash == fields.end() || dash + 1 == fields.end()) continue;
        const std::string& type = *(dash + 1);
        bool wanted = v2 && type == "cgroup2";
        if (!v2 && type == "cgroup" && fields.end() - dash > 3)
        {
            const std::vector<std::string> options = Split(*(dash + 3), ',');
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
std::string CgroupPath(const std::string& root, bool v2)
{
    std::ifstream groups(root + "/proc/self/cgroup");
    for (std::string line; std::getline(groups, line);)
    {
        const std::size_t a = line.find(':');
        const std::size_t b = a == std::string::npos ? a : line.find(':', a + 1);
        if (b == std::string::npos) continue;
        const std::string controllers = line.substr(a + 1, b - a - 1);
        const std::vector<std::string> names = Split(controllers, ',');
        const bool match = v2 ? line.compare(0, a, "0") == 0 && controllers.empty()
                              : std::find(names.begin(), names.end(), "cpu") != names.end();
        if (match) return line.substr(b + 1);
    }
    return {};
}

// Quota over period at one cgroup directory; 0 when it sets none.
double QuotaAt(const std::string& dir, bool v2)
{
    double quota = -1.0, period = 0.0;
    if (v2)
    {
        std::ifstream f(dir + "/cpu.max");
        std::string q;
        if (!(f >> q >> period) || q == "max") return 0.0;
        std::istringstream(q) >> quota;
    }
    else
    {
        std::ifstream q(dir + "/cpu.cfs_quota_us"), p(dir + "/cpu.cfs_period_us");
        if (!(q >> quota) || !(p >> period)) return 0.0;
    }
    return quota > 0.0 && period > 0.0 ? quota / period : 0.0;
}

// The smallest quota from the process's cgroup up to the hierarchy's root.
double HierarchyQuota(const std::string& root, bool v2)
{
    const Hierarchy h = FindHierarchy(root, v2);
    std::string path = CgroupPath(root, v2);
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
    double quota = 0.0;
    for (const bool v2 : {true, false})
    {
        const double q = HierarchyQuota(root, v2);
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
