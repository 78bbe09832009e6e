#include "ZezezIR/window/PageSheet.h"

#include <glibmm/main.h>
#include <gtk/gtk.h>
#include <gtkmm/box.h>
#include <gtkmm/entry.h>
#include <gtkmm/messagedialog.h>
#include <gtkmm/window.h>

#include <memory>

namespace zezezir::PageSheet {

namespace {

constexpr int kFirstButton = 1000; // response ids follow the button order
constexpr const char* kFieldName = "sheet-field";

// A menu shown in `root` (the page's own, a popover of the toolbar); nullptr when none is.
GtkWidget* shownMenu(GtkWidget* root) {
    if (GTK_IS_POPOVER(root) && gtk_widget_get_mapped(root)) {
        return root;
    }
    for (GtkWidget* child = gtk_widget_get_first_child(root); child;
         child = gtk_widget_get_next_sibling(child)) {
        if (GtkWidget* menu = shownMenu(child)) {
            return menu;
        }
    }
    return nullptr;
}

// Presents the sheet once no menu of the window is shown: the keys the user presses for a
// menu (Down, Return) must never answer a question that came up meanwhile.
void presentAfterMenus(Gtk::Window& parent, Gtk::MessageDialog* dialog, Gtk::Entry* entry) {
    GtkWidget* menu = shownMenu(GTK_WIDGET(parent.gobj()));
    if (!menu) {
        dialog->present();
        if (entry) {
            entry->grab_focus();
        }
        return;
    }
    struct Waiting {
        Gtk::Window* parent;
        GtkWidget* dialog; // weak: gone with its window
        Gtk::MessageDialog* sheet;
        Gtk::Entry* entry;
    };
    auto* waiting = new Waiting{&parent, GTK_WIDGET(dialog->gobj()), dialog, entry};
    g_object_add_weak_pointer(G_OBJECT(waiting->dialog),
                              reinterpret_cast<gpointer*>(&waiting->dialog));
    g_signal_connect_data(
        menu, "unmap", G_CALLBACK(+[](GtkWidget* menu, gpointer data) {
            g_signal_handlers_disconnect_by_data(menu, data); // once
            // After the menu's own handling of the key that closed it.
            g_idle_add_full(
                G_PRIORITY_DEFAULT_IDLE,
                [](gpointer data) {
                    auto* waiting = static_cast<Waiting*>(data);
                    if (waiting->dialog) {
                        g_object_remove_weak_pointer(G_OBJECT(waiting->dialog),
                                                     reinterpret_cast<gpointer*>(&waiting->dialog));
                        presentAfterMenus(*waiting->parent, waiting->sheet, waiting->entry);
                    }
                    delete waiting;
                    return G_SOURCE_REMOVE;
                },
                data, nullptr);
        }),
        waiting, nullptr, GConnectFlags(0));
}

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
        entry->set_activates_default(true);
        dialog->get_message_area()->append(*entry);
    }
    auto answered = std::make_shared<bool>(false);
    dialog->signal_response().connect([dialog, entry, done, answered](int response) {
        if (*answered) {
            return;
        }
        *answered = true;
        const int choice = response >= kFirstButton ? response - kFirstButton : -1;
        const std::string text = entry ? entry->get_text().raw() : std::string();
        dialog->hide();
        // Not from inside the dialog's own signal.
        Glib::signal_idle().connect_once([dialog] { delete dialog; });
        done(choice, text);
    });
    presentAfterMenus(parent, dialog, entry);
    return dialog;
}

} // namespace zezezir::PageSheet
