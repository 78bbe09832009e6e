/*
 * Shows the downloads in a window and turns clicks, menu choices and buttons into engine commands.
 * reload takes in the engine's list; while the window is visible it also arranges the rows and
 * passes them to applyRows, which updates the row items in place or rebuilds the model. Commands
 * first settle which records they act on, then call the engine with their ids. The fields shown,
 * items and store stay parallel, so one index means the same record in all three. Callbacks that
 * may outlive the window hold a weak pointer to self.
 */
#include "ZezezIR/downloads/DownloadsWindow.h"

#include "ObletCore/library/Prefs.h"
#include "ZezezIR/app/AppWindow.h"
#include "ZezezIR/app/Application.h"
#include "ZezezIR/downloads/Alert.h"
#include "ZezezIR/downloads/Desktop.h"
#include "ZezezIR/downloads/DownloadManager.h"
#include "ZezezIR/downloads/DownloadNotice.h"
#include "ZezezIR/downloads/DownloadText.h"
#include "ZezezIR/menus/MenuPopup.h"
#include "ZezezIR/window/BrowserWindow.h"

#include <gdkmm/clipboard.h>
#include <giomm/menu.h>
#include <glibmm/main.h>
#include <gtkmm/gestureclick.h>
#include <gtkmm/separator.h>
#include <gtkmm/signallistitemfactory.h>

#include <set>

namespace zezezir {

using oblet::DlStatus;
using oblet::Download;
using oblet::DownloadEngine;

namespace {

struct ActionName {
    DownloadsList::MenuItem item;
    const char* name;  // in the "dl" group
    const char* title; // the menu's text
};

// Both the action group and the context menu are built from this table. A new menu item needs an
// entry here, because openContextMenu uses the result of actionOf without a check; separator has
// none and is handled before the lookup.
constexpr ActionName kActions[] = {
    {DownloadsList::MenuItem::open, "open", "Open"},
    {DownloadsList::MenuItem::showInFolder, "show-in-folder", "Show in Folder"},
    {DownloadsList::MenuItem::rename, "rename", "Rename…"},
    {DownloadsList::MenuItem::checksum, "checksum", "Checksum…"},
    {DownloadsList::MenuItem::pause, "pause", "Pause"},
    {DownloadsList::MenuItem::resume, "resume", "Resume"},
    {DownloadsList::MenuItem::moveToTop, "move-to-top", "Move to Top"},
    {DownloadsList::MenuItem::startNow, "start-now", "Start Now"},
    {DownloadsList::MenuItem::restart, "restart", "Restart"},
    {DownloadsList::MenuItem::refreshLink, "refresh-link", "Refresh Link…"},
    {DownloadsList::MenuItem::copyLink, "copy-link", "Copy Link"},
    {DownloadsList::MenuItem::copyPage, "copy-page", "Copy Page Address"},
    {DownloadsList::MenuItem::openPage, "open-page", "Open Page"},
    {DownloadsList::MenuItem::remove, "remove", "Remove from List"},
    {DownloadsList::MenuItem::moveToTrash, "move-to-trash", "Move File to Trash"},
};

const ActionName* actionOf(DownloadsList::MenuItem item) {
    for (const ActionName& action : kActions) {
        if (action.item == item) {
            return &action;
        }
    }
    return nullptr;
}

bool isWebLink(const std::string& text) {
    const char* scheme = g_uri_peek_scheme(text.c_str());
    return scheme && std::string_view(scheme).substr(0, 4) == "http" &&
           g_uri_is_valid(text.c_str(), G_URI_FLAGS_NONE, nullptr);
}

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return {};
    }
    // For two spaces, "ab" and a space, the first index is 2 and the last is 3, so 3 - 2 + 1 keeps
    // two characters. Text of blanks alone has already returned empty, and isWebLink refuses that.
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

} // namespace

// The manager owns the window, so this is the same object the manager refreshes.
DownloadsWindow& DownloadsWindow::shared() {
    return DownloadManager::shared().downloadsWindow();
}

DownloadsWindow::DownloadsWindow(DownloadManager& owner)
    : manager(owner), self(std::make_shared<DownloadsWindow*>(this)) {
    build();
    setupActions();
}

DownloadsWindow::~DownloadsWindow() {
    // Expires the weak pointers first, so a pending idle call or an open dialog finds no window.
    // The popover was attached to the list view by hand with set_parent, so it must be detached by
    // hand before the list view goes away.
    self.reset();
    contextMenu.unparent();
}

