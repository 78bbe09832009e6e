/*
 * Runs the dialogs that create, edit and delete Spaces, and the menu that leads to them. At most
 * one edit sheet and one delete question are held at a time, in two file-wide slots that the
 * response handlers empty before they act. Answers come after the opening function has returned,
 * so handlers keep copies of the Space or its id and look up the store and the windows afresh.
 * Changes go to the shared Spaces store first when cookies are switched, so that tabs wake on the
 * new store, but last on deletion, after the tabs have closed.
 */
#include "ZezezIR/window/SpaceEditor.h"

#include "ObletCore/library/Spaces.h"
#include "ZezezIR/tabs/ClosureMenu.h"
#include "ZezezIR/window/BrowserWindow.h"
#include "ZezezIR/window/SymbolIcon.h"

#include <glibmm/main.h>
#include <gtkmm/box.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/dropdown.h>
#include <gtkmm/entry.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/listitem.h>
#include <gtkmm/messagedialog.h>
#include <gtkmm/signallistitemfactory.h>
#include <gtkmm/stringlist.h>
#include <gtkmm/stringobject.h>

#include <algorithm>
#include <memory>

namespace zezezir::SpaceEditor {

namespace {

// Stands in when the drop-down's selection is outside kSymbols, as GTK's invalid position is when
// nothing is selected.
constexpr std::string_view kFallbackSymbol = "circle.fill";

// Also serves as the sign that a sheet awaits its answer: the response handler does nothing when
// this is empty.
std::unique_ptr<Sheet> openSheet;
std::unique_ptr<Gtk::MessageDialog> openDelete;

// A dialog can't be freed inside its own response handler: it goes at the next idle.
template <typename T> void dismiss(std::unique_ptr<T>& slot) {
    if (!slot) {
        return;
    }
    // The pointer is copied out because the slot is emptied before the idle runs. Emptying it at
    // once lets a new sheet take its place while the old dialog still waits to be deleted.
    auto* dialog = slot->dialog;
    dialog->hide();
    Glib::signal_idle().connect_once([dialog] { delete dialog; });
    slot.reset();
}

void dismissDelete() {
    // release and not reset: reset would delete the dialog right here, possibly inside its own
    // response signal.
    if (Gtk::MessageDialog* dialog = openDelete.release()) {
        dialog->hide();
        Glib::signal_idle().connect_once([dialog] { delete dialog; });
    }
}

std::string trimmed(std::string_view text) {
    // Spaces and tabs alone count as blank. A text of nothing else becomes empty, which the
    // callers take as no name given.
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && blank(text.back())) {
        text.remove_suffix(1);
    }
    return std::string(text);
}

Gtk::DropDown* makeSymbolChoice(std::size_t selected) {
    // The list keeps the order of kSymbols, so a selected position can be used directly as an
    // index into it, both here and when the answer is read.
    std::vector<Glib::ustring> names;
    for (std::string_view symbol : oblet::Space::kSymbols) {
        names.emplace_back(std::string(symbol));
    }
    auto choice = Gtk::make_managed<Gtk::DropDown>(Gtk::StringList::create(names));
    auto factory = Gtk::SignalListItemFactory::create();
    // GTK reuses rows: setup makes an empty image once for a row, and bind fills it again for
    // whichever symbol the row shows next.
    factory->signal_setup().connect([](const Glib::RefPtr<Gtk::ListItem>& item) {
        item->set_child(*Gtk::make_managed<Gtk::Image>());
    });
    factory->signal_bind().connect([](const Glib::RefPtr<Gtk::ListItem>& item) {
        auto name = std::dynamic_pointer_cast<Gtk::StringObject>(item->get_item());
        auto* image = dynamic_cast<Gtk::Image*>(item->get_child());
        if (name && image) {
            image->set_from_icon_name(SymbolIcon::iconName(name->get_string().raw()));
            image->set_tooltip_text(name->get_string());
        }
    });
    choice->set_factory(factory);
    choice->set_selected(guint(selected));
    return choice;
}

// Every open window's tabs of the Space wake on its current store.
void rehomeEverywhere(const std::string& id) {
    // Windows and tabs are walked in copies, so the loops hold even if rehoming a tab changes the
    // window's own list.
    const auto windows = BrowserWindow::all();
    for (BrowserWindow* window : windows) {
        const auto tabs = window->tabs();
        for (const auto& tab : tabs) {
            if (tab->space == id) {
                window->rehome(tab);
            }
        }
    }
}

} // namespace

std::size_t symbolIndex(const std::optional<std::string>& symbol, std::size_t spaceCount) {
    const auto& symbols = oblet::Space::kSymbols;
    // A symbol missing from kSymbols is treated like none and falls through to the count.
    if (symbol) {
        auto it = std::find(symbols.begin(), symbols.end(), *symbol);
        if (it != symbols.end()) {
            return std::size_t(it - symbols.begin());
        }
    }
    // New Spaces take the symbols in turn and start over at the end: with 10 symbols, 12 existing
    // Spaces would give index 2.
    return spaceCount % symbols.size();
}

