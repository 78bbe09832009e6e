/*
 * Settles which quality of a stream to take and hands it to the callback. A saved preference that
 * yields a choice answers before the function returns; otherwise a modal dialog asks, and the
 * answer comes later from its response handler.
 */
#include "ZezezIR/media/MediaFlow.h"

#include "ObletCore/library/Prefs.h"
#include "ZezezIR/app/Dialogs.h"

#include <glibmm/main.h>
#include <gtkmm/dropdown.h>
#include <gtkmm/messagedialog.h>
#include <gtkmm/stringlist.h>

namespace zezezir::MediaFlow {

void chooseVariant(const std::vector<oblet::M3u8::Variant>& variants, double duration,
                   GtkWindow* window, ChoiceDone done) {
    const std::string preference =
        oblet::Prefs::shared().d().string(oblet::Prefs::kDefaultQuality).value_or("ask");
    if (auto choice = preset(variants, duration, preference)) {
        done(std::move(choice));
        return;
    }
    // The quality sheet: one entry per quality, best first, the first selected.
    auto* dialog = new Gtk::MessageDialog(kChooseQuality, false, Gtk::MessageType::OTHER,
                                          Gtk::ButtonsType::NONE, true);
    if (window) {
        dialog->set_transient_for(*Glib::wrap(window));
    }
    std::vector<Glib::ustring> titles;
    // Titles keep the order of the variants, so the selected row is also the index into them.
    for (const auto& variant : variants) {
        titles.push_back(entryTitle(variant, duration));
    }
    auto* menu = Gtk::make_managed<Gtk::DropDown>(Gtk::StringList::create(titles));
    menu->set_size_request(300, 26);
    menu->set_selected(0);
    dialog->get_message_area()->append(*menu);
    dialog->add_button("Continue", 0);
    dialog->add_button("Cancel", 1);
    dialog->set_default_response(0);
    dialog->signal_response().connect([dialog, menu, variants, duration, done](int response) {
        std::optional<Choice> choice;
        const auto index = menu->get_selected();
        // Closing the dialog gives another response than 0 and counts as Cancel, passing on an
        // empty choice. The bound also rejects GTK's "nothing selected" position.
        if (response == 0 && index < variants.size()) {
            choice = Choice{variants[index], estimate(duration, variants[index].bandwidth)};
        }
        dialog->hide();
        // Deletion waits for the idle because the dialog is still emitting this signal and owns
        // the running handler.
        Glib::signal_idle().connect_once([dialog] { delete dialog; });
        done(std::move(choice));
    });
    Dialogs::ask(GTK_WINDOW(dialog->gobj()));
}

} // namespace zezezir::MediaFlow
