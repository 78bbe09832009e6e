/*
 * Checks that four secondary windows act as part of the running application. Each is shown through
 * its app action twice, once per close shortcut, so the second showing tests a window that has
 * already been closed. Every round checks the window's application and its greyed buttons, then
 * sends real key presses: one that must add a tab to the browser window, and one that must hide
 * only the window under test. The rounds share one application and one browser window, so tabs
 * pile up from round to round.
 */
#include "ZezezIR/app/AppDelegate.h"
#include "tests/support/SkipOutsideCi.h"

#include "ZezezIR/boosts/BoostsWindow.h"
#include "ZezezIR/downloads/DownloadsWindow.h"
#include "ZezezIR/library/LibraryWindow.h"
#include "ZezezIR/settings/SettingsWindow.h"
#include "ZezezIR/window/BrowserWindow.h"
#include "tests/ZezezIR/AppRun.h"
#include "tests/support/gui/GuiTest.h"
#include "tests/support/gui/RealInput.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace oblet::test;
using zezezir::AppDelegate;
using zezezir::BrowserWindow;

// The "app." buttons under the widget that can't be clicked.
void greyedAppButtons(GtkWidget* widget, std::vector<std::string>& out) {
    if (GTK_IS_ACTIONABLE(widget)) {
        const char* name = gtk_actionable_get_action_name(GTK_ACTIONABLE(widget));
        // The null test comes first because a string_view can't be built from a null pointer.
        // Sensitivity here also counts the parents, so a button inside a greyed box is reported
        // too. GTK greys a button whose action it can't find, which is how a window outside the
        // application shows up.
        if (name && std::string_view(name).starts_with("app.") &&
            !gtk_widget_is_sensitive(widget)) {
            out.emplace_back(name);
        }
    }
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child;
         child = gtk_widget_get_next_sibling(child)) {
        greyedAppButtons(child, out);
    }
}

// Quitting the application shuts the download engine down: this test runs in a process of
// its own, as ctest runs every test.
TEST(AppWindowTest, EveryOtherWindowJoinsTheAppEachTimeItShowsTakesItsKeysAndClosesOnItsKeys) {
    ASSERT_TRUE(initGtk()) << "no display: run under xvfb-run";
    if (!RealInput::available()) {
        GTEST_SKIP() << skipOutsideCi("no XTest");
    }
    struct Case {
        const char* name;
        const char* showAction;
        // A function and not a reference, so shared() is first called in the round itself, after
        // the show action has run.
        std::function<Gtk::Window&()> window;
    };
    const std::vector<Case> cases = {
        {"Settings", "showSettings",
         []() -> Gtk::Window& { return zezezir::SettingsWindow::shared(); }},
        {"Library", "showHistory",
         []() -> Gtk::Window& { return zezezir::LibraryWindow::shared(); }},
        {"Downloads", "showDownloads",
         []() -> Gtk::Window& { return zezezir::DownloadsWindow::shared(); }},
        {"Boosts", "showBoosts", []() -> Gtk::Window& { return zezezir::BoostsWindow::shared(); }},
    };
    struct CloseKey {
        const char* name;
        unsigned modifiers;
    };
    const std::vector<CloseKey> closeKeys = {
        {"Ctrl+W", RealInput::Control}, {"Ctrl+Shift+W", RealInput::Control | RealInput::Shift}};
    // NON_UNIQUE keeps this run from handing its activation to another instance with the same
    // application id.
    auto app = AppDelegate::create(Gio::Application::Flags::NON_UNIQUE);
    ASSERT_TRUE(runApplication(app, [&] {
        ASSERT_EQ(app->windows().size(), 1u);
        BrowserWindow& browser = *app->windows()[0];
        ASSERT_TRUE(runUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(browser.gobj())); }));
        for (const Case& c : cases) {
            // Shown, closed, shown again: it belongs to the app each time it is shown.
            for (const CloseKey& close : closeKeys) {
                SCOPED_TRACE(std::string(c.name) + ", closed with " + close.name);
                app->activate_action(c.showAction);
                Gtk::Window& window = c.window();
                GtkWidget* widget = GTK_WIDGET(window.gobj());
                ASSERT_TRUE(runUntil([&] { return gtk_widget_get_mapped(widget); }));
                runFor(std::chrono::milliseconds(200));
                EXPECT_EQ(window.get_application().get(), app.get()) << "it joined the app";
                std::vector<std::string> greyed;
                greyedAppButtons(widget, greyed);
                // The message is evaluated only when the check fails, so front() is never called
                // on an empty list.
                EXPECT_TRUE(greyed.empty()) << "greyed: " << greyed.front();

                // Ctrl+T is the app's: a new tab in the browser window.
                const std::size_t tabs = browser.tabs().size();
                ASSERT_TRUE(RealInput::key(widget, XK_t, RealInput::Control));
                EXPECT_TRUE(runUntil([&] { return browser.tabs().size() == tabs + 1; }))
                    << "the app's key reached it";

                // Ctrl+T acted on the browser window, so this one is brought forward again before
                // it gets the close key.
                window.present();
                ASSERT_TRUE(runUntil([&] { return gtk_widget_get_mapped(widget); }));
                ASSERT_TRUE(RealInput::key(widget, XK_w, close.modifiers));
                EXPECT_TRUE(runUntil([&] { return !window.get_visible(); }))
                    << "the close key closed it";
                // With 1 tab at the start of a round, Ctrl+T makes 2 and the close key must leave
                // 2; the next round starts counting from 2.
                EXPECT_EQ(browser.tabs().size(), tabs + 1) << "and no tab of the browser";
                // A failed EXPECT lets the round go on, so a window that ignored its key is closed
                // here and the next showing starts from a hidden one.
                if (window.get_visible()) {
                    window.close();
                }
                runFor(std::chrono::milliseconds(100));
            }
        }
        app->quitNow();
    }));
}

} // namespace
