#include "ObletCore/library/Bookmarks.h"

#include "tests/ObletCore/library/StoreTestSupport.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

namespace oblet {
namespace {

using namespace std::chrono_literals;
using test::drainMainContext;

class BookmarksStore : public ::testing::Test {
protected:
    std::filesystem::path path() const { return dir.path() / "bookmarks.json"; }

    std::unique_ptr<Bookmarks> open() {
        auto store = std::make_unique<Bookmarks>(path(), postToMainContext(), clock.scheduler());
        changes = store->notifications().observe(std::string(Bookmarks::kChanged),
                                                 [this] { ++announced; });
        return store;
    }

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
    EXPECT_TRUE(store->toggle("https://a.example/page", "A"));
    EXPECT_TRUE(store->toggle("https://b.example/", "B"));
    EXPECT_FALSE(store->toggle("https://a.example/page/#top", "A again"));
    EXPECT_EQ(urls(*store), std::vector<std::string>{"https://b.example/"});
    EXPECT_TRUE(store->toggle("https://a.example/page#x", "A"));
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

    std::filesystem::remove(path());
    store->remove("https://not-bookmarked.example/");
    EXPECT_EQ(announced, 1); // delivered on the main context, not inside the call
    clock.advance(1s);
    drainMainContext();
    EXPECT_EQ(announced, 2);
    EXPECT_EQ(urlsOnDisk(), (std::vector<std::string>{"https://a.example/", "https://b.example/"}));

    EXPECT_FALSE(store->update("https://missing.example/", "https://c.example/", "C"));
    EXPECT_FALSE(store->update("https://a.example/", "https://b.example", "taken"));
    EXPECT_TRUE(store->update("https://a.example", "https://c.example/", "C"));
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
    store->toggle("https://a.example/#again", "A again");
    store->restore(a, 2); // bookmarked again meanwhile: left alone
    EXPECT_EQ(urls(*store), (std::vector<std::string>{"https://a.example/#again",
                                                      "https://b.example/", "https://c.example/"}));

    clock.advance(500ms);
    drainMainContext();
    EXPECT_EQ(announced, 8) << "every restore announces, also one that changes nothing";
    EXPECT_EQ(urlsOnDisk(), urls(*store));
}

TEST_F(BookmarksStore, TenQuickChangesWriteTheLastStateAndAnnounceTenTimes) {
    auto store = open();
    for (int i = 0; i < 10; ++i) {
        store->toggle("https://site.example/" + std::to_string(i % 3), "t");
        clock.advance(20ms);
    }
    EXPECT_FALSE(std::filesystem::exists(path()));
    clock.advance(500ms);
    EXPECT_EQ(urlsOnDisk(), urls(*store));
    drainMainContext();
    EXPECT_EQ(announced, 10);
}

TEST_F(BookmarksStore, BookmarksRoundTripThroughTheFile) {
    {
        auto store = open();
        store->add({Bookmark{"https://a.example/", "A", "News/Daily", clock.now()}});
        store->toggle("https://b.example/", "B");
    } // a save still waiting is written when the store goes away
    auto reopened = open();
    ASSERT_EQ(reopened->list().items().size(), 2u);
    EXPECT_EQ(reopened->list().items()[0].url, "https://b.example/");
    EXPECT_EQ(reopened->list().items()[1].folder, "News/Daily");
}

TEST_F(BookmarksStore, AMalformedFileStartsEmptyAndIsKeptAside) {
    dir.write("bookmarks.json", "{not json");
    auto store = open();
    EXPECT_TRUE(store->list().items().empty());
    store->toggle("https://a.example/", "A");
    clock.advance(1s);
    EXPECT_EQ(urlsOnDisk(), std::vector<std::string>{"https://a.example/"});
    int aside = 0;
    for (const auto& f : std::filesystem::directory_iterator(dir.path())) {
        aside += f.path().filename().string().starts_with("bookmarks.json.unreadable-");
    }
    EXPECT_EQ(aside, 1);
}

TEST_F(BookmarksStore, AnnounceNotifiesWithoutSaving) {
    auto store = open();
    store->announce();
    drainMainContext();
    EXPECT_EQ(announced, 1);
    clock.advance(1s);
    EXPECT_FALSE(std::filesystem::exists(path()));
}

} // namespace
} // namespace oblet
