#include "PageMemory.h"

#include <cstdint>
#include <cstring>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

void ClearMemory(void* p, std::size_t bytes)
{
    auto* pBytes = static_cast<unsigned char*>(p);
#if defined(__linux__)
    constexpr std::size_t Worthwhile = std::size_t{1} << 20; // below, writing is as quick
    static const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    if (bytes >= Worthwhile && page > 0)
    {
        const auto at = reinterpret_cast<std::uintptr_t>(pBytes);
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
