/*
 * Covers the rules for when two addresses mean the same page and how BookmarkList applies them.
 * PageKey cuts an address down to a key, and adding, toggling, restoring, updating and looking up
 * bookmarks are expected to treat addresses with equal keys as one page. The list keeps its order,
 * so most tests compare the addresses in sequence after an operation. Searching works on words,
 * not keys, and the last test checks that a bookmark survives JSON and that incomplete JSON is
 * refused.
 */
#include "ObletCore/library/BookmarkList.h"
#include "ObletCore/library/PageKey.h"

#include <gtest/gtest.h>

namespace oblet {
namespace {

Date dateAt(double seconds) {
    return LibraryDate::fromSeconds(seconds);
}

// Folder and date are the same for every bookmark made here, so the tests differ only in address
// and title unless they set more themselves.
Bookmark bm(std::string url, std::string title = "t") {
    return Bookmark{std::move(url), std::move(title), "", dateAt(100)};
}

std::vector<std::string> urls(const BookmarkList& list) {
    std::vector<std::string> out;
    for (const auto& b : list.items()) {
        out.push_back(b.url);
    }
    return out;
}

TEST(PageKey, KeysDropTheFragmentAndOneTrailingSlash) {
    struct Case {
        std::string url, key;
    } cases[] = {
        {"", ""},
        {"#a", ""},
        {"https://a.example/path/#frag", "https://a.example/path"},
        {"https://a.example/path//", "https://a.example/path/"},
        {"https://a.example/p?q=1#x", "https://a.example/p?q=1"},
        {"https://a.example/p?q=1/", "https://a.example/p?q=1"},
        {"HTTPS://WWW.A.example/%41", "HTTPS://WWW.A.example/%41"},
        {"https://a.example/#a#b/", "https://a.example"},
        {"/", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(PageKey::of(c.url), c.key);
    }
}

// The order of the arguments matters. "#a" and "" both have an empty key and match, because the
// first text isn't empty; swapped, they don't.
TEST(PageKey, SameLooksAtTheEmptinessOfTheFirstTextOnly) {
    struct Case {
        std::string a, b;
        bool same;
    } cases[] = {
        {"", "", false},
        {"#a", "", true},
        {"", "#a", false},
        {"https://a.example/", "https://a.example", true},
        {"https://a.example/x#1", "https://a.example/x#2", true},
        {"https://A.example/", "https://a.example/", false},
        {"https://a.example", "http://a.example", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.a + " vs " + c.b);
        EXPECT_EQ(PageKey::same(c.a, c.b), c.same);
    }
}

// The result tells the new state: true when the page was added, false when it was removed.
TEST(BookmarkList, ToggleAddsAtTheFrontAndRemovesEveryCopyOfThePage) {
    BookmarkList list({bm("https://b.example/")});
    EXPECT_TRUE(list.toggle("https://a.example/", "A", dateAt(5)));
    ASSERT_EQ(urls(list), (std::vector<std::string>{"https://a.example/", "https://b.example/"}));
    EXPECT_EQ(list.items()[0], (Bookmark{"https://a.example/", "A", "", dateAt(5)}));

    // The same page without its slash toggles it off.
    EXPECT_FALSE(list.toggle("https://a.example", "A"));
    EXPECT_EQ(urls(list), (std::vector<std::string>{"https://b.example/"}));

    // The constructor keeps both copies of x, though they are the same page. One toggle must
    // remove the two, or the page would still count as bookmarked.
    BookmarkList twice(
        {bm("https://x.example/"), bm("https://y.example"), bm("https://x.example")});
    EXPECT_FALSE(twice.toggle("https://x.example#top", "X"));
    EXPECT_EQ(urls(twice), (std::vector<std::string>{"https://y.example"}));
}

// A bookmark with an empty address may sit in the list, but looking for an empty address neither
// finds nor removes it. It still takes up a place, so the other one has index 1.
TEST(BookmarkList, EmptyURLsMatchNothing) {
    BookmarkList list({bm(""), bm("https://a.example")});
    EXPECT_FALSE(list.contains(""));
    EXPECT_EQ(list.index("https://a.example/"), 1u);
    list.remove("");
    EXPECT_EQ(list.items().size(), 2u);
}

// Of the four entries, the first is already in the list and the third has the same key as the
// second, so two are added, at the end and in batch order. The earlier of two equal pages wins,
// hence the title "first".
TEST(BookmarkList, AddSkipsPagesAlreadyKnownOrEarlierInTheBatch) {
    BookmarkList list({bm("https://a.example/")});
    std::vector<Bookmark> batch = {bm("https://a.example"), bm("https://b.example/x#1", "first"),
                                   bm("https://b.example/x#2", "second"), bm("https://c.example")};
    batch[3].folder = "Bar/News";
    EXPECT_EQ(list.add(batch), 2u);
    ASSERT_EQ(list.items().size(), 3u);
    EXPECT_EQ(list.items()[1].title, "first");
    EXPECT_EQ(list.items()[2].folder, "Bar/News");
    EXPECT_EQ(list.add({}), 0u);
    // Hands the list its own items, which are all known, so nothing is added.
    EXPECT_EQ(list.add(list.items()), 0u);
}

// With five bookmarks the valid places are 0 to 5, where 5 means after the last; -3 becomes 0 and
// 99 becomes 5. A page that is already in the list isn't inserted again.
TEST(BookmarkList, RestoreClampsItsIndexAndNeverDuplicates) {
    struct Case {
        std::ptrdiff_t index;
        std::size_t landsAt;
    } cases[] = {{-3, 0}, {0, 0}, {2, 2}, {5, 5}, {99, 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        BookmarkList list({bm("https://1.example"), bm("https://2.example"),
                           bm("https://3.example"), bm("https://4.example"),
                           bm("https://5.example")});
        list.restore(bm("https://new.example"), c.index);
        ASSERT_EQ(list.items().size(), 6u);
        EXPECT_EQ(list.items()[c.landsAt].url, "https://new.example");
    }
    BookmarkList list({bm("https://a.example/")});
    list.restore(bm("https://a.example"), 0);
    EXPECT_EQ(list.items().size(), 1u);
}

TEST(BookmarkList, UpdateRetitlesButRefusesAnotherBookmarksPage) {
    BookmarkList list({bm("https://a.example", "A"), bm("https://b.example", "B")});
    Bookmark before = list.items()[0];
    // The bookmark is found by its key, so the slash doesn't matter. The new address belongs to
    // the same bookmark, which is no clash, and the added date stays.
    EXPECT_TRUE(list.update("https://a.example/", "https://a.example", "A2"));
    EXPECT_EQ(list.items()[0].title, "A2");
    EXPECT_EQ(list.items()[0].added, before.added);

    // The new address has the key of the second bookmark. The update is refused as a whole:
    // neither title nor address changes.
    EXPECT_FALSE(list.update("https://a.example", "https://b.example/#x", "clash"));
    EXPECT_EQ(list.items()[0].title, "A2");
    EXPECT_EQ(list.items()[0].url, "https://a.example");

    EXPECT_FALSE(list.update("https://none.example", "https://c.example", "C"));
    EXPECT_TRUE(list.update("https://a.example", "https://c.example", "C"));
    EXPECT_EQ(list.items()[0].url, "https://c.example");
}

// The target counts in the list after the item has been taken out: moving A from 0 to 2 leaves B,
// C and puts A behind them. Indexes outside the list change nothing, as with 1 to 3; they aren't
// clamped as in restore.
TEST(BookmarkList, MoveEndsTheItemAtTheTargetIndex) {
    struct Case {
        std::ptrdiff_t from, to;
        std::vector<std::string> result;
    } cases[] = {
        {0, 2, {"B", "C", "A"}},  {2, 0, {"C", "A", "B"}}, {1, 3, {"A", "B", "C"}},
        {-1, 0, {"A", "B", "C"}}, {1, 1, {"A", "B", "C"}}, {0, 1, {"B", "A", "C"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + "->" + std::to_string(c.to));
        BookmarkList list({bm("A"), bm("B"), bm("C")});
        list.move(c.from, c.to);
        EXPECT_EQ(urls(list), c.result);
    }
}

// Each word may match in a different place: for "Foo bar" the address supplies one and the title
// the other. Case is ignored for letters such as Ä and Ü too. A query of spaces has no words and
// finds nothing, and the limit keeps the first hits in list order.
TEST(BookmarkList, SearchNeedsEveryWordInURLOrTitle) {
    BookmarkList list({bm("https://foo.example/", "Bar"), bm("https://x.example/", "Foo only"),
                       bm("https://y.example/", "Ärger im Büro"), bm("https://z.example/", "bar")});
    struct Case {
        std::string query;
        std::size_t limit;
        std::vector<std::string> found;
    } cases[] = {
        {"   ", 10, {}},
        {"Foo bar", 10, {"https://foo.example/"}},
        {"BAR", 10, {"https://foo.example/", "https://z.example/"}},
        {"bar", 1, {"https://foo.example/"}},
        {"ärger BÜRO", 10, {"https://y.example/"}},
        {"example only", 10, {"https://x.example/"}},
        {"bar", 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        std::vector<std::string> found;
        for (const auto& b : list.search(c.query, c.limit)) {
            found.push_back(b.url);
        }
        EXPECT_EQ(found, c.found);
    }
}

TEST(Bookmark, JsonNeedsAllFourKeys) {
    Bookmark b{"https://a.example", "A \"quoted\"", "Bar", dateAt(12.5)};
    // The reader returns an optional, so this holds only if it has a value and all fields are
    // equal.
    EXPECT_EQ(Bookmark::fromJSON(b.toJSON()), b);
    for (const char* key : {"url", "title", "folder", "added"}) {
        SCOPED_TRACE(key);
        auto json = b.toJSON();
        json.erase(key);
        EXPECT_FALSE(Bookmark::fromJSON(json));
        // Assigning puts the erased key back with a null, so a key that is present but has no
        // value is tested apart from a missing one.
        json[key] = nullptr;
        EXPECT_FALSE(Bookmark::fromJSON(json));
    }
    auto wrong = b.toJSON();
    wrong["added"] = "yesterday";
    EXPECT_FALSE(Bookmark::fromJSON(wrong));
    // The date is stored as a plain number of seconds since 2001, with its fraction kept.
    EXPECT_DOUBLE_EQ(b.toJSON()["added"].get<double>(), 12.5);
}

} // namespace
} // namespace oblet
