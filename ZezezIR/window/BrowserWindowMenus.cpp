// The window's More menu: built from the window's state at each click, with an action group
// of its own so its enabled states are its table's.
#include "ZezezIR/window/BrowserWindow.h"

#include "ObletCore/library/Bookmarks.h"
#include "ObletCore/library/Boost.h"
#include "ObletCore/library/Boosts.h"
#include "ObletCore/library/ClosedTabs.h"
#include "ObletCore/library/Prefs.h"
#include "ObletCore/library/Spaces.h"
#include "ZezezIR/app/MainMenu.h"
#include "ZezezIR/app/Url.h"
#include "ZezezIR/menus/GioMenu.h"
#include "ZezezIR/scheme/HomePage.h"
#include "ZezezIR/window/BrowserWebView.h"
#include "ZezezIR/window/MenuState.h"

#include <gtkmm/application.h>

#include <webkit/webkit.h>

namespace zezezir {

namespace {

// Calls `visit` with every plain menu (a section or a submenu) of the model.
void eachMenu(const Glib::RefPtr<Gio::Menu>& menu,
              const std::function<void(const Glib::RefPtr<Gio::Menu>&)>& visit) {
    visit(menu);
    for (int i = 0; i < menu->get_n_items(); ++i) {
        for (auto link : {Gio::MenuModel::Link::SECTION, Gio::MenuModel::Link::SUBMENU}) {
            if (auto inner = std::dynamic_pointer_cast<Gio::Menu>(menu->get_item_link(i, link))) {
                eachMenu(inner, visit);
            }
        }
    }
}

// The main menu's item of an action, copied with another title (no change when it has it).
void retitle(const Glib::RefPtr<Gio::Menu>& menu, const std::string& action,
             const std::string& title) {
    GMenuModel* model = G_MENU_MODEL(menu->gobj());
    for (int i = 0; i < menu->get_n_items(); ++i) {
        if (GioMenu::attribute(menu, i, G_MENU_ATTRIBUTE_ACTION) != action ||
            GioMenu::attribute(menu, i, G_MENU_ATTRIBUTE_LABEL) == title) {
            continue;
        }
        GMenuItem* item = g_menu_item_new_from_model(model, i);
        g_menu_item_set_label(item, title.c_str());
        menu->remove(i);
        g_menu_insert_item(menu->gobj(), i, item);
        g_object_unref(item);
    }
}

// The Space items of the section that holds them: the shown ones with their titles, in
// place of those it holds now (unchanged when they are the same).
void placeSpaceItems(const Glib::RefPtr<Gio::Menu>& menu,
                     const std::vector<std::optional<std::string>>& titles) {
    constexpr const char* kAction = "win.switchSpaceItem";
    std::vector<std::string> now, wanted;
    int first = -1;
    for (int i = 0; i < menu->get_n_items(); ++i) {
        if (GioMenu::attribute(menu, i, G_MENU_ATTRIBUTE_ACTION) == kAction) {
            first = first < 0 ? i : first;
            now.push_back(GioMenu::attribute(menu, i, G_MENU_ATTRIBUTE_LABEL));
        }
    }
    if (first < 0) {
        return;
    }
    for (const auto& title : titles) {
        if (title) {
            wanted.push_back(*title);
        }
    }
    if (now == wanted) {
        return;
    }
    for (std::size_t n = 0; n < now.size(); ++n) {
        menu->remove(first);
    }
    int at = first;
    for (std::size_t n = 0; n < titles.size(); ++n) {
        if (!titles[n]) {
            continue;
        }
        const std::string detailed = std::string(kAction) + "(" + std::to_string(n + 1) + ")";
        MenuEntry entry{.title = *titles[n], .action = kAction, .index = int(n + 1)};
        for (const MainMenu::Item& row : MainMenu::items()) {
            if (row.action == detailed) {
                entry.key = row.accel;
            }
        }
        menu->insert_item(at++, GioMenu::item(entry));
    }
}

} // namespace

MenuValidation::WindowState MenuState::of(BrowserWindow& window) {
    MenuValidation::WindowState state;
    const auto& prefs = oblet::Prefs::shared().d();
    if (const auto& tab = window.current()) {
        state.hasTab = true;
        WebKitWebView* view = window.webView();
        state.canGoBack = view && webkit_web_view_can_go_back(view);
        state.canGoForward = view && webkit_web_view_can_go_forward(view);
        const auto url = tab->url();
        state.pinnable = url && !HomePage::isInternal(*url);
        state.bookmarked = state.pinnable && oblet::Bookmarks::shared().list().contains(*url);
        state.currentPinned = tab->pinned;
    }
    state.visibleTabs = int(window.visibleTabs().size());
    state.split = window.split().has_value();
    state.sidebar = BrowserWindow::layoutFromPrefs() == BrowserWindow::Layout::Sidebar;
    state.sidebarHidden = prefs.boolean(oblet::Prefs::kSidebarHidden);
    state.isPrivate = window.isPrivate();
    const auto& spaces = oblet::Spaces::shared().all();
    for (std::size_t i = 0; i < spaces.size(); ++i) {
        state.spaces.push_back(spaces[i].name);
        if (spaces[i].id == window.space()) {
            state.currentSpace = i;
        }
    }
    return state;
}

void MenuState::push(BrowserWindow& window, bool force) {
    // A window being destroyed has let its actions go, while its pages may still report.
    if (!window.gobj() || gtk_widget_in_destruction(GTK_WIDGET(window.gobj()))) {
        return;
    }
    auto result = MenuValidation::validate(of(window));
    if (!force && window.pushedMenu == result) {
        return;
    }
    for (const auto& [name, enabled] : result.enabled) {
        auto action = std::dynamic_pointer_cast<Gio::SimpleAction>(window.lookup_action(name));
        if (action) {
            action->set_enabled(enabled);
        }
    }
    if (auto layout = window.lookup_action("toggleTabLayout")) {
        layout->change_state(Glib::Variant<bool>::create(result.sidebarChecked));
    }
    if (auto space =
            std::dynamic_pointer_cast<Gio::SimpleAction>(window.lookup_action("switchSpaceItem"))) {
        space->set_state(Glib::Variant<int>::create(result.currentSpaceNumber.value_or(0)));
    }
    // Kept for every window, active or not: the window's own actions now hold this, so
    // the next push that comes out the same has nothing to change.
    window.pushedMenu = result;
    // The shared main menu follows the active browser window only (becoming active pushes).
    auto* app = window.get_application().get();
    auto bar = app ? std::dynamic_pointer_cast<Gio::Menu>(app->get_menubar()) : nullptr;
    if (!bar) {
        return;
    }
    for (BrowserWindow* other : BrowserWindow::all()) {
        if (other != &window && other->is_active()) {
            return;
        }
    }
    eachMenu(bar, [&](const Glib::RefPtr<Gio::Menu>& menu) {
        for (const auto& [action, title] : result.titles) {
            retitle(menu, action, title);
        }
        placeSpaceItems(menu, result.spaceItems);
    });
}

BrowserMenu::MoreInputs BrowserWindow::moreInputs() {
    BrowserMenu::MoreInputs in;
    if (const TabRef& tab = model.current()) {
        WebKitWebView* view = tab->web().view();
        in.hasWeb = true;
        in.canGoForward = webkit_web_view_can_go_forward(view);
        in.loading = webkit_web_view_is_loading(view);
        in.page = BrowserMenu::pageOf(tab->url());
    }
    if (in.page) {
        in.bookmarked = oblet::Bookmarks::shared().list().contains(*in.page);
        const auto host = Url::host(*in.page);
        in.boosted = host && !oblet::Boost::matching(oblet::Boosts::shared().all(), *host).empty();
    }
    in.sidebar = layoutFromPrefs() == Layout::Sidebar;
    in.split = model.split().has_value();
    in.isPrivate = isPrivate();
    in.closed = oblet::ClosedTabs::shared().archive().items();
    in.stats = BrowserMenu::statsLine();
    return in;
}

void BrowserWindow::showMore() {
    const auto rows = BrowserMenu::main(moreInputs());
    if (morePopover) {
        morePopover->unparent();
    }
    morePopover = std::make_unique<Gtk::PopoverMenu>(GioMenu::make(rows, "more"));
    morePopover->insert_action_group("more", GioMenu::forwarding(rows, more));
    morePopover->set_parent(more);
    morePopover->popup();
}

} // namespace zezezir
