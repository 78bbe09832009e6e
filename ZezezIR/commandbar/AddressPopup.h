#pragma once

#include "ZezezIR/commandbar/AddressSuggestions.h"

#include <gtkmm/listbox.h>
#include <gtkmm/popover.h>

#include <memory>
#include <string>
#include <vector>

namespace zezezir {

class AddressField;
class Tab;

// The address field's suggestion list: a popover under the field that never takes the
// focus nor hides by itself, so typing stays in the field; its keys are caught before the
// field's own.
class AddressPopup final {
public:
    explicit AddressPopup(AddressField& field);
    ~AddressPopup();

    // The user changed the text: new suggestions, none selected.
    void textChanged();
    void hide();
    bool shown() const;
    const std::vector<AddressSuggestions::Suggestion>& suggestions() const { return rows; }
    int selected() const { return selectedRow; }
    Gtk::Popover& panel() { return popover; }

private:
    bool key(unsigned keyval);
    void select(int row);
    void pick(const AddressSuggestions::Suggestion& suggestion);

    AddressField& field;
    std::vector<AddressSuggestions::Suggestion> rows;
    std::vector<std::weak_ptr<Tab>> tabs; // what the rows' `tab` indices point at
    int selectedRow = -1;
    std::string typed;
    bool settingText = false; // the list, not the user, is changing the text
    Gtk::Popover popover;
    Gtk::ListBox list;
    // Taken off the field when the popup goes: the field outlives it and reports its focus
    // leaving and its text changing while it is destroyed.
    Glib::RefPtr<Gtk::EventController> keys;
    Glib::RefPtr<Gtk::EventController> focus;
    sigc::connection textWatch;
};

} // namespace zezezir
