#pragma once

#include <optional>
#include <vector>

// Where the tab strip and the sidebar put their items, as frame arithmetic without any
// widget: the rows view's frames, the strip's row width, and where a dragged tab lands.
// Coordinates grow rightwards and downwards from the rows view's top-left corner.
namespace zezezir::TabsLayout {

struct Size {
    double width = 0;
    double height = 0;
    bool operator==(const Size&) const = default;
};

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    double midX() const { return x + width / 2; }
    double midY() const { return y + height / 2; }
    bool operator==(const Rect&) const = default;
};

struct Insets {
    double top = 0;
    double left = 0;
    double bottom = 0;
    double right = 0;
};

inline constexpr double kSpacing = 2;           // gap after each item
inline constexpr double kRowHeightSidebar = 30; // a row that sits in the sidebar
inline constexpr double kRowHeightStrip = 28;   // a row of the top strip
inline constexpr double kSeparatorHeight = 9;   // the line under the pinned rows
inline constexpr double kCompactWidth = 40;     // a pinned row of the strip, icon only
inline constexpr double kInitialRowWidth = 160; // until the strip sets one
inline constexpr double kStripHeight = 36;      // the strip's own height
inline constexpr double kSidebarTop = 6;        // above the sidebar's scrolled rows

enum class Kind {
    Row,       // a tab row: its preferred width, its layout's height
    Separator, // height kSeparatorHeight, no width in the strip, full width in the sidebar
    Other,     // anything else at its natural size
};

struct Item {
    Kind kind = Kind::Other;
    Size natural; // for a row: (preferred width, row height)
};

struct Arranged {
    std::vector<Rect> frames; // one per item, in order
    Size extent;              // the rows view's own size
};

// The margins inside the rows view of each layout.
Insets insets(bool vertical);

// Stacks the items top to bottom (vertical) or left to right, in a visible area of
// `visible`: sidebar items take the whole width (rows and separators) or at most it; strip
// items are centred across. The extent counts one spacing after the last item and is
// never smaller than the visible area.
Arranged arrange(const std::vector<Item>& items, Size visible, bool vertical);

// The one width the strip gives its full rows: min(220, max(110, (W - 140 - 40 k) /
// max(rows, 1) - 4)) for a window W wide with `others` other items (compact rows, the
// Space menu, the "+" button).
double stripRowWidth(double windowWidth, int rows, int others);

// Where a tab dropped at (x, y) goes among the tab rows' frames, in shown order: before
// the first row whose middle lies below (sidebar) or right of (strip) the point; the row
// count when none does.
int insertionIndex(const std::vector<Rect>& rows, double x, double y, bool vertical);

// The 2-point line that shows that index: at the leading edge of the row at the index,
// or the trailing edge of the last row past the end; none without rows.
std::optional<Rect> dropLine(const std::vector<Rect>& rows, int index, bool vertical);

// A sidebar drop above the middle of the New Tab button pins the tab.
bool inPinZone(double y, const Rect& newTabButton);

} // namespace zezezir::TabsLayout
