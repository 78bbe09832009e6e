/*
 * Checks the right-click menu of a tab on two levels: first the rows computed from plain facts,
 * with no window, then the real menu in a BrowserWindow fed with simulated input. The window tests
 * load small pages from a local server, right-click a row, wait in the main loop until a popover
 * menu is mapped, choose an item and look at the tab it changed. In both of them the tab whose row
 * is clicked is not the current one, so an item that acted on the selection instead would be
 * caught. Prefs and Spaces are shared by the whole process, so the fixture resets what it relies
 * on before and after each test.
 */
#include "ZezezIR/tabs/TabMenu.h"
#include "tests/support/SkipOutsideCi.h"

#include "ObletCore/library/Prefs.h"
#include "ObletCore/library/Spaces.h"
#include "ZezezIR/profile/Profile.h"
#include "ZezezIR/tabs/TabListController.h"
#include "ZezezIR/tabs/TabRow.h"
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
#include <gtkmm/popover.h>
#include <gtkmm/popovermenu.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace oblet::test;
using zezezir::BrowserWindow;
using zezezir::Profile;
using zezezir::Tab;
using zezezir::TabMenu::Facts;
using TabRef = std::shared_ptr<Tab>;

// One word per row: the title, with "(off)" when disabled and "|" before a section.
std::vector<std::string> titles(const Facts& facts) {
    std::vector<std::string> out;
    for (const auto& row : zezezir::TabMenu::rows(facts)) {
        // Folding the flags into the text lets one comparison check order, wording, sections and
        // enabled state: a disabled row that starts a section reads "|Close Tab (off)".
        out.push_back(std::string(row.separatorBefore ? "|" : "") + row.title +
                      (row.enabled ? "" : " (off)"));
    }
    return out;
}

TEST(TabMenuRowsTest, RowsFollowTheTabAndTheWindow) {
    // Position counts from 0, so 1 of 3 visible tabs leaves one tab to the right and "Close Tabs
    // to the Right" stays enabled.
    Facts plain;
    plain.hasLink = true;
    plain.canSleep = true;
    plain.spaceCount = 3;
    plain.position = 1;
    plain.visibleCount = 3;

    // Position 2 of 3 is the last tab, so nothing follows it and the row is off; the sidebar turns
    // "to the Right" into "Below", and the pin turns "Close Tab" into "Back to Pinned Page".
    Facts pinnedCurrentLast = plain;
    pinnedCurrentLast.pinned = true;
    pinnedCurrentLast.current = true;
    pinnedCurrentLast.canSleep = false;
    pinnedCurrentLast.position = 2;
    pinnedCurrentLast.sidebar = true;

    // Built from the defaults rather than from the first set, so neither a link nor sleep is
    // granted. Three Spaces are given on purpose: in a private window "Move to Space" is still
    // expected to be missing, as is "Open in Private Window".
    Facts homePrivateAlone;
    homePrivateAlone.privateWindow = true;
    homePrivateAlone.spaceCount = 3;
    homePrivateAlone.visibleCount = 1;
    homePrivateAlone.inSplit = true;
    homePrivateAlone.playing = true;

    struct Case {
        const char* name;
        Facts facts;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"a background page with three Spaces",
         plain,
         {"Reload Tab", "Duplicate Tab", "Copy Link", "Pin Tab", "Open in Private Window",
          "Open in Split View", "Move to Space", "Put to Sleep", "|Close Tab", "Close Other Tabs",
          "Close Tabs to the Right"}},
        {"the pinned current tab, last, in the sidebar",
         pinnedCurrentLast,
         {"Reload Tab", "Duplicate Tab", "Copy Link", "Unpin Tab", "Open in Private Window",
          "Open in Split View (off)", "Move to Space", "Put to Sleep (off)", "|Back to Pinned Page",
          "Close Other Tabs", "Close Tabs Below (off)"}},
        {"a playing home tab of a split, alone in a private window",
         homePrivateAlone,
         {"Reload Tab", "Duplicate Tab", "Copy Link (off)", "Pin Tab (off)", "Close Split View",
          "Pause Media", "Put to Sleep (off)", "|Close Tab", "Close Other Tabs (off)",
          "Close Tabs to the Right (off)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(titles(c.facts), c.expected);
    }
    // With a single Space there is nowhere to move the tab, so the row must be left out, not shown
    // disabled.
    Facts oneSpace = plain;
    oneSpace.spaceCount = 1;
    const auto rows = titles(oneSpace);
    EXPECT_EQ(std::count(rows.begin(), rows.end(), "Move to Space"), 0);
}

// The texts of every label under a widget, in tree order.
void labelsIn(GtkWidget* widget, std::vector<std::string>& out) {
    // Visibility is not checked, so labels of unmapped children are collected too.
    if (GTK_IS_LABEL(widget)) {
        out.emplace_back(gtk_label_get_text(GTK_LABEL(widget)));
    }
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child;
         child = gtk_widget_get_next_sibling(child)) {
        labelsIn(child, out);
    }
}

class TabMenuTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here makes gtest skip the test body, but TearDown still runs.
        ASSERT_TRUE(initGtk()) << "no display: run under xvfb-run";
        openContentRuleGate();
        // A layout stored earlier would decide where the tabs are shown, so the tests start from
        // the default.
        oblet::Prefs::shared().d().remove(oblet::Prefs::kTabLayout);
        for (const char* name : {"a", "b"}) {
            server.setRoute(
                std::string("/") + name + ".html",
                Route::text(std::string("<title>Page ") + name + "</title>", "text/html"));
        }
    }
    void TearDown() override {
        auto& spaces = oblet::Spaces::shared();
        // Removes from the back until one Space is left, which also clears "Work" when a test
        // stopped early at a failed assertion.
        while (spaces.all().size() > 1) {
            spaces.remove(spaces.all().back().id);
        }
    }
    TestHttpServer server;
};

TEST_F(TabMenuTest, RightClickOnARowOpensItsMenuAndItsItemsActOnThatTab) {
    auto& spaces = oblet::Spaces::shared();
    const oblet::Space work = spaces.add("Work", "briefcase.fill");
    auto window = std::make_unique<BrowserWindow>(Profile::normal());
    window->present();
    auto a = window->newTab(server.url("/a.html"));
    auto b = window->newTab(server.url("/b.html"));
    ASSERT_TRUE(waitForTitle(a, "Page a"));
    ASSERT_TRUE(waitForTitle(b, "Page b"));
    // The strip is rebuilt and a frame awaited before the row is looked up, because the click
    // position is taken from the row's height, which needs a finished layout.
    window->tabsView().rebuild();
    ASSERT_TRUE(waitForFrames(GTK_WIDGET(window->gobj())));

    zezezir::TabRow* row = window->tabsView().rowOf(*a);
    ASSERT_TRUE(row);
    GtkWidget* rowWidget = GTK_WIDGET(row->gobj());
    // Button 3 is the right button; half the height aims at the middle of the row.
    ASSERT_TRUE(RealInput::click(rowWidget, 20, gtk_widget_get_height(rowWidget) / 2.0, 3));
    GtkWidget* popover = nullptr;
    ASSERT_TRUE(runUntil([&] {
        // The one open: the strip's Space menu has a popover of its own.
        popover = findWidget(GTK_WIDGET(window->gobj()), [](GtkWidget* w) {
            return GTK_IS_POPOVER_MENU(w) && gtk_widget_get_mapped(w);
        });
        return popover && gtk_widget_get_mapped(popover);
    }));
    // Tab b was opened last and is current, while the click went to the row of a.
    EXPECT_EQ(window->current(), b) << "a right click does not select";
    std::vector<std::string> shown;
    labelsIn(popover, shown);
    // Only the presence of these titles is checked here; their order is covered by the test on
    // plain facts.
    for (const char* title :
         {"Reload Tab", "Duplicate Tab", "Copy Link", "Pin Tab", "Open in Split View",
          "Move to Space", "Close Tab", "Close Other Tabs", "Close Tabs to the Right"}) {
        EXPECT_NE(std::find(shown.begin(), shown.end(), title), shown.end()) << title;
    }
    runFor(std::chrono::milliseconds(300)); // the popup surface settles at its place
    // The picture is a by-product: without a texture the test simply goes on.
    if (auto* texture = snapshotWidget(popover)) {
        savePng(texture, snapshotDir() / "TabMenu.png");
        g_object_unref(texture);
    }

    GtkWidget* pin = findWidget(popover, [](GtkWidget* w) {
        return GTK_IS_LABEL(w) && std::string(gtk_label_get_text(GTK_LABEL(w))) == "Pin Tab";
    });
    ASSERT_TRUE(pin);
    // The pointer rests on the item, which selects it, and Return chooses it.
    ASSERT_TRUE(RealInput::key(pin, XK_Return));
    ASSERT_TRUE(runUntil([&] { return a->pinned; })) << "the menu's tab, not the current one";
    EXPECT_FALSE(b->pinned);

    // The Move to Space submenu lists the other Space; its item moves the menu's tab there.
    Gtk::PopoverMenu* menu = zezezir::TabMenu::open(b, *window, window->tabsView(), 5, 5);
    ASSERT_TRUE(menu);
    // A borrowed pointer: the menu keeps the model alive, so it is not released here, unlike the
    // links fetched below.
    GMenuModel* model = menu->get_menu_model()->gobj();
    std::vector<std::pair<std::string, std::string>> moves; // title, action
    // Walks three levels: the sections of the menu, the items of each section, and the entries of
    // an item's submenu. Items without a submenu link are passed over, and each link returned is a
    // new reference that has to be dropped.
    for (int s = 0; s < g_menu_model_get_n_items(model); ++s) {
        GMenuModel* section = g_menu_model_get_item_link(model, s, G_MENU_LINK_SECTION);
        for (int i = 0; section && i < g_menu_model_get_n_items(section); ++i) {
            if (GMenuModel* sub = g_menu_model_get_item_link(section, i, G_MENU_LINK_SUBMENU)) {
                for (int k = 0; k < g_menu_model_get_n_items(sub); ++k) {
                    // The "s" format hands out copies of the strings, so both are freed once the
                    // vector holds its own.
                    gchar *label = nullptr, *action = nullptr;
                    g_menu_model_get_item_attribute(sub, k, "label", "s", &label);
                    g_menu_model_get_item_attribute(sub, k, "action", "s", &action);
                    moves.emplace_back(label, action);
                    g_free(label);
                    g_free(action);
                }
                g_object_unref(sub);
            }
        }
        if (section) {
            g_object_unref(section);
        }
    }
    // Two Spaces exist, the one both tabs were opened in and "Work", so exactly one target
    // remains.
    ASSERT_EQ(moves.size(), 1u) << "the tab's own Space is left out";
    EXPECT_EQ(moves[0].first, "Work");
    // Activating the action by name from the popover avoids opening the submenu; the call returns
    // false if no such action is found from that widget.
    ASSERT_TRUE(
        gtk_widget_activate_action(GTK_WIDGET(menu->gobj()), moves[0].second.c_str(), nullptr));
    // Tab b was the current one, so moving it away makes the window fall back to a, the tab left
    // in its Space.
    EXPECT_EQ(b->space, work.id);
    EXPECT_EQ(window->current(), a) << "the window stays in its Space";
    menu->popdown();
}

