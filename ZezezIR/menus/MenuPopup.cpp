#include "ZezezIR/menus/MenuPopup.h"

#include <glibmm/main.h>
#include <gtkmm/popovermenu.h>

namespace zezezir::MenuPopup {

namespace {

constexpr const char* kRepicks = "zezezir-menu-repicks-on-close";

// GTK hands a button release that comes while the menu is up to the menu, and from then on
// takes the menu for the widget under the pointer. A click or a motion picks again; Escape
// does neither, so the next press went to the hidden menu and was lost (its release picked
// again, so the press after worked). Taking the closed menu off its parent and back makes
// GTK let go of it; the next press goes to what lies under the pointer.
void repickOnClose(Gtk::PopoverMenu& menu) {
    if (g_object_get_data(G_OBJECT(menu.gobj()), kRepicks)) {
        return;
    }
    g_object_set_data(G_OBJECT(menu.gobj()), kRepicks, GINT_TO_POINTER(1));
    menu.signal_closed().connect([&menu] {
        Gtk::Widget* parent = menu.get_parent();
        // Not while its window closes or the menu leaves its parent: nothing to press then.
        if (!parent || !parent->get_mapped()) {
            return;
        }
        menu.unparent();
        menu.set_parent(*parent);
    });
}

} // namespace

void open(Gtk::PopoverMenu& menu, const Glib::RefPtr<Gio::MenuModel>& model,
          const Gdk::Rectangle& at) {
    repickOnClose(menu);
    menu.set_menu_model(model);
    menu.set_pointing_to(at);
    // Below GTK's own idle that adds the section lines; the slot ends with the menu.
    Glib::signal_idle().connect_once(sigc::mem_fun(menu, &Gtk::Popover::popup),
                                     Glib::PRIORITY_DEFAULT_IDLE);
}

} // namespace zezezir::MenuPopup
