/*
 * Turns closures into actions of one group and opens a popover on a model that names them. item()
 * comes first, its result goes into the menu model, and popup() attaches the group under the
 * prefix those names carry.
 */
#include "ZezezIR/tabs/ClosureMenu.h"

#include <glibmm/main.h>
#include <gtkmm/popovermenu.h>

namespace zezezir {

namespace {
constexpr const char* kGroup = "closure";
}

std::string ClosureMenu::item(std::function<void()> run, bool enabled) {
    // Adding an action under a name already taken would replace it, so the counter keeps names
    // apart: "closure.item0", then "closure.item1".
    const std::string name = "item" + std::to_string(count++);
    group->add_action(name, std::move(run))->set_enabled(enabled);
    return std::string(kGroup) + "." + name;
}

Gtk::PopoverMenu* ClosureMenu::popup(const Glib::RefPtr<Gio::Menu>& model, Gtk::Widget& anchor,
                                     double x, double y) {
    auto* popover = new Gtk::PopoverMenu(model);
    popover->insert_action_group(kGroup, group);
    popover->set_parent(anchor);
    popover->set_has_arrow(false);
    popover->set_pointing_to(Gdk::Rectangle(int(x), int(y), 1, 1));
    // Closing comes before the chosen item's action runs: the popover goes a moment later.
    popover->signal_closed().connect([popover] {
        Glib::signal_idle().connect_once([popover] {
            popover->unparent();
            delete popover;
        });
    });
    popover->popup();
    return popover;
}

} // namespace zezezir
