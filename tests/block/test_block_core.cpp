// SPDX-License-Identifier: GPL-3.0-or-later
// Block construction, element access, ranges, copying, arithmetic and shaping.

#include "Block.h"
#include "BlockTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

using blocktest::AssertText;

namespace
{

// The death tests match these strings against the assertion message, so each must equal the
// asserted condition character for character, spaces included. In this one && binds tighter than
// ||, so iKd<iKf alone satisfies it, even for indices outside the block.
const char* const RangeCheck = "iKd<m_iSize && iKf<m_iSize || iKd<iKf";
// Catches what RangeCheck lets through: 2..10 on a block of 10 passes there because 2<10, then
// fails here because 10 is not below the size.
const char* const InsideCheck = "iKd>=0 && iKf<m_iSize";
// iKf-iKd+iKn is the last destination index written. Source 0..2 placed at 8 ends at 10, one too
// far for a block of 10.
const char* const CopyCheck = "iKf-iKd+iKn<m_iSize && iKn>=0 && iKd<=iKf";
const char* const SourceCheck = "iKd>=0 && iKf<bSrc.m_iSize";
const char* const SizeCheck = "m_iSize==bOper.m_iSize";

// The result has the default metadata, so a test that needs another domain sets it afterwards. An
// empty list gives a block of size 0.
Block MakeBlock(const std::vector<double>& values)
{
    Block b(static_cast<int>(values.size()));
    for (std::size_t i = 0; i < values.size(); ++i)
        b.m_pData[i] = values[i];
    return b;
}

// Takes m_iSize elements whatever the domain, so a test on a dmPower block also sees the upper
// half that default ranges leave out. An empty block gives an empty vector.
std::vector<double> Values(const Block& b)
{
    return std::vector<double>(b.m_pData, b.m_pData + b.m_iSize);
}

// Block 0, 1, 2, ... n-1 scaled by k plus offset.
Block Ramp(int n, double k = 1.0, double offset = 0.0)
{
    Block b(n);
    for (int i = 0; i < n; ++i)
        b.m_pData[i] = k * i + offset;
    return b;
}

// States the defaults that a new, resized, copied or copy-assigned block must have. A moved block
// is different: it keeps the metadata of its source.
void ExpectFreshMetadata(const Block& b)
{
    EXPECT_EQ(b.m_dStart, 0.0);
    EXPECT_EQ(b.m_dStep, 1.0);
    EXPECT_EQ(b.m_dReserved, 1.0);
    EXPECT_EQ(b.m_eDomain, dmReal);
    EXPECT_EQ(b.m_bTag, 0);
    EXPECT_TRUE(b.m_bDoCheckRange);
    EXPECT_STREQ(b.m_szReserved, "");
    EXPECT_STREQ(b.m_szUnit, "");
}

// Each value differs from the one ExpectFreshMetadata wants, so a field that survives a reset is
// noticed. A field added to one helper belongs in the other too.
void Dirty(Block& b)
{
    b.m_dStart = 3.0;
    b.m_dStep = 0.5;
    b.m_dReserved = 7.0;
    b.m_eDomain = dmPower;
    b.m_bTag = 1;
    b.m_bDoCheckRange = false;
    std::strcpy(b.m_szReserved, "res");
    std::strcpy(b.m_szUnit, "dB");
}

} // namespace

// --- Construction, resize, element access ------------------------------------------

TEST(BlockCore, ResizeToSameSizeClearsElementsAndMetadata)
{
    // The offset makes the elements 1..16, so none is zero beforehand and an element that Resize
    // failed to clear would show.
    Block b = Ramp(16, 1.0, 1.0);
    Dirty(b);
    b.Resize(16);
    ASSERT_EQ(b.GetSize(), 16);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(b.m_pData[i], 0.0) << i;
    ExpectFreshMetadata(b);
}

// Size 0 goes with a null pointer, whether it comes from Resize or from the default constructor.
TEST(BlockCore, ResizeToZeroLeavesNoArray)
{
    Block b(8);
    b.Resize(0);
    EXPECT_EQ(b.GetSize(), 0);
    EXPECT_EQ(b.m_pData, nullptr);

    Block empty;
    EXPECT_EQ(empty.GetSize(), 0);
    EXPECT_EQ(empty.m_pData, nullptr);
    ExpectFreshMetadata(empty);
}

