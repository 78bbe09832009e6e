/*
 * Computes frames, widths and drop positions from plain numbers and keeps no state. arrange()
 * walks the items with a running position p along the layout's direction; for a drop,
 * insertionIndex() turns the pointer into an index and dropLine() turns that index into the line
 * to draw.
 */
#include "ZezezIR/tabs/TabsLayout.h"

#include <algorithm>

namespace zezezir::TabsLayout {

namespace {

constexpr double kMaxRowWidth = 220;
constexpr double kMinRowWidth = 110;
constexpr double kStripReserve = 140; // the strip's insets and the window's own edges
constexpr double kOtherItemWidth = 40;
constexpr double kRowGap = 4;
constexpr double kLineThickness = 2;

} // namespace

Insets insets(bool vertical) {
    return vertical ? Insets{4, 8, 8, 8} : Insets{6, 0, 2, 6};
}

Arranged arrange(const std::vector<Item>& items, Size visible, bool vertical) {
    const Insets in = insets(vertical);
    Arranged out;
    double p = vertical ? in.top : in.left;
    for (const Item& item : items) {
        Size size = item.natural;
        if (item.kind == Kind::Separator) {
            size = {0, kSeparatorHeight};
        }
        if (vertical) {
            const double available = visible.width - in.left - in.right;
            const double width =
                item.kind == Kind::Other ? std::min(size.width, available) : available;
            out.frames.push_back({in.left, p, width, size.height});
            p += size.height + kSpacing;
        } else {
            // Centred in what the insets leave: 28 high in a 36 strip gives 6 + (36 - 6 - 2 - 28)
            // / 2 = 6. A taller item stays at the top inset.
            const double y =
                in.top + std::max(0.0, (visible.height - in.top - in.bottom - size.height) / 2);
            out.frames.push_back({p, y, size.width, size.height});
            p += size.width + kSpacing;
        }
    }
    out.extent = vertical ? Size{visible.width, std::max(visible.height, p + in.bottom)}
                          : Size{std::max(visible.width, p + in.right), visible.height};
    return out;
}

// At 1280 wide with 5 rows and 2 others the share is (1280 - 140 - 80) / 5 - 4 = 208; with 10 rows
// it is 102, so the minimum of 110 holds.
double stripRowWidth(double windowWidth, int rows, int others) {
    const double share =
        (windowWidth - kStripReserve - kOtherItemWidth * others) / std::max(rows, 1) - kRowGap;
    return std::min(kMaxRowWidth, std::max(kMinRowWidth, share));
}

// A point exactly on a middle counts as past it.
int insertionIndex(const std::vector<Rect>& rows, double x, double y, bool vertical) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (vertical ? y < rows[i].midY() : x < rows[i].midX()) {
            return int(i);
        }
    }
    return int(rows.size());
}

std::optional<Rect> dropLine(const std::vector<Rect>& rows, int index, bool vertical) {
    if (rows.empty()) {
        return std::nullopt;
    }
    // A negative index counts as past the end too.
    const bool after = index < 0 || std::size_t(index) >= rows.size();
    const Rect& row = after ? rows.back() : rows[std::size_t(index)];
    if (vertical) {
        const double edge = after ? row.y + row.height : row.y;
        // One point back, so the 2-point line straddles the edge.
        return Rect{row.x, edge - 1, row.width, kLineThickness};
    }
    const double edge = after ? row.x + row.width : row.x;
    return Rect{edge - 1, row.y, kLineThickness, row.height};
}

bool inPinZone(double y, const Rect& newTabButton) {
    return y < newTabButton.midY();
}

} // namespace zezezir::TabsLayout
