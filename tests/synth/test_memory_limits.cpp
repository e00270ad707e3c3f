// SPDX-License-Identifier: GPL-3.0-or-later
// AvailableMemory over trees made to look like /proc and /sys/fs/cgroup:
// the smallest of the system's available memory and every control group's
// headroom (limit less usage less the page cache it could drop) from the
// process's own group up to the root, in cgroup v2 and v1 layouts; and
// under an address-space limit of a child process, that limit less what
// the process has mapped already.

#include "AddressSpace.h"
#include "ChildProcess.h"
#include "MemoryLimits.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{

// 64-bit on purpose: 8000 * MiB is 8388608000, which would overflow a 32-bit int.
constexpr std::int64_t MiB = 1024 * 1024;

// One made-up machine and the answer it must give. The name ends up in both the directory and the
// test's name, so it must be unique in the list and keep to letters, digits and underscores, as
// googletest asks.
struct LimitCase
{
    const char* name;
    std::string cgroupFile; // /proc/self/cgroup
    std::vector<std::pair<std::string, std::string>> files; // under the cgroup mount: path, contents
    // The least of 8000 MiB and each group's headroom. With V2PageCacheIsNotUsage: 1024 - (300 -
    // 200) = 924 MiB.
    std::int64_t expected;                                  // bytes
};

class MemoryLimitsTest : public ::testing::TestWithParam<LimitCase>
{
protected:
    // Builds the part of the tree that the cases share; the test body adds the groups. MemFree is
    // far below MemAvailable, so taking the wrong line of meminfo would show up as about 1 MiB
    // instead of 8000.
    void SetUp() override
    {
        // Process id, seed and case name together keep test processes running side by side out of
        // each other's trees.
        m_root = fs::temp_directory_path() /
                 ("cvn_mem_" + std::to_string(::getpid()) + "_" +
                  std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                  GetParam().name);
        // A run that was killed may have left a tree of the same name, and a stale limit file in
        // it would lower the result.
        fs::remove_all(m_root);
        fs::create_directories(m_root / "proc" / "self");
        // Made here because NoGroupsTheSystemsFigure writes no group files; it needs a mount that
        // exists but is empty.
        fs::create_directories(m_root / "cgroup");
        // 8000 MiB available to the whole system.
        Write("proc/meminfo", "MemTotal:       16384000 kB\nMemFree:         1000 kB\n"
                              "MemAvailable:    8192000 kB\nBuffers:  0 kB\n");
    }
    // googletest calls this after a failed check too, so the tree goes either way.
    void TearDown() override { fs::remove_all(m_root); }

    // Takes a path relative to m_root and makes the directories above it, so a case can list deep
    // group files in any order.
    void Write(const std::string& relative, const std::string& text)
    {
        const fs::path path = m_root / relative;
        fs::create_directories(path.parent_path());
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // AvailableMemory opens the file.
        std::ofstream(path) << text;
    }

    fs::path m_root;
};

TEST_P(MemoryLimitsTest, SmallestHeadroomWins)
{
    const LimitCase& c = GetParam();
    // Written for each case, so without groups the file is there but empty, unlike in
    // NothingToReadIsUnknown, where it can't be opened.
    Write("proc/self/cgroup", c.cgroupFile);
    for (const auto& [path, text] : c.files)
        Write("cgroup/" + path, text);
    MemorySources sources;
    sources.proc = (m_root / "proc").string();
    sources.cgroup = (m_root / "cgroup").string();
    // Off in both tests: the expected figures are worked out from the written files alone, and
    // nothing of the real process may lower them.
    sources.bAddressSpace = false;
    EXPECT_EQ(AvailableMemory(sources), c.expected);
}

// In v2 there is one line, with an empty controller list. The groups to look at are
// user.slice/app.scope, then user.slice, then the mount itself.
const std::string V2Self = "0::/user.slice/app.scope\n";
// In v1 each hierarchy has its own line. The memory controller shares its line with cpu, so it has
// to be found within a comma-separated list; taking the first line would lead to /x.
const std::string V1Self = "12:pids:/x\n4:cpu,memory:/box/job\n1:name=systemd:/box/job\n";
// This is 2^63 - 4096. Version 1 has no word such as "max" for no limit, just this huge number,
// which must lose against the system's 8000 MiB.
const std::string V1Unlimited = "9223372036854771712\n";