TEST(BlockCore, NewBlockChecksRange)
{
    Block b(4);
    ExpectFreshMetadata(b);
    // SetCheckRange returns the previous setting: true from the fresh block, then false from the
    // call just before.
    EXPECT_TRUE(b.SetCheckRange(false));
    EXPECT_FALSE(b.SetCheckRange(true));
    EXPECT_TRUE(b.m_bDoCheckRange);
}

// At asserts in Block.h, not Block.cpp, hence the explicit file name. Index 4 is the first one
// past a block of 4, and on an empty block even 0 is outside.
TEST(BlockCoreDeath, AtOutsideFailsWhileChecking)
{
    Block b(4);
    EXPECT_DEATH(b.At(-1), AssertText("!m_bDoCheckRange", "Block.h"));
    EXPECT_DEATH(b.At(4), AssertText("!m_bDoCheckRange", "Block.h"));
    Block empty;
    EXPECT_DEATH(empty.At(0), AssertText("!m_bDoCheckRange", "Block.h"));
}

TEST(BlockCore, UncheckedAtOutsideYieldsLostDummy)
{
    Block b(4);
    b.At(3) = 5.0;
    EXPECT_EQ(b.m_pData[3], 5.0);
    b.SetCheckRange(false);
    // With checking off, an outside index gives a reference to a dummy element. The 9.0 is lost,
    // because the next outside access sets the dummy back to 0 before returning it.
    b.At(4) = 9.0;
    EXPECT_EQ(b.At(4), 0.0);
    b.At(-1) = 2.0;
    Block other(2);
    other.SetCheckRange(false);
    EXPECT_EQ(other.At(100), 0.0); // shared by every block, reset on each access
    // Element 3 lies next to the index 4 written above, so its old value shows that the write did
    // not land in the array.
    EXPECT_EQ(b.m_pData[3], 5.0);
}

// Copying transfers elements only. Tests that copy a dmComp block therefore have to set the domain
// on the copy again.
TEST(BlockCore, CopyConstructorCopiesElementsWithFreshMetadata)
{
    Block src = Ramp(10, 2.0, -3.0);
    Dirty(src);
    Block copy(src);
    ASSERT_EQ(copy.GetSize(), 10);
    EXPECT_NE(copy.m_pData, src.m_pData);
    EXPECT_EQ(Values(copy), Values(Ramp(10, 2.0, -3.0)));
    ExpectFreshMetadata(copy);

    // A write to the copy must not reach the source, whose first element is 0 * 2 - 3 = -3.
    copy.m_pData[0] = 42.0;
    EXPECT_EQ(src.m_pData[0], -3.0);

    Block empty;
    Block emptyCopy(empty);
    EXPECT_EQ(emptyCopy.GetSize(), 0);
    EXPECT_EQ(emptyCopy.m_pData, nullptr);
}

TEST(BlockCore, AssignmentBehavesLikeCopy)
{
    Block src = Ramp(6, 1.0, 1.0);
    Dirty(src);
    // The target starts larger than the source, so the assignment has to shrink it from 100 to 6
    // elements.
    Block dst(100);
    dst = src;
    EXPECT_EQ(Values(dst), Values(Ramp(6, 1.0, 1.0)));
    ExpectFreshMetadata(dst);

    // An assignment that cleared or released its target first would destroy the source here, as
    // both are the same block.
    Block& alias = dst;
    dst = alias; // self-assignment keeps the contents
    EXPECT_EQ(Values(dst), Values(Ramp(6, 1.0, 1.0)));

    dst = Block();
    EXPECT_EQ(dst.GetSize(), 0);
    EXPECT_EQ(dst.m_pData, nullptr);
}

TEST(BlockCoreDeath, NegativeSizeFails)
{
    EXPECT_DEATH(Block(-1), AssertText("iSize>=0"));
}

// --- Ranges -------------------------------------------------------------------------

struct RangeCase
{
    int iSize;
    BlockDomain eDomain;
    int iKd, iKf;
    // The end after NormalizeRange. There is no expected start, because iKd must come back
    // unchanged.
    int iExpectedKf;
};

class NormalizeRangeTest : public ::testing::TestWithParam<RangeCase>
{
};

