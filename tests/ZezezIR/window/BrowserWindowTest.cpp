/*
 * Drives whole browser windows on a real display: tab loading, sleep, splits, link menus, private
 * and per-Space sessions, bookmarks, the home page, error pages and tab layouts. Pages come from a
 * local server in known plain colours, so a test can tell from a title, a pixel or the server's
 * request count what the window did. Much of the state is shared by the process (content rules,
 * preferences, bookmarks, Spaces, private profile, downloads window), so tests put back what they
 * change. Window changes often arrive through the main loop, which is why checks poll with
 * runUntil() or let it run for a fixed time.
 */
#include "ZezezIR/window/BrowserWindow.h"
#include "ObletCore/base/AtomicFile.h"
#include "ObletCore/library/Bookmarks.h"
#include "ObletCore/library/Spaces.h"
#include "ObletCore/library/SupportDir.h"
#include "ZezezIR/adblock/AdBlock.h"
#include "ZezezIR/downloads/DownloadManager.h"
#include "ZezezIR/downloads/DownloadsWindow.h"
#include "ZezezIR/profile/Profile.h"
#include "ZezezIR/profile/SpaceSessions.h"
#include "ZezezIR/profile/UserAgent.h"
#include "ZezezIR/window/BrowserWebView.h"
#include "ZezezIR/window/SymbolIcon.h"
#include "tests/ZezezIR/AppTestEnvironment.h"
#include "tests/ZezezIR/BrowserTestSupport.h"
#include "tests/support/DiskFiller.h"
#include "tests/support/FreePort.h"
#include "tests/support/HtmlPage.h"
#include "tests/support/PageImage.h"
#include "tests/support/SkipOutsideCi.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/TmpfsMounts.h"
#include "tests/support/gui/GuiTest.h"

#include <glibmm/main.h>
#include <gtest/gtest.h>
#include <webkit/webkit.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

namespace {

using namespace oblet::test;
using zezezir::AdBlock;
using zezezir::BrowserWebView;
using zezezir::BrowserWindow;
using zezezir::Profile;
using zezezir::Tab;
using TabRef = std::shared_ptr<Tab>;

// A page in one colour with its title in large letters, which snapshots tell apart.
std::string colourPage(const std::string& title, const std::string& colour,
                       const std::string& extra = "") {
    // The large white heading gives a painted page its background, its text colour and the blended
    // shades at the letters' edges. The checks for more than two colours rely on this; the plain
    // area around the heading is what the pixel checks read.
    return htmlPage(title, "<h1 style=\"color:#fff;font-size:64px\">" + title + "</h1>" + extra,
                    "background:" + colour);
}

// A view that has not begun to load is not loading either, so a title that is neither null nor
// empty is required as proof that a page arrived.
bool finishedLoading(WebKitWebView* web) {
    return web && !webkit_web_view_is_loading(web) && webkit_web_view_get_title(web) &&
           *webkit_web_view_get_title(web);
}

// Takes over the caller's reference to the texture and releases it. A missing snapshot counts as 0
// colours, so a polling caller simply tries again.
int colours(GdkTexture* texture) {
    const int n = texture ? distinctColours(texture) : 0;
    if (texture) {
        g_object_unref(texture);
    }
    return n;
}

// The colour of one pixel of the window as it is on screen, as 0xRRGGBB; -1 when there is
// no snapshot yet.
long pixelAt(Gtk::Window& window, int x, int y) {
    GdkTexture* texture = snapshotWidget(GTK_WIDGET(window.gobj()));
    if (!texture) {
        return -1;
    }
    const int width = gdk_texture_get_width(texture);
    const int height = gdk_texture_get_height(texture);
    // Four bytes a pixel and rows without padding: the stride given to the download is width * 4,
    // and the index computed below depends on the same layout.
    std::vector<guchar> pixels(std::size_t(width) * height * 4);
    gdk_texture_download(texture, pixels.data(), std::size_t(width) * 4);
    g_object_unref(texture);
    // A point beyond the right or bottom edge, as in a window that has not reached its full size,
    // reads as -1 and so equals no page colour.
    if (x >= width || y >= height) {
        return -1;
    }
    const guchar* p = &pixels[(std::size_t(y) * width + x) * 4]; // B, G, R, A in memory
    // For the green page the bytes are 66 aa 22 and then alpha, which gives 0x220000 | 0xaa00 |
    // 0x66 = 0x22aa66. Alpha is left out.
    return (long(p[2]) << 16) | (long(p[1]) << 8) | p[0];
}

// Waits until the window shows that colour at that point (a page painted in place). A
// failure tells what was there instead and where the current tab's page is.
testing::AssertionResult waitForPaint(BrowserWindow& window, int x, int y, long colour) {
    // Each try takes a new snapshot of the whole window, so this sees what GTK has really drawn
    // and not just what the page reports.
    if (runUntil([&] { return pixelAt(window, x, y) == colour; })) {
        return testing::AssertionSuccess();
    }
    // Six hex digits fit easily. When there is no snapshot the -1 prints as a row of f's, which
    // snprintf cuts to the buffer's size.
    char seen[16];
    std::snprintf(seen, sizeof seen, "%06lx", pixelAt(window, x, y));
    auto failure = testing::AssertionFailure() << "saw " << seen << " at " << x << "," << y;
    if (const TabRef tab = window.current()) {
        GtkWidget* page = tab->web().widget();
        graphene_rect_t bounds{};
        const bool placed = gtk_widget_compute_bounds(page, GTK_WIDGET(window.gobj()), &bounds);
        failure << "; the current tab's page is " << (gtk_widget_get_mapped(page) ? "" : "not ")
                << "mapped, at " << (placed ? "" : "no place: ") << bounds.origin.x << ","
                << bounds.origin.y << " " << bounds.size.width << "x" << bounds.size.height
                << ", loading " << webkit_web_view_is_loading(tab->web().view());
        // The page itself is included, so 1 means that it is alone in its container, and 0 that it
        // has no parent at all.
        int siblings = 0;
        if (GtkWidget* parent = gtk_widget_get_parent(page)) {
            for (GtkWidget* w = gtk_widget_get_first_child(parent); w;
                 w = gtk_widget_get_next_sibling(w)) {
                ++siblings;
            }
        }
        failure << ", " << siblings << " widget(s) in its container";
    }
    return failure;
}

// The button of the window whose tooltip is one of `tips`; nullptr when there is none.
GtkWidget* buttonWithTip(GtkWidget* widget, const std::vector<std::string>& tips) {
    // Several tips can be given because a button's tooltip may change with its state, as the
    // bookmark star's does. Other widgets with the same tooltip are passed over.
    return findWidget(widget, [&](GtkWidget* w) {
        const char* tip = GTK_IS_BUTTON(w) ? gtk_widget_get_tooltip_text(w) : nullptr;
        return tip && std::find(tips.begin(), tips.end(), tip) != tips.end();
    });
}

// How many cookies the session would send to `url`; -1 when it doesn't answer.
int cookieCount(WebKitNetworkSession* session, const std::string& url) {
    // The callback is passed as a plain C function pointer and so can't capture anything; the
    // count and the done flag reach it through the user data pointer instead.
    struct Answer {
        bool done = false;
        int count = -1;
    } answer;
    webkit_cookie_manager_get_cookies(
        webkit_network_session_get_cookie_manager(session), url.c_str(), nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* answer = static_cast<Answer*>(data);
            GList* cookies = webkit_cookie_manager_get_cookies_finish(WEBKIT_COOKIE_MANAGER(source),
                                                                      result, nullptr);
            // GLib writes an empty list as a null pointer, whose length is 0, so a session without
            // cookies gives 0 and stays distinct from the -1 set at the start.
            answer->count = int(g_list_length(cookies));
            g_list_free_full(cookies, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
            answer->done = true;
        },
        &answer);
    EXPECT_TRUE(runUntil([&] { return answer.done; }));
    return answer.count;
}

// CSS doubles each digit of a three-digit colour, so #2a6 is 22 aa 66. These constants have to
// change together with the colours of the routes in SetUp().
constexpr long kGreen = 0x22aa66; // "#2a6", page one
constexpr long kBlue = 0x2266aa;  // "#26a", page two

// Texts of the toast pills on screen.
std::vector<std::string> toastsIn(GtkWidget* widget) {
    // Goes through the whole widget tree depth first and returns the texts in that order. A toast
    // is recognised as a label whose widget name is "toast", so a renamed label would make the
    // toast test see an empty screen.
    std::vector<std::string> found;
    if (GTK_IS_LABEL(widget) && std::string(gtk_widget_get_name(widget)) == "toast") {
        found.emplace_back(gtk_label_get_text(GTK_LABEL(widget)));
    }
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child;
         child = gtk_widget_get_next_sibling(child)) {
        auto more = toastsIn(child);
        found.insert(found.end(), more.begin(), more.end());
    }
    return found;
}

class BrowserWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(initGtk()) << "no display: run under xvfb-run";
        server.setRoute("/one.html", Route::text(colourPage("Page One", "#2a6"), "text/html"));
        server.setRoute("/two.html", Route::text(colourPage("Page Two", "#26a"), "text/html"));
        server.setRoute("/three.html", Route::text(colourPage("Page Three", "#a62"), "text/html"));
    }

    // The window is presented before it is returned, since snapshots, widget sizes and focus need
    // a window that is on screen. The caller owns it, and destroying it early is part of some
    // tests.
    std::unique_ptr<BrowserWindow>
    makeWindow(std::shared_ptr<Profile> profile = Profile::normal()) {
        auto window = std::make_unique<BrowserWindow>(std::move(profile));
        window->present();
        return window;
    }

    // GoogleTest makes a new fixture object for each test, so request counts start at zero and
    // routes added by one test are gone in the next.
    TestHttpServer server;
};

TEST_F(BrowserWindowTest, LoadsPagesInSeveralTabsAndSelectsThem) {
    // Loads are held until the content rules are ready, as WakingWaitsForTheContentRules shows, so
    // a test that needs its pages opens the gate before it opens tabs.
    openContentRuleGate();
    auto window = makeWindow();
    SnapshotOnFailure snapshot(GTK_WIDGET(window->gobj()), "BrowserWindowSeveralTabs");
    auto one = window->newTab(server.url("/one.html"));
    auto two = window->newTab(server.url("/two.html"));
    // Going back to the first tab makes the insertion rule visible: the third tab must land
    // between the two, where appending would give one, two, three.
    window->selectTab(one);
    auto three = window->newTab(server.url("/three.html"));

    EXPECT_EQ(window->tabs(), (std::vector<TabRef>{one, three, two}))
        << "a new tab goes right after the current one";
    ASSERT_TRUE(waitForTitle(one, "Page One"));
    ASSERT_TRUE(waitForTitle(two, "Page Two"));
    ASSERT_TRUE(waitForTitle(three, "Page Three"));
    EXPECT_EQ(window->current(), three);
    EXPECT_EQ(window->get_title().raw(), "Page Three");

    window->selectTab(two);
    EXPECT_EQ(window->current(), two);
    EXPECT_EQ(window->shownPages(), (std::vector<WebKitWebView*>{two->web().view()}));
    EXPECT_EQ(window->addressField().get_text().raw(), server.url("/two.html"));
    EXPECT_EQ(window->get_title().raw(), "Page Two");
    EXPECT_EQ(window->lastShown("home"), two);
    // The result of this wait is not checked here; the loop below asserts that there is a row for
    // each tab.
    runUntil([&] { return window->tabsView().rowOf(*one) != nullptr; });
    for (const auto& tab : window->tabs()) {
        ASSERT_NE(window->tabsView().rowOf(*tab), nullptr);
    }
    // Selecting the tab a second time showed the page it already had, without another load.
    EXPECT_EQ(server.stats("/two.html").requests, 1);

    // The page area paints the selected page.
    int seen = 0;
    // A blank page has a single colour and a plain background adds at most one more, so more than
    // two means that the heading has been drawn. The poll allows for painting that comes after the
    // title.
    runUntil([&] { return (seen = colours(snapshotWebView(two->web().view()))) > 2; });
    EXPECT_GT(seen, 2) << "the page area looks blank";
}

TEST_F(BrowserWindowTest, APageLeftAndShownAgainInOneTurnIsPaintedAgain) {
    openContentRuleGate();
    auto window = makeWindow();
    SnapshotOnFailure snapshot(GTK_WIDGET(window->gobj()), "BrowserWindowShownAgain");
    // A tab that starts on the home page and goes on to a web page, as a first tab does.
    auto one = window->newTab(std::nullopt);
    ASSERT_TRUE(runUntil([&] { return finishedLoading(one->web().view()); }));
    // Opens in the current tab, so the page title below is awaited on the same tab that held the
    // home page.
    window->open(server.url("/one.html"));
    ASSERT_TRUE(waitForTitle(one, "Page One"));
    // The colour must match exactly, so the point has to lie on plain background and not on the
    // heading. Seeing it painted here proves that a blank area later comes from the tab changes.
    ASSERT_TRUE(waitForPaint(*window, 640, 500, kGreen));
    // Two new tabs and Close Other Tabs in one go from a timer, as the self-test does: the
    // page leaves the page area and comes back before the main loop turns.
    bool done = false;
    Glib::signal_timeout().connect_once(
        [&] {
            window->newTabAction();
            window->newTabAction();
            window->closeOthers(one);
            done = true;
        },
        250);
    // The callback writes to locals of this test by reference, so the test must not go on until it
    // has run.
    ASSERT_TRUE(runUntil([&] { return done; }));
    ASSERT_EQ(window->tabs(), std::vector<TabRef>{one});
    EXPECT_TRUE(waitForPaint(*window, 640, 500, kGreen)) << "the page area stays blank";
}

