/*
 * Drives the peek, a page shown in a panel floating over the current tab, through a real window,
 * web views and a local server. Each test loads a tab, opens a peek over it and waits on the main
 * loop until the title or layout has settled. From there the peek is resized, given another page,
 * dismissed, kept as a tab or torn down with its window, and the tests check that the tab list and
 * current tab change only when the peek is kept.
 */
#include "ZezezIR/window/PeekPanel.h"
#include "ZezezIR/profile/Profile.h"
#include "ZezezIR/window/BrowserWebView.h"
#include "ZezezIR/window/BrowserWindow.h"
#include "ZezezIR/window/TabCommands.h"
#include "tests/ZezezIR/BrowserTestSupport.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/gui/GuiTest.h"
#include "tests/support/gui/RealInput.h"

#include <gtest/gtest.h>
#include <webkit/webkit.h>

#include <X11/keysym.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <tuple>

namespace {

using namespace oblet::test;
using zezezir::BrowserWindow;
using zezezir::PeekPanel;
using zezezir::Profile;
using zezezir::Tab;
using TabRef = std::shared_ptr<Tab>;
namespace TabCommands = zezezir::TabCommands;

// The window belongs to each test, while the server and the tab behind the peek live in the
// fixture, so the page addresses stay served for as long as a test's window exists.
class PeekPanelTest : public ::testing::Test {
protected:
    // A failed assertion here keeps the test body from running, so without a display no test goes
    // on to build a window.
    void SetUp() override {
        ASSERT_TRUE(initGtk()) << "no display: run under xvfb-run";
        openContentRuleGate();
        server.setRoute("/behind.html",
                        Route::text("<!doctype html><title>behind</title>behind", "text/html"));
        server.setRoute("/peeked.html",
                        Route::text("<!doctype html><title>peeked</title>peeked", "text/html"));
        server.setRoute("/untitled.html", Route::text("<!doctype html>no title", "text/html"));
    }

    // A shown window with one loaded tab behind the peek to come.
    std::unique_ptr<BrowserWindow>
    makeWindow(std::shared_ptr<Profile> profile = Profile::normal()) {
        auto window = std::make_unique<BrowserWindow>(std::move(profile));
        window->present();
        behind = window->newTab(server.url("/behind.html"));
        // EXPECT is used because ASSERT returns without a value, which does not compile in a
        // function that returns a window.
        EXPECT_TRUE(waitForTitle(behind, "behind"));
        return window;
    }

