// SPDX-License-Identifier: GPL-3.0-or-later
// ClearMemory: every byte of the range reads zero afterwards, also where
// whole pages were handed back, and no byte outside it changes.

#include "PageMemory.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

TEST(ClearMemory, ZeroesTheRangeAndNothingElse)
{
    const struct
    {
        std::size_t offset; // from the start of a written buffer
        std::size_t bytes;
    } cases[] = {
        {0, 0},
        {3, 1},
        {5, 4095},
        {0, std::size_t{1} << 20},
        {7, (1u << 20) + 123},
        {4093, (3u << 20) + 5},
        {4096, 8u << 20},
    };
    constexpr std::size_t Guard = 8192;
    constexpr unsigned char Written = 0x5A;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "offset " << c.offset << ", bytes " << c.bytes);
        std::vector<unsigned char> buffer(c.offset + c.bytes + Guard, Written);
        ClearMemory(buffer.data() + c.offset, c.bytes);
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < buffer.size(); ++i)
        {
            const bool inside = i >= c.offset && i < c.offset + c.bytes;
            wrong += buffer[i] != (inside ? 0 : Written);
        }
        EXPECT_EQ(wrong, 0u);
        // Pages handed back are usable again.
        if (c.bytes > 0)
        {
            buffer[c.offset + c.bytes / 2] = 1;
            EXPECT_EQ(buffer[c.offset + c.bytes / 2], 1);
        }
    }
}
