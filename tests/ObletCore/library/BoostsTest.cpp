/*
 * Tests the Boosts store on a temporary file with a hand-moved clock, and then its static helpers
 * without any file. Changing calls return the sites whose pages need reloading, raise a version,
 * and leave both the write and the announcement for later. The tests therefore check return values
 * at once, the file after advancing half a second, and the announcement count after draining the
 * main context. Other tests plant files with duplicate, incomplete or unreadable content before
 * opening the store, to show what it keeps.
 */
#include "ObletCore/library/Boosts.h"

#include "ObletCore/base/AtomicFile.h"
#include "tests/ObletCore/library/StoreTestSupport.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace oblet {
namespace {

using namespace std::chrono_literals;
using test::drainMainContext;

// The path, the clock and the counter live here so that a store opened in a test body is destroyed
// before the folder it writes to.
class BoostsStore : public ::testing::Test {
protected:
    std::filesystem::path path() const { return dir.path() / "boosts.json"; }

    std::unique_ptr<Boosts> open() {
        auto store = std::make_unique<Boosts>(path(), postToMainContext(), clock.scheduler());
        changes =
            store->notifications().observe(std::string(Boosts::kChanged), [this] { ++announced; });
        return store;
    }

    // Reads through its own JSONFile, so a change still waiting for its save does not show up
    // here.
    std::vector<std::string> idsOnDisk() {
        JSONFile<Boost> file(path(), clock.scheduler());
        std::vector<std::string> out;
        for (const auto& b : file.load()) {
            out.push_back(b.id);
        }
        return out;
    }

    // The names of the files in the folder besides "boosts.json".
    std::vector<std::string> asideFiles() const {
        std::vector<std::string> out;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            const auto name = entry.path().filename().string();
            // Only names with this prefix are collected; anything else in the folder is passed
            // over.
            if (name.starts_with("boosts.json.unreadable-")) {
                out.push_back(name);
            }
        }
        return out;
    }

    test::TempDir dir;
    test::StoreClock clock;
    NotificationHub::Observation changes;
    int announced = 0;
};

std::vector<std::string> ids(const Boosts& store) {
    std::vector<std::string> out;
    for (const auto& b : store.all()) {
        out.push_back(b.id);
    }
    return out;
}

TEST_F(BoostsStore, SaveAppendsNewBoostsAndReplacesAnEditedOneInPlace) {
    auto store = open();
    const auto a = Boost::make("a", "A", "a.example", "body{}", "", true);
    const auto b = Boost::make("b", "B", "b.example", "", "x()", true);
    EXPECT_EQ(store->save(a), std::vector<std::string>{"a.example"});
    EXPECT_EQ(store->save(b), std::vector<std::string>{"b.example"});

    // Keeps the id "a", which is what makes the next save a replacement instead of an append. The
    // site changes as well, so pages on a.example must lose the Boost and pages on c.example may
    // gain it.
    auto moved = a;
    moved.site = "c.example";
    moved.enabled = false;
    EXPECT_EQ(store->save(moved), (std::vector<std::string>{"a.example", "c.example"}))
        << "the old and the new site both reload";
    EXPECT_EQ(ids(*store), (std::vector<std::string>{"a", "b"})) << "an edit keeps its place";
    EXPECT_EQ(store->all()[0], moved);
    // Three saves, three versions: replacing counts the same as appending.
    EXPECT_EQ(store->version(), 3u);
}

TEST_F(BoostsStore, EveryChangeRaisesTheVersionSavesLaterAndAnnounces) {
    auto store = open();
    store->save(Boost::make("a", "", "a.example", "", "", true));
    EXPECT_EQ(store->remove("missing"), std::vector<std::string>{})
        << "an unknown id reloads nothing";
    EXPECT_EQ(store->version(), 2u) << "yet still counts as a change";
    EXPECT_FALSE(std::filesystem::exists(path())) << "the write waits half a second";
    // Steps to one millisecond before the half second is up and then onto it, which pins the delay
    // to exactly 500ms.
    clock.advance(499ms);
    EXPECT_FALSE(std::filesystem::exists(path()));
    clock.advance(1ms);
    EXPECT_EQ(idsOnDisk(), std::vector<std::string>{"a"});
    drainMainContext();
    EXPECT_EQ(announced, 2);

    EXPECT_EQ(store->remove("a"), std::vector<std::string>{"a.example"});
    clock.advance(500ms);
    // Expects no ids. The existence check after it is needed because `idsOnDisk` alone could not
    // tell an empty list from an absent file.
    EXPECT_EQ(idsOnDisk(), std::vector<std::string>{});
    EXPECT_TRUE(std::filesystem::exists(path())) << "an empty list is written, not dropped";
}

