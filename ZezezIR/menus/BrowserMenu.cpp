/*
 * Builds the More menu and its Recently Closed submenu as plain MenuEntry rows, from inputs the
 * caller has gathered. The rows hold action names and no callbacks, so the same inputs give the
 * same menu. A closed-tab row carries its archive position and address, and closedPosition turns
 * that pair back into a current position, since the archive may change while the menu is open. The
 * last row shows the text of statsLine.
 */
#include "ZezezIR/menus/BrowserMenu.h"

#include "ZezezIR/adblock/AdBlock.h"
#include "ZezezIR/scheme/HomePage.h"

#include <locale>
#include <sstream>

namespace zezezir::BrowserMenu {

namespace {

constexpr std::size_t kClosedRows = 25;

MenuEntry command(std::string title, std::string action, std::string symbol, bool enabled = true) {
    MenuEntry entry;
    entry.title = std::move(title);
    // Looked up before the action string is moved from on the next line.
    entry.key = MenuText::keyFor(action);
    entry.action = std::move(action);
    entry.symbol = std::move(symbol);
    entry.enabled = enabled;
    return entry;
}

MenuEntry separator() {
    return {.kind = MenuEntry::Kind::Separator};
}

// Under a US English locale 1234567 becomes "1,234,567".
std::string grouped(std::int64_t number) {
    std::ostringstream out;
    try {
        out.imbue(std::locale(""));
    } catch (const std::runtime_error&) {
        // An unknown locale in the environment: plain digits.
    }
    out << number;
    return out.str();
}

} // namespace

std::optional<std::string> pageOf(const std::optional<std::string>& address) {
    // The test is a prefix, so "https" addresses pass as well. Without a page, main leaves out the
    // whole section of page commands.
    if (!address || HomePage::isInternal(*address) || !address->starts_with("http")) {
        return std::nullopt;
    }
    return address;
}

std::vector<MenuEntry> main(const MoreInputs& in) {
    std::vector<MenuEntry> rows;
    rows.push_back(command("New Tab", "win.newTabAction", "plus.square.on.square"));
    rows.push_back(command("New Private Window", "app.newPrivateWindow", "eyeglasses"));
    rows.push_back(command("Command Bar…", "app.showCommandBar", "command"));
    rows.push_back(separator());
    // Without a web view Forward stays in its place, disabled, so the menu keeps its shape.
    rows.push_back(
        command("Forward", "win.goForward", "chevron.right", in.hasWeb && in.canGoForward));
    // Stop and Reload share one slot; without a web view the slot shows Reload, even if loading is
    // set.
    rows.push_back(in.hasWeb && in.loading
                       ? command("Stop", "win.stopLoading", "xmark")
                       : command("Reload", "win.reloadPage", "arrow.clockwise"));
    if (in.page) {
        rows.push_back(separator());
        // Both titles carry the same action: the row only tells which way it will switch.
        rows.push_back(in.bookmarked ? command("Remove Bookmark", "win.addBookmark", "star.slash")
                                     : command("Add Bookmark", "win.addBookmark", "star"));
        rows.push_back(command("Share…", "win.sharePage", "square.and.arrow.up"));
        rows.push_back(command("Find on Page…", "win.showFind", "magnifyingglass"));
        rows.push_back(command("Print…", "win.printPage", "printer"));
        rows.push_back(command("Copy Page Address", "win.copyPageAddress", "link"));
        rows.push_back(command(in.boosted ? "Edit Boost for This Site…" : "Boost This Site…",
                               "win.boostSite", "paintbrush"));
    }
    rows.push_back(separator());
    rows.push_back(command("Add Download Links…", "app.addLinks", "link.badge.plus"));
    rows.push_back(command("Bookmarks", "app.showBookmarks", "book"));
    rows.push_back(command("History", "app.showHistory", "clock"));
    rows.push_back(command("Downloads", "app.showDownloads", "arrow.down.circle"));
    rows.push_back(command("All Tabs…", "win.showTabList", "square.grid.2x2"));
    MenuEntry layout = command("Tabs in Sidebar", "win.toggleTabLayout", "sidebar.left");
    // Set even when false: a value, unlike none, makes this a row with a check state.
    layout.checked = in.sidebar;
    rows.push_back(layout);
    rows.push_back(in.split
                       ? command("Close Split View", "win.closeSplit", "rectangle")
                       : command("Split View with New Tab", "win.newSplit", "rectangle.split.2x1"));
    if (!in.isPrivate) {
        rows.push_back(command("New Space…", "win.newSpace", "plus.circle"));
    }
    rows.push_back(separator());
    // With an empty archive the row is disabled, and GioMenu then draws it as a plain item, so the
    // placeholder row inside is not reached from here.
    MenuEntry closed{.kind = MenuEntry::Kind::Submenu,
                     .title = "Recently Closed",
                     .action = "app.recentlyClosed",
                     .symbol = "arrow.uturn.backward",
                     .enabled = !in.closed.empty(),
                     .submenu = recentlyClosed(in.closed)};
    rows.push_back(closed);
    rows.push_back(command("Archived Tabs", "app.showArchive", "archivebox"));
    rows.push_back(separator());
    rows.push_back(command("Clear Browsing Data…", "app.clearBrowsingData", "trash"));
    rows.push_back(command("Settings…", "app.showSettings", "gearshape"));
    rows.push_back(separator());
    // Text only: with no action and disabled, GioMenu puts it on its inert action.
    rows.push_back({.title = in.stats, .enabled = false});
    return rows;
}

std::vector<MenuEntry> recentlyClosed(const std::vector<oblet::ArchivedTab>& archive) {
    std::vector<MenuEntry> rows;
    if (archive.empty()) {
        rows.push_back({.title = "No closed tabs", .enabled = false});
        return rows;
    }
    // i stays one above the position, so the unsigned count can stop at 0. With 30 closed tabs the
    // rows carry positions 29 down to 5.
    for (std::size_t i = archive.size(); i > 0 && rows.size() < kClosedRows; --i) {
        const oblet::ArchivedTab& entry = archive[i - 1];
        rows.push_back({.title = MenuText::pageTitle(entry.title, entry.url),
                        .action = "app.reopenClosedItem",
                        .tooltip = entry.url,
                        .index = int(i - 1),
                        .url = entry.url});
    }
    return rows;
}

std::optional<std::size_t> closedPosition(const std::vector<oblet::ArchivedTab>& archive, int index,
                                          const std::string& url) {
    // The sign is checked before the cast, which would turn a negative index into a huge position.
    // If a row showed position 2 and the oldest entry has since gone, its address now sits at 1:
    // this test fails and the search below finds it.
    if (index >= 0 && std::size_t(index) < archive.size() && archive[index].url == url) {
        return std::size_t(index);
    }
    // Searches from the newest end, so of several entries with one address the last closed wins.
    for (std::size_t i = archive.size(); i > 0; --i) {
        if (archive[i - 1].url == url) {
            return i - 1;
        }
    }
    return std::nullopt;
}

std::string statsLine(
    std::int64_t total, const std::vector<oblet::FilterLists::Source>& known,
    const std::function<std::optional<oblet::FilterLists::State>(const std::string& id)>& stateOf) {
    std::int64_t rules = 0;
    for (const auto& source : known) {
        // A list without a state, or with a disabled one, adds no rules.
        if (auto state = stateOf(source.id); state && state->enabled) {
            rules += state->rules;
        }
    }
    return grouped(total) + " ads blocked \u00B7 " + grouped(rules) + " rules";
}

// Feeds the shared ad blocker's total and list states to the overload above, which itself touches
// no global state.
std::string statsLine() {
    auto& lists = AdBlock::shared().lists();
    return statsLine(AdBlock::shared().blockedTotal(), oblet::FilterLists::known(),
                     [&](const std::string& id) { return lists.state(id); });
}

} // namespace zezezir::BrowserMenu