TEST_F(BrowserWindowTest, SleepingTabHoldsNoWebViewAndWakesAtItsAddress) {
    openContentRuleGate();
    auto window = makeWindow();
    auto one = window->newTab(server.url("/one.html"));
    ASSERT_TRUE(waitForTitle(one, "Page One"));
    auto two = window->newTab(server.url("/two.html"));
    ASSERT_TRUE(waitForTitle(two, "Page Two"));

    // A tab counts as shown when it is the current one or the opener of the current one. The
    // second tab was opened without naming an opener, which is why the first can sleep in the next
    // step.
    EXPECT_FALSE(window->sleepTab(two)) << "the shown tab stays awake";
    ASSERT_TRUE(window->sleepTab(one));
    EXPECT_TRUE(one->asleep);
    EXPECT_FALSE(one->hasWebView());
    // With the web view gone, the address and the label have to come from what the tab keeps
    // itself.
    EXPECT_EQ(one->url(), server.url("/one.html"));
    EXPECT_EQ(one->label(), "Page One");

    window->selectTab(one);
    EXPECT_FALSE(one->asleep);
    ASSERT_TRUE(waitForTitle(one, "Page One"));
    EXPECT_STREQ(webkit_web_view_get_uri(one->web().view()), server.url("/one.html").c_str());
    EXPECT_EQ(window->shownPages(), (std::vector<WebKitWebView*>{one->web().view()}));
    // One request from the first load and one from waking: the page is fetched anew, not restored
    // from a kept view.
    EXPECT_EQ(server.stats("/one.html").requests, 2) << "woken by loading the page again";
}

TEST_F(BrowserWindowTest, WakingWaitsForTheContentRules) {
    // Readiness is shared by the process, so once the rules are ready a held-back load can no
    // longer be observed and the test has nothing to check.
    if (AdBlock::shared().ready()) {
        GTEST_SKIP() << skipOutsideCi(
            "needs a process whose rules were never compiled (ctest runs it alone)");
    }
    auto window = makeWindow();
    auto loading = window->newTab(server.url("/two.html"));
    EXPECT_EQ(window->current(), loading) << "the tab shows at once";
    // There is no event to wait for when nothing should happen, so the main loop runs for a fixed
    // time in which a wrong load would reach the server.
    runFor(std::chrono::milliseconds(300));
    EXPECT_EQ(server.stats("/two.html").requests, 0) << "loads wait for the content rules";
    // Had the rules become ready during the pause, the count of 0 above would say nothing about
    // waiting.
    ASSERT_FALSE(AdBlock::shared().ready());

    AdBlock::shared().compile();
    ASSERT_TRUE(waitForTitle(loading, "Page Two"));
    EXPECT_EQ(server.stats("/two.html").requests, 1);
}

TEST_F(BrowserWindowTest, CompiledContentRulesBlockRequestsOnlyWhileAdBlockIsOn) {
    server.setRoute(
        "/ads.html",
        Route::text(colourPage("With Ads", "#333", "<img src=\"/ad.png\">"), "text/html"));
    // The picture is served normally, so the request count alone tells whether the rule stopped
    // it: a blocked request does not reach the server.
    server.setRoute("/ad.png", Route::text(pageImagePng(), "image/png"));
    if (AdBlock::shared().ready()) {
        GTEST_SKIP() << skipOutsideCi(
            "needs a process whose rules were never compiled (ctest runs it alone)");
    }
    // The shipped ad-host list's rule file, as the filter lists would have written it.
    const auto rules = AdBlock::shared().lists().folder() / "adhosts.json";
    // The file must be in place before compile() is called. In the raw string the JSON holds
    // ad\\.png, which decodes to the pattern ad\.png, where the dot matches a literal dot and not
    // any character.
    ASSERT_TRUE(oblet::AtomicFile::write(
        rules, R"([{"trigger":{"url-filter":"ad\\.png"},"action":{"type":"block"}}])"));
    AdBlock::shared().compile();
    ASSERT_TRUE(runUntil([] { return AdBlock::shared().ready(); }));
    ASSERT_EQ(AdBlock::shared().compiledLists(), 1u);

    auto window = makeWindow();
    auto blocked = window->newTab(server.url("/ads.html"));
    ASSERT_TRUE(waitForTitle(blocked, "With Ads"));
    // The title can arrive before the picture would be asked for, so a request that slipped past
    // the rule gets time to show up.
    runFor(std::chrono::milliseconds(200));
    EXPECT_EQ(server.stats("/ad.png").requests, 0);

    // The first tab made no request for the picture, so a count of 1 can be put down to the tab
    // opened after the switch. The preference is removed at the end, as later tests in the process
    // share it.
    oblet::Prefs::shared().d().set(oblet::Prefs::kAdBlock, false);
    auto open = window->newTab(server.url("/ads.html"));
    ASSERT_TRUE(waitForTitle(open, "With Ads"));
    EXPECT_TRUE(runUntil([&] { return server.stats("/ad.png").requests == 1; }));
    oblet::Prefs::shared().d().remove(oblet::Prefs::kAdBlock);
}

TEST_F(BrowserWindowTest, SplitShowsTwoTabsSideBySideUntilClosed) {
    openContentRuleGate();
    auto window = makeWindow();
    SnapshotOnFailure snapshot(GTK_WIDGET(window->gobj()), "BrowserWindowSplit");
    auto one = window->newTab(server.url("/one.html"));
    auto two = window->newTab(server.url("/two.html"));
    ASSERT_TRUE(waitForTitle(one, "Page One"));
    ASSERT_TRUE(waitForTitle(two, "Page Two"));

    // A tab can't be split with itself; the call is ignored and the window goes on showing one
    // page.
    window->showSplit(one, one);
    EXPECT_FALSE(window->split());
    window->showSplit(one, two);
    ASSERT_TRUE(window->split());
    // The second tab was current until now, so the split also makes its first tab the current one.
    EXPECT_EQ(window->current(), one);
    const std::vector<WebKitWebView*> both = {one->web().view(), two->web().view()};
    EXPECT_EQ(window->shownPages(), both);
    EXPECT_EQ(gtk_paned_get_start_child(window->splitView().gobj()), one->web().widget());
    EXPECT_EQ(gtk_paned_get_end_child(window->splitView().gobj()), two->web().widget());
    // The halves get their sizes in a later layout pass. Without this wait both widths could still
    // be 0 and the comparison below would pass for the wrong reason.
    ASSERT_TRUE(runUntil([&] {
        return gtk_widget_get_width(one->web().widget()) > 200 &&
               gtk_widget_get_width(two->web().widget()) > 200;
    }));
    const int left = gtk_widget_get_width(one->web().widget());
    const int right = gtk_widget_get_width(two->web().widget());
    EXPECT_LT(std::abs(left - right), 20) << left << " vs " << right;
    // The top left corner of each page is translated into window coordinates, since positions
    // inside two different parents can't be compared directly.
    graphene_point_t origin{0, 0}, leftAt{}, rightAt{};
    ASSERT_TRUE(gtk_widget_compute_point(one->web().widget(), GTK_WIDGET(window->gobj()), &origin,
                                         &leftAt));
    ASSERT_TRUE(gtk_widget_compute_point(two->web().widget(), GTK_WIDGET(window->gobj()), &origin,
                                         &rightAt));
    EXPECT_LT(leftAt.x, rightAt.x);
    EXPECT_FLOAT_EQ(leftAt.y, rightAt.y);
    // These are the middles of the two halves: with both 600 wide, x is 300 for the left page and
    // 900 for the right one.
    EXPECT_TRUE(waitForPaint(*window, left / 2, 400, kGreen)) << "left half shows page one";
    EXPECT_TRUE(waitForPaint(*window, left + right / 2, 400, kBlue)) << "right half, page two";
    savePng(snapshotWidget(GTK_WIDGET(window->gobj())), snapshotDir() / "window-split.png");

    // Clicking into the right half makes it current without ending the split.
    gtk_widget_grab_focus(two->web().widget());
    EXPECT_TRUE(runUntil([&] { return window->current() == two; }));
    EXPECT_TRUE(window->split());
    EXPECT_EQ(window->shownPages(), both);

    window->closeSplit();
    EXPECT_FALSE(window->split());
    EXPECT_EQ(window->shownPages(), (std::vector<WebKitWebView*>{two->web().view()}));
    // The tab that was not current stays open, but its page must leave the widget tree, or it
    // could not be placed in the page area again later.
    EXPECT_EQ(gtk_widget_get_parent(one->web().widget()), nullptr);
}

