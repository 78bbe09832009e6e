#include "ObletCore/library/Spaces.h"

#include "ObletCore/library/FolderDataStores.h"
#include "ObletCore/library/SpaceID.h"

#include "tests/ObletCore/library/StoreTestSupport.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

namespace oblet {
namespace {

using namespace std::chrono_literals;
using test::drainMainContext;

class SpacesStore : public ::testing::Test {
protected:
    std::filesystem::path path() const { return dir.path() / "spaces.json"; }
    std::filesystem::path dataRoot() const { return dir.path() / "data"; }
    std::filesystem::path cacheRoot() const { return dir.path() / "cache"; }

    std::unique_ptr<Spaces> open() {
        auto store = std::make_unique<Spaces>(path(), postToMainContext(), clock.scheduler(),
                                              clock.scheduler());
        store->useDataStores(
            std::make_unique<FolderDataStores>(dataRoot(), cacheRoot(), postToMainContext()));
        changes =
            store->notifications().observe(std::string(Spaces::kChanged), [this] { ++announced; });
        return store;
    }

    std::vector<Space> onDisk() { return JSONFile<Space>(path(), clock.scheduler()).load(); }

    int announcedAfterDrain() {
        drainMainContext();
        return announced;
    }

    test::TempDir dir;
    test::StoreClock clock;
    NotificationHub::Observation changes;
    int announced = 0;
};

TEST_F(SpacesStore, AMissingEmptyOrMalformedFileGivesTheHomeSpace) {
    struct Case {
        std::string name;
        std::optional<std::string> contents;
    } cases[] = {{"missing", std::nullopt},
                 {"empty list", "[]"},
                 {"empty file", ""},
                 {"malformed", "[{\"id\":"},
                 {"not a list", "{\"id\":\"x\"}"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(path());
        if (c.contents) {
            dir.write("spaces.json", *c.contents);
        }
        auto spaces = open();
        EXPECT_EQ(spaces->all(),
                  (std::vector<Space>{Space{"home", "Home", "house.fill", std::nullopt}}));
        EXPECT_EQ(clock.waiting(), 0u); // the default is not written until a change
    }
}

TEST_F(SpacesStore, ChangesSaveAnnounceAndRoundTrip) {
    Space work;
    {
        auto spaces = open();
        work = spaces->add("Work", "briefcase.fill");
        EXPECT_TRUE(SpaceID::isUUID(work.id));
        EXPECT_FALSE(work.dataStore);
        auto renamed = work;
        renamed.name = "Office";
        spaces->update(renamed);
        spaces->update(Space{"no-such-space", "x", "star.fill", std::nullopt});
        EXPECT_EQ(announcedAfterDrain(), 2);
        clock.advance(1s);
        ASSERT_EQ(onDisk().size(), 2u);
        EXPECT_EQ(onDisk()[1].name, "Office");
        EXPECT_EQ(spaces->get(work.id)->name, "Office");
        EXPECT_FALSE(spaces->get("nothing"));
    }
    auto reopened = open();
    ASSERT_EQ(reopened->all().size(), 2u);
    EXPECT_EQ(reopened->all()[0].id, "home");
    EXPECT_EQ(reopened->all()[1].id, work.id);
    EXPECT_NE(reopened->add("Play", "gamecontroller.fill").id, work.id);
}

TEST_F(SpacesStore, TheLastSpaceCannotBeRemoved) {
    auto spaces = open();
    spaces->remove("home");
    EXPECT_EQ(spaces->all().size(), 1u);
    EXPECT_EQ(announcedAfterDrain(), 0);

    auto other = spaces->add("Other", "star.fill");
    spaces->remove("home");
    EXPECT_EQ(spaces->all(), std::vector<Space>{other});
    spaces->remove(other.id);
    EXPECT_EQ(spaces->all(), std::vector<Space>{other});
    EXPECT_EQ(announcedAfterDrain(), 2);

    spaces->setAll({});
    EXPECT_EQ(spaces->all(), std::vector<Space>{other});
}

TEST_F(SpacesStore, RemovingAnUnknownSpaceStillSavesAndAnnounces) {
    auto spaces = open();
    spaces->add("Other", "star.fill");
    EXPECT_EQ(announcedAfterDrain(), 1);
    spaces->remove("unknown");
    EXPECT_EQ(spaces->all().size(), 2u);
    EXPECT_EQ(announcedAfterDrain(), 2);
}

TEST_F(SpacesStore, ASeparateStoreIsMadeOnceAndKeptUntilForgotten) {
    auto spaces = open();
    auto work = spaces->add("Work", "briefcase.fill");
    spaces->setSeparate(work.id, Spaces::Separate::on);
    auto id = spaces->get(work.id)->dataStore;
    ASSERT_TRUE(id);
    EXPECT_TRUE(SpaceID::isUUID(*id));
    EXPECT_NE(*id, work.id);
    spaces->setSeparate(work.id, Spaces::Separate::on);
    EXPECT_EQ(spaces->get(work.id)->dataStore, id);
    spaces->setSeparate("home", Spaces::Separate::off); // has none: nothing happens
    EXPECT_EQ(announcedAfterDrain(), 2);

    auto store = spaces->store(*id);
    ASSERT_TRUE(store);
    EXPECT_EQ(spaces->store(*id), store);
    EXPECT_FALSE(spaces->store("home"));
    EXPECT_FALSE(spaces->store(work.id + "x"));
    auto* folders = dynamic_cast<FolderDataStore*>(store.get());
    ASSERT_TRUE(folders);
    EXPECT_EQ(folders->data(), dataRoot() / *id);
    EXPECT_TRUE(std::filesystem::is_directory(folders->data()));
    EXPECT_TRUE(std::filesystem::is_directory(folders->cache()));
    clock.advance(1s);
    EXPECT_EQ(onDisk()[1].dataStore, id);

    dir.write("data/" + *id + "/cookies.sqlite", "cookie");
    spaces->setSeparate(work.id, Spaces::Separate::off);
    EXPECT_FALSE(spaces->get(work.id)->dataStore);
    auto fresh = spaces->store(*id);
    EXPECT_NE(fresh, store); // the cached store is gone at once
    fresh.reset();

    clock.advance(900ms);
    drainMainContext();
    EXPECT_TRUE(std::filesystem::exists(dataRoot() / *id / "cookies.sqlite"));
    clock.advance(100ms); // a second after: the data is deleted
    EXPECT_TRUE(test::runMainContextUntil([&] {
        return !std::filesystem::exists(dataRoot() / *id) &&
               !std::filesystem::exists(cacheRoot() / *id);
    }));
}

TEST_F(SpacesStore, RemovingASpaceForgetsItsStore) {
    auto spaces = open();
    auto work = spaces->add("Work", "briefcase.fill");
    spaces->setSeparate(work.id, Spaces::Separate::on);
    auto id = *spaces->get(work.id)->dataStore;
    ASSERT_TRUE(spaces->store(id));
    spaces->remove(work.id);
    clock.advance(1s);
    EXPECT_TRUE(
        test::runMainContextUntil([&] { return !std::filesystem::exists(dataRoot() / id); }));
}

TEST_F(SpacesStore, SeparateStoresFollowTheSpaceOrder) {
    auto spaces = open();
    auto a = spaces->add("A", "star.fill");
    auto b = spaces->add("B", "book.fill");
    auto c = spaces->add("C", "leaf.fill");
    spaces->setSeparate(c.id, Spaces::Separate::on);
    spaces->setSeparate(a.id, Spaces::Separate::on);
    auto broken = *spaces->get(b.id);
    broken.dataStore = "not-a-uuid";
    spaces->update(broken);
    auto stores = spaces->separateStores();
    ASSERT_EQ(stores.size(), 2u);
    EXPECT_EQ(stores[0], spaces->store(*spaces->get(a.id)->dataStore));
    EXPECT_EQ(stores[1], spaces->store(*spaces->get(c.id)->dataStore));
}

TEST_F(SpacesStore, WithoutAMakerThereAreNoStores) {
    Spaces spaces(path(), postToMainContext(), clock.scheduler(), clock.scheduler());
    auto work = spaces.add("Work", "briefcase.fill");
    spaces.setSeparate(work.id, Spaces::Separate::on);
    EXPECT_FALSE(spaces.store(*spaces.get(work.id)->dataStore));
    EXPECT_TRUE(spaces.separateStores().empty());
    spaces.setSeparate(work.id, Spaces::Separate::off);
    EXPECT_EQ(clock.waiting(), 3u); // only the saves: no removal was scheduled
}

TEST_F(SpacesStore, TheDefaultTimerDeletesAForgottenStoreFromTheMainContext) {
    Spaces spaces(path(), postToMainContext(), {}, clock.scheduler());
    spaces.useDataStores(
        std::make_unique<FolderDataStores>(dataRoot(), cacheRoot(), postToMainContext()));
    auto id = SpaceID::make();
    ASSERT_TRUE(spaces.store(id));
    ASSERT_TRUE(std::filesystem::exists(dataRoot() / id));
    auto asked = std::chrono::steady_clock::now();
    spaces.forget(id);
    EXPECT_TRUE(test::runMainContextUntil([&] {
        return !std::filesystem::exists(dataRoot() / id) &&
               !std::filesystem::exists(cacheRoot() / id);
    }));
    EXPECT_GE(std::chrono::steady_clock::now() - asked, Spaces::kForgetDelay);
}

TEST(FolderDataStores, OnlyUUIDsBecomeFolders) {
    test::TempDir dir;
    FolderDataStores stores(dir.path() / "d", dir.path() / "c", postToMainContext());
    for (std::string id : {"../escape", "home", "", "0000000-0000-0000-0000-0000000000000"}) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(stores.make(id));
    }
    std::optional<std::string> error;
    bool done = false;
    stores.remove("../../etc", [&](std::optional<std::string> e) {
        error = e;
        done = true;
    });
    EXPECT_TRUE(test::runMainContextUntil([&] { return done; }));
    EXPECT_TRUE(error);
    EXPECT_TRUE(stores.make("6F9619FF-8B86-D011-B42D-00C04FC964FF"));
    EXPECT_TRUE(stores.make("6f9619ff-8b86-d011-b42d-00c04fc964ff"));
}

} // namespace
} // namespace oblet
