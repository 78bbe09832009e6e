// Every action name a menu, the command bar or a button of the browser window uses must be
// an action the application or the window registers, with the parameter type its target
// has: otherwise GLib refuses the activation and the item does nothing.
#include "ObletCore/library/ArchivedTab.h"
#include "ObletCore/library/Prefs.h"
#include "ObletCore/library/Spaces.h"
#include "ZezezIR/app/AppDelegate.h"
#include "ZezezIR/app/MainMenu.h"
#include "ZezezIR/commandbar/CommandSearch.h"
#include "ZezezIR/menus/BrowserMenu.h"
#include "ZezezIR/menus/GioMenu.h"
#include "ZezezIR/tabs/TabMenu.h"
#include "ZezezIR/window/BrowserWindow.h"
#include "tests/ZezezIR/AppRun.h"
#include "tests/support/gui/GuiTest.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using namespace oblet::test;
using zezezir::AppDelegate;
using zezezir::BrowserWindow;
using zezezir::MenuEntry;

// Where a name was found, and the detailed name itself ("win.togglePin(uint64 0)").
using Use = std::pair<std::string, std::string>;

// Builds the text form that GLib parses back: with a target of uint64 1, "win.togglePin" becomes
// "win.togglePin(uint64 1)". An empty variant is passed as null and leaves the bare name. GLib
// allocates the text, so it is copied into the string before it is freed.
std::string detailed(const std::string& action, const Glib::VariantBase& target) {
    gchar* text = g_action_print_detailed_name(
        action.c_str(), target ? const_cast<GVariant*>(target.gobj()) : nullptr);
    std::string out = text;
    g_free(text);
    return out;
}

// Submenus are walked first and recursively, so an entry that merely opens a submenu still
// contributes its children. Entries with an empty action have nothing to activate and add no use.
void addEntries(const std::string& where, const std::vector<MenuEntry>& entries,
                std::vector<Use>& uses) {
    for (const MenuEntry& entry : entries) {
        addEntries(where, entry.submenu, uses);
        if (!entry.action.empty()) {
            uses.emplace_back(where, detailed(entry.action, zezezir::GioMenu::target(entry)));
        }
    }
}

// The actionable widgets under `widget` (buttons with an action name and target).
void addActionables(const std::string& where, GtkWidget* widget, std::vector<Use>& uses) {
    if (GTK_IS_ACTIONABLE(widget)) {
        if (const char* name = gtk_actionable_get_action_name(GTK_ACTIONABLE(widget))) {
            // The target is borrowed from the widget, so it is not released here; the printed text
            // is a new allocation and is.
            GVariant* target = gtk_actionable_get_action_target_value(GTK_ACTIONABLE(widget));
            gchar* text = g_action_print_detailed_name(name, target);
            uses.emplace_back(where, text);
            g_free(text);
        }
    }
    // The walk follows the widget tree without asking whether a child is visible, so buttons
    // hidden in the present state are checked too.
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child;
         child = gtk_widget_get_next_sibling(child)) {
        addActionables(where, child, uses);
    }
}

// Collects names from five sources: the main menu, the command bar, the More menu, the tab menu
// and the live widgets. The first four are built from hand-made inputs, so entries that depend on
// a state appear without bringing the window into that state.
std::vector<Use> usesOf(BrowserWindow& window) {
    std::vector<Use> uses;
    for (const auto& item : zezezir::MainMenu::items()) {
        if (!item.action.empty()) {
            uses.emplace_back("main menu", item.action);
        }
    }
    const std::vector<zezezir::CommandSearch::SpaceInfo> spaces = {{"home", "Home", "house"},
                                                                   {"work", "Work", "briefcase"}};
    // Private or not, split or not: four command lists. Names common to several are gathered more
    // than once, which costs only time.
    for (bool privateWindow : {false, true}) {
        for (bool split : {false, true}) {
            for (const auto& command :
                 zezezir::CommandSearch::commands(privateWindow, split, spaces, "home")) {
                uses.emplace_back("command bar: " + command.title, command.action);
            }
        }
    }
    // A menu for an empty state, one for a page with everything on, and a private one still
    // loading. Together they reach entries that exclude each other, such as those for a split and
    // for no split.
    zezezir::BrowserMenu::MoreInputs plain;
    zezezir::BrowserMenu::MoreInputs rich;
    rich.hasWeb = true;
    rich.canGoForward = true;
    rich.page = "https://example.test/";
    rich.split = true;
    rich.sidebar = true;
    oblet::ArchivedTab closed;
    closed.url = "https://closed.test/";
    closed.title = "Closed";
    rich.closed = {closed};
    zezezir::BrowserMenu::MoreInputs loadingPrivate = rich;
    loadingPrivate.loading = true;
    loadingPrivate.split = false;
    loadingPrivate.isPrivate = true;
    for (const auto* in : {&plain, &rich, &loadingPrivate}) {
        addEntries("More menu", zezezir::BrowserMenu::main(*in), uses);
    }
    // The tab menu names its tab by id.
    zezezir::TabMenu::Facts all;
    all.hasLink = true;
    all.playing = true;
    all.spaceCount = 2;
    for (bool inSplit : {false, true}) {
        all.inSplit = inSplit;
        for (const auto& row : zezezir::TabMenu::rows(all)) {
            if (!row.action.empty()) {
                // Rows carry a bare action name, so the window's group is put in front. The id 1
                // need not belong to a tab: only the target's type is compared later, and the
                // action is not activated.
                uses.emplace_back(
                    "tab menu: " + row.title,
                    detailed("win." + row.action, row.takesTab ? Glib::Variant<guint64>::create(1)
                                                               : Glib::VariantBase()));
            }
        }
    }
    addActionables("browser window", GTK_WIDGET(window.gobj()), uses);
    return uses;
}