TEST_F(BrowserWindowTest, LinkMenuOffersNewTabSplitAndPeekAndOpensTheSplit) {
    openContentRuleGate();
    auto window = makeWindow();
    auto one = window->newTab(server.url("/one.html"));
    ASSERT_TRUE(waitForTitle(one, "Page One"));

    // A link menu built by hand with stock items in a fixed order: open, open in new window, copy.
    // No pointer has to be moved over a real link, and the positions checked below follow from
    // this order.
    GList* items = nullptr;
    items = g_list_append(items, webkit_context_menu_item_new_from_stock_action(
                                     WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK));
    items = g_list_append(items, webkit_context_menu_item_new_from_stock_action(
                                     WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW));
    items = g_list_append(items, webkit_context_menu_item_new_from_stock_action(
                                     WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD));
    WebKitContextMenu* menu = webkit_context_menu_new_with_items(items);
    // The menu holds the items by now, so only the cells of the list are freed.
    g_list_free(items);
    ASSERT_TRUE(one->web().rewriteMenu(menu, {server.url("/two.html")}));

    // Three items become five. The new-window item keeps position 1, split and peek go in at 2 and
    // 3, and the copy item moves from 2 to 4.
    ASSERT_EQ(webkit_context_menu_get_n_items(menu), 5u);
    EXPECT_EQ(webkit_context_menu_item_get_stock_action(
                  webkit_context_menu_get_item_at_position(menu, 0)),
              WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK);
    EXPECT_EQ(webkit_context_menu_item_get_stock_action(
                  webkit_context_menu_get_item_at_position(menu, 1)),
              WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW);
    EXPECT_EQ(webkit_context_menu_item_get_stock_action(
                  webkit_context_menu_get_item_at_position(menu, 4)),
              WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD);
    GAction* split =
        webkit_context_menu_item_get_gaction(webkit_context_menu_get_item_at_position(menu, 2));
    GAction* peek =
        webkit_context_menu_item_get_gaction(webkit_context_menu_get_item_at_position(menu, 3));
    ASSERT_NE(split, nullptr);
    ASSERT_NE(peek, nullptr);
    // WebKitGTK can't read a label back: the items we made keep their titles.
    const std::vector<std::string> titles = {"", BrowserWebView::kNewTabTitle,
                                             BrowserWebView::kSplitTitle,
                                             BrowserWebView::kPeekTitle, ""};
    // Position 1 has a title although it still carries the stock new-window action: it was
    // replaced by an item of our own. The untouched items at both ends answer with an empty
    // string.
    for (unsigned i = 0; i < titles.size(); ++i) {
        EXPECT_EQ(BrowserWebView::titleOf(webkit_context_menu_get_item_at_position(menu, i)),
                  titles[i])
            << i;
    }

    // A menu that is no link menu stays as WebKit made it.
    GList* plain = g_list_append(
        nullptr, webkit_context_menu_item_new_from_stock_action(WEBKIT_CONTEXT_MENU_ACTION_RELOAD));
    WebKitContextMenu* pageMenu = webkit_context_menu_new_with_items(plain);
    g_list_free(plain);
    // The link address is empty here, and the false result reports that the menu was left alone.
    EXPECT_FALSE(one->web().rewriteMenu(pageMenu, {}));
    EXPECT_EQ(webkit_context_menu_get_n_items(pageMenu), 1u);
    g_object_unref(pageMenu);

    // Activating the action does what choosing the menu item would do. The link opens in a new tab
    // on the right, with the tab that holds the link on the left and recorded as opener.
    g_action_activate(split, nullptr);
    ASSERT_TRUE(window->split());
    const TabRef opened = window->split()->second;
    EXPECT_EQ(window->split()->first, one);
    EXPECT_EQ(opened->opener.lock(), one);
    EXPECT_FALSE(one->pendingOpen) << "the pending mode is taken by the new-window handler";
    ASSERT_TRUE(waitForTitle(opened, "Page Two"));
    EXPECT_EQ(window->shownPages().size(), 2u);

    g_action_activate(peek, nullptr);
    ASSERT_TRUE(window->peekTab());
    ASSERT_TRUE(waitForTitle(window->peekTab(), "Page Two"));
    EXPECT_EQ(std::count(window->tabs().begin(), window->tabs().end(), window->peekTab()), 0)
        << "the peek tab is not among the window's tabs";
    window->closePeek();
    EXPECT_FALSE(window->peekTab());
    // The split and peek actions are borrowed from the menu's items, so the menu may be released
    // only after both have been activated.
    g_object_unref(menu);
}

TEST_F(BrowserWindowTest, PrivateWindowKeepsItsCookiesOutOfTheNormalSession) {
    openContentRuleGate();
    Route cookie = Route::text(colourPage("Cookie Jar", "#555"), "text/html");
    // Path=/ makes the cookie apply to the server's root, which is the address that the cookie
    // count asks about.
    cookie.headers = {{"Set-Cookie", "secret=private-value; Path=/"}};
    server.setRoute("/cookie.html", cookie);

    auto privateWindow = makeWindow(Profile::privateProfile());
    EXPECT_TRUE(privateWindow->isPrivate());
    EXPECT_EQ(privateWindow->space(), "private");
    EXPECT_EQ(privateWindow->addressField().get_placeholder_text(),
              "Private: search or enter address");
    auto tab = privateWindow->newTab(server.url("/cookie.html"));
    ASSERT_TRUE(waitForTitle(tab, "Cookie Jar"));

    auto cookiesIn = [&](WebKitNetworkSession* session) {
        return cookieCount(session, server.url("/"));
    };
    EXPECT_TRUE(webkit_network_session_is_ephemeral(
        webkit_web_view_get_network_session(tab->web().view())));
    // This count shows that the cookie was really stored. Without it, the 0 expected of the normal
    // session could just mean that the cookie had been lost.
    EXPECT_EQ(cookiesIn(Profile::privateProfile()->session()), 1);
    privateWindow->newTabAction();
    // The private window's own new tab must be loaded before the picture is tried, as the sampled
    // point lies in its search field.
    ASSERT_TRUE(waitForTitle(privateWindow->current(), "New Tab"));
    // A picture for the eye once the search field shows in the private palette's card colour;
    // the palette itself is checked without a display.
    if (waitForPaint(*privateWindow, 640, 299, 0x2b2540)) {
        savePng(snapshotWidget(GTK_WIDGET(privateWindow->gobj())),
                snapshotDir() / "private-window.png");
    }
    EXPECT_EQ(cookiesIn(Profile::normal()->session()), 0);

    // A second private window shares the session; after the last one goes, a new private
    // profile starts empty.
    EXPECT_EQ(Profile::cachedPrivate()->session(), Profile::privateProfile()->session());
    privateWindow.reset();
    Profile::discardPrivate();
    // cachedPrivate() answers with nothing when there is no profile, while privateProfile() makes
    // one. The check must therefore come before the next line, which creates the new profile.
    EXPECT_FALSE(Profile::cachedPrivate());
    EXPECT_EQ(cookiesIn(Profile::privateProfile()->session()), 0);
}