// NormalizeRange changes its arguments in place. A negative end becomes the last index of the
// domain: size-1 for dmReal and dmComp, but the end of the first half for dmPower.
TEST_P(NormalizeRangeTest, ResolvesDefaultEnd)
{
    const RangeCase& c = GetParam();
    Block b(c.iSize);
    b.m_eDomain = c.eDomain;
    int iKd = c.iKd, iKf = c.iKf;
    b.NormalizeRange(iKd, iKf);
    EXPECT_EQ(iKd, c.iKd);
    EXPECT_EQ(iKf, c.iExpectedKf);
}

INSTANTIATE_TEST_SUITE_P(
    Block, NormalizeRangeTest,
    ::testing::Values(RangeCase{8192, dmPower, 0, -1, 4095}, RangeCase{8192, dmReal, 0, -1, 8191},
                      RangeCase{8192, dmComp, 0, -1, 8191}, RangeCase{7, dmPower, 0, -1, 3},
                      RangeCase{1, dmPower, 0, -1, 0}, RangeCase{10, dmReal, 3, 5, 5},
                      RangeCase{10, dmReal, 7, -5, 9}, RangeCase{10, dmReal, 9, 2, 2}));

TEST(BlockRangeDeath, RangesOutsideTheBlockFail)
{
    // With size 0 neither half of the condition holds for 0..-1: 0<0 is false and so is 0<-1.
    Block empty;
    int iKd = 0, iKf = -1;
    EXPECT_DEATH(empty.NormalizeRange(iKd, iKf), AssertText(RangeCheck));
    Block b(10);
    // Both ends past the block with iKd > iKf.
    EXPECT_DEATH(b.Fill(1.0, 12, 11), AssertText(RangeCheck));
    // iKd < iKf lets these through the first check; they still reach outside.
    EXPECT_DEATH(b.Fill(1.0, 2, 10), AssertText(InsideCheck));
    EXPECT_DEATH(b.Fill(1.0, -3, 5), AssertText(InsideCheck));
    EXPECT_DEATH(b.GetMean(5, 1000), AssertText(InsideCheck));
    BlockExtrema e;
    EXPECT_DEATH(b.GetMinMax(e, -1, 3), AssertText(InsideCheck));
    // An empty block can also get past the first check, since -2<-1; the negative start then fails
    // the second one.
    EXPECT_DEATH(empty.Fill(1.0, -2, -1), AssertText(InsideCheck));
}

// --- CopyRange --------------------------------------------------------------------

TEST(BlockCopyRange, WholeSourceCopiesDestinationSize)
{
    Block src = Ramp(20, 1.0, 100.0);
    Block dst(8);
    dst.m_dStart = 2.0;
    // The default end comes from the destination, not the source: dst has 8 elements, so 0..7 are
    // copied out of 20.
    dst.CopyRange(src, 0, -1, 0);
    EXPECT_EQ(Values(dst), Values(Ramp(8, 1.0, 100.0)));
    EXPECT_EQ(dst.m_dStart, 2.0); // metadata untouched
    EXPECT_EQ(src.m_dStart, 0.0);
    EXPECT_EQ(Values(src), Values(Ramp(20, 1.0, 100.0)));
}

TEST(BlockCopyRange, WindowOfSource)
{
    Block src = Ramp(100, 1.0);
    Block window(16);
    // Both ends are inclusive, so 40..55 is 16 elements. Start 40 exceeds the window's size, yet
    // RangeCheck passes because 40<55, and the last index written is 55-40+0 = 15.
    window.CopyRange(src, 40, 55, 0);
    EXPECT_EQ(Values(window), Values(Ramp(16, 1.0, 40.0)));
}

TEST(BlockCopyRange, LeavesElementsOutsideUnchanged)
{
    Block src = Ramp(10, 1.0, 100.0);
    Block dst = Ramp(10, -1.0);
    dst.CopyRange(src, 2, 4, 6); // 102, 103, 104 at 6..8
    EXPECT_EQ(Values(dst), (std::vector<double>{0, -1, -2, -3, -4, -5, 102, 103, 104, -9}));
    dst.CopyRange(src, 0, 2, 7); // ends at the last element
    EXPECT_EQ(dst.m_pData[9], 102.0);
}

