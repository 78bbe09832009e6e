/*
 * Shows history, bookmarks or archived tabs in one table, with search, a context menu and undo for
 * removed bookmarks. `shown` holds the rows; the list model holds one blank string per row and the
 * cells read `shown` by position, so the two must change together, which reload() does. Menu
 * entries and row activation end in run(), whose handlers ask picked() for the rows, worked out
 * from the selection and `clickedRow`. Bookmark changes come back through an observer that reloads
 * the list while it is shown.
 */
#include "ZezezIR/library/LibraryWindow.h"

#include "ObletCore/library/Bookmarks.h"
#include "ObletCore/library/ClosedTabs.h"
#include "ObletCore/library/History.h"
#include "ZezezIR/app/AppWindow.h"
#include "ZezezIR/app/Application.h"
#include "ZezezIR/app/Url.h"
#include "ZezezIR/library/BookmarkEditor.h"
#include "ZezezIR/menus/MenuPopup.h"
#include "ZezezIR/window/BrowserWindow.h"

#include <gdkmm/clipboard.h>
#include <giomm/menu.h>
#include <gtkmm/eventcontrollerkey.h>
#include <gtkmm/gestureclick.h>
#include <gtkmm/label.h>
#include <gtkmm/separator.h>
#include <gtkmm/shortcutcontroller.h>
#include <gtkmm/signallistitemfactory.h>
#include <pangomm/attrlist.h>

#include <set>
#include <string>

namespace zezezir {

namespace {

using LibraryRows::Row;

struct LibraryActionName {
    LibraryRows::Action action;
    const char* name; // in the "library" group
};

// The registered actions and the menu's action names both come from this table, so they can't
// drift apart. The separator has no entry, as it runs nothing.
constexpr LibraryActionName kLibraryActions[] = {
    {LibraryRows::Action::open, "open"},
    {LibraryRows::Action::openNewTab, "open-new-tab"},
    {LibraryRows::Action::openPrivately, "open-privately"},
    {LibraryRows::Action::copyAddress, "copy-address"},
    {LibraryRows::Action::edit, "edit"},
    {LibraryRows::Action::moveUp, "move-up"},
    {LibraryRows::Action::moveDown, "move-down"},
    {LibraryRows::Action::remove, "remove"},
};

const char* nameOf(LibraryRows::Action action) {
    for (const LibraryActionName& entry : kLibraryActions) {
        if (entry.action == action) {
            return entry.name;
        }
    }
    return "";
}

// Cells carry their row (plus one, so that none reads as 0) for the pointer's row.
constexpr const char* kRowKey = "library-row";

std::optional<unsigned> rowOfCell(GtkWidget* widget) {
    const auto value = GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(widget), kRowKey));
    return value ? std::optional<unsigned>(value - 1) : std::nullopt;
}

LibraryRows::Moment nowHere() {
    return {oblet::LibraryDate::now(), "", ""}; // the system's zone and locale
}

// The focus can sit on an inner part of an entry, so its parents are tested too. Without any focus
// the loop doesn't start and the answer is false.
bool focusInTextField(Gtk::Window& window) {
    Gtk::Widget* focus = window.get_focus();
    for (GtkWidget* widget = focus ? focus->gobj() : nullptr; widget;
         widget = gtk_widget_get_parent(widget)) {
        if (GTK_IS_EDITABLE(widget)) {
            return true;
        }
    }
    return false;
}

} // namespace

LibraryWindow& LibraryWindow::shared() {
    static auto* window = new LibraryWindow(); // lives until the process ends
    return *window;
}

LibraryWindow& LibraryWindow::show(Kind kind) {
    LibraryWindow& window = shared();
    // setKind() loads nothing itself, as its button handler sees no change, so reload() follows
    // even when the kind stays the same; the rows are then fresh at each showing.
    window.setKind(kind);
    window.reload();
    window.present();
    return window;
}

// The observer is added after build(), because its callback reaches the model and columns made
// there. `self` is the handle that the bookmark dialog's callback holds weakly.
LibraryWindow::LibraryWindow() : self(std::make_shared<LibraryWindow*>(this)) {
    build();
    bookmarksChanged = oblet::Bookmarks::shared().notifications().observe(
        std::string(oblet::Bookmarks::kChanged), [this] {
            if (shownKind == Kind::bookmarks) {
                reloadKeepingSelection();
            }
        });
}

