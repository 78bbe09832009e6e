/*
 * Opens real shield panels on a button in a shown window, flips their switches and checks what
 * reaches the settings, the private choices and the change callback. The settings, the ad blocker
 * with its cache sweep, and the current panel are shared by the whole process, so the fixture puts
 * settings and choices back after each test. Two tests drive the cache sweep through real folders,
 * one with a pipe that blocks its reader, and check the notice the panel shows. The last goes
 * through a browser window and its shield button instead of the fixture's own.
 */
#include "ZezezIR/adblock/ShieldPanel.h"
#include "ObletCore/library/Prefs.h"
#include "ZezezIR/adblock/SiteChoices.h"
#include "tests/ZezezIR/adblock/AdBlockFixture.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <gtkmm/window.h>

#include <cstdlib>
#include <fstream>
#include <optional>

namespace {

using namespace oblet::test;
using oblet::Prefs;
using zezezir::AdBlock;
using zezezir::ShieldPanel;
using zezezir::SiteChoices;
using namespace std::chrono_literals;

// A facet made here keeps the expected text independent of the locales installed on the machine.
struct CommaGrouping : std::numpunct<char> {
    char do_thousands_sep() const override { return ','; }
    // The character with value 3 means groups of three digits, repeated: 12345 becomes 12,345.
    std::string do_grouping() const override { return "\3"; }
};

class ShieldPanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(initGtk()) << "no display: run under xvfb-run";
        // Other test processes' windows take the focus from ours.
        ShieldPanel::autohide = false;
        window = std::make_unique<Gtk::Window>();
        anchor = std::make_unique<Gtk::Button>("Shield");
        window->set_child(*anchor);
        window->present();
        // A popover opens only on a widget that is on screen.
        ASSERT_TRUE(runUntil([&] { return anchor->get_mapped(); }));
    }
    // GoogleTest runs this even when SetUp failed, so the anchor may still be null. The panel goes
    // first, while its anchor and the fixture its callback points to are alive.
    void TearDown() override {
        if (anchor) {
            ShieldPanel::dismiss(*anchor);
        }
        // Removing the keys, rather than writing values, lets the next test start from the
        // defaults.
        for (auto key : {Prefs::kAdBlock, Prefs::kAllowedSites, Prefs::kPopupSites,
                         Prefs::kRedirectSites, Prefs::kBlockPopups}) {
            Prefs::shared().d().remove(key);
        }
        // Choices made in private panels are kept in memory and not under the keys above, so they
        // need clearing of their own.
        AdBlock::shared().privateAllowed.clear();
        SiteChoices::discardPrivate();
    }

    // Shows a panel for news.test and counts its change callbacks.
    ShieldPanel& show(bool isPrivate = false) {
        // The callback holds `this`, so no panel may outlive the fixture; TearDown's dismiss sees
        // to that.
        auto& panel = ShieldPanel::show(*anchor, "news.test", 7, isPrivate, [this] { ++changes; });
        runFor(100ms);
        EXPECT_EQ(ShieldPanel::current(), &panel) << "the panel closed at once";
        return panel;
    }
    // The loop has to run after popdown so that the closing, and the change callback with it, is
    // done before a test reads `changes`.
    void close(ShieldPanel& panel) {
        panel.popdown();
        runFor(100ms);
    }

    // Made once GTK runs.
    std::unique_ptr<Gtk::Window> window;
    std::unique_ptr<Gtk::Button> anchor;
    int changes = 0;
};

TEST_F(ShieldPanelTest, CountsGroupTheTotalOnly) {
    // The locale owns the facet and deletes it with its last copy.
    const std::locale english(std::locale::classic(), new CommaGrouping);
    EXPECT_EQ(ShieldPanel::countsText(12345, 12345, english), "12345 blocked here · 12,345 total");
    EXPECT_EQ(ShieldPanel::countsText(0, 3, english), "0 blocked here · 3 total");
}

