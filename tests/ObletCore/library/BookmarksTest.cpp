/*
 * Drives a Bookmarks store against a real file in a temporary folder, with a clock that moves only
 * when a test advances it. The tests compare three views of an operation: the list in memory, the
 * urls a second reader finds on disk, and the number of change notifications. Delayed saves come
 * due through `advance`, while notifications arrive only in `drainMainContext`, so a check made
 * before the matching step sees the earlier state. One test runs on a small tmpfs instead, where
 * filling the disk makes the writes fail.
 */
#include "ObletCore/library/Bookmarks.h"

#include "ObletCore/base/AtomicFile.h"
#include "tests/ObletCore/library/StoreTestSupport.h"
#include "tests/support/DiskFiller.h"
#include "tests/support/SkipOutsideCi.h"
#include "tests/support/TempDir.h"
#include "tests/support/TmpfsMounts.h"

#include <gtest/gtest.h>

namespace oblet {
namespace {

using namespace std::chrono_literals;
using test::drainMainContext;

// A test holds its store in a local variable, so the store is destroyed before these members. That
// order matters: a store going away may still write a waiting save into `dir`.
class BookmarksStore : public ::testing::Test {
protected:
    std::filesystem::path path() const { return dir.path() / "bookmarks.json"; }

    // Holds a single observation: opening a second store in the same test replaces the first
    // one's, while `announced` goes on counting.
    std::unique_ptr<Bookmarks> open() {
        auto store = std::make_unique<Bookmarks>(path(), postToMainContext(), clock.scheduler());
        changes = store->notifications().observe(std::string(Bookmarks::kChanged),
                                                 [this] { ++announced; });
        return store;
    }

    // Loads through a separate JSONFile, so the answer comes from the bytes on disk and not from
    // the list the store has in memory.
    std::vector<std::string> urlsOnDisk() {
        JSONFile<Bookmark> file(path(), clock.scheduler());
        std::vector<std::string> out;
        for (const auto& b : file.load()) {
            out.push_back(b.url);
        }
        return out;
    }