// The menu item with this title in the open popover menu under `root`; nullptr without one.
GtkWidget* menuItem(GtkWidget* root, const std::string& title) {
    // Only a mapped menu and mapped labels match, so a closed popover is not mistaken for the open
    // one. As it returns nullptr until the menu is up, callers can poll it in runUntil.
    GtkWidget* menu = findWidget(
        root, [](GtkWidget* w) { return GTK_IS_POPOVER_MENU(w) && gtk_widget_get_mapped(w); });
    return menu ? findWidget(menu,
                             [&](GtkWidget* w) {
                                 return GTK_IS_LABEL(w) && gtk_widget_get_mapped(w) &&
                                        title == gtk_label_get_text(GTK_LABEL(w));
                             })
                : nullptr;
}

// Opens the same tab's menu from two places, the strip and the all-tabs list, while a home page
// with no web address is selected. The pin must land on the clicked tab and leave both the
// selection and the home tab as they were.
TEST_F(TabMenuTest, PinInTheMenuOfABackgroundTabWorksWhileTheCurrentTabIsAnAppPage) {
    if (!RealInput::available()) {
        GTEST_SKIP() << skipOutsideCi("needs XTest");
    }
    auto window = std::make_unique<BrowserWindow>(Profile::normal());
    window->present();
    auto a = window->newTab(server.url("/a.html"));
    ASSERT_TRUE(waitForTitle(a, "Page a"));
    auto home = window->newTab(std::nullopt);
    ASSERT_EQ(window->current(), home);
    window->tabsView().rebuild();
    ASSERT_TRUE(waitForFrames(GTK_WIDGET(window->gobj())));

    struct Case {
        const char* name;
        const char* item;
        bool pinnedAfter;
        // Right-clicks the tab's row; returns the widget under which its menu opens.
        std::function<GtkWidget*()> open;
    };
    auto& list = zezezir::TabListController::shared();
    // The order matters: the first case pins the tab, and only a pinned tab offers the "Unpin Tab"
    // that the second case looks for.
    const std::vector<Case> cases = {
        {"the row in the tab strip", "Pin Tab", true,
         [&]() -> GtkWidget* {
             zezezir::TabRow* row = window->tabsView().rowOf(*a);
             EXPECT_TRUE(row);
             // ASSERT macros return void and can't be used in a lambda that returns a widget, so
             // it reports with EXPECT and returns nullptr, which the ASSERT on root then stops at.
             if (!row) {
                 return nullptr;
             }
             EXPECT_TRUE(RealInput::click(GTK_WIDGET(row->gobj()), 8, row->get_height() / 2.0, 3));
             return GTK_WIDGET(window->gobj());
         }},
        {"the row of the all-tabs list", "Unpin Tab", false,
         [&]() -> GtkWidget* { return rightClickAllTabsRow(*window, a); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GtkWidget* root = c.open();
        ASSERT_TRUE(root);
        GtkWidget* item = nullptr;
        ASSERT_TRUE(runUntil([&] { return (item = menuItem(root, c.item)) != nullptr; }));
        // The item needs its size before half its height can serve as the click position.
        ASSERT_TRUE(waitForFrames(item));
        ASSERT_TRUE(RealInput::click(item, 4, gtk_widget_get_height(item) / 2.0));
        EXPECT_TRUE(runUntil([&] { return a->pinned == c.pinnedAfter; }))
            << "the menu acts on its own tab";
        EXPECT_EQ(window->current(), home);
        EXPECT_FALSE(home->pinned);
        // The list controller is shared, so it is closed after both cases. The short run lets
        // popovers disappear before the next case searches for a mapped menu.
        list.close();
        runFor(std::chrono::milliseconds(200));
    }
}

} // namespace
