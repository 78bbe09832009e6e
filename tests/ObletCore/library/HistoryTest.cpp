/*
 * Checks the browsing history: its list in memory, its file history.json, and the search over
 * addresses and titles. Visits, title changes, removals and merges change the list at once and
 * reach the file half a second later, while clearing writes immediately. Search builds an index on
 * first use, which later changes must either keep in step or drop, so several tests search once
 * before changing anything. Time comes from a clock that the tests move by hand, which makes ages,
 * scores and save times exact.
 */
#include "ObletCore/library/History.h"

#include "tests/ObletCore/library/StoreTestSupport.h"
#include "tests/support/FarDates.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <functional>

#include <string>
#include <vector>

namespace oblet {
namespace {

using namespace std::chrono_literals;

// Ages are counted in spans of 24 hours, not calendar days.
constexpr auto kDay = 24h;

// The folder and the clock belong to the fixture and so outlive a store opened in a test body,
// including a write made as the store is destroyed.
class HistoryStore : public ::testing::Test {
protected:
    std::filesystem::path path() const { return dir.path() / "history.json"; }

    std::unique_ptr<History> open() {
        return std::make_unique<History>(path(), clock.clock(), clock.scheduler());
    }

    // Writes a history file holding these entries, as a previous run left it.
    void writeFile(const std::vector<HistoryEntry>& entries) {
        dir.write("history.json", *JSONFile<HistoryEntry>::encode(entries));
    }

    // Loads with a JSONFile of its own, so a change still waiting in the store doesn't show.
    std::vector<HistoryEntry> onDisk() {
        JSONFile<HistoryEntry> file(path(), clock.scheduler());
        return file.load();
    }

    // Dates the entry from the test clock, so one placed exactly on a limit stays there until the
    // clock moves.
    HistoryEntry entry(std::string url, std::string title, std::int64_t visits,
                       std::chrono::system_clock::duration ago) {
        return HistoryEntry{std::move(url), std::move(title), visits, clock.now() - ago};
    }

