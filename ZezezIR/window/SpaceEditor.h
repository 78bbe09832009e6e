#pragma once

#include "ObletCore/library/Space.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace Gtk {
class CheckButton;
class DropDown;
class Entry;
class MessageDialog;
class PopoverMenu;
class Widget;
class Window;
} // namespace Gtk

namespace zezezir {

class BrowserWindow;

// The user's side of Spaces: the editor that creates or edits one (name, symbol, its own
// cookies), and deleting one with its tabs in every window.
namespace SpaceEditor {

// Rules without widgets.
// The symbol offered first: the Space's own when it is one of Space::kSymbols, else the
// one at the number of Spaces, so successive new Spaces take successive symbols.
std::size_t symbolIndex(const std::optional<std::string>& symbol, std::size_t spaceCount);
// The name a new Space gets: the typed one without surrounding blanks, else "Space N+1".
std::string newName(std::string_view typed, std::size_t spaceCount);
// What the delete question says about the Space's tabs.
std::string deleteDetail(std::size_t tabs);

// The editor open now, for tests and the keyboard: none when none is.
struct Sheet {
    Gtk::MessageDialog* dialog = nullptr;
    Gtk::Entry* name = nullptr;
    Gtk::DropDown* symbol = nullptr;
    Gtk::CheckButton* ownCookies = nullptr;
};
const Sheet* shown();
// The delete question open now; none when none is.
Gtk::MessageDialog* shownDelete();

// Opens the editor, modal on `window` when there is one; `done` gets the saved or created
// Space. None edits a new Space.
void edit(const std::optional<oblet::Space>& space, Gtk::Window* window,
          std::function<void(const oblet::Space&)> done);

// The menu of a Space button at (x, y) of `anchor`: "Edit Space…" and "Delete Space…"
// (only while there are two Spaces or more); both hold the window weakly.
Gtk::PopoverMenu* menu(const oblet::Space& space, BrowserWindow& browser, Gtk::Widget& anchor,
                       double x, double y);

// Asks, then closes the Space's tabs in every window open at the answer (archived, pinned
// ones too), moves windows that showed it to another Space and removes it. Nothing with a
// single Space.
void remove(const oblet::Space& space, BrowserWindow& browser);

} // namespace SpaceEditor

} // namespace zezezir
