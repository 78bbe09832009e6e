// The dialog of clearing browsing data: the period, four boxes with their explanations,
// and "Clear" enabled while at least one box is on.
#include "ZezezIR/settings/ClearData.h"

#include "ObletCore/library/History.h"
#include "ZezezIR/downloads/Alert.h"
#include "ZezezIR/downloads/DownloadManager.h"
#include "ZezezIR/settings/SettingsChoices.h"

#include <gtkmm/box.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/dropdown.h>
#include <gtkmm/label.h>
#include <gtkmm/messagedialog.h>
#include <gtkmm/stringlist.h>

#include <algorithm>

namespace zezezir::ClearData {

namespace {

constexpr int kWidth = 320;
constexpr int kNoteWidth = 300;

// A checkbox with its explanation under it; on only when meant to be on and enabled.
Gtk::CheckButton& box(Gtk::Box& column, const std::string& title, const std::string& note, bool on,
                      bool enabled) {
    auto* block = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 1);
    auto* check = Gtk::make_managed<Gtk::CheckButton>(title);
    // A disabled box is forced off, because the user couldn't untick it and its state would still
    // reach `what`.
    check->set_active(on && enabled);
    check->set_sensitive(enabled);
    auto* label = Gtk::make_managed<Gtk::Label>(note);
    label->set_wrap(true);
    label->set_xalign(0);
    label->set_max_width_chars(40);
    label->set_size_request(kNoteWidth, -1);
    label->add_css_class("dim-label");
    label->add_css_class("caption");
    label->set_halign(Gtk::Align::START);
    block->append(*check);
    block->append(*label);
    column.append(*block);
    return *check;
}

// The count serves twice in `ask`: it is shown in the note, and zero disables the box.
std::size_t finishedDownloads() {
    const auto list = DownloadManager::shared().engine().downloads();
    return std::size_t(std::count_if(list.begin(), list.end(), [](const oblet::Download& d) {
        return d.status == oblet::DlStatus::completed;
    }));
}

} // namespace

// Searches the open windows instead of keeping a pointer, which could outlive the dialog. A match
// is a visible message dialog whose text equals `kMessage` byte for byte, so the dialog must go on
// being shown with that constant as its text.
Gtk::Window* dialog() {
    for (Gtk::Window* window : Gtk::Window::list_toplevels()) {
        auto* alert = dynamic_cast<Gtk::MessageDialog*>(window);
        if (alert && alert->get_visible() && alert->property_text().get_value().raw() == kMessage) {
            return alert;
        }
    }
    return nullptr;
}

void ask(Gtk::Window* parent) {
    auto* column = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 8);
    column->set_size_request(kWidth, -1);
    column->set_halign(Gtk::Align::START);

    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
    auto titles = Gtk::StringList::create({});
    for (const auto& range : kRanges) {
        titles->append(range.title);
    }
    auto* period = Gtk::make_managed<Gtk::DropDown>(titles);
    // Starts on the last entry, "all time", at index 4 - 1 = 3. The titles were added in the order
    // of `kRanges`, so the selected position can go to `since` as an index.
    period->set_selected(guint(kRanges.size() - 1));
    row->append(*Gtk::make_managed<Gtk::Label>("Clear:"));
    row->append(*period);
    column->append(*row);

    const std::size_t finished = finishedDownloads();
    // This order must stay history, cookies, cache, downloads: `what` maps positions to bits, so
    // swapping two boxes would clear the wrong data.
    const std::array<Gtk::CheckButton*, 4> boxes = {
        &box(*column, "Browsing history",
             historyNote(oblet::History::shared().entries().size(), SettingsChoices::userLocale()),
             true, true),
        &box(*column, "Cookies and site data", "You'll be signed out of websites", true, true),
        &box(*column, "Cached images and files",
             "Sites may load more slowly the next time you visit", true, true),
        &box(*column, "Finished downloads list", downloadsNote(finished), false, finished > 0),
    };
    // Reads the checkboxes when called, so the same lambda serves both the button's state and the
    // final choice.
    auto states = [boxes] {
        std::array<bool, 4> on{};
        for (std::size_t i = 0; i < boxes.size(); ++i) {
            on[i] = boxes[i]->get_active();
        }
        return on;
    };

    Alert alert{kMessage, kDetail, {"Clear", "Cancel"}};
    alert.accessory = column;
    // Sets the button once for the starting state, then again after each toggle, since any box can
    // be the last one turned off.
    alert.firstButton = [boxes, states](Gtk::Widget& clear) {
        clear.set_sensitive(clearEnabled(states()));
        for (Gtk::CheckButton* check : boxes) {
            check->signal_toggled().connect(
                [&clear, states] { clear.set_sensitive(clearEnabled(states())); });
        }
    };
    // Button 0 is "Clear", the first title above; any other answer leaves the data alone. The
    // period is counted back from the answer, not from the opening of the dialog: "the last hour"
    // answered at 15:10 starts at 14:10.
    alert.show(parent, [period, states](int button, const std::string&) {
        if (button != 0) {
            return;
        }
        perform(what(states()), since(period->get_selected(), oblet::LibraryDate::now()), [] {});
    });
}

} // namespace zezezir::ClearData
