// SPDX-License-Identifier: GPL-3.0-or-later
// The cgroup CPU quota read from a made-up system tree: the mount table,
// the process's cgroup list and the quota files of both cgroup versions.

#include "ChildProcess.h"
#include "CpuLimits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{

// One row of the table: the files laid out below a temporary root, and the limit that must be read
// back from them.
struct QuotaCase
{
    // Serves as both the test's name and part of its folder's name, so it must be unique among the
    // rows and hold only characters that googletest accepts in a name.
    const char* name;
    std::string mountinfo;
    std::string cgroup;
    // Each path starts with a slash, because Write appends it to the root as plain text.
    std::vector<std::pair<std::string, std::string>> files; // path below the root, content
    // Quota divided by period, rounded up: 250000 / 100000 is 2.5 and gives 3. 0 means that no
    // quota applies.
    int processors;
};

const std::string V2Mount = "30 1 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw\n";
// Two controllers on separate mounts, so the quota must be looked up under the one that carries
// cpu. V1Quota lists memory first in the cgroup file, which makes taking the first entry wrong.
const std::string V1Mount =
    "31 1 0:27 / /sys/fs/cgroup/cpu,cpuacct rw - cgroup cgroup rw,cpu,cpuacct\n"
    "32 1 0:28 / /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n";

class CgroupQuotaTest : public ::testing::TestWithParam<QuotaCase>
{
protected:
    void SetUp() override
    {
        // The process id keeps test processes running side by side apart, and the row's name
        // separates the rows within one process.
        m_root = fs::temp_directory_path() /
                 ("cvn_cpu_" + std::to_string(::getpid()) + "_" + GetParam().name);
        // Files left by an earlier run with the same process id could add a quota that the row
        // does not describe.
        fs::remove_all(m_root);
        Write("/proc/self/mountinfo", GetParam().mountinfo);
        Write("/proc/self/cgroup", GetParam().cgroup);
        for (const auto& [path, content] : GetParam().files)
            Write(path, content);
    }
    void TearDown() override { fs::remove_all(m_root); }

    void Write(const std::string& path, const std::string& content)
    {
        // Joined as strings on purpose: the path operator / drops its left side when the right
        // side is absolute, which would aim the write at the real /proc or /sys.
        const fs::path file = m_root.string() + path;
        fs::create_directories(file.parent_path());
        // The unnamed stream closes at the end of the statement, so the content is on disk before
        // the test reads it.
        std::ofstream(file) << content;
    }

    fs::path m_root;
};

} // namespace

TEST_P(CgroupQuotaTest, ProcessorsOfTheQuota)
{
    EXPECT_EQ(CgroupCpuLimit(m_root.string()), GetParam().processors);
}

// The lambda at the end names each test after its row instead of its index.
INSTANTIATE_TEST_SUITE_P(
    Cases, CgroupQuotaTest,
    ::testing::Values(QuotaCase{"V2TwoProcessors",
                                V2Mount,
                                "0::/job\n",
                                {{"/sys/fs/cgroup/job/cpu.max", "200000 100000\n"}},
                                2},
                      QuotaCase{"V2HalfRoundsUpToOne",
                                V2Mount,
                                "0::/job\n",
                                {{"/sys/fs/cgroup/job/cpu.max", "50000 100000\n"}},
                                1},
                      QuotaCase{"V2OneAndAHalfRoundsUp",
                                V2Mount,
                                "0::/job\n",
                                {{"/sys/fs/cgroup/job/cpu.max", "150000 100000\n"}},
                                2},
                      QuotaCase{"V2Unlimited",
                                V2Mount,
                                "0::/job\n",
                                {{"/sys/fs/cgroup/job/cpu.max", "max 100000\n"}},
                                0},
                      // The tightest quota along the path counts, wherever it is set.
                      QuotaCase{"V2ParentTighter",
                                V2Mount,
                                "0::/a/b\n",
                                {{"/sys/fs/cgroup/a/cpu.max", "300000 100000\n"},
                                 {"/sys/fs/cgroup/a/b/cpu.max", "max 100000\n"}},
                                3},
                      // In a container the mount's root is the process's cgroup.
                      QuotaCase{"V2ContainerMountRoot",
                                "30 1 0:26 /pod/c1 /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n",
                                "0::/pod/c1\n",
                                {{"/sys/fs/cgroup/cpu.max", "400000 100000\n"}},
                                4},
                      QuotaCase{"V1Quota",
                                V1Mount,
                                "5:memory:/job\n4:cpu,cpuacct:/job\n",
                                {{"/sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_quota_us", "250000\n"},
                                 {"/sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_period_us", "100000\n"}},
                                3},
                      QuotaCase{"V1NoQuota",
                                V1Mount,
                                "4:cpu,cpuacct:/\n",
                                {{"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "-1\n"},
                                 {"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n"}},
                                0},
                      QuotaCase{"NoCgroupFiles", "", "", {}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A process limited to one or two processors by its affinity mask (as
// taskset limits it) counts those only, and a rendering of any length takes
// no more threads than that: a small one its one, a middling one (four
// threads elsewhere) and a large one (every processor) one or two.
TEST(CpuLimits, UsableProcessorsAndThreadsFollowTheAffinityMask)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(sched_getaffinity(0, sizeof(set), &set), 0);
    const int quota = CgroupCpuLimit("");
    const std::int64_t lengths[] = {100000, 1000000, 100000000}; // samples
    for (int wanted : {1, 2})
    {
        if (CPU_COUNT(&set) < wanted) continue;
        cpu_set_t fewer;
        CPU_ZERO(&fewer);
        for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < wanted; ++cpu)
            if (CPU_ISSET(cpu, &set))
            {
                CPU_SET(cpu, &fewer);
                ++taken;
            }
        const auto answers = childprocess::ValuesFromChild<int, 4>(
            [&](std::array<int, 4>& counts)
            {
                // The count is read once per process: this child has not read it yet.
                sched_setaffinity(0, sizeof(fewer), &fewer);
                counts[0] = UsableProcessors();
                for (int i = 0; i < 3; ++i)
                    counts[i + 1] = AutomaticThreads(lengths[i]);
                return true;
            });
        ASSERT_TRUE(answers) << "the child failed";
        const std::array<int, 4>& counts = *answers;
        const int usable = quota > 0 ? std::min(wanted, quota) : wanted;
        EXPECT_EQ(counts[0], usable) << wanted << " processors";
        EXPECT_EQ(counts[1], 1) << wanted << " processors, " << lengths[0] << " samples";
        EXPECT_EQ(counts[2], usable) << wanted << " processors, " << lengths[1] << " samples";
        EXPECT_EQ(counts[3], usable) << wanted << " processors, " << lengths[2] << " samples";
    }
}
