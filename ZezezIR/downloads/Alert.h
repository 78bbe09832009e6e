#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace Gtk {
class Widget;
class Window;
} // namespace Gtk

namespace zezezir {

// A small question on a window: a message, a detail text, an optional text field and
// buttons. GTK 4.8 has no alert object of its own, so this wraps a message dialog that
// goes away by itself once answered.
struct Alert {
    std::string message;
    std::string detail;
    std::vector<std::string> buttons = {"OK"}; // first is the default
    std::optional<std::string> field;          // initial text; none: no field
    std::string placeholder;
    int fieldWidth = 300;             // pixels
    Gtk::Widget* accessory = nullptr; // managed; shown under the texts
    // Gets the first button once it is made, so the accessory can enable it.
    std::function<void(Gtk::Widget& first)> firstButton;

    // The button's index (-1 when closed otherwise) and the field's text; runs once.
    using Answer = std::function<void(int button, const std::string& text)>;

    // Modal on `parent`, or a window of its own without one.
    void show(Gtk::Window* parent, Answer answer = {}) const;
};

} // namespace zezezir