// Creates the widgets and connects their signals; called once, from the constructor. The window is
// still hidden here, and that matters for the signals that fire during setup.
void DownloadsWindow::build() {
    set_title("Downloads");
    set_default_size(760, 520);
    set_size_request(520, 300);
    // Closing just hides the window, so the object, its filter and its search text are kept for
    // the next show.
    set_hide_on_close(true);
    // A window of the application, so that its "app." keys (new window, new tab, quit...)
    // work here too.
    AppWindow::adopt(*this);

    // Filters: a linked row of toggle buttons, one always on.
    filterButtons.add_css_class("linked");
    for (int i = 0; i < DownloadsList::kFilterCount; ++i) {
        auto toggle =
            std::make_unique<Gtk::ToggleButton>(DownloadsList::label(DownloadsList::filterAt(i)));
        // All later buttons join the group of the first, which makes them exclusive.
        if (i > 0) {
            toggle->set_group(*filterToggles.front());
        }
        toggle->signal_toggled().connect([this, i, button = toggle.get()] {
            // Switching filters toggles two buttons, the old one off and the new one on. Reacting
            // to the one turned on reloads the list once.
            if (button->get_active()) {
                filterChosen(i);
            }
        });
        filterButtons.append(*toggle);
        filterToggles.push_back(std::move(toggle));
    }
    // This already runs filterChosen and reload, before the store and the model exist. It works
    // because reload stops early while the window is hidden; showing the window before this point
    // would reach applyRows with no model.
    filterToggles.front()->set_active(true);
    // gtkmm derives SearchEntry from Entry, but GTK's Entry calls refuse it: set the property.
    search.property_placeholder_text() = "Search downloads";
    search.set_size_request(180, -1);
    search.signal_changed().connect([this] { setQuery(search.get_text().raw()); });
    auto* space = Gtk::make_managed<Gtk::Box>();
    space->set_hexpand(true);
    topBar.set_spacing(6);
    topBar.set_margin(8);
    topBar.append(filterButtons);
    topBar.append(*space);
    topBar.append(search);

    store = Gio::ListStore<DownloadItem>::create();
    model = Gtk::MultiSelection::create(store);
    // A changed selection replaces an earlier click as the target of commands.
    model->signal_selection_changed().connect([this](guint, guint) { clickedRow.reset(); });
    auto factory = Gtk::SignalListItemFactory::create();
    // Runs once for each row widget, and the list view then reuses the widget for different
    // records. So the click handler can't capture a position; it reads the one that the last bind
    // stored on the row.
    factory->signal_setup().connect([this](const Glib::RefPtr<Gtk::ListItem>& listItem) {
        auto* row = Gtk::make_managed<DownloadRow>();
        auto click = Gtk::GestureClick::create();
        click->set_button(3);
        click->signal_pressed().connect([this, row](int, double x, double y) {
            auto position = static_cast<unsigned>(
                GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(row->gobj()), "position")));
            openContextMenu(position, x, y, *row);
        });
        row->add_controller(click);
        listItem->set_child(*row);
    });
    factory->signal_bind().connect([this](const Glib::RefPtr<Gtk::ListItem>& listItem) {
        auto* row = dynamic_cast<DownloadRow*>(listItem->get_child());
        auto item = std::dynamic_pointer_cast<DownloadItem>(listItem->get_item());
        if (!row || !item) {
            return;
        }
        // Position 0 is stored as a null pointer and reads back as 0, so the first row needs no
        // special case.
        g_object_set_data(G_OBJECT(row->gobj()), "position",
                          GUINT_TO_POINTER(listItem->get_position()));
        // The item is captured as a raw pointer because the closure is stored in the item's own
        // signal: a counted reference would keep the item alive for good. The closure can't
        // outlive the signal that holds it.
        auto refresh = [this, row, raw = item.get()] {
            row->show(raw->download(), raw->queuePosition());
            // The button acts on the record as the row last showed it, so the action fits the icon
            // the user pressed. Each refresh replaces the copy.
            const Download copy = raw->download();
            row->setAction([self = std::weak_ptr<DownloadsWindow*>(self), copy] {
                if (auto window = self.lock()) {
                    (*window)->rowButton(copy);
                }
            });
        };
        refresh();
        auto connection = new sigc::connection(item->signalChanged().connect(refresh));
        // The connection is owned by the row under this key. Clearing or replacing the value, or
        // destroying the row, runs the function that disconnects and frees it.
        g_object_set_data_full(G_OBJECT(row->gobj()), "changed", connection, [](gpointer data) {
            auto* c = static_cast<sigc::connection*>(data);
            c->disconnect();
            delete c;
        });
    });
    factory->signal_unbind().connect([](const Glib::RefPtr<Gtk::ListItem>& listItem) {
        if (Gtk::Widget* row = listItem->get_child()) {
            // Setting null runs that cleanup. Without it a reused row would keep refreshing from
            // the record it showed before.
            g_object_set_data(G_OBJECT(row->gobj()), "changed", nullptr);
        }
    });
    listView.set_model(model);
    listView.set_factory(factory);
    listView.add_css_class("rich-list");
    listView.signal_activate().connect([this](guint position) {
        // Set before selected() is called: activating an unselected row then opens that row alone,
        // while activating one of several selected rows opens them all.
        clickedRow = position;
        openFile(selected());
    });
    scroller.set_child(listView);
    scroller.set_vexpand(true);
    scroller.set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    contextMenu.set_parent(listView);
    contextMenu.set_has_arrow(false);
    // A chosen item runs its action right after the menu closed: forget the records only
    // once that has happened.
    contextMenu.signal_closed().connect([weak = std::weak_ptr<DownloadsWindow*>(self)] {
        // The weak pointer is checked again when the idle call runs, since the window may be gone
        // by then.
        Glib::signal_idle().connect_once([weak] {
            if (auto window = weak.lock()) {
                (*window)->menuTargets.clear();
            }
        });
    });

    bottomBar.set_spacing(6);
    bottomBar.set_margin(8);
    resumeAll.signal_clicked().connect([this] { manager.engine().resumeAll(); });
    pauseAll.signal_clicked().connect([this] { manager.engine().pauseAll(); });
    retryFailed.signal_clicked().connect([this] { manager.engine().retryFailed(); });
    clearFinished.signal_clicked().connect([this] { manager.engine().clearFinished(); });
    openFolder.signal_clicked().connect(
        [] { Desktop::open(oblet::Prefs::shared().downloadFolder()); });
    auto* gap = Gtk::make_managed<Gtk::Box>();
    gap->set_hexpand(true);
    summary.add_css_class("dim-label");
    // These four sit at the left; the gap expands and pushes the summary and the folder button to
    // the right.
    for (Gtk::Button* button : {&resumeAll, &pauseAll, &retryFailed, &clearFinished}) {
        bottomBar.append(*button);
    }
    bottomBar.append(*gap);
    bottomBar.append(summary);
    bottomBar.append(openFolder);
    summary.set_text(DownloadsList::summary(all));

    layout.append(topBar);
    layout.append(*Gtk::make_managed<Gtk::Separator>());
    layout.append(scroller);
    layout.append(*Gtk::make_managed<Gtk::Separator>());
    layout.append(bottomBar);
    set_child(layout);
}

