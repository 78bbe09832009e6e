/*
 * Checks which tab a window shows after a close, which closed pages reach the archive and which
 * tabs may be put to sleep, using live pages from a local HTTP server. The fixture gets the
 * content rules ready before a test opens a tab; each test then opens tabs, waits for the pages it
 * depends on and asserts on the window. The archive is shared by the whole process, so the tests
 * that look at it compare its size with a count taken beforehand.
 */
#include "ObletCore/library/ClosedTabs.h"
#include "ZezezIR/adblock/AdBlock.h"
#include "ZezezIR/profile/Profile.h"
#include "ZezezIR/window/BrowserWebView.h"
#include "ZezezIR/window/BrowserWindow.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/gui/GuiTest.h"

#include <gtest/gtest.h>
#include <webkit/webkit.h>

namespace {

using namespace oblet::test;
using zezezir::BrowserWindow;
using zezezir::Profile;
using zezezir::Tab;
using TabRef = std::shared_ptr<Tab>;

class BrowserWindowCloseTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(initGtk());
        // Readiness belongs to the process, not to the fixture, so a later test finds the rules
        // compiled and skips the wait.
        if (!zezezir::AdBlock::shared().ready()) {
            zezezir::AdBlock::shared().compile();
            ASSERT_TRUE(runUntil([] { return zezezir::AdBlock::shared().ready(); }));
        }
        for (const char* name : {"/a.html", "/b.html", "/c.html"}) {
            server.setRoute(name,
                            Route::text(std::string("<title>") + name + "</title>", "text/html"));
        }
    }

    // The loading flag alone is not enough, as a view that has not begun to load also reports that
    // it is not loading. A tab without a web view yet counts as not loaded, and the wait goes on.
    bool loaded(const TabRef& tab, const std::string& path) {
        return runUntil([&] {
            auto web = tab->webIfLoaded();
            return web && tab->url() == server.url(path) &&
                   !webkit_web_view_is_loading(web->view());
        });
    }

    TestHttpServer server;
};

TEST_F(BrowserWindowCloseTest, TheOpenerIsShownNextAndWebPagesAreArchived) {
    auto window = std::make_unique<BrowserWindow>();
    window->present();
    auto a = window->newTab(server.url("/a.html"));
    auto b = window->newTab(server.url("/b.html"));
    auto c = window->newTab(server.url("/c.html"), a);
    ASSERT_TRUE(loaded(c, "/c.html"));
    EXPECT_EQ(window->tabs(), (std::vector<TabRef>{a, b, c}));
    // Kept as a number, because the archive itself grows with the next close.
    const auto before = oblet::ClosedTabs::shared().archive().items().size();
    window->closeTab(c, false);
    EXPECT_EQ(window->current(), a) << "its opener, not the neighbour";
    const auto& archived = oblet::ClosedTabs::shared().archive().items();
    ASSERT_EQ(archived.size(), before + 1);
    EXPECT_EQ(archived.back().url, server.url("/c.html"));
    EXPECT_FALSE(archived.back().automatic);

    window->closeTab(a, false);
    EXPECT_EQ(window->current(), b) << "without an opener, the neighbour";
    auto home = window->newTab(std::nullopt);
    window->closeTab(home, false);
    // The two are c and a; closing the home page added none.
    EXPECT_EQ(oblet::ClosedTabs::shared().archive().items().size(), before + 2)
        << "the app's own pages are not archived";
}

TEST_F(BrowserWindowCloseTest, APinnedTabGoesBackToItsPageAsleep) {
    auto window = std::make_unique<BrowserWindow>();
    window->present();
    auto a = window->newTab(server.url("/a.html"));
    auto b = window->newTab(server.url("/b.html"));
    ASSERT_TRUE(loaded(b, "/b.html"));
    // The tab is on /b.html while its pinned address is /a.html, so the close has to change the
    // address as well as keep the tab.
    b->pinned = true;
    b->pinnedURL = server.url("/a.html");
    window->closeTab(b, false);
    EXPECT_EQ(window->tabs().size(), 2u) << "the pinned tab stays";
    EXPECT_TRUE(b->asleep);
    EXPECT_EQ(b->url(), server.url("/a.html"));
    EXPECT_EQ(window->current(), a);
    window->closeTab(b, true);
    EXPECT_EQ(window->tabs(), std::vector<TabRef>{a}) << "upkeep closes it like any tab";
}

