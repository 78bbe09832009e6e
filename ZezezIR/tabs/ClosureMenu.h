#pragma once

#include <giomm/menu.h>
#include <giomm/simpleactiongroup.h>

#include <functional>
#include <string>

namespace Gtk {
class PopoverMenu;
class Widget;
} // namespace Gtk

namespace zezezir {

// A menu built when it opens whose items run closures: each item is an action of a
// one-shot group that goes with the popover, carrying its own enabled state.
class ClosureMenu final {
public:
    ClosureMenu() : group(Gio::SimpleActionGroup::create()) {}

    // The detailed action name of a new item running `run`.
    std::string item(std::function<void()> run, bool enabled = true);

    // Pops the menu up at (x, y) of `anchor`; the popover is freed once it has closed. The
    // anchor must outlive the open menu: never a row or button that a rebuild frees (GTK
    // leaves a popover on its freed parent), but the view that holds them.
    Gtk::PopoverMenu* popup(const Glib::RefPtr<Gio::Menu>& model, Gtk::Widget& anchor, double x,
                            double y);

private:
    Glib::RefPtr<Gio::SimpleActionGroup> group;
    int count = 0;
};

} // namespace zezezir
