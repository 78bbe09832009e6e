#pragma once

#include "ObletCore/download/Download.h"
#include "ZezezIR/downloads/DownloadRow.h"
#include "ZezezIR/downloads/DownloadsList.h"

#include <giomm/liststore.h>
#include <giomm/simpleactiongroup.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/listview.h>
#include <gtkmm/multiselection.h>
#include <gtkmm/popovermenu.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/searchentry.h>
#include <gtkmm/togglebutton.h>
#include <gtkmm/window.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zezezir {

class DownloadManager;

// The one downloads window: every download of the engine, narrowed by a filter and a
// search text, with the commands of its context menu ("dl.*" actions) and bottom bar.
// It never changes a record: commands go to the engine, whose next report comes back
// through reload().
class DownloadsWindow final : public Gtk::Window {
public:
    using Filter = DownloadsList::Filter;
    using MenuItem = DownloadsList::MenuItem;

    // The window of DownloadManager::shared().
    static DownloadsWindow& shared();

    explicit DownloadsWindow(DownloadManager& manager);
    ~DownloadsWindow() override;

    // Reloads from the manager's list and brings the window to the front.
    void show();
    // Takes a new list. While hidden only the list is kept; shown, the rows are
    // refreshed in place when they are the same records in the same order (the
    // selection stays), else rebuilt with the same records selected.
    void reload(const std::vector<oblet::Download>& list);

    void setFilter(Filter filter);
    void setQuery(const std::string& text);

    // The records a command acts on: the clicked row alone when it is not selected,
    // else the selection.
    std::vector<oblet::Download> selected() const;
    // Runs one context-menu command on the records given, by default on selected().
    void run(MenuItem item);
    void run(MenuItem item, const std::vector<oblet::Download>& records);
    // The records the open (or last) context menu acts on: those of the moment it
    // opened, whatever the list did since; empty when no menu is open.
    const std::vector<oblet::Download>& menuRecords() const { return menuTargets; }
    // The completed record's file in the file manager, else its folder.
    void reveal(const oblet::Download& d);
    // Computes the record's digests off the main thread and shows them with a field to
    // compare a pasted checksum.
    void checksum(const oblet::Download& d);

    // Replaces how a download's page opens. By default it opens in a new tab of the front
    // browser window, or in a new window when none is open.
    void setOpenPage(std::function<void(const std::string& url)> handler);

    const std::vector<oblet::Download>& rows() const { return shown; }
    std::string summaryText() const { return summary.get_text(); }
    Gtk::ListView& list() { return listView; }
    Gtk::PopoverMenu& menu() { return contextMenu; }
    Glib::RefPtr<Gtk::MultiSelection> selection() const { return model; }

private:
    void build();
    void setupActions();
    void filterChosen(int index);
    void applyRows(std::vector<oblet::Download> rows);
    void rowButton(const oblet::Download& d);
    void openContextMenu(unsigned position, double x, double y, Gtk::Widget& row);
    void openFile(const std::vector<oblet::Download>& records);
    void showInFolder(const std::vector<oblet::Download>& records);
    void confirmTrash(const std::vector<oblet::Download>& records);
    void askRename(const oblet::Download& d);
    void askNewLink(const oblet::Download& d);
    void openPage(const std::vector<oblet::Download>& records);
    void showDigests(const oblet::Download& d, std::string md5, std::string sha256);
    void updateTitle();

    DownloadManager& manager;
    std::vector<oblet::Download> all; // the engine's order, newest first
    std::vector<oblet::Download> shown;
    Filter filter = Filter::all;
    std::string query;
    std::optional<unsigned> clickedRow; // under the pointer for a context menu or double-click
    // Taken when the context menu opens: a reload while it is open re-sorts the rows and
    // the selection, and its command must still reach the records it was opened for.
    std::vector<oblet::Download> menuTargets;
    std::function<void(const std::string&)> openPageHandler;
    // Lets work that ends after the window went away (checksums) tell it is gone.
    std::shared_ptr<DownloadsWindow*> self;

    Gtk::Box layout{Gtk::Orientation::VERTICAL};
    Gtk::Box topBar{Gtk::Orientation::HORIZONTAL};
    Gtk::Box filterButtons{Gtk::Orientation::HORIZONTAL};
    std::vector<std::unique_ptr<Gtk::ToggleButton>> filterToggles;
    Gtk::SearchEntry search;
    Gtk::ScrolledWindow scroller;
    Glib::RefPtr<Gio::ListStore<DownloadItem>> store;
    std::vector<Glib::RefPtr<DownloadItem>> items; // parallel to `shown`
    Glib::RefPtr<Gtk::MultiSelection> model;
    Gtk::ListView listView;
    Gtk::PopoverMenu contextMenu;
    Gtk::Box bottomBar{Gtk::Orientation::HORIZONTAL};
    Gtk::Button resumeAll{"Resume All"};
    Gtk::Button pauseAll{"Pause All"};
    Gtk::Button retryFailed{"Retry Failed"};
    Gtk::Button clearFinished{"Clear Finished"};
    Gtk::Label summary;
    Gtk::Button openFolder{"Open Folder"};
    Glib::RefPtr<Gio::SimpleActionGroup> actions;
};

} // namespace zezezir