void DownloadsWindow::setupActions() {
    actions = Gio::SimpleActionGroup::create();
    for (const ActionName& action : kActions) {
        // The conditional makes a copy of the records, so the command keeps its own list even if
        // menuTargets is cleared while it runs. Without an open context menu the action falls back
        // to the current selection.
        actions->add_action(action.name, [this, item = action.item] {
            // From the context menu: the records it was opened for.
            run(item, menuTargets.empty() ? selected() : menuTargets);
        });
    }
    insert_action_group("dl", actions);
}

void DownloadsWindow::show() {
    // Visible first: a hidden window's reload only keeps the list.
    set_visible(true);
    // Catches up on reports that came while the window was hidden, when the list was kept but the
    // rows were left as they were.
    reload(manager.list());
    present();
}

// Also called with the member all itself after a filter or search change; assigning a vector to
// itself leaves it unchanged. The title is updated even while hidden, the rows and the summary are
// not.
void DownloadsWindow::reload(const std::vector<Download>& list) {
    all = list;
    updateTitle();
    if (!get_visible()) {
        return;
    }
    applyRows(DownloadsList::arrange(all, filter, query));
    summary.set_text(DownloadsList::summary(all));
}

// Progress reports mostly change values, not the set of rows, so the same ids in the same order
// are updated in place, which leaves selection and scrolling alone. A row added, removed or moved
// rebuilds the model and restores the selection by id.
void DownloadsWindow::applyRows(std::vector<Download> rows) {
    bool sameRecords = rows.size() == shown.size();
    for (size_t i = 0; sameRecords && i < rows.size(); ++i) {
        sameRecords = rows[i].id == shown[i].id;
    }
    shown = std::move(rows);
    if (sameRecords) {
        for (size_t i = 0; i < shown.size(); ++i) {
            // Queue places come from the whole list, so a filter or a search doesn't renumber
            // them.
            items[i]->update(shown[i], DownloadsList::queuePosition(all, shown[i]));
        }
        return;
    }
    // Selection is kept by position in the model, and positions are about to change, so the
    // selected ids are collected first. They must come from items, which still has the old rows;
    // shown has already been replaced.
    std::set<std::int64_t> chosen;
    const Glib::RefPtr<const Gtk::Bitset> bits = model->get_selection();
    for (guint i = 0; i < store->get_n_items(); ++i) {
        if (bits->contains(i) && i < items.size()) {
            chosen.insert(items[i]->download().id);
        }
    }
    items.clear();
    std::vector<Glib::RefPtr<DownloadItem>> fresh;
    for (const Download& d : shown) {
        fresh.push_back(DownloadItem::create(d, DownloadsList::queuePosition(all, d)));
    }
    items = fresh;
    // One splice replaces all rows with a single change report, instead of one for each row.
    store->splice(0, store->get_n_items(), fresh);
    // Starts from nothing selected, so what is selected afterwards is just what the ids below
    // restore. Records no longer shown drop out of the selection.
    model->unselect_all();
    for (guint i = 0; i < shown.size(); ++i) {
        if (chosen.count(shown[i].id)) {
            // False adds the row to the selection instead of replacing it, so several rows can be
            // restored.
            model->select_item(i, false);
        }
    }
    // The index belonged to the old order and could now name another record.
    clickedRow.reset();
}

