#pragma once

#include "ZezezIR/tabs/Tab.h"

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zezezir {

// Which tabs a window holds and shows, without any widget: the tab order, the current
// tab, the current Space, the tab last shown per Space and the split pair.
class WindowTabs final {
public:
    using TabRef = std::shared_ptr<Tab>;
    using Pair = std::pair<TabRef, TabRef>; // left, right

    struct Selection {
        bool spaceChanged = false;
        TabRef previous; // the tab that was current before; none when there was none
    };

    explicit WindowTabs(std::string space) : currentSpace(std::move(space)) {}

    // Runs after every change of the tabs, their order, the current tab or Space, or the
    // split: whatever follows the tab list (the window's action states) learns of each one,
    // also of those without a new selection.
    void onChange(std::function<void()> listener) { changed = std::move(listener); }

    const std::vector<TabRef>& all() const { return tabs; }
    const TabRef& current() const { return currentTab; }
    const std::string& space() const { return currentSpace; }
    void setSpace(std::string space) {
        currentSpace = std::move(space);
        notify();
    }
    // The tab last shown in a Space; none when it was never shown or has left the window.
    TabRef lastShown(const std::string& space) const;
    const std::optional<Pair>& split() const { return splitPair; }

    bool contains(const Tab& tab) const;
    // Right after `after` when that is one of the tabs, else at the end.
    void insert(TabRef tab, const Tab* after);
    // The tabs of the current Space: pinned ones first, each group in window order.
    std::vector<TabRef> visible() const;

    // Makes the tab current, following it into its Space and stamping the tab left and the
    // tab shown; none (and no change) when the tab is not in the window.
    std::optional<Selection> select(const TabRef& tab, Tab::Clock::time_point now);

    // Takes a tab out; none (and no change) when it is not here. When it was the current
    // tab, the answer holds the tab to show instead: its opener when that is in the same
    // Space, else the next tab of the Space, else the one before; an empty answer otherwise.
    // A split that held it ends.
    std::optional<TabRef> remove(const TabRef& tab);

    // Moves a tab dragged within the current Space to insertion index `at` of the visible
    // tabs (0 before the first, their count after the last). Whether it ends up pinned is
    // the tab order's rule, or `pinZone` where the strip tells it; never without `canPin`.
    // The other Spaces' tabs keep their order, before this Space's. None (and no change)
    // for a tab that is not visible; else the pin decision, which the caller applies.
    std::optional<bool> drop(const TabRef& tab, int at, std::optional<bool> pinZone, bool canPin);

    // Makes `space` current (stamping the tab left) and answers the tab to show there: the
    // one last shown in it, else the most recently active (the first on equal times);
    // none when the Space has no tab.
    TabRef enterSpace(const std::string& space, Tab::Clock::time_point now);

    // Pairs two different tabs of the window, moving the right one into the left one's
    // Space; false (and no change) otherwise.
    bool setSplit(const TabRef& left, const TabRef& right);
    // False when there was no split.
    bool closeSplit();

    // The visible tab that stands in for `tab`: the one at its place among the others
    // (or at `index` when it is not visible), else the last; none without another.
    TabRef neighbour(const Tab& tab, std::optional<std::size_t> index) const;

    struct Move {
        bool wasCurrent = false;
        bool splitEnded = false;
        TabRef next; // the tab to show instead when it was current; none when none is left
    };
    // Puts a tab of the window into another Space, ending a split that held it; the
    // current tab stops being current (the window shows `next`, else a new tab) and the
    // window stays in its Space. None (and no change) for a tab not here or already there.
    std::optional<Move> moveToSpace(const TabRef& tab, const std::string& space);

    // Keeps every tab and the window in a Space that still exists: a tab of a Space not in
    // `spaces` moves to the first of them, and so does the window. True when the window's
    // own Space was gone. An empty list changes nothing.
    bool keepToSpaces(const std::vector<std::string>& spaces);

    // What the page area shows: both split tabs when the current tab is one of a split
    // whose tabs are both still here, else the current tab alone; empty without one.
    std::vector<TabRef> shownTabs() const;

private:
    void notify() const {
        if (changed) {
            changed();
        }
    }

    std::function<void()> changed;
    std::vector<TabRef> tabs; // every tab of every Space, in window order
    TabRef currentTab;
    std::string currentSpace;
    std::map<std::string, std::weak_ptr<Tab>> shownPerSpace;
    std::optional<Pair> splitPair;
};

} // namespace zezezir
