#pragma once
// Zeroing large buffers without touching them: the whole memory pages of a
// range are handed back to the system, which maps zero pages in their place
// when they are next used, so a buffer that was never written stays
// untouched and one that was costs no writes. For heap memory of this process
// only (what new, malloc and anonymous mappings return).

#include <cstddef>

// Sets bytes bytes from p on to zero; small ranges and the partial pages at
// both ends are written.
void ClearMemory(void* p, std::size_t bytes);