void DownloadsWindow::updateTitle() {
    // Uses the launcher's count, queued and running records, so both show the same number: one
    // running and two queued give "Downloads (3)".
    const int count = DownloadNotice::launcherCount(all);
    set_title(count > 0 ? "Downloads (" + std::to_string(count) + ")" : "Downloads");
}

// Selects a filter from code and keeps the buttons in step. Turning a button on emits its signal,
// which does the work; if it is on already there is no signal, so filterChosen is called directly
// and the list is still reloaded.
void DownloadsWindow::setFilter(Filter value) {
    const int index = static_cast<int>(value);
    if (!filterToggles[index]->get_active()) {
        filterToggles[index]->set_active(true); // comes back through filterChosen
        return;
    }
    filterChosen(index);
}

void DownloadsWindow::filterChosen(int index) {
    filter = DownloadsList::filterAt(index);
    reload(all);
}

// Serves both the search field's signal and callers in code. New text is first put in the field,
// and the signal brings it back here with both equal, so the query is stored and the list reloaded
// at that point.
void DownloadsWindow::setQuery(const std::string& text) {
    if (search.get_text().raw() != text) {
        search.set_text(text); // comes back through the changed signal
        return;
    }
    query = text;
    reload(all);
}

void DownloadsWindow::setOpenPage(std::function<void(const std::string&)> handler) {
    openPageHandler = std::move(handler);
}

// Returns the records a command would act on, as copies: the selected rows, or the clicked row
// alone when it lies outside the selection.
std::vector<Download> DownloadsWindow::selected() const {
    std::vector<unsigned> rowsChosen;
    const Glib::RefPtr<const Gtk::Bitset> bits = model->get_selection();
    for (guint i = 0; i < shown.size(); ++i) {
        if (bits->contains(i)) {
            rowsChosen.push_back(i);
        }
    }
    return DownloadsList::targets(shown, rowsChosen, clickedRow);
}

// Builds the menu for the clicked row or the selection it belongs to. The right click doesn't
// change the selection; clickedRow alone carries it into selected().
void DownloadsWindow::openContextMenu(unsigned position, double x, double y, Gtk::Widget& row) {
    clickedRow = position;
    const std::vector<Download> records = selected();
    auto menu = Gio::Menu::create();
    auto section = Gio::Menu::create();
    for (MenuItem item : DownloadsList::menu(records, std::chrono::system_clock::now())) {
        if (item == MenuItem::separator) {
            // Empty sections are dropped, so neighbouring separators in the item list leave no
            // blank part in the menu.
            if (section->get_n_items() > 0) {
                menu->append_section(section);
            }
            section = Gio::Menu::create();
            continue;
        }
        const ActionName* action = actionOf(item);
        // The "dl." prefix must match the group name given to insert_action_group, or the entries
        // find no action.
        section->append(action->title, std::string("dl.") + action->name);
    }
    if (section->get_n_items() > 0) {
        menu->append_section(section);
    }
    if (menu->get_n_items() == 0) {
        return;
    }
    double lx = 0;
    double ly = 0;
    // The click is measured from the row's corner, but the popover belongs to the list view, so
    // the point is converted before it is used as the menu's anchor.
    row.translate_coordinates(listView, x, y, lx, ly);
    // Keeps the records the menu was built for. The list may be reordered by a report while the
    // menu is open, and the chosen command must still reach these.
    menuTargets = records;
    MenuPopup::open(contextMenu, menu,
                    Gdk::Rectangle(static_cast<int>(lx), static_cast<int>(ly), 1, 1));
}