// The three blocks build on each other: the site allowed in the first is still allowed in the
// second, and `changes` runs on from 1 to 2 and stays there.
TEST_F(ShieldPanelTest, AdsSwitchReloadsOnceWhenClosedAndOtherSwitchesNever) {
    {
        SCOPED_TRACE("blocking turned off for the site");
        auto& panel = show();
        EXPECT_EQ(ShieldPanel::current(), &panel);
        EXPECT_TRUE(panel.adsSwitch().get_active());
        EXPECT_FALSE(panel.privateNotice().get_visible());
        EXPECT_FALSE(panel.offNotice().get_visible());
        panel.adsSwitch().set_active(false);
        // The choice is stored at once and covers the www subdomain; only the callback waits for
        // the panel to close.
        EXPECT_TRUE(AdBlock::shared().isAllowed("www.news.test", false));
        EXPECT_EQ(changes, 0) << "only when the panel closes";
        close(panel);
        EXPECT_EQ(changes, 1);
        EXPECT_EQ(ShieldPanel::current(), nullptr);
    }
    {
        SCOPED_TRACE("switched twice, back to the start");
        auto& panel = show();
        EXPECT_FALSE(panel.adsSwitch().get_active()) << "the site is allowed now";
        panel.adsSwitch().set_active(true);
        panel.adsSwitch().set_active(false);
        close(panel);
        // Two flips that end where they began still give one callback, not two and not none.
        EXPECT_EQ(changes, 2);
    }
    {
        SCOPED_TRACE("pop-ups and redirects need no reload");
        auto& panel = show();
        panel.popupsSwitch().set_active(true);
        panel.redirectsSwitch().set_active(true);
        close(panel);
        EXPECT_EQ(changes, 2);
        EXPECT_EQ(Prefs::shared().popupSites(), std::set<std::string>{"news.test"});
        EXPECT_EQ(Prefs::shared().redirectSites(), std::set<std::string>{"news.test"});
    }
}

TEST_F(ShieldPanelTest, PrivatePanelsSayChoicesAreForgottenAndShowStoredPermissions) {
    // The last argument, false, puts both choices in the stored lists, which the private panel
    // must show as its starting state.
    AdBlock::shared().setAllowed("news.test", true, false);
    SiteChoices::setPopups("news.test", true, false);
    auto& panel = show(true);
    EXPECT_TRUE(panel.privateNotice().get_visible());
    EXPECT_FALSE(panel.adsSwitch().get_active()) << "allowed in the stored list";
    EXPECT_TRUE(panel.popupsSwitch().get_active());
    EXPECT_FALSE(panel.redirectsSwitch().get_active());
    panel.redirectsSwitch().set_active(true);
    // The new choice lands in the private set alone; the stored list stays empty.
    EXPECT_EQ(SiteChoices::privateRedirects, std::set<std::string>{"news.test"});
    EXPECT_TRUE(Prefs::shared().redirectSites().empty());
}

TEST_F(ShieldPanelTest, SwitchesFollowTheSettings) {
    // Both settings are written before the panel is made. The ads switch then stays visible but
    // cannot be used, while the redirect switch depends on neither setting.
    Prefs::shared().d().set(Prefs::kAdBlock, false);
    Prefs::shared().d().set(Prefs::kBlockPopups, false);
    auto& panel = show();
    EXPECT_TRUE(panel.adsSwitch().get_visible());
    EXPECT_FALSE(panel.adsSwitch().get_sensitive());
    EXPECT_TRUE(panel.offNotice().get_visible());
    EXPECT_FALSE(panel.popupsSwitch().get_sensitive());
    EXPECT_TRUE(panel.redirectsSwitch().get_sensitive());
}

// While the kernel refuses file events, each load waits for a listing of the disk cache that
// removes the records written since the last one, and the panel says the cache is listed;
// SubresourceRecordsTest runs this in a user namespace whose inotify limits are lowered.
TEST_F(ShieldPanelTest, SaysWhenTheDiskCacheIsListedForRecordsInsteadOfWatched) {
    // The same test covers both ways: with the variable set it expects listing, without it
    // watching.
    const bool limited = std::getenv("ZEZEZIR_TEST_INOTIFY_LIMIT") != nullptr;
    TempDir cache;
    // Six folders to watch on the way to the records.
    const auto records =
        cache.path() / "WebKitCache" / "Version 17" / "Records" / "partition" / "SubResources";
    std::filesystem::create_directories(records);
    auto& sweep = AdBlock::shared().cacheSweep();
    sweep.track(cache.path());
    ASSERT_TRUE(runUntil([&] { return sweep.idle() && sweep.watching() != limited; }));
    auto& panel = show();
    EXPECT_EQ(panel.sweepNotice().get_visible(), limited);
    if (limited) {
        // Empty until the callback has run, which keeps "not called yet" apart from "the record
        // was gone".
        std::optional<bool> recordLeft;
        const std::uint64_t before = sweep.recordsSeen();
        // The records folder there at the start went aside: the engine makes it again.
        std::filesystem::create_directories(records);
        // The temporary stream closes at the end of the statement, so the file is on disk before
        // whenIdle is asked.
        ASSERT_TRUE(std::ofstream(records / "new") << "a record");
        sweep.whenIdle([&] { recordLeft = std::filesystem::exists(records / "new"); });
        ASSERT_TRUE(runUntil([&] { return recordLeft.has_value(); }));
        EXPECT_FALSE(*recordLeft) << "a load went with a record on disk";
        EXPECT_GT(sweep.recordsSeen(), before);
    }
}

