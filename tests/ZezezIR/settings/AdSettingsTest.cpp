/*
 * Checks that the settings window's ad blocking controls act on the running ad blocker. A local
 * HTTP server plays both the list provider and the web site: its filter list names one script
 * path, and a test asks an open page to load that script and sees whether the request arrives. The
 * server and the compiled lists are set up once per suite and shared, as are the AdBlock, Prefs
 * and SettingsWindow singletons, so TearDown resets the preferences and hides the window after
 * each test.
 */
#include "ZezezIR/settings/SettingsWindow.h"

#include "ObletCore/library/Prefs.h"
#include "ZezezIR/adblock/AdBlock.h"
#include "tests/ZezezIR/adblock/AdBlockFixture.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/gui/GuiTest.h"

#include <gtest/gtest.h>
#include <webkit/webkit.h>

namespace {

using namespace oblet::test;
using oblet::Prefs;
using zezezir::AdBlock;
using zezezir::SettingsWindow;
using TabRef = std::shared_ptr<zezezir::Tab>;
using namespace std::chrono_literals;

// Used three times over: as the rule in the served list, as the server's route, and as the script
// address the page asks for. The three must stay the same for a block to be observable.
constexpr const char* kAdPath = "/settings-ad.js";

// A list in the format the ad blocker fetches: one generic rule per path.
std::string listOf(int rules) {
    std::string text = "[Adblock Plus 2.0]\n! Title: Settings test\n";
    text += std::string(kAdPath) + "\n";
    // Starts at 1 because the ad path above is already the first rule. listOf(3) thus holds the ad
    // path plus settings-extra-1 and settings-extra-2, and listOf(1) the ad path alone.
    for (int i = 1; i < rules; ++i) {
        text += "/settings-extra-" + std::to_string(i) + ".js\n";
    }
    return text;
}

// One server and one set of lists for the process: the ad blocker starts once.
class AdSettingsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(initGtk()) << "no display: run under xvfb-run";
        server = new TestHttpServer();
        server->setRoute("/lists/easylist.txt", Route::text(listOf(1)));
        server->setRoute(
            "/page.html",
            Route::text("<!doctype html><title>Page</title><h1>Page</h1>", "text/html"));
        server->setRoute(kAdPath, Route::text("void 0;", "text/javascript"));
        // The list is enabled and fetched before it is handed over, so that the ad blocker has
        // rules to build when start() is called. After the move, the tests reach the lists through
        // AdBlock::shared().lists().
        auto lists = localLists(*server);
        lists->setEnabled("easylist", true);
        ASSERT_EQ(lists->update({"easylist"}), std::vector<std::string>{"easylist"});
        AdBlock::shared().useLists(std::move(lists));
        AdBlock::shared().start();
        // Building the content rules finishes later, so the tests wait for ready(); a page opened
        // earlier might load unfiltered.
        ASSERT_TRUE(runUntil([] { return AdBlock::shared().ready(); }, 3min));
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    void TearDown() override {
        // Removing the keys, rather than writing values, brings back the defaults for the next
        // test.
        Prefs::shared().d().remove(Prefs::kAdBlock);
        Prefs::shared().d().remove(Prefs::kAllowedSites);
        SettingsWindow::shared().set_visible(false);
    }

    // Asks for the ad script from the open page, without a navigation; true when it
    // reached the server, false when the content rules stopped it.
    static bool adReachesServer(const TabRef& tab) {
        // Both counters are read before the script is asked for, so earlier loads from the same
        // page don't count as this one's outcome.
        const auto before = server->requests(kAdPath).size();
        const int blocked = tab->blockedCount;
        // The random query makes each address new, so a cached copy of the script can't stand in
        // for a request.
        evaluate(tab->web().view(), "var s = document.createElement('script'); s.src = '" +
                                        std::string(kAdPath) +
                                        "?n=' + Math.random(); "
                                        "document.body.appendChild(s); 'asked'");
        bool reached = false;
        EXPECT_TRUE(runUntil([&] {
            reached = server->requests(kAdPath).size() > before;
            // Either outcome ends the wait. Waiting for the request alone would make a blocked
            // load cost the full timeout, and silence could not be told from a block.
            return reached || tab->blockedCount > blocked;
        })) << "the load neither reached the server nor was reported blocked";
        return reached;
    }