void DownloadsWindow::rowButton(const Download& d) {
    DownloadEngine& engine = manager.engine();
    // Asks the same function that chose the row's icon, so the press does what the button shows.
    // Here Resume waits for its turn; skipping the queue is left to Start Now.
    switch (DownloadText::button(d.status).action) {
    case DownloadText::RowAction::pause:
        engine.pause(d.id);
        break;
    case DownloadText::RowAction::resume:
        engine.resume(d.id, DownloadEngine::Resume::inTurn);
        break;
    case DownloadText::RowAction::reveal:
        reveal(d);
        break;
    case DownloadText::RowAction::none:
        break;
    }
}

void DownloadsWindow::run(MenuItem item) {
    run(item, selected());
}

void DownloadsWindow::run(MenuItem item, const std::vector<Download>& records) {
    // Past this point front() is valid, which the commands for a single record depend on.
    if (records.empty()) {
        return;
    }
    DownloadEngine& engine = manager.engine();
    // Sends the command to each record in row order.
    auto each = [&](auto command) {
        for (const Download& d : records) {
            command(d);
        }
    };
    switch (item) {
    case MenuItem::open:
        openFile(records);
        break;
    case MenuItem::showInFolder:
        showInFolder(records);
        break;
    case MenuItem::rename:
        askRename(records.front());
        break;
    case MenuItem::checksum:
        checksum(records.front());
        break;
    case MenuItem::pause:
        each([&](const Download& d) { engine.pause(d.id); });
        break;
    case MenuItem::resume:
        each([&](const Download& d) { engine.resume(d.id, DownloadEngine::Resume::inTurn); });
        break;
    case MenuItem::moveToTop:
        each([&](const Download& d) { engine.moveToTop(d.id); });
        break;
    case MenuItem::startNow:
        // Start Now is a resume with a different mode, not a separate engine call.
        each([&](const Download& d) { engine.resume(d.id, DownloadEngine::Resume::now); });
        break;
    case MenuItem::restart:
        each([&](const Download& d) { engine.restart(d.id); });
        break;
    case MenuItem::refreshLink:
        askNewLink(records.front());
        break;
    case MenuItem::copyLink:
        get_clipboard()->set_text(records.front().url);
        break;
    case MenuItem::copyPage:
        if (records.front().pageUrl) {
            get_clipboard()->set_text(*records.front().pageUrl);
        }
        break;
    case MenuItem::openPage:
        openPage(records);
        break;
    case MenuItem::remove:
        // Removes the records and leaves their files in place; moving files to the trash asks
        // first.
        each([&](const Download& d) { engine.remove(d.id, DownloadEngine::SavedFile::keep); });
        break;
    case MenuItem::moveToTrash:
        confirmTrash(records);
        break;
    case MenuItem::separator:
        break;
    }
}

// Opens what there is to open, and otherwise does the useful thing for the status. A saved path
// wins over the status; a completed record without one opens its folder, unfinished ones are
// paused or resumed, and a merging one is left alone.
void DownloadsWindow::openFile(const std::vector<Download>& records) {
    DownloadEngine& engine = manager.engine();
    for (const Download& d : records) {
        if (d.savedPath) {
            Desktop::open(*d.savedPath);
            continue;
        }
        switch (d.status) {
        case DlStatus::completed:
            if (d.folder) {
                Desktop::open(*d.folder);
            }
            break;
        case DlStatus::queued:
        case DlStatus::running:
        case DlStatus::waitingNetwork:
            engine.pause(d.id);
            break;
        case DlStatus::paused:
        case DlStatus::failed:
        case DlStatus::interrupted:
            engine.resume(d.id, DownloadEngine::Resume::inTurn);
            break;
        case DlStatus::merging:
            break;
        }
    }
}

