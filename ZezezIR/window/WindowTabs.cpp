/*
 * Keeps one list with the tabs of all Spaces and derives what is on view by filtering it by the
 * current Space. Changing methods update the state and then run the listener; calls that are
 * refused return early without it. Removing, moving or entering a Space only proposes the tab to
 * show next, and the caller passes that to select, which makes it current. The memory of the last
 * tab per Space is weak and is checked again when read, so it needs no clean-up when tabs leave.
 */
#include "ZezezIR/window/WindowTabs.h"

#include "ObletCore/library/TabOrder.h"

#include <algorithm>

namespace zezezir {

WindowTabs::TabRef WindowTabs::lastShown(const std::string& space) const {
    auto it = shownPerSpace.find(space);
    if (it == shownPerSpace.end()) {
        return nullptr;
    }
    TabRef tab = it->second.lock();
    // A tab that has left this window may still be alive elsewhere, so a successful lock is not
    // enough. The tab's Space is not compared here; enterSpace does that.
    return tab && contains(*tab) ? tab : nullptr;
}

bool WindowTabs::contains(const Tab& tab) const {
    return std::any_of(tabs.begin(), tabs.end(), [&](const TabRef& t) { return t.get() == &tab; });
}

void WindowTabs::insert(TabRef tab, const Tab* after) {
    // A null or foreign `after` matches nothing, which leads to the end of the list.
    auto at = std::find_if(tabs.begin(), tabs.end(),
                           [&](const TabRef& t) { return after && t.get() == after; });
    tabs.insert(at == tabs.end() ? tabs.end() : at + 1, std::move(tab));
    notify();
}

std::vector<WindowTabs::TabRef> WindowTabs::visible() const {
    std::vector<TabRef> shown;
    for (const auto& tab : tabs) {
        if (tab->space == currentSpace && tab->pinned) {
            shown.push_back(tab);
        }
    }
    for (const auto& tab : tabs) {
        if (tab->space == currentSpace && !tab->pinned) {
            shown.push_back(tab);
        }
    }
    return shown;
}

std::optional<WindowTabs::TabRef> WindowTabs::remove(const TabRef& tab) {
    auto it = std::find(tabs.begin(), tabs.end(), tab);
    if (!tab || it == tabs.end()) {
        return std::nullopt;
    }
    // Stays null when a tab other than the current one is removed, or when no other is left. That
    // differs from the nullopt above, which means the tab was not here.
    TabRef next;
    if (tab == currentTab) {
        // The successor has to be found before the erase below, while the tab still has a place
        // among its neighbours. In A, B, C without openers, closing B gives C and closing C gives
        // B.
        const auto shown = visible();
        auto at = std::find(shown.begin(), shown.end(), tab);
        auto opener = tab->opener.lock();
        if (opener && opener != tab && contains(*opener) && opener->space == tab->space) {
            next = opener;
        } else if (at != shown.end() && at + 1 != shown.end()) {
            next = *(at + 1);
        } else if (at != shown.end() && at != shown.begin()) {
            next = *(at - 1);
        }
        currentTab = nullptr;
    }
    if (splitPair && (splitPair->first == tab || splitPair->second == tab)) {
        splitPair.reset();
    }
    tabs.erase(it);
    notify();
    return next;
}

std::optional<WindowTabs::Selection> WindowTabs::select(const TabRef& tab,
                                                        Tab::Clock::time_point now) {
    if (!tab || !contains(*tab)) {
        return std::nullopt;
    }
    Selection selection;
    if (tab->space != currentSpace) {
        currentSpace = tab->space;
        selection.spaceChanged = true;
    }
    // Read before currentTab is overwritten. Selecting the tab that is already current reports
    // that same tab as previous.
    selection.previous = currentTab;
    if (currentTab) {
        currentTab->lastActive = now;
    }
    currentTab = tab;
    tab->lastActive = now;
    // currentSpace already follows the tab at this point, so the entry lands under the tab's own
    // Space.
    shownPerSpace[currentSpace] = tab;
    notify();
    return selection;
}

std::optional<bool> WindowTabs::drop(const TabRef& tab, int at, std::optional<bool> pinZone,
                                     bool canPin) {
    const std::vector<TabRef> shown = visible();
    auto found = std::find(shown.begin(), shown.end(), tab);
    if (!tab || found == shown.end()) {
        return std::nullopt;
    }
    std::vector<int> order(shown.size());
    // Tabs are passed to the order rule as their indexes in `shown`, and its answer is mapped back
    // through the same list.
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i] = int(i);
    }
    const int pinnedCount =
        int(std::count_if(shown.begin(), shown.end(), [](const TabRef& t) { return t->pinned; }));
    const auto decision =
        oblet::TabOrder::drop(order, pinnedCount, int(found - shown.begin()), at, canPin);
    // A pin zone overrides the decided pin state but not the decided position, so the two can
    // disagree; the clamping below settles that.
    const bool pin = pinZone ? *pinZone && canPin : decision.pinned;

    std::vector<TabRef> pinnedRest, unpinnedRest;
    std::size_t position = 0;
    for (std::size_t i = 0; i < decision.order.size(); ++i) {
        const TabRef& t = shown[std::size_t(decision.order[i])];
        if (t == tab) {
            position = i;
        } else {
            (t->pinned ? pinnedRest : unpinnedRest).push_back(t);
        }
    }
    std::vector<TabRef> arranged = pinnedRest;
    if (pin) {
        // At most the end of the pinned section: with two other pinned tabs, a decided position of
        // 3 becomes 2.
        arranged.insert(arranged.begin() + std::ptrdiff_t(std::min(position, pinnedRest.size())),
                        tab);
        arranged.insert(arranged.end(), unpinnedRest.begin(), unpinnedRest.end());
    } else {
        // Never inside the pinned section.
        arranged.insert(arranged.end(), unpinnedRest.begin(), unpinnedRest.end());
        // With two pinned tabs and one other, a decided position of 0 is raised to 2, right behind
        // the pinned ones.
        const std::size_t at = std::max(std::min(position, arranged.size()), pinnedRest.size());
        arranged.insert(arranged.begin() + std::ptrdiff_t(at), tab);
    }
    std::vector<TabRef> reordered;
    for (const auto& t : tabs) {
        if (t->space != currentSpace) {
            reordered.push_back(t);
        }
    }
    reordered.insert(reordered.end(), arranged.begin(), arranged.end());
    tabs = std::move(reordered);
    notify();
    // The flag on the tab is not written here, so visible() groups the tab by its old state until
    // the caller sets it.
    return pin;
}