// A cache whose first sweep takes over the longest wait (a disk that never answers): the
// panel says that pages wait for it, and says nothing more once it is done.
TEST_F(ShieldPanelTest, SaysWhenPagesWaitForASlowDiskCache) {
    TempDir cache;
    auto& sweep = AdBlock::shared().cacheSweep();
    sweep.track(cache.path());
    // The first sweep ends on an empty folder, so the wait further down can only come from the
    // pipe made next.
    ASSERT_TRUE(runUntil([&] { return sweep.idle(); }));
    const StuckRecord record(cache.path());
    ASSERT_TRUE(record.ready());
    // Lowered so that the sweep counts as slow after a tenth of a second.
    sweep.setLongestWait(100ms);
    sweep.track(cache.path()); // listed again: the record's head is read
    bool loaded = false;
    sweep.whenIdle(zezezir::CacheSweep::Load{cache.path(), "http://127.0.0.1/", 1},
                   [&] { loaded = true; });
    ASSERT_TRUE(runUntil([&] { return sweep.slow(); }));
    // Being slow changes what the panel says but does not let the load go ahead.
    EXPECT_FALSE(loaded);
    auto& panel = show();
    EXPECT_TRUE(panel.sweepNotice().get_visible());
    EXPECT_NE(std::string(panel.sweepNotice().get_text()).find("wait"), std::string::npos);
    // Each answer frees at most one waiting open() and does nothing when none waits, so it is
    // repeated until the load has gone on and the record is removed.
    ASSERT_TRUE(runUntil([&] {
        record.answer();
        return loaded && record.gone();
    }));
    // The sweep is shared, so later tests would otherwise keep the short limit.
    sweep.setLongestWait(zezezir::CacheSweep::kLongestWait);
    EXPECT_FALSE(sweep.slow());
    ShieldPanel::dismiss(*anchor);
    // With the wait over, the notice depends only on whether the cache is watched or listed.
    EXPECT_EQ(show().sweepNotice().get_visible(), !sweep.watching());
}

// The window's shield button opens the panel for the current page's site with its count.
TEST_F(ShieldPanelTest, ShieldButtonShowsThePanelForTheCurrentSite) {
    TestHttpServer server;
    server.setRoute("/page.html", Route::text("<title>Page</title>", "text/html"));
    // The rules are compiled before the window opens, so the page does not load while they are
    // still being made.
    AdBlock::shared().compile();
    ASSERT_TRUE(runUntil([] { return AdBlock::shared().ready(); }));
    auto browser = makeWindow();
    auto tab = browser->newTab(server.url("/page.html"));
    ASSERT_TRUE(waitForTitle(tab, "Page", kPageDeadline));
    tab->blockedCount = 4;
    // The button is found by its tooltip, so a change to that text has to be made here too.
    GtkWidget* shield = findWidget(GTK_WIDGET(browser->gobj()), [](GtkWidget* widget) {
        const char* tip = gtk_widget_get_tooltip_text(widget);
        return GTK_IS_BUTTON(widget) && tip && std::string(tip) == "Ad blocking on this site";
    });
    ASSERT_NE(shield, nullptr);
    g_signal_emit_by_name(shield, "clicked");
    runFor(100ms);
    ASSERT_NE(ShieldPanel::current(), nullptr);
    // The site is the host alone, without scheme or path.
    EXPECT_EQ(ShieldPanel::current()->site(), "127.0.0.1");
    // Only the start is compared, as the total after it is not set by this test.
    EXPECT_TRUE(
        ShieldPanel::current()->countsLabel().get_text().raw().starts_with("4 blocked here · "));
    // TearDown dismisses only a panel on the fixture's own button, so this one is closed here,
    // before its window goes.
    ShieldPanel::current()->popdown();
    runFor(100ms);
}

} // namespace
