// A window that goes while one of its menus or popovers is open: the other windows must
// still take clicks afterwards.
#include "tests/support/CaseName.h"
#include "tests/support/SkipOutsideCi.h"

#include "ObletCore/library/Prefs.h"
#include "ObletCore/library/Spaces.h"
#include "ZezezIR/profile/Profile.h"
#include "ZezezIR/tabs/TabListController.h"
#include "ZezezIR/tabs/TabRow.h"
#include "ZezezIR/tabs/TabsView.h"
#include "ZezezIR/window/BrowserWindow.h"
#include "ZezezIR/window/SymbolButton.h"
#include "tests/ZezezIR/BrowserTestSupport.h"
#include "tests/ZezezIR/app/ClosingWindowRound.h"
#include "tests/ZezezIR/tabs/AllTabsRow.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/gui/GuiTest.h"
#include "tests/support/gui/RealInput.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/menubutton.h>

#include <functional>
#include <memory>
#include <string>

namespace {

using namespace oblet::test;
using namespace std::chrono_literals;
using zezezir::BrowserWindow;
using zezezir::Profile;
using zezezir::Tab;
using zezezir::TabListController;
using TabRef = std::shared_ptr<Tab>;

// Clicks the widget in its middle; false when it is not on screen.
bool clickMiddle(Gtk::Widget& widget, unsigned button = 1) {
    // The size is read at the time of the click, so the widget must have been laid out by then;
    // before that its width and height are 0 and the click would aim at the corner.
    return RealInput::click(widget.gobj(), widget.get_width() / 2.0, widget.get_height() / 2.0,
                            button);
}

// The button is found by its description, so a change of the word "Shield" in the window makes
// this return nullptr and the shield case fail to open.
Gtk::Button* shieldButton(BrowserWindow& window) {
    GtkWidget* found = findWidget(GTK_WIDGET(window.gobj()), [](GtkWidget* w) {
        return GTK_IS_BUTTON(w) &&
               zezezir::SymbolButton::description(*Glib::wrap(GTK_BUTTON(w))) == "Shield";
    });
    return found ? Glib::wrap(GTK_BUTTON(found)) : nullptr;
}

// One menu or popover to try: the tab layout it appears in, and how to open it. The opener returns
// false when its widget is missing or the click can't be made.
struct MenuKind {
    const char* name;
    const char* layout;
    // Opens it with a real click in the window, on the window's one tab.
    std::function<bool(BrowserWindow&, const TabRef&)> open;
};

// GoogleTest uses this to print the parameter; without it a failure would show the struct's raw
// bytes.
std::ostream& operator<<(std::ostream& out, const MenuKind& kind) {
    return out << kind.name;
}

const MenuKind kKinds[] = {
    {"a tab row's menu", "sidebar",
     [](BrowserWindow& window, const TabRef& tab) {
         // Button 3 is the right button. The row is looked up at each call, because the tabs view
         // is rebuilt just before the opener runs.
         zezezir::TabRow* row = window.tabsView().rowOf(*tab);
         return row && RealInput::click(GTK_WIDGET(row->gobj()), 20, row->get_height() / 2.0, 3);
     }},
    {"a Space button's menu", "sidebar",
     [](BrowserWindow& window, const TabRef&) {
         Gtk::Widget* button = window.tabsView().footer().get_first_child();
         return button && RealInput::click(button->gobj(), 8, 8, 3);
     }},
    {"the strip's Space menu", "top",
     [](BrowserWindow& window, const TabRef&) {
         // The strip mixes tabs and other widgets, so the first menu button among its items is
         // taken as the Space menu. A menu button placed before it would be clicked instead.
         for (Gtk::Widget* item : window.tabsView().items()) {
             if (dynamic_cast<Gtk::MenuButton*>(item)) {
                 return RealInput::click(item->gobj(), 10, item->get_height() / 2.0);
             }
         }
         return false;
     }},
    {"the all-tabs list", "top",
     [](BrowserWindow& window, const TabRef&) { return clickMiddle(window.tabCountButton()); }},
    {"a row's menu in the all-tabs list", "top",
     [](BrowserWindow& window, const TabRef& tab) {
         return rightClickAllTabsRow(window, tab) != nullptr;
     }},
    {"the More menu", "top",
     [](BrowserWindow& window, const TabRef&) { return clickMiddle(window.moreButton()); }},
    {"the shield popover", "top",
     [](BrowserWindow& window, const TabRef&) {
         Gtk::Button* shield = shieldButton(window);
         return shield && clickMiddle(*shield);
     }},
    {"the page's context menu", "top",
     [](BrowserWindow&, const TabRef& tab) {
         return RealInput::click(GTK_WIDGET(tab->web().view()), 60, 60, 3);
     }},
};

// One way for the window to go. Each menu kind is run against each of these.
struct Closing {
    const char* name;
    std::function<void(BrowserWindow&, const TabRef&)> close;
};

const Closing kClosings[] = {
    // As a sign-in pop-up ends itself: its page closes the window's one tab.
    {"the page's window.close()",
     [](BrowserWindow&, const TabRef& tab) { evaluate(tab->web().view(), "window.close(); 1"); }},
    // As the window manager's close button does.
    {"the window's own close", [](BrowserWindow& window, const TabRef&) { window.close(); }},
};

class PopoversOfAClosingWindowTest : public ::testing::TestWithParam<MenuKind> {
protected:
    void SetUp() override {
        // Without real input nothing is prepared here. TearDown still runs, so it has to cope with
        // a setup that stopped early.
        if (!RealInput::ready()) {
            return;
        }
        openContentRuleGate();
        for (const char* name : {"a", "b", "signin"}) {
            server.setRoute(
                std::string("/") + name + ".html",
                Route::text(std::string("<title>Page ") + name + "</title><p>" + name + "</p>",
                            "text/html"));
        }
        // Space buttons and the strip's Space menu show from two Spaces on.
        oblet::Spaces::shared().add("Work", "briefcase.fill");
    }

