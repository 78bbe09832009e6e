#pragma once

#include "ObletCore/library/Boost.h"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/entry.h>
#include <gtkmm/grid.h>
#include <gtkmm/label.h>
#include <gtkmm/listview.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/singleselection.h>
#include <gtkmm/stringlist.h>
#include <gtkmm/textview.h>
#include <gtkmm/window.h>

#include <optional>
#include <string>

namespace zezezir {

// The editor of the user's Boosts: the list on the left, the form of the one being edited
// on the right. It changes the store only through BoostInjector::save and ::remove, which
// reload the open pages of the sites concerned. Closing it only hides it.
class BoostsWindow final : public Gtk::Window {
public:
    // The one window, made on first use.
    static BoostsWindow& shared();

    BoostsWindow();

    // Chooses what to edit (BoostForm::choose), reloads the list and brings the window up.
    void show(const std::optional<std::string>& site);
    // Saves the form's Boost unless its site is refused (then the status says so).
    void saveBoost();
    // A new blank Boost in the form, the site field focused.
    void newBoost();
    // Removes the edited Boost (without asking) and shows the first one, or a blank one.
    void deleteBoost();

    // The Boost the form describes; none before anything was shown.
    std::optional<oblet::Boost> draft() const;
    const std::optional<oblet::Boost>& edited() const { return editing; }

    // The widgets the tests drive and read.
    Gtk::Entry& siteField() { return site; }
    Gtk::Entry& nameField() { return name; }
    Gtk::CheckButton& enabledBox() { return enabled; }
    Gtk::TextView& cssView() { return css; }
    Gtk::TextView& jsView() { return js; }
    Gtk::Button& saveButton() { return save; }
    std::string statusText() const { return status.get_text(); }
    // The rows' labels, in list order.
    std::vector<std::string> rowLabels() const;
    // The selected row; none when no row is selected.
    std::optional<std::size_t> selectedRow() const;
    void selectRow(std::size_t index);

private:
    void build();
    Gtk::Box& editor(const char* title, Gtk::TextView& view);
    void edit(const oblet::Boost& boost);
    void reloadRows();
    void selectEdited();
    void selectionChanged();

    Gtk::ListView table;
    Glib::RefPtr<Gtk::StringList> rows;
    Glib::RefPtr<Gtk::SingleSelection> selection;
    Gtk::Entry site;
    Gtk::Entry name;
    Gtk::CheckButton enabled{"On"};
    Gtk::TextView css;
    Gtk::TextView js;
    Gtk::Label status;
    Gtk::Button save{"Save"};
    std::optional<oblet::Boost> editing;
    bool selecting = false; // the window itself is changing the selection
};

} // namespace zezezir