WindowTabs::TabRef WindowTabs::enterSpace(const std::string& space, Tab::Clock::time_point now) {
    if (currentTab) {
        currentTab->lastActive = now;
    }
    // Must come before visible(), which filters by it. The current tab stays as it was until the
    // caller selects the answer, and that select then reports no Space change.
    currentSpace = space;
    notify();
    const std::vector<TabRef> candidates = visible();
    // The remembered tab may since have been moved to another Space, so it counts only when it is
    // among the candidates.
    if (TabRef last = lastShown(space);
        last && std::find(candidates.begin(), candidates.end(), last) != candidates.end()) {
        return last;
    }
    TabRef latest;
    for (const auto& t : candidates) {
        if (!latest || t->lastActive > latest->lastActive) {
            latest = t;
        }
    }
    return latest;
}

bool WindowTabs::setSplit(const TabRef& left, const TabRef& right) {
    if (!left || !right || left == right || !contains(*left) || !contains(*right)) {
        return false;
    }
    right->space = left->space;
    // Replaces a pair that was there before; its tabs stay in the window.
    splitPair = Pair(left, right);
    notify();
    return true;
}

bool WindowTabs::closeSplit() {
    if (!splitPair) {
        return false;
    }
    splitPair.reset();
    notify();
    return true;
}

WindowTabs::TabRef WindowTabs::neighbour(const Tab& tab, std::optional<std::size_t> index) const {
    std::vector<TabRef> rest;
    std::optional<std::size_t> position;
    const auto shown = visible();
    for (std::size_t i = 0; i < shown.size(); ++i) {
        if (shown[i].get() == &tab) {
            position = i;
        } else {
            rest.push_back(shown[i]);
        }
    }
    // Also guards the size() - 1 below, which would wrap round on an empty list.
    if (rest.empty()) {
        return nullptr;
    }
    // The place the tab held now belongs to the one after it: for B in A, B, C the rest is A, C
    // and position 1 gives C. For C, position 2 is cut to 1 and gives B.
    return rest[std::min(rest.size() - 1, position.value_or(index.value_or(0)))];
}

std::optional<WindowTabs::Move> WindowTabs::moveToSpace(const TabRef& tab,
                                                        const std::string& space) {
    if (!tab || !contains(*tab) || tab->space == space) {
        return std::nullopt;
    }
    Move move;
    if (splitPair && (splitPair->first == tab || splitPair->second == tab)) {
        splitPair.reset();
        move.splitEnded = true;
    }
    if (tab == currentTab) {
        move.wasCurrent = true;
        // Asked before the Space is changed below; afterwards the tab would no longer be visible
        // and its position would be lost.
        move.next = neighbour(*tab, std::nullopt);
        currentTab = nullptr;
    }
    tab->space = space;
    notify();
    return move;
}

std::vector<WindowTabs::TabRef> WindowTabs::shownTabs() const {
    if (!currentTab) {
        return {};
    }
    // A pair outlives the selection of a third tab, which is then shown alone; selecting either
    // half brings both back.
    if (splitPair && (splitPair->first == currentTab || splitPair->second == currentTab) &&
        contains(*splitPair->first) && contains(*splitPair->second)) {
        return {splitPair->first, splitPair->second};
    }
    return {currentTab};
}

bool WindowTabs::keepToSpaces(const std::vector<std::string>& spaces) {
    if (spaces.empty()) {
        return false;
    }
    auto exists = [&](const std::string& id) {
        return std::find(spaces.begin(), spaces.end(), id) != spaces.end();
    };
    const std::string& fallback = spaces.front();
    bool moved = false;
    for (const auto& tab : tabs) {
        if (!exists(tab->space)) {
            tab->space = fallback;
            moved = true;
        }
    }
    if (exists(currentSpace)) {
        // Moved tabs alone still reach the listener, once for all of them, though the answer is
        // false.
        if (moved) {
            notify();
        }
        return false;
    }
    currentSpace = fallback;
    notify();
    return true;
}

} // namespace zezezir
