/*
 * Builds a modal question, wires its answer to a callback and frees itself once answered. The
 * response id carries the chosen button, a shared flag drops further responses, and deletion waits
 * for the next idle.
 */
#include "ZezezIR/window/PageSheet.h"

#include "ZezezIR/app/Dialogs.h"

#include <glibmm/main.h>
#include <gtkmm/box.h>
#include <gtkmm/entry.h>
#include <gtkmm/messagedialog.h>
#include <gtkmm/window.h>

#include <memory>

namespace zezezir::PageSheet {

namespace {

// GTK's own response ids are negative, so ids from 1000 up can't be mistaken for a close.
constexpr int kFirstButton = 1000; // response ids follow the button order
constexpr const char* kFieldName = "sheet-field";

} // namespace

Gtk::MessageDialog* show(Gtk::Window& parent, const std::string& message, const std::string& detail,
                         const std::vector<std::string>& buttons, Done done,
                         std::optional<std::string> field) {
    auto* dialog = new Gtk::MessageDialog(parent, message, false, Gtk::MessageType::QUESTION,
                                          Gtk::ButtonsType::NONE, true);
    if (!detail.empty()) {
        dialog->set_secondary_text(detail);
    }
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        dialog->add_button(buttons[i], kFirstButton + int(i));
    }
    dialog->set_default_response(kFirstButton);
    Gtk::Entry* entry = nullptr;
    if (field) {
        entry = Gtk::make_managed<Gtk::Entry>();
        entry->set_name(kFieldName);
        entry->set_text(*field);
        entry->set_size_request(280, 24);
        // Enter in the field then gives the default response, which is the first button.
        entry->set_activates_default(true);
        dialog->get_message_area()->append(*entry);
    }
    auto answered = std::make_shared<bool>(false);
    dialog->signal_response().connect([dialog, entry, done, answered](int response) {
        if (*answered) {
            return;
        }
        *answered = true;
        // 1002 gives choice 2; GTK's delete event, -4, gives -1.
        const int choice = response >= kFirstButton ? response - kFirstButton : -1;
        // Read now, because the entry goes when the dialog is deleted.
        const std::string text = entry ? entry->get_text().raw() : std::string();
        dialog->hide();
        // Not from inside the dialog's own signal.
        Glib::signal_idle().connect_once([dialog] { delete dialog; });
        done(choice, text);
    });
    Dialogs::ask(GTK_WINDOW(dialog->gobj()), [entry] {
        if (entry) {
            entry->grab_focus();
        }
    });
    // The caller doesn't own the pointer: it dangles once the sheet has been answered and the idle
    // has run.
    return dialog;
}

} // namespace zezezir::PageSheet
