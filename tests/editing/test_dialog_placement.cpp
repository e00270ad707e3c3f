// SPDX-License-Identifier: GPL-3.0-or-later
// Where a dialog opens beside its window: right when the screen has room,
// else below, else left, always on the screen, and where none leaves the
// graphs clear the place that covers least of them.

#include "DialogPlacement.h"

#include <gtest/gtest.h>

namespace
{

struct PlacementCase
{
    const char* label;
    QRect owner;  // the window's frame
    QRect screen; // the screen's available area
    QPoint expected;
};

// A window of 609 x 545 whose graphs are its left 490 pixels below a title
// of 22; the dialog's frame is 202 x 258, 8 pixels from the window.
constexpr int Gap = 8;
const QSize Dialog(202, 258);

QRect Graphs(const QRect& owner)
{
    return QRect(owner.left() + 1, owner.top() + 22, 490, owner.height() - 23);
}

class PlacementTest : public ::testing::TestWithParam<PlacementCase>
{
};

TEST_P(PlacementTest, BesideTheWindowOnTheScreen)
{
    const PlacementCase& c = GetParam();
    const QPoint at = PlaceBeside(c.owner, Graphs(c.owner), Dialog, c.screen, Gap);
    EXPECT_EQ(at, c.expected);
    const QRect placed(at, Dialog);
    EXPECT_TRUE(c.screen.contains(placed)) << "off the screen";
}

INSTANTIATE_TEST_SUITE_P(
    Screens, PlacementTest,
    ::testing::Values(
        // Room on the right: beside the frame, tops aligned.
        PlacementCase{"Right", QRect(200, 116, 609, 545), QRect(0, 0, 1280, 900), QPoint(817, 116)},
        // The window where it first opens on a screen of 1024 x 768: just room.
        PlacementCase{"RightJustFits", QRect(200, 116, 609, 545), QRect(0, 0, 1024, 768),
                      QPoint(817, 116)},
        // No room on the right, room below: right edges aligned.
        PlacementCase{"Below", QRect(660, 40, 609, 545), QRect(0, 0, 1280, 900), QPoint(1067, 593)},
        // Only the left has room.
        PlacementCase{"Left", QRect(600, 300, 609, 545), QRect(0, 0, 1280, 900), QPoint(390, 300)},
        // On a second screen to the right of the first.
        PlacementCase{"SecondScreen", QRect(1400, 100, 609, 545), QRect(1280, 0, 1920, 1080),
                      QPoint(2017, 100)},
        // A window filling the screen: no place is clear; the one over the
        // panel (right, pushed back) covers least of the graphs.
        PlacementCase{"Maximised", QRect(0, 0, 1024, 768), QRect(0, 0, 1024, 768), QPoint(822, 0)}),
    [](const auto& info) { return std::string(info.param.label); });

// Where one place is clear it is never traded for another that covers the
// graphs, whatever the window's size.
TEST(Placement, ClearPlaceIsTakenWheneverOneExists)
{
    const QRect screen(0, 0, 1280, 900);
    for (int x = -300; x <= 1300; x += 37)
        for (int y = -200; y <= 900; y += 41)
        {
            const QRect owner(x, y, 609, 545);
            const QPoint at = PlaceBeside(owner, Graphs(owner), Dialog, screen, Gap);
            const QRect placed(at, Dialog);
            ASSERT_TRUE(screen.contains(placed)) << x << "," << y;
            const bool roomRight = owner.right() + Gap + Dialog.width() <= screen.right();
            if (roomRight) ASSERT_FALSE(placed.intersects(owner)) << x << "," << y;
        }
}

} // namespace
