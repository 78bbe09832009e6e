/*
 * Drives a browser window's find bar and its zoom actions against a single page served by a local
 * test server. The fixture loads that page into a new tab before each test, and the tests then
 * send key presses to the widgets or activate window actions. Searches finish some time after the
 * keys, so results are polled with runUntil and not read once. The outcome of a search is read
 * from a label in the bar: "Not found" for a miss, empty text for a hit.
 */
#include "ZezezIR/app/MainMenu.h"
#include "ZezezIR/window/BrowserWebView.h"
#include "ZezezIR/window/BrowserWindow.h"
#include "tests/ZezezIR/BrowserTestSupport.h"
#include "tests/support/SkipOutsideCi.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/gui/GuiTest.h"
#include "tests/support/gui/RealInput.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <gtkmm/application.h>
#include <gtkmm/label.h>
#include <webkit/webkit.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace oblet::test;

class FindBarTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(initGtk()) << "no display: run under xvfb-run";
        openContentRuleGate();
        server.setRoute("/words",
                        Route::text("<title>Words</title><p>apple banana apple</p>", "text/html"));
        window = std::make_unique<zezezir::BrowserWindow>();
        window->present();
        tab = window->newTab(server.url("/words"));
        // A fatal failure in SetUp keeps the test body from running, so no test starts on a tab
        // that never got the served page.
        ASSERT_TRUE(waitForTitle(tab, "Words"));
    }

    // Finds the label by position, as the sibling just before the bar's last child, so a widget
    // appended to the bar changes what is read. "?" equals neither expected text, so a wait on it
    // times out instead of passing.
    std::string status() {
        Gtk::Widget* last = window->findBar().get_last_child();
        auto* label = dynamic_cast<Gtk::Label*>(last->get_prev_sibling());
        return label ? std::string(label->get_text()) : "?";
    }

    // Members are destroyed in reverse order, so the server outlives the window that loads from
    // it.
    TestHttpServer server;
    std::unique_ptr<zezezir::BrowserWindow> window;
    std::shared_ptr<zezezir::Tab> tab;
};

TEST_F(FindBarTest, TypingSearchesReturnAndShiftReturnSearchAgainAndEscapeHidesTheBar) {
    if (!RealInput::available()) {
        GTEST_SKIP() << skipOutsideCi("no XTest");
    }
    window->activate_action("win.showFind");
    GtkWidget* field = window->findBar().get_first_child()->gobj();
    ASSERT_TRUE(window->findBar().get_visible());
    for (unsigned long key : {XK_z, XK_z}) {
        ASSERT_TRUE(RealInput::key(field, key));
    }
    // An empty status is also what a bar without a search may show, so seeing a miss first gives
    // the later wait for empty text its meaning.
    ASSERT_TRUE(runUntil([&] { return status() == "Not found"; }));
    // Two backspaces clear "zz"; "app" then matches both apples on the page.
    for (unsigned long key : {XK_BackSpace, XK_BackSpace, XK_a, XK_p, XK_p}) {
        ASSERT_TRUE(RealInput::key(field, key));
    }
    ASSERT_TRUE(runUntil([&] { return status().empty(); }));
    ASSERT_TRUE(RealInput::key(field, XK_Return, RealInput::Shift));
    ASSERT_TRUE(RealInput::key(field, XK_Return));
    // Return is the field's: it neither hides the bar nor reaches the window.
    EXPECT_TRUE(window->findBar().get_visible());
    ASSERT_TRUE(RealInput::key(field, XK_Escape));
    ASSERT_TRUE(runUntil([&] { return !window->findBar().get_visible(); }));
    EXPECT_EQ(status(), "");
    EXPECT_TRUE(runUntil([&] { return gtk_widget_has_focus(GTK_WIDGET(window->webView())); }));
}

// Ctrl+F selects what the field held, whether the bar opens again or is already open with
// the page focused: the next query replaces the last one.
TEST_F(FindBarTest, ControlFSelectsTheEarlierQuerySoTypingReplacesIt) {
    if (!RealInput::available()) {
        GTEST_SKIP() << skipOutsideCi("no XTest");
    }
    auto app =
        Gtk::Application::create("org.zezezir.FindTest", Gio::Application::Flags::NON_UNIQUE);
    ASSERT_TRUE(app->register_application());
    zezezir::MainMenu::installAccels(*app);
    app->add_window(*window);
    auto* field = GTK_EDITABLE(window->findBar().get_first_child()->gobj());
    GtkWidget* page = GTK_WIDGET(window->webView());
    // ASSERT_TRUE returns from this lambda only; the test itself goes on to the next check.
    auto type = [&](const std::vector<unsigned long>& keys) {
        for (unsigned long key : keys) {
            ASSERT_TRUE(RealInput::key(GTK_WIDGET(field), key));
        }
    };

    ASSERT_TRUE(RealInput::key(page, XK_f, RealInput::Control));
    ASSERT_TRUE(runUntil([&] { return window->findBar().get_visible(); }));
    type({XK_a, XK_p, XK_p});
    ASSERT_TRUE(runUntil([&] { return std::string(gtk_editable_get_text(field)) == "app"; }));
    ASSERT_TRUE(runUntil([&] { return status().empty(); }));
    ASSERT_TRUE(RealInput::key(GTK_WIDGET(field), XK_Escape));
    ASSERT_TRUE(runUntil([&] { return !window->findBar().get_visible(); }));

    struct Case {
        const char* name;
        std::function<void()> leave; // what the user did since the last query
        std::vector<unsigned long> keys;
        const char* query;
    };
    // The cases share one window, so order matters: the first finds the bar hidden and holding
    // "app", the second finds it open and holding "ban". Were the old text kept, typing would give
    // something like "appban", which fails the exact comparison.
    const Case cases[] = {
        {"the bar opens again", [] {}, {XK_b, XK_a, XK_n}, "ban"},
        {"the bar stays open while the page has the keys",
         [&] { ASSERT_TRUE(RealInput::click(page, 20, 20)); },
         {XK_a, XK_p, XK_p, XK_l, XK_e},
         "apple"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.leave();
        ASSERT_TRUE(runUntil([&] { return gtk_widget_has_focus(page); }));
        ASSERT_TRUE(RealInput::key(page, XK_f, RealInput::Control));
        ASSERT_TRUE(runUntil([&] { return window->findBar().get_visible(); }));
        type(c.keys);
        EXPECT_TRUE(runUntil([&] { return std::string(gtk_editable_get_text(field)) == c.query; }))
            << "the field holds \"" << gtk_editable_get_text(field) << "\"";
        EXPECT_TRUE(runUntil([&] { return status().empty(); })) << "found on the page";
    }
    // app is local and goes before the fixture's window, so the two are parted here.
    app->remove_window(*window);
}

TEST_F(FindBarTest, ZoomStopsAtHalfAndThreeTimesAndActualSizeResets) {
    WebKitWebView* view = window->webView();
    // Thirty steps are meant to overshoot the limit, so the exact value shows the clamp and not
    // the step size. The next loop starts from 3.0 and has to cover the whole range down to 0.5.
    for (int i = 0; i < 30; ++i) {
        window->activate_action("win.zoomIn");
    }
    EXPECT_DOUBLE_EQ(webkit_web_view_get_zoom_level(view), 3.0);
    for (int i = 0; i < 30; ++i) {
        window->activate_action("win.zoomOut");
    }
    EXPECT_DOUBLE_EQ(webkit_web_view_get_zoom_level(view), 0.5);
    window->activate_action("win.actualSize");
    EXPECT_DOUBLE_EQ(webkit_web_view_get_zoom_level(view), 1.0);
}

} // namespace