TEST_F(BrowserWindowTest, SpaceWithItsOwnStoreKeepsItsCookiesInNormalWindowsOnly) {
    openContentRuleGate();
    Route cookie = Route::text(colourPage("Work Jar", "#555"), "text/html");
    cookie.headers = {{"Set-Cookie", "work=space-value; Path=/"}};
    server.setRoute("/work.html", cookie);
    auto& spaces = oblet::Spaces::shared();
    spaces.useDataStores(zezezir::SpaceSessions::inProfileFolders());
    const oblet::Space work = spaces.add("Work", "briefcase.fill");
    spaces.setSeparate(work.id, oblet::Spaces::Separate::on);
    // This is the session that belongs to the separate Space. The page's view has to report this
    // very pointer, which is a stronger check than counting cookies.
    WebKitNetworkSession* own = zezezir::SpaceSessions::ofSpace(spaces, work.id);
    ASSERT_NE(own, nullptr);

    auto window = makeWindow();
    auto tab = window->newTab(server.url("/work.html"), nullptr, work.id);
    ASSERT_TRUE(waitForTitle(tab, "Work Jar"));
    EXPECT_EQ(webkit_web_view_get_network_session(tab->web().view()), own);
    EXPECT_EQ(cookieCount(own, server.url("/")), 1);
    EXPECT_EQ(cookieCount(Profile::normal()->session(), server.url("/")), 0)
        << "the Space's cookies stay out of the normal session";
    EXPECT_EQ(window->space(), work.id) << "the window follows its new tab";
    // The Space is named because the window has moved to the Work Space with the previous tab. The
    // page must get the normal session even though a page with its own store is open in the same
    // window.
    auto home = window->newTab(server.url("/one.html"), nullptr, std::string("home"));
    ASSERT_TRUE(waitForTitle(home, "Page One"));
    EXPECT_EQ(webkit_web_view_get_network_session(home->web().view()),
              Profile::normal()->session());

    // A private window's page of the same Space uses the private session.
    auto privateWindow = makeWindow(Profile::privateProfile());
    // The Space id is the same as in the normal window, so the private profile has to win over the
    // Space's own store.
    auto hidden = privateWindow->newTab(server.url("/one.html"), nullptr, work.id);
    ASSERT_TRUE(waitForTitle(hidden, "Page One"));
    EXPECT_EQ(webkit_web_view_get_network_session(hidden->web().view()),
              Profile::privateProfile()->session());
    // Both windows go before the Space is removed, since an open window reacts to that by moving
    // its tabs. The private profile is dropped after its window, and the Space is taken out
    // because the list is shared with later tests.
    privateWindow.reset();
    Profile::discardPrivate();
    window.reset();
    spaces.remove(work.id);
}

TEST_F(BrowserWindowTest, StarFollowsTheBookmarksOfTheCurrentPage) {
    openContentRuleGate();
    auto window = makeWindow();
    auto tab = window->newTab(server.url("/one.html"));
    ASSERT_TRUE(waitForTitle(tab, "Page One"));
    // Both tooltips are accepted, so the star is found whether or not the page is bookmarked. The
    // pointer is used to the end of the test: the window changes this button in place.
    GtkWidget* star = buttonWithTip(GTK_WIDGET(window->gobj()),
                                    {"Bookmark this page (Ctrl+D)", "Remove bookmark (Ctrl+D)"});
    ASSERT_TRUE(star);
    EXPECT_TRUE(gtk_widget_get_visible(star));
    EXPECT_STREQ(gtk_widget_get_tooltip_text(star), "Bookmark this page (Ctrl+D)");

    auto& bookmarks = oblet::Bookmarks::shared();
    // The result's value is true when the page has become bookmarked. The change is made on the
    // shared bookmarks directly, not through the window, so the star can follow only by being told
    // of it.
    ASSERT_TRUE(*bookmarks.toggle(server.url("/one.html"), "Page One"));
    EXPECT_TRUE(runUntil([&] {
        return std::string(gtk_widget_get_tooltip_text(star)) == "Remove bookmark (Ctrl+D)";
    })) << "the change reaches the window without a page load";
    EXPECT_TRUE(gtk_widget_has_css_class(star, "bookmarked"));
    EXPECT_STREQ(gtk_button_get_icon_name(GTK_BUTTON(star)),
                 zezezir::SymbolIcon::iconName("star.fill"));

    bookmarks.remove(server.url("/one.html"));
    EXPECT_TRUE(runUntil([&] {
        return std::string(gtk_widget_get_tooltip_text(star)) == "Bookmark this page (Ctrl+D)";
    }));
    EXPECT_FALSE(gtk_widget_has_css_class(star, "bookmarked"));

    window->newTabAction();
    ASSERT_TRUE(waitForTitle(window->current(), "New Tab"));
    // The star is hidden and not just disabled, which the first visibility check above makes
    // meaningful.
    EXPECT_FALSE(gtk_widget_get_visible(star)) << "no star on the app's own pages";
}

