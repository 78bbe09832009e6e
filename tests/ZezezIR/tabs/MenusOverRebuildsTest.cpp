// Menus that stay open while the tab strip, the sidebar or the all-tabs list is rebuilt
// under them: they must not hang on the rows and buttons a rebuild frees.

#include "ObletCore/library/Prefs.h"
#include "ObletCore/library/Spaces.h"
#include "ZezezIR/profile/Profile.h"
#include "ZezezIR/tabs/TabListController.h"
#include "ZezezIR/tabs/TabRow.h"
#include "ZezezIR/tabs/TabsView.h"
#include "ZezezIR/window/BrowserWindow.h"
#include "tests/ZezezIR/BrowserTestSupport.h"
#include "tests/ZezezIR/tabs/AllTabsRow.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/gui/GuiTest.h"
#include "tests/support/gui/RealInput.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/listbox.h>
#include <gtkmm/menubutton.h>
#include <gtkmm/popover.h>

#include <functional>
#include <memory>
#include <string>

namespace {

using namespace oblet::test;
using zezezir::BrowserWindow;
using zezezir::Profile;
using zezezir::Tab;
using zezezir::TabListController;
using TabRef = std::shared_ptr<Tab>;

// GLib warnings and criticals abort the process while it lives: a widget finalized with a
// popover still on it, or a popover touching its freed parent, ends the test at once.
class FatalLogs final {
public:
    // g_log_set_always_fatal returns the mask it replaces, so installing the new one and saving
    // the old one happen in a single step. The mask belongs to the whole process, not to this
    // object, which is why the destructor has to put it back.
    FatalLogs()
        : previous(g_log_set_always_fatal(
              GLogLevelFlags(G_LOG_FATAL_MASK | G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL))) {}
    ~FatalLogs() { g_log_set_always_fatal(previous); }
    // A copy would restore the saved mask a second time, at the end of its own life, perhaps while
    // another guard still counts on the fatal one.
    FatalLogs(const FatalLogs&) = delete;
    FatalLogs& operator=(const FatalLogs&) = delete;

private:
    GLogLevelFlags previous;
};

// The menu popover open now under the widget; nullptr when none is.
GtkWidget* openMenu(GtkWidget* root) {
    // The type alone would not do: a popover that was closed can still hang in the widget tree,
    // and only a mapped one is on screen.
    return findWidget(
        root, [](GtkWidget* w) { return GTK_IS_POPOVER_MENU(w) && gtk_widget_get_mapped(w); });
}

class MenusOverRebuildsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // TearDown still runs after this early return, so it must cope with a fixture that has no
        // routes and no added Space.
        if (!RealInput::ready()) {
            return;
        }
        openContentRuleGate();
        for (const char* name : {"a", "b", "c"}) {
            server.setRoute(
                std::string("/") + name + ".html",
                Route::text(std::string("<title>Page ") + name + "</title>", "text/html"));
        }
        oblet::Spaces::shared().add("Work", "briefcase.fill");
    }

    void TearDown() override {
        TabListController::shared().close();
        // Preferences and Spaces are shared by the whole process, so what a case stored has to go
        // before another test builds a window.
        oblet::Prefs::shared().d().remove(oblet::Prefs::kTabLayout);
        auto& spaces = oblet::Spaces::shared();
        // Removes from the back until one Space is left: with the added Space there are two, so
        // one pass takes it and the loop stops at size 1.
        while (spaces.all().size() > 1) {
            spaces.remove(spaces.all().back().id);
        }
    }

    TestHttpServer server;
};

