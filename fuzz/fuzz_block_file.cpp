// SPDX-License-Identifier: GPL-3.0-or-later
// Block files from outside: ReadHeader and Load over any bytes, with the
// sample ranges a caller may ask for. The first byte of an input picks the
// range, the rest is the file.
//
// Promises checked: the header is valid exactly when 32 bytes starting with
// "BLOW" are there; Load either changes nothing and answers false or gives
// a block of the asked (or available) count; what was loaded saves and loads
// back bit for bit.

#include "Block.h"
#include "FuzzSupport.h"

#include <climits>
#include <cstring>

namespace
{

struct Range
{
    int iStart;
    int iCount;
};

// Ranges callers use (the whole file) and ones at the edges. (A count the
// caller asks for sizes the block whatever the file holds, so none is huge.)
const Range Ranges[] = {{0, -1}, {0, 1}, {4, -1}, {8, 5}, {0, 8192}, {8191, -1}, {-1, 3},
                        {0, 0},  {INT_MAX, -1}, {0, 100000}, {1 << 20, 1}, {3, INT_MIN}};

bool SameBits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0; // NaNs included
}

bool SameBits(const Block& a, const Block& b)
{
    return a.GetSize() == b.GetSize() && SameBits(a.m_dStart, b.m_dStart) && SameBits(a.m_dStep, b.m_dStep) &&
           a.m_eDomain == b.m_eDomain && a.m_bTag == b.m_bTag &&
           (a.GetSize() == 0 || std::memcmp(a.m_pData, b.m_pData, sizeof(double) * a.GetSize()) == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const Range range = Ranges[data[0] % (sizeof Ranges / sizeof Ranges[0])];
    const std::uint8_t* file = data + 1;
    const std::size_t fileSize = size - 1;
    const std::string path = FuzzFolder() + "/block";
    WriteFuzzFile(path, file, fileSize);

    const BlockFileHeader header = ReadHeader(path);
    const bool expectValid = fileSize >= 32 && std::memcmp(file, "BLOW", 4) == 0;
    FUZZ_CHECK(header.bValid == expectValid, "ReadHeader's verdict");

    Block block(3); // a marker a refused load must leave as it is
    block.m_pData[0] = 1.5;
    block.m_pData[1] = -2.0;
    block.m_pData[2] = 7.25;
    const Block before(block);
    if (!block.Load(path, range.iStart, range.iCount))
    {
        FUZZ_CHECK(header.bValid || !expectValid, "a load without a valid header");
        FUZZ_CHECK(block.GetSize() == 3 && std::memcmp(block.m_pData, before.m_pData, 24) == 0,
                   "a refused load changed the block");
        return 0;
    }
    FUZZ_CHECK(header.bValid, "loaded without a valid header");
    FUZZ_CHECK(block.GetSize() > 0, "an empty block loaded");
    if (range.iCount > 0)
        FUZZ_CHECK(block.GetSize() == range.iCount, "not the count asked for");
    else
        FUZZ_CHECK(static_cast<std::int64_t>(block.GetSize()) * 8 <= static_cast<std::int64_t>(fileSize),
                   "more samples than the file holds");

    // What was loaded comes back unchanged through a file of its own.
    const std::string copy = FuzzFolder() + "/copy";
    FUZZ_CHECK(block.Save(copy), "saving a loaded block");
    Block again;
    FUZZ_CHECK(again.Load(copy, 0, -1), "loading a saved block");
    FUZZ_CHECK(SameBits(block, again), "a block saved and loaded back differs");
    return 0;
}