std::string newName(std::string_view typed, std::size_t spaceCount) {
    std::string name = trimmed(typed);
    // With 3 Spaces and a blank entry the name is "Space 4".
    return name.empty() ? "Space " + std::to_string(spaceCount + 1) : name;
}

std::string deleteDetail(std::size_t tabs) {
    if (tabs == 0) {
        return "It has no tabs.";
    }
    return "Its " + std::to_string(tabs) +
           " tabs will close. You can find them in History › Archive.";
}

const Sheet* shown() {
    // Null while no sheet is open. The pointer is borrowed and ends with the answer or with the
    // next call of edit.
    return openSheet.get();
}

Gtk::MessageDialog* shownDelete() {
    return openDelete.get();
}

void edit(const std::optional<oblet::Space>& space, Gtk::Window* window,
          std::function<void(const oblet::Space&)> done) {
    // A sheet still open is dropped unanswered, and its done is not called.
    dismiss(openSheet);
    auto& spaces = oblet::Spaces::shared();
    auto sheet = std::make_unique<Sheet>();
    sheet->dialog =
        window ? new Gtk::MessageDialog(*window, space ? "Edit Space" : "New Space", false,
                                        Gtk::MessageType::OTHER, Gtk::ButtonsType::NONE, true)
               : new Gtk::MessageDialog(space ? "Edit Space" : "New Space", false,
                                        Gtk::MessageType::OTHER, Gtk::ButtonsType::NONE, true);
    Gtk::MessageDialog& dialog = *sheet->dialog;
    dialog.set_secondary_text("A Space keeps its own tabs. Switch between Spaces with "
                              "Alt+1…Alt+9 or at the foot of the sidebar.");
    dialog.add_button("Cancel", Gtk::ResponseType::CANCEL);
    dialog.add_button(space ? "Save" : "Create", Gtk::ResponseType::OK);
    dialog.set_default_response(Gtk::ResponseType::OK);

    auto* stack = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 8);
    stack->set_size_request(310, -1);
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
    // An edited Space starts from its own symbol, a new one from the next in turn.
    sheet->symbol = makeSymbolChoice(
        symbolIndex(space ? std::optional(space->symbol) : std::nullopt, spaces.all().size()));
    sheet->name = Gtk::make_managed<Gtk::Entry>();
    sheet->name->set_text(space ? space->name : "");
    sheet->name->set_placeholder_text("Name");
    sheet->name->set_size_request(220, -1);
    sheet->name->set_activates_default(true);
    row->append(*sheet->symbol);
    row->append(*sheet->name);
    sheet->ownCookies = Gtk::make_managed<Gtk::CheckButton>("Its own cookies and sign-ins");
    // Having a data store is what marks a Space as separate; a new Space starts with the box off.
    sheet->ownCookies->set_active(space && space->dataStore);
    sheet->ownCookies->set_tooltip_text("Sites in this Space don't see the other Spaces' "
                                        "cookies: sign in to a second account here.");
    auto* note = Gtk::make_managed<Gtk::Label>(
        "Sites here don't see the other Spaces' cookies, so you can be signed in to another "
        "account. Turning it off signs this Space out.");
    note->set_wrap(true);
    note->set_max_width_chars(50);
    note->set_xalign(0);
    note->add_css_class("dim-label");
    note->add_css_class("caption");
    stack->append(*row);
    stack->append(*sheet->ownCookies);
    stack->append(*note);
    dialog.get_message_area()->append(*stack);

    // The Space is captured by value, because the caller's reference may be gone by the time the
    // user answers.
    dialog.signal_response().connect([edited = space, done = std::move(done)](int response) {
        if (!openSheet) {
            return;
        }
        const Sheet& answer = *openSheet;
        // The widgets are read before dismiss, which frees the Sheet that answer refers to.
        const std::string typed = answer.name->get_text();
        const guint picked = answer.symbol->get_selected();
        const std::string symbol = picked < oblet::Space::kSymbols.size()
                                       ? std::string(oblet::Space::kSymbols[picked])
                                       : std::string(kFallbackSymbol);
        const bool own = answer.ownCookies->get_active();
        dismiss(openSheet);
        // Cancel and closing the dialog both end here, with nothing stored and done not called.
        if (response != int(Gtk::ResponseType::OK)) {
            return;
        }
        auto& spaces = oblet::Spaces::shared();
        oblet::Space result;
        if (edited) {
            // Starting from the copy keeps the fields this sheet doesn't edit, the id and the data
            // store among them.
            result = *edited;
            result.symbol = symbol;
            // A name cleared to blanks leaves the old name in place; only a new Space gets a
            // numbered one.
            if (auto name = trimmed(typed); !name.empty()) {
                result.name = name;
            }
            spaces.update(result);
        } else {
            result = spaces.add(newName(typed, spaces.all().size()), symbol);
        }
        // Acts only on a real change, so saving a new name or symbol alone doesn't touch the
        // cookies or disturb the tabs.
        if (own != result.dataStore.has_value()) {
            spaces.setSeparate(result.id,
                               own ? oblet::Spaces::Separate::on : oblet::Spaces::Separate::off);
            // Has to follow setSeparate: the tabs are woken on whatever store the Space has at
            // this moment.
            rehomeEverywhere(result.id);
            // setSeparate changed the stored Space, not this copy, so it is read again for done;
            // the copy serves if the lookup finds nothing.
            result = spaces.get(result.id).value_or(result);
        }
        // The callback may be empty, as it is when the menu opens the sheet.
        if (done) {
            done(result);
        }
    });
    // Stored before the dialog is shown, since the handler looks for its sheet in openSheet. The
    // dialog reference stays good: moving the unique_ptr doesn't move the dialog.
    openSheet = std::move(sheet);
    dialog.present();
    openSheet->name->grab_focus();
}

