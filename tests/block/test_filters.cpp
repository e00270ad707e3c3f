// SPDX-License-Identifier: GPL-3.0-or-later
// Recursive filters: designs against their closed-form power responses,
// filtering, responses into blocks, the progress callback of Apply.

#include "Block.h"
#include "BlockTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

using blocktest::AssertText;

namespace
{

// Compares CFilter and CBlockFilter with independently computed values. Parameterised cases design
// a filter, then check its section count and its power gain over one shared frequency table. Later
// tests push samples through FilterSample or Apply, and compare the output with the predicted
// gain, with hand-chained FilterSection objects or with a second run. The progress tests give
// Apply a callback that works out how far filtering has got by comparing the block with an
// unfiltered copy. Exact equality is used where both sides should do the same arithmetic in the
// same order, tolerances elsewhere.
constexpr double Pi = std::numbers::pi;

// Frequencies at which the designs are compared with their closed forms.
std::vector<double> FrequencyTable()
{
    std::vector<double> f;
    for (int i = 0; i <= 100; ++i)
        f.push_back(0.005 * i); // 0 .. 0.5
    // The pairs 0.1499/0.1501 and 0.2499/0.2501 straddle the edges of the 0.2 +- 0.05 designs,
    // where the gain changes fast; the 0.005 grid meets only the edges themselves.
    for (double x : {0.0001, 0.0123, 0.1499, 0.1501, 0.2025, 0.2499, 0.2501, 0.3333, 0.4999})
        f.push_back(x);
    return f;
}

// Tolerance relative to the larger of the two values, with an absolute floor
// for the deep stop band.
void ExpectClose(double actual, double expected, double f)
{
    // The factor never drops below 1, so for gains up to 1 the tolerance is about 1e-9 absolute.
    // Deep in the stop band this shows only that the gain is that small, not that its digits
    // agree.
    const double tol = 1e-9 * std::max(1.0, std::fabs(expected)) + 1e-14;
    EXPECT_NEAR(actual, expected, tol) << "f = " << f;
}

struct LowPassCase
{
    double dCutoff;
    int Power;
};

class LowPassResponse : public ::testing::TestWithParam<LowPassCase>
{
};

TEST_P(LowPassResponse, MatchesMaximallyFlatClosedForm)
{
    const LowPassCase& c = GetParam();
    CFilter filter;
    filter.DesignLowPass(c.dCutoff, c.Power);
    // Integer division: the case with Power 11 is expected to behave as five sections, with
    // exponent 20 in the closed form.
    const int n = c.Power / 2;
    // Fatal on mismatch, since the expected curve below is built from n.
    ASSERT_EQ(filter.m_iSections, n);
    for (double f : FrequencyTable())
    {
        const double ratio = std::sin(Pi * f) / std::sin(Pi * c.dCutoff);
        // At the cutoff the ratio is 1, so the result is 1 / (1 + 1) = 0.5 whatever n is; at f = 0
        // the ratio is 0 and the gain is 1. Both points are checked again below with a tighter
        // tolerance.
        const double expected = 1.0 / (1.0 + std::pow(ratio, 4 * n));
        ExpectClose(filter.GetPowerGain(f), expected, f);
    }
    EXPECT_NEAR(filter.GetPowerGain(0.0), 1.0, 1e-12);
    EXPECT_NEAR(filter.GetPowerGain(c.dCutoff), 0.5, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(Filters, LowPassResponse,
                         ::testing::Values(LowPassCase{0.1, 8}, LowPassCase{0.1, 2},
                                           LowPassCase{0.25, 20}, LowPassCase{0.05, 4},
                                           LowPassCase{0.4, 40}, LowPassCase{0.3, 11}));

struct BandPassCase
{
    double dCentre;
    double dHalfWidth;
    int Power;
};

class BandPassResponse : public ::testing::TestWithParam<BandPassCase>
{
};

TEST_P(BandPassResponse, MatchesClosedForm)
{
    const BandPassCase& c = GetParam();
    CFilter filter;
    filter.DesignBandPass(c.dCentre, c.dHalfWidth, c.Power);
    const int n = c.Power / 2;
    ASSERT_EQ(filter.m_iSections, n);

    const double cp = std::cos(2 * Pi * c.dCentre) * std::cos(2 * Pi * c.dHalfWidth);
    const double sp = std::sin(2 * Pi * c.dCentre) * std::sin(2 * Pi * c.dHalfWidth);
    // At centre +- half-width the cosine equals cp -+ sp, so the quotient is -1 or +1 and the even
    // power makes it 1. That is why both edges have gain K / 2.
    auto shape = [&](double f) { return std::pow((std::cos(2 * Pi * f) - cp) / sp, 2 * n); };
    // Unit gain where cos(2 pi f0) = cp, or at the even image of f0 when cp < 0.
    const double f0 = std::atan(std::sqrt(1 - cp * cp) / cp) / (2 * Pi);
    // With cp > 0, shape(f0) is 0 up to rounding and K is 1. With cp < 0, f0 is negative and its
    // cosine is -cp, so K exceeds 1: for 0.4 +- 0.2 and n = 10, cp = -0.25 and sp = 0.559, giving
    // K = 1 + (0.5 / 0.559)^20 = 1.107.
    const double K = 1.0 + shape(f0);
    for (double f : FrequencyTable())
        ExpectClose(filter.GetPowerGain(f), K / (1.0 + shape(f)), f);

    EXPECT_NEAR(filter.GetPowerGain(f0), 1.0, 1e-12);
    EXPECT_NEAR(filter.GetPowerGain(c.dCentre - c.dHalfWidth), 0.5 * K, 1e-9);
    EXPECT_NEAR(filter.GetPowerGain(c.dCentre + c.dHalfWidth), 0.5 * K, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Filters, BandPassResponse,
                         ::testing::Values(BandPassCase{0.2, 0.05, 8},
                                           BandPassCase{0.255, 0.1275, 20}, // rippling at t = 0.5
                                           BandPassCase{0.005, 0.0025, 20}, // rippling at t = 0
                                           BandPassCase{0.1, 0.02, 10},
                                           BandPassCase{0.4, 0.2, 20}, // cp < 0
                                           BandPassCase{0.3, 0.1, 40}, BandPassCase{0.2, 0.05, 2}));

TEST(Filters, WorkedDesigns)
{
    CFilter low;
    low.DesignLowPass(0.1, 8);
    EXPECT_EQ(low.m_iSections, 4);
    EXPECT_NEAR(low.GetPowerGain(0.0), 1.0, 1e-12);
    EXPECT_NEAR(low.GetPowerGain(0.1), 0.5, 1e-12);

    CFilter band;
    band.DesignBandPass(0.2, 0.05, 8);
    EXPECT_NEAR(band.GetPowerGain(0.15), 0.5, 1e-9);
    EXPECT_NEAR(band.GetPowerGain(0.25), 0.5, 1e-9);
    // The unit-gain frequency is acos(0.2939) / (2 pi) = 0.20253, slightly above the centre 0.2;
    // 0.2025 is that value rounded, hence the wider tolerance.
    EXPECT_NEAR(band.GetPowerGain(0.2025), 1.0, 1e-4);

    CFilter wide;
    wide.DesignBandPass(0.4, 0.2, 20);
    double peak = 0.0;
    // Steps of 1e-5 over 0 .. 0.5. The maximum lies where the cosine equals cp = -0.25, near f =
    // 0.2902, and its height is the K of the closed form, not 1.
    for (int i = 0; i <= 50000; ++i)
        peak = std::max(peak, wide.GetPowerGain(0.5 * i / 50000));
    EXPECT_NEAR(peak, 1.107, 0.001);
}

TEST(Filters, OddPowerRoundsDown)
{
    CFilter a, b;
    a.DesignBandPass(0.2, 0.05, 21);
    b.DesignBandPass(0.2, 0.05, 20);
    EXPECT_EQ(a.m_iSections, 10);
    for (int i = 0; i < 10; ++i)
    {
        // Exact comparison: the odd power has to be rounded before any coefficient is computed, or
        // 21 and 20 would give different poles.
        EXPECT_EQ(a.m_adA1[i], b.m_adA1[i]);
        EXPECT_EQ(a.m_adA2[i], b.m_adA2[i]);
    }
    EXPECT_EQ(a.m_dGain, b.m_dGain);
}

TEST(FiltersDeath, DesignsRejectPowersOutsideTheCascade)
{
    const std::string tooHigh = AssertText("Power<= 2*Max_Filter_Power");
    const std::string beyondSections = AssertText("Power<=Max_Filter_Power");
    const std::string tooLow = AssertText("Power>=2");
    CFilter filter;
    // EXPECT_DEATH runs its statement in a child process, so the filter here stays unchanged. 81
    // breaks both upper limits but must report the doubled one, so that check has to come first.
    EXPECT_DEATH(filter.DesignLowPass(0.1, 81), tooHigh);
    EXPECT_DEATH(filter.DesignBandPass(0.2, 0.05, 81), tooHigh);
    EXPECT_DEATH(filter.DesignLowPass(0.1, 42), beyondSections);
    EXPECT_DEATH(filter.DesignBandPass(0.2, 0.05, 80), beyondSections);
    // 41 would round down to 20 sections, which fit, yet it is refused: the limit applies to the
    // power as passed, before halving.
    EXPECT_DEATH(filter.DesignBandPass(0.2, 0.05, 41), beyondSections);
    EXPECT_DEATH(filter.DesignLowPass(0.1, 1), tooLow);
    EXPECT_DEATH(filter.DesignBandPass(0.2, 0.05, 0), tooLow);
    EXPECT_DEATH(filter.DesignLowPass(0.1, -4), tooLow);
    filter.DesignLowPass(0.1, 40); // the largest order fits
    filter.DesignBandPass(0.2, 0.05, 40);
    filter.Reset();
    EXPECT_EQ(filter.m_iSections, 20);
}

TEST(FiltersDeath, DegenerateSectionsFail)
{
    CFilter filter;
    // A cutoff of 0 makes sin(Pi * cutoff) zero, and a half-width of 0 makes sp zero; both are
    // divisors in the closed forms above.
    EXPECT_DEATH(filter.DesignLowPass(0.0, 8), AssertText("D!=0"));
    EXPECT_DEATH(filter.DesignBandPass(0.2, 0.0, 8), AssertText("0"));
}

TEST(Filters, CascadePowerGainOfNoSectionsIsOne)
{
    // With a count of 0 the result is an empty product, so the null arrays are not read and the
    // gain of 3.0, which counts once per section, does not appear.
    EXPECT_EQ(CascadePowerGain(nullptr, nullptr, 0, 3.0, 0.1), 1.0);
    CFilter fresh;
    EXPECT_EQ(fresh.m_iSections, 0);
    EXPECT_EQ(fresh.GetPowerGain(0.3), 1.0);
    EXPECT_EQ(fresh.FilterSample(2.5), 2.5);
}

TEST(Filters, CascadePowerGainOfOneSection)
{
    // 1 / |1 + a1 e^-iw + a2 e^-2iw|^2 times g^2.
    const double a1 = -0.5, a2 = 0.25, g = 2.0, f = 0.125;
    const double w = 2 * Pi * f;
    const double re = 1 + a1 * std::cos(w) + a2 * std::cos(2 * w);
    const double im = -a1 * std::sin(w) - a2 * std::sin(2 * w);
    // Here w = pi / 4, re = 0.6464 and im = 0.1036, so the expected value is 4 / 0.4286, about
    // 9.33.
    EXPECT_NEAR(CascadePowerGain(&a1, &a2, 1, g, f), g * g / (re * re + im * im), 1e-13);
}

TEST(Filters, FilteringFollowsThePowerResponse)
{
    // A sine through the band-pass settles to the amplitude sqrt(power gain).
    CBlockFilter filter;
    filter.DesignBandPass(0.2, 0.05, 8);
    for (double f : {0.17, 0.2, 0.23, 0.3})
    {
        Block b(8192);
        for (int i = 0; i < b.m_iSize; ++i)
            b.m_pData[i] = std::sin(2 * Pi * f * i);
        filter.Apply(b, nullptr, nullptr, 100);
        // Mean power over a whole number of periods, after the transient.
        double power = 0.0;
        // The window of 4000 samples holds 680, 800, 920 and 1200 periods for the four
        // frequencies. Over whole periods sin^2 averages 1/2, so doubling the mean gives the
        // squared amplitude, which is the power gain for an input of amplitude 1.
        for (int i = 4192; i < b.m_iSize; ++i)
            power += b.m_pData[i] * b.m_pData[i];
        power = 2 * power / 4000;
        EXPECT_NEAR(power, filter.GetPowerGain(f), 1e-3) << f;
    }

    // The low-pass passes a constant with gain 1.
    CBlockFilter low;
    low.DesignLowPass(0.1, 8);
    Block dc(2000);
    dc.Fill(1.0, 0, -1);
    low.Apply(dc, nullptr, nullptr, 0);
    EXPECT_NEAR(dc.m_pData[1999], 1.0, 1e-9);
}

TEST(Filters, FilterSampleRunsSectionsInOrderAndKeepsState)
{
    CFilter filter;
    filter.DesignLowPass(0.2, 6);
    filter.Reset();
    FilterSection s[3];
    // Every section gets the same m_dGain: it is the gain of one section, not of the whole
    // cascade.
    for (int i = 0; i < 3; ++i)
        s[i].Set(filter.m_adA1[i], filter.m_adA2[i], filter.m_dGain);
    for (int k = 0; k < 20; ++k)
    {
        // An impulse first, then a ramp from -1.7 to 3.7, so later outputs depend on both the
        // carried state and new input.
        const double x = k == 0 ? 1.0 : 0.3 * k - 2.0;
        // Section 0 runs first. Another order would be equivalent in exact arithmetic but could
        // change the last bits, which EXPECT_EQ would notice.
        const double expected = s[2].Process(s[1].Process(s[0].Process(x)));
        EXPECT_EQ(filter.FilterSample(x), expected) << k;
    }
}

TEST(Filters, ApplyStartsFromClearedStateEachTime)
{
    CBlockFilter filter;
    filter.DesignBandPass(0.255, 0.1275, 20);
    Block input(1000);
    for (int i = 0; i < input.m_iSize; ++i)
        input.m_pData[i] = std::sin(0.05 * i) + (i % 7 == 0 ? 1.0 : 0.0);

    Block first(input), second(input);
    filter.Apply(first, nullptr, nullptr, 100);
    filter.FilterSample(123.0); // leaves state behind
    filter.Apply(second, nullptr, nullptr, 100);
    for (int i = 0; i < input.m_iSize; ++i)
        ASSERT_EQ(first.m_pData[i], second.m_pData[i]) << i;

    // Apply leaves the sections with the state of its last sample, so sample-by-sample filtering
    // has to be reset before it can reproduce the block.
    filter.Reset();
    for (int i = 0; i < input.m_iSize; ++i)
        ASSERT_EQ(first.m_pData[i], filter.FilterSample(input.m_pData[i])) << i;
}

TEST(Filters, GetResponseEvaluatesEqualSteps)
{
    CBlockFilter filter;
    filter.DesignBandPass(0.255, 0.1275, 20);
    filter.Reset();
    // Gives the sections a non-zero state; after Reset alone, a GetResponse that cleared them
    // would go unnoticed.
    filter.FilterSample(1.0);
    const FilterSection before = filter.m_aSection[0];

    Block response(500);
    filter.GetResponse(response);
    // 500 elements cover 0 .. 0.5 in steps of 0.5 / 500 = 0.001, so the last one is at 0.499 and
    // 0.5 itself is not included.
    for (int i = 0; i < 500; ++i)
        ASSERT_EQ(response.m_pData[i], filter.GetPowerGain(i / 1000.0)) << i;
    EXPECT_EQ(filter.m_aSection[0].m_dY1, before.m_dY1); // state untouched
    EXPECT_EQ(filter.m_aSection[0].m_dY2, before.m_dY2);

    BlockExtrema e{};
    response.GetMinMax(e, 0, -1);
    EXPECT_NEAR(e.dMax, 1.0, 1e-3);
    // The flat top lies inside the band 0.1275 .. 0.3825.
    EXPECT_GT(e.iMax, 128);
    EXPECT_LT(e.iMax, 382);
}

// --- Apply's progress callback ---------------------------------------------------------------

struct ProgressLog
{
    // Both block pointers are borrowed: the blocks must outlive the Apply call, and pOriginal must
    // be a separate copy because Apply overwrites its block.
    Block* pBlock = nullptr;
    std::vector<int> filteredBefore; // elements already filtered at each call
    const Block* pOriginal = nullptr;
    int stopAtCall = -1; // 0-based call that returns false; -1 never
};

// Counts how many leading elements already differ from the input: the
// index of the element about to be filtered.
bool RecordProgress(void* pUser)
{
    auto* log = static_cast<ProgressLog*>(pUser);
    int i = 0;
    // Works only if every filtered value differs from its input; a single equal value would end
    // the count early. Hence the inputs come from ProgressInput.
    while (i < log->pBlock->m_iSize && log->pBlock->m_pData[i] != log->pOriginal->m_pData[i])
        ++i;
    log->filteredBefore.push_back(i);
    // The size minus 1 is the index of the call just recorded. It is never negative, so a
    // stopAtCall of -1 never matches and filtering runs to the end.
    return static_cast<int>(log->filteredBefore.size()) - 1 != log->stopAtCall;
}

// A signal whose filtered values all differ from the input.
Block ProgressInput(int n)
{
    Block b(n);
    for (int i = 0; i < n; ++i)
        b.m_pData[i] = 1.0 + 0.001 * i;
    return b;
}

TEST(FilterApply, CallbackScheduleEveryBlockOverSteps)
{
    CBlockFilter filter;
    filter.DesignLowPass(0.1, 4);
    const Block input = ProgressInput(8192);
    Block b(input);
    ProgressLog log{&b, {}, &input};
    // 8192 / 100 rounds down to 81 elements per stretch, so there are more calls than steps: 101 *
    // 81 = 8181 is still inside the block, which makes 102.
    filter.Apply(b, RecordProgress, &log, 100);
    ASSERT_EQ(log.filteredBefore.size(), 102u); // before 0, 81, ..., 8181
    for (std::size_t k = 0; k < log.filteredBefore.size(); ++k)
        EXPECT_EQ(log.filteredBefore[k], static_cast<int>(81 * k)) << k;
}

TEST(FilterApply, CallbackBeforeEveryElementWhenStepsExceedSize)
{
    CBlockFilter filter;
    filter.DesignLowPass(0.1, 4);
    // 20 / 50 rounds down to 0, and 0 steps gives no quotient at all; in both cases the stretch
    // must become one element.
    for (int nSteps : {50, 0})
    {
        const Block input = ProgressInput(20);
        Block b(input);
        ProgressLog log{&b, {}, &input};
        filter.Apply(b, RecordProgress, &log, nSteps);
        ASSERT_EQ(log.filteredBefore.size(), 20u) << nSteps;
        for (int k = 0; k < 20; ++k)
            EXPECT_EQ(log.filteredBefore[k], k);
    }
}

TEST(FilterApply, CallbackStopsFiltering)
{
    CBlockFilter filter;
    filter.DesignBandPass(0.2, 0.05, 8);
    const Block input = ProgressInput(8192);
    Block reference(input);
    filter.Apply(reference, nullptr, nullptr, 100);

    Block b(input);
    // Call index 2 comes before element 2 * 81 = 162. The first 162 values must equal the full run
    // and the rest must still be input.
    ProgressLog log{&b, {}, &input, 2}; // stops before element 162
    filter.Apply(b, RecordProgress, &log, 100);
    EXPECT_EQ(log.filteredBefore.size(), 3u);
    for (int i = 0; i < 162; ++i)
        ASSERT_EQ(b.m_pData[i], reference.m_pData[i]) << i;
    for (int i = 162; i < 8192; ++i)
        ASSERT_EQ(b.m_pData[i], input.m_pData[i]) << i;

    Block untouched(input);
    // Stopping at the very first call must leave the whole block as it was, since the callback
    // comes before the first element is filtered.
    ProgressLog first{&untouched, {}, &input, 0};
    filter.Apply(untouched, RecordProgress, &first, 100);
    for (int i = 0; i < 8192; ++i)
        ASSERT_EQ(untouched.m_pData[i], input.m_pData[i]) << i;
}

TEST(FilterApply, EmptyBlockIsFine)
{
    CBlockFilter filter;
    filter.DesignLowPass(0.1, 4);
    Block empty;
    int calls = 0;
    filter.Apply(
        empty, [](void* p) { return ++*static_cast<int*>(p) > 0; }, &calls, 100);
    EXPECT_EQ(calls, 0);
    filter.GetResponse(empty);
}

} // namespace
