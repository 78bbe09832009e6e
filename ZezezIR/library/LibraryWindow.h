#pragma once

#include "ObletCore/library/NotificationHub.h"
#include "ZezezIR/library/LibraryRows.h"

#include <giomm/simpleactiongroup.h>
#include <gtkmm/applicationwindow.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/columnview.h>
#include <gtkmm/multiselection.h>
#include <gtkmm/popovermenu.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/searchentry.h>
#include <gtkmm/stringlist.h>
#include <gtkmm/togglebutton.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zezezir {

// The one library window: the history, the bookmarks or the tab archive in a table,
// narrowed by a search text, with a context menu ("library.*" actions) that opens,
// copies, edits, moves and removes the picked rows. Removed bookmarks come back with
// Ctrl+Z (or Edit ▸ Undo while the window is in front).
class LibraryWindow final : public Gtk::ApplicationWindow {
public:
    using Kind = LibraryRows::Kind;
    using Action = LibraryRows::Action;

    // The window, made on first use and kept until the process ends.
    static LibraryWindow& shared();
    // Shows that list (the search text stays) and brings the window to the front.
    static LibraryWindow& show(Kind kind);

    LibraryWindow();
    ~LibraryWindow() override;

    // Rebuilds the rows from the stores for the list and search text.
    void reload();
    void setQuery(const std::string& text);

    Kind kind() const { return shownKind; }
    const std::vector<LibraryRows::Row>& rows() const { return shown; }
    // The rows an action acts on (see LibraryRows::picked).
    std::vector<std::size_t> picked() const;
    // Runs one action of the context menu on the picked rows.
    void run(Action action);
    // Puts the last removed bookmarks back; false when there is nothing to undo, or the
    // focus is in a text field (which has its own undo).
    bool undo();
    // The name of what undo() would undo; none when nothing.
    std::optional<std::string> undoName() const;

    Gtk::ColumnView& table() { return columnView; }
    Glib::RefPtr<Gtk::MultiSelection> selection() const { return model; }
    Gtk::PopoverMenu& contextMenu() { return popover; }
    // The items of the context menu as last opened.
    const std::vector<LibraryRows::MenuItem>& menuItems() const { return lastMenu; }

private:
    struct Undo {
        std::string name;
        std::vector<LibraryRows::Removed> removed;
    };

    void build();
    void buildTable();
    void setKind(Kind kind);
    // The row under a point of the table; none over the header or empty space.
    std::optional<unsigned> rowAt(double x, double y);
    void openContextMenu(double x, double y);
    void openRows(Action action);
    void copyAddresses();
    void editBookmark();
    // reload() for a store's change notice, which comes a turn after the change: the rows
    // selected stay selected by their address (a moved bookmark among them).
    void reloadKeepingSelection();
    void move(int offset);
    void removeRows();

    Kind shownKind = Kind::history;
    std::string query;
    std::vector<LibraryRows::Row> shown;
    std::optional<unsigned> clickedRow; // under a right click or double click
    std::vector<LibraryRows::MenuItem> lastMenu;
    std::vector<Undo> undos; // newest last
    oblet::NotificationHub::Observation bookmarksChanged;
    // Lets a dialog that answers after the window went away tell it is gone.
    std::shared_ptr<LibraryWindow*> self;

    Gtk::Box layout{Gtk::Orientation::VERTICAL};
    Gtk::Box topBar{Gtk::Orientation::HORIZONTAL};
    Gtk::Box switcher{Gtk::Orientation::HORIZONTAL};
    std::array<Gtk::ToggleButton, 3> kindButtons;
    Gtk::Button clearData{"Clear Browsing Data…"};
    Gtk::SearchEntry search;
    Gtk::ScrolledWindow scroller;
    Glib::RefPtr<Gtk::StringList> store; // one empty item per row; cells read `shown`
    Glib::RefPtr<Gtk::MultiSelection> model;
    Gtk::ColumnView columnView;
    Glib::RefPtr<Gtk::ColumnViewColumn> detailColumn;
    Gtk::PopoverMenu popover;
    Glib::RefPtr<Gio::SimpleActionGroup> actions;
};

} // namespace zezezir