TEST_F(MenusOverRebuildsTest, MenusOpenedOnRowsAndButtonsLiveThroughARebuildAndCloseCleanly) {
    struct Case {
        const char* name;
        const char* layout;
        // Opens the menu with a real click; returns the widget under which it shows.
        std::function<GtkWidget*(BrowserWindow&, const TabRef& background)> open;
        // What rebuilds the view while the menu is open.
        std::function<void(BrowserWindow&, const TabRef& background)> rebuild;
        bool staysOpen; // the rebuild keeps the menu on screen
    };
    // The rebuild shared by three of the cases. It captures the fixture to reach its server, and
    // adds a tab before it rebuilds, so the view has to take in a new tab and not just draw the
    // same ones again.
    auto pageOpensATab = [this](BrowserWindow& window, const TabRef&) {
        window.addTab(server.url("/c.html"), nullptr, window.space(), window.current(), false);
        window.tabsView().rebuild();
        // An open all-tabs list reloads its rows on the next turn.
        runFor(std::chrono::milliseconds(200));
    };
    const std::vector<Case> cases = {
        {"the Space menu of a sidebar Space button", "sidebar",
         [](BrowserWindow& window, const TabRef&) -> GtkWidget* {
             Gtk::Widget* button = window.tabsView().footer().get_first_child();
             EXPECT_TRUE(button);
             // gtest's ASSERT macros need a function returning void, so these lambdas record the
             // failure with EXPECT and leave with nullptr, on which the caller's ASSERT_TRUE(root)
             // ends the test.
             if (!button) {
                 return nullptr;
             }
             // The last argument is the mouse button, 3 being the secondary one in X11.
             EXPECT_TRUE(RealInput::click(button->gobj(), 8, 8, 3));
             return GTK_WIDGET(window.gobj());
         },
         pageOpensATab, true},
        {"the strip's Space menu", "top",
         [](BrowserWindow& window, const TabRef&) -> GtkWidget* {
             Gtk::Widget* button = nullptr;
             // There is no break, so with several menu buttons among the items the last one is
             // clicked.
             for (Gtk::Widget* item : window.tabsView().items()) {
                 if (dynamic_cast<Gtk::MenuButton*>(item)) {
                     button = item;
                 }
             }
             EXPECT_TRUE(button);
             if (!button) {
                 return nullptr;
             }
             EXPECT_TRUE(RealInput::click(button->gobj(), 10, button->get_height() / 2.0));
             return GTK_WIDGET(window.gobj());
         },
         pageOpensATab, true},
        {"the menu of a tab row whose tab upkeep archives", "sidebar",
         [](BrowserWindow& window, const TabRef& background) -> GtkWidget* {
             zezezir::TabRow* row = window.tabsView().rowOf(*background);
             EXPECT_TRUE(row);
             if (!row) {
                 return nullptr;
             }
             EXPECT_TRUE(RealInput::click(GTK_WIDGET(row->gobj()), 20, row->get_height() / 2.0, 3));
             return GTK_WIDGET(window.gobj());
         },
         [](BrowserWindow& window, const TabRef& background) {
             // Closes the very tab whose row the menu was opened on, so the rebuild has no row
             // left to keep for it. That is why this case doesn't ask for the menu to stay.
             window.closeTab(background, true);
             window.tabsView().rebuild();
         },
         false},
        {"the menu of an all-tabs list row", "top",
         [](BrowserWindow& window, const TabRef& background) -> GtkWidget* {
             return rightClickAllTabsRow(window, background);
         },
         pageOpensATab, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Stored before the window is built, so that the window can start in the layout of the
        // case.
        oblet::Prefs::shared().d().set(oblet::Prefs::kTabLayout, c.layout);
        auto window = std::make_unique<BrowserWindow>(Profile::normal());
        window->present();
        TabRef background = window->newTab(server.url("/a.html"));
        TabRef current = window->newTab(server.url("/b.html"));
        ASSERT_TRUE(waitForTitle(background, "Page a"));
        ASSERT_TRUE(waitForTitle(current, "Page b"));
        window->tabsView().rebuild();
        runFor(std::chrono::milliseconds(300));
        {
            // Begins once the window has settled and ends before it is destroyed, so a warning is
            // fatal only from the opening of the menu to the last rebuild.
            FatalLogs fatal;
            GtkWidget* root = c.open(*window, background);
            ASSERT_TRUE(root);
            GtkWidget* menu = nullptr;
            // The predicate also stores the popover it finds, for the comparison after the
            // rebuild. A failed ASSERT here leaves the whole test, so later cases don't run.
            ASSERT_TRUE(runUntil([&] { return (menu = openMenu(root)) != nullptr; }))
                << "the menu opens";
            runFor(std::chrono::milliseconds(200));

            c.rebuild(*window, background);
            runFor(std::chrono::milliseconds(300));
            if (c.staysOpen) {
                // Compares addresses: a rebuild that closed the menu and opened an equal one would
                // fail here.
                EXPECT_EQ(openMenu(root), menu) << "the rebuild leaves the menu open";
            }
            // The key goes to no named widget. Where the rebuild already closed the menu, the wait
            // below is met at once.
            ASSERT_TRUE(RealInput::press(XK_Escape));
            EXPECT_TRUE(runUntil([&] { return !openMenu(root); })) << "Escape closes it";
            runFor(std::chrono::milliseconds(300));
            TabListController::shared().close();
            // Rebuilds once more with the menu closed and the log guard still alive, so a row or
            // button freed only now with a popover left on it is caught too.
            window->tabsView().rebuild();
            runFor(std::chrono::milliseconds(200));
        }
        window->destroy();
        window.reset();
        runFor(std::chrono::milliseconds(100));
    }
}

} // namespace