// Both blocks are checked: CopyCheck covers the indices written in the destination, SourceCheck
// those read from the source.
TEST(BlockCopyRangeDeath, RejectsRangesOutsideEitherBlock)
{
    Block src = Ramp(10);
    Block dst(10);
    EXPECT_DEATH(dst.CopyRange(src, 0, 2, 8), AssertText(CopyCheck)); // one past the end
    EXPECT_DEATH(dst.CopyRange(src, 0, 2, -1), AssertText(CopyCheck));
    // A reversed range is an error here, whereas Fill treats one inside the block as empty.
    EXPECT_DEATH(dst.CopyRange(src, 5, 3, 0), AssertText(CopyCheck));
    Block shortSrc = Ramp(5);
    // The default end resolves to 9 from the destination of 10, which is beyond the 5 source
    // elements.
    EXPECT_DEATH(dst.CopyRange(shortSrc, 0, -1, 0), AssertText(SourceCheck));
    EXPECT_DEATH(dst.CopyRange(shortSrc, 3, 7, 0), AssertText(SourceCheck));
    EXPECT_DEATH(dst.CopyRange(src, -2, 3, 0), AssertText(SourceCheck));
    Block empty;
    EXPECT_DEATH(empty.CopyRange(src, 0, -1, 0), AssertText(RangeCheck));
    // Extreme indices must fail the check, not wrap around inside it.
    const int iMax = std::numeric_limits<int>::max();
    // Computed in 32 bits, 2-0+iMax and 5-iMin could wrap to negative numbers and pass as below
    // the size. In the last call the true sum is iMax+2+iMin = 1, which is in range, so only
    // iKn>=0 rejects it.
    const int iMin = std::numeric_limits<int>::min();
    EXPECT_DEATH(dst.CopyRange(src, 0, 2, iMax), AssertText(CopyCheck));
    EXPECT_DEATH(dst.CopyRange(src, iMin, 5, 0), AssertText(CopyCheck));
    EXPECT_DEATH(dst.CopyRange(src, -2, iMax, iMin), AssertText(CopyCheck));
}

// --- Element-wise arithmetic ---------------------------------------------------------

TEST(BlockArithmetic, AddAndMultiplyElementWise)
{
    // The inputs and results are exact in binary, so plain equality works. For the last element,
    // -4+0.25 = -3.75 and -3.75*0.25 = -0.9375.
    Block a = MakeBlock({1, 2, 3, -4});
    Block b = MakeBlock({0.5, -2, 10, 0.25});
    a.m_dStart = 9.0;
    a.Add(b);
    EXPECT_EQ(Values(a), (std::vector<double>{1.5, 0, 13, -3.75}));
    EXPECT_EQ(a.m_dStart, 9.0);
    a.Multiply(b);
    EXPECT_EQ(Values(a), (std::vector<double>{0.75, 0, 130, -0.9375}));
    EXPECT_EQ(Values(b), (std::vector<double>{0.5, -2, 10, 0.25}));
}

// When both blocks are dmComp, the first half holds real parts and the second half imaginary
// parts, and bins are multiplied as complex numbers. Bin 1 is (2,6) times (0.5,-1), giving (1+6,
// -2+3) = (7,1).
TEST(BlockArithmetic, MultiplyComplexPairs)
{
    // Bins k = 0..3 are (k, 4 + k).
    Block a = MakeBlock({1, 2, 3, 4, 5, 6, 7, 8});
    Block b = MakeBlock({-1, 0.5, 2, 0, 3, -1, 0.25, 1});
    a.m_eDomain = dmComp;
    b.m_eDomain = dmComp;
    Block product = a;
    // The assignment above reset the domain to dmReal. Without this line Multiply would work
    // element by element.
    product.m_eDomain = dmComp;
    product.Multiply(b);
    for (int k = 0; k < 4; ++k)
    {
        const double re = a.m_pData[k], im = a.m_pData[4 + k];
        const double reO = b.m_pData[k], imO = b.m_pData[4 + k];
        EXPECT_EQ(product.m_pData[k], re * reO - im * imO) << k;
        EXPECT_EQ(product.m_pData[4 + k], re * imO + reO * im) << k;
    }
    EXPECT_EQ(product.m_pData[0], -1.0 * 1 - 5.0 * 3); // -16
    EXPECT_EQ(product.m_pData[4], 1.0 * 3 + -1.0 * 5); // -2

    // A packed spectrum times a real block: element by element.
    Block real = b;
    // The copy of b made above is dmReal although b is dmComp. With one operand not dmComp,
    // Multiply falls back to single elements.
    Block mixed = a;
    mixed.m_eDomain = dmComp;
    mixed.Multiply(real);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(mixed.m_pData[i], a.m_pData[i] * b.m_pData[i]);
}