// Some results traced: V1OwnGroupWithItsCache gives 600 - (400 - 100) = 300 MiB, taking
// total_inactive_file and not the inactive_file of 1 byte. V2OverTheLimitLeavesNothing has 100 -
// 200, which is held at 0 and not negative. In DamagedFiguresAreIgnored the parent's limit of 100
// MiB is readable but its usage is blank, so that group is passed over as a whole and the system's
// figure stands.
INSTANTIATE_TEST_SUITE_P(
    Layouts, MemoryLimitsTest,
    ::testing::Values(
        LimitCase{"NoGroupsTheSystemsFigure", "", {}, 8000 * MiB},
        LimitCase{"V2OwnGroup",
                  V2Self,
                  {{"cgroup.controllers", "cpu memory\n"},
                   {"user.slice/app.scope/memory.max", "1073741824\n"},     // 1024 MiB
                   {"user.slice/app.scope/memory.current", "314572800\n"}}, // 300 MiB
                  724 * MiB},
        LimitCase{"V2PageCacheIsNotUsage",
                  V2Self,
                  {{"cgroup.controllers", "memory\n"},
                   {"user.slice/app.scope/memory.max", "1073741824\n"},
                   {"user.slice/app.scope/memory.current", "314572800\n"},
                   {"user.slice/app.scope/memory.stat", "anon 104857600\nfile 209715200\n"
                                                       "active_file 0\ninactive_file 209715200\n"}},
                  924 * MiB},
        LimitCase{"V2ParentIsTighter",
                  V2Self,
                  {{"cgroup.controllers", "memory\n"},
                   {"user.slice/memory.max", "524288000\n"},     // 500 MiB
                   {"user.slice/memory.current", "419430400\n"}, // 400 MiB
                   {"user.slice/app.scope/memory.max", "max\n"},
                   {"user.slice/app.scope/memory.current", "104857600\n"}},
                  100 * MiB},
        LimitCase{"V2NoLimitAnywhere",
                  V2Self,
                  {{"cgroup.controllers", "memory\n"},
                   {"user.slice/app.scope/memory.max", "max\n"},
                   {"user.slice/app.scope/memory.current", "104857600\n"}},
                  8000 * MiB},
        LimitCase{"V2BesideV1AsUnified",
                  "0::/app\n",
                  {{"unified/cgroup.controllers", "memory\n"},
                   {"unified/app/memory.max", "209715200\n"},
                   {"unified/app/memory.current", "0\n"}},
                  200 * MiB},
        LimitCase{"V2GroupNotInTheMountIsTheRoot", // a container shows its own group as the root
                  "0::/host/path/of/the/container\n",
                  {{"cgroup.controllers", "memory\n"},
                   {"memory.max", "2147483648\n"}, // 2048 MiB
                   {"memory.current", "1073741824\n"}},
                  1024 * MiB},
        LimitCase{"V2OverTheLimitLeavesNothing",
                  V2Self,
                  {{"cgroup.controllers", "memory\n"},
                   {"user.slice/app.scope/memory.max", "104857600\n"},
                   {"user.slice/app.scope/memory.current", "209715200\n"}},
                  0},
        LimitCase{"V1OwnGroupWithItsCache",
                  V1Self,
                  {{"memory/memory.limit_in_bytes", V1Unlimited},
                   {"memory/memory.usage_in_bytes", "5000000000\n"},
                   {"memory/box/memory.limit_in_bytes", V1Unlimited},
                   {"memory/box/memory.usage_in_bytes", "600000000\n"},
                   {"memory/box/job/memory.limit_in_bytes", "629145600\n"}, // 600 MiB
                   {"memory/box/job/memory.usage_in_bytes", "419430400\n"}, // 400 MiB
                   {"memory/box/job/memory.stat", "cache 0\ninactive_file 1\n"
                                                  "total_inactive_file 104857600\n"}},
                  300 * MiB},
        LimitCase{"V1ParentIsTighter",
                  V1Self,
                  {{"memory/box/memory.limit_in_bytes", "314572800\n"}, // 300 MiB
                   {"memory/box/memory.usage_in_bytes", "262144000\n"}, // 250 MiB
                   {"memory/box/job/memory.limit_in_bytes", V1Unlimited},
                   {"memory/box/job/memory.usage_in_bytes", "262144000\n"}},
                  50 * MiB},
        LimitCase{"V1Unlimited",
                  V1Self,
                  {{"memory/box/job/memory.limit_in_bytes", V1Unlimited},
                   {"memory/box/job/memory.usage_in_bytes", "1000\n"}},
                  8000 * MiB},
        LimitCase{"DamagedFiguresAreIgnored",
                  V2Self + "garbage line\n::\n",
                  {{"cgroup.controllers", "memory\n"},
                   {"user.slice/app.scope/memory.max", "-5\n"},
                   {"user.slice/app.scope/memory.current", "12abc\n"},
                   {"user.slice/memory.max", "104857600\n"},
                   {"user.slice/memory.current", "\n"}},
                  8000 * MiB}),
    [](const auto& info) { return std::string(info.param.name); });

