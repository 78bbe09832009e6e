/*
 * Checks the rows that the library lists show for history, bookmarks and archived tabs, and what
 * can be done with the rows picked. Entries become rows of title, address and detail, and a row
 * without an address is a day heading. Selections turn into row indexes, and those into a menu or
 * into bookmarks with their places in the store, which removal and undo work from. A fixed moment,
 * with its zone and locale, keeps days and times the same on every machine.
 */
#include "ZezezIR/library/LibraryRows.h"

#include "ObletCore/library/BookmarkList.h"
#include "ObletCore/library/Bookmarks.h"
#include "ObletCore/library/History.h"
#include "ObletCore/library/TabArchive.h"
#include "tests/ObletCore/library/StoreTestSupport.h"
#include "tests/support/TempDir.h"

#include "tests/support/UtcTime.h"

#include <gtest/gtest.h>

namespace zezezir {
namespace {

using namespace std::chrono_literals;
using LibraryRows::Action;
using LibraryRows::Kind;
using LibraryRows::Row;
using oblet::ArchivedTab;
using oblet::Bookmark;
using oblet::Date;
using oblet::HistoryEntry;

using oblet::test::utc;

// Monday 15 July 2024, 12:00 in Berlin.
const LibraryRows::Moment kAt{utc(2024, 7, 15, 10), "Europe/Berlin", "en_GB"};

// The title is built from the address, so an expected row can be written out without looking up
// the entry.
HistoryEntry visit(std::string url, Date last) {
    return HistoryEntry{url, "Title of " + url, 1, last};
}

// A heading shows up here as an empty string, since its row has no address.
std::vector<std::string> urls(const std::vector<Row>& rows) {
    std::vector<std::string> out;
    for (const Row& row : rows) {
        out.push_back(row.url);
    }
    return out;
}

TEST(LibraryRowsTest, KindsHaveTheirIndexesLabelsAndDetailTitles) {
    const std::vector<std::tuple<int, Kind, std::string, std::string>> cases = {
        {0, Kind::history, "History", "Visited"},
        {1, Kind::bookmarks, "Bookmarks", "Folder"},
        {2, Kind::archive, "Archive", "When"},
    };
    for (const auto& [index, kind, label, title] : cases) {
        SCOPED_TRACE(label);
        EXPECT_EQ(LibraryRows::kindAt(index), kind);
        EXPECT_EQ(LibraryRows::label(kind), label);
        EXPECT_EQ(LibraryRows::detailTitle(kind), title);
    }
    // An index outside 0 to 2 gives no kind, and a negative one is refused as well.
    for (int index : {-1, 3, 100}) {
        EXPECT_FALSE(LibraryRows::kindAt(index)) << index;
    }
}

// Days are those of Berlin, two hours ahead of UTC in July. 22:05 UTC on the 14th is 00:05 on the
// 15th and falls under Today, while 21:55 UTC is 23:55 and falls under Yesterday. A visit dated
// tomorrow joins Today but keeps its own time of 10:00.
TEST(LibraryRowsTest, HistoryGroupsByLocalDayAcrossMidnightAndAFutureVisitIsToday) {
    const std::vector<HistoryEntry> entries = {
        visit("https://future.example/", utc(2024, 7, 16, 8)),       // tomorrow 10:00
        visit("https://noon.example/", utc(2024, 7, 15, 9, 30)),     // today 11:30
        visit("https://after.example/", utc(2024, 7, 14, 22, 5)),    // today 00:05
        visit("https://before.example/", utc(2024, 7, 14, 21, 55)),  // yesterday 23:55
        visit("https://morning.example/", utc(2024, 7, 14, 4)),      // yesterday 06:00
        visit("https://saturday.example/", utc(2024, 7, 13, 12, 1)), // Saturday 14:01
    };
    const std::vector<Row> expected = {
        {"Today", "", ""},
        {"Title of https://future.example/", "https://future.example/", "10:00"},
        {"Title of https://noon.example/", "https://noon.example/", "11:30"},
        {"Title of https://after.example/", "https://after.example/", "00:05"},
        {"Yesterday", "", ""},
        {"Title of https://before.example/", "https://before.example/", "23:55"},
        {"Title of https://morning.example/", "https://morning.example/", "06:00"},
        {"Saturday, 13 July", "", ""},
        {"Title of https://saturday.example/", "https://saturday.example/", "14:01"},
    };
    EXPECT_EQ(LibraryRows::historyByDay(entries, kAt), expected);
    // Without entries there is no lone "Today" heading either.
    EXPECT_TRUE(LibraryRows::historyByDay({}, kAt).empty());
}

// The limit counts visits and not headings, so the list can be longer than kHistoryRows. The
// oldest visits are the ones dropped.
TEST(LibraryRowsTest, HistoryShowsTheNewestTwoThousand) {
    std::vector<HistoryEntry> entries;
    for (int i = 0; i < 2500; ++i) {
        // Entries go in newest first, 7 minutes apart, so the number in an address is also its
        // rank by age.
        entries.push_back(visit("https://site.example/" + std::to_string(i), kAt.now - i * 7min));
    }
    const std::vector<Row> rows = LibraryRows::historyByDay(entries, kAt);
    std::vector<std::string> pages;
    std::vector<std::string> headings;
    for (const Row& row : rows) {
        (row.heading() ? headings : pages).push_back(row.heading() ? row.title : row.url);
    }
    ASSERT_EQ(pages.size(), LibraryRows::kHistoryRows);
    EXPECT_EQ(pages.front(), "https://site.example/0");
    EXPECT_EQ(pages.back(), "https://site.example/1999");
    // 1999 × 7 min reaches back into the tenth day before today.
    ASSERT_EQ(headings.size(), 11u);
    // Steps of 7 minutes leave out no day, so each day from 15 July back to 5 July has its
    // heading: eleven in all.
    EXPECT_EQ(headings[0], "Today");
    EXPECT_EQ(headings[1], "Yesterday");
    EXPECT_EQ(headings[2], "Saturday, 13 July");
    EXPECT_EQ(headings[10], "Friday, 5 July");
}

// Search results are ordered by rank and not by day, so a heading could not cover a run of rows.
// Each row carries its day as the detail instead of a time of day.
TEST(LibraryRowsTest, HistorySearchGivesTheStoresOrderWithDaysAndNoHeadings) {
    oblet::test::TempDir dir;
    oblet::test::StoreClock clock(kAt.now);
    oblet::History history(dir.path() / "history.json", clock.clock(), clock.scheduler());
    // "Unrelated" has "news" in neither its title nor its address, so it is the one entry the
    // search leaves out.
    history.merge({
        HistoryEntry{"https://news.example/today", "Daily news", 1, utc(2024, 7, 15, 8)},
        HistoryEntry{"https://other.example/", "Unrelated", 1, utc(2024, 7, 15, 7)},
        HistoryEntry{"https://blog.example/news", "Old post", 9, utc(2024, 7, 14, 8)},
        HistoryEntry{"https://archive.example/news", "Older news", 1, utc(2024, 7, 10, 8)},
    });
    // rows takes all three sources whatever the kind. The two that are not asked for can stay
    // empty.
    const oblet::BookmarkList none;
    const oblet::TabArchive noTabs;
    const std::vector<Row> rows =
        LibraryRows::rows(Kind::history, "news", history, none, noTabs, kAt);
    // The store ranks the nine visits of yesterday first; the host bonus goes to "news.".
    const std::vector<Row> expected = {
        {"Daily news", "https://news.example/today", "Today"},
        {"Old post", "https://blog.example/news", "Yesterday"},
        {"Older news", "https://archive.example/news", "Wednesday, 10 July"},
    };
    EXPECT_EQ(rows, expected);
    // An empty query goes back to the list grouped by day: the visits fall on 15, 14 and 10 July,
    // which makes three headings and four pages.
    EXPECT_EQ(LibraryRows::rows(Kind::history, "", history, none, noTabs, kAt).size(), 4u + 3u)
        << "without a query: four visits under three days";
}

// Bookmarks keep the order of the list and show their folder as the detail, empty for those in
// none.
TEST(LibraryRowsTest, BookmarksAllOrSearchedWithTheirFolders) {
    const oblet::BookmarkList list({
        Bookmark{"https://a.example/", "Alpha", "Bar/News", kAt.now},
        Bookmark{"https://b.example/", "Beta", "", kAt.now},
        Bookmark{"https://alps.example/", "Mountains", "", kAt.now},
    });
    oblet::test::TempDir dir;
    oblet::History history(dir.path() / "history.json");
    const oblet::TabArchive noTabs;
    EXPECT_EQ(LibraryRows::rows(Kind::bookmarks, "", history, list, noTabs, kAt),
              (std::vector<Row>{{"Alpha", "https://a.example/", "Bar/News"},
                                {"Beta", "https://b.example/", ""},
                                {"Mountains", "https://alps.example/", ""}}));
    // Case does not matter, and a match in either title or address will do: "AL" finds Alpha by
    // its title and Mountains by the host alps.example.
    EXPECT_EQ(urls(LibraryRows::rows(Kind::bookmarks, "AL", history, list, noTabs, kAt)),
              (std::vector<std::string>{"https://a.example/", "https://alps.example/"}));
}

TEST(LibraryRowsTest, ArchiveIsNewestFirstWithBareAddressesAndHowItLeft) {
    const std::vector<ArchivedTab> items = {
        ArchivedTab{"https://old.example/", "Old page", "home", kAt.now - 3h, false},
        ArchivedTab{"https://www.quiet.example/x?y=1", "", "home", kAt.now - 26h, true},
        ArchivedTab{"https://new.example/", "Newest", "home", kAt.now - 5min, false},
    };
    const std::vector<Row> expected = {
        {"Newest", "https://new.example/", "Closed 5 min ago"},
        {"quiet.example/x?y=1", "https://www.quiet.example/x?y=1", "Archived yesterday"},
        {"Old page", "https://old.example/", "Closed 3 h ago"},
    };
    EXPECT_EQ(LibraryRows::archive(items, "", kAt), expected);

    // The query is matched against title and address without regard to case. "PAGE" finds "Old
    // page" by its title, and "example" finds all three by address, still newest first.
    const std::vector<std::pair<std::string, std::vector<std::string>>> searches = {
        {"quiet", {"https://www.quiet.example/x?y=1"}},
        {"PAGE", {"https://old.example/"}},
        {"example",
         {"https://new.example/", "https://www.quiet.example/x?y=1", "https://old.example/"}},
        {"nothing here", {}},
    };
    for (const auto& [query, found] : searches) {
        SCOPED_TRACE(query);
        EXPECT_EQ(urls(LibraryRows::archive(items, query, kAt)), found);
    }
}

// A click outside the selection counts alone: with rows 1 and 2 selected, a click on 4 gives just
// 4. A click inside it stands for the whole selection, in row order, so {4, 1, 2} becomes {1, 2,
// 4}. Headings are dropped, and so is an index past the last row, such as 9 among these five.
TEST(LibraryRowsTest, PickedIsTheClickedRowOutsideTheSelectionElseTheSelection) {
    const std::vector<Row> rows = {
        {"Today", "", ""},
        {"a", "https://a.example/", "10:00"},
        {"b", "https://b.example/", "09:00"},
        {"Yesterday", "", ""},
        {"c", "https://c.example/", "23:00"},
    };
    struct Case {
        const char* name;
        std::vector<unsigned> selected;
        std::optional<unsigned> clicked;
        std::vector<std::size_t> picked;
    } cases[] = {
        {"clicked outside the selection", {1, 2}, 4, {4}},
        {"clicked inside the selection", {4, 1, 2}, 2, {1, 2, 4}},
        {"no click", {2, 1}, std::nullopt, {1, 2}},
        {"headings never count", {0, 1, 3, 4}, std::nullopt, {1, 4}},
        {"a clicked heading picks nothing", {1}, 0, {}},
        {"past the end", {2, 9}, std::nullopt, {2}},
        {"nothing", {}, std::nullopt, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LibraryRows::picked(rows, c.selected, c.clicked), c.picked);
    }
}

// Editing needs exactly one row that is still in the list. Moving also needs a neighbour on that
// side and an empty query: the middle bookmark can move both ways until there is search text.
TEST(LibraryRowsTest, BookmarkItemsAreEnabledOnlyWhereTheyCanAct) {
    const oblet::BookmarkList list({
        Bookmark{"https://a.example/", "A", "", kAt.now},
        Bookmark{"https://b.example/", "B", "", kAt.now},
        Bookmark{"https://c.example/", "C", "", kAt.now},
    });
    std::vector<Row> rows = LibraryRows::bookmarks(list.items());
    rows.push_back({"Gone", "https://gone.example/", ""}); // removed elsewhere meanwhile
    struct Case {
        const char* name;
        std::vector<std::size_t> picked;
        std::string query;
        bool edit, up, down;
    } cases[] = {
        {"first", {0}, "", true, false, true},
        {"middle", {1}, "", true, true, true},
        {"last", {2}, "", true, true, false},
        {"with search text", {1}, "b", true, false, false},
        {"two rows", {0, 1}, "", false, false, false},
        {"no longer bookmarked", {3}, "", false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto items = LibraryRows::menu(Kind::bookmarks, rows, c.picked, list, c.query);
        std::vector<std::string> titles;
        // Items are looked up by action, and an action missing from the menu would read as false.
        // The check on open and remove therefore also proves that both are there.
        std::map<Action, bool> enabled;
        for (const auto& item : items) {
            titles.push_back(item.title);
            enabled[item.action] = item.enabled;
        }
        // The titles are the same in each case, so an item that cannot act is greyed out and not
        // left out. An empty title is a separator.
        EXPECT_EQ(titles, (std::vector<std::string>{
                              "Open", "Open in New Tab", "Open in Private Window", "Copy Address",
                              "", "Edit…", "Move Up", "Move Down", "", "Remove Bookmark"}));
        EXPECT_EQ(enabled[Action::edit], c.edit);
        EXPECT_EQ(enabled[Action::moveUp], c.up);
        EXPECT_EQ(enabled[Action::moveDown], c.down);
        EXPECT_TRUE(enabled[Action::open] && enabled[Action::remove]);
    }
}

// History and archive share the first four items and differ only in the removal. With no row
// picked the menu is empty, so there is nothing to pop up.
TEST(LibraryRowsTest, OtherListsOfferNoBookmarkItemsAndNothingPickedGivesNoMenu) {
    const oblet::BookmarkList list;
    const std::vector<Row> rows = {{"a", "https://a.example/", ""}};
    const std::vector<std::pair<Kind, std::string>> cases = {
        {Kind::history, "Remove from History"},
        {Kind::archive, "Remove from Archive"},
    };
    for (const auto& [kind, removal] : cases) {
        SCOPED_TRACE(removal);
        std::vector<std::string> titles;
        for (const auto& item : LibraryRows::menu(kind, rows, {0}, list, "")) {
            titles.push_back(item.title);
            EXPECT_TRUE(item.enabled);
        }
        EXPECT_EQ(titles,
                  (std::vector<std::string>{"Open", "Open in New Tab", "Open in Private Window",
                                            "Copy Address", "", removal}));
        EXPECT_TRUE(LibraryRows::menu(kind, rows, {}, list, "").empty());
    }
}

// Undo depends on the places noted before the removal: bookmarksOf has to run first, and its
// result serves both remove and restore.
TEST(LibraryRowsTest, RemovedBookmarksComeBackToTheirPlacesOnUndo) {
    oblet::test::TempDir dir;
    oblet::test::StoreClock clock(kAt.now);
    oblet::Bookmarks store(
        dir.path() / "bookmarks.json", [](std::function<void()>) {}, clock.scheduler());
    std::vector<Bookmark> all;
    for (char name : std::string("abcdef")) {
        // Counting from 'a' as 0, the letters b, d and f are odd. The bookmarks to pick thus stand
        // at 1, 3 and 5, with one to keep before each.
        const bool odd = (name - 'a') % 2 == 1;
        all.push_back(Bookmark{std::string("https://") + name + ".example/", odd ? "pick" : "keep",
                               "", kAt.now});
    }
    store.add(all);

    // Picked in a searched list (b, d, f), so rows and places differ; out of order.
    const std::vector<Row> rows = LibraryRows::bookmarks(store.list().search("pick", 10));
    const auto removed = LibraryRows::bookmarksOf(rows, {2, 0, 1}, store.list());
    ASSERT_EQ(removed.size(), 3u);
    // The index is the place in the full store and not the row in the search. The results come in
    // ascending order although the rows were given as 2, 0, 1.
    EXPECT_EQ(removed[0].index, 1u);
    EXPECT_EQ(removed[1].index, 3u);
    EXPECT_EQ(removed[2].index, 5u);
    EXPECT_EQ(LibraryRows::undoName(removed), "Remove Bookmarks");

    LibraryRows::remove(store, removed);
    EXPECT_EQ(urls(LibraryRows::bookmarks(store.list().items())),
              (std::vector<std::string>{"https://a.example/", "https://c.example/",
                                        "https://e.example/"}));
    // Going up through the places puts each bookmark back where it was: into a, c, e goes b at 1,
    // then d at 3, then f at 5. In falling order, 5 would lie beyond the end of a list of three.
    LibraryRows::restore(store, removed);
    EXPECT_EQ(store.list().items(), all);

    // The rows from the earlier search still serve, because the bookmark's place is looked up in
    // the store as it is now.
    const auto one = LibraryRows::bookmarksOf(rows, {0}, store.list());
    EXPECT_EQ(LibraryRows::undoName(one), "Remove Bookmark");
    LibraryRows::remove(store, one);
    // The fragment makes the address differ as text, but it still names the page of b.example.
    // Toggling it adds a bookmark at the front, which brings the five that are left back to six.
    ASSERT_TRUE(
        store.toggle("https://b.example/#again", "again").ok()); // bookmarked again before the undo
    // The page is already bookmarked again, so restoring adds nothing: the count stays at six and
    // the newer title is kept.
    LibraryRows::restore(store, one);
    ASSERT_EQ(store.list().items().size(), all.size());
    EXPECT_EQ(store.list().items().front().title, "again") << "not twice";
}

} // namespace
} // namespace zezezir
