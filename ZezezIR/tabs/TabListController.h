#pragma once

#include <sigc++/connection.h>

#include <memory>
#include <vector>

namespace Gtk {
class Box;
class Label;
class ListBox;
class MessageDialog;
class Popover;
class ScrolledWindow;
class SearchEntry;
class Widget;
} // namespace Gtk

namespace zezezir {

class BrowserWindow;
class Tab;

// The all-tabs popover of a browser window: the current Space's tabs with a search that
// reaches every Space of the window, a menu per row, reordering by drag while unfiltered,
// and buttons for a new tab, a private window, the recently closed tabs and closing all.
// One per process: opening it for a window closes it elsewhere. Main thread.
class TabListController final {
public:
    static TabListController& shared();

    // Opens the list of the window's tabs on `relativeTo` with an empty search, or closes it
    // when it is open for that window already.
    void show(BrowserWindow& window, Gtk::Widget& relativeTo);
    bool shown() const;
    // The tabs the list shows, in row order.
    std::vector<std::shared_ptr<Tab>> listed() const { return rows; }
    // The listed window; none when the list is closed or its window went.
    BrowserWindow* window() const;
    void close();
    // Selects the tab in the list's window and closes the list, as a click on its row does.
    void pick(const std::shared_ptr<Tab>& tab);
    // Refills the list from the window and the search text.
    void reload();
    // A row's close button: closes the tab; the list closes with the window.
    void closeRow(const std::shared_ptr<Tab>& tab);
    // "Close All…": asks before the window closes its unpinned visible tabs.
    void closeAll();
    // Drops a listed tab before row `index` of the list; false when it can't move there (a
    // filtered list, a tab not listed).
    bool drop(const std::shared_ptr<Tab>& tab, int index);

    // The window's tabs changed: an open list of it reloads soon.
    static void tabsChanged(BrowserWindow& window);
    // The window is going away: a list on it closes and leaves it.
    static void windowGone(BrowserWindow& window);

    // Parts, for tests: none while the list has never been shown.
    Gtk::Popover* popover() const { return pop; }
    Gtk::SearchEntry* searchField() const { return search; }
    Gtk::ListBox* list() const { return table; }
    Gtk::Label* titleLabel() const { return title; }
    Gtk::Label* emptyLabel() const { return empty; }
    Gtk::MessageDialog* closeAllAlert() const { return alert; }

private:
    TabListController() = default;
    void build();
    void buildRow(const std::shared_ptr<Tab>& tab);
    void showClosed(Gtk::Widget& button);
    void newTab();
    void newPrivate();
    void dismissAlert();
    // A reload at the next idle, once.
    void reloadSoon();

    BrowserWindow* browser = nullptr; // held weakly through `alive`
    std::weak_ptr<bool> alive;
    std::vector<std::shared_ptr<Tab>> rows;
    sigc::connection pendingReload, pendingScroll;
    // Widgets, made once and kept for the process; the popover owns the rest.
    Gtk::Popover* pop = nullptr;
    Gtk::SearchEntry* search = nullptr;
    Gtk::ListBox* table = nullptr;
    Gtk::ScrolledWindow* scroller = nullptr;
    Gtk::Label* title = nullptr;
    Gtk::Label* empty = nullptr;
    Gtk::MessageDialog* alert = nullptr; // the "Close All…" question while it is open
};

} // namespace zezezir
