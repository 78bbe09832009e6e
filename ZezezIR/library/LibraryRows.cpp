/*
 * Turns history, bookmarks and archived tabs into plain table rows, and picked rows into menu
 * entries and bookmark removals that can be undone. rows() chooses the source and the form by kind
 * and search text; picked() reduces a selection to usable row indexes, which menu() and
 * bookmarksOf() take together with the same rows. Removal needs an order: bookmarksOf() must copy
 * the bookmarks and their places before remove() changes the store, since restore() works from
 * those copies.
 */
#include "ZezezIR/library/LibraryRows.h"

#include "ObletCore/library/BookmarkList.h"
#include "ObletCore/library/Bookmarks.h"
#include "ObletCore/library/History.h"
#include "ObletCore/library/HistoryDay.h"
#include "ObletCore/library/MatchScore.h"
#include "ObletCore/library/TabArchive.h"
#include "ZezezIR/app/RelativeDate.h"

#include <algorithm>

namespace zezezir::LibraryRows {

namespace {

using namespace std::chrono_literals;
using oblet::Date;

// The days of many dates. Even with the calendar made once a day costs far more than a
// row, so each day is worked out once: a date inside a day already seen takes that day.
class Days final {
public:
    struct Day {
        Date start;
        Date end; // the next day's start; today has no end (a later date counts as today)
        std::string label;
    };

    explicit Days(const Moment& at)
        : calendar(at.now, at.timeZone, at.locale), today(calendar.start(at.now)) {}

    // The reference points into `known`, and the next call may move that vector's elements, so use
    // it before calling of() again.
    const Day& of(Date date) {
        // Newest first input hits the last day found; searched input scans a few dozen.
        for (auto day = known.rbegin(); day != known.rend(); ++day) {
            if (date >= day->start && date < day->end) {
                return *day;
            }
        }
        const Date start = calendar.start(date);
        // 36 hours after a start is always inside the next day, even one of 23 or 25 hours
        // (and a day before today is followed by today at the latest).
        const Date end = start >= today ? Date::max() : calendar.start(start + 36h);
        known.push_back({start, end, calendar.label(date)});
        return known.back();
    }