    // Set by makeWindow and replaced on each call, so it refers to the first tab of the latest
    // window. It shares ownership, so the tab can outlive that window.
    TabRef behind;
    TestHttpServer server;
};

using Place = std::tuple<int, int, int, int>;

// The panel's place in the page area, in whole pixels; none while it is not laid out there.
std::optional<Place> placeOf(PeekPanel& panel, Gtk::Widget& area) {
    graphene_rect_t bounds;
    // This fails while the two widgets have no common ancestor. The empty result never equals a
    // Place, so a wait that compares the two simply goes on.
    if (!gtk_widget_compute_bounds(GTK_WIDGET(panel.gobj()), area.gobj(), &bounds)) {
        return std::nullopt;
    }
    return Place{static_cast<int>(std::lround(bounds.origin.x)),
                 static_cast<int>(std::lround(bounds.origin.y)),
                 static_cast<int>(std::lround(bounds.size.width)),
                 static_cast<int>(std::lround(bounds.size.height))};
}

// Where the peek frame puts it for the area's present size.
Place expectedPlace(Gtk::Widget& area) {
    // Rounded the same way as in placeOf, since the frame is rarely whole: an area of 1280 x 840
    // gives 179.2, 100.8, 921.6 and 638.4, compared as 179, 101, 922 and 638.
    const auto frame = TabCommands::peekFrame(area.get_width(), area.get_height());
    return {static_cast<int>(std::lround(frame.x)), static_cast<int>(std::lround(frame.y)),
            static_cast<int>(std::lround(frame.width)),
            static_cast<int>(std::lround(frame.height))};
}

TEST_F(PeekPanelTest, FloatsOverThePageAtThePeekFrameDarkInPrivateWindows) {
    for (bool isPrivate : {false, true}) {
        SCOPED_TRACE(isPrivate ? "private window" : "normal window");
        auto window = makeWindow(isPrivate ? Profile::privateProfile() : Profile::normal());
        // Taken before the peek opens, so the later comparison shows that the window still reports
        // the page behind as its own view.
        WebKitWebView* page = window->webView();
        const auto peeked = window->showPeek(nullptr, nullptr, server.url("/peeked.html"));
        ASSERT_TRUE(waitForTitle(peeked, "peeked"));
        PeekPanel* panel = window->peekPanel();
        ASSERT_NE(panel, nullptr);
        SnapshotOnFailure snapshot(GTK_WIDGET(window->gobj()), "peek-over-window");
        GtkWidget* view = peeked->web().widget();

        // Mapping and layout happen in later turns of the main loop. The expected place is worked
        // out anew on each try because the page area may itself still be changing size.
        ASSERT_TRUE(runUntil([&] {
            return gtk_widget_get_mapped(view) && panel->get_width() > 0 &&
                   placeOf(*panel, window->pageArea()) == expectedPlace(window->pageArea());
        })) << "at 72% x 76% of the page area, centred, not at the window manager's will";
        const Place first = expectedPlace(window->pageArea());
        EXPECT_TRUE(gtk_widget_is_ancestor(view, GTK_WIDGET(window->pageArea().gobj())));
        // A peek has a Tab object but is not in the window's tab list until it is kept, so the
        // current tab stays the one behind.
        EXPECT_EQ(std::count(window->tabs().begin(), window->tabs().end(), peeked), 0);
        EXPECT_EQ(window->current(), behind);
        EXPECT_EQ(window->webView(), page) << "the page behind stays in place";
        EXPECT_TRUE(gtk_widget_get_mapped(GTK_WIDGET(page)));
        EXPECT_EQ(panel->titleLabel().get_text(), "peeked");
        EXPECT_EQ(panel->openButton().get_tooltip_text(), "Keep this page as a tab (Ctrl+O)");
        EXPECT_EQ(panel->has_css_class("peek-dark"), isPrivate);

        // The frame follows the page area when it changes size (the sidebar narrows it).
        window->toggleTabLayout();
        // The panel matched its frame before the toggle, so comparing only those two could pass at
        // once on the old layout. Requiring a frame other than the first proves that the area
        // really changed and the panel followed.
        ASSERT_TRUE(runUntil([&] {
            return expectedPlace(window->pageArea()) != first &&
                   placeOf(*panel, window->pageArea()) == expectedPlace(window->pageArea());
        }));
        window->toggleTabLayout();
    }
}

TEST_F(PeekPanelTest, TheHeaderFollowsThePageTitleElseItsHost) {
    auto window = makeWindow();
    const auto peeked = window->showPeek(nullptr, nullptr, server.url("/peeked.html"));
    ASSERT_TRUE(waitForTitle(peeked, "peeked"));
    PeekPanel* panel = window->peekPanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->titleLabel().get_text(), "peeked");
    // The same peek tab goes on to a page without a title, so the header has to drop "peeked" and
    // fall back to the host, which is shown without the server's port.
    window->load(server.url("/untitled.html"), peeked);
    EXPECT_TRUE(runUntil([&] { return panel->titleLabel().get_text() == "127.0.0.1"; }))
        << panel->titleLabel().get_text();
}

TEST_F(PeekPanelTest, EscapeOrTheCloseButtonEndsThePeekOnceAndLeavesTheTabsAlone) {
    ASSERT_TRUE(RealInput::available()) << "needs XTest on the X display";
    auto window = makeWindow();
    auto second = window->newTab(server.url("/peeked.html"));
    ASSERT_TRUE(waitForTitle(second, "peeked"));
    // A copy of the list, holding the first tab and then the second, so later comparisons catch a
    // changed order as well as an added or closed tab.
    const auto tabsBefore = window->tabs();
    for (bool escape : {true, false}) {
        SCOPED_TRACE(escape ? "Escape" : "close button");
        // Held weakly because an owning reference in the test would keep the tab alive, and the
        // expiry check below could then never pass.
        std::weak_ptr<Tab> peeked = window->showPeek(nullptr, nullptr, server.url("/behind.html"));
        ASSERT_TRUE(waitForTitle(peeked.lock(), "behind"));
        GtkWidget* view = peeked.lock()->web().widget();
        ASSERT_TRUE(runUntil([&] { return gtk_widget_get_mapped(view); }));
        GtkWidget* closer = GTK_WIDGET(window->peekPanel()->closeButton().gobj());

        // Escape is sent with the peeked view as its target, while the close button is clicked at
        // its centre. Both must lead to the same end state.
        ASSERT_TRUE(escape ? RealInput::key(view, XK_Escape)
                           : RealInput::click(closer, gtk_widget_get_width(closer) / 2.0,
                                              gtk_widget_get_height(closer) / 2.0));
        ASSERT_TRUE(runUntil([&] { return !window->hasPeek(); }));
        EXPECT_EQ(window->peekTab(), nullptr);
        EXPECT_EQ(window->peekPanel(), nullptr);
        EXPECT_EQ(window->tabs(), tabsBefore);
        EXPECT_EQ(window->current(), second);
        EXPECT_TRUE(runUntil([&] { return peeked.expired(); })) << "the peek's tab is discarded";

        // A second Escape goes to the page behind: no tab closes, none changes.
        ASSERT_TRUE(RealInput::press(XK_Escape));
        // Something that should not happen gives no event to wait for, so the loop runs for a
        // fixed time in which a wrong close could show itself.
        runFor(std::chrono::milliseconds(300));
        EXPECT_FALSE(window->hasPeek());
        EXPECT_EQ(window->tabs(), tabsBefore);
        EXPECT_EQ(window->current(), second);
    }
}

