/*
 * Checks the store of closed tabs against its file, archive.json: what loading drops, when changes
 * reach the disk, and which tab each way of taking one returns. The fixture hands the store a
 * clock and a scheduler that the tests move by hand, so a delayed save happens only when a test
 * advances the time or the store goes away. The tests compare the list in memory with a separate
 * read of the file, since the two differ while a save is waiting.
 */
#include "ObletCore/library/ClosedTabs.h"

#include "tests/ObletCore/library/StoreTestSupport.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

namespace oblet {
namespace {

using namespace std::chrono_literals;

// A store opened in a test body is destroyed before the fixture's members, so the folder and the
// clock outlive its last write.
class ClosedTabsStore : public ::testing::Test {
protected:
    std::filesystem::path path() const { return dir.path() / "archive.json"; }

    // Each call loads the file anew, so a second call acts as a restart of the program.
    std::unique_ptr<ClosedTabs> open() {
        return std::make_unique<ClosedTabs>(path(), clock.clock(), clock.scheduler());
    }

    // Reads through a JSONFile of its own and so sees what was written, not what the store still
    // holds in memory.
    std::vector<std::string> urlsOnDisk() {
        std::vector<std::string> out;
        for (const auto& t : JSONFile<ArchivedTab>(path(), clock.scheduler()).load()) {
            out.push_back(t.url);
        }
        return out;
    }

    // The date is fixed when this is called; advancing the clock later makes the tab older.
    ArchivedTab closed(std::string url, std::chrono::system_clock::duration ago,
                       bool automatic = false) {
        return ArchivedTab{std::move(url), "title", "home", clock.now() - ago, automatic};
    }

    test::TempDir dir;
    test::StoreClock clock;
};

std::vector<std::string> urls(const ClosedTabs& store) {
    std::vector<std::string> out;
    for (const auto& t : store.archive().items()) {
        out.push_back(t.url);
    }
    return out;
}

TEST_F(ClosedTabsStore, LoadingPrunesAtTheClockButLeavesTheFileUntilTheNextSave) {
    dir.write("archive.json",
              *JSONFile<ArchivedTab>::encode({closed("https://old.example/", 31 * 24h),
                                              closed("https://kept.example/", 29 * 24h, true)}));
    // The tab closed 31 days ago is dropped on loading and the one closed 29 days ago stays.
    auto store = open();
    EXPECT_EQ(urls(*store), std::vector<std::string>{"https://kept.example/"});
    EXPECT_TRUE(store->archive().items()[0].automatic);
    // Five seconds are far more than the save delay, so both tabs still on disk show that pruning
    // alone schedules no save.
    clock.advance(5s);
    EXPECT_EQ(urlsOnDisk().size(), 2u);

    store->add(closed("https://new.example/", 0s));
    clock.advance(1s);
    EXPECT_EQ(urlsOnDisk(),
              (std::vector<std::string>{"https://kept.example/", "https://new.example/"}));
}

TEST_F(ClosedTabsStore, ChangesSaveHalfASecondLaterAndRoundTrip) {
    {
        auto store = open();
        store->add(closed("https://a.example/", 3min));
        store->add(closed("https://b.example/", 2min));
        store->add(closed("https://c.example/", 1min));
        // Replaces the first a.example entry, as the two differ only in the fragment. The list is
        // then b, c, a#again.
        store->add(closed("https://a.example/#again", 0s));
        clock.advance(400ms);
        EXPECT_FALSE(std::filesystem::exists(path()));
        clock.advance(100ms);
        EXPECT_EQ(urlsOnDisk(), urls(*store));

        // The clock doesn't move after these two removals. The reopened store sees them all the
        // same, so a waiting save is written when the store is destroyed.
        auto last = store->popLast();
        ASSERT_TRUE(last);
        EXPECT_EQ(last->url, "https://a.example/#again");
        auto first = store->take(0);
        ASSERT_TRUE(first);
        EXPECT_EQ(first->url, "https://b.example/");
    }
    auto reopened = open();
    EXPECT_EQ(urls(*reopened), std::vector<std::string>{"https://c.example/"});
}

TEST_F(ClosedTabsStore, NothingToTakeChangesNothing) {
    auto store = open();
    // Neither an empty list nor an index out of range may schedule a save, so no file appears.
    EXPECT_FALSE(store->popLast());
    EXPECT_FALSE(store->take(-1));
    EXPECT_FALSE(store->take(0));
    clock.advance(1s);
    EXPECT_FALSE(std::filesystem::exists(path()));
}

TEST_F(ClosedTabsStore, ReopeningFromAnEmptyArchiveStillSavesIt) {
    auto store = open();
    // Unlike popLast(), this saves even when there is nothing to return: the file appears and
    // holds an empty list.
    EXPECT_FALSE(store->reopenLast());
    clock.advance(1s);
    EXPECT_TRUE(std::filesystem::exists(path()));
    EXPECT_TRUE(urlsOnDisk().empty());

    store->add(closed("https://a.example/", 1min));
    store->add(closed("https://b.example/", 0s));
    auto last = store->reopenLast();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->url, "https://b.example/");
    clock.advance(1s);
    EXPECT_EQ(urlsOnDisk(), std::vector<std::string>{"https://a.example/"});
}

TEST_F(ClosedTabsStore, ClearingWritesAtOnceAndRemoveMatchesExactly) {
    auto store = open();
    store->add(closed("https://old.example/", 2h));
    store->add(closed("https://exact.example", 90min));
    store->add(closed("https://new.example/", 1h));
    // Differs from the stored address by the final slash, so nothing is removed.
    store->remove("https://exact.example/");
    EXPECT_EQ(urls(*store).size(), 3u);
    store->remove("https://exact.example");
    // The limit itself is included: the tab closed exactly one hour ago goes and the one from two
    // hours ago stays. The file is read without moving the clock, so clear() has written it
    // already.
    store->clear(clock.now() - 1h);
    EXPECT_EQ(urlsOnDisk(), std::vector<std::string>{"https://old.example/"});
    // Lets the save scheduled by the earlier changes come due; it must not bring removed tabs
    // back.
    clock.advance(1s);
    EXPECT_EQ(urlsOnDisk(), std::vector<std::string>{"https://old.example/"});
    store->clear();
    EXPECT_TRUE(urlsOnDisk().empty());
}

} // namespace
} // namespace oblet
