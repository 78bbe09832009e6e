// The application's menu actions ("app." names): windows and tabs, the edit commands
// handed to the focused field or page, the bookmark file import and export, and the
// items whose windows don't exist yet, registered disabled.
#include "ZezezIR/app/AppDelegate.h"
#include "ZezezIR/commandbar/CommandBar.h"

#include "ObletCore/base/AtomicFile.h"
#include "ObletCore/library/BookmarkList.h"
#include "ObletCore/library/Bookmarks.h"
#include "ObletCore/library/ClosedTabs.h"
#include "ZezezIR/adblock/ShieldPanel.h"
#include "ZezezIR/app/Url.h"
#include "ZezezIR/boosts/BoostsWindow.h"
#include "ZezezIR/downloads/Alert.h"
#include "ZezezIR/downloads/DownloadManager.h"
#include "ZezezIR/import/ImportDialog.h"
#include "ZezezIR/library/LibraryWindow.h"
#include "ZezezIR/media/AddLinksPanel.h"
#include "ZezezIR/menus/BrowserMenu.h"
#include "ZezezIR/settings/ClearData.h"
#include "ZezezIR/settings/SettingsWindow.h"
#include "ZezezIR/update/Updater.h"
#include "ZezezIR/window/BrowserWindow.h"

#include <glibmm/fileutils.h>
#include <glibmm/main.h>
#include <gtkmm/aboutdialog.h>
#include <gtkmm/dialog.h>
#include <gtkmm/filechoosernative.h>
#include <webkit/webkit.h>

