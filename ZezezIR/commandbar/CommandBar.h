#pragma once

#include "ZezezIR/commandbar/CommandSearch.h"

#include <gtkmm/box.h>
#include <gtkmm/entry.h>
#include <gtkmm/listbox.h>
#include <gtkmm/scrolledwindow.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zezezir {

class BrowserWindow;
class Tab;

// The floating search panel over a browser window: one field above a ranked list of
// commands, open tabs, bookmarks, history and the typed address. At most one exists; it is
// an overlay inside its window (GTK can't place windows), made afresh at every opening.
class CommandBar final : public Gtk::Box {
public:
    // Opens a new bar over the window, or closes the bar already showing there.
    static void show(BrowserWindow& window);
    // The bar made last; none before the first opening. Kept after it closes.
    static CommandBar* shared();

    explicit CommandBar(BrowserWindow& window);
    ~CommandBar() override;

    // Recomputes the rows for the query and selects the first; nothing when the window is
    // gone.
    void search(const std::string& query);
    const std::vector<CommandSearch::Item>& items() const { return rows; }
    // The selected row; -1 for none.
    int selectedRow() const;
    // Closes the bar, brings its window forward and runs the selected row; nothing (and
    // the bar stays) without one.
    void runSelected();
    void close();
    bool showing() const { return open; }
    Gtk::Entry& field() { return entry; }
    // Whether the field has the window's keyboard focus.
    bool typing() const;
    BrowserWindow* window() const;

private:
    void place();
    // Takes the closed bar out of its window.
    void detach();
    void select(int row);
    void run(const CommandSearch::Item& item);

    BrowserWindow* browser; // not owned; checked against BrowserWindow::all() before use
    std::vector<CommandSearch::Item> rows;
    // The tabs the rows point at (TabInfo::ref), with their windows.
    std::vector<std::pair<BrowserWindow*, std::weak_ptr<Tab>>> tabRefs;
    bool open = false;
    Gtk::Entry entry;
    Gtk::ScrolledWindow scroller;
    Gtk::ListBox list;
    std::vector<sigc::connection> windowWatches;
};

} // namespace zezezir