    // The layout preference and the Spaces are shared by the whole process, so both are put back
    // for the tests that follow.
    void TearDown() override {
        TabListController::shared().close();
        oblet::Prefs::shared().d().remove(oblet::Prefs::kTabLayout);
        auto& spaces = oblet::Spaces::shared();
        // Removes from the back until one Space is left, so the first one stays. When SetUp
        // stopped early the loop may have nothing to do.
        while (spaces.all().size() > 1) {
            spaces.remove(spaces.all().back().id);
        }
    }

    TestHttpServer server;
};

TEST_P(PopoversOfAClosingWindowTest, ClicksStillWorkInAnotherWindowAfterTheWindowClosesUnderIt) {
    const MenuKind& kind = GetParam();
    // Set before any window of the round exists, so that the windows come up in the layout this
    // menu needs.
    oblet::Prefs::shared().d().set(oblet::Prefs::kTabLayout, kind.layout);
    for (const Closing& closing : kClosings) {
        SCOPED_TRACE(closing.name);
        ClosingRound round;
        round.page = "/signin.html";
        round.ready = [](const TabRef& tab) {
            // The title alone is not enough: it can be set while the page is still loading.
            // webIfLoaded() may also give nothing, so it is tested before the view is used.
            auto web = tab->webIfLoaded();
            return web && tab->title() == "Page signin" && !webkit_web_view_is_loading(web->view());
        };
        round.open = [&](BrowserWindow& window, const TabRef& tab) {
            // The rebuild comes first and the wait for frames second, so that the new widgets are
            // laid out before the opener computes where to click. In the other order it would aim
            // at widgets without a size.
            window.tabsView().rebuild();
            return waitForFrames(GTK_WIDGET(window.gobj())) && kind.open(window, tab);
        };
        round.up = [](BrowserWindow& window) {
            // Looks for a popover that is mapped, since a window can hold popovers that are not
            // open.
            return shownPopover(GTK_WIDGET(window.gobj())) != nullptr;
        };
        round.close = closing.close;
        // Nothing extra is done with the window that stays, hence the empty last callback.
        closeUnderIt(server, round, [](WindowBeside&, const TabRef&) {});
    }
}

INSTANTIATE_TEST_SUITE_P(EveryKindOfMenu, PopoversOfAClosingWindowTest, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<MenuKind>& info) {
                             // The kinds' names hold spaces and apostrophes, which GoogleTest does
                             // not accept in a test name, so they go through caseName().
                             return caseName(info.param.name);
                         });

} // namespace
