// The self-test's library and menu steps: bookmarking with the star, the toolbar's buttons,
// the More menu, the main menu's Bookmarks, printing, the tab menu, Recently Closed, the
// history and clearing browsing data. They start on the test site's page that the opening
// steps left in the front window.
#include "ObletCore/library/Bookmarks.h"
#include "ObletCore/library/ClosedTabs.h"
#include "ObletCore/library/History.h"
#include "ObletCore/library/HistoryDay.h"
#include "ObletCore/library/PageKey.h"
#include "ZezezIR/app/AppDelegate.h"
#include "ZezezIR/library/LibraryWindow.h"
#include "ZezezIR/menus/BrowserMenu.h"
#include "ZezezIR/selftest/SelfTest.h"
#include "ZezezIR/selftest/SelfTestSteps.h"
#include "ZezezIR/settings/ClearData.h"
#include "ZezezIR/tabs/Tab.h"
#include "ZezezIR/window/PrintJob.h"
#include "ZezezIR/window/SymbolButton.h"

#include <giomm/simpleaction.h>
#include <graphene.h>
#include <gtk/gtk.h>
#include <gtkmm/button.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>
#include <string_view>

namespace zezezir::SelfTest {

namespace {

// Values the steps of one list share.
struct Shared {
    std::string page; // the test page's address
    // Number of tabs just before Duplicate Tab is chosen; that step expects exactly one more.
    std::size_t tabCount = 0;
    std::size_t archiveCount = 0;
    bool cleared = false;
};

std::string rectText(const graphene_rect_t& rect) {
    char text[96];
    std::snprintf(text, sizeof text, "{{%.1f, %.1f}, {%.1f, %.1f}}", rect.origin.x, rect.origin.y,
                  rect.size.width, rect.size.height);
    return text;
}

bool pageBookmarked(const std::string& page) {
    return oblet::Bookmarks::shared().list().index(page).has_value();
}

std::size_t archived() {
    return oblet::ClosedTabs::shared().archive().items().size();
}

// The window's first visible tab; none without one.
TabRef firstTab(const BrowserWindow& window) {
    const auto visible = window.visibleTabs();
    return visible.empty() ? nullptr : visible.front();
}

bool currentTitleIs(const std::string& title) {
    TabRef tab = currentTab();
    return tab && tab->hasWebView() && tab->title() == title;
}

// A toolbar button is on screen when it is shown in the window, more than 8 pixels wide
// and wholly inside the window's content and every widget around it (a parent too narrow
// for it cuts it off). A failing button leaves a diagnostic entry.
bool onScreen(GtkWidget* button, GtkWidget* content) {
    graphene_rect_t frame;
    graphene_rect_t root;
    // Both rectangles are in the coordinates of `content`, which makes them comparable. When
    // either call fails they may hold no values, so the code below reads them only where `placed`
    // is true.
    const bool placed = gtk_widget_compute_bounds(button, content, &frame) &&
                        gtk_widget_compute_bounds(content, content, &root);
    // The visible flag is the widget's own; being mapped also needs its parents to be shown. A
    // width of exactly 8 pixels still fails.
    bool ok = placed && gtk_widget_get_visible(button) && gtk_widget_get_mapped(button) &&
              gtk_widget_get_root(button) != nullptr && frame.size.width > 8 &&
              graphene_rect_contains_rect(&root, &frame);
    // Containment in `content` alone misses a button clipped by a narrower box in between: with a
    // parent spanning x 0 to 320, a button from 300 to 334 fails even if the content is 800 wide.
    // The walk ends at `content`, which is already tested, or at the first parent that fails.
    for (GtkWidget* around = gtk_widget_get_parent(button); ok && around && around != content;
         around = gtk_widget_get_parent(around)) {
        graphene_rect_t bounds;
        ok = gtk_widget_compute_bounds(around, content, &bounds) &&
             graphene_rect_contains_rect(&bounds, &frame);
    }
    if (!ok) {
        const char* tip = gtk_widget_get_tooltip_text(button);
        note({{"button", tip ? tip : ""},
              {"frame", placed ? rectText(frame) : "none"},
              {"root", placed ? rectText(root) : "none"}});
    }
    return ok;
}

// The More menu holds what the toolbar promises, the ad-blocking line included.
bool moreMenuComplete(BrowserWindow& window) {
    // "Remove Bookmark" is expected because the first step has bookmarked the page, so this check
    // has to run before the step that removes the bookmark.
    static const std::vector<std::string> kTitles = {"New Tab",
                                                     "New Private Window",
                                                     "Forward",
                                                     "Remove Bookmark",
                                                     "Share…",
                                                     "Find on Page…",
                                                     "Print…",
                                                     "Add Download Links…",
                                                     "Bookmarks",
                                                     "History",
                                                     "Downloads",
                                                     "Recently Closed",
                                                     "Clear Browsing Data…",
                                                     "Settings…"};
    const std::vector<MenuEntry> menu = BrowserMenu::main(window.moreInputs());
    std::set<std::string> titles;
    for (const MenuEntry& entry : menu) {
        titles.insert(entry.title);
    }
    nlohmann::json missing = nlohmann::json::array();
    for (const std::string& title : kTitles) {
        if (!titles.contains(title)) {
            missing.push_back(title);
        }
    }
    if (!missing.empty()) {
        // Names the absent titles in one entry. The check is polled, so a menu that stays
        // incomplete is noted again at each evaluation.
        note({{"missing from \u22EF menu", missing}});
        return false;
    }
    // The ad-blocking line is matched by its ending, which leaves the text before it free: "500
    // rules" passes, while "rules" alone doesn't because of the leading space.
    return std::any_of(menu.begin(), menu.end(),
                       [](const MenuEntry& entry) { return entry.title.ends_with(" rules"); });
}

// The text attribute `name` of item `i`; empty when it has none.
std::string textOf(GMenuModel* menu, int i, const char* name) {
    gchar* text = nullptr;
    // GLib also reports failure for an attribute of another type than string, which thus reads as
    // empty. The format "s" hands out a copy that the caller has to free.
    if (!g_menu_model_get_item_attribute(menu, i, name, "s", &text)) {
        return {};
    }
    std::string result(text);
    g_free(text);
    return result;
}

// Whether an item of the menu or of its sections has the address as its target.
bool targets(GMenuModel* menu, const std::string& url) {
    for (int i = 0; i < g_menu_model_get_n_items(menu); ++i) {
        // The link comes with a reference, which is dropped before the result is acted on so that
        // neither path leaks it. An item that links a section is searched through it and not
        // compared itself; submenus are not entered.
        if (GMenuModel* section = g_menu_model_get_item_link(menu, i, G_MENU_LINK_SECTION)) {
            const bool found = targets(section, url);
            g_object_unref(section);
            if (found) {
                return true;
            }
            continue;
        }
        if (textOf(menu, i, G_MENU_ATTRIBUTE_TARGET) == url) {
            return true;
        }
    }
    return false;
}

// The main menu's Bookmarks menu, filled as when it opens, lists the address.
bool bookmarksMenuLists(const std::string& url) {
    auto app = std::dynamic_pointer_cast<AppDelegate>(Gio::Application::get_default());
    auto bar = app ? app->get_menubar() : nullptr;
    if (!bar) {
        return false;
    }
    GMenuModel* menus = bar->gobj();
    for (int i = 0; i < g_menu_model_get_n_items(menus); ++i) {
        if (textOf(menus, i, G_MENU_ATTRIBUTE_LABEL) != "Bookmarks") {
            continue;
        }
        GMenuModel* submenu = g_menu_model_get_item_link(menus, i, G_MENU_LINK_SUBMENU);
        auto opening =
            std::dynamic_pointer_cast<Gio::SimpleAction>(app->lookup_action("bookmarksMenu"));
        bool found = false;
        if (submenu && opening) {
            // Opening the menu asks its action to turn true, which refills it.
            opening->change_state(Glib::Variant<bool>::create(true));
            // Puts the action back to its closed state before the items are read, so the menu has
            // to be filled within the first call and keep its items after closing.
            opening->change_state(Glib::Variant<bool>::create(false));
            found = targets(submenu, url);
        }
        if (submenu) {
            g_object_unref(submenu);
        }
        return found;
    }
    return false;
}

// The job name Print gives the current tab's page; none without a tab or an operation
// that has a web view.
std::optional<std::string> printJobName(BrowserWindow& window) {
    const TabRef tab = window.current();
    if (!tab) {
        return std::nullopt;
    }
    const GRef<WebKitPrintOperation> operation = PrintJob::operation(*tab);
    // WebKit's getter hands out the web view without a reference of its own (it "takes"
    // its pointer into the value), so the caller must not drop one.
    WebKitWebView* view = nullptr;
    g_object_get(operation.get(), "web-view", &view, nullptr);
    if (!view) {
        return std::nullopt;
    }
    // The settings and the name belong to the operation, which is released on return, so the name
    // is copied into the result first. An operation without settings or a job name gives none.
    GtkPrintSettings* settings = webkit_print_operation_get_print_settings(operation.get());
    const char* name = settings ? gtk_print_settings_get(settings, "job-name") : nullptr;
    return name ? std::optional<std::string>(name) : std::nullopt;
}

// The toolbar's bookmark star: the button that runs "win.addBookmark".
GtkWidget* findStar(GtkWidget* widget) {
    if (GTK_IS_BUTTON(widget)) {
        // The search goes by action rather than by label, because the label changes between
        // "Bookmark" and "Bookmarked". Buttons without an action have a null name. The walk is
        // depth first and stops at the first match.
        const char* action = gtk_actionable_get_action_name(GTK_ACTIONABLE(widget));
        if (action && std::string_view(action) == "win.addBookmark") {
            return widget;
        }
    }
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child;
         child = gtk_widget_get_next_sibling(child)) {
        if (GtkWidget* found = findStar(child)) {
            return found;
        }
    }
    return nullptr;
}

GtkWidget* star(BrowserWindow& window) {
    return findStar(GTK_WIDGET(window.gobj()));
}

// The star's accessible label is `description`.
bool starSays(BrowserWindow& window, const std::string& description) {
    GtkWidget* button = star(window);
    // The label is compared whole: "Bookmarked" doesn't pass for "Bookmark", which the step that
    // removes the bookmark relies on.
    return button && SymbolButton::description(*Glib::wrap(GTK_BUTTON(button))) == description;
}

} // namespace