TEST(ActionNamesTest, EveryNameTheMenusCommandsAndButtonsUseIsRegisteredWithItsParameterType) {
    ASSERT_TRUE(initGtk());
    auto& spaces = oblet::Spaces::shared();
    spaces.add("Work", "briefcase.fill");
    // Without uniqueness the test's application does not hand its launch to another instance that
    // may be running.
    auto app = AppDelegate::create(Gio::Application::Flags::NON_UNIQUE);
    ASSERT_TRUE(runApplication(app, [&] {
        ASSERT_FALSE(app->windows().empty());
        BrowserWindow& window = *app->windows().back();
        std::vector<Use> uses;
        // The widgets are gathered once for each tab layout. The short run after applyLayout lets
        // the loop settle the new widgets before the tree is walked.
        for (const char* layout : {"top", "sidebar"}) {
            oblet::Prefs::shared().d().set(oblet::Prefs::kTabLayout, layout);
            window.applyLayout();
            runFor(std::chrono::milliseconds(100));
            const auto more = usesOf(window);
            uses.insert(uses.end(), more.begin(), more.end());
        }
        // Guards the loop below, which would pass without checking anything if the collectors came
        // back empty.
        ASSERT_GT(uses.size(), 150u);
        for (const auto& [where, name] : uses) {
            SCOPED_TRACE(where + " uses " + name);
            gchar* action = nullptr;
            GVariant* target = nullptr;
            GError* error = nullptr;
            // Parsing splits the detailed name into an action and an optional target, both owned
            // by this loop: the first is freed once copied, the second released at the end of the
            // round.
            ASSERT_TRUE(g_action_parse_detailed_name(name.c_str(), &action, &target, &error))
                << (error ? error->message : "");
            const std::string full = action;
            g_free(action);
            // The first four characters include the dot, so "win.togglePin" gives "win." here and
            // "togglePin" below.
            const std::string scope = full.substr(0, 4);
            ASSERT_TRUE(scope == "app." || scope == "win.") << "a group the window reaches";
            GActionGroup* group =
                scope == "app." ? G_ACTION_GROUP(app->gobj()) : G_ACTION_GROUP(window.gobj());
            const std::string bare = full.substr(4);
            EXPECT_TRUE(g_action_group_has_action(group, bare.c_str())) << "registered";
            if (g_action_group_has_action(group, bare.c_str())) {
                const GVariantType* wanted =
                    g_action_group_get_action_parameter_type(group, bare.c_str());
                // Both directions are checked: a target needs a parameter of its own type, and a
                // name without a target needs an action that takes no parameter.
                if (target) {
                    EXPECT_TRUE(wanted && g_variant_is_of_type(target, wanted))
                        << "the target has the parameter's type";
                } else {
                    EXPECT_EQ(wanted, nullptr) << "the action wants a parameter";
                }
            }
            if (target) {
                g_variant_unref(target);
            }
        }
        oblet::Prefs::shared().d().remove(oblet::Prefs::kTabLayout);
        app->quitNow();
    }));
    // The list of spaces is shared by the whole process, so the added one is removed again. Taking
    // from the back until one is left keeps the first space.
    while (spaces.all().size() > 1) {
        spaces.remove(spaces.all().back().id);
    }
}

} // namespace
