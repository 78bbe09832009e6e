#pragma once

#include "ObletCore/library/ArchivedTab.h"
#include "ObletCore/library/Bookmark.h"
#include "ObletCore/library/HistoryEntry.h"
#include "ObletCore/library/LibraryDate.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace oblet {
class BookmarkList;
class Bookmarks;
class History;
class TabArchive;
} // namespace oblet

namespace zezezir {

// What the library window shows of the history, the bookmarks and the tab archive, and
// what its context menu offers for the rows picked. No widgets.
namespace LibraryRows {

// The list shown; the value is the switcher button's index.
enum class Kind { history = 0, bookmarks = 1, archive = 2 };

// None for anything but 0, 1 and 2.
std::optional<Kind> kindAt(int index);
// "History", "Bookmarks", "Archive".
const char* label(Kind kind);
// The third column's title: "Visited", "Folder", "When".
const char* detailTitle(Kind kind);

// One line of the table. A row without an address is a day heading of the history.
struct Row {
    std::string title;
    std::string url;
    std::string detail;

    bool heading() const { return url.empty(); }
    bool operator==(const Row&) const = default;
};

// When the rows are made: the clock's time, and the zone and locale of days and times
// (empty: the system's).
struct Moment {
    oblet::Date now;
    std::string timeZone;
    std::string locale;
};

// Without a search the history shows at most this many of the newest entries.
inline constexpr std::size_t kHistoryRows = 2000;
inline constexpr std::size_t kHistorySearchRows = 500;
inline constexpr std::size_t kBookmarkSearchRows = 1000;

// The newest 2,000 entries (`entries` newest first) under a heading per day, each with
// its time of day. An entry dated after today counts as today.
std::vector<Row> historyByDay(const std::vector<oblet::HistoryEntry>& entries, const Moment& at);
// Found entries in the order given, with their day as detail and no headings.
std::vector<Row> historyFound(const std::vector<oblet::HistoryEntry>& found, const Moment& at);
// Bookmarks in the order given, with their folder as detail.
std::vector<Row> bookmarks(const std::vector<oblet::Bookmark>& list);
// The archive (`items` oldest first) newest first; with a query only the items that
// match it at all. An item without a title shows its bare address.
std::vector<Row> archive(const std::vector<oblet::ArchivedTab>& items, std::string_view query,
                         const Moment& at);

// The rows of a list for the search text (untrimmed; empty: no search), from the stores.
std::vector<Row> rows(Kind kind, std::string_view query, oblet::History& history,
                      const oblet::BookmarkList& list, const oblet::TabArchive& tabs,
                      const Moment& at);

// The rows an action applies to: the clicked row alone when it is not selected, else the
// selection; ascending, without headings and without indexes past `rows`.
std::vector<std::size_t> picked(const std::vector<Row>& rows, std::vector<unsigned> selected,
                                std::optional<unsigned> clicked);

enum class Action {
    open,          // "Open": in the front window's current tab
    openNewTab,    // "Open in New Tab"
    openPrivately, // "Open in Private Window"
    copyAddress,
    separator,
    edit, // bookmarks only from here to moveDown
    moveUp,
    moveDown,
    remove,
};

struct MenuItem {
    Action action;
    std::string title; // empty for a separator
    bool enabled = true;
};

// The context menu for the picked rows; empty when none is picked. "Edit…" needs
// exactly one picked row whose page is bookmarked; the moves need that too, a neighbour
// in that direction, and no search text (so rows and list places agree).
std::vector<MenuItem> menu(Kind kind, const std::vector<Row>& rows,
                           const std::vector<std::size_t>& picked, const oblet::BookmarkList& list,
                           std::string_view query);

// A bookmark taken out by a removal, with the place it had.
struct Removed {
    oblet::Bookmark bookmark;
    std::size_t index;
};

// The bookmarks of the picked rows that are bookmarked, by place, ascending.
std::vector<Removed> bookmarksOf(const std::vector<Row>& rows,
                                 const std::vector<std::size_t>& picked,
                                 const oblet::BookmarkList& list);
// Removes each one's page from the store (each change saved and announced).
void remove(oblet::Bookmarks& store, const std::vector<Removed>& removed);
// The undo: puts each back at its place, ascending, unless its page is back already.
void restore(oblet::Bookmarks& store, const std::vector<Removed>& removed);
// The undo entry's name: "Remove Bookmark" for one, else "Remove Bookmarks".
std::string undoName(const std::vector<Removed>& removed);

} // namespace LibraryRows

} // namespace zezezir