LibraryWindow::~LibraryWindow() {
    // Expires that weak handle, so the callback of a dialog still open does nothing.
    self.reset();
    // Undoes the set_parent() of buildTable(); GTK wants such a popover unparented before its
    // parent goes away.
    popover.unparent();
}

void LibraryWindow::build() {
    set_title("Library");
    set_default_size(720, 520);
    // Closing hides the one shared window, so its undo list and search text last until the next
    // show().
    set_hide_on_close(true);
    // The menu bar, and the "app." actions for its button, each time it shows.
    AppWindow::adopt(*this);

    switcher.add_css_class("linked");
    for (int i = 0; i < int(kindButtons.size()); ++i) {
        const Kind kind = *LibraryRows::kindAt(i);
        Gtk::ToggleButton& button = kindButtons[i];
        button.set_label(LibraryRows::label(kind));
        if (i > 0) {
            button.set_group(kindButtons[0]);
        }
        // Switching toggles two buttons, the old one off and the new one on; get_active() lets
        // just the new one through. The comparison with `shownKind` stops a second load when
        // setKind() has already stored the kind.
        button.signal_toggled().connect([this, kind, &button] {
            if (button.get_active() && shownKind != kind) {
                shownKind = kind;
                reload();
            }
        });
        switcher.append(button);
    }
    // buildTable() hasn't run yet, so this must not reload: it counts on `shownKind` starting as
    // Kind::history, which makes the handler see no change.
    kindButtons[0].set_active(true);

    // Opens the clearing of browsing data for the front browser window.
    clearData.set_action_name("app.clearBrowsingData");
    // gtkmm derives SearchEntry from Entry, but GTK's Entry calls refuse it: set the property.
    search.property_placeholder_text() = "Search";
    search.set_size_request(200, -1);
    search.signal_changed().connect([this] { setQuery(search.get_text().raw()); });

    auto* space = Gtk::make_managed<Gtk::Box>();
    space->set_hexpand(true);
    topBar.set_spacing(8);
    topBar.set_margin_top(10);
    topBar.set_margin_start(12);
    topBar.set_margin_bottom(8);
    topBar.set_margin_end(12);
    topBar.append(switcher);
    topBar.append(*space);
    topBar.append(clearData);
    topBar.append(search);

    buildTable();
    layout.append(topBar);
    layout.append(*Gtk::make_managed<Gtk::Separator>());
    layout.append(scroller);
    set_child(layout);

    actions = Gio::SimpleActionGroup::create();
    for (const LibraryActionName& entry : kLibraryActions) {
        actions->add_action(entry.name, [this, action = entry.action] { run(action); });
    }
    insert_action_group("library", actions);

    // undo() returns false when there is nothing to undo or a text field has the focus, and the
    // key press then travels on to other handlers.
    auto keys = Gtk::ShortcutController::create();
    keys->add_shortcut(Gtk::Shortcut::create(
        Gtk::KeyvalTrigger::create(GDK_KEY_z, Gdk::ModifierType::CONTROL_MASK),
        Gtk::CallbackAction::create(
            [this](Gtk::Widget&, const Glib::VariantBase&) { return undo(); })));
    add_controller(keys);
}