TEST_F(PeekPanelTest, CtrlOKeepsTheSameLoadedPageAsTheNextTab) {
    ASSERT_TRUE(RealInput::available()) << "needs XTest on the X display";
    auto window = makeWindow();
    auto last = window->newTab(server.url("/untitled.html"));
    // This page has no title to wait for, so its address and the end of loading are checked
    // instead.
    ASSERT_TRUE(runUntil([&] {
        return last->url() == server.url("/untitled.html") &&
               !webkit_web_view_is_loading(last->web().view());
    }));
    // With the first of two tabs current, the kept peek must land between them. Were the last one
    // current, inserting after it and appending to the list would look the same.
    window->selectTab(behind);
    const auto peeked = window->showPeek(nullptr, nullptr, server.url("/peeked.html"));
    ASSERT_TRUE(waitForTitle(peeked, "peeked"));
    WebKitWebView* view = peeked->web().view();
    ASSERT_TRUE(runUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(view)); }));
    // The baseline for the check after Ctrl+O: the count must still be 1, which shows that the
    // page moved into the tab without another request.
    ASSERT_EQ(server.stats("/peeked.html").requests, 1);

    ASSERT_TRUE(RealInput::key(GTK_WIDGET(view), XK_o, RealInput::Control));
    ASSERT_TRUE(runUntil([&] { return !window->hasPeek(); }));
    EXPECT_EQ(window->peekTab(), nullptr);
    EXPECT_EQ(window->tabs(), (std::vector<TabRef>{behind, peeked, last}))
        << "right after the tab that was current";
    EXPECT_EQ(window->current(), peeked);
    EXPECT_EQ(peeked->web().view(), view) << "the same web view";
    EXPECT_EQ(window->webView(), view);
    EXPECT_EQ(gtk_widget_get_root(GTK_WIDGET(view)), GTK_ROOT(window->gobj()));
    EXPECT_TRUE(runUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(view)); }));
    // Gives a late reload time to reach the server before the requests are counted again.
    runFor(std::chrono::milliseconds(300));
    EXPECT_EQ(server.stats("/peeked.html").requests, 1) << "the page was not loaded again";
    EXPECT_EQ(peeked->title(), "peeked");

    // A second Ctrl+O with no peek does nothing to the tabs.
    ASSERT_TRUE(RealInput::key(GTK_WIDGET(view), XK_o, RealInput::Control));
    runFor(std::chrono::milliseconds(200));
    EXPECT_EQ(window->tabs(), (std::vector<TabRef>{behind, peeked, last}));
}

TEST_F(PeekPanelTest, ClosingTheWindowWithAPeekShownFreesThePeek) {
    auto window = makeWindow();
    std::weak_ptr<Tab> peeked = window->showPeek(nullptr, nullptr, server.url("/peeked.html"));
    ASSERT_TRUE(waitForTitle(peeked.lock(), "peeked"));
    GObject* panel = G_OBJECT(window->peekPanel()->gobj());
    // GObject sets this local pointer to null when the panel goes away, so the test can see the
    // widget's end without holding a reference that would prevent it.
    g_object_add_weak_pointer(panel, reinterpret_cast<gpointer*>(&panel));
    window->close();
    window.reset();
    EXPECT_TRUE(runUntil([&] { return peeked.expired() && panel == nullptr; }));
    // If the panel is still alive, the registration has to be removed, or its later end would
    // write to a local variable that no longer exists.
    if (panel) {
        g_object_remove_weak_pointer(panel, reinterpret_cast<gpointer*>(&panel));
    }
}

} // namespace