// Shows the file selected in its folder while it still exists. If it was moved or deleted, the
// folder is opened instead, and with no folder recorded nothing happens.
void DownloadsWindow::reveal(const Download& d) {
    std::error_code error;
    if (d.savedPath && std::filesystem::exists(*d.savedPath, error)) {
        Desktop::showInFolder(*d.savedPath);
    } else if (d.folder) {
        Desktop::open(*d.folder);
    }
}

void DownloadsWindow::showInFolder(const std::vector<Download>& records) {
    for (const Download& d : records) {
        reveal(d);
    }
}

void DownloadsWindow::confirmTrash(const std::vector<Download>& records) {
    Alert alert;
    alert.message = records.size() == 1
                        ? "Move “" + records.front().fileName + "” to the Trash?"
                        : "Move " + std::to_string(records.size()) + " files to the Trash?";
    alert.buttons = {"Move to Trash", "Cancel"};
    // The answer comes later, when the list may have changed, so the dialog keeps ids instead of
    // rows or positions.
    std::vector<std::int64_t> ids;
    for (const Download& d : records) {
        ids.push_back(d.id);
    }
    alert.show(this,
               [weak = std::weak_ptr<DownloadsWindow*>(self), ids](int button, const std::string&) {
                   auto window = weak.lock();
                   // Button numbers follow the order of alert.buttons, so 0 is "Move to Trash".
                   // Any other answer leaves the records as they are.
                   if (!window || button != 0) {
                       return;
                   }
                   for (std::int64_t id : ids) {
                       (*window)->manager.engine().remove(id, DownloadEngine::SavedFile::trash);
                   }
               });
}

void DownloadsWindow::askRename(const Download& d) {
    Alert alert;
    alert.message = "Rename";
    alert.buttons = {"Rename", "Cancel"};
    alert.field = d.fileName;
    alert.fieldWidth = 300;
    // Just the id is kept for the answer, since the engine finds the record by it. The typed text
    // is handed on unchanged.
    alert.show(this, [weak = std::weak_ptr<DownloadsWindow*>(self),
                      id = d.id](int button, const std::string& text) {
        if (auto window = weak.lock(); window && button == 0) {
            (*window)->manager.engine().rename(id, text);
        }
    });
}

void DownloadsWindow::askNewLink(const Download& d) {
    Alert alert;
    alert.message = "Refresh the link";
    alert.detail = "Paste a new link to the same file. What was downloaded is kept if it is the "
                   "same file.";
    alert.buttons = {"Use Link", "Cancel"};
    // Added last so that it gets number 2 and the first two keep theirs. It exists just for
    // records with a page address, which is why the answer below can open the page without asking
    // again.
    if (d.pageUrl) {
        alert.buttons.push_back("Open Page");
    }
    alert.field = "";
    alert.placeholder = "https://";
    alert.fieldWidth = 360;
    alert.show(this, [weak = std::weak_ptr<DownloadsWindow*>(self), d](int button,
                                                                       const std::string& text) {
        auto window = weak.lock();
        if (!window) {
            return;
        }
        if (button == 0) {
            const std::string link = trimmed(text);
            // Blanks around a pasted link are removed before this test. Text that doesn't pass
            // leaves the record's link as it was.
            if (isWebLink(link)) {
                (*window)->manager.engine().useLink(d.id, link);
            }
        } else if (button == 2) {
            (*window)->openPage({d}); // the sheet's own record, whatever is selected now
        }
    });
}

// Opens the page of the first record alone, however many are given. A handler set with setOpenPage
// comes first, then a tab in a browser window, then the system's default program.
void DownloadsWindow::openPage(const std::vector<Download>& records) {
    if (records.empty() || !records.front().pageUrl) {
        return;
    }
    const std::string& page = *records.front().pageUrl;
    if (!g_uri_is_valid(page.c_str(), G_URI_FLAGS_NONE, nullptr)) {
        return;
    }
    if (openPageHandler) {
        openPageHandler(page);
        return;
    }
    // Gives null both when there is no default application and when it is of another type.
    auto* app = dynamic_cast<Application*>(Gio::Application::get_default().get());
    if (!app) {
        // Only without our application (a tool or test that runs the window alone).
        g_app_info_launch_default_for_uri(page.c_str(), nullptr, nullptr);
        return;
    }
    // The front browser window: the active one, else the last opened; else a new one.
    auto* front = app->front();
    if (!front) {
        front = app->newWindow(false);
    }
    front->newTab(page);
    front->present();
}

} // namespace zezezir
