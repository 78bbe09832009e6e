#pragma once

#include <giomm/menu.h>

#include <string>
#include <vector>

namespace Gtk {
class Application;
}

namespace zezezir::MainMenu {

// Who handles an item's key: the application's accelerators, or the focused widget's own
// key bindings (text fields and web pages already bind the edit keys; registering them
// again would take the keys away from them).
enum class KeyOwner { App, Widget };

// One row of the main menu: an item, a separator, or a submenu that is filled elsewhere.
struct Item {
    enum class Kind { Action, Separator, Submenu };

    Kind kind = Kind::Action;
    std::string menu;   // title of the top-level menu it is in
    std::string title;  // empty for a separator
    std::string action; // detailed action: "app.quit", "win.selectTabNumber(3)"
    std::string accel;  // GTK accelerator text; empty without a key
    KeyOwner keyOwner = KeyOwner::App;
};

// The top-level menus, in menu-bar order.
const std::vector<std::string>& menus();
// Every row of every menu, in order.
const std::vector<Item>& items();

// The menu bar as a model: one submenu per top-level menu, separators as sections.
Glib::RefPtr<Gio::Menu> build();

// Gives every action its keys (all keys of all its items, in menu order).
void installAccels(Gtk::Application& app);

} // namespace zezezir::MainMenu
