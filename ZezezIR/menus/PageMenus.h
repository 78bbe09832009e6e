#pragma once

#include "ObletCore/library/ArchivedTab.h"
#include "ObletCore/library/Bookmark.h"
#include "ObletCore/library/HistoryEntry.h"
#include "ZezezIR/menus/MenuEntry.h"

#include <giomm/menu.h>

#include <vector>

namespace Gtk {
class Application;
}

namespace zezezir::PageMenus {

// The History menu's part below its fixed items: a separator, the disabled "Recently
// Visited" and the 15 newest pages; nothing without history.
std::vector<MenuEntry> history(const std::vector<oblet::HistoryEntry>& entries);
// The Bookmarks menu's part below its fixed items: a separator and the first 40
// bookmarks, then "All N Bookmarks…" when there are more; nothing without bookmarks.
std::vector<MenuEntry> bookmarks(const std::vector<oblet::Bookmark>& items);
// The History menu's "Recently Closed": a submenu of the closed tabs, or, while the
// archive is empty, a disabled item in its place.
MenuEntry recentlyClosed(const std::vector<oblet::ArchivedTab>& archive);

// GTK menus have no delegate asked before they open, but a submenu's "submenu-action" (a
// boolean action) is asked to turn true as it opens: the bar's History and Bookmarks
// submenus get one each ("app.historyMenu", "app.bookmarksMenu"), which refills everything
// after the items they hold now from the stores, and the History menu's "Recently Closed".
void watch(Gtk::Application& app, const Glib::RefPtr<Gio::Menu>& bar);

} // namespace zezezir::PageMenus
