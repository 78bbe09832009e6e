/*
 * Checks the menu rows built from history, bookmarks and closed tabs: their count, order, titles
 * and actions. visits() and marks() make numbered entries, so a row's title tells which entry it
 * came from and where a list was cut. The filled history and bookmark lists begin with a
 * separator, and those two builders return no rows at all for empty input, whereas
 * recentlyClosed() still returns one disabled item.
 */
#include "ZezezIR/menus/PageMenus.h"

#include <gtest/gtest.h>

namespace {

namespace PageMenus = zezezir::PageMenus;
using zezezir::MenuEntry;

// Counts down so that the highest number is the newest: visits(3) gives Page 2, Page 1, Page 0.
std::vector<oblet::HistoryEntry> visits(int count) {
    std::vector<oblet::HistoryEntry> entries; // newest first, as the store keeps them
    for (int i = count - 1; i >= 0; --i) {
        oblet::HistoryEntry entry;
        entry.url = "https://page" + std::to_string(i) + ".test/";
        entry.title = "Page " + std::to_string(i);
        entries.push_back(entry);
    }
    return entries;
}

std::vector<oblet::Bookmark> marks(int count) {
    std::vector<oblet::Bookmark> items;
    for (int i = 0; i < count; ++i) {
        oblet::Bookmark mark;
        mark.url = "https://mark" + std::to_string(i) + ".test/";
        mark.title = "Mark " + std::to_string(i);
        items.push_back(mark);
    }
    return items;
}

TEST(PageMenusTest, HistoryShowsTheNewest15UnderADisabledHeader) {
    EXPECT_TRUE(PageMenus::history({}).empty());

    const auto rows = PageMenus::history(visits(100));
    // A separator, the header and 15 pages make 17 rows; from Page 99 in row 2, the last one is
    // Page 99 - 14 = Page 85.
    ASSERT_EQ(rows.size(), 17u);
    EXPECT_EQ(rows[0].kind, MenuEntry::Kind::Separator);
    EXPECT_EQ(rows[1].title, "Recently Visited");
    EXPECT_FALSE(rows[1].enabled);
    EXPECT_TRUE(rows[1].action.empty());
    EXPECT_EQ(rows[2].title, "Page 99");
    EXPECT_EQ(rows[2].action, "app.openPage");
    EXPECT_EQ(rows[2].url, std::optional<std::string>("https://page99.test/"));
    EXPECT_EQ(rows[2].tooltip, "https://page99.test/");
    EXPECT_EQ(rows.back().title, "Page 85");
}

TEST(PageMenusTest, BookmarksListTheFirst40AndOfferAllOfThemPast40) {
    struct Case {
        int count;
        std::size_t rows;
        std::string last;
    };
    // The separator adds one row, so 40 bookmarks give 41. With 41, the first 40 are listed and a
    // closing row offers them all: 1 + 40 + 1 = 42.
    for (const Case& c : std::vector<Case>{
             {0, 0, ""}, {1, 2, "Mark 0"}, {40, 41, "Mark 39"}, {41, 42, "All 41 Bookmarks…"}}) {
        SCOPED_TRACE(c.count);
        const auto rows = PageMenus::bookmarks(marks(c.count));
        ASSERT_EQ(rows.size(), c.rows);
        if (c.rows == 0) {
            continue;
        }
        EXPECT_EQ(rows.front().kind, MenuEntry::Kind::Separator);
        EXPECT_EQ(rows.back().title, c.last);
        EXPECT_EQ(rows.back().action, c.count > 40 ? "app.showBookmarks" : "app.openPage");
    }
}

TEST(PageMenusTest, PageTitlesFallBackToTheHostAndAreCutTo60Characters) {
    auto items = marks(2);
    items[0].title = "";
    items[0].url = "https://www.example.test/some/page";
    items[1].title = std::string(80, 'b');
    const auto rows = PageMenus::bookmarks(items);
    EXPECT_EQ(rows[1].title, "www.example.test");
    EXPECT_EQ(rows[2].title, std::string(60, 'b'));
    // Only the title is cut; the tooltip keeps the full address.
    EXPECT_EQ(rows[2].tooltip, items[1].url);
}

TEST(PageMenusTest, RecentlyClosedIsADisabledItemWhileTheArchiveIsEmpty) {
    const MenuEntry empty = PageMenus::recentlyClosed({});
    EXPECT_FALSE(empty.enabled);
    EXPECT_EQ(empty.action, "app.recentlyClosed");

    oblet::ArchivedTab tab;
    // The title is left unset, so the submenu row has to fall back to the host.
    tab.url = "https://closed.test/";
    const MenuEntry one = PageMenus::recentlyClosed({tab});
    EXPECT_TRUE(one.enabled);
    EXPECT_EQ(one.kind, MenuEntry::Kind::Submenu);
    ASSERT_EQ(one.submenu.size(), 1u);
    EXPECT_EQ(one.submenu[0].title, "closed.test");
}

} // namespace