    test::TempDir dir;
    test::StoreClock clock;
    NotificationHub::Observation changes;
    int announced = 0;
};

std::vector<std::string> urls(const Bookmarks& store) {
    std::vector<std::string> out;
    for (const auto& b : store.list().items()) {
        out.push_back(b.url);
    }
    return out;
}

TEST_F(BookmarksStore, ToggleRemovesTheSamePageAndAddsItBackAtTheFront) {
    auto store = open();
    EXPECT_TRUE(*store->toggle("https://a.example/page", "A"));
    EXPECT_TRUE(*store->toggle("https://b.example/", "B"));
    // A trailing slash and a fragment don't make another page: "/page/#top" finds the bookmark for
    // "/page" and removes it. The result tells the state afterwards, true for bookmarked and false
    // for removed.
    EXPECT_FALSE(*store->toggle("https://a.example/page/#top", "A again"));
    EXPECT_EQ(urls(*store), std::vector<std::string>{"https://b.example/"});
    EXPECT_TRUE(*store->toggle("https://a.example/page#x", "A"));
    EXPECT_EQ(urls(*store),
              (std::vector<std::string>{"https://a.example/page#x", "https://b.example/"}));
}

TEST_F(BookmarksStore, EveryOperationSavesAndAnnouncesEvenWithoutAChange) {
    auto store = open();
    store->add({Bookmark{"https://a.example/", "A", "", clock.now()},
                Bookmark{"https://b.example/", "B", "Bar", clock.now()}});
    clock.advance(1s);
    drainMainContext();
    EXPECT_EQ(announced, 1);

    // With the file deleted, only a new save can bring it back, which proves that removing an
    // unknown page still writes the list.
    std::filesystem::remove(path());
    store->remove("https://not-bookmarked.example/");
    EXPECT_EQ(announced, 1); // delivered on the main context, not inside the call
    clock.advance(1s);
    drainMainContext();
    EXPECT_EQ(announced, 2);
    EXPECT_EQ(urlsOnDisk(), (std::vector<std::string>{"https://a.example/", "https://b.example/"}));

    EXPECT_FALSE(*store->update("https://missing.example/", "https://c.example/", "C"));
    EXPECT_FALSE(*store->update("https://a.example/", "https://b.example", "taken"));
    EXPECT_TRUE(*store->update("https://a.example", "https://c.example/", "C"));
    // The edit left c in a's place, so the list is c, b and this move makes it b, c. Two
    // announcements from before, three updates and two moves give the seven expected below.
    store->move(0, 1);
    store->move(5, 0); // out of range: ignored, still announced
    clock.advance(1s);
    drainMainContext();
    EXPECT_EQ(announced, 7);
    EXPECT_EQ(urlsOnDisk(), (std::vector<std::string>{"https://b.example/", "https://c.example/"}));
}

TEST_F(BookmarksStore, RestorePutsARemovedBookmarkBackAtItsPlaceUnlessThePageIsBack) {
    auto store = open();
    const Bookmark a{"https://a.example/", "A", "", clock.now()};
    const Bookmark b{"https://b.example/", "B", "Bar", clock.now()};
    const Bookmark c{"https://c.example/", "C", "", clock.now()};
    store->add({a, b, c});
    store->remove(b.url);
    store->restore(b, 1);
    EXPECT_EQ(store->list().items(), (std::vector<Bookmark>{a, b, c}));

    store->remove(c.url);
    store->restore(c, 40); // past the end: appended
    EXPECT_EQ(store->list().items(), (std::vector<Bookmark>{a, b, c}));
    store->remove(a.url);
    // The page returns under a url with a fragment, so the restore after it must recognise the
    // page and not merely compare the strings.
    ASSERT_TRUE(store->toggle("https://a.example/#again", "A again").ok());
    store->restore(a, 2); // bookmarked again meanwhile: left alone
    EXPECT_EQ(urls(*store), (std::vector<std::string>{"https://a.example/#again",
                                                      "https://b.example/", "https://c.example/"}));

    // Eight operations ran since the store opened: one add, three removes, three restores and one
    // toggle.
    clock.advance(500ms);
    drainMainContext();
    EXPECT_EQ(announced, 8) << "every restore announces, also one that changes nothing";
    EXPECT_EQ(urlsOnDisk(), urls(*store));
}

TEST_F(BookmarksStore, TenQuickMovesWriteTheLastStateAndAnnounceTenTimes) {
    auto store = open();
    // `add` returns an error code, so false means it succeeded. It writes at once, which is why
    // the file can be compared with `added` before any delayed save is due.
    ASSERT_FALSE(store->add({Bookmark{"https://a.example/", "A", "", clock.now()},
                             Bookmark{"https://b.example/", "B", "", clock.now()},
                             Bookmark{"https://c.example/", "C", "", clock.now()}}));
    const auto added = urls(*store);
    // Ten steps of 20ms take 200ms in all, less than the half second a delayed save waits, so the
    // file must still hold the order from before the moves.
    for (int i = 0; i < 10; ++i) {
        store->move(i % 3, (i + 1) % 3);
        clock.advance(20ms);
    }
    EXPECT_EQ(urlsOnDisk(), added) << "the moves are not written yet";
    clock.advance(500ms);
    EXPECT_EQ(urlsOnDisk(), urls(*store));
    drainMainContext();
    // One announcement for the add and ten for the moves: notifications are not merged, although
    // the moves share one delayed save.
    EXPECT_EQ(announced, 11);
}

TEST_F(BookmarksStore, BookmarksRoundTripThroughTheFile) {
    {
        auto store = open();
        store->add({Bookmark{"https://a.example/", "A", "News/Daily", clock.now()}});
        ASSERT_TRUE(store->toggle("https://b.example/", "B").ok());
    } // a save still waiting is written when the store goes away
    // The clock was not advanced, so whatever this store reads was written by the calls themselves
    // or when the first store was destroyed. The toggled page comes first because `toggle` adds at
    // the front.
    auto reopened = open();
    ASSERT_EQ(reopened->list().items().size(), 2u);
    EXPECT_EQ(reopened->list().items()[0].url, "https://b.example/");
    EXPECT_EQ(reopened->list().items()[1].folder, "News/Daily");
}

TEST_F(BookmarksStore, AMalformedFileStartsEmptyAndIsKeptAside) {
    dir.write("bookmarks.json", "{not json");
    auto store = open();
    EXPECT_TRUE(store->list().items().empty());
    ASSERT_TRUE(store->toggle("https://a.example/", "A").ok());
    clock.advance(1s);
    EXPECT_EQ(urlsOnDisk(), std::vector<std::string>{"https://a.example/"});
    // Counts files with the set-aside prefix. Exactly one must remain even after the new list has
    // been saved under the original name.
    int aside = 0;
    for (const auto& f : std::filesystem::directory_iterator(dir.path())) {
        aside += f.path().filename().string().starts_with("bookmarks.json.unreadable-");
    }
    EXPECT_EQ(aside, 1);
}

// What the user is told of is written at once: on a full disk each such change says it
// failed and is undone, the list stays what the file holds, and the file is untouched.
TEST_F(BookmarksStore, ChangesTheUserIsToldOfSayTheyFailedOnAFullDiskAndAreUndone) {
    test::TmpfsMounts tmpfs; // unmounted before the folder goes
    const auto disk = dir.path() / "disk";
    if (auto refused = tmpfs.mount(disk, "size=1m")) {
        GTEST_SKIP() << test::skipOutsideCi("no tmpfs can be mounted here", *refused);
    }
    const auto path = disk / "bookmarks.json";
    // Declared between `tmpfs` and `filler`, so at the end the filler goes first, then the store,
    // then the mount. A save written as the store goes away still finds its disk mounted.
    Bookmarks store(path, postToMainContext(), clock.scheduler());
    ASSERT_FALSE(store.add({Bookmark{"https://a.example/", "A", "", clock.now()},
                            Bookmark{"https://b.example/", "B", "Bar", clock.now()}}));
    store.move(0, 1); // waiting for its delayed save when the disk fills
    // `held` has the order b, a after the move, while `written` still has a, b, because the move's
    // save is waiting. A failed change must leave both as they are.
    const auto held = store.list();
    const auto written = AtomicFile::read(path);
    ASSERT_TRUE(written);
    test::DiskFiller filler(disk / "filler");
    if (auto failed = filler.fill()) {
        FAIL() << *failed;
    }

    // Wraps operations with different result types so that they all yield an error code. A success
    // gives the empty code, which fails the comparison with `no_space_on_device`. Since a failed
    // change is undone, the cases all start from the same list.
    const struct {
        const char* name;
        std::function<std::error_code()> change;
    } cases[] = {
        {"bookmarking a page",
         [&] {
             auto added = store.toggle("https://c.example/", "C");
             return added ? std::error_code() : added.error();
         }},
        {"removing with the star",
         [&] {
             auto removed = store.toggle("https://a.example/", "A");
             return removed ? std::error_code() : removed.error();
         }},
        {"editing",
         [&] {
             auto updated = store.update("https://b.example/", "https://d.example/", "D");
             return updated ? std::error_code() : updated.error();
         }},
        {"importing",
         [&] {
             return store.add({Bookmark{"https://e.example/", "E", "", {}}});
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.change(), std::errc::no_space_on_device);
        EXPECT_EQ(store.list(), held) << "undone";
        EXPECT_TRUE(AtomicFile::read(path) == written) << "the file on disk is as it was";
    }

    // With room again, the change waiting before the disk filled is written after all.
    filler.empty();
    // Brings the move's delayed save due. The file then equals `held`, so the four failed changes
    // neither cancelled that save nor left anything of their own in it.
    clock.advance(1s);
    JSONFile<Bookmark> file(path, clock.scheduler());
    EXPECT_EQ(BookmarkList(file.load()), held);
}

TEST_F(BookmarksStore, AnnounceNotifiesWithoutSaving) {
    auto store = open();
    store->announce();
    drainMainContext();
    EXPECT_EQ(announced, 1);
    // Goes past the save delay before looking. No file existed at the start, so one appearing here
    // could only come from a save.
    clock.advance(1s);
    EXPECT_FALSE(std::filesystem::exists(path()));
}

} // namespace
} // namespace oblet