    std::string time(Date date) const { return calendar.time(date); }

private:
    // Declared before `today`, which the constructor works out from it: members are initialised in
    // declaration order.
    oblet::HistoryDay::Days calendar;
    Date today;
    std::vector<Day> known;
};

} // namespace

std::optional<Kind> kindAt(int index) {
    switch (index) {
    case 0:
        return Kind::history;
    case 1:
        return Kind::bookmarks;
    case 2:
        return Kind::archive;
    default:
        return std::nullopt;
    }
}

const char* label(Kind kind) {
    switch (kind) {
    case Kind::history:
        return "History";
    case Kind::bookmarks:
        return "Bookmarks";
    case Kind::archive:
        return "Archive";
    }
    // Reached just for a value outside the enum, as from a cast.
    return "";
}

const char* detailTitle(Kind kind) {
    switch (kind) {
    case Kind::history:
        return "Visited";
    case Kind::bookmarks:
        return "Folder";
    case Kind::archive:
        return "When";
    }
    return "";
}

std::vector<Row> historyByDay(const std::vector<oblet::HistoryEntry>& entries, const Moment& at) {
    const std::size_t count = std::min(entries.size(), kHistoryRows);
    Days days(at);
    std::vector<Row> out;
    // Sixteen more for day headings; this is room set aside, not a limit.
    out.reserve(count + 16);
    std::optional<Date> shownDay;
    for (std::size_t i = 0; i < count; ++i) {
        const oblet::HistoryEntry& entry = entries[i];
        const Days::Day& day = days.of(entry.last);
        // An empty `shownDay` differs from any date, so the first entry gets a heading too.
        // Entries of Tuesday 18:00, Tuesday 09:00 and Monday 22:00 give five rows: Tuesday, two
        // entries, Monday, one entry. Out of order, a day would get its heading again.
        if (shownDay != day.start) {
            // The empty address is what makes the row a heading.
            out.push_back({day.label, "", ""});
            shownDay = day.start;
        }
        out.push_back({entry.title, entry.url, days.time(entry.last)});
    }
    return out;
}

std::vector<Row> historyFound(const std::vector<oblet::HistoryEntry>& found, const Moment& at) {
    Days days(at);
    std::vector<Row> out;
    out.reserve(found.size());
    for (const oblet::HistoryEntry& entry : found) {
        out.push_back({entry.title, entry.url, days.of(entry.last).label});
    }
    return out;
}

std::vector<Row> bookmarks(const std::vector<oblet::Bookmark>& list) {
    std::vector<Row> out;
    out.reserve(list.size());
    for (const oblet::Bookmark& bookmark : list) {
        out.push_back({bookmark.title, bookmark.url, bookmark.folder});
    }
    return out;
}

std::vector<Row> archive(const std::vector<oblet::ArchivedTab>& items, std::string_view query,
                         const Moment& at) {
    const oblet::MatchScore::Query match(query);
    std::vector<Row> out;
    for (auto item = items.rbegin(); item != items.rend(); ++item) {
        // An empty query skips the scoring, so the whole archive stays; with one, a score below 1
        // counts as no match.
        if (!query.empty() && oblet::MatchScore::score(match, item->title, item->url) < 1) {
            continue;
        }
        out.push_back(
            {item->title.empty() ? std::string(oblet::MatchScore::bare(item->url)) : item->title,
             item->url,
             (item->automatic ? "Archived " : "Closed ") + RelativeDate::text(item->at, at.now)});
    }
    return out;
}

std::vector<Row> rows(Kind kind, std::string_view query, oblet::History& history,
                      const oblet::BookmarkList& list, const oblet::TabArchive& tabs,
                      const Moment& at) {
    switch (kind) {
    case Kind::history:
        return query.empty() ? historyByDay(history.entries(), at)
                             : historyFound(history.search(query, kHistorySearchRows), at);
    case Kind::bookmarks:
        return bookmarks(query.empty() ? list.items() : list.search(query, kBookmarkSearchRows));
    case Kind::archive:
        return archive(tabs.items(), query, at);
    }
    return {};
}

std::vector<std::size_t> picked(const std::vector<Row>& rows, std::vector<unsigned> selected,
                                std::optional<unsigned> clicked) {
    // A click outside the selection acts on that row alone. With 4 and 2 selected, clicking 2
    // gives {2, 4} and clicking 7 gives {7}; without a click the selection stands.
    if (clicked && std::find(selected.begin(), selected.end(), *clicked) == selected.end()) {
        selected = {*clicked};
    }
    std::sort(selected.begin(), selected.end());
    // unique() drops equal neighbours only, so it needs the sort before it.
    selected.erase(std::unique(selected.begin(), selected.end()), selected.end());
    std::vector<std::size_t> out;
    for (unsigned index : selected) {
        // The range check has to come before the subscript.
        if (index < rows.size() && !rows[index].heading()) {
            out.push_back(index);
        }
    }
    return out;
}

std::vector<MenuItem> menu(Kind kind, const std::vector<Row>& rows,
                           const std::vector<std::size_t>& picked, const oblet::BookmarkList& list,
                           std::string_view query) {
    if (picked.empty()) {
        return {};
    }
    std::vector<MenuItem> items = {
        {Action::open, "Open"},
        {Action::openNewTab, "Open in New Tab"},
        {Action::openPrivately, "Open in Private Window"},
        {Action::copyAddress, "Copy Address"},
    };
    if (kind == Kind::bookmarks) {
        // Stays empty for several picked rows or an address not in the list, which turns Edit and
        // both moves off together.
        std::optional<std::size_t> index;
        if (picked.size() == 1 && picked.front() < rows.size()) {
            index = list.index(rows[picked.front()].url);
        }
        const bool unsearched = query.empty();
        items.push_back({Action::separator, ""});
        items.push_back({Action::edit, "Edit…", index.has_value()});
        items.push_back({Action::moveUp, "Move Up", index && *index >= 1 && unsearched});
        // Written as index + 1 < size, so nothing is subtracted from an unsigned size. Of three
        // bookmarks, place 2 gives 3 < 3: the last one can't move down.
        items.push_back({Action::moveDown, "Move Down",
                         index && *index + 1 < list.items().size() && unsearched});
    }
    items.push_back({Action::separator, ""});
    const char* removal = kind == Kind::bookmarks ? "Remove Bookmark"
                          : kind == Kind::history ? "Remove from History"
                                                  : "Remove from Archive";
    items.push_back({Action::remove, removal});
    return items;
}

std::vector<Removed> bookmarksOf(const std::vector<Row>& rows,
                                 const std::vector<std::size_t>& picked,
                                 const oblet::BookmarkList& list) {
    std::vector<Removed> out;
    for (std::size_t row : picked) {
        if (row >= rows.size()) {
            continue;
        }
        if (auto index = list.index(rows[row].url)) {
            // A copy, with the place it has before any removal; the store's own entry is about to
            // go.
            out.push_back({list.items()[*index], *index});
        }
    }
    // restore() relies on this order. Taking B (1) and D (3) out of A B C D leaves A C; B goes
    // back at 1, giving A B C, and then D fits at 3. The other way round, place 3 would lie past
    // the end.
    std::stable_sort(out.begin(), out.end(),
                     [](const Removed& a, const Removed& b) { return a.index < b.index; });
    return out;
}

void remove(oblet::Bookmarks& store, const std::vector<Removed>& removed) {
    for (const Removed& one : removed) {
        // By address and not by place: each removal shifts the places of the bookmarks after it.
        store.remove(one.bookmark.url);
    }
}

void restore(oblet::Bookmarks& store, const std::vector<Removed>& removed) {
    for (const Removed& one : removed) {
        store.restore(one.bookmark, static_cast<std::ptrdiff_t>(one.index));
    }
}

std::string undoName(const std::vector<Removed>& removed) {
    return removed.size() == 1 ? "Remove Bookmark" : "Remove Bookmarks";
}

} // namespace zezezir::LibraryRows