// Five elements make two bins, (1,3) and (2,4), with the imaginary parts starting at index 2. The
// fifth has no partner and stays 5 instead of becoming 5*6.
TEST(BlockArithmetic, MultiplyComplexOddSizeKeepsLastElement)
{
    Block a = MakeBlock({1, 2, 3, 4, 5});
    Block b = MakeBlock({2, 3, 4, 5, 6});
    a.m_eDomain = b.m_eDomain = dmComp;
    a.Multiply(b);
    EXPECT_EQ(Values(a), (std::vector<double>{1.0 * 2 - 3.0 * 4, 2.0 * 3 - 4.0 * 5,
                                              1.0 * 4 + 2.0 * 3, 2.0 * 5 + 3.0 * 4, 5}));
}

TEST(BlockArithmeticDeath, SizesMustMatch)
{
    Block a(8192), b(500);
    EXPECT_DEATH(a.Add(b), AssertText(SizeCheck));
    EXPECT_DEATH(a.Multiply(b), AssertText(SizeCheck));
}

TEST(BlockArithmetic, OffsetScaleChain)
{
    Block a = MakeBlock({1, -2, 4});
    Block saved = MakeBlock({10, 10, 10});
    // Each call changes the block in place and returns it, so the order matters: (1+1)*-2+10 = 6,
    // (-2+1)*-2+10 = 12 and (4+1)*-2+10 = 0.
    a.Offset(1.0).Scale(-2.0).Add(saved);
    EXPECT_EQ(Values(a), (std::vector<double>{6, 12, 0}));
    Block empty;
    // These three accept an empty block, unlike Fill and GetMean, whose range check fails on one.
    empty.Offset(1.0).Scale(2.0).FromDecibels();
    EXPECT_EQ(empty.GetSize(), 0);
}

// --- Fill, Clip, FromDecibels ---------------------------------------------------------

TEST(BlockShaping, FillRangeLeavesRestUnchanged)
{
    Block b = Ramp(8);
    // The end index is included, so 2..4 sets three elements.
    b.Fill(-1.0, 2, 4);
    EXPECT_EQ(Values(b), (std::vector<double>{0, 1, -1, -1, -1, 5, 6, 7}));
    b.Fill(9.0, 6, -1);
    EXPECT_EQ(Values(b), (std::vector<double>{0, 1, -1, -1, -1, 5, 9, 9}));
    b.Fill(3.0, 5, 2); // an empty range changes nothing
    EXPECT_EQ(Values(b), (std::vector<double>{0, 1, -1, -1, -1, 5, 9, 9}));

    Block power = Ramp(8);
    power.m_eDomain = dmPower;
    power.Fill(0.0, 0, -1); // first half only
    EXPECT_EQ(Values(power), (std::vector<double>{0, 0, 0, 0, 4, 5, 6, 7}));
}

TEST(BlockShaping, ClipBoundsInEitherOrder)
{
    const std::vector<double> in{-1, 0, 0.25, 0.5, 1, 2};
    Block a = MakeBlock(in), b = MakeBlock(in);
    a.Clip(1.0, 0.0);
    b.Clip(0.0, 1.0);
    EXPECT_EQ(Values(a), (std::vector<double>{0, 0, 0.25, 0.5, 1, 1}));
    EXPECT_EQ(Values(a), Values(b));

    Block c = MakeBlock(in);
    // Equal bounds set each element to that value.
    c.Clip(0.5, 0.5);
    EXPECT_EQ(Values(c), std::vector<double>(6, 0.5));

    // NaN compares false with both bounds and so passes through Clip unchanged, while 5.0 comes
    // down to the upper bound.
    Block n = MakeBlock({std::numeric_limits<double>::quiet_NaN(), 5.0});
    n.Clip(0.0, 1.0);
    EXPECT_TRUE(std::isnan(n.m_pData[0]));
    EXPECT_EQ(n.m_pData[1], 1.0);
}

