#pragma once

#include "ZezezIR/window/WindowTabs.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zezezir {

// The widget-free rules of the window's tab commands: which tab a menu names, which tabs a
// group close takes, which tab a number picks, which Space a step reaches and where the
// peek page floats.
namespace TabCommands {

using TabRef = WindowTabs::TabRef;

// A tab's address when it can be pinned, copied or opened elsewhere: a page that is not
// one of the app's own; none otherwise.
std::optional<std::string> pinnableAddress(const Tab& tab);

// The tab a menu item names by id: a tab of this window; id 0 names none, and then
// `orCurrent` falls back to the current tab. An id of no tab here names none.
TabRef menuTab(const WindowTabs& tabs, std::uint64_t id, bool orCurrent);

// The tabs "Close Other Tabs" (or, with `toRight`, "Close Tabs to the Right") closes when
// `kept` stays: the unpinned visible tabs the range gives, in order; none when `kept` is
// not visible.
std::vector<TabRef> closeVictims(const std::vector<TabRef>& visible, const TabRef& kept,
                                 bool toRight);

// The index of tab number `n` (1-based; 9 is the last) among `count` tabs; none outside.
std::optional<std::size_t> tabNumber(int n, std::size_t count);

// The Space a step of +1 or -1 from `current` reaches, wrapping both ways; a Space not in
// the list counts as the first. None with fewer than two Spaces.
std::optional<std::string> stepSpace(const std::vector<std::string>& spaces,
                                     const std::string& current, int step);

struct Frame {
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Frame&) const = default;
};

// The peek page's frame over a window area of this size: 72% of its width and 76% of its
// height, centred.
Frame peekFrame(double width, double height);

// The peek header's title: the tab's title, else the host of its address, else empty.
std::string peekTitle(const Tab& tab);

} // namespace TabCommands

} // namespace zezezir
