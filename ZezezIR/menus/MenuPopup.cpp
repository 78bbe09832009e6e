#include "ZezezIR/menus/MenuPopup.h"

#include "ZezezIR/app/Popovers.h"

#include <glibmm/main.h>
#include <gtkmm/popovermenu.h>

namespace zezezir::MenuPopup {

void open(Gtk::PopoverMenu& menu, const Glib::RefPtr<Gio::MenuModel>& model,
          const Gdk::Rectangle& at) {
    // Every menu lets go of the pointer once it closes, this one too.
    Popovers::popDownWhenUnmapped();
    menu.set_menu_model(model);
    menu.set_pointing_to(at);
    // Below GTK's own idle that adds the section lines; the slot ends with the menu.
    Glib::signal_idle().connect_once(sigc::mem_fun(menu, &Gtk::Popover::popup),
                                     Glib::PRIORITY_DEFAULT_IDLE);
}

} // namespace zezezir::MenuPopup
