/*
 * Answers questions about a window's tabs and Spaces from the arguments alone: it picks tabs,
 * indexes, Spaces, a frame or a title and changes nothing itself. Cases without an answer come
 * back as an empty optional, a null tab, an empty list or an empty string, so callers test the
 * result before acting on it.
 */
#include "ZezezIR/window/TabCommands.h"

#include "ObletCore/library/TabRange.h"
#include "ZezezIR/app/Url.h"
#include "ZezezIR/scheme/HomePage.h"

#include <algorithm>

namespace zezezir::TabCommands {

std::optional<std::string> pinnableAddress(const Tab& tab) {
    auto url = tab.url();
    if (!url || HomePage::isInternal(*url)) {
        return std::nullopt;
    }
    return url;
}

TabRef menuTab(const WindowTabs& tabs, std::uint64_t id, bool orCurrent) {
    if (id == 0) {
        return orCurrent ? tabs.current() : nullptr;
    }
    for (const auto& tab : tabs.all()) {
        if (tab->id == id) {
            return tab;
        }
    }
    return nullptr;
}

std::vector<TabRef> closeVictims(const std::vector<TabRef>& visible, const TabRef& kept,
                                 bool toRight) {
    auto at = std::find(visible.begin(), visible.end(), kept);
    if (!kept || at == visible.end()) {
        return {};
    }
    // The range works on positions in `visible`, so its indexes are only good for this list.
    const int index = int(at - visible.begin());
    const int count = int(visible.size());
    std::vector<TabRef> victims;
    for (int i :
         toRight ? oblet::TabRange::right(index, count) : oblet::TabRange::others(index, count)) {
        if (!visible[std::size_t(i)]->pinned) {
            victims.push_back(visible[std::size_t(i)]);
        }
    }
    return victims;
}

std::optional<std::size_t> tabNumber(int n, std::size_t count) {
    // With 12 tabs, 9 gives index 11 and 8 gives index 7. With no tabs 9 becomes 0, which the
    // range check below turns away.
    const int number = n == 9 ? int(count) : n;
    if (number < 1 || number > int(count)) {
        return std::nullopt;
    }
    return std::size_t(number - 1);
}

std::optional<std::string> stepSpace(const std::vector<std::string>& spaces,
                                     const std::string& current, int step) {
    const int count = int(spaces.size());
    if (count < 2) {
        return std::nullopt;
    }
    auto at = std::find(spaces.begin(), spaces.end(), current);
    const int index = at == spaces.end() ? 0 : int(at - spaces.begin());
    // The remainder of a negative number is negative in C++, hence the second addition. From index
    // 0 of 3 a step of -1 gives (-1 + 3) % 3 = 2, the last Space.
    return spaces[std::size_t(((index + step) % count + count) % count)];
}

Frame peekFrame(double width, double height) {
    // An area of 1000 by 500 gives a frame of 720 by 380 at (140, 60).
    const double w = width * 0.72;
    const double h = height * 0.76;
    return {(width - w) / 2, (height - h) / 2, w, h};
}

std::string peekTitle(const Tab& tab) {
    if (std::string title = tab.title(); !title.empty()) {
        return title;
    }
    const auto url = tab.url();
    const auto host = url ? Url::host(*url) : std::nullopt;
    return host.value_or(std::string());
}

} // namespace zezezir::TabCommands
