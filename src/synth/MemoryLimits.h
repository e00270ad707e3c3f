// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// How much memory this process can still take before the system refuses it
// or ends the process: the smallest of the memory the system has available,
// what the process's control group leaves below its limit (cgroup v2 or v1,
// its own group and every group above it), and what the address-space limit
// (ulimit -v) leaves. Everything is read afresh on every call.

#include <cstdint>
#include <string>

// Where the figures are read from; tests point it at a tree of their own.
struct MemorySources
{
    std::string proc = "/proc";           // meminfo, self/cgroup, self/status
    std::string cgroup = "/sys/fs/cgroup"; // where the control group hierarchies are mounted
    bool bAddressSpace = true;            // look at this process's address-space limit too
};

// Bytes that can still be allocated, or -1 when no figure at all is known.
std::int64_t AvailableMemory(const MemorySources& sources = {});