// Builds the list; no step runs until its callbacks are called. The order is part of the test: the
// star's bookmark is needed by the menu checks, the duplicated tab becomes the archive entry that
// Recently Closed looks for, and clearing comes last because it empties what earlier steps read.
// The callbacks share one `Shared` through a shared pointer, which keeps it alive after this
// function returns.
std::vector<SelfTestStep> libraryAndMenuSteps() {
    auto shared = std::make_shared<Shared>();
    shared->page = std::string("https://") + kSiteHost + "/";
    return {
        {"\u2318D bookmarks the page and fills the star", 2,
         [shared] {
             // The action toggles, so a bookmark left from before would be removed by it and the
             // check would fail.
             if (pageBookmarked(shared->page)) {
                 oblet::Bookmarks::shared().remove(shared->page);
             }
             if (BrowserWindow* window = front()) {
                 window->activate_action("win.addBookmark");
             }
         },
         [shared] {
             BrowserWindow* window = front();
             GtkWidget* button = window ? star(*window) : nullptr;
             // The store, the More menu's inputs and the star itself have to agree; a change that
             // reaches just one of them keeps the step failing.
             return button && pageBookmarked(shared->page) && window->moreInputs().bookmarked &&
                    gtk_widget_get_visible(button) && starSays(*window, "Bookmarked");
         }},
        {"star and \u22EF buttons are on screen in the toolbar", 1, [] {},
         [] {
             BrowserWindow* window = front();
             GtkWidget* content =
                 window ? gtk_window_get_child(GTK_WINDOW(window->gobj())) : nullptr;
             GtkWidget* button = window ? star(*window) : nullptr;
             return content && button && onScreen(button, content) &&
                    onScreen(GTK_WIDGET(window->moreButton().gobj()), content);
         }},
        {"\u22EF menu has Android's items", 1, [] {},
         [] {
             BrowserWindow* window = front();
             return window && moreMenuComplete(*window);
         }},
        {"Bookmarks menu lists the page", 1, [] {},
         [shared] { return bookmarksMenuLists(shared->page); }},
        {"print job is named after the page", 1, [] {},
         [] {
             BrowserWindow* window = front();
             return window && printJobName(*window) == "Example Domain";
         }},
        {"tab menu: Duplicate Tab", 8,
         [shared] {
             if (BrowserWindow* window = front()) {
                 shared->tabCount = window->tabs().size();
                 clickTabMenu(window->current(), *window, "Duplicate Tab");
             }
         },
         [shared] {
             BrowserWindow* window = front();
             return window && window->tabs().size() == shared->tabCount + 1 &&
                    currentTitleIs("Example Domain");
         }},
        {"tab menu: Close Tabs to the Right", 2,
         [shared] {
             BrowserWindow* window = front();
             if (!window) {
                 return;
             }
             // A home-page tab in the background, which the archive never keeps.
             window->addTab(std::nullopt, nullptr, window->space(), window->current(),
                            window->current() == nullptr);
             // Taken after the home-page tab is added. With the page, its duplicate and that tab
             // open, closing to the right of the first takes three tabs to one, yet the archive
             // grows by one, since just the duplicate is kept.
             shared->archiveCount = archived();
             clickTabMenu(firstTab(*window), *window, "Close Tabs to the Right");
         },
         [shared] {
             BrowserWindow* window = front();
             return window && window->tabs().size() == 1 && archived() == shared->archiveCount + 1;
         }},
        {"Recently Closed lists closed tabs", 1, [] {},
         [shared] {
             // Relies on the tab-closing step before: the duplicate it closed must be the
             // archive's last item.
             const auto& items = oblet::ClosedTabs::shared().archive().items();
             const auto menu = BrowserMenu::recentlyClosed(items);
             const bool listed = std::any_of(menu.begin(), menu.end(), [&](const MenuEntry& entry) {
                 // The menu entry is recognised by its tooltip, which holds the address; the title
                 // wouldn't tell the test sites apart, as their pages share one.
                 return entry.tooltip == shared->page;
             });
             return listed && !items.empty() && items.back().url == shared->page;
         }},
        {"tab menu: Close Other Tabs", 2,
         [] {
             BrowserWindow* window = front();
             if (!window) {
                 return;
             }
             // Two more tabs give the command something to close: one tab becomes three and then
             // one again.
             window->newTabAction();
             window->newTabAction();
             clickTabMenu(firstTab(*window), *window, "Close Other Tabs");
         },
         [] {
             BrowserWindow* window = front();
             // The tab that remains must also be the current one, so if a closed tab was selected,
             // the selection has to move to it.
             return window && window->tabs().size() == 1 &&
                    window->tabs().front() == window->current();
         }},
        {"history has the page, under Today", 2,
         [] { LibraryWindow::show(LibraryWindow::Kind::history); },
         [shared] {
             const auto& entries = oblet::History::shared().entries();
             // An empty history, or a newest entry without an address, just means "not yet" while
             // polling; calling front() on an empty list would be undefined.
             if (entries.empty() || entries.front().url.empty()) {
                 return false;
             }
             const oblet::HistoryEntry& newest = entries.front();
             return oblet::PageKey::of(newest.url) == oblet::PageKey::of(shared->page) &&
                    oblet::HistoryDay::label(newest.last, oblet::LibraryDate::now(), "", "") ==
                        "Today";
         }},
        {"\u2318D again removes the bookmark", 2,
         [] {
             if (BrowserWindow* window = front()) {
                 // The history step opened the library window; the browser window is brought
                 // forward again before its action runs.
                 window->present();
                 window->activate_action("win.addBookmark");
             }
         },
         [shared] {
             BrowserWindow* window = front();
             return window && !pageBookmarked(shared->page) && starSays(*window, "Bookmark");
         }},
        {"clear browsing data", 10,
         [shared] {
             // The callback holds `shared` itself, so the flag stays valid even if clearing
             // finishes after the step's wait is over.
             ClearData::perform(ClearData::history | ClearData::cookies | ClearData::cache,
                                std::nullopt, [shared] { shared->cleared = true; });
         },
         [shared] {
             // The archive of closed tabs has to be empty too, although the call passes no flag of
             // its own for it.
             return shared->cleared && oblet::History::shared().entries().empty() &&
                    oblet::ClosedTabs::shared().archive().items().empty();
         }},
    };
}

} // namespace zezezir::SelfTest
