#pragma once

#include "ZezezIR/menus/MenuEntry.h"

#include <giomm/menu.h>
#include <giomm/menuitem.h>
#include <giomm/simpleactiongroup.h>

#include <string>
#include <vector>

namespace Gtk {
class Widget;
}

namespace zezezir::GioMenu {

// A text attribute of item `i` ("label", "action"); empty when it has none.
std::string attribute(const Glib::RefPtr<Gio::Menu>& menu, int i, const char* name);

// The action target of an entry (none without index and address).
Glib::VariantBase target(const MenuEntry& entry);

// One model item for an entry that is not a separator; `group` prefixes its action.
Glib::RefPtr<Gio::MenuItem> item(const MenuEntry& entry, const std::string& group = {});

// The model of a menu: separators become section breaks. With a `group`, actions are named
// "<group>.<action>" ("more.win.reloadPage"), for a group made by `forwarding`.
Glib::RefPtr<Gio::Menu> make(const std::vector<MenuEntry>& entries, const std::string& group = {});

// Actions named after the entries' actions (submenus included) that are enabled and
// checked as the entries say, and activate the real action from `from`'s place in the
// widget tree. A menu whose states are its own table carries this group.
Glib::RefPtr<Gio::SimpleActionGroup> forwarding(const std::vector<MenuEntry>& entries,
                                                Gtk::Widget& from);

} // namespace zezezir::GioMenu
