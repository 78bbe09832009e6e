/*
 * Tests what TabStore keeps of the open windows for the next launch and when it writes it. The
 * TabStoreRules tests call the static savedWindows, which turns window snapshots, the index of a
 * closing window and the phase into saved records, or into no value when nothing should be
 * written. The TabStoreFile tests run a whole store on a temporary folder with a hand-driven
 * clock, so a delayed save happens when the test advances the time. They read the result back from
 * the file, not from the store. Calling setQuitting changes later saves from delayed to immediate.
 */
#include "ObletCore/library/TabStore.h"

#include "tests/ObletCore/library/StoreTestSupport.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

namespace oblet {
namespace {

using namespace std::chrono_literals;
using Kind = WindowSnapshot::Kind;

// An absent address stands for a tab that has none yet. The other fields are fixed, so records
// built from equal arguments compare equal.
TabSnapshot tab(std::optional<std::string> address, std::string title = "t") {
    return TabSnapshot{std::move(address),
                       std::move(title),
                       "home",
                       false,
                       std::nullopt,
                       LibraryDate::fromSeconds(1000)};
}

// The current address and the pinned page are separate values, so a test can let a pinned tab
// wander off its page.
TabSnapshot pinnedTab(std::optional<std::string> address, std::string pinnedURL) {
    auto t = tab(std::move(address), "pinned");
    t.pinned = true;
    t.pinnedURL = std::move(pinnedURL);
    return t;
}

// `current` indexes the snapshot's tabs, including those that won't be saved.
WindowSnapshot window(std::vector<TabSnapshot> tabs, std::optional<std::size_t> current = 0,
                      Kind kind = Kind::normal, std::string space = "home") {
    return WindowSnapshot{kind, std::move(tabs), current, std::move(space)};
}

// Keeps one inner list per window, so a window saved without tabs would show up as an empty list
// and not be mistaken for one left out.
std::vector<std::vector<std::string>> urls(const std::vector<SavedWindow>& windows) {
    std::vector<std::vector<std::string>> out;
    for (const auto& w : windows) {
        out.emplace_back();
        for (const auto& t : w.tabs) {
            out.back().push_back(t.url);
        }
    }
    return out;
}

// For cases where something must be written. A missing value is reported as a failure and replaced
// by an empty list, so the caller can go on; ASSERT_TRUE can't be used in a function that returns
// a value.
std::vector<SavedWindow> saved(const std::vector<WindowSnapshot>& windows,
                               std::optional<std::size_t> closing = std::nullopt,
                               TabStore::Phase phase = TabStore::Phase::running) {
    auto out = TabStore::savedWindows(windows, closing, phase, &TabStore::isAppPage);
    EXPECT_TRUE(out.has_value());
    return out.value_or(std::vector<SavedWindow>{});
}

// A tab is saved under its current address if that is http or https, in any letter case. Otherwise
// a pinned tab is saved under its pinned page, and an unpinned one is left out. A pinned tab that
// moved to another web page keeps the address it moved to.
TEST(TabStoreRules, OnlyWebPagesAreSavedAndPinnedTabsFallBackToTheirPinnedPage) {
    struct Case {
        std::string name;
        TabSnapshot tab;
        std::optional<std::string> saved; // none: left out
    } cases[] = {
        {"https page", tab("https://a.example/x"), "https://a.example/x"},
        {"http page", tab("http://a.example/"), "http://a.example/"},
        {"scheme in capitals", tab("HTTPS://a.example/"), "HTTPS://a.example/"},
        {"home page", tab("zezezir://home"), std::nullopt},
        {"local file", tab("file:///home/me/a.html"), std::nullopt},
        {"no address yet", tab(std::nullopt), std::nullopt},
        {"not a URL", tab("httpish"), std::nullopt},
        {"pinned on an app page", pinnedTab("zezezir://home", "https://pin.example/"),
         "https://pin.example/"},
        {"pinned local file", pinnedTab("file:///x", "https://pin.example/"),
         "https://pin.example/"},
        {"pinned asleep without address", pinnedTab(std::nullopt, "https://pin.example/"),
         "https://pin.example/"},
        {"pinned elsewhere now", pinnedTab("https://moved.example/", "https://pin.example/"),
         "https://moved.example/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The second tab is always saveable, so the window survives even when the tab under test
        // is dropped, and the count of 2 or 1 tells which happened.
        auto out = saved({window({c.tab, tab("https://other.example/")})});
        ASSERT_EQ(out.size(), 1u);
        if (c.saved) {
            ASSERT_EQ(out[0].tabs.size(), 2u);
            EXPECT_EQ(out[0].tabs[0].url, *c.saved);
            // The fallback changes the address alone; the tab stays pinned to the same page.
            EXPECT_EQ(out[0].tabs[0].pinned, c.tab.pinned);
            EXPECT_EQ(out[0].tabs[0].pinnedURL, c.tab.pinnedURL);
        } else {
            EXPECT_EQ(out[0].tabs.size(), 1u);
        }
    }
}

TEST(TabStoreRules, TheSelectedTabCountsOnlyTheSavedTabs) {
    // Index among all three tabs, the first of which isn't saved. Thus 2 becomes 1 and 1 becomes
    // 0; a current tab that is dropped, or none at all, gives 0.
    struct Case {
        std::optional<std::size_t> current;
        int selected;
    } cases[] = {{2, 1}, {1, 0}, {0, 0}, {std::nullopt, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.current ? std::to_string(*c.current) : "none");
        auto out = saved(
            {window({tab("zezezir://home"), tab("https://b.example/"), tab("https://c.example/")},
                    c.current, Kind::normal, "work")});
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].selected, c.selected);
        EXPECT_EQ(out[0].space, "work");
        EXPECT_EQ(out[0].tabs.size(), 2u);
    }
}

// Both the window with just an app page and the one with no tabs vanish whole, leaving no empty
// records.
TEST(TabStoreRules, AWindowOfAppPagesIsLeftOutAndOthersStay) {
    auto out =
        saved({window({tab("zezezir://home")}), window({tab("https://b.example/")}), window({})});
    EXPECT_EQ(urls(out), (std::vector<std::vector<std::string>>{{"https://b.example/"}}));
}

TEST(TabStoreRules, TheTabRecordCarriesItsFields) {
    TabSnapshot t{"https://a.example/",
                  "Title",
                  "work",
                  true,
                  "https://pin.example/",
                  LibraryDate::fromSeconds(4242.5)};
    // The current address is a web page and differs from the pinned one, so mixing up the two
    // would show. The half second checks that the date isn't rounded.
    auto out = saved({window({t})});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].tabs[0], (SavedTab{"https://a.example/", "Title", "work", true,
                                        "https://pin.example/", LibraryDate::fromSeconds(4242.5)}));
}

