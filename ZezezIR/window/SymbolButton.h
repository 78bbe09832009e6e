#pragma once

#include <string>

namespace Gtk {
class Button;
}

namespace zezezir::SymbolButton {

// Shows the symbol's icon on the button and gives it the accessible label `description`
// ("Bookmarked", "Close tab"), which screen readers speak in place of the icon.
void set(Gtk::Button& button, const char* symbol, const char* description);

// Shows the symbol's icon and `count` side by side, as a button holds either an icon or a
// label by itself; an empty count shows the icon alone. The accessible label is as `set`.
void setCounted(Gtk::Button& button, const char* symbol, const char* description,
                const std::string& count);

// The accessible label the last `set` or `setCounted` gave; empty when none. GTK 4.8 has no getter
// for accessible properties, so the label is kept on the button as well.
std::string description(Gtk::Button& button);

} // namespace zezezir::SymbolButton