void LibraryWindow::buildTable() {
    store = Gtk::StringList::create({});
    model = Gtk::MultiSelection::create(store);
    model->signal_selection_changed().connect([this](guint first, guint count) {
        // A new selection outranks the row last clicked, which would otherwise still steer
        // picked().
        clickedRow.reset();
        // A day heading never stays selected.
        for (guint i = first; i < first + count && i < shown.size(); ++i) {
            if (shown[i].heading() && model->is_selected(i)) {
                model->unselect_item(i);
            }
        }
    });

    struct Column {
        const char* title;
        int width;
        int field; // 0 title, 1 address, 2 detail
    };
    for (const Column& column :
         {Column{"Title", 300, 0}, Column{"Address", 260, 1}, Column{"", 120, 2}}) {
        auto factory = Gtk::SignalListItemFactory::create();
        // Setup makes one label per cell; the table reuses cells as it scrolls, so bind has to
        // reset whatever an earlier row left on the label.
        factory->signal_setup().connect([](const Glib::RefPtr<Gtk::ListItem>& item) {
            auto* label = Gtk::make_managed<Gtk::Label>();
            label->set_xalign(0);
            label->set_ellipsize(Pango::EllipsizeMode::END);
            label->set_single_line_mode(true);
            item->set_child(*label);
        });
        factory->signal_bind().connect(
            [this, field = column.field](const Glib::RefPtr<Gtk::ListItem>& item) {
                auto* label = dynamic_cast<Gtk::Label*>(item->get_child());
                const guint position = item->get_position();
                if (!label || position >= shown.size()) {
                    return;
                }
                g_object_set_data(G_OBJECT(label->gobj()), kRowKey, GUINT_TO_POINTER(position + 1));
                const Row& row = shown[position];
                Pango::AttrList attributes;
                if (row.heading()) {
                    label->set_text(field == 0 ? row.title : "");
                    auto bold = Pango::Attribute::create_attr_weight(Pango::Weight::BOLD);
                    auto size = Pango::Attribute::create_attr_size(12 * PANGO_SCALE);
                    attributes.insert(bold);
                    attributes.insert(size);
                    label->remove_css_class("dim-label");
                } else {
                    label->set_text(field == 0 ? row.title : field == 1 ? row.url : row.detail);
                    if (field == 0) {
                        label->remove_css_class("dim-label");
                    } else {
                        label->add_css_class("dim-label"); // the secondary text colour
                    }
                }
                // Set for ordinary rows too: the empty list clears the bold, larger text of a
                // heading shown in this cell before.
                label->set_attributes(attributes);
            });
        // A cell waiting for reuse must not answer rowAt() with its former row.
        factory->signal_unbind().connect([](const Glib::RefPtr<Gtk::ListItem>& item) {
            if (Gtk::Widget* label = item->get_child()) {
                g_object_set_data(G_OBJECT(label->gobj()), kRowKey, nullptr);
            }
        });
        auto made = Gtk::ColumnViewColumn::create(column.title, factory);
        made->set_fixed_width(column.width);
        made->set_resizable(true);
        if (column.field == 2) {
            made->set_expand(true);
            detailColumn = made;
        }
        columnView.append_column(made);
    }
    columnView.set_model(model);
    columnView.set_show_column_separators(false);
    columnView.add_css_class("data-table");
    columnView.signal_activate().connect([this](guint position) {
        // picked() decides from here: an activated row inside the selection opens the whole
        // selection, one outside it opens alone.
        clickedRow = position;
        run(Action::openNewTab);
    });
    auto rightClick = Gtk::GestureClick::create();
    rightClick->set_button(GDK_BUTTON_SECONDARY);
    rightClick->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    rightClick->signal_pressed().connect(
        [this](int, double x, double y) { openContextMenu(x, y); });
    columnView.add_controller(rightClick);

    scroller.set_child(columnView);
    scroller.set_vexpand(true);
    scroller.set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    popover.set_parent(columnView);
    popover.set_has_arrow(false);
}

void LibraryWindow::setKind(Kind kind) {
    // Stored before the button changes, so that the toggled handler finds nothing to do; the
    // caller loads the rows.
    shownKind = kind;
    kindButtons[static_cast<int>(kind)].set_active(true); // its handler sees no change
}

void LibraryWindow::setQuery(const std::string& text) {
    // A call with new text changes the field, whose signal calls back here with matching text, and
    // that second call does the work. Field and `query` stay equal this way.
    if (search.get_text().raw() != text) {
        search.set_text(text); // comes back through the changed signal
        return;
    }
    query = text;
    reload();
}

// The order matters. `shown` is replaced first, because the splice makes cells bind again and they
// must read the new rows. The selection and `clickedRow` are dropped because their positions
// belonged to the old rows.
void LibraryWindow::reload() {
    auto& closed = oblet::ClosedTabs::shared();
    shown = LibraryRows::rows(shownKind, query, oblet::History::shared(),
                              oblet::Bookmarks::shared().list(), closed.archive(), nowHere());
    detailColumn->set_title(LibraryRows::detailTitle(shownKind));
    model->unselect_all();
    std::vector<Glib::ustring> blanks(shown.size());
    // Replaces every string, even when the count stays the same, so that the visible cells
    // refresh. Going from 5 rows to 3 removes 5 blanks and inserts 3.
    store->splice(0, store->get_n_items(), blanks);
    clickedRow.reset();
}

