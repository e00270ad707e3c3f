// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The memory pages of large buffers. Zeroing without touching them: the
// whole pages of a range are handed back to the system, which maps zero
// pages in their place when they are next used, so a buffer that was never
// written stays untouched and one that was costs no writes. Mapping them
// ahead of their first write, in huge pages where asked. For heap memory of
// this process only (what new, malloc and anonymous mappings return).

#include <cstddef>

// Sets bytes bytes from p on to zero; small ranges and the partial pages at
// both ends are written.
void ClearMemory(void* p, std::size_t bytes);

// Asks for huge pages for the whole 2 MiB pages inside the given memory (a
// wish only; nothing where the system has none).
void AdviseHugePages(void* memory, std::size_t bytes);

// Maps the whole pages inside the given memory as a first write would (in
// one call instead of a fault a page), keeping what they hold; false where
// the system cannot.
bool Populate(void* memory, std::size_t bytes);
