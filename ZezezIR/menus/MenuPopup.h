#pragma once

#include <gdkmm/rectangle.h>
#include <giomm/menumodel.h>

namespace Gtk {
class PopoverMenu;
}

namespace zezezir::MenuPopup {

// Gives a context menu that is kept and reused its items for this opening and pops it up
// pointing at `at` (in its parent's coordinates). GTK puts the lines between sections in
// on an idle after the items; a menu popped up before them is sized without them and never
// grows (its parent, a list, does not present it again), so their height, about one item,
// ends behind a scroll bar. The menu opens once they are in, on the next idle; nothing when
// the menu is gone by then.
void open(Gtk::PopoverMenu& menu, const Glib::RefPtr<Gio::MenuModel>& model,
          const Gdk::Rectangle& at);

} // namespace zezezir::MenuPopup
