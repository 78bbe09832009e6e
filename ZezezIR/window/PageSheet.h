#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace Gtk {
class Window;
class MessageDialog;
} // namespace Gtk

namespace zezezir {

// A modal question over a browser window: a message, a detail text, buttons in order and,
// for a prompt, a text field. Each sheet answers exactly once.
namespace PageSheet {

// `done` gets the index of the chosen button, or -1 when the sheet was closed otherwise,
// and the field's text (empty without a field).
using Done = std::function<void(int choice, const std::string& text)>;

Gtk::MessageDialog* show(Gtk::Window& parent, const std::string& message, const std::string& detail,
                         const std::vector<std::string>& buttons, Done done,
                         std::optional<std::string> field = std::nullopt);

} // namespace PageSheet
} // namespace zezezir