// Equal bounds lead to a range check that an empty block cannot pass; different bounds do not.
TEST(BlockShapingDeath, ClipWithEqualBoundsOnEmptyBlockFails)
{
    Block empty;
    EXPECT_DEATH(empty.Clip(0.5, 0.5), AssertText(RangeCheck));
    empty.Clip(0.0, 1.0); // no elements to clip, nothing checked
}

TEST(BlockShaping, FromDecibelsIsPowerOfTen)
{
    Block b = MakeBlock({0.0, 10.0, -10.0, 3.7, -123.4, 30.0});
    b.FromDecibels();
    EXPECT_EQ(b.m_pData[0], 1.0);
    EXPECT_EQ(b.m_pData[1], 10.0);
    EXPECT_EQ(b.m_pData[2], 0.1);
    // The expected value uses the same expression, 10 to the power 0.1*x. Exact comparison means
    // that a rearranged formula, such as dividing by 10, could fail through rounding alone.
    EXPECT_EQ(b.m_pData[3], std::pow(10.0, 0.1 * 3.7));
    EXPECT_EQ(b.m_pData[4], std::pow(10.0, 0.1 * -123.4));
    EXPECT_DOUBLE_EQ(b.m_pData[5], 1000.0);

    // The synthesis route: a base-10 logarithm times 10, then FromDecibels.
    Block log = MakeBlock({2.0, 0.5});
    log.Scale(10.0).FromDecibels();
    EXPECT_DOUBLE_EQ(log.m_pData[0], 100.0);
    EXPECT_DOUBLE_EQ(log.m_pData[1], std::sqrt(10.0));
}

// --- Statistics ---------------------------------------------------------------------------

TEST(BlockStatistics, MeanSumsInIndexOrder)
{
    // In index order 1e16 + 1 rounds back to 1e16, so only the last 1 survives.
    Block b = MakeBlock({1e16, 1.0, -1e16, 1.0});
    // The running sum is 1e16, 1e16, 0, 1, and 1/4 = 0.25. Exact or reordered summation would give
    // 2/4 = 0.5.
    EXPECT_EQ(b.GetMean(0, -1), 0.25);
    EXPECT_EQ(b.GetMean(1, 3), (1.0 + -1e16 + 1.0) / 3);
    EXPECT_EQ(b.GetMean(2, 2), -1e16);

    Block power = MakeBlock({1, 2, 3, 100, 100, 100});
    power.m_eDomain = dmPower;
    EXPECT_EQ(power.GetMean(0, -1), 2.0); // elements 0..2 only
}

TEST(BlockStatistics, RemoveMeanCentresTheBlock)
{
    Block b = MakeBlock({1, 2, 3, 6});
    // The mean is 12/4 = 3, which is subtracted from each element in place.
    b.RemoveMean();
    EXPECT_EQ(Values(b), (std::vector<double>{-2, -1, 0, 3}));
}

// The default range of an empty block is stopped by the range check, so no mean is formed from
// zero elements.
TEST(BlockStatisticsDeath, MeanOfEmptyBlockFails)
{
    Block empty;
    EXPECT_DEATH(empty.GetMean(0, -1), AssertText(RangeCheck));
    EXPECT_DEATH(empty.RemoveMean(), AssertText(RangeCheck));
    BlockExtrema e;
    EXPECT_DEATH(empty.GetMinMax(e, 0, -1), AssertText(RangeCheck));
}

TEST(BlockStatistics, MinMaxKeepsFirstIndex)
{
    BlockExtrema e{};
    MakeBlock({3, 1, 3, 1}).GetMinMax(e, 0, -1);
    EXPECT_EQ(e.dMax, 3.0);
    EXPECT_EQ(e.iMax, 0);
    EXPECT_EQ(e.dMin, 1.0);
    EXPECT_EQ(e.iMin, 1);

    // The indices count from the start of the block, not of the range. The 9 at index 3 wins over
    // the equal one at 5, as a tie keeps the earlier index.
    MakeBlock({5, -2, 7, 9, -8, 9, 0}).GetMinMax(e, 1, 5);
    EXPECT_EQ(e.dMax, 9.0);
    EXPECT_EQ(e.iMax, 3);
    EXPECT_EQ(e.dMin, -8.0);
    EXPECT_EQ(e.iMin, 4);

    MakeBlock({4, 4, 4}).GetMinMax(e, 2, 2);
    EXPECT_EQ(e.dMax, 4.0);
    EXPECT_EQ(e.dMin, 4.0);
    EXPECT_EQ(e.iMax, 2);
    EXPECT_EQ(e.iMin, 2);
}

