/*
 * Checks the tab bar's geometry on plain rectangles, without a window or a widget. Item kinds and
 * sizes go in, and frames and the scrollable extent come out, for the sidebar (vertical) and the
 * strip. The drag helpers are chained as in a drop: a pointer position gives an insertion index,
 * and that index gives the line to draw.
 */
#include "ZezezIR/tabs/TabsLayout.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

namespace L = zezezir::TabsLayout;
using L::Kind;
using L::Rect;

TEST(TabsLayoutTest, StripRowsShareAWidthBetween110And220) {
    struct Case {
        double window;
        int rows;
        int others;
        double width;
    };
    // Width is (window - 140 - 40 * others) / rows - 4, then held between 110 and 220. Twenty rows
    // give 1100 / 20 - 4 = 51, which is raised to 110.
    const Case cases[] = {
        {1280, 5, 1, 216},  // (1280 - 140 - 40) / 5 - 4
        {1280, 1, 1, 220},  // one tab takes the most a row may
        {1280, 20, 1, 110}, // many tabs stop at the least and scroll
        {1280, 0, 1, 220},  // no rows: divided by one
        {1280, 6, 3, 166},  // two compact rows and "+": (1280 - 140 - 120) / 6 - 4
        {800, 4, 2, 141},   // (800 - 140 - 80) / 4 - 4
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.window << " " << c.rows << " " << c.others);
        EXPECT_DOUBLE_EQ(L::stripRowWidth(c.window, c.rows, c.others), c.width);
    }
}

TEST(TabsLayoutTest, SidebarStacksFullWidthRowsAndNaturalSizedOthers) {
    const std::vector<L::Item> items = {
        {Kind::Other, {60, 17}},  // the Space's name
        {Kind::Row, {160, 30}},   // a pinned row
        {Kind::Separator, {}},    // under the pinned rows
        {Kind::Other, {400, 24}}, // a button wider than the sidebar
        {Kind::Row, {160, 30}},
    };
    const auto arranged = L::arrange(items, {240, 600}, true);
    // Down the sidebar, y starts at 4 and grows by the item's height plus 2: 4 + 17 + 2 = 23, then
    // 23 + 30 + 2 = 55. Rows fill 240 - 2 * 8 = 224; the 400 wide button is cut to that, while the
    // 60 wide label keeps its own width.
    const std::vector<Rect> expected = {
        {8, 4, 60, 17}, {8, 23, 224, 30}, {8, 55, 224, 9}, {8, 66, 224, 24}, {8, 92, 224, 30},
    };
    EXPECT_EQ(arranged.frames, expected);
    EXPECT_EQ(arranged.extent, (L::Size{240, 600})) << "never smaller than the visible area";

    const auto tall =
        L::arrange(std::vector<L::Item>(30, {Kind::Row, {160, 30}}), {240, 300}, true);
    EXPECT_DOUBLE_EQ(tall.extent.height, 4 + 30 * 32 + 8)
        << "one spacing after the last item, then the bottom inset";
}

TEST(TabsLayoutTest, StripPlacesItemsLeftToRightCentredAcross) {
    const std::vector<L::Item> items = {
        {Kind::Row, {40, 28}}, // a compact pinned row
        {Kind::Row, {216, 28}},
        {Kind::Separator, {}},   // no width in the strip
        {Kind::Other, {30, 20}}, // "+"
    };
    const auto arranged = L::arrange(items, {1000, 36}, false);
    // Along the strip, x grows by width plus 2, even after the separator of no width: 260 + 0 + 2
    // = 262. Items lower than 28 are centred in the rows' band, so the 9 high separator sits (28 -
    // 9) / 2 = 9.5 below its top.
    const std::vector<Rect> expected = {
        {0, 6, 40, 28},
        {42, 6, 216, 28},
        {260, 6 + 9.5, 0, 9},
        {262, 6 + 4, 30, 20},
    };
    EXPECT_EQ(arranged.frames, expected);
    EXPECT_EQ(arranged.extent, (L::Size{1000, 36}));
    const auto wide =
        L::arrange(std::vector<L::Item>(20, {Kind::Row, {110, 28}}), {1000, 36}, false);
    EXPECT_DOUBLE_EQ(wide.extent.width, 20 * 112 + 6) << "rows past the visible area scroll";
}

TEST(TabsLayoutTest, InsertionIndexAndDropLineFollowTheRowMiddles) {
    const std::vector<Rect> sidebar = {{8, 40, 224, 30}, {8, 72, 224, 30}, {8, 104, 224, 30}};
    const std::vector<Rect> strip = {{0, 6, 40, 28}, {42, 6, 216, 28}, {260, 6, 216, 28}};
    struct Case {
        bool vertical;
        double x, y;
        int index;
        Rect line;
    };
    // The first sidebar row's middle is 40 + 15 = 55, so y 41 gives index 0 and y 56 gives 1. The
    // second strip row's middle is 42 + 108 = 150. The line is 2 thick and starts 1 before the row
    // at the index, or 1 before the last row's end: 104 + 30 - 1 = 133.
    const Case cases[] = {
        {true, 50, 41, 0, {8, 39, 224, 2}},   // upper half of the first row
        {true, 50, 56, 1, {8, 71, 224, 2}},   // lower half: after it
        {true, 50, 118, 2, {8, 103, 224, 2}}, // the last row's upper half
        {true, 50, 500, 3, {8, 133, 224, 2}}, // past the last row: after it
        {false, 10, 20, 0, {-1, 6, 2, 28}},     {false, 149, 20, 1, {41, 6, 2, 28}},
        {false, 150.5, 20, 2, {259, 6, 2, 28}}, {false, 900, 20, 3, {475, 6, 2, 28}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << (c.vertical ? "sidebar " : "strip ") << c.x << "," << c.y);
        const auto& rows = c.vertical ? sidebar : strip;
        const int index = L::insertionIndex(rows, c.x, c.y, c.vertical);
        EXPECT_EQ(index, c.index);
        EXPECT_EQ(L::dropLine(rows, index, c.vertical), c.line);
    }
    EXPECT_EQ(L::insertionIndex({}, 5, 5, true), 0);
    EXPECT_EQ(L::dropLine({}, 0, true), std::nullopt) << "no rows, no line";
}

TEST(TabsLayoutTest, PinZoneIsAboveTheMiddleOfTheNewTabButton) {
    const Rect newTab{8, 100, 224, 24}; // middle at 112
    EXPECT_TRUE(L::inPinZone(50, newTab));
    EXPECT_TRUE(L::inPinZone(111.9, newTab));
    // The middle itself already counts as below, so exactly 112 doesn't pin.
    EXPECT_FALSE(L::inPinZone(112, newTab));
    EXPECT_FALSE(L::inPinZone(300, newTab));
}

} // namespace