    test::TempDir dir;
    test::StoreClock clock;
};

std::vector<std::string> urls(const std::vector<HistoryEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) {
        out.push_back(e.url);
    }
    return out;
}

TEST_F(HistoryStore, LoadDropsEntriesNinetyDaysOldOrOlderAndKeepsFileOrder) {
    writeFile({entry("https://b.example/", "b", 1, 89 * kDay),
               entry("https://edge.example/", "edge", 1, 90 * kDay),
               entry("https://older.example/", "older", 1, 90 * kDay + 1s),
               entry("https://a.example/", "a", 3, 1h)});
    // An age of exactly 90 days is already too old. The remaining two keep the order of the file
    // although a.example is the newer one: loading doesn't sort.
    auto history = open();
    EXPECT_EQ(urls(history->entries()),
              (std::vector<std::string>{"https://b.example/", "https://a.example/"}));
    EXPECT_EQ(history->entries()[1].visits, 3);
}

TEST_F(HistoryStore, LoadKeepsOneEntryPerAddress) {
    writeFile({entry("https://a.example/", "new", 2, 1h), entry("https://b.example/", "b", 1, 2h),
               entry("https://a.example/", "old", 3, 3h)});
    auto history = open();
    ASSERT_EQ(urls(history->entries()),
              (std::vector<std::string>{"https://a.example/", "https://b.example/"}));
    EXPECT_EQ(history->entries()[0].title, "new");
    // The counts of both entries are added, 2 + 3. Title and place come from the first one in the
    // file.
    EXPECT_EQ(history->entries()[0].visits, 5);
}

TEST_F(HistoryStore, VisitsRoundTripThroughTheFile) {
    {
        auto history = open();
        history->visit("https://a.example/", "A");
        clock.advance(1s);
        history->visit("https://b.example/x", "B");
        // Longer than the save delay, so the second visit is on disk before the comparison.
        clock.advance(1s);
        EXPECT_EQ(onDisk(), history->entries());
    }
    auto reopened = open();
    ASSERT_EQ(urls(reopened->entries()),
              (std::vector<std::string>{"https://b.example/x", "https://a.example/"}));
    // b.example was visited one second before the clock's present time, and the date must come
    // back from the file without loss.
    EXPECT_EQ(reopened->entries()[0].last, clock.now() - 1s);
}

TEST_F(HistoryStore, VisitingAgainMovesTheEntryToTheFrontWithTheNewTitle) {
    auto history = open();
    history->visit("https://a.example/", "first");
    clock.advance(1min);
    history->visit("https://b.example/", "b");
    clock.advance(1min);
    history->visit("https://a.example/", "second");
    ASSERT_EQ(history->entries().size(), 2u);
    const auto& front = history->entries()[0];
    EXPECT_EQ(front.url, "https://a.example/");
    EXPECT_EQ(front.visits, 2);
    EXPECT_EQ(front.title, "second");
    EXPECT_EQ(front.last, clock.now());
}

// A page with nothing more to load is finished before its title comes: the title goes
// into that visit, which keeps its place, count and date.
TEST_F(HistoryStore, ATitleThatComesAfterTheVisitGoesIntoThatVisit) {
    writeFile({entry("https://old.example/", "old", 1, 1h)});
    auto history = open();
    ASSERT_EQ(history->search("old", 5).size(), 1u); // the index exists
    // Two visits without a title make one entry with a count of 2.
    history->visit("https://quick.example/page", std::nullopt);
    history->visit("https://quick.example/page", std::nullopt);
    // A copy, because the next visit changes the list and could leave a reference dangling.
    const auto visited = history->entries().front().last;
    clock.advance(1s);
    history->visit("https://next.example/", "Next");
    clock.advance(1s);
    history->retitle("https://quick.example/page", "Morning Digest");
    history->retitle("https://quick.example/page", ""); // no title: kept
    // An address that isn't in the history gets no entry from a title alone.
    history->retitle("https://never.example/", "Never visited");

    EXPECT_EQ(urls(history->entries()),
              (std::vector<std::string>{"https://next.example/", "https://quick.example/page",
                                        "https://old.example/"}));
    const auto& quick = history->entries()[1];
    EXPECT_EQ(quick.title, "Morning Digest");
    EXPECT_EQ(quick.visits, 2);
    EXPECT_EQ(quick.last, visited);
    // The new title has to reach the index as well, otherwise the search for "digest" would miss
    // the page.
    EXPECT_TRUE(history->indexInStep());
    EXPECT_EQ(urls(history->search("digest", 5)),
              std::vector<std::string>{"https://quick.example/page"});
    // The earlier seconds already saved the visits, so this half second is for the save that the
    // title change itself scheduled.
    clock.advance(500ms);
    EXPECT_EQ(onDisk(), history->entries());
}

// A missing title and an empty one are treated alike. The host is kept without user name, port or
// IPv6 brackets and in the case it was written; an address without a host stands in whole.
TEST_F(HistoryStore, AVisitWithoutTitleKeepsTheHostOrElseTheAddress) {
    struct Case {
        std::string url;
        std::optional<std::string> title;
        std::string kept;
    } cases[] = {
        {"https://user@Docs.Example.org:8443/path?q", std::nullopt, "Docs.Example.org"},
        {"https://a.example/", std::string(), "a.example"},
        {"http://[::1]:8080/", std::string(), "::1"},
        {"about:blank", std::string(), "about:blank"},
        {"file:///home/me/page.html", std::nullopt, "file:///home/me/page.html"},
        {"https://a.example/", std::string("Title"), "Title"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto history = open();
        // The cases share one file, so clearing first removes what the case before may have saved.
        history->clear();
        std::optional<std::string_view> title;
        if (c.title) {
            // Only a view of the string in c, which lives longer than the call to visit().
            title = *c.title;
        }
        history->visit(c.url, title);
        EXPECT_EQ(history->entries().front().title, c.kept);
    }
}

TEST_F(HistoryStore, SearchRanksByVisitsAndAgeWithAHostBonus) {
    writeFile({entry("https://news.example/today", "Headlines", 1, 0s),
               entry("https://other.example/news", "Read news", 999, 0s),
               entry("https://www.news.example/old", "Archive", 1, 70 * kDay),
               entry("https://recent.example/", "news weekly", 14, 7 * kDay),
               entry("https://unrelated.example/", "Cats", 5000, 0s)});
    auto history = open();
    // 1 + 1000, 1/11 + 1000, 999, 14 / 2 = 7.
    EXPECT_EQ(
        urls(history->search("news", 50)),
        (std::vector<std::string>{"https://news.example/today", "https://www.news.example/old",
                                  "https://other.example/news", "https://recent.example/"}));
    // The limit cuts the ranked list from its end, and a limit of 0 returns nothing.
    EXPECT_EQ(history->search("news", 2).size(), 2u);
    EXPECT_TRUE(history->search("news", 0).empty());
}

// The query is split at spaces, and each word may match anywhere in the address or the title, in
// any order and regardless of case, umlauts included. A single word without a match rules the
// entry out, and a query without words finds nothing.
TEST_F(HistoryStore, SearchNeedsEveryWordAnywhereInAddressAndTitle) {
    writeFile({entry("https://shop.example/cart", "Your Basket", 1, 1h),
               entry("https://shop.example/", "Ärger im Büro", 1, 2h),
               entry("https://docs.example/", "Shop guide", 1, 3h)});
    auto history = open();
    struct Case {
        std::string query;
        std::vector<std::string> found;
    } cases[] = {
        {"cart basket", {"https://shop.example/cart"}},
        {"  SHOP   ",
         {"https://shop.example/cart", "https://shop.example/", "https://docs.example/"}},
        {"ärger büro", {"https://shop.example/"}},
        {"ÄRGER", {"https://shop.example/"}},
        {"cart your", {"https://shop.example/cart"}}, // across the address and the title
        {"/ your", {"https://shop.example/cart"}},
        {"t y", {"https://shop.example/cart"}},
        {"shop missing", {}},
        {"   ", {}},
        {"", {}},
        {"basket\tyour", {}}, // a tab is part of the word
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("query '" + c.query + "'");
        EXPECT_EQ(urls(history->search(c.query, 50)), c.found);
    }
}

// One store serves all the steps, so whatever a search keeps for the next one is put to the test:
// narrowing as letters are added, widening when a word is dropped, and changes to the list in
// between. Each entry has one visit, so the order follows age alone.
TEST_F(HistoryStore, TypingOnFindsWhatAFreshSearchWouldThroughVisitsAndRemovals) {
    writeFile({entry("https://one.example/", "Red apple pie", 1, 1h),
               entry("https://two.example/", "Red apricot", 1, 2h),
               entry("https://three.example/", "Green apple", 1, 3h)});
    auto history = open();
    const std::string one = "https://one.example/", two = "https://two.example/",
                      three = "https://three.example/", four = "https://four.example/";
    struct Step {
        std::function<void()> change; // before the search
        std::string query;
        std::vector<std::string> found;
    } steps[] = {
        {{}, "ap", {one, two, three}},
        {{}, "app", {one, three}},
        {{}, "appl red", {one}},
        {[&] { history->visit(four, "Red apple tart"); }, "appl red", {four, one}},
        {{}, "apple", {four, one, three}}, // a dropped word widens again
        {{}, "ap", {four, one, two, three}},
        {[&] { history->remove(one); }, "apple", {four, three}},
        {{}, "apple gr", {three}},
        {{}, "apple green", {three}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE("query '" + step.query + "'");
        // Most steps leave `change` empty, and calling an empty std::function throws.
        if (step.change) {
            step.change();
        }
        EXPECT_EQ(urls(history->search(step.query, 50)), step.found);
    }
}

// Count, age and host are the same for all three, so the scores are equal and only the order of
// the list can decide.
TEST_F(HistoryStore, EqualScoresComeBackInListOrder) {
    writeFile({entry("https://a.example/1", "same page", 2, 1h),
               entry("https://a.example/2", "same page", 2, 1h),
               entry("https://a.example/3", "same page", 2, 1h)});
    auto history = open();
    EXPECT_EQ(urls(history->search("page", 50)),
              (std::vector<std::string>{"https://a.example/1", "https://a.example/2",
                                        "https://a.example/3"}));
}

// Clock skew: a visit stamped ahead of the clock counts as made just now.
TEST_F(HistoryStore, AVisitDatedInTheFutureScoresAsJustNow) {
    // With its age taken as zero, the skewed page scores its plain visit count against the other's
    // 2: one visit loses and five win.
    struct Case {
        std::string name;
        std::chrono::system_clock::duration ahead;
        std::int64_t visits;
        bool ranksFirst; // against an entry visited now with 2 visits
    } cases[] = {
        // Exactly one week ahead used to divide by zero: an infinite score.
        {"one week ahead, one visit", 7 * kDay, 1, false},
        // Further ahead the divisor went negative: a busy page sank to the bottom.
        {"thirty days ahead, five visits", 30 * kDay, 5, true},
        {"a second ahead, one visit", 1s, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Written anew for each case, with the skewed page first in the file, so coming second is
        // the work of the score and not of the list order.
        writeFile({HistoryEntry{"https://skewed.example/", "page", c.visits, clock.now() + c.ahead},
                   entry("https://normal.example/", "page", 2, 0s)});
        auto history = open();
        auto found = history->search("page", 50);
        ASSERT_EQ(found.size(), 2u);
        EXPECT_EQ(found[0].url,
                  c.ranksFirst ? "https://skewed.example/" : "https://normal.example/");
    }
}

// An entry dated as far as a stored date goes (seconds since 2001, as files and imports
// give them): its age must neither overflow nor wrap into a fresh visit's.
TEST_F(HistoryStore, AnEntryAtAFarDateRanksByItsAgeWithoutOverflow) {
    // Ten visits score 10 for a date ahead of the clock, which beats 2. For a date far in the past
    // they are divided by a huge age and fall to nearly 0.
    for (const auto& c : test::kFarDates) {
        SCOPED_TRACE(c.name);
        writeFile({entry("https://normal.example/", "page", 2, 0s)});
        auto history = open();
        // The entry comes in through merge() because loading it from the file would drop a date
        // more than 90 days back.
        history->merge(
            {HistoryEntry{"https://far.example/", "page", 10, LibraryDate::fromSeconds(c.saved)}});
        auto found = history->search("page", 50);
        ASSERT_EQ(found.size(), 2u);
        // Ten visits rank first against two today only when they count as just now.
        EXPECT_EQ(found[0].url, c.ahead ? "https://far.example/" : "https://normal.example/");
    }
}

// The list is full from the start. Visiting a page it already holds must not push anything out,
// while a new address costs the oldest entry its place.
TEST_F(HistoryStore, TheIndexFollowsVisitsAndTheOldestGoesAtTwentyThousand) {
    std::vector<HistoryEntry> full;
    for (int i = 0; i < 20000; ++i) {
        // Each entry is one second older than the one before, so number 19999 is the oldest, at
        // about five and a half hours and well within the 90 days.
        full.push_back(entry("https://site.example/" + std::to_string(i),
                             "page " + std::to_string(i), 1, std::chrono::seconds(i)));
    }
    writeFile(full);
    auto history = open();
    ASSERT_EQ(history->entries().size(), History::kMaxEntries);
    EXPECT_EQ(history->search("page 19999", 5).size(), 1u); // builds the index

    // Moves number 5 to the front under a new title; the index has to follow, as the search for
    // "renamed" shows.
    history->visit("https://site.example/5", "renamed five");
    EXPECT_TRUE(history->indexInStep());
    EXPECT_EQ(urls(history->search("renamed", 5)),
              std::vector<std::string>{"https://site.example/5"});

    history->visit("https://fresh.example/", "brand new");
    EXPECT_EQ(history->entries().size(), History::kMaxEntries);
    // The new page took the place of number 19999, so 19998 is now the last.
    EXPECT_EQ(history->entries().back().url, "https://site.example/19998");
    EXPECT_TRUE(history->indexInStep());
    EXPECT_EQ(urls(history->search("brand", 5)),
              std::vector<std::string>{"https://fresh.example/"});
    // The dropped entry must be gone from the index too, not just from the list.
    EXPECT_TRUE(history->search("page 19999", 5).empty());

    clock.advance(1s);
    EXPECT_EQ(onDisk().size(), History::kMaxEntries);
}

TEST_F(HistoryStore, RemoveTakesExactlyThatAddressAndSavesHalfASecondLater) {
    writeFile({entry("https://a.example/page", "a", 2, 1h),
               entry("https://a.example/page/", "slash", 1, 2h),
               entry("https://a.example/page#top", "fragment", 1, 3h),
               entry("https://b.example/", "b", 1, 4h)});
    auto history = open();
    ASSERT_EQ(history->search("example", 10).size(), 4u); // the index exists
    // The address must match exactly: the variants with a final slash and with a fragment are
    // pages of their own and stay.
    history->remove("https://a.example/page");
    history->remove("https://missing.example/");
    const std::vector<std::string> kept = {"https://a.example/page/", "https://a.example/page#top",
                                           "https://b.example/"};
    EXPECT_EQ(urls(history->entries()), kept);
    EXPECT_FALSE(history->indexInStep()) << "the index was dropped";
    // This search builds the index again from the shortened list, after which it is in step.
    EXPECT_EQ(history->search("example", 10).size(), 3u);
    EXPECT_TRUE(history->indexInStep());

    // The save is due half a second after the removal: at 400 ms the file still has four entries,
    // and 100 ms later three.
    clock.advance(400ms);
    EXPECT_EQ(onDisk().size(), 4u) << "not yet written";
    clock.advance(100ms);
    EXPECT_EQ(urls(onDisk()), kept);
}

TEST_F(HistoryStore, ClearSinceRemovesExactlyTheLaterVisitsAndWritesAtOnce) {
    writeFile({entry("https://new.example/", "n", 1, 1h),
               entry("https://edge.example/", "e", 1, 2h),
               entry("https://old.example/", "o", 1, 3h)});
    auto history = open();
    // The limit itself is included, so the visit made exactly two hours ago goes along with the
    // later one.
    history->clear(clock.now() - 2h);
    EXPECT_EQ(urls(history->entries()), std::vector<std::string>{"https://old.example/"});
    EXPECT_EQ(urls(onDisk()), std::vector<std::string>{"https://old.example/"}); // no clock move
    EXPECT_TRUE(history->search("new", 5).empty());
}

TEST_F(HistoryStore, AClearedHistoryStaysCleared) {
    auto history = open();
    // Both visits leave a delayed save waiting. If clear() didn't make it void, it would later
    // write the two pages back over the empty file.
    history->visit("https://a.example/", "a");
    history->visit("https://b.example/", "b");
    history->clear();
    EXPECT_TRUE(onDisk().empty());
    clock.advance(5s); // the visits' delayed save comes due
    EXPECT_TRUE(onDisk().empty());
    history.reset(); // nothing waiting is written on the way out either
    EXPECT_TRUE(onDisk().empty());
    EXPECT_TRUE(open()->entries().empty());
}

TEST_F(HistoryStore, AClearedHistoryStaysClearedOnTheRealWriteQueue) {
    {
        // Without a scheduler passed in, the store writes on its own queue and moving the test
        // clock doesn't drive it. Visiting and clearing twice gives an outdated write two chances
        // to land after a clear.
        History history(path(), clock.clock());
        history.visit("https://a.example/", "a");
        history.clear();
        history.visit("https://b.example/", "b");
        history.clear();
    } // the store's queue finishes before this returns
    EXPECT_TRUE(onDisk().empty());
}

// An address already held keeps its own title, count and date, whatever the import says. Its visit
// of two hours ago therefore puts it between the imported ones of one and five hours ago, not at
// the front with the imported minute.
TEST_F(HistoryStore, MergeAddsOnlyNewAddressesAndOrdersNewestFirst) {
    writeFile({entry("https://held.example/", "held", 4, 2h)});
    auto history = open();
    history->merge({entry("https://held.example/", "imported", 9, 1min),
                    entry("https://old.example/", "old", 1, 5h),
                    entry("https://new.example/", "new", 1, 1h)});
    EXPECT_EQ(urls(history->entries()),
              (std::vector<std::string>{"https://new.example/", "https://held.example/",
                                        "https://old.example/"}));
    EXPECT_EQ(history->entries()[1].title, "held");
    EXPECT_EQ(history->entries()[1].visits, 4);
    clock.advance(1s);
    EXPECT_EQ(onDisk(), history->entries());
}

TEST_F(HistoryStore, MergeOfKnownAddressesStillSortsAndSaves) {
    // The file has the older page first and loading keeps that order, so the sorting seen below is
    // done by merge().
    writeFile(
        {entry("https://older.example/", "o", 1, 3h), entry("https://newer.example/", "n", 1, 1h)});
    auto history = open();
    // The only imported address is known, so its date of one second ago is ignored; otherwise this
    // page would come first.
    history->merge({entry("https://older.example/", "o", 1, 1s)});
    EXPECT_EQ(urls(history->entries()),
              (std::vector<std::string>{"https://newer.example/", "https://older.example/"}));
    clock.advance(1s);
    EXPECT_EQ(urls(onDisk()), urls(history->entries()));
}

// Duplicates inside one import are joined: the counts are added as 2 + 1 + 1, and title and date
// come from the newest visit, wherever it stands in the list.
TEST_F(HistoryStore, ImportedDuplicatesBecomeOneEntryPerAddress) {
    auto history = open();
    history->merge({entry("https://dup.example/", "first visit", 2, 3h),
                    entry("https://other.example/", "other", 1, 2h),
                    entry("https://dup.example/", "latest visit", 1, 1h),
                    entry("https://dup.example/", "middle", 0, 2h)});
    ASSERT_EQ(urls(history->entries()),
              (std::vector<std::string>{"https://dup.example/", "https://other.example/"}));
    const auto& dup = history->entries()[0];
    EXPECT_EQ(dup.visits, 4); // a count below one counts as one
    EXPECT_EQ(dup.title, "latest visit");
    EXPECT_EQ(dup.last, clock.now() - 1h);
    // One result, so the index doesn't hold the joined visits separately either.
    EXPECT_EQ(history->search("dup", 10).size(), 1u);
}

TEST_F(HistoryStore, MergeKeepsTheNewestTwentyThousand) {
    std::vector<HistoryEntry> imported;
    // Five entries over the limit. A higher number is an older visit, so 20000 to 20004 have to
    // go.
    for (int i = 0; i < 20005; ++i) {
        imported.push_back(
            entry("https://i.example/" + std::to_string(i), "t", 1, std::chrono::seconds(i)));
    }
    auto history = open();
    history->merge(imported);
    ASSERT_EQ(history->entries().size(), History::kMaxEntries);
    EXPECT_EQ(history->entries().front().url, "https://i.example/0");
    EXPECT_EQ(history->entries().back().url, "https://i.example/19999");
}

} // namespace
} // namespace oblet
