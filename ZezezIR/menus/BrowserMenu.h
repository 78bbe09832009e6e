#pragma once

#include "ObletCore/adblock/FilterLists.h"
#include "ObletCore/library/ArchivedTab.h"
#include "ZezezIR/menus/MenuEntry.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zezezir::BrowserMenu {

// What the More menu depends on, read from a window and the stores by the caller.
struct MoreInputs {
    bool hasWeb = false; // the current tab has a web view
    bool canGoForward = false;
    bool loading = false;
    std::optional<std::string> page; // see `pageOf`
    bool bookmarked = false;         // `page` is in the bookmarks
    bool boosted = false;            // a Boost matches `page`'s host
    bool sidebar = false;            // "tabLayout" holds "sidebar"
    bool split = false;              // the window shows a split pair
    bool isPrivate = false;
    std::vector<oblet::ArchivedTab> closed; // the closed-tab archive, oldest first
    std::string stats;                      // `statsLine`
};

// The current tab's address when it is a web page (an "http…" scheme, not one of the app's
// own pages); none otherwise.
std::optional<std::string> pageOf(const std::optional<std::string>& address);

// The window's More menu.
std::vector<MenuEntry> main(const MoreInputs& in);

// The Recently Closed rows: the newest 25 first, each with its archive position and the
// address it shows; one disabled "No closed tabs" when the archive is empty.
std::vector<MenuEntry> recentlyClosed(const std::vector<oblet::ArchivedTab>& archive);

// Where the closed tab a menu row showed (its position then and its address) is now: the
// same position while it still holds that address, else the newest entry of that address;
// none when no entry has it.
std::optional<std::size_t> closedPosition(const std::vector<oblet::ArchivedTab>& archive, int index,
                                          const std::string& url);

// "<total> ads blocked · <rules> rules", both grouped by the locale. A known list counts
// when its state is enabled, or, without a state, when it is built in (adding nothing).
std::string statsLine(
    std::int64_t total, const std::vector<oblet::FilterLists::Source>& known,
    const std::function<std::optional<oblet::FilterLists::State>(const std::string& id)>& stateOf);
// The line of the app's own ad blocker.
std::string statsLine();

} // namespace zezezir::BrowserMenu