TEST_F(BrowserWindowCloseTest, APinnedOpenerGoesBackAsleepWithoutItsPage) {
    // The tab shown next counts its opener as on screen, so the opener could not be put to
    // sleep the usual way; marked asleep it must still lose its page.
    auto window = std::make_unique<BrowserWindow>();
    window->present();
    auto b = window->newTab(server.url("/b.html"));
    ASSERT_TRUE(loaded(b, "/b.html"));
    window->setPinned(b, true);
    // Now b is the opener of c, and c is what closing b will show. That makes b count as on screen
    // at the moment it is closed.
    auto c = window->newTab(server.url("/c.html"), b);
    ASSERT_TRUE(loaded(c, "/c.html"));
    window->selectTab(b);
    window->closeTab(b, false);
    EXPECT_EQ(window->current(), c);
    EXPECT_EQ(window->tabs().size(), 2u);
    EXPECT_TRUE(b->asleep);
    EXPECT_FALSE(b->hasWebView()) << "no live page behind a sleeping tab";
    EXPECT_EQ(b->url(), server.url("/b.html"));
    EXPECT_EQ(window->shownPages().size(), 1u);
}

TEST_F(BrowserWindowCloseTest, SleepSparesTheShownTabsAndTheCurrentTabsOpener) {
    auto window = std::make_unique<BrowserWindow>();
    window->present();
    auto a = window->newTab(server.url("/a.html"));
    auto b = window->newTab(server.url("/b.html"));
    auto c = window->newTab(server.url("/c.html"), a);
    // All three pages must be live first, or b would have no web view to lose.
    ASSERT_TRUE(loaded(a, "/a.html") && loaded(b, "/b.html") && loaded(c, "/c.html"));
    EXPECT_EQ(window->shownTabs(), (std::vector<TabRef>{c, a}));
    EXPECT_FALSE(window->sleepTab(a)) << "the opener of the current tab counts as shown";
    EXPECT_FALSE(window->sleepTab(c));
    // The tabs were opened moments ago and the time given is the present, so it is the first
    // argument, not long idleness, that sends b to sleep.
    window->maintainTabs(true, Tab::Clock::now());
    EXPECT_FALSE(a->asleep);
    EXPECT_FALSE(c->asleep);
    EXPECT_TRUE(b->asleep) << "pressure puts the rest to sleep";
    EXPECT_FALSE(b->hasWebView());
}

TEST_F(BrowserWindowCloseTest, AnAsleepTabGoesAfterTheGivenOneAndLoadsOnlyInAnEmptyWindow) {
    auto window = std::make_unique<BrowserWindow>();
    window->present();
    auto a = window->newTab(server.url("/a.html"));
    auto b = window->newTab(server.url("/b.html"));
    // With a selected and b last in the list, the new tab's place between them must come from the
    // tab given as the last argument.
    window->selectTab(a);
    auto lazy = window->addAsleepTab(server.url("/c.html"), "Lazy", window->space(), a);
    EXPECT_EQ(window->tabs(), (std::vector<TabRef>{a, lazy, b}));
    EXPECT_EQ(window->current(), a) << "not selected";
    EXPECT_TRUE(lazy->asleep);
    EXPECT_FALSE(lazy->hasWebView());
    EXPECT_EQ(lazy->label(), "Lazy");

    auto empty = std::make_unique<BrowserWindow>();
    empty->present();
    auto only = empty->addAsleepTab(server.url("/c.html"), "C", empty->space(), nullptr);
    EXPECT_EQ(empty->current(), only) << "a window without a current tab shows it";
    EXPECT_TRUE(loaded(only, "/c.html"));
}

TEST_F(BrowserWindowCloseTest, PrivateTabsLeaveNoArchiveAndTheLastTabClosesTheWindow) {
    auto window = std::make_unique<BrowserWindow>(Profile::privateProfile());
    window->present();
    auto a = window->newTab(server.url("/a.html"));
    ASSERT_TRUE(loaded(a, "/a.html"));
    const auto before = oblet::ClosedTabs::shared().archive().items().size();
    window->closeTab(a, false);
    EXPECT_EQ(oblet::ClosedTabs::shared().archive().items().size(), before);
    EXPECT_TRUE(window->tabs().empty());
    // The test still owns the window object, so it can be asked about its visibility after it has
    // closed.
    EXPECT_FALSE(window->get_visible()) << "the window closed with its last tab";
}

} // namespace