void LibraryWindow::reloadKeepingSelection() {
    // Remembered by address, since positions shift when bookmarks are added, removed or moved. A
    // bookmark whose address changed loses its selection.
    std::set<std::string> selected;
    const auto bits = model->get_selection();
    for (guint i = 0; i < shown.size(); ++i) {
        if (bits->contains(i)) {
            selected.insert(shown[i].url);
        }
    }
    reload();
    for (guint i = 0; i < shown.size(); ++i) {
        if (!shown[i].heading() && selected.contains(shown[i].url)) {
            model->select_item(i, false);
        }
    }
}

std::vector<std::size_t> LibraryWindow::picked() const {
    std::vector<unsigned> selected;
    const auto bits = model->get_selection();
    for (guint i = 0; i < shown.size(); ++i) {
        if (bits->contains(i)) {
            selected.push_back(i);
        }
    }
    return LibraryRows::picked(shown, std::move(selected), clickedRow);
}

std::optional<unsigned> LibraryWindow::rowAt(double x, double y) {
    Gtk::Widget* hit = columnView.pick(x, y, Gtk::PickFlags::DEFAULT);
    // The label itself, or the cell or row around it (padding between the cells).
    for (GtkWidget* widget = hit ? hit->gobj() : nullptr;
         widget && widget != GTK_WIDGET(columnView.gobj());
         widget = gtk_widget_get_parent(widget)) {
        // From each widget on the way up, follow the first children down to one that carries a
        // row. A press on the padding of row 3 hits the cell, whose label carries 4, so the answer
        // is 3.
        for (GtkWidget* inner = widget; inner; inner = gtk_widget_get_first_child(inner)) {
            if (auto row = rowOfCell(inner)) {
                return row;
            }
        }
    }
    return std::nullopt;
}

void LibraryWindow::openContextMenu(double x, double y) {
    const auto row = rowAt(x, y);
    if (!row) {
        return;
    }
    // Set before picked() is called, which reads it to choose between this row and the selection.
    clickedRow = row;
    lastMenu =
        LibraryRows::menu(shownKind, shown, picked(), oblet::Bookmarks::shared().list(), query);
    if (lastMenu.empty()) {
        return;
    }
    auto menu = Gio::Menu::create();
    auto section = Gio::Menu::create();
    for (const LibraryRows::MenuItem& item : lastMenu) {
        if (item.action == Action::separator) {
            menu->append_section(section);
            section = Gio::Menu::create();
            continue;
        }
        auto action = std::dynamic_pointer_cast<Gio::SimpleAction>(
            actions->lookup_action(nameOf(item.action)));
        // The actions outlive each menu, so every opening sets the state of those it lists afresh
        // for the rows picked now.
        action->set_enabled(item.enabled);
        section->append(item.title, std::string("library.") + nameOf(item.action));
    }
    // The loop appends a section at a separator, so the last one is still open here. Bookmarks get
    // three sections (opening, editing, removal), the other kinds two.
    menu->append_section(section);
    MenuPopup::open(popover, menu, Gdk::Rectangle(static_cast<int>(x), static_cast<int>(y), 1, 1));
}

void LibraryWindow::run(Action action) {
    switch (action) {
    case Action::open:
    case Action::openNewTab:
    case Action::openPrivately:
        openRows(action);
        break;
    case Action::copyAddress:
        copyAddresses();
        break;
    case Action::edit:
        editBookmark();
        break;
    case Action::moveUp:
        move(-1);
        break;
    case Action::moveDown:
        move(+1);
        break;
    case Action::remove:
        removeRows();
        break;
    case Action::separator:
        break;
    }
}