// A closing window is dropped while running if another normal window remains; private ones don't
// count as remaining. When quitting, it is kept, as all the windows are going away together.
TEST(TabStoreRules, ClosingAndQuittingWithSeveralWindows) {
    auto a = window({tab("https://a.example/")});
    auto b = window({tab("https://b.example/")});
    auto p = window({tab("https://private.example/")}, 0, Kind::privateBrowsing);
    using W = std::vector<std::vector<std::string>>;
    struct Case {
        std::string name;
        std::vector<WindowSnapshot> windows;
        // Index into the full list, private windows included: in {p, a, p}, index 1 is a.
        std::optional<std::size_t> closing;
        TabStore::Phase phase;
        W expected;
    } cases[] = {
        {"closing one of two drops it",
         {a, b},
         0,
         TabStore::Phase::running,
         W{{"https://b.example/"}}},
        {"closing the only window keeps it",
         {a},
         0,
         TabStore::Phase::running,
         W{{"https://a.example/"}}},
        {"closing the only normal window beside a private one keeps it",
         {p, a, p},
         1,
         TabStore::Phase::running,
         W{{"https://a.example/"}}},
        {"a private window is never saved",
         {p, a},
         std::nullopt,
         TabStore::Phase::running,
         W{{"https://a.example/"}}},
        {"closing a private window",
         {a, p},
         1,
         TabStore::Phase::running,
         W{{"https://a.example/"}}},
        {"quitting keeps the closing window",
         {a, b},
         0,
         TabStore::Phase::quitting,
         W{{"https://a.example/"}, {"https://b.example/"}}},
        {"nothing open but a closing window at quit",
         {a},
         0,
         TabStore::Phase::quitting,
         W{{"https://a.example/"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(urls(saved(c.windows, c.closing, c.phase)), c.expected);
    }
}

// No value differs from an empty list: it tells the store to leave the file alone, while an empty
// list would replace the tabs saved earlier. Having no windows at all counts the same way.
TEST(TabStoreRules, WithOnlyPrivateWindowsOpenNothingIsWritten) {
    auto p = window({tab("https://private.example/")}, 0, Kind::privateBrowsing);
    EXPECT_FALSE(
        TabStore::savedWindows({p}, std::nullopt, TabStore::Phase::running, &TabStore::isAppPage));
    EXPECT_FALSE(TabStore::savedWindows({p}, 0, TabStore::Phase::quitting, &TabStore::isAppPage));
    EXPECT_FALSE(
        TabStore::savedWindows({}, std::nullopt, TabStore::Phase::quitting, &TabStore::isAppPage));
}

class TabStoreFile : public ::testing::Test {
protected:
    std::filesystem::path path() const { return dir.path() / "tabs.json"; }
    // Loads through a new JSONFile, so the result comes from the file and not from anything the
    // store under test holds.
    std::vector<SavedWindow> onDisk() {
        return JSONFile<SavedWindow>(path(), clock.scheduler()).load();
    }

    test::TempDir dir;
    // Nothing delayed runs until a test calls advance, which runs the due tasks on the test's own
    // thread.
    test::StoreClock clock;
};

TEST_F(TabStoreFile, SavesRoundTripAfterHalfASecond) {
    TabStore store(path(), clock.scheduler());
    auto a =
        window({tab("https://a.example/", "A"), pinnedTab("zezezir://home", "https://p.example/")},
               1, Kind::normal, "work");
    store.save({a});
    // At 400 ms the save is still waiting. The next 100 ms reach 500 ms exactly, and a task due at
    // that very moment runs.
    clock.advance(400ms);
    EXPECT_FALSE(std::filesystem::exists(path()));
    clock.advance(100ms);
    auto read = onDisk();
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read, saved({a}));
    // Both tabs are saved, the pinned one under its pinned page, so index 1 needs no shifting.
    EXPECT_EQ(read[0].selected, 1);
    EXPECT_EQ(read[0].space, "work");
}

// Closing the only normal window while a private one stays open must keep its tabs for
// the next launch, and later saves with only private windows must not wipe them.
TEST_F(TabStoreFile, PrivateWindowsNeverEmptyTheSavedTabs) {
    TabStore store(path(), clock.scheduler());
    auto a = window({tab("https://a.example/")});
    auto p = window({tab("https://private.example/")}, 0, Kind::privateBrowsing);
    store.save({a, p}, 0); // the normal window closes
    clock.advance(1s);
    EXPECT_EQ(urls(onDisk()), (std::vector<std::vector<std::string>>{{"https://a.example/"}}));

    // Neither of these saves has a normal window, so neither yields anything to write, not even
    // the immediate one after setQuitting. The file from the first save stands.
    store.save({p}); // a page finished loading in the private window
    store.setQuitting();
    store.save({p}, 0);
    clock.advance(1s);
    EXPECT_EQ(urls(onDisk()), (std::vector<std::vector<std::string>>{{"https://a.example/"}}));
}

TEST_F(TabStoreFile, QuittingWritesAtOnceAndNoEarlierSaveFollows) {
    TabStore store(path(), clock.scheduler());
    auto a = window({tab("https://a.example/")});
    auto b = window({tab("https://b.example/")});
    store.save({a, b}, 1); // b closes: only a, half a second later
    EXPECT_FALSE(store.quitting());
    store.setQuitting();
    EXPECT_TRUE(store.quitting());
    // Writes both windows before returning, as the next check reads the file without moving the
    // clock.
    store.save({a, b}, 0);
    using W = std::vector<std::vector<std::string>>;
    EXPECT_EQ(urls(onDisk()), (W{{"https://a.example/"}, {"https://b.example/"}}));
    // Passes the moment when the first save was due. Had it still run, it would have overwritten
    // the file with a alone.
    clock.advance(1s);
    EXPECT_EQ(urls(onDisk()), (W{{"https://a.example/"}, {"https://b.example/"}}));
}

TEST_F(TabStoreFile, ClosingTheLastWindowWithOnlyAppPagesWritesAnEmptyList) {
    // An old session is put in place first, so a save that wrote nothing would leave a tab behind
    // and fail the check.
    dir.write(
        "tabs.json",
        R"([{"tabs":[{"url":"https://old.example/","title":"","space":"home","pinned":false}],"selected":0,"space":"home"}])");
    TabStore store(path(), clock.scheduler());
    store.save({window({tab("zezezir://home")})}, 0);
    clock.advance(1s);
    EXPECT_TRUE(onDisk().empty());
    // The file is still there: the old tabs were replaced by an empty list, not removed with the
    // file.
    EXPECT_TRUE(std::filesystem::exists(path()));
}

TEST_F(TabStoreFile, AnInjectedInternalRuleLeavesThosePagesOut) {
    // The third argument decides which addresses are internal. This page has an https address, so
    // without the rule it would be saved like the other.
    TabStore store(path(), clock.scheduler(), [](std::string_view url) {
        return url.starts_with("https://internal.example/");
    });
    store.save({window({tab("https://internal.example/error"), tab("https://a.example/")})});
    clock.advance(1s);
    EXPECT_EQ(urls(onDisk()), (std::vector<std::vector<std::string>>{{"https://a.example/"}}));
}

} // namespace
} // namespace oblet