// Unknown must differ from a used-up limit: -1 here, against 0 in V2OverTheLimitLeavesNothing.
TEST(MemoryLimits, NothingToReadIsUnknown)
{
    MemorySources sources;
    sources.proc = "/nonexistent/proc";
    sources.cgroup = "/nonexistent/cgroup";
    sources.bAddressSpace = false;
    EXPECT_EQ(AvailableMemory(sources), -1);
}

// Under an address-space limit of its own (ulimit -v), a process has room
// for the limit less what it has mapped: told apart from the whole limit
// with a made-up mapped size, and with the process's real one.
class AddressSpaceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_root = fs::temp_directory_path() /
                 ("cvn_mem_" + std::to_string(::getpid()) + "_" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_root);
        fs::create_directories(m_root / "proc" / "self");
        fs::create_directories(m_root / "cgroup");
    }
    void TearDown() override { fs::remove_all(m_root); }

    void Write(const std::string& relative, const std::string& text)
    {
        std::ofstream(m_root / relative) << text;
    }

    // AvailableMemory in a child that has mapped 256 MiB more than this
    // process and whose limit is its mapped size plus room.
    std::int64_t AvailableInChild(std::int64_t room, std::int64_t& limit)
    {
        // More memory than any address space, so that the limit decides.
        Write("proc/meminfo", "MemAvailable:   68719476736 kB\n");
        MemorySources sources;
        sources.proc = (m_root / "proc").string();
        sources.cgroup = (m_root / "cgroup").string();
        const auto values = childprocess::ValuesFromChild<std::int64_t, 2>(
            [&](std::array<std::int64_t, 2>& v)
            {
                // Address space mapped before the limit, as a window maps its libraries.
                if (mmap(nullptr, 256 * MiB, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                         -1, 0) == MAP_FAILED)
                    return false;
                v[0] = addressspace::LimitToMappedPlus(room);
                v[1] = AvailableMemory(sources);
                return v[0] >= 0;
            });
        EXPECT_TRUE(values) << "the child failed";
        limit = values ? (*values)[0] : -1;
        return values ? (*values)[1] : -1;
    }

    fs::path m_root;
};

TEST_F(AddressSpaceTest, LimitLessTheMappedSize)
{
    Write("proc/self/status", "Name:\tcvn\nVmPeak:\t 9999999 kB\nVmSize:\t 1024000 kB\n"
                              "VmRSS:\t   10000 kB\n"); // 1000 MiB mapped
    std::int64_t limit = 0;
    const std::int64_t available = AvailableInChild(3000 * MiB, limit);
    EXPECT_EQ(available, limit - 1000 * MiB) << "of a limit of " << limit;
}

TEST_F(AddressSpaceTest, LimitLessWhatThisProcessHasMapped)
{
    fs::remove_all(m_root / "proc" / "self");
    fs::create_directory_symlink("/proc/self", m_root / "proc" / "self");
    std::int64_t limit = 0;
    const std::int64_t available = AvailableInChild(200 * MiB, limit);
    // What the child maps between reading its size and the call is little.
    EXPECT_LE(available, 200 * MiB) << "of a limit of " << limit;
    EXPECT_GE(available, 180 * MiB) << "of a limit of " << limit;
}

} // namespace
