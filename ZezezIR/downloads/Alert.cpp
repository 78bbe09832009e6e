/*
 * Builds modal message dialogs from an alert's fields and reports the answer through a callback.
 * makeDialog() does the common part; show() adds at most one text field and closes on any
 * response, while ask() adds a grid of labelled fields and stays up while its check returns a
 * problem. The dialogs are made with new and owned by no one else, so a response handler must
 * either call dismiss() or leave the dialog open for another answer.
 */
#include "ZezezIR/downloads/Alert.h"

#include "ZezezIR/app/Dialogs.h"

#include <glibmm/main.h>
#include <gtkmm/button.h>
#include <gtkmm/entry.h>
#include <gtkmm/grid.h>
#include <gtkmm/label.h>
#include <gtkmm/messagedialog.h>
#include <pangomm/attrlist.h>

namespace zezezir {

namespace {

// Hides the dialog now and deletes it once its response handler has returned.
void dismiss(Gtk::MessageDialog* dialog) {
    dialog->hide();
    Glib::signal_idle().connect_once([dialog] { delete dialog; });
}

} // namespace

Gtk::MessageDialog* Alert::makeDialog(Gtk::Window* parent) const {
    // The false passes the message as plain text, so "<" and "&" show as typed; the true makes the
    // dialog modal.
    auto* dialog = new Gtk::MessageDialog(message, false, Gtk::MessageType::OTHER,
                                          Gtk::ButtonsType::NONE, true);
    if (parent) {
        dialog->set_transient_for(*parent);
    }
    if (!detail.empty()) {
        dialog->set_secondary_text(detail);
    }
    Gtk::Widget* first = nullptr;
    for (size_t i = 0; i < buttons.size(); ++i) {
        // A button's index is its response id. GTK's own responses, such as closing the window,
        // are negative and can't be mistaken for one.
        Gtk::Widget* button = dialog->add_button(buttons[i], static_cast<int>(i));
        first = first ? first : button;
    }
    if (accessory) {
        dialog->get_message_area()->append(*accessory);
    }
    if (first && firstButton) {
        firstButton(*first);
    }
    // Enter, also from a field that activates the default, answers with the first button.
    dialog->set_default_response(0);
    return dialog;
}

void Alert::show(Gtk::Window* parent, Answer answer) const {
    Gtk::MessageDialog* dialog = makeDialog(parent);
    Gtk::Entry* entry = nullptr;
    if (field) {
        entry = Gtk::make_managed<Gtk::Entry>();
        entry->set_text(*field);
        entry->set_placeholder_text(placeholder);
        entry->set_size_request(fieldWidth, -1);
        entry->set_activates_default(true);
        dialog->get_message_area()->append(*entry);
    }
    // The handler holds copies and no pointer to the Alert, which may be gone by the time the user
    // answers.
    dialog->signal_response().connect([dialog, entry, answer](int response) {
        const std::string text = entry ? entry->get_text().raw() : std::string();
        dismiss(dialog);
        if (answer) {
            answer(response >= 0 ? response : -1, text);
        }
    });
    Dialogs::ask(GTK_WINDOW(dialog->gobj()), [entry] {
        if (entry) {
            entry->grab_focus();
        }
    });
}

void Alert::ask(Gtk::Window* parent, Check check) const {
    Gtk::MessageDialog* dialog = makeDialog(parent);
    auto* layout = Gtk::make_managed<Gtk::Grid>();
    layout->set_row_spacing(6);
    layout->set_column_spacing(8);
    layout->set_size_request(gridWidth, -1);
    std::vector<Gtk::Entry*> entries;
    for (size_t i = 0; i < grid.size(); ++i) {
        auto* label = Gtk::make_managed<Gtk::Label>(grid[i].label);
        label->set_xalign(1);
        auto* entry = Gtk::make_managed<Gtk::Entry>();
        entry->set_text(grid[i].text);
        entry->set_size_request(fieldWidth, -1);
        entry->set_activates_default(true);
        layout->attach(*label, 0, static_cast<int>(i));
        layout->attach(*entry, 1, static_cast<int>(i));
        entries.push_back(entry);
    }
    auto* error = Gtk::make_managed<Gtk::Label>();
    error->set_xalign(0);
    error->set_wrap(true);
    error->add_css_class("error"); // the theme's red
    Pango::AttrList small;
    // Pango counts sizes in units of 1/PANGO_SCALE point, so this is 11 points.
    auto size = Pango::Attribute::create_attr_size(11 * PANGO_SCALE);
    small.insert(size);
    error->set_attributes(small);
    // The row after the last field: with 3 fields in rows 0 to 2, the error goes in row 3, under
    // the entries.
    layout->attach(*error, 1, static_cast<int>(grid.size()));
    dialog->get_message_area()->append(*layout);
    dialog->signal_response().connect([dialog, entries, error, check](int response) {
        std::vector<std::string> texts;
        for (Gtk::Entry* entry : entries) {
            texts.push_back(entry->get_text().raw());
        }
        const int button = response >= 0 ? response : -1;
        // The check also runs for a closed dialog, with -1 as the button, so it must expect that
        // value.
        std::optional<std::string> problem = check ? check(button, texts) : std::nullopt;
        // A dialog closed by its window's close button can't stay.
        if (problem && button >= 0) {
            error->set_text(*problem);
            // The dialog stays up with the typed texts kept, and the next response is checked
            // afresh.
            return;
        }
        dismiss(dialog);
    });
    Dialogs::ask(GTK_WINDOW(dialog->gobj()), [entries] {
        if (!entries.empty()) {
            entries.front()->grab_focus();
        }
    });
}

} // namespace zezezir
