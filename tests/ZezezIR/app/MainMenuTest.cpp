/*
 * Compares the menu model that MainMenu::build() returns with a full written-out table, and checks
 * the flat MainMenu::items() list for keys that clash. rowsOf() walks one menu's sections and
 * turns each item into a text row with the help of attribute(), so a mismatch shows up as readable
 * text. The model is read through GIO's C calls, whose returned links, strings and variants belong
 * to the caller and are released by hand. No window is shown and no action is run.
 */
#include "ZezezIR/app/MainMenu.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <map>
#include <set>

namespace {

namespace MainMenu = zezezir::MainMenu;

// One row as the menu shows it: "Title | key | action", or "---" for a separator.
using Rows = std::vector<std::string>;

// The whole main menu, written out item by item: 7 menus, 91 items, 19 separators.
const std::vector<std::pair<std::string, Rows>> kExpected = {
    {"ZezezIR",
     {"About ZezezIR |  | app.about", "---", "Check for Updates… |  | app.checkForUpdates",
      "Settings… | <Control>comma | app.showSettings",
      "Clear Browsing Data… | <Control><Shift>BackSpace | app.clearBrowsingData", "---",
      "Hide ZezezIR | <Control>h | app.hide", "Hide Others | <Control><Alt>h | app.hideOthers",
      "Show All |  | app.unhideAll", "---", "Quit ZezezIR | <Control>q | app.quit"}},
    {"File",
     {"New Tab | <Control>t | app.newTabAction", "New Window | <Control>n | app.newWindowAction",
      "New Private Window | <Control><Shift>n | app.newPrivateWindow",
      "Open Location… | <Control>l | win.focusAddress",
      "Command Bar… | <Control>k | app.showCommandBar", "---",
      "Add Download Links… | <Control><Shift>d | app.addLinks", "---",
      "Close Tab | <Control>w | win.closeCurrentTab",
      "Close Window | <Control><Shift>w | win.close",
      "Close Other Tabs | <Control><Alt>w | win.closeOtherTabs(0)",
      "Save Page As… | <Control>s | win.savePage", "---",
      "Import from Arc or Chrome… |  | app.importBookmarks",
      "Import Bookmarks File… |  | app.importBookmarksFile",
      "Export Bookmarks… |  | app.exportBookmarks", "---", "Share… |  | win.sharePage",
      "Print… | <Control>p | win.printPage"}},
    {"Edit",
     {"Undo | <Control>z | app.undo", "Redo | <Control><Shift>z | app.redo", "---",
      "Cut | <Control>x | app.cut", "Copy | <Control>c | app.copy",
      "Paste | <Control>v | app.paste",
      "Paste and Match Style | <Control><Shift><Alt>v | app.pasteAsPlainText",
      "Select All | <Control>a | app.selectAll", "---",
      "Copy Page Address | <Control><Shift>c | win.copyPageAddress",
      "Find… | <Control>f | win.showFind", "Find Next | <Control>g | win.findNext",
      "Find Previous | <Control><Shift>g | win.findPrevious"}},
    {"View",
     {"Reload Page | <Control>r | win.reloadPage",
      "Reload Without Cache | <Control><Shift>r | win.reloadFromOrigin",
      "Stop | <Control>period | win.stopLoading", "---",
      "Tabs in Sidebar | <Control><Alt>s | win.toggleTabLayout",
      "Show Sidebar | <Control><Shift>l | win.toggleSidebar",
      "Show All Tabs | <Control><Shift>backslash | win.showTabList",
      "Split View with New Tab | <Control><Alt>backslash | win.newSplit",
      "Close Split View |  | win.closeSplit", "---", "Boost This Site… |  | win.boostSite",
      "Boosts… |  | app.showBoosts", "---", "Zoom In | <Control>plus | win.zoomIn",
      "Zoom In | <Control>equal | win.zoomIn", "Zoom Out | <Control>minus | win.zoomOut",
      "Actual Size | <Control>0 | win.actualSize", "---",
      "Enter Full Screen | F11 | win.toggleFullScreen"}},
    {"History",
     {"Back | <Control>bracketleft | win.goBack", "Forward | <Control>bracketright | win.goForward",
      "---", "Reopen Closed Tab | <Control><Shift>t | win.reopenClosedTab", "Recently Closed |  | ",
      "---", "Show All History | <Control>y | app.showHistory",
      "Archived Tabs | <Control><Shift>a | app.showArchive",
      "Clear Browsing Data… |  | app.clearBrowsingData"}},
    {"Bookmarks",
     {"Bookmark This Page | <Control>d | win.addBookmark",
      "Show Bookmarks | <Control><Alt>b | app.showBookmarks",
      "Import from Arc or Chrome… |  | app.importBookmarks"}},
    {"Window",
     {"Show Next Tab | <Control>Tab | win.nextTab",
      "Show Previous Tab | <Control><Shift>Tab | win.previousTab",
      "Show Next Tab | <Control>braceright | win.nextTab",
      "Show Previous Tab | <Control>braceleft | win.previousTab",
      "Tab 1 | <Control>1 | win.selectTabNumber(1)",
      "Tab 2 | <Control>2 | win.selectTabNumber(2)",
      "Tab 3 | <Control>3 | win.selectTabNumber(3)",
      "Tab 4 | <Control>4 | win.selectTabNumber(4)",
      "Tab 5 | <Control>5 | win.selectTabNumber(5)",
      "Tab 6 | <Control>6 | win.selectTabNumber(6)",
      "Tab 7 | <Control>7 | win.selectTabNumber(7)",
      "Tab 8 | <Control>8 | win.selectTabNumber(8)",
      "Last Tab | <Control>9 | win.selectTabNumber(9)",
      "---",
      "Duplicate Tab |  | win.duplicateTab(0)",
      "Pin Tab |  | win.togglePin(0)",
      "Put Other Tabs to Sleep |  | win.sleepOtherTabs",
      "Close Tabs to the Right |  | win.closeTabsToRight(0)",
      "---",
      "New Space… |  | win.newSpace",
      "Next Space | <Control><Alt>bracketright | win.nextSpace",
      "Previous Space | <Control><Alt>bracketleft | win.previousSpace",
      "Space 1 | <Alt>1 | win.switchSpaceItem(1)",
      "Space 2 | <Alt>2 | win.switchSpaceItem(2)",
      "Space 3 | <Alt>3 | win.switchSpaceItem(3)",
      "Space 4 | <Alt>4 | win.switchSpaceItem(4)",
      "Space 5 | <Alt>5 | win.switchSpaceItem(5)",
      "Space 6 | <Alt>6 | win.switchSpaceItem(6)",
      "Space 7 | <Alt>7 | win.switchSpaceItem(7)",
      "Space 8 | <Alt>8 | win.switchSpaceItem(8)",
      "Space 9 | <Alt>9 | win.switchSpaceItem(9)",
      "---",
      "Downloads | <Control><Alt>l | app.showDownloads",
      "Open in Default Browser |  | win.openInDefaultBrowser",
      "---",
      "Minimize | <Control>m | win.minimize"}},
};

// Reads a string attribute of one item. An attribute that is absent, or that is not a string,
// gives an empty text, which is why a row without a key reads "About ZezezIR |  | app.about".
std::string attribute(GMenuModel* model, int index, const char* name) {
    char* value = nullptr;
    if (!g_menu_model_get_item_attribute(model, index, name, "s", &value)) {
        return {};
    }
    // GIO hands over a newly allocated string for the "s" format, so it is copied first and then
    // freed.
    std::string text = value;
    g_free(value);
    return text;
}

// The rows of one menu as the model holds them: its sections, with "---" between.
Rows rowsOf(GMenuModel* menu) {
    Rows rows;
    for (int s = 0; s < g_menu_model_get_n_items(menu); ++s) {
        GMenuModel* section = g_menu_model_get_item_link(menu, s, G_MENU_LINK_SECTION);
        // A direct child that is no section becomes a row of its own instead of being skipped, so
        // the comparison fails and names the stray item. There is no link to release on this path.
        if (!section) {
            rows.push_back("not a section: " + attribute(menu, s, G_MENU_ATTRIBUTE_LABEL));
            continue;
        }
        // The model stores no separators; they stand for the borders between sections. A menu of n
        // sections gives n - 1 of them, so Bookmarks, with one section, has none.
        if (s > 0) {
            rows.push_back("---");
        }
        for (int i = 0; i < g_menu_model_get_n_items(section); ++i) {
            std::string action = attribute(section, i, G_MENU_ATTRIBUTE_ACTION);
            // An action's parameter is kept apart from its name as a variant. It is printed
            // without type annotation and put in brackets: win.selectTabNumber with target 3
            // becomes "win.selectTabNumber(3)". An item with no target keeps the bare name.
            if (GVariant* target = g_menu_model_get_item_attribute_value(
                    section, i, G_MENU_ATTRIBUTE_TARGET, nullptr)) {
                char* text = g_variant_print(target, FALSE);
                action += std::string("(") + text + ")";
                g_free(text);
                g_variant_unref(target);
            }
            // "Recently Closed" opens a submenu and has neither key nor action, so its row ends in
            // two empty fields: "Recently Closed |  | ".
            rows.push_back(attribute(section, i, G_MENU_ATTRIBUTE_LABEL) + " | " +
                           attribute(section, i, "accel") + " | " + action);
        }
        g_object_unref(section);
    }
    return rows;
}

TEST(MainMenuTest, TheModelHoldsEveryItemWithItsKeyAndAction) {
    auto bar = MainMenu::build();
    GMenuModel* model = G_MENU_MODEL(bar->gobj());
    // Must hold before the loop, which uses one index for both the model and the table.
    ASSERT_EQ(g_menu_model_get_n_items(model), int(kExpected.size()));
    int items = 0;
    int separators = 0;
    for (int m = 0; m < int(kExpected.size()); ++m) {
        SCOPED_TRACE(kExpected[m].first);
        EXPECT_EQ(attribute(model, m, G_MENU_ATTRIBUTE_LABEL), kExpected[m].first);
        GMenuModel* menu = g_menu_model_get_item_link(model, m, G_MENU_LINK_SUBMENU);
        ASSERT_TRUE(menu);
        const Rows rows = rowsOf(menu);
        // The rows are copies of the texts, so the menu can be released before they are compared,
        // and a failed comparison leaks nothing.
        g_object_unref(menu);
        EXPECT_EQ(rows, kExpected[m].second);
        for (const auto& row : rows) {
            (row == "---" ? separators : items) += 1;
        }
    }
    // Counted from the model's rows, not from the table. The menus add up as 8 + 15 + 11 + 15 + 7
    // + 3 + 32 = 91 items and 3 + 4 + 2 + 4 + 2 + 0 + 4 = 19 separators, so adding an item means
    // changing the table and these totals.
    EXPECT_EQ(items, 91);
    EXPECT_EQ(separators, 19);
}

// The text rows can't tell a submenu from an item without an action, so the link itself is checked
// here. The positions are fixed: History is menu 4 counted from 0, and moving it or its sections
// means changing the numbers below.
TEST(MainMenuTest, RecentlyClosedIsASubmenuOfHistory) {
    auto bar = MainMenu::build();
    GMenuModel* history =
        g_menu_model_get_item_link(G_MENU_MODEL(bar->gobj()), 4, G_MENU_LINK_SUBMENU);
    ASSERT_TRUE(history);
    // Section 1 is the one after Back and Forward; its item 0 is "Reopen Closed Tab" and its item
    // 1 is "Recently Closed".
    GMenuModel* section = g_menu_model_get_item_link(history, 1, G_MENU_LINK_SECTION);
    ASSERT_TRUE(section);
    EXPECT_EQ(attribute(section, 1, G_MENU_ATTRIBUTE_LABEL), "Recently Closed");
    GMenuModel* submenu = g_menu_model_get_item_link(section, 1, G_MENU_LINK_SUBMENU);
    // Expects rather than asserts, so that a missing submenu still lets the section and the menu
    // be released below.
    EXPECT_TRUE(submenu);
    if (submenu) {
        g_object_unref(submenu);
    }
    g_object_unref(section);
    g_object_unref(history);
}

// Several items may share an action under different keys, as "Show Next Tab" does with Control+Tab
// and Control+braceright. What must not happen is one key leading to two different actions.
TEST(MainMenuTest, NoKeyReachesTwoActions) {
    std::map<std::pair<guint, GdkModifierType>, std::string> owners;
    for (const auto& item : MainMenu::items()) {
        // Items without a key can't clash, and an empty text would fail the parse below.
        if (item.accel.empty()) {
            continue;
        }
        SCOPED_TRACE(item.title + " " + item.accel);
        guint key = 0;
        GdkModifierType mods{};
        ASSERT_TRUE(gtk_accelerator_parse(item.accel.c_str(), &key, &mods)) << "GTK reads the key";
        ASSERT_NE(key, 0u);
        // The parsed key and modifiers form the map's key, so two spellings of one shortcut still
        // meet. emplace() leaves an existing entry alone, so on a clash the iterator points at the
        // first owner, which the failure message names. A repeat with the same action passes.
        auto [it, fresh] = owners.emplace(std::pair(key, mods), item.action);
        EXPECT_TRUE(fresh || it->second == item.action) << "also taken by " << it->second;
    }
}

} // namespace