void LibraryWindow::openRows(Action action) {
    auto* app = dynamic_cast<Application*>(Gio::Application::get_default().get());
    if (!app) {
        return;
    }
    std::vector<std::string> pages;
    for (std::size_t row : picked()) {
        if (Url::parse(shown[row].url)) {
            pages.push_back(shown[row].url);
        }
    }
    // Nothing to open (a day heading, no valid address) makes no window either: a new
    // browser window without a tab would be left empty.
    if (pages.empty()) {
        return;
    }
    if (action == Action::open) {
        // Only the first row, in place of the front window's current page.
        BrowserWindow* front = app->front();
        // Without a front window, or with one that has no current tab, the page gets a new window
        // that isn't private.
        if (!front || !front->current()) {
            front = app->newWindow(false);
            front->newTab(pages.front());
        } else {
            front->open(pages.front());
        }
        front->present();
        return;
    }
    BrowserWindow* target = nullptr;
    if (action == Action::openPrivately) {
        for (BrowserWindow* window : app->windows()) {
            if (window->isPrivate()) {
                target = window;
                break;
            }
        }
    } else {
        target = app->front();
    }
    if (!target) {
        target = app->newWindow(action == Action::openPrivately);
    }
    // Each new tab is selected before the next goes in after it: they keep the rows' order.
    for (const std::string& url : pages) {
        target->newTab(url);
    }
    target->present();
}

void LibraryWindow::copyAddresses() {
    std::string text;
    for (std::size_t row : picked()) {
        if (!text.empty()) {
            text += '\n';
        }
        text += shown[row].url;
    }
    get_clipboard()->set_text(text);
}

void LibraryWindow::editBookmark() {
    const auto rows = picked();
    if (rows.empty()) {
        return;
    }
    const auto& list = oblet::Bookmarks::shared().list();
    const auto index = list.index(shown[rows.front()].url);
    if (!index) {
        return;
    }
    BookmarkEditor::edit(
        list.items()[*index], this,
        [weak = std::weak_ptr<LibraryWindow*>(self)] {
            if (auto window = weak.lock()) {
                (*window)->reload();
            }
        },
        oblet::Bookmarks::shared());
}

void LibraryWindow::move(int offset) {
    const auto rows = picked();
    if (rows.empty()) {
        return;
    }
    auto& bookmarks = oblet::Bookmarks::shared();
    // The place in the store, not the row number. The two agree without a search, which is when
    // the menu enables the moves.
    const auto index = bookmarks.list().index(shown[rows.front()].url);
    if (!index) {
        return;
    }
    const auto from = static_cast<std::ptrdiff_t>(*index);
    bookmarks.move(from, from + offset);
    reload();
    // reload() cleared the selection, so the moved row is selected at its new position: row 4
    // moved up is row 3. Signed arithmetic turns row 0 moved up into -1, which the check below
    // catches.
    const auto to = static_cast<std::ptrdiff_t>(rows.front()) + offset;
    if (to >= 0 && static_cast<std::size_t>(to) < shown.size()) {
        model->select_item(static_cast<guint>(to), true);
    }
}

void LibraryWindow::removeRows() {
    const auto rows = picked();
    switch (shownKind) {
    case Kind::history:
        // The rows are positions in `shown`, so the reload waits until the loop is over. History
        // and archive removals leave no undo entry.
        for (std::size_t row : rows) {
            oblet::History::shared().remove(shown[row].url);
        }
        break;
    case Kind::archive:
        for (std::size_t row : rows) {
            oblet::ClosedTabs::shared().remove(shown[row].url);
        }
        break;
    case Kind::bookmarks: {
        auto& bookmarks = oblet::Bookmarks::shared();
        // Copied before the removal, because the store's change signal can replace `shown` while
        // LibraryRows::remove() is still looping.
        auto removed = LibraryRows::bookmarksOf(shown, rows, bookmarks.list());
        if (removed.empty()) {
            break;
        }
        LibraryRows::remove(bookmarks, removed);
        // Braces are evaluated left to right, so the name is made before `removed` is moved from.
        undos.push_back({LibraryRows::undoName(removed), std::move(removed)});
        break;
    }
    }
    reload();
}

bool LibraryWindow::undo() {
    if (undos.empty() || focusInTextField(*this)) {
        return false;
    }
    // Newest first, as its places were recorded in the list left by the earlier removals. Moved
    // out, because pop_back() destroys the entry.
    const Undo last = std::move(undos.back());
    undos.pop_back();
    LibraryRows::restore(oblet::Bookmarks::shared(), last.removed);
    reload();
    return true;
}

// The name of the entry undo() would take next; none when there is nothing to undo.
std::optional<std::string> LibraryWindow::undoName() const {
    if (undos.empty()) {
        return std::nullopt;
    }
    return undos.back().name;
}

} // namespace zezezir
