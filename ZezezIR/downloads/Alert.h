#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace Gtk {
class Widget;
class MessageDialog;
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

    // Labelled fields in a grid instead of the one field (ask() only); the first one
    // gets the focus.
    struct GridField {
        std::string label;
        std::string text;
    };
    std::vector<GridField> grid;
    int gridWidth = 370; // pixels

    // The button's index (-1 when closed otherwise) and the field's text; runs once.
    using Answer = std::function<void(int button, const std::string& text)>;

    // Modal on `parent`, or a window of its own without one.
    void show(Gtk::Window* parent, Answer answer = {}) const;

    // Answers ask(): the button (-1 when closed otherwise) and the grid's texts. An error
    // text keeps the dialog open with it in red under the fields, with what was typed;
    // none closes it.
    using Check = std::function<std::optional<std::string>(int button,
                                                           const std::vector<std::string>& texts)>;

    // As show(), with the grid and an error line; runs `check` on every answer.
    void ask(Gtk::Window* parent, Check check) const;

private:
    Gtk::MessageDialog* makeDialog(Gtk::Window* parent) const;
};

} // namespace zezezir