namespace zezezir {

namespace {

constexpr const char* kImportTitle =
    "Choose a bookmarks file exported from Chrome, Safari, Firefox or Arc";
constexpr const char* kExportName = "ZezezIR bookmarks.html";
constexpr const char* kImportFailed = "The bookmarks could not be saved.";

// An edit command for whatever has the focus: a page takes WebKit's command, a text
// field its own action of that name.
void edit(Gtk::Application& app, const char* widgetAction, const char* pageCommand) {
    Gtk::Window* window = app.get_active_window();
    Gtk::Widget* focus = window ? window->get_focus() : nullptr;
    // With no window or nothing focused, the command does nothing.
    if (!focus) {
        return;
    }
    // Starts at the focused widget itself and climbs, so focus on the web view or on a widget
    // inside it both reach the page.
    for (GtkWidget* widget = focus->gobj(); widget; widget = gtk_widget_get_parent(widget)) {
        if (WEBKIT_IS_WEB_VIEW(widget)) {
            webkit_web_view_execute_editing_command(WEBKIT_WEB_VIEW(widget), pageCommand);
            return;
        }
    }
    // GTK looks for the action on the focused widget and then on its ancestors; if none has it,
    // nothing happens.
    gtk_widget_activate_action(focus->gobj(), widgetAction, nullptr);
}

// True while Ctrl is held on the keyboard: a page chosen with it opens in a new tab.
bool controlHeld() {
    // A menu action carries no key state, so the keyboard is asked at the moment the action runs.
    // Without a display, seat or keyboard the answer is no.
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* keyboard = seat ? gdk_seat_get_keyboard(seat) : nullptr;
    return keyboard && (gdk_device_get_modifier_state(keyboard) & GDK_CONTROL_MASK);
}

} // namespace

// The handlers capture this, which is sound because the application itself holds the actions. The
// names are given without the "app." prefix that menus use to reach them.
void AppDelegate::installActions() {
    add_action("about", [this] {
        auto* about = new Gtk::AboutDialog();
        about->set_program_name("ZezezIR");
        about->set_version(ZEZEZIR_VERSION);
        about->set_logo_icon_name(kApplicationId);
        if (BrowserWindow* window = front()) {
            about->set_transient_for(*window);
        }
        // Closing only hides the dialog, and the hide handler then deletes it on the next idle
        // turn, since deleting it inside its own signal would destroy the object still emitting.
        // Each activation makes a new dialog.
        about->set_hide_on_close(true);
        about->signal_hide().connect(
            [about] { Glib::signal_idle().connect_once([about] { delete about; }); });
        about->present();
    });
    add_action("hide", [this] {
        for (BrowserWindow* window : openWindows) {
            window->minimize();
        }
    });
    add_action("quit", [this] { quitNow(); });
    add_action("newTabAction", [this] { newTabAction(); });
    add_action("newWindowAction", [this] { newWindowAction(); });
    add_action("newPrivateWindow", [this] { newPrivateWindow(); });
    add_action("showDownloads", [this] { showDownloads(); });
    add_action("importBookmarksFile", [this] { importBookmarksFile(); });
    add_action("importBookmarks", [this] { ImportDialog::ask(front()); });
    add_action("showBoosts", [] { BoostsWindow::shared().show(std::nullopt); });
    add_action("exportBookmarks", [this] { exportBookmarks(); });
    add_action("checkForUpdates", [] { Updater::shared().checkNow(); });
    add_action_with_parameter(
        "reopenClosed", Glib::VARIANT_TYPE_INT32, [this](const Glib::VariantBase& index) {
            reopenClosed(Glib::VariantBase::cast_dynamic<Glib::Variant<int>>(index).get());
        });
    // A menu's closed tab carries the address it showed: the archive may have changed
    // while the menu was open.
    add_action_with_parameter(
        "reopenClosedItem", Glib::VariantType("(is)"), [this](const Glib::VariantBase& item) {
            const auto [index, url] =
                Glib::VariantBase::cast_dynamic<Glib::Variant<std::tuple<int, Glib::ustring>>>(item)
                    .get();
            reopenClosed(index, url.raw());
        });
    // The place of an empty Recently Closed submenu, and of menu headers: never enabled.
    add_action("recentlyClosed")->set_enabled(false);
    add_action("inertItem")->set_enabled(false);
    add_action_with_parameter(
        "openPage", Glib::VARIANT_TYPE_STRING, [this](const Glib::VariantBase& url) {
            // Ctrl is read when the item is chosen, not when the menu was built.
            openPage(Glib::VariantBase::cast_dynamic<Glib::Variant<Glib::ustring>>(url).get().raw(),
                     controlHeld());
        });
    add_action("showHistory", [] { LibraryWindow::show(LibraryWindow::Kind::history); });
    add_action("showBookmarks", [] { LibraryWindow::show(LibraryWindow::Kind::bookmarks); });
    add_action("showArchive", [] { LibraryWindow::show(LibraryWindow::Kind::archive); });
    add_action("undo", [this] {
        // The library's own undo (removed bookmarks) unless a text field has the focus.
        auto* library = dynamic_cast<LibraryWindow*>(get_active_window());
        // The library is asked first; when it reports that it undid nothing, the command goes on
        // to the focused widget.
        if (!library || !library->undo()) {
            edit(*this, "text.undo", WEBKIT_EDITING_COMMAND_UNDO);
        }
    });
    add_action("redo", [this] { edit(*this, "text.redo", WEBKIT_EDITING_COMMAND_REDO); });
    add_action("cut", [this] { edit(*this, "clipboard.cut", WEBKIT_EDITING_COMMAND_CUT); });
    add_action("copy", [this] { edit(*this, "clipboard.copy", WEBKIT_EDITING_COMMAND_COPY); });
    add_action("paste", [this] { edit(*this, "clipboard.paste", WEBKIT_EDITING_COMMAND_PASTE); });
    // Text fields get their ordinary paste action here; only a page has a separate plain-text
    // command.
    add_action("pasteAsPlainText", [this] {
        edit(*this, "clipboard.paste", WEBKIT_EDITING_COMMAND_PASTE_AS_PLAIN_TEXT);
    });
    add_action("selectAll",
               [this] { edit(*this, "selection.select-all", WEBKIT_EDITING_COMMAND_SELECT_ALL); });
    add_action("showCommandBar", [this] {
        BrowserWindow* window = front();
        // The command bar needs a browser window to sit on, so one is made first, and front() is
        // asked again because newWindowAction() returns nothing.
        if (!window) {
            newWindowAction();
            window = front();
        }
        if (window) {
            CommandBar::show(*window);
        }
    });
    add_action("showSettings", [] { SettingsWindow::shared().show(); });
    // Gives the shield panel its way to the settings, so the panel needn't know the settings
    // window. It has to be set before the first panel is built, as the panel's button is enabled
    // or not at that point.
    ShieldPanel::showSettings = [] { SettingsWindow::shared().show(); };
    add_action("clearBrowsingData", [this] {
        // Without a browser window, another active window of the application, such as the library,
        // serves as the parent.
        Gtk::Window* window = front();
        ClearData::ask(window ? window : get_active_window());
    });
    add_action("addLinks", [this] {
        BrowserWindow* window = front();
        AddLinksPanel::show(window ? GTK_WINDOW(window->gobj()) : nullptr);
    });
    // Hiding other applications has no counterpart on Linux desktops.
    for (const char* name : {"hideOthers", "unhideAll"}) {
        // An action added without a handler and disabled leaves the menu items that name it greyed
        // out.
        add_action(name)->set_enabled(false);
    }
}

// The flag given to newWindow() is whether the window is private. In this document the call is
// followed by newTab(), which gives the window its first tab; no address means an empty new tab.
void AppDelegate::newWindowAction() {
    newWindow(false)->newTab(std::nullopt);
}

void AppDelegate::newPrivateWindow() {
    newWindow(true)->newTab(std::nullopt);
}

// Without a window to add to, a new one is opened with its single tab, so the command has a
// visible result either way.
void AppDelegate::newTabAction() {
    if (BrowserWindow* window = front()) {
        window->newTabAction();
    } else {
        newWindowAction();
    }
}

void AppDelegate::showDownloads() {
    DownloadManager::shared().showDownloads();
}

// Takes the entry out of the archive and opens its address in a new tab. The index counts from the
// archive's present state, so a caller holding an older index should use the overload that also
// takes the address.
void AppDelegate::reopenClosed(int index) {
    auto& closed = oblet::ClosedTabs::shared();
    // ClosedTabs saves after a take itself; an index out of range changes nothing.
    auto entry = closed.take(index);
    if (!entry || !Url::parse(entry->url)) {
        return;
    }
    // The tab goes to a normal window: when the front one is private or there is none, a new one
    // is made.
    BrowserWindow* window = front();
    if (!window || window->isPrivate()) {
        window = newWindow(false);
    }
    window->newTab(entry->url);
}

// The index is only as good as when the menu was built, so the entry's present position is worked
// out from index and address together. If an entry chosen at 2 now sits at 3, then 3 must be
// taken. Finding and taking happen in one call, so the archive can't shift in between through
// another user action.
void AppDelegate::reopenClosed(int index, const std::string& url) {
    const auto& items = oblet::ClosedTabs::shared().archive().items();
    const auto at = BrowserMenu::closedPosition(items, index, url);
    if (at) {
        reopenClosed(int(*at));
        return;
    }
    // Gone from the archive meanwhile (reopened, or cleared): still open what was chosen.
    openPage(url, true);
}

// An address that doesn't parse is dropped. Otherwise it loads in the front window's current tab,
// or in a new tab when asked for or when the window has no current one; without a window, a normal
// one is made for it.
void AppDelegate::openPage(const std::string& url, bool newTab) {
    if (!Url::parse(url)) {
        return;
    }
    BrowserWindow* window = front();
    if (!window) {
        newWindow(false)->newTab(url);
        return;
    }
    if (newTab || !window->current()) {
        window->newTab(url);
    } else {
        window->open(url);
    }
    window->present();
}

// Has three outcomes: none when the file can't be read or isn't UTF-8, an error when the bookmarks
// can't be saved, otherwise the number found. The caller stays silent on the first and shows a
// message for the other two.
std::optional<oblet::Result<std::size_t, std::error_code>>
AppDelegate::importBookmarksFrom(const std::string& path) {
    std::string text;
    try {
        text = Glib::file_get_contents(path);
    } catch (const Glib::Error&) {
        return std::nullopt;
    }
    // The file may hold arbitrary bytes, so it is checked before parsing. Passing the length makes
    // an embedded null byte fail the check instead of ending it early.
    if (!g_utf8_validate(text.data(), gssize(text.size()), nullptr)) {
        return std::nullopt;
    }
    const auto found = oblet::BookmarkList::parseHTML(text);
    // A true value here means failure, and it is passed on as the error.
    if (auto failed = oblet::Bookmarks::shared().add(found)) {
        return failed;
    }
    // This is the number parsed from the file, which may be zero.
    return found.size();
}

// The whole list is turned into HTML before the write begins; the result says whether the write
// succeeded.
bool AppDelegate::exportBookmarksTo(const std::string& path) {
    return oblet::AtomicFile::write(path, oblet::Bookmarks::shared().list().exportHTML());
}

void AppDelegate::forgetChooser() {
    // Not from inside its own response: let it go on the next turn, unless a new one
    // took its place by then.
    Glib::signal_idle().connect_once([this, done = chooser.get()] {
        // The captured pointer is only compared, never dereferenced, so it doesn't matter if that
        // chooser is already gone. If the user has opened an export chooser meanwhile, the
        // pointers differ and the new one is kept.
        if (chooser.get() == done) {
            chooser.reset();
        }
    });
}

void AppDelegate::importBookmarksFile() {
    BrowserWindow* parent = front();
    // The member keeps the native dialog alive while it is up, since GTK holds no reference of its
    // own. Assigning it lets go of a chooser still held from before.
    chooser = Gtk::FileChooserNative::create(kImportTitle, Gtk::FileChooser::Action::OPEN, "Import",
                                             "Cancel");
    if (parent) {
        chooser->set_transient_for(*parent);
    }
    chooser->set_modal(true);
    auto html = Gtk::FileFilter::create();
    html->set_name("Web pages");
    // A file needs to match only one of these rules, so a page with an unusual suffix is still
    // offered when its type is known.
    html->add_mime_type("text/html");
    html->add_suffix("html");
    html->add_suffix("htm");
    chooser->add_filter(html);
    chooser->signal_response().connect([this, parent](int response) {
        // Fetched before the chooser is let go. The path is empty for a location without a local
        // path, which is then treated like a cancel.
        auto file = chooser->get_file();
        forgetChooser();
        if (response != int(Gtk::ResponseType::ACCEPT) || !file || file->get_path().empty()) {
            return;
        }
        const auto count = importBookmarksFrom(file->get_path());
        if (!count) {
            return; // unreadable: no message
        }
        // The window may have closed while the chooser was up, so its pointer is only compared
        // with the open windows and is used as the alert's parent only when found there.
        const bool stillOpen =
            std::find(openWindows.begin(), openWindows.end(), parent) != openWindows.end();
        // Tests for the error, not for zero: a file without bookmarks still reports "Imported 0
        // bookmarks".
        if (!*count) {
            Alert{kImportFailed, count->error().message()}.show(stillOpen ? parent : nullptr);
            return;
        }
        Alert{"Imported " + std::to_string(**count) + " bookmarks"}.show(stillOpen ? parent
                                                                                   : nullptr);
    });
    chooser->show();
}

void AppDelegate::exportBookmarks() {
    BrowserWindow* parent = front();
    chooser = Gtk::FileChooserNative::create("Export Bookmarks", Gtk::FileChooser::Action::SAVE,
                                             "Export", "Cancel");
    if (parent) {
        chooser->set_transient_for(*parent);
    }
    chooser->set_modal(true);
    chooser->set_current_name(kExportName);
    // Unlike the import, this shows no alert afterwards, so the handler doesn't keep the parent
    // window.
    chooser->signal_response().connect([this](int response) {
        auto file = chooser->get_file();
        forgetChooser();
        if (response == int(Gtk::ResponseType::ACCEPT) && file && !file->get_path().empty()) {
            exportBookmarksTo(file->get_path()); // a failed write is dropped without a message
        }
    });
    chooser->show();
}

} // namespace zezezir