Gtk::PopoverMenu* menu(const oblet::Space& space, BrowserWindow& browser, Gtk::Widget& anchor,
                       double x, double y) {
    ClosureMenu items;
    auto model = Gio::Menu::create();
    // The items may be chosen after the window has gone. Editing then opens a sheet without a
    // parent, while deleting, which needs the window, does nothing.
    std::weak_ptr<bool> alive = browser.lifetime();
    BrowserWindow* window = &browser;
    model->append("Edit Space…", items.item([space, alive, window] {
        edit(space, alive.expired() ? nullptr : window, {});
    }));
    // Enabled from two Spaces up; remove tests the count again, because it may have changed since
    // the menu was built.
    model->append("Delete Space…", items.item(
                                       [space, alive, window] {
                                           if (!alive.expired()) {
                                               remove(space, *window);
                                           }
                                       },
                                       oblet::Spaces::shared().all().size() >= 2));
    return items.popup(model, anchor, x, y);
}

void remove(const oblet::Space& space, BrowserWindow& browser) {
    // The last Space can't go, since windows showing a deleted one need another to switch to.
    if (oblet::Spaces::shared().all().size() < 2) {
        return;
    }
    // Counts over all windows, as the deletion closes the Space's tabs in each of them and not
    // just in the one that asked.
    std::size_t count = 0;
    for (BrowserWindow* window : BrowserWindow::all()) {
        count +=
            std::size_t(std::count_if(window->tabs().begin(), window->tabs().end(),
                                      [&](const auto& tab) { return tab->space == space.id; }));
    }
    // A question still open is withdrawn, so two can't wait for answers at once.
    dismissDelete();
    openDelete = std::make_unique<Gtk::MessageDialog>(
        browser, "Delete the Space “" + space.name + "”?", false, Gtk::MessageType::WARNING,
        Gtk::ButtonsType::NONE, true);
    openDelete->set_secondary_text(deleteDetail(count));
    openDelete->add_button("Cancel", Gtk::ResponseType::CANCEL);
    openDelete->add_button("Delete", Gtk::ResponseType::OK);
    // The window list is read at the answer: a window closed while the question was open is
    // gone by then and never touched.
    openDelete->signal_response().connect([id = space.id](int response) {
        // Runs for either answer and empties the slot; the dialog itself lives until idle, so its
        // handler can finish.
        dismissDelete();
        if (response != int(Gtk::ResponseType::OK)) {
            return;
        }
        auto& spaces = oblet::Spaces::shared();
        const auto windows = BrowserWindow::all();
        for (BrowserWindow* window : windows) {
            // Taken before any tab is closed, as closing the last one can end the window and leave
            // the raw pointer dangling.
            const auto alive = window->lifetime();
            // A window showing the Space moves to the first other one before its tabs close, so it
            // isn't left on a Space that is about to vanish.
            if (window->space() == id) {
                for (const auto& other : spaces.all()) {
                    if (other.id != id) {
                        window->switchSpace(other.id);
                        break;
                    }
                }
            }
            // A copy, because closing tabs shortens the window's own list during the loop.
            const auto tabs = window->tabs();
            for (const auto& tab : tabs) {
                if (alive.expired()) {
                    break; // its last tab closed it
                }
                if (tab->space != id) {
                    continue;
                }
                if (tab->pinned) {
                    window->setPinned(tab, false);
                }
                window->closeTab(tab, false);
            }
        }
        // Comes last, so the tabs being closed still belong to a Space the store knows.
        spaces.remove(id);
    });
    openDelete->present();
}

} // namespace zezezir::SpaceEditor
