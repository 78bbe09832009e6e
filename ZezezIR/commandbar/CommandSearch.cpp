/*
 * Turns a query and the caller's tabs, commands, bookmarks and history into an ordered list of
 * rows, keeping nothing between calls. search() scores each source on its own and then joins the
 * groups in a fixed order, so scores are compared within a group and never across groups.
 * commands() builds the table that the caller hands back through Input, and leads() decides which
 * of the chosen commands go ahead of the address row. A set of page keys passes from the tabs
 * through the bookmarks to the history, so a later group does not repeat a page from an earlier
 * one.
 */
#include "ZezezIR/commandbar/CommandSearch.h"

#include "ZezezIR/commandbar/Ranked.h"

#include "ObletCore/library/MatchScore.h"
#include "ObletCore/library/PageKey.h"
#include "ObletCore/library/UnicodeText.h"
#include "ZezezIR/app/Url.h"

#include <glib.h>

#include <algorithm>
#include <set>

namespace zezezir::CommandSearch {

namespace {

constexpr std::size_t kRecentTabs = 8;
constexpr std::size_t kTabs = 5;
constexpr std::size_t kCommands = 5;
constexpr std::size_t kBookmarks = 4;
constexpr std::size_t kHistory = 4;
// More than are shown, so that the scoring here picks its best 4 from a wider pool than the
// store's first few.
constexpr std::size_t kHistoryAsked = 40;

// The result points into items, which must outlive it. An item scoring 0 or less is dropped even
// when fewer than n remain.
template <typename T, typename Title, typename Address>
std::vector<const T*> best(const std::vector<T>& items, const oblet::MatchScore::Query& query,
                           std::size_t n, Title title, Address address) {
    return Ranked::best(Ranked::all(items), n, [&](const T& item) {
        return oblet::MatchScore::score(query, title(item), address(item));
    });
}

std::vector<std::string> splitAtSpaces(std::string_view text) {
    std::vector<std::string> words;
    std::size_t at = 0;
    while (at < text.size()) {
        // Without another space, find gives npos and the minimum makes the word run to the end. In
        // "new  tab" the second space is found at its own position, so end equals at and no empty
        // word is added.
        std::size_t end = std::min(text.find(' ', at), text.size());
        if (end > at) {
            words.emplace_back(text.substr(at, end - at));
        }
        at = end + 1;
    }
    return words;
}

// Maximal runs of letters and digits.
std::vector<std::string> titleWords(const std::string& title) {
    std::vector<std::string> words;
    std::string word;
    for (const char* p = title.c_str(); *p != '\0'; p = g_utf8_next_char(p)) {
        const char* next = g_utf8_next_char(p);
        // Bytes that are not valid UTF-8 give a value that is no letter or digit, so they end a
        // word just as punctuation does: "wi-fi" gives "wi" and "fi".
        if (g_unichar_isalnum(g_utf8_get_char_validated(p, next - p))) {
            word.append(p, next);
        } else if (!word.empty()) {
            words.push_back(std::move(word));
            // A moved-from string has no specified content, so it is emptied before the next word.
            word.clear();
        }
    }
    // A word that reaches the end of the title has no separator after it to store it.
    if (!word.empty()) {
        words.push_back(std::move(word));
    }
    return words;
}

// The detail grows by what applies, up to "Switch to tab · Work · asleep". The tab's ref is passed
// through so that the caller can find the tab again.
Item tabItem(const TabInfo& tab) {
    Item item{.kind = Kind::tab, .title = tab.label, .detail = "Switch to tab"};
    if (!tab.spaceName.empty()) {
        item.detail += " · " + tab.spaceName;
    }
    if (tab.asleep) {
        item.detail += " · asleep";
    }
    item.symbol = tab.pinned ? "pin.fill" : "square.on.square";
    item.tab = tab.ref;
    return item;
}

Item commandItem(const Command& command) {
    return {.kind = Kind::command,
            .title = command.title,
            .detail = "Command",
            .symbol = command.symbol,
            .action = command.action};
}

// Bookmark and history rows: the pages not yet seen, each taking its page key.
void addPages(std::vector<Item>& items, const std::vector<const Page*>& pages, Kind kind,
              std::set<std::string, std::less<>>& seen) {
    for (const Page* page : pages) {
        // emplace both tests and records the key: it reports false when a tab, or a page added
        // earlier, already holds it.
        if (!seen.emplace(oblet::PageKey::of(page->url)).second) {
            continue;
        }
        if (!Url::parse(page->url)) {
            continue; // its key stays taken
        }
        std::string bare(oblet::MatchScore::bare(page->url));
        items.push_back({.kind = kind,
                         .title = page->title.empty() ? bare : page->title,
                         .detail = (kind == Kind::bookmark ? "Bookmark · " : "History · ") + bare,
                         .symbol = kind == Kind::bookmark ? "star" : "clock",
                         .url = page->url});
    }
}

} // namespace

// The parentheses hold GVariant text. The uint64 prefix fixes the type of the tab id, while the
// bare number of a Space is read as an int32, so each must fit the parameter type its action
// declares. Table order matters too: commands with equal scores keep it.
std::vector<Command> commands(bool privateWindow, bool split, const std::vector<SpaceInfo>& spaces,
                              std::string_view currentSpace) {
    // The tab commands take a tab id: 0 names the current tab.
    std::vector<Command> list = {
        {"New Tab", "plus", "win.newTabAction"},
        {"New Window", "macwindow", "app.newWindowAction"},
        {"New Private Window", "eyeglasses", "app.newPrivateWindow"},
        {"Reopen Closed Tab", "arrow.uturn.backward", "win.reopenClosedTab"},
        {"Copy Link", "link", "win.copyPageAddress"},
        {"Bookmark This Page", "star", "win.addBookmark"},
        {"Pin or Unpin Tab", "pin", "win.togglePin(uint64 0)"},
        {"Duplicate Tab", "plus.square.on.square", "win.duplicateTab(uint64 0)"},
        {"Split View with a New Tab", "rectangle.split.2x1", "win.newSplit"},
        {"Find on Page", "magnifyingglass", "win.showFind"},
        {"Print or Save as PDF", "printer", "win.printPage"},
        {"Share Page", "square.and.arrow.up", "win.sharePage"},
        {"Save Page As", "square.and.arrow.down", "win.savePage"},
        {"Show or Hide Sidebar", "sidebar.left", "win.toggleSidebar"},
        {"Tabs in Sidebar or Along the Top", "rectangle.leadinghalf.inset.filled",
         "win.toggleTabLayout"},
        {"Put Other Tabs to Sleep", "moon.zzz", "win.sleepOtherTabs"},
        {"Show All Tabs", "square.grid.2x2", "win.showTabList"},
        {"Close Other Tabs", "xmark.square", "win.closeOtherTabs(uint64 0)"},
        {"Downloads", "arrow.down.circle", "app.showDownloads"},
        {"Add Download Links", "link.badge.plus", "app.addLinks"},
        {"History", "clock", "app.showHistory"},
        {"Bookmarks", "book", "app.showBookmarks"},
        {"Archived Tabs", "archivebox", "app.showArchive"},
        {"Boost This Site", "paintbrush", "win.boostSite"},
        {"Boosts", "paintbrush.pointed", "app.showBoosts"},
        {"Clear Browsing Data", "trash", "app.clearBrowsingData"},
        {"Settings", "gearshape", "app.showSettings"},
        {"Import from Arc or Chrome", "square.and.arrow.down.on.square", "app.importBookmarks"},
    };
    if (split) {
        list.push_back({"Close Split View", "rectangle", "win.closeSplit"});
    }
    if (!privateWindow) {
        list.push_back({"New Space", "plus.circle", "win.newSpace"});
        for (std::size_t i = 0; i < spaces.size(); ++i) {
            // The position counts the skipped current Space as well: with three Spaces and the
            // second current, the rows carry 1 and 3.
            if (spaces[i].id != currentSpace) {
                list.push_back({"Switch to Space: " + spaces[i].name, spaces[i].symbol,
                                "win.switchSpaceItem(" + std::to_string(i + 1) + ")"});
            }
        }
    }
    return list;
}

// Word order is free and two query words may match the same title word: "ta ne" leads "New Tab",
// but "ab" does not. The query is split only at spaces, so a word like "re-open" keeps its hyphen
// and begins no title word. A query without words would give true.
bool leads(std::string_view query, std::string_view title) {
    std::vector<std::string> words = splitAtSpaces(oblet::UnicodeText::lower(query));
    std::vector<std::string> titles = titleWords(oblet::UnicodeText::lower(title));
    return std::all_of(words.begin(), words.end(), [&](const std::string& w) {
        return std::any_of(titles.begin(), titles.end(),
                           [&](const std::string& t) { return t.starts_with(w); });
    });
}

std::vector<Item> search(const Input& input) {
    std::string q(oblet::UnicodeText::trimSpacesAndTabs(input.query));
    std::vector<Item> items;
    if (q.empty()) {
        std::vector<const TabInfo*> recent;
        for (const TabInfo& tab : input.tabs) {
            recent.push_back(&tab);
        }
        // Pointers are sorted, which leaves the caller's tabs in place. Tabs with equal times keep
        // the order they came in.
        std::stable_sort(recent.begin(), recent.end(), [](const TabInfo* a, const TabInfo* b) {
            return a->lastActive > b->lastActive;
        });
        for (std::size_t i = 0; i < recent.size() && i < kRecentTabs; ++i) {
            items.push_back(tabItem(*recent[i]));
        }
        return items;
    }
    std::optional<Item> addressRow;
    if (auto u = input.address ? input.address(q) : std::nullopt) {
        // When the address worked out for the text equals the web search for it, the row is worded
        // as a search, otherwise as opening a page.
        const bool searching = input.searchUrl && *u == input.searchUrl(q);
        addressRow = Item{.kind = Kind::address,
                          .title = searching ? "Search for “" + q + "”"
                                             : "Open " + std::string(oblet::MatchScore::bare(*u)),
                          .detail = "In a new tab",
                          .symbol = searching ? "magnifyingglass" : "arrow.up.forward.app",
                          .url = *u};
    }
    const oblet::MatchScore::Query query(q);
    auto tabs = best(
        input.tabs, query, kTabs, [](const TabInfo& t) { return t.label; },
        [](const TabInfo& t) { return t.url.value_or(""); });
    // Commands have no address, so only their title can earn a score.
    auto commands = best(
        input.commands, query, kCommands, [](const Command& c) { return c.title; },
        [](const Command&) { return std::string(); });
    // Starts with the pages of the tabs that made the list. A matching tab beyond the best 5 does
    // not hide its bookmark, and the address row takes no key.
    std::set<std::string, std::less<>> seen;
    for (const TabInfo* tab : tabs) {
        if (tab->url) {
            seen.emplace(oblet::PageKey::of(*tab->url));
        }
    }
    auto pageTitle = [](const Page& p) { return p.title; };
    auto pageURL = [](const Page& p) { return p.url; };
    // A named vector, so that both arms below are lvalues and the ranking points into lasting
    // storage, not into a temporary copy.
    static const std::vector<Page> none;
    auto bookmarks =
        best(input.bookmarks ? *input.bookmarks : none, query, kBookmarks, pageTitle, pageURL);
    // history keeps pointers into found, so found has to stay unchanged until the rows are built.
    std::vector<Page> found = input.history ? input.history(q, kHistoryAsked) : none;
    auto history = best(found, query, kHistory, pageTitle, pageURL);

    std::vector<const Command*> leading;
    std::vector<const Command*> others;
    // Both halves keep the ranking order. The 5 were chosen before this split, so it moves
    // commands but never adds any.
    for (const Command* command : commands) {
        (leads(q, command->title) ? leading : others).push_back(command);
    }
    for (const Command* command : leading) {
        items.push_back(commandItem(*command));
    }
    if (addressRow) {
        items.push_back(*addressRow);
    }
    for (const TabInfo* tab : tabs) {
        items.push_back(tabItem(*tab));
    }
    for (const Command* command : others) {
        bool listed = std::any_of(leading.begin(), leading.end(),
                                  [&](const Command* l) { return l->title == command->title; });
        if (!listed) {
            items.push_back(commandItem(*command));
        }
    }
    // Bookmarks go first, so a page that is also in the history shows as a bookmark. Each group
    // was cut to 4 before repeats are dropped, so fewer may appear.
    addPages(items, bookmarks, Kind::bookmark, seen);
    addPages(items, history, Kind::history, seen);
    return items;
}

} // namespace zezezir::CommandSearch
