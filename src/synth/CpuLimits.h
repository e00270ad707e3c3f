// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// How many processors this process may keep busy at once: the processors of
// its CPU affinity mask (taskset, cpusets), fewer where a cgroup CPU quota
// (cgroup v2 "cpu.max", v1 "cpu.cfs_quota_us") grants less time than that.
// Work split over threads asks here instead of counting the machine's cores.

#include <cstdint>
#include <string>

// The processors the affinity mask allows, capped by the cgroup quota
// (rounded up); at least 1. Read once and remembered.
int UsableProcessors();

// The threads a rendering of this many samples takes when none are asked
// for: small ones gain nothing from more than four threads, large ones take
// every usable processor. The 16-bit matching of a rendering follows it too.
int AutomaticThreads(std::int64_t samples);

// The cgroup CPU quota of this process in processors, rounded up (a quota of
// 1.5 processors gives 2), the smallest along its cgroup's ancestors; 0 when
// no quota applies. root is prepended to every path read ("/proc/self/cgroup",
// "/proc/self/mountinfo" and the cgroup files), "" for the real system.
int CgroupCpuLimit(const std::string& root);