    static inline TestHttpServer* server = nullptr;
    // Made on first use, once GTK is up.
    static SettingsWindow& settings() { return SettingsWindow::shared(); }
};

TEST_F(AdSettingsTest, BlockAdsOffReachesOpenPagesAtOnceAndOnAgainSparesAnAllowedSite) {
    auto browser = makeWindow();
    auto blocked = browser->newTab(server->url("/page.html"));
    ASSERT_TRUE(waitForTitle(blocked, "Page", kPageDeadline));
    EXPECT_FALSE(adReachesServer(blocked)) << "on: the rules stop it";

    settings().show();
    Gtk::CheckButton* adBlock = settings().checkbox(SettingsWindow::adBlock);
    ASSERT_TRUE(adBlock->get_active());
    adBlock->set_active(false);
    EXPECT_FALSE(Prefs::shared().d().boolean(Prefs::kAdBlock));
    EXPECT_TRUE(adReachesServer(blocked)) << "off: the open page loads it, no reload";

    // The same server under another host name is a site of its own.
    AdBlock::shared().setAllowed("localhost", true, false);
    const std::string allowedUrl =
        "http://localhost:" + std::to_string(server->port()) + "/page.html";
    auto allowed = browser->newTab(allowedUrl);
    ASSERT_TRUE(waitForTitle(allowed, "Page", kPageDeadline));
    // Both pages stay open across this switch and neither is reloaded, so the two checks below
    // show the rules being applied to live pages, with the allowed site left out.
    adBlock->set_active(true);
    EXPECT_TRUE(Prefs::shared().d().boolean(Prefs::kAdBlock));
    EXPECT_FALSE(adReachesServer(blocked)) << "on again: blocked";
    EXPECT_TRUE(adReachesServer(allowed)) << "the allowed site's open page stays unfiltered";
}

TEST_F(AdSettingsTest, UpdateListsNowShowsTheServedListsNewCount) {
    settings().show();
    Gtk::CheckButton* easylist = settings().listCheckbox("easylist");
    ASSERT_TRUE(easylist);
    EXPECT_TRUE(easylist->get_active());
    // One rule, from the listOf(1) served during the suite's setup.
    EXPECT_TRUE(easylist->get_label().raw().ends_with("(1 rules)")) << easylist->get_label();

    // The server now offers three rules, but the window can show them only after the button has
    // made the ad blocker fetch the list again.
    server->setRoute("/lists/easylist.txt", Route::text(listOf(3)));
    bool rebuilt = false;
    settings().onBuilt = [&] { rebuilt = true; };
    g_signal_emit_by_name(settings().button(SettingsWindow::Action::updateLists)->gobj(),
                          "clicked");
    ASSERT_TRUE(runUntil([&] { return rebuilt; }, 3min));
    // The callback captures the local variable rebuilt by reference, and the window outlives this
    // test, so it must not stay set.
    settings().onBuilt = nullptr;
    // Looked up again instead of using the pointer from before the window was rebuilt.
    easylist = settings().listCheckbox("easylist");
    EXPECT_TRUE(easylist->get_label().raw().ends_with("(3 rules)")) << easylist->get_label();

    // A list switched off in the window is off for the ad blocker.
    easylist->set_active(false);
    EXPECT_FALSE(AdBlock::shared().lists().state("easylist")->enabled);
    easylist->set_active(true);
    EXPECT_TRUE(AdBlock::shared().lists().state("easylist")->enabled);
}

} // namespace
