// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Test helper shared by the test folders: whether two blocks hold the same
// number of elements with bit-for-bit equal values (metadata aside).

#include "Block.h"

#include <algorithm>

inline bool SameElements(const Block& a, const Block& b)
{
    return a.GetSize() == b.GetSize() && std::equal(a.m_pData, a.m_pData + a.GetSize(), b.m_pData);
}