TEST(BlockStatistics, MinMaxOfPowerSpectrumLooksAtFirstHalf)
{
    Block b = MakeBlock({2, 5, 1, 3, 100, -100, 50, 0});
    b.m_eDomain = dmPower;
    BlockExtrema e{};
    // The default end is 3 for this dmPower block, so the larger extremes 100 and -100 at indices
    // 4 and 5 are not seen.
    b.GetMinMax(e, 0, -1);
    EXPECT_EQ(e.dMax, 5.0);
    EXPECT_EQ(e.iMax, 1);
    EXPECT_EQ(e.dMin, 1.0);
    EXPECT_EQ(e.iMin, 2);
}

// --- InterpolateZeros -------------------------------------------------------------------

struct ZeroCase
{
    std::vector<double> in;
    std::vector<double> out;
};

class InterpolateZerosTest : public ::testing::TestWithParam<ZeroCase>
{
};

// Zeros between two non-zero elements are replaced by a straight line. Zeros before the first or
// after the last non-zero element stay.
TEST_P(InterpolateZerosTest, BridgesInnerGaps)
{
    const ZeroCase& c = GetParam();
    Block b = MakeBlock(c.in);
    b.InterpolateZeros();
    EXPECT_EQ(Values(b), c.out);
}

// From 2 to 8 in three steps the increment is 2, giving 4 and 6. From 2 to -2 in four steps it is
// -1, so the line itself passes through 0, and that computed zero must stay.
INSTANTIATE_TEST_SUITE_P(
    Block, InterpolateZerosTest,
    ::testing::Values(ZeroCase{{0, 0, 2, 0, 0, 8, 0}, {0, 0, 2, 4, 6, 8, 0}},
                      ZeroCase{{5, 0, 0}, {5, 0, 0}},
                      ZeroCase{{3, 0, 7}, {3, 5, 7}},          // the last element ends a gap
                      ZeroCase{{1, 0, 0, 0, 2}, {1, 1.25, 1.5, 1.75, 2}},
                      ZeroCase{{4, 0, 2, 0, 0, 0, -2}, {4, 3, 2, 1, 0, -1, -2}},
                      ZeroCase{{0, 0, 0}, {0, 0, 0}}, ZeroCase{{0, 5}, {0, 5}},
                      ZeroCase{{7}, {7}}, ZeroCase{{}, {}}));

TEST(BlockInterpolateZeros, LineIsBuiltByRepeatedAddition)
{
    Block b(12);
    b.m_pData[0] = 0.1;
    b.m_pData[11] = 1.0;
    b.InterpolateZeros();
    double v = 0.1;
    // Ten zeros between index 0 and index 11 make eleven steps. Adding the step repeatedly can
    // round differently from 0.1 + m*step, and the exact comparison holds the code to the former.
    const double step = (1.0 - 0.1) / 11;
    for (int m = 1; m < 11; ++m)
    {
        v = v + step;
        EXPECT_EQ(b.m_pData[m], v) << m;
    }
    EXPECT_EQ(b.m_pData[11], 1.0);
}

TEST(BlockCore, MoveTakesElementsAndMetadataWithoutCopying)
{
    Block a(4);
    a.Fill(2.5, 0, -1);
    a.m_dStep = 0.25;
    a.m_eDomain = dmPower;
    // The address is kept to show that both moves hand over the same array instead of allocating
    // another.
    const double* data = a.m_pData;

    Block b(std::move(a));
    EXPECT_EQ(b.m_pData, data);
    EXPECT_EQ(b.GetSize(), 4);
    EXPECT_EQ(b.m_dStep, 0.25);
    EXPECT_EQ(b.m_eDomain, dmPower);
    // A moved-from block is a valid empty one with a null pointer, so it does not share the array
    // with its new owner.
    EXPECT_EQ(a.GetSize(), 0);
    EXPECT_EQ(a.m_pData, nullptr);

    Block c(2);
    c = std::move(b);
    EXPECT_EQ(c.m_pData, data);
    EXPECT_EQ(c.At(3), 2.5);
    EXPECT_EQ(b.GetSize(), 0);
    EXPECT_TRUE(b.m_bDoCheckRange);
}
