#include "ZezezIR/downloads/Alert.h"

#include <glibmm/main.h>
#include <gtkmm/button.h>
#include <gtkmm/entry.h>
#include <gtkmm/messagedialog.h>

namespace zezezir {

void Alert::show(Gtk::Window* parent, Answer answer) const {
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
        Gtk::Widget* button = dialog->add_button(buttons[i], static_cast<int>(i));
        first = first ? first : button;
    }
    if (accessory) {
        dialog->get_message_area()->append(*accessory);
    }
    if (first && firstButton) {
        firstButton(*first);
    }
    dialog->set_default_response(0);
    Gtk::Entry* entry = nullptr;
    if (field) {
        entry = Gtk::make_managed<Gtk::Entry>();
        entry->set_text(*field);
        entry->set_placeholder_text(placeholder);
        entry->set_size_request(fieldWidth, -1);
        entry->set_activates_default(true);
        dialog->get_message_area()->append(*entry);
    }
    dialog->signal_response().connect([dialog, entry, answer](int response) {
        const std::string text = entry ? entry->get_text().raw() : std::string();
        dialog->hide();
        Glib::signal_idle().connect_once([dialog] { delete dialog; });
        if (answer) {
            answer(response >= 0 ? response : -1, text);
        }
    });
    dialog->show();
    if (entry) {
        entry->grab_focus();
    }
}

} // namespace zezezir