TEST_F(BoostsStore, RemoveDropsEveryCopyOfTheIdAndKeepsTheOrderOfTheRest) {
    // Writes the file directly, because saving a second Boost with the id "x" through the store
    // would replace the first.
    ASSERT_TRUE(AtomicFile::write(path(), R"([
        {"id":"x","name":"","site":"x.example","css":"","js":"","enabled":true},
        {"id":"y","name":"","site":"y.example","css":"","js":"","enabled":true},
        {"id":"x","name":"again","site":"z.example","css":"","js":"","enabled":true},
        {"id":"w","name":"","site":"w.example","css":"","js":"","enabled":false}])"));
    auto store = open();
    ASSERT_EQ(ids(*store), (std::vector<std::string>{"x", "y", "x", "w"}));
    // Both copies of "x" go, yet only "x.example" is returned; the second copy's "z.example" is
    // not reported.
    EXPECT_EQ(store->remove("x"), std::vector<std::string>{"x.example"}) << "the first copy's site";
    EXPECT_EQ(ids(*store), (std::vector<std::string>{"y", "w"}));
}

TEST_F(BoostsStore, OneBadBoostCostsOnlyItselfAndTheFileIsKeptAside) {
    // The middle entry lacks "enabled", which is enough to refuse it, while its neighbours on both
    // sides survive in their order.
    const std::string original = R"J([
        {"id":"good","name":"Dark","site":"a.example","css":"body{}","js":"","enabled":true},
        {"id":"bad","name":"no enabled key","site":"b.example","css":"","js":""},
        {"id":"also","name":"","site":"c.example","css":"","js":"go()","enabled":false}])J";
    ASSERT_TRUE(AtomicFile::write(path(), original));
    auto store = open();
    EXPECT_EQ(ids(*store), (std::vector<std::string>{"good", "also"}));
    // The clock has not been advanced, so this write did not wait for the usual delay.
    EXPECT_EQ(idsOnDisk(), (std::vector<std::string>{"good", "also"}))
        << "the readable Boosts are written back at once";
    const auto aside = asideFiles();
    ASSERT_EQ(aside.size(), 1u);
    std::ifstream kept(dir.path() / aside[0]);
    std::stringstream bytes;
    bytes << kept.rdbuf();
    EXPECT_EQ(bytes.str(), original) << "the file as the user had it";

    // Shows that the store goes on saving normally after a partial load: the new Boost is appended
    // to the two that were read.
    store->save(Boost::make("new", "", "d.example", "", "", true));
    clock.advance(500ms);
    EXPECT_EQ(idsOnDisk(), (std::vector<std::string>{"good", "also", "new"}));
}

TEST_F(BoostsStore, AnUnreadableFileStartsEmptyWithoutBeingOverwritten) {
    // The first text is not JSON at all; the second parses, but is an object where a list is
    // expected. Both count as unreadable files, not as lists with bad entries.
    for (const std::string bytes : {"{not json", R"({"id":"a"})"}) {
        SCOPED_TRACE(bytes);
        // Empties the folder each round, since a set-aside file from the first round would make
        // the count below 2.
        std::filesystem::remove_all(dir.path());
        std::filesystem::create_directories(dir.path());
        ASSERT_TRUE(AtomicFile::write(path(), bytes));
        auto store = open();
        EXPECT_TRUE(store->all().empty());
        EXPECT_EQ(asideFiles().size(), 1u);
    }
}

TEST(BoostsRules, ChangedSitesTouchTheirHostsAndSubdomainsOnly) {
    // The second site is written the way a user might type it. It still has to match
    // "other.example", so the sites are cleaned before they are compared, as well as the host's
    // letter case being ignored.
    const std::vector<std::string> sites = {"example.com", "WWW.Other.Example:8080"};
    struct Case {
        std::string host;
        bool touched;
    } cases[] = {
        {"example.com", true},       {"news.example.com", true},
        {"EXAMPLE.COM", true},       {"other.example", true},
        {"a.other.example", true},   {"badexample.com", false},
        {"example.com.evil", false}, {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(Boosts::touches(sites, c.host), c.touched);
    }
    EXPECT_FALSE(Boosts::touches({""}, "")) << "an empty site touches nothing";
    EXPECT_FALSE(Boosts::touches({}, "example.com"));
}

TEST(BoostsRules, BlankBoostsHaveFreshIdsAndACleanSite) {
    const auto one = Boosts::blank(" https://WWW.Example.com/path ");
    // Blank text still gives a usable Boost with its own id; only the site stays empty, and such a
    // site touches no page.
    const auto two = Boosts::blank("");
    EXPECT_EQ(one.site, "example.com");
    EXPECT_TRUE(one.enabled);
    EXPECT_TRUE(one.name.empty() && one.css.empty() && one.js.empty());
    EXPECT_EQ(one.id.size(), 36u);
    EXPECT_NE(one.id, two.id);
    EXPECT_EQ(two.site, "");
}

} // namespace
} // namespace oblet
