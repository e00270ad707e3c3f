// SPDX-License-Identifier: GPL-3.0-or-later
// The Process dialog offscreen: its controls, each operation on known curves
// at a few track-bar positions against closed forms (the one-pole recursion
// summed, the band-pass's analytic power response, the sine by std::sin),
// the live preview, Apply, Cancel, Escape and the close box.

#include "RandomCurves.h"
#include "SameElements.h"
#include "TProcessForm.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <set>
#include <string>
#include <vector>

namespace
{

// Length of both curves bound to the dialog. The closed forms below are written in the element
// index, and the rippling test relies on the second half, 4096 points, lying past the filter's
// settling.
constexpr int Points = 8192;
constexpr double Pi = std::numbers::pi;

// The smoothing coefficient for track-bar fraction t.
double SmoothingCoefficient(double t)
{
    // Interpolates between exp(0.9) and e and takes the logarithm, so the result runs from 0.898
    // at t = 0 to 0.998 at t = 1 and stays below 1. At t = 0.25 it is ln(2.52427) - 0.002 =
    // 0.92395.
    return std::log(std::exp(0.9) + t * (std::exp(1.0) - std::exp(0.9))) - 0.002;
}

// The band-pass of the rippling operation at fraction t1: its analytic power
// response 1 / (1 + ((cos 2 pi f - cp) / sp)^20), for designs with cp > 0.
struct BandPass
{
    // By the cosine sum formulas, cp + sp and cp - sp are the cosines at the two band edges, so
    // the quotient in Power is 1 or -1 there and the power is one half. For t1 = 0.25 the centre
    // is 0.13 and the half width 0.065, which puts the edges at 0.065 and 0.195.
    explicit BandPass(double t1)
    {
        const double centre = 0.5 * t1 + 0.005;
        const double halfWidth = 0.25 * t1 + 0.0025;
        cp = std::cos(2 * Pi * centre) * std::cos(2 * Pi * halfWidth);
        sp = std::sin(2 * Pi * centre) * std::sin(2 * Pi * halfWidth);
    }
    double Power(double f) const
    {
        return 1.0 / (1.0 + std::pow((std::cos(2 * Pi * f) - cp) / sp, 20));
    }
    // The frequency where the quotient in Power is zero. It is not the arithmetic centre of the
    // edges: for t1 = 0.25 it is about 0.142, not 0.13.
    double Centre() const { return std::acos(cp) / (2 * Pi); } // unit gain
    // The largest value of the response the dialog computes at i / 1000.
    double GridPeak() const
    {
        // The true maximum of 1 usually falls between two grid frequencies, so the peak found here
        // can be a little below 1. The expected ripple depth has to be divided by this value and
        // not by 1 to match the dialog.
        double peak = 0.0;
        for (int i = 0; i < 500; ++i)
            peak = std::max(peak, Power(i / 1000.0));
        return peak;
    }
    double cp;
    double sp;
};

// Holds a dialog together with the curves it edits and a log of the repaints it asks for. A test
// binds the curves with Use, moves a bar to run the operation, then compares the curve with values
// worked out on its own.
class ProcessFormTest : public ::testing::Test
{
protected:
    ProcessFormTest() : curve(Points), modulation(Points)
    {
        form.SetGraphRepainter([this](int iGraph) { repainted.push_back(iGraph); });
    }

    ~ProcessFormTest() override
    {
        // Ends a dialog that a test left open while the curves and the repaint log still exist.
        // Members are destroyed in reverse order of declaration, so the curves go before the form,
        // and cancelling writes the saved curve back and reports a repaint.
        if (form.isVisible()) form.done(TProcessForm::CancelResult);
    }

    // Binds the curve as ProcessCurve does, with both bars at the given positions.
    void Use(ProcessKind eKind, double dMin, double dMax, int p1, int p2, int iGraph = 1)
    {
        // The bars are set first and silently, so no operation runs on a curve or range left from
        // an earlier binding. To see an operation run, a test passes a position other than its
        // target here and moves to the target afterwards.
        SetPositions(p1, p2);
        form.SetCurve(curve, eKind == pkModulation ? &modulation : nullptr);
        form.SetOperation(eKind, iGraph);
        form.SetRange(dMin, dMax);
    }

