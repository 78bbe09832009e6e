/*
 * Tests that the closed-tab list of TabArchive stays in closing order, without repeats and within
 * its age and size limits. Entries are built with a chosen URL and time in seconds, added one by
 * one or passed to the constructor with a reference time, and the surviving URLs are compared in
 * order. Times are explicit, so the results don't depend on the real clock. The last test checks
 * that an entry survives the trip through JSON and that incomplete or mistyped records are
 * refused.
 */
#include "ObletCore/library/TabArchive.h"

#include <gtest/gtest.h>

namespace oblet {
namespace {

constexpr double kDaySeconds = 86400;

// Title and space are fixed, so two entries differ just in what a test passes in.
ArchivedTab closed(std::string url, double at, bool automatic = false) {
    return ArchivedTab{std::move(url), "title", "home", LibraryDate::fromSeconds(at), automatic};
}

std::vector<std::string> urls(const TabArchive& archive) {
    std::vector<std::string> out;
    for (const auto& t : archive.items()) {
        out.push_back(t.url);
    }
    return out;
}

TEST(TabArchive, ClosingThePageAgainKeepsOnlyTheLaterEntryAtTheEnd) {
    TabArchive archive;
    archive.add(closed("https://a.example/", 10));
    archive.add(closed("https://b.example", 20));
    archive.add(closed("https://a.example#again", 30, true));
    EXPECT_EQ(urls(archive),
              (std::vector<std::string>{"https://b.example", "https://a.example#again"}));
    EXPECT_TRUE(archive.items().back().automatic);

    // Two entries remain from above, and both empty ones are kept, which gives 4.
    archive.add(closed("", 40));
    archive.add(closed("", 50));
    EXPECT_EQ(archive.items().size(), 4u); // empty URLs never match
}

TEST(TabArchive, RetentionIsThirtyDaysBeforeTheReferenceTime) {
    double now = 100 * kDaySeconds;
    TabArchive archive;
    archive.add(closed("https://old.example", now - 31 * kDaySeconds));
    // Its own time is the reference when it's added, so it stays.
    EXPECT_EQ(archive.items().size(), 1u);
    archive.add(closed("https://new.example", now));
    EXPECT_EQ(urls(archive), std::vector<std::string>{"https://new.example"});

    // The constructor prunes against the time it is given. Exactly 30 days old stays; one second
    // older goes.
    TabArchive loaded({closed("https://edge.example", now - 30 * kDaySeconds),
                       closed("https://older.example", now - 30 * kDaySeconds - 1),
                       closed("https://recent.example", now - kDaySeconds)},
                      LibraryDate::fromSeconds(now));
    EXPECT_EQ(urls(loaded),
              (std::vector<std::string>{"https://edge.example", "https://recent.example"}));
}

// The times run from 1000 to 1500 seconds, far inside the 30 days, so the count alone removes
// entry 0.
TEST(TabArchive, TheFiveHundredAndFirstEntryPushesOutTheOldest) {
    TabArchive archive;
    for (int i = 0; i < 501; ++i) {
        archive.add(closed("https://e.example/" + std::to_string(i), 1000 + i));
    }
    ASSERT_EQ(archive.items().size(), TabArchive::kMaxItems);
    EXPECT_EQ(archive.items().front().url, "https://e.example/1");
    EXPECT_EQ(archive.items().back().url, "https://e.example/500");
}

TEST(TabArchive, TakePopRemoveAndClear) {
    TabArchive archive({closed("https://a.example/", 10), closed("https://b.example", 20),
                        closed("https://c.example", 30)},
                       LibraryDate::fromSeconds(30));
    // An index outside 0 to 2 gives nothing and leaves the list as it was.
    EXPECT_FALSE(archive.take(-1));
    EXPECT_FALSE(archive.take(3));
    EXPECT_EQ(archive.items().size(), 3u);
    // Taking index 1 leaves a and c, so the pop returns c and a remains for the removals below.
    EXPECT_EQ(archive.take(1)->url, "https://b.example");
    EXPECT_EQ(archive.popLast()->url, "https://c.example");

    archive.remove("https://a.example");
    EXPECT_EQ(archive.items().size(), 1u); // exact text only
    archive.remove("https://a.example/");
    EXPECT_TRUE(archive.items().empty());
    EXPECT_FALSE(archive.popLast());

    TabArchive timed({closed("https://1.example", 10), closed("https://2.example", 20),
                      closed("https://3.example", 30)},
                     LibraryDate::fromSeconds(30));
    // The bound is inclusive: entries closed at 20 or later go, and the one at 10 stays.
    timed.clear(LibraryDate::fromSeconds(20));
    EXPECT_EQ(urls(timed), std::vector<std::string>{"https://1.example"});
    timed.clear();
    EXPECT_TRUE(timed.items().empty());
}

TEST(ArchivedTab, JsonNeedsAllFiveKeys) {
    ArchivedTab tab = closed("https://a.example", 99.5, true);
    auto json = tab.toJSON();
    EXPECT_EQ(json["auto"], true);
    EXPECT_EQ(ArchivedTab::fromJSON(json), tab);
    for (const char* key : {"url", "title", "space", "at", "auto"}) {
        SCOPED_TRACE(key);
        auto missing = json;
        missing.erase(key);
        EXPECT_FALSE(ArchivedTab::fromJSON(missing));
    }
    auto wrong = json;
    // The number 1 doesn't pass for true; the flag has to be a JSON boolean.
    wrong["auto"] = 1;
    EXPECT_FALSE(ArchivedTab::fromJSON(wrong));
}

} // namespace
} // namespace oblet
