// SPDX-License-Identifier: GPL-3.0-or-later
#include "PageMemory.h"

#include <cstdint>
#include <cstring>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

// Zeroes memory or maps its pages ahead of use through madvise on Linux, with each function
// rounding its own range to page borders; elsewhere only the plain memset remains.
void ClearMemory(void* p, std::size_t bytes)
{
    auto* pBytes = static_cast<unsigned char*>(p);
#if defined(__linux__)
    constexpr std::size_t Worthwhile = std::size_t{1} << 20; // below, writing is as quick
    static const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    if (bytes >= Worthwhile && page > 0)
    {
        const auto at = reinterpret_cast<std::uintptr_t>(pBytes);
        // With 4096-byte pages, at = 5000 and bytes = 2097152 give first = 8192 and last =
        // 2101248, so memset writes 3192 bytes before and 904 after the pages handed back.
        const std::uintptr_t first = (at + page - 1) / page * page;
        const std::uintptr_t last = (at + bytes) / page * page;
        // Private anonymous memory reads as zeros after MADV_DONTNEED.
        if (last > first &&
            madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED) == 0)
        {
            std::memset(pBytes, 0, first - at);
            std::memset(reinterpret_cast<unsigned char*>(last), 0, at + bytes - last);
            return;
        }
    }
#endif
    std::memset(pBytes, 0, bytes);
}

void AdviseHugePages(void* memory, std::size_t bytes)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t Huge = std::uintptr_t{1} << 21;
    // The start is rounded up and the end down, so a range without a whole 2 MiB page gives end <=
    // begin and no call.
    const auto begin = (reinterpret_cast<std::uintptr_t>(memory) + Huge - 1) & ~(Huge - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(memory) + bytes) & ~(Huge - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
}

bool Populate(void* memory, std::size_t bytes)
{
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    // madvise refuses an address off a page border, so the start moves down to its page.
    const auto begin = reinterpret_cast<std::uintptr_t>(memory) & ~(page - 1);
    const auto end = reinterpret_cast<std::uintptr_t>(memory) + bytes;
    return end <= begin ||
           madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE) == 0;
#else
    (void)memory;
    (void)bytes;
    return false;
#endif
}