    // Sets the positions without running the operation.
    void SetPositions(int p1, int p2)
    {
        // The blockers keep the sliders' change signals from reaching the dialog until the end of
        // this function. The sliders still take their new values.
        const QSignalBlocker b1(form.TrackBar1);
        const QSignalBlocker b2(form.TrackBar2);
        form.TrackBar1->setValue(p1);
        form.TrackBar2->setValue(p2);
    }

    // Moves TrackBar1 as a user does: the operation runs.
    void Move1(int p) { form.TrackBar1->setValue(p); }
    // A slider signals a change only when its value differs from the present one, so moving to the
    // position already set runs nothing. That is why callers start at 1 when the target is 0, and
    // at 0 otherwise.
    void Move2(int p) { form.TrackBar2->setValue(p); }

    // Applies the operation again at the present positions (the bar goes
    // one step away and back).
    void Reapply()
    {
        // Position 5 goes to 4 and back to 5, and position 0 goes to 1 and back. The operation
        // therefore runs twice, and the curve left behind comes from the second run, at the
        // original positions.
        const int p = form.TrackBar2->value();
        Move2(p == 0 ? 1 : p - 1);
        Move2(p);
    }

    void ShowForm()
    {
        form.show();
        // A failed ASSERT returns from this helper alone; the calling test carries on after it.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    }

    // Declared before the curves, so it outlives them during destruction; the destructor must have
    // closed it by then.
    TProcessForm form;
    Block curve;
    Block modulation;
    // Graph numbers in the order in which the dialog asked for their repainting.
    std::vector<int> repainted;
};

// --- The form as designed ---------------------------------------------------------------

TEST_F(ProcessFormTest, ControlsAsDesigned)
{
    EXPECT_EQ(form.objectName(), "ProcessForm");
    EXPECT_EQ(form.windowTitle(), "Process");
    EXPECT_EQ(form.toolTip(),
              "Tweak the control(s) and watch how graphs changes in the main window");
    // The bars are looked up by object name, so the names belong to what is tested here.
    for (const char* name : {"TrackBar1", "TrackBar2"})
    {
        auto* bar = form.findChild<QSlider*>(name);
        ASSERT_NE(bar, nullptr) << name;
        EXPECT_EQ(bar->orientation(), Qt::Horizontal);
        EXPECT_EQ(bar->minimum(), 0);
        EXPECT_EQ(bar->maximum(), 20);
        // Position 5 of 20 is the fraction 0.25 that the operations work with.
        EXPECT_EQ(bar->value(), 5);
        EXPECT_EQ(bar->pageStep(), 1);
        EXPECT_EQ(bar->tickInterval(), 1);
        EXPECT_EQ(bar->tickPosition(), QSlider::TicksAbove);
        EXPECT_TRUE(bar->toolTip().isEmpty()) << "the form's hint shows over its controls";
    }
    EXPECT_EQ(form.TrackBar1->geometry(), QRect(16, 28, 169, 21));
    EXPECT_EQ(form.TrackBar2->geometry(), QRect(16, 85, 169, 21));
    auto* apply = form.findChild<QPushButton*>("ApplyButton");
    auto* cancel = form.findChild<QPushButton*>("CancelButton");
    ASSERT_NE(apply, nullptr);
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(apply->text(), "&Apply");
    EXPECT_EQ(cancel->text(), "&Cancel");
    // The default button is what lets the Return key apply, which the EnterKey ending below
    // depends on.
    EXPECT_TRUE(apply->isDefault());
    ASSERT_NE(form.findChild<QLabel*>("Image1"), nullptr);
    EXPECT_EQ(form.findChild<QLabel*>("Image1")->size(), QSize(200, 66));
    EXPECT_NE(form.findChild<QWidget*>("Panel1"), nullptr);
}

struct KindCase
{
    ProcessKind kind;
    const char* caption;
    bool bTrackBar2;
    bool bImage1;
};

class ProcessKindTest : public ProcessFormTest, public ::testing::WithParamInterface<KindCase>
{
};

TEST_P(ProcessKindTest, OperationSetsCaptionAndControls)
{
    const KindCase& c = GetParam();
    // From the opposite visibility, so that each case really sets it.
    form.SetOperation(c.bTrackBar2 ? pkSmoothing : pkRippling, 0);
    form.SetOperation(c.kind, 2);
    EXPECT_EQ(form.windowTitle(), c.caption);
    // Asks for isHidden because the form is not shown in this test: isVisible would be false for
    // its controls whatever the operation had set.
    EXPECT_EQ(!form.TrackBar2->isHidden(), c.bTrackBar2) << c.caption;
    EXPECT_EQ(!form.Image1->isHidden(), c.bImage1) << c.caption;
    EXPECT_FALSE(form.TrackBar1->isHidden());
}

INSTANTIATE_TEST_SUITE_P(Kinds, ProcessKindTest,
                         ::testing::Values(KindCase{pkSmoothing, "Smoothing", false, false},
                                           KindCase{pkRippling, "Rippling", true, true},
                                           KindCase{pkModulation, "Modulation", true, false},
                                           KindCase{pkConstant, "Constant", false, false}),
                         [](const auto& info) { return std::string(info.param.caption); });

// --- The operations -----------------------------------------------------------------------

struct ConstantCase
{
    double dMin, dMax;
    int position;
    double expected;
};

class ConstantTest : public ProcessFormTest, public ::testing::WithParamInterface<ConstantCase>
{
};

// The expected value is dMin + (dMax - dMin) * position / 20; for 1.5 to 4.0 at position 5 that is
// 1.5 + 2.5 * 0.25 = 2.125.
TEST_P(ConstantTest, FillsFromTheBottomToTheTopOfTheRange)
{
    const ConstantCase& c = GetParam();
    curve.Fill(3.3, 0, -1);
    Use(pkConstant, c.dMin, c.dMax, c.position == 0 ? 1 : 0, 5, 0);
    Move1(c.position);
    for (int i : {0, 100, Points - 1})
        EXPECT_DOUBLE_EQ(curve.m_pData[i], c.expected) << c.position;
    ASSERT_FALSE(repainted.empty());
    // The repaint must name the graph number given to Use, here 0.
    EXPECT_EQ(repainted.back(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Positions, ConstantTest,
    ::testing::Values(ConstantCase{0.0, 4.0, 0, 0.0}, ConstantCase{0.0, 4.0, 5, 1.0},
                      ConstantCase{0.0, 4.0, 20, 4.0}, ConstantCase{1.5, 4.0, 5, 2.125},
                      ConstantCase{1.0, 2.5, 10, 1.75}, ConstantCase{0.0, 1.0, 13, 0.65}));

// Checks the helper against numbers worked out by hand, since the smoothing test takes its
// expected values from it.
TEST(Smoothing, CoefficientRunsFromItsHandValues)
{
    EXPECT_NEAR(SmoothingCoefficient(0.0), 0.898, 1e-12);
    EXPECT_NEAR(SmoothingCoefficient(0.25), 0.92395, 1e-5);
    EXPECT_NEAR(SmoothingCoefficient(1.0), 0.998, 1e-12);
}

class SmoothingTest : public ProcessFormTest, public ::testing::WithParamInterface<int>
{
};

// A constant c smoothed from a zero state is c (1 - a^(i+1)); r^i gives
// (1 - a) (r^(i+1) - a^(i+1)) / (r - a).
TEST_P(SmoothingTest, FollowsTheOnePoleRecursionInClosedForm)
{
    const int position = GetParam();
    const double a = SmoothingCoefficient(position / 20.0);

    // Decays slowly and stays above the largest coefficient, 0.998, so the division by r - a below
    // is well defined.
    const double r = 0.9995;
    for (int i = 0; i < Points; ++i)
        curve.m_pData[i] = std::pow(r, i);
    // The range is far wider than the curve, so clipping cannot hide an error in the recursion.
    Use(pkSmoothing, -10.0, 10.0, position == 0 ? 1 : 0, 5);
    Move1(position);
    for (int i : {0, 1, 2, 10, 100, 1000, Points - 1})
    {
        // The recursion is y(i) = a y(i-1) + (1 - a) x(i) with y(-1) = 0. At i = 0 the formula
        // reduces to 1 - a, which is 0.102 at position 0.
        const double expected = (1 - a) * (std::pow(r, i + 1) - std::pow(a, i + 1)) / (r - a);
        EXPECT_NEAR(curve.m_pData[i], expected, 1e-12) << "position " << position << " i " << i;
    }

    // A frequency curve at the top of its range starts at the bottom, clipped.
    curve.Fill(4.0, 0, -1);
    // Binding again puts the bar back at another position; without that, the move to the same
    // position would run nothing.
    Use(pkSmoothing, 1.5, 4.0, position == 0 ? 1 : 0, 5);
    Move1(position);
    int firstAbove = 0;
    // Finds the first index whose smoothed value exceeds the lower bound 1.5. With a = 0.898 the
    // value is 1.399 at index 3 and 1.664 at index 4, so firstAbove is 4; with a = 0.998 it is
    // 234.
    while (4.0 * (1 - std::pow(a, firstAbove + 1)) <= 1.5)
        ++firstAbove;
    EXPECT_GT(firstAbove, 0);
    // Clipped points hold the bound itself, so they are compared exactly.
    for (int i = 0; i < firstAbove; ++i)
        ASSERT_EQ(curve.m_pData[i], 1.5) << i;
    // The stride grows with i, which checks closely where the curve rises and sparsely along its
    // flat tail.
    for (int i = firstAbove; i < Points; i += 1 + i / 4)
        ASSERT_NEAR(curve.m_pData[i], 4.0 * (1 - std::pow(a, i + 1)), 1e-12) << i;
}

INSTANTIATE_TEST_SUITE_P(Positions, SmoothingTest, ::testing::Values(0, 5, 20));

// In-band cases ignore f and take the band's own centre, so their f is left at 0.
struct RippleCase
{
    int p1, p2;   // track-bar positions
    double f;     // frequency of the test sine, cycles per element
    bool bInBand; // at the band's centre, or far outside it
};

class RipplingTest : public ProcessFormTest, public ::testing::WithParamInterface<RippleCase>
{
};

// The curve 2 + A sin(2 pi f i): the operation adds k times its band-passed,
// mean-free version, k = 10 t2 / peak, so after the filter has settled the
// sine's amplitude grows by k A sqrt(G(f)).
TEST_P(RipplingTest, AddsTheBandPassedCurveScaledByTheDepth)
{
    const RippleCase& c = GetParam();
    const BandPass band(c.p1 / 20.0);
    const double f = c.bInBand ? band.Centre() : c.f;
    // Small enough that the result stays clear of the range 0 to 4: at full depth k is about 10,
    // so the sine grows by about 0.1 around 2.
    const double A = 0.01;
    for (int i = 0; i < Points; ++i)
        curve.m_pData[i] = 2.0 + A * std::sin(2 * Pi * f * i);
    const Block saved = curve;
    Use(pkRippling, 0.0, 4.0, c.p1, c.p2 == 0 ? 1 : 0);
    Move2(c.p2);

    const double k = 10 * (c.p2 / 20.0) / band.GridPeak();
    // Power is a power response, so its square root scales the amplitude. At positions 5 and 5, k
    // is about 2.5 and the expected amplitude about 0.025.
    const double expected = k * A * std::sqrt(band.Power(f));
    double lo = 1e9;
    double hi = -1e9;
    // Skips the first half, where the filter is still settling from its start.
    for (int i = Points / 2; i < Points; ++i)
    {
        const double d = curve.m_pData[i] - saved.m_pData[i];
        lo = std::min(lo, d);
        hi = std::max(hi, d);
    }
    // Half the distance between the extremes drops any constant offset in the difference.
    const double amplitude = (hi - lo) / 2;
    // Out of band the sine must all but vanish. For position 5 and f = 0.4 the quotient is about
    // -4.96, its 20th power about 8e13, and the amplitude left about 1e-8, well under the limit.
    if (c.bInBand)
        EXPECT_NEAR(amplitude, expected, 1e-4 * expected) << c.p1 << " " << c.p2;
    else
        EXPECT_LT(amplitude, 1e-6) << c.p1 << " " << c.p2;
}

INSTANTIATE_TEST_SUITE_P(Bands, RipplingTest,
                         ::testing::Values(RippleCase{5, 5, 0.0, true},
                                           RippleCase{5, 20, 0.0, true},
                                           RippleCase{2, 10, 0.0, true},
                                           RippleCase{5, 20, 0.4, false},
                                           RippleCase{2, 20, 0.2, false}));

TEST_F(ProcessFormTest, RipplingWithoutDepthOnlyClipsAndShowsTheResponse)
{
    for (int i = 0; i < Points; ++i)
        curve.m_pData[i] = -1.0 + 6.0 * i / Points; // reaches outside 0 .. 4
    Use(pkRippling, 0.0, 4.0, 5, 1);
    Move2(0);
    for (int i = 0; i < Points; i += 7)
        ASSERT_EQ(curve.m_pData[i], std::clamp(-1.0 + 6.0 * i / Points, 0.0, 4.0)) << i;

    // The response's flat top is drawn along the top of the plot, inside the
    // pass band 0.0650 .. 0.1950 and around its centre (500 points over 200
    // pixels, i / 1000 cycles per element at point i).
    const QImage image = form.Image1->pixmap().toImage();
    ASSERT_FALSE(image.isNull());
    int top = -1;
    std::vector<int> columns;
    // Searches downward for the first row with a black pixel and collects the black columns of
    // that row alone. They are gathered left to right, so front and back are its outermost
    // columns.
    for (int y = 0; y < image.height() && top < 0; ++y)
        for (int x = 0; x < image.width(); ++x)
            if ((image.pixel(x, y) & 0xFFFFFF) == 0)
            {
                top = y;
                columns.push_back(x);
            }
    ASSERT_GE(top, 0) << "no curve drawn";
    // Turns a frequency into a pixel column: 0.065 is point 65 and lands at about 26.1, and 0.195
    // lands at about 78.2. The checks allow one column for rounding.
    auto column = [](double f) { return f * 1000 * 200.0 / 499.0; };
    EXPECT_GE(columns.front(), column(0.065) - 1);
    EXPECT_LE(columns.back(), column(0.195) + 1);
    const double centre = column(BandPass(0.25).Centre());
    EXPECT_LE(columns.front(), centre);
    EXPECT_GE(columns.back(), centre);
}

struct ModulationCase
{
    int p1, p2;
};

class ModulationTest : public ProcessFormTest, public ::testing::WithParamInterface<ModulationCase>
{
};

// Which start phase 0..4 the result was made with, or -1: the result must be
// saved (1 + t1 m(i) sin(phi - i w)) clipped to 0 .. 4.
int MatchingPhase(const Block& result, const Block& saved, const Block& modulation, double t1,
                  double w)
{
    // The start phase is random and not reported, so it is recovered by trying the five whole
    // radians. A result that fits none of them gives -1, which fails the caller's check.
    for (int phi = 0; phi < 5; ++phi)
    {
        bool bAll = true;
        for (int i = 0; i < Points && bAll; ++i)
        {
            const double v =
                saved.m_pData[i] * (1 + t1 * modulation.m_pData[i] * std::sin(phi - i * w));
            bAll = std::fabs(result.m_pData[i] - std::clamp(v, 0.0, 4.0)) < 1e-7;
        }
        if (bAll) return phi;
    }
    return -1;
}

TEST_P(ModulationTest, MultipliesBySineWhoseDepthTheModulationCurveSets)
{
    const ModulationCase& c = GetParam();
    for (int i = 0; i < Points; ++i)
    {
        curve.m_pData[i] = 2.0 + 0.5 * std::sin(i / 900.0);
        // The ramp from 0 to 1 gives the points different depths, so a result that ignored the
        // modulation curve or used one depth throughout would match no phase.
        modulation.m_pData[i] = static_cast<double>(i) / (Points - 1);
    }
    const Block saved = curve;
    const double t1 = c.p1 / 20.0;
    // The rate runs from 1 to 1000 cycles per 44100 points on a logarithmic scale; position 5
    // gives 10^0.75, about 5.6.
    const double w = std::pow(10.0, 3 * c.p2 / 20.0) * 2 * Pi / 44100.0;
    Use(pkModulation, 0.0, 4.0, c.p1, c.p2 == 0 ? 1 : 0, 0);

    // Each application draws its start phase anew.
    std::set<int> phases;
    for (int round = 0; round < 12; ++round)
    {
        if (round == 0)
            Move2(c.p2);
        else
            Reapply();
        // Compares with the curve as it was bound, so an application that built on the previous
        // preview would fail from the second round on.
        const int phase = MatchingPhase(curve, saved, modulation, t1, w);
        ASSERT_GE(phase, 0) << "round " << round;
        phases.insert(phase);
    }
    // Two different phases in 12 rounds are enough. If the five were equally likely and
    // independent, all rounds would agree with a chance of 1 in 5^11, about 2e-8.
    EXPECT_GE(phases.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Positions, ModulationTest,
                         ::testing::Values(ModulationCase{10, 5}, ModulationCase{20, 0},
                                           ModulationCase{20, 20}, ModulationCase{5, 13}));

TEST_F(ProcessFormTest, ModulationWithoutDepthOrModulationOnlyClips)
{
    for (int i = 0; i < Points; ++i)
        curve.m_pData[i] = -0.5 + 5.0 * i / Points;
    Block clipped = curve;
    clipped.Clip(0.0, 4.0);

    modulation.Fill(1.0, 0, -1);
    Use(pkModulation, 0.0, 4.0, 1, 12);
    Move1(0);
    EXPECT_TRUE(SameElements(curve, clipped));

    // Starts the second half from the clipped curve; clipping it again changes nothing, so the
    // expected result stays the same.
    curve.CopyRange(clipped, 0, -1, 0);
    modulation.Fill(0.0, 0, -1);
    Use(pkModulation, 0.0, 4.0, 19, 12);
    Move1(20);
    EXPECT_TRUE(SameElements(curve, clipped));
}

// --- Preview, Apply, Cancel -------------------------------------------------------------------

class AwayAndBackTest : public ProcessFormTest, public ::testing::WithParamInterface<ProcessKind>
{
};

// Passes if each move recomputes from the bound curve, since smoothing or rippling a preview again
// would alter it further. Modulation is left out of the kinds because its random phase makes two
// runs differ.
TEST_P(AwayAndBackTest, TheSamePositionsGiveTheSameCurve)
{
    for (int i = 0; i < Points; ++i)
        curve.m_pData[i] = 2.5 + std::sin(i / 300.0) + 0.2 * std::sin(i / 7.0);
    Use(GetParam(), 1.5, 4.0, 4, 6);
    Move1(5);
    const Block first = curve;
    Move1(17);
    Move2(2);
    Move1(5);
    Move2(6);
    EXPECT_TRUE(SameElements(curve, first)) << GetParam();
}

INSTANTIATE_TEST_SUITE_P(Kinds, AwayAndBackTest,
                         ::testing::Values(pkSmoothing, pkRippling, pkConstant));

TEST_F(ProcessFormTest, ShowingAppliesTheOperationAtOnce)
{
    curve.Fill(0.3, 0, -1);
    Use(pkConstant, 0.0, 4.0, 20, 5, 3);
    // Drops whatever the setup recorded, so the log holds just the repaints caused by showing.
    repainted.clear();
    ShowForm();
    // Lets pending window events arrive first, so that a second application caused by them would
    // show up in the count below.
    QApplication::processEvents();
    EXPECT_EQ(curve.m_pData[0], 4.0);
    EXPECT_EQ(curve.m_pData[Points - 1], 4.0);
    EXPECT_EQ(repainted, std::vector<int>{3}) << "applied once on opening";

    // Activated anew while open: applied again.
    QEvent activate(QEvent::WindowActivate);
    // sendEvent delivers before it returns, so the repaint can be checked on the next line.
    QApplication::sendEvent(&form, &activate);
    EXPECT_EQ(repainted, (std::vector<int>{3, 3}));
}

// How a use of the dialog ends.
enum class Ending
{
    CancelButton,
    EscapeKey,
    CloseBox,
    ApplyButton,
    // EndingName indexes its list by these values, so a new ending must be added in the same place
    // in both.
    EnterKey,
};

class EndingTest : public ProcessFormTest, public ::testing::WithParamInterface<Ending>
{
};

// The tiny 1e-9 steps in the curve would expose a restore that loses low-order digits. Several
// moves are made before the ending, so cancelling has to go back past all the previews and not
// just the last one.
TEST_P(EndingTest, CancelRestoresBitForBitAndApplyKeepsThePreview)
{
    for (int i = 0; i < Points; ++i)
        curve.m_pData[i] = 2.0 + std::sin(i * 0.001) + 1e-9 * (i % 3);
    const Block original = curve;
    Use(pkRippling, 1.5, 4.0, 5, 5, 1);
    ShowForm();
    Move1(9);
    Move2(17);
    Move1(3);
    const Block preview = curve;
    // Without a visible change, the comparisons after the ending could not tell a restored curve
    // from a kept one.
    ASSERT_FALSE(SameElements(preview, original));
    repainted.clear();

    bool bApply = false;
    switch (GetParam())
    {
    case Ending::CancelButton:
        QTest::mouseClick(form.findChild<QPushButton*>("CancelButton"), Qt::LeftButton);
        break;
    case Ending::EscapeKey:
        QTest::keyClick(&form, Qt::Key_Escape);
        break;
    case Ending::CloseBox:
        form.close(); // what the window's close box asks for
        break;
    case Ending::ApplyButton:
        QTest::mouseClick(form.findChild<QPushButton*>("ApplyButton"), Qt::LeftButton);
        bApply = true;
        break;
    case Ending::EnterKey:
        // The key goes to the form and not to a button, so it is the default button that must
        // answer it.
        QTest::keyClick(&form, Qt::Key_Return);
        bApply = true;
        break;
    }
    EXPECT_FALSE(form.isVisible());
    if (bApply)
    {
        EXPECT_EQ(form.result(), TProcessForm::ApplyResult);
        EXPECT_TRUE(SameElements(curve, preview));
    }
    else
    {
        EXPECT_EQ(form.result(), TProcessForm::CancelResult);
        EXPECT_TRUE(SameElements(curve, original));
        // Cancelling must redraw the graph once, as it still shows the preview.
        EXPECT_EQ(repainted, std::vector<int>{1});
    }
}

std::string EndingName(const ::testing::TestParamInfo<Ending>& info)
{
    const char* const names[] = {"CancelButton", "EscapeKey", "CloseBox", "ApplyButton",
                                 "EnterKey"};
    return names[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Endings, EndingTest,
                         ::testing::Values(Ending::CancelButton, Ending::EscapeKey,
                                           Ending::CloseBox, Ending::ApplyButton, Ending::EnterKey),
                         EndingName);

// The second use binds without Use, which would overwrite the positions under test. TrackBar2 is
// hidden for this operation, yet it must keep its value too.
TEST_F(ProcessFormTest, TrackBarsKeepTheirPositionsBetweenUses)
{
    curve.Fill(1.0, 0, -1);
    Use(pkConstant, 0.0, 4.0, 5, 5, 0);
    ShowForm();
    Move1(12);
    Move2(3);
    form.done(TProcessForm::ApplyResult);

    form.SetCurve(curve, nullptr);
    form.SetOperation(pkConstant, 0);
    form.SetRange(0.0, 1.0);
    ShowForm();
    EXPECT_EQ(form.TrackBar1->value(), 12);
    EXPECT_EQ(form.TrackBar2->value(), 3);
    // Showing alone applies the kept position: 12 / 20 of the range 0 to 1 is 0.6.
    EXPECT_DOUBLE_EQ(curve.m_pData[0], 0.6);
}

} // namespace