// The text of the open alert's property ("text", "secondary-text").
std::string alertText(GtkMessageDialog* alert, const char* property) {
    char* text = nullptr;
    // g_object_get() hands out a copy of the string, which has to be freed here. A property that
    // is not set gives null and is turned into an empty string.
    g_object_get(alert, property, &text, nullptr);
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

// The star's bookmark is written before the window says it was added: on a full disk the
// window says it could not be saved, and the page stays unbookmarked, as the file holds it.
TEST_F(BrowserWindowTest, StarOnAFullDiskSaysTheBookmarkCouldNotBeSaved) {
    openContentRuleGate();
    auto window = makeWindow();
    auto tab = window->newTab(server.url("/one.html"));
    ASSERT_TRUE(waitForTitle(tab, "Page One"));
    GtkWidget* star = buttonWithTip(GTK_WIDGET(window->gobj()), {"Bookmark this page (Ctrl+D)"});
    ASSERT_TRUE(star);

    // The support folder on a disk of the test's own, full, until the test ends.
    TmpfsMounts tmpfs;
    // The page is loaded and the star found before the mount, which covers the existing support
    // folder. From here on, writes to that folder go to the small disk.
    if (auto refused = tmpfs.mount(oblet::supportDir(), "size=1m")) {
        GTEST_SKIP() << skipOutsideCi("no tmpfs can be mounted here", *refused);
    }
    // Declared after the mount, so it is destroyed before it, while the disk that it fills is
    // still there.
    DiskFiller filler(oblet::supportDir() / "filler");
    if (auto failed = filler.fill()) {
        FAIL() << *failed;
    }
    g_signal_emit_by_name(star, "clicked");
    // The window has answered the click: with an alert or a toast.
    ASSERT_TRUE(runUntil([&] { return openMessageDialog() || window->lastToast(); }));
    // This holds as well when there is no toast, which is the expected case.
    EXPECT_NE(window->lastToast(), "Bookmark added");
    GtkMessageDialog* alert = openMessageDialog();
    ASSERT_TRUE(alert) << "no alert says the bookmark could not be saved";
    EXPECT_EQ(alertText(alert, "text"), "The bookmark could not be saved.");
    // The second line of the alert is the system's own text for a full disk, taken from the
    // standard library so that the test does not depend on its wording.
    EXPECT_EQ(alertText(alert, "secondary-text"),
              std::make_error_code(std::errc::no_space_on_device).message());
    // The list in memory must agree with the file: a bookmark that could not be written must not
    // stay in the list or turn the star.
    EXPECT_FALSE(oblet::Bookmarks::shared().list().contains(server.url("/one.html")));
    EXPECT_STREQ(gtk_widget_get_tooltip_text(star), "Bookmark this page (Ctrl+D)");
    // The alert is answered and its end awaited, because a dialog left open would be found by the
    // next search for one.
    gtk_dialog_response(GTK_DIALOG(alert), GTK_RESPONSE_OK);
    ASSERT_TRUE(runUntil([] { return openMessageDialog() == nullptr; }));
}

TEST_F(BrowserWindowTest, HomePageShowsBookmarkTilesAndItsRemoveLinkRemovesOne) {
    openContentRuleGate();
    auto& bookmarks = oblet::Bookmarks::shared();
    // The title contains markup characters on purpose. Bookmarked first, this page must come
    // second on the home page, as the newest bookmark leads.
    ASSERT_TRUE(bookmarks.toggle(server.url("/two.html"), "Second <Site>").ok());
    ASSERT_TRUE(bookmarks.toggle(server.url("/one.html"), "First Site").ok());
    auto window = makeWindow();
    window->newTabAction();
    const TabRef home = window->current();
    ASSERT_TRUE(waitForTitle(home, "New Tab"));
    WebKitWebView* view = home->web().view();
    // The count needs an empty bookmark list at the start, so tests that add bookmarks to the
    // shared list remove them again. evaluate() gives results as text, hence "2" and not a number.
    EXPECT_EQ(evaluate(view, "document.querySelectorAll('.tile').length"), "2");
    EXPECT_EQ(evaluate(view, "document.querySelector('.tile .t').textContent"), "First Site");
    // The title comes back whole only if the page escaped it; otherwise the browser would read
    // <Site> as an element and the text would be cut short.
    EXPECT_EQ(evaluate(view, "document.querySelectorAll('.tile .t')[1].textContent"),
              "Second <Site>");
    EXPECT_EQ(evaluate(view, "document.body.textContent.includes('Welcome to ZezezIR.')"), "false");

    // click() itself has no result, so the script ends in a string to give evaluate() a value to
    // return.
    evaluate(view, "document.querySelector('.tile .x').click(); 'clicked'");
    ASSERT_TRUE(runUntil([&] { return bookmarks.list().items().size() == 1; }));
    EXPECT_FALSE(bookmarks.list().contains(server.url("/one.html")));
    // The loading flag is asked first, so that the script is not run in a page that is about to be
    // replaced.
    EXPECT_TRUE(runUntil([&] {
        return !webkit_web_view_is_loading(view) &&
               evaluate(view, "document.querySelectorAll('.tile').length") == "1";
    })) << "the home page loads again without it";
    EXPECT_EQ(home->url(), "zezezir://home");
    bookmarks.remove(server.url("/two.html"));
}

TEST_F(BrowserWindowTest, HomeDownloadsLinkShowsTheDownloadsWindow) {
    openContentRuleGate();
    auto window = makeWindow();
    window->newTabAction();
    const TabRef home = window->current();
    ASSERT_TRUE(waitForTitle(home, "New Tab"));
    zezezir::DownloadsWindow& downloads = zezezir::DownloadManager::shared().downloadsWindow();
    // The downloads window is shared by the process. It must be hidden at the start, or the wait
    // below would pass without the link having done anything, and it is hidden again at the end
    // for the same reason.
    ASSERT_FALSE(downloads.get_visible());
    evaluate(home->web().view(),
             "document.querySelector('a[href=\"zezezir://downloads\"]').click(); 'clicked'");
    EXPECT_TRUE(runUntil([&] { return downloads.get_visible(); }));
    EXPECT_EQ(home->url(), "zezezir://home") << "the action leaves the page where it is";
    downloads.hide();
}

// The toolbar button found by its tooltip, or null.
GtkWidget* toolbarButton(GtkWidget* root, const char* tip) {
    // Searches depth first and returns the first match. The root itself is not tested, and a
    // button with another tooltip is still searched for nested ones.
    for (GtkWidget* child = gtk_widget_get_first_child(root); child;
         child = gtk_widget_get_next_sibling(child)) {
        const char* text = gtk_widget_get_tooltip_text(child);
        if (GTK_IS_BUTTON(child) && text && std::string(text) == tip) {
            return child;
        }
        if (GtkWidget* found = toolbarButton(child, tip)) {
            return found;
        }
    }
    return nullptr;
}

TEST_F(BrowserWindowTest, DownloadsButtonShowsTheDownloadsWindow) {
    openContentRuleGate();
    auto window = makeWindow();
    window->newTabAction();
    zezezir::DownloadsWindow& downloads = zezezir::DownloadManager::shared().downloadsWindow();
    // Hidden first, so that seeing it later can only come from the click.
    downloads.hide();
    GtkWidget* button = toolbarButton(GTK_WIDGET(window->gobj()), "Downloads (Alt+Ctrl+L)");
    ASSERT_TRUE(button);
    EXPECT_TRUE(gtk_widget_get_sensitive(button));
    g_signal_emit_by_name(button, "clicked");
    EXPECT_TRUE(runUntil([&] { return downloads.get_visible(); }));
    downloads.hide();
}

TEST_F(BrowserWindowTest, FindBarStartsHiddenWithItsPlaceholder) {
    auto window = makeWindow();
    EXPECT_FALSE(window->findBar().get_visible());
    // Expects the search entry to be the first child of the find bar; the type check stops the
    // test if that order changes.
    GtkWidget* field = gtk_widget_get_first_child(GTK_WIDGET(window->findBar().gobj()));
    ASSERT_TRUE(GTK_IS_SEARCH_ENTRY(field));
    gchar* placeholder = nullptr;
    g_object_get(field, "placeholder-text", &placeholder, nullptr);
    EXPECT_STREQ(placeholder, "Find on page");
    g_free(placeholder);
}

TEST_F(BrowserWindowTest, DeletingTheShownSpaceMovesTheWindowAndItsTabsToTheFirstSpace) {
    openContentRuleGate();
    auto& spaces = oblet::Spaces::shared();
    const oblet::Space work = spaces.add("Work", "briefcase.fill");
    auto window = makeWindow();
    auto home = window->newTab(server.url("/one.html"));
    // The tab is placed in the new Space by its id, the third argument; null means that it has no
    // opener.
    auto there = window->newTab(server.url("/two.html"), nullptr, work.id);
    window->selectTab(there);
    ASSERT_EQ(window->space(), work.id);
    ASSERT_TRUE(waitForTitle(there, "Page Two"));

    spaces.remove(work.id);
    // The window learns of the removal through the main loop. The tab that was on screen is kept
    // and moved to the first Space, yet the window shows that Space's own tab, which comes first
    // in the list.
    ASSERT_TRUE(runUntil([&] { return window->space() == "home"; }));
    EXPECT_EQ(there->space, "home");
    EXPECT_EQ(window->current(), home) << "the first visible tab of the first Space";
    EXPECT_EQ(window->visibleTabs(), (std::vector<TabRef>{home, there}));

    // A change that keeps the window's Space (a rename) moves nothing.
    const oblet::Space other = spaces.add("Other", "leaf.fill");
    auto lone = window->newTab(server.url("/three.html"), nullptr, other.id);
    window->selectTab(lone);
    ASSERT_EQ(window->space(), other.id);
    // The id stays the same and only the name changes, so the window's Space still exists after
    // the update.
    spaces.update({other.id, "Renamed", "leaf.fill", std::nullopt});
    // Nothing should happen, so the main loop runs for a fixed time in which a wrong move would
    // show.
    runFor(std::chrono::milliseconds(200));
    EXPECT_EQ(window->space(), other.id);
    EXPECT_EQ(window->current(), lone);
    EXPECT_EQ(lone->space, other.id);
    spaces.remove(other.id);
}

TEST_F(BrowserWindowTest, FailedLoadShowsTheErrorPageAtTheFailedAddress) {
    openContentRuleGate();
    auto window = makeWindow();
    SnapshotOnFailure snapshot(GTK_WIDGET(window->gobj()), "BrowserWindowErrorPage");
    // A free port has no listener, so the connection is refused at once and the test needs no
    // outside network.
    const std::string failing = "http://127.0.0.1:" + std::to_string(freePort()) + "/gone.html";
    auto tab = window->newTab(failing);
    ASSERT_TRUE(waitForTitle(tab, "Can't open this page"));
    // The error page must not put an address of its own in the tab: both the tab and the address
    // field keep the one that failed.
    EXPECT_EQ(tab->url(), failing);
    EXPECT_EQ(window->addressField().get_text().raw(), failing);
    int seen = 0;
    runUntil([&] { return (seen = colours(snapshotWebView(tab->web().view()))) > 2; });
    EXPECT_GT(seen, 2);
}

TEST_F(BrowserWindowTest, HomePageRendersInANewTabWithTheAddressFieldFocused) {
    openContentRuleGate();
    auto window = makeWindow();
    window->newTabAction();
    const TabRef home = window->current();
    ASSERT_TRUE(home);
    ASSERT_TRUE(waitForTitle(home, "New Tab"));
    EXPECT_EQ(home->url(), "zezezir://home");
    EXPECT_EQ(home->label(), "New Tab");
    EXPECT_EQ(home->host(), std::nullopt);
    // The home page's internal address is not shown. The field is empty and in editing state,
    // ready for typing.
    EXPECT_EQ(window->addressField().get_text().raw(), "");
    EXPECT_TRUE(window->addressField().editing());
    EXPECT_EQ(window->get_title().raw(), "New Tab");
    int seen = 0;
    GdkTexture* shot = nullptr;
    // Each try releases the previous snapshot before taking the next, and the last one is kept for
    // the picture saved below.
    runUntil([&] {
        if (shot) {
            g_object_unref(shot);
        }
        shot = snapshotWebView(home->web().view());
        return shot && (seen = distinctColours(shot)) > 2;
    });
    EXPECT_GT(seen, 2) << "the home page looks blank";
    if (shot) {
        savePng(shot, snapshotDir() / "home-page.png");
        g_object_unref(shot);
    }
}

TEST_F(BrowserWindowTest, HomeSearchFormOpensInTheSameTabButScriptsCantUseIt) {
    openContentRuleGate();
    auto window = makeWindow();
    window->newTabAction();
    const TabRef home = window->current();
    ASSERT_TRUE(waitForTitle(home, "New Tab"));
    // The result of the script is dropped, as no callback is given. What it did is read from the
    // tab's address and the server's counts.
    auto run = [&](const std::string& script) {
        webkit_web_view_evaluate_javascript(home->web().view(), script.c_str(), -1, nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
    };
    const std::string typed = "127.0.0.1:" + std::to_string(server.port()) + "/one.html";
    run("location.href = 'zezezir://search?q=" + typed + "'");
    // Gives a wrongly allowed navigation time to reach the server before the address and the
    // request count are checked.
    runFor(std::chrono::milliseconds(500));
    EXPECT_EQ(home->url(), "zezezir://home") << "a script without a click does nothing";
    EXPECT_EQ(server.stats("/one.html").requests, 0);

    // Submitting the page's form leads to the same kind of address as the script above, but this
    // navigation is let through and stays in the tab.
    run("document.querySelector('input').value = '" + typed + "'; document.forms[0].submit();");
    ASSERT_TRUE(waitForTitle(home, "Page One"));
    EXPECT_EQ(window->current(), home) << "the same tab";
    EXPECT_EQ(home->url(), "http://" + typed);
    EXPECT_EQ(window->tabs().size(), 1u);
}

TEST_F(BrowserWindowTest, OpenAnywayOpensOnlyTheTabsBlockedPageAndOtherActionsOnlyFromHome) {
    openContentRuleGate();
    const std::string blocked = server.url("/two.html");
    const std::string other = server.url("/three.html");
    auto link = [](const std::string& id, const std::string& href) {
        return "<a id=" + id + " href=\"" + href + "\">" + id + "</a> ";
    };
    auto encoded = [](const std::string& text) {
        char* escaped = g_uri_escape_string(text.c_str(), nullptr, FALSE);
        std::string out(escaped);
        g_free(escaped);
        return out;
    };
    server.setRoute(
        "/links.html",
        Route::text(
            colourPage("Links", "#444",
                       link("other", "zezezir://open-anyway?url=" + encoded(other)) +
                           link("search", "zezezir://search?q=" + encoded(other)) +
                           link("blocked", "zezezir://open-anyway?url=" + encoded(blocked))),
            "text/html"));
    auto window = makeWindow();
    auto tab = window->newTab(server.url("/links.html"));
    ASSERT_TRUE(waitForTitle(tab, "Links"));
    // Set by hand while an ordinary page is showing. The third link then names the right address,
    // so its refusal below must come from the page that it stands on.
    tab->blockedURL = blocked;
    auto click = [&](const std::string& id) {
        const std::string script = "document.getElementById('" + id + "').click()";
        webkit_web_view_evaluate_javascript(tab->web().view(), script.c_str(), -1, nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
    };

    // The first link fails because its address is not the blocked one, the second because a search
    // is accepted from the home page but not from a web page.
    click("other");
    click("search");
    runFor(std::chrono::milliseconds(700));
    EXPECT_EQ(tab->url(), server.url("/links.html"));
    EXPECT_EQ(server.stats("/three.html").requests, 0)
        << "neither another address nor a search from a web page opens anything";
    EXPECT_FALSE(tab->openOnce);

    click("blocked");
    runFor(std::chrono::milliseconds(700));
    EXPECT_EQ(server.stats("/two.html").requests, 0)
        << "the blocked page's own link, from another page, opens nothing";
    EXPECT_FALSE(tab->openOnce);

    // Now the tab shows the real block page for that address, and its own link succeeds with the
    // address that was refused above.
    AdBlock::shared().showBlocked(*tab, blocked);
    ASSERT_TRUE(waitForTitle(tab, "Blocked"));
    webkit_web_view_evaluate_javascript(tab->web().view(), "document.querySelector('a.s').click()",
                                        -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(waitForTitle(tab, "Page Two"));
    // The permission is held for this one address, not as a general switch for the tab.
    EXPECT_EQ(tab->openOnce, blocked);
}

TEST_F(BrowserWindowTest, PagesCarryTheUserAgentSuffixAndTheirOwnContentManager) {
    openContentRuleGate();
    Route echo;
    echo.handler = [](const Request& request) {
        Response response;
        response.headers = {{"Content-Type", "text/html"}};
        // The page title carries the request header back to the test. A missing header gives
        // "none", which fails the suffix check instead of passing unnoticed.
        response.body = "<title>" + request.header("User-Agent").value_or("none") + "</title>";
        return response;
    };
    server.setRoute("/ua.html", echo);
    auto window = makeWindow();
    auto one = window->newTab(server.url("/ua.html"));
    auto two = window->newTab(server.url("/one.html"));
    // Only the first page is awaited, since the comparison of content managers needs the second
    // tab's view but not its page.
    ASSERT_TRUE(runUntil([&] { return finishedLoading(one->web().view()); }));
    EXPECT_TRUE(one->title().ends_with(std::string(" ") + zezezir::UserAgent::kVersionPair))
        << one->title();
    EXPECT_NE(webkit_web_view_get_user_content_manager(one->web().view()),
              webkit_web_view_get_user_content_manager(two->web().view()));
}

TEST_F(BrowserWindowTest, TopStripAndSidebarLayouts) {
    openContentRuleGate();
    auto& prefs = oblet::Prefs::shared().d();
    // Both saved settings are cleared first, so the window starts in the default layout whatever
    // an earlier test left in the shared preferences.
    prefs.remove(oblet::Prefs::kTabLayout);
    prefs.remove(oblet::Prefs::kSidebarHidden);
    auto window = makeWindow();
    SnapshotOnFailure snapshot(GTK_WIDGET(window->gobj()), "BrowserWindowLayouts");
    auto one = window->newTab(server.url("/one.html"));
    auto two = window->newTab(server.url("/two.html"));
    window->newTabAction();
    ASSERT_TRUE(waitForTitle(one, "Page One"));
    ASSERT_TRUE(waitForTitle(two, "Page Two"));
    ASSERT_TRUE(waitForTitle(window->current(), "New Tab"));
    window->selectTab(two);
    runFor(std::chrono::milliseconds(500));

    // Gives a widget's top left corner in window coordinates. It uses EXPECT because ASSERT
    // returns without a value and so can't stand in a lambda that returns a point.
    auto where = [&](Gtk::Widget& widget) {
        graphene_point_t origin{0, 0}, at{};
        EXPECT_TRUE(
            gtk_widget_compute_point(widget.gobj(), GTK_WIDGET(window->gobj()), &origin, &at));
        return at;
    };
    EXPECT_EQ(window->layout(), BrowserWindow::Layout::TopStrip);
    EXPECT_FALSE(window->tabsView().vertical());
    EXPECT_LT(where(window->tabsView()).y, where(window->addressField()).y)
        << "the strip sits above the toolbar";
    EXPECT_TRUE(waitForPaint(*window, 640, 500, kBlue)) << "the page fills the area below";
    savePng(snapshotWidget(GTK_WIDGET(window->gobj())), snapshotDir() / "layout-top-strip.png");

    // From the top strip the first toggle switches to the sidebar layout and saves it; once there,
    // the next toggle hides the sidebar and keeps the layout.
    window->toggleSidebar();
    runFor(std::chrono::milliseconds(500));
    EXPECT_EQ(window->layout(), BrowserWindow::Layout::Sidebar);
    EXPECT_EQ(prefs.string(oblet::Prefs::kTabLayout), "sidebar");
    EXPECT_TRUE(window->tabsView().vertical());
    EXPECT_TRUE(window->tabsView().get_visible());
    EXPECT_LT(where(window->tabsView()).x, where(window->addressField()).x);
    EXPECT_GE(window->tabsView().get_width(), 240);
    EXPECT_LT(window->tabsView().get_width(), 300);
    // The sidebar now takes the left side, so the point is farther right, and low enough to show
    // that the page reaches down the column.
    EXPECT_TRUE(waitForPaint(*window, 1000, 820, kBlue)) << "the page fills the column";
    savePng(snapshotWidget(GTK_WIDGET(window->gobj())), snapshotDir() / "layout-sidebar.png");

    window->toggleSidebar();
    runFor(std::chrono::milliseconds(200));
    EXPECT_FALSE(window->tabsView().get_visible()) << "toggled again: the sidebar hides";

    // Changing the layout must also clear the hidden setting. Otherwise the strip would take over
    // the hidden state and the window would be left without visible tabs.
    window->toggleTabLayout();
    runFor(std::chrono::milliseconds(200));
    EXPECT_EQ(window->layout(), BrowserWindow::Layout::TopStrip);
    EXPECT_FALSE(prefs.boolean(oblet::Prefs::kSidebarHidden))
        << "another layout shows the tabs again";
    EXPECT_TRUE(window->tabsView().get_visible());
    // A value that names no layout falls back to the top strip. The preference is written
    // directly, so applyLayout() is called to make the window read it.
    prefs.set(oblet::Prefs::kTabLayout, "something else");
    window->applyLayout();
    EXPECT_EQ(window->layout(), BrowserWindow::Layout::TopStrip);
    prefs.remove(oblet::Prefs::kTabLayout);
}

TEST_F(BrowserWindowTest, ToastShowsOnlyTheLatestNotice) {
    openContentRuleGate();
    auto window = makeWindow();
    window->newTabAction();
    // Both notices come without a turn of the main loop between them, so the second must replace
    // the first at once and not wait for it to fade.
    window->toast("Bookmark added");
    window->toast("Link copied");
    EXPECT_EQ(window->lastToast(), "Link copied");
    const std::vector<std::string> shown = toastsIn(GTK_WIDGET(window->gobj()));
    EXPECT_EQ(shown, std::vector<std::string>{"Link copied"});
    EXPECT_TRUE(runUntil([&] { return toastsIn(GTK_WIDGET(window->gobj())).empty(); }))
        << "the pill fades and goes";
    // The text of the last toast outlives its pill, so a test can still ask for it after the pill
    // has gone.
    EXPECT_EQ(window->lastToast(), "Link copied");
}

} // namespace
