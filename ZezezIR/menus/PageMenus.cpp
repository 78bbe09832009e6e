/*
 * Fills the History and Bookmarks menus of the menu bar with rows from the stores at the moment
 * they open. watch() notes how many items each of the two menus holds, then hangs a boolean action
 * on its bar item. When GTK asks that action to turn true, Watched::refill() cuts the menu back to
 * the noted count and appends rows built by history() or bookmarks(). The bar must therefore hold
 * its fixed items before watch() runs, because later additions at the end are cut off.
 */
#include "ZezezIR/menus/PageMenus.h"

#include "ObletCore/library/Bookmarks.h"
#include "ObletCore/library/ClosedTabs.h"
#include "ObletCore/library/History.h"
#include "ZezezIR/menus/BrowserMenu.h"
#include "ZezezIR/menus/GioMenu.h"

#include <giomm/simpleaction.h>
#include <gtkmm/application.h>

namespace zezezir::PageMenus {

namespace {

constexpr std::size_t kHistoryRows = 15;
constexpr std::size_t kBookmarkRows = 40;

MenuEntry pageItem(const std::string& title, const std::string& url) {
    return {.title = MenuText::pageTitle(title, url),
            .action = "app.openPage",
            .tooltip = url,
            .url = url};
}

// An item inside a Gio::Menu can't be edited or moved, so callers work on a copy with the same
// attributes and links. The C call returns a new reference, which Glib::wrap takes over without
// adding another.
Glib::RefPtr<Gio::MenuItem> copyOf(const Glib::RefPtr<Gio::Menu>& menu, int i) {
    return Glib::wrap(g_menu_item_new_from_model(G_MENU_MODEL(menu->gobj()), i));
}

// Puts `entry` in place of the item titled like it, in the menu or its sections.
bool replace(const Glib::RefPtr<Gio::Menu>& menu, const MenuEntry& entry) {
    for (int i = 0; i < menu->get_n_items(); ++i) {
        if (auto section = std::dynamic_pointer_cast<Gio::Menu>(
                menu->get_item_link(i, Gio::MenuModel::Link::SECTION))) {
            // Sections are searched depth first, and the first match ends the search at all
            // levels, so a second item with the same title stays as it is.
            if (replace(section, entry)) {
                return true;
            }
        } else if (GioMenu::attribute(menu, i, G_MENU_ATTRIBUTE_LABEL) == entry.title) {
            // Removing and inserting at the same index keeps the item's place and the menu's item
            // count, which Watched::fixed relies on.
            menu->remove(i);
            menu->insert_item(i, GioMenu::item(entry));
            return true;
        }
    }
    return false;
}

// The signal handler in watch() keeps a copy of this, so the reference in `menu` holds the submenu
// alive as long as the action.
struct Watched {
    Glib::RefPtr<Gio::Menu> menu;
    int fixed = 0;
    bool isHistory = false;

    void refill() const {
        // Rows go from the end, so the first `fixed` items keep their indexes; on the first
        // opening there is nothing to remove.
        while (menu->get_n_items() > fixed) {
            menu->remove(menu->get_n_items() - 1);
        }
        std::vector<MenuEntry> rows;
        if (isHistory) {
            replace(menu, recentlyClosed(oblet::ClosedTabs::shared().archive().items()));
            rows = history(oblet::History::shared().entries());
        } else {
            rows = bookmarks(oblet::Bookmarks::shared().list().items());
        }
        const auto part = GioMenu::make(rows);
        for (int i = 0; i < part->get_n_items(); ++i) {
            menu->append_item(copyOf(part, i));
        }
    }
};

} // namespace

std::vector<MenuEntry> history(const std::vector<oblet::HistoryEntry>& entries) {
    std::vector<MenuEntry> rows;
    if (entries.empty()) {
        return rows;
    }
    rows.push_back({.kind = MenuEntry::Kind::Separator});
    rows.push_back({.title = "Recently Visited", .enabled = false});
    // With 20 entries this gives 17 rows: separator, heading and 15 pages. The entries are taken
    // from the front, in the order given.
    for (std::size_t i = 0; i < entries.size() && i < kHistoryRows; ++i) {
        rows.push_back(pageItem(entries[i].title, entries[i].url));
    }
    return rows;
}

std::vector<MenuEntry> bookmarks(const std::vector<oblet::Bookmark>& items) {
    std::vector<MenuEntry> rows;
    if (items.empty()) {
        return rows;
    }
    rows.push_back({.kind = MenuEntry::Kind::Separator});
    for (std::size_t i = 0; i < items.size() && i < kBookmarkRows; ++i) {
        rows.push_back(pageItem(items[i].title, items[i].url));
    }
    // 41 bookmarks give 42 rows, the last titled "All 41 Bookmarks…"; exactly 40 give 41 rows and
    // no such item.
    if (items.size() > kBookmarkRows) {
        rows.push_back({.title = "All " + std::to_string(items.size()) + " Bookmarks…",
                        .action = "app.showBookmarks"});
    }
    return rows;
}

// The title must equal the label of the item already in the History menu, because replace() finds
// its target by that text.
MenuEntry recentlyClosed(const std::vector<oblet::ArchivedTab>& archive) {
    return {.kind = MenuEntry::Kind::Submenu,
            .title = "Recently Closed",
            .action = "app.recentlyClosed",
            .symbol = "arrow.uturn.backward",
            .enabled = !archive.empty(),
            .submenu = BrowserMenu::recentlyClosed(archive)};
}

void watch(Gtk::Application& app, const Glib::RefPtr<Gio::Menu>& bar) {
    for (int i = 0; i < bar->get_n_items(); ++i) {
        const std::string title = GioMenu::attribute(bar, i, G_MENU_ATTRIBUTE_LABEL);
        auto menu = std::dynamic_pointer_cast<Gio::Menu>(
            bar->get_item_link(i, Gio::MenuModel::Link::SUBMENU));
        if (!menu || (title != "History" && title != "Bookmarks")) {
            continue;
        }
        const Watched watched{menu, menu->get_n_items(), title == "History"};
        const std::string name = title == "History" ? "historyMenu" : "bookmarksMenu";
        auto opening = Gio::SimpleAction::create_bool(name, false);
        // The action is captured as a raw pointer because it owns this handler: a counted
        // reference would form a cycle and keep it alive forever.
        opening->signal_change_state().connect(
            [watched, action = opening.get()](const Glib::VariantBase& value) {
                const bool open = Glib::VariantBase::cast_dynamic<Glib::Variant<bool>>(value).get();
                if (open) {
                    watched.refill();
                }
                // With a handler connected, GSimpleAction no longer stores a requested state
                // itself, so both opening and closing must be recorded here.
                action->set_state(value);
            });
        app.add_action(opening);
        // The copy keeps the submenu link, so the bar still shows the same `menu` object that
        // `watched` refills.
        auto item = copyOf(bar, i);
        item->set_attribute_value("submenu-action",
                                  Glib::Variant<Glib::ustring>::create("app." + name));
        bar->remove(i);
        bar->insert_item(i, item);
    }
}

} // namespace zezezir::PageMenus
