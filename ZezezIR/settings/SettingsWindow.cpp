/*
 * Builds the settings form from the stored preferences and sends each change back to the
 * preference and to the object that acts on it. build() fills a new Content, which maps tags,
 * pop-ups, list ids and actions to their widgets, and then swaps it in together with its column.
 * Signals lead to toggle(), choose() and listToggled(), while buttons with an "app." action name
 * go to the application's actions. Preferences are written before the engine, the blocker or the
 * windows are told. Answers that arrive later, from the folder dialog or a list update, reach the
 * window through a weak pointer to self.
 */
#include "ZezezIR/settings/SettingsWindow.h"

#include "ObletCore/library/Prefs.h"
#include "ZezezIR/adblock/AdBlock.h"
#include "ZezezIR/app/AppWindow.h"
#include "ZezezIR/downloads/Alert.h"
#include "ZezezIR/downloads/DownloadManager.h"
#include "ZezezIR/update/Updater.h"
#include "ZezezIR/window/BrowserWindow.h"

#include <gio/gdesktopappinfo.h>
#include <giomm/application.h>
#include <giomm/file.h>
#include <glib.h>
#include <glibmm/main.h>
#include <gtkmm/dialog.h>
#include <gtkmm/filechoosernative.h>
#include <gtkmm/stringlist.h>

namespace zezezir {

namespace {

constexpr int kWidth = 520;
constexpr int kHeight = 600;
constexpr int kLabelWidth = 170;

// Ties a checkbox's tag to the preference it writes and the title it shows.
struct Toggle {
    int tag;
    std::string_view key;
    const char* title;
};

// Every tag that build() passes to its checkbox helper needs a row here, because the helper
// dereferences the result of toggleOf() without a check.
constexpr Toggle kToggles[] = {
    {SettingsWindow::restoreTabs, oblet::Prefs::kRestoreTabs, "Reopen tabs from last time"},
    {SettingsWindow::saveHistory, oblet::Prefs::kSaveHistory, "Keep history"},
    {SettingsWindow::adBlock, oblet::Prefs::kAdBlock, "Block ads and trackers"},
    {SettingsWindow::blockPopups, oblet::Prefs::kBlockPopups, "Block pop-ups"},
    {SettingsWindow::askBeforeLeavingSite, oblet::Prefs::kAskBeforeLeavingSite,
     "Ask before a site sends you to another site"},
    {SettingsWindow::askFileName, oblet::Prefs::kAskFileName, "Ask for a name before downloading"},
    {SettingsWindow::sleepTabs, oblet::Prefs::kSleepTabs,
     "Put unused tabs to sleep to save memory"},
    {SettingsWindow::linksInSmallWindow, oblet::Prefs::kLinksInSmallWindow,
     "Open links from other apps in a small window"},
    {SettingsWindow::autoUpdate, oblet::Prefs::kAutoUpdate, "Check for updates automatically"},
};

// Null for a tag without a row; toggle() relies on this to ignore unknown tags.
const Toggle* toggleOf(int tag) {
    for (const auto& toggle : kToggles) {
        if (toggle.tag == tag) {
            return &toggle;
        }
    }
    return nullptr;
}

// Used for both reading and writing a pop-up's preference, so the two cannot drift apart. The
// switch has no default, which lets the compiler warn when a new pop-up is not handled; the empty
// key is reached only by a value outside the enum.
std::string_view keyOf(SettingsWindow::PopUp popUp) {
    switch (popUp) {
    case SettingsWindow::PopUp::searchEngine:
        return oblet::Prefs::kSearchEngine;
    case SettingsWindow::PopUp::tabLayout:
        return oblet::Prefs::kTabLayout;
    case SettingsWindow::PopUp::archive:
        return oblet::Prefs::kArchiveAfterHours;
    case SettingsWindow::PopUp::connections:
        return oblet::Prefs::kMaxConnections;
    case SettingsWindow::PopUp::speed:
        return oblet::Prefs::kSpeedLimitKBps;
    case SettingsWindow::PopUp::quality:
        return oblet::Prefs::kDefaultQuality;
    }
    return {};
}

// The type read here must match the type of the item values, since choose() stores those values
// under the same key: strings for engine, layout and quality, integers for the other three.
SettingsChoices::Menu menuOf(SettingsWindow::PopUp popUp, const oblet::Defaults& d) {
    const std::string_view key = keyOf(popUp);
    switch (popUp) {
    case SettingsWindow::PopUp::searchEngine:
        return SettingsChoices::searchEngines(d.string(key));
    case SettingsWindow::PopUp::tabLayout:
        return SettingsChoices::tabLayouts(d.string(key));
    case SettingsWindow::PopUp::archive:
        return SettingsChoices::archiveDelays(d.integer(key));
    case SettingsWindow::PopUp::connections:
        return SettingsChoices::connections(d.integer(key));
    case SettingsWindow::PopUp::speed:
        return SettingsChoices::speedLimits(d.integer(key));
    case SettingsWindow::PopUp::quality:
        return SettingsChoices::qualities(d.string(key));
    }
    return {};
}

// The text is placed into Pango markup unescaped, so it must not contain characters such as "&" or
// "<".
Gtk::Label& heading(const char* text) {
    auto* label = Gtk::make_managed<Gtk::Label>();
    label->set_markup(std::string("<b>") + text + "</b>");
    label->set_xalign(0);
    label->set_margin_top(8);
    return *label;
}

// The row is managed, so whichever container it is appended to takes ownership; this holds for the
// other widgets made here too.
Gtk::Box& pair(Gtk::Widget& first, Gtk::Widget& second) {
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
    row->append(first);
    row->append(second);
    return *row;
}

} // namespace

// The widgets of one build. The pointers own nothing: the widgets belong to the column and live as
// long as it stays in the scroller, which is why a build replaces this struct and the column
// together. An index in a pop-up's drop-down means the same item in its entry in menus.
struct SettingsWindow::Content {
    Gtk::Box* column = nullptr; // managed by the scroller
    std::map<int, Gtk::CheckButton*> checkboxes;
    std::map<std::string, Gtk::CheckButton*> lists;
    std::map<PopUp, Gtk::DropDown*> popUps;
    std::map<PopUp, SettingsChoices::Menu> menus;
    std::map<Action, Gtk::Button*> buttons;
    Gtk::Label* version = nullptr;
};

SettingsWindow& SettingsWindow::shared() {
    // Created on first use and not deleted, so no widget is destroyed during static destruction at
    // exit.
    static SettingsWindow* window = new SettingsWindow(); // kept for the life of the process
    return *window;
}

// self holds a pointer to this window that callbacks watch through a weak_ptr. They must check
// both that the lock succeeds and that the pointer inside is not null.
SettingsWindow::SettingsWindow() : self(std::make_shared<SettingsWindow*>(this)) {
    set_title("Settings");
    set_default_size(kWidth, kHeight);
    set_resizable(false);
    // Closing only hides the window, so the shared instance can be shown again.
    set_hide_on_close(true);
    // "app." buttons reach the application's actions and follow their enabled state.
    AppWindow::adopt(*this);
    // No horizontal scrolling: the column has to fit the window's width, and only its height may
    // exceed it.
    scroller.set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    scroller.set_has_frame(false);
    set_child(scroller);
}

// Clears the shared pointer before the members are destroyed, so a callback that already holds a
// lock on it sees null.
SettingsWindow::~SettingsWindow() {
    *self = nullptr;
}

// Building first picks up preferences that were changed elsewhere while the window was hidden.
void SettingsWindow::show() {
    build();
    present();
}

// Null before the first build and also for a tag that has no checkbox; listCheckbox() treats
// unknown ids the same way.
Gtk::CheckButton* SettingsWindow::checkbox(int tag) const {
    if (!content || !content->checkboxes.contains(tag)) {
        return nullptr;
    }
    return content->checkboxes.at(tag);
}

Gtk::CheckButton* SettingsWindow::listCheckbox(const std::string& id) const {
    if (!content || !content->lists.contains(id)) {
        return nullptr;
    }
    return content->lists.at(id);
}

Gtk::DropDown* SettingsWindow::popUp(PopUp which) const {
    // at() throws for a missing key. build() creates every pop-up, menu and button of the two
    // enums before it installs the content, and a new enumerator must be added there as well.
    return content ? content->popUps.at(which) : nullptr;
}

const SettingsChoices::Menu* SettingsWindow::menu(PopUp which) const {
    return content ? &content->menus.at(which) : nullptr;
}

Gtk::Button* SettingsWindow::button(Action which) const {
    return content ? content->buttons.at(which) : nullptr;
}

Gtk::Label* SettingsWindow::versionLabel() const {
    return content ? content->version : nullptr;
}

void SettingsWindow::build() {
    auto& prefs = oblet::Prefs::shared();
    const auto& d = prefs.d();
    // Filled on the side: the accessors keep returning the previous build's controls until the
    // swap at the end.
    auto next = std::make_unique<Content>();
    Content& c = *next;
    c.column = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 8);
    c.column->set_margin_top(18);
    c.column->set_margin_bottom(18);
    c.column->set_margin_start(22);
    c.column->set_margin_end(22);
    std::weak_ptr<SettingsWindow*> weak = self;

    auto checkbox = [&](int tag) -> Gtk::CheckButton& {
        const Toggle& toggle = *toggleOf(tag);
        auto* box = Gtk::make_managed<Gtk::CheckButton>(toggle.title);
        // Set before the handler is connected; otherwise building the form would count as a user's
        // change and write the preference back.
        box->set_active(d.boolean(toggle.key));
        // The explicit this-> is needed because the local variable toggle hides the method of that
        // name. Capturing the raw box is sound since the handler belongs to that box's own signal.
        box->signal_toggled().connect([this, box, tag] { this->toggle(tag, box->get_active()); });
        c.checkboxes[tag] = box;
        return *box;
    };
    auto popUp = [&](PopUp which) -> Gtk::DropDown& {
        // Kept in the content so that choose() can later map the selected index to the value to
        // store.
        c.menus[which] = menuOf(which, d);
        const auto& menu = c.menus[which];
        auto titles = Gtk::StringList::create({});
        for (const auto& item : menu.items) {
            titles->append(item.title);
        }
        auto* dropDown = Gtk::make_managed<Gtk::DropDown>(titles);
        // Selected before the handler is connected, so that filling the pop-up does not call
        // choose().
        dropDown->set_selected(guint(menu.selected));
        dropDown->property_selected().signal_changed().connect([this, dropDown, which] {
            const guint index = dropDown->get_selected();
            // GTK reports this position when nothing is selected, and there is then no item to
            // store.
            if (index != GTK_INVALID_LIST_POSITION) {
                choose(which, index);
            }
        });
        c.popUps[which] = dropDown;
        return *dropDown;
    };
    auto button = [&](Action which, const char* title,
                      const char* appAction = nullptr) -> Gtk::Button& {
        auto* b = Gtk::make_managed<Gtk::Button>(title);
        // With an action name GTK activates the action on a click and greys the button out while
        // the action is disabled, so these buttons get no click handler.
        if (appAction) {
            b->set_action_name(appAction);
        }
        c.buttons[which] = b;
        return *b;
    };
    auto row = [&](const char* title, Gtk::Widget& control) {
        auto* label = Gtk::make_managed<Gtk::Label>(title);
        // The same minimum width for each label lines up the controls beside them.
        label->set_size_request(kLabelWidth, -1);
        label->set_xalign(0);
        c.column->append(pair(*label, control));
    };
    auto add = [&](Gtk::Widget& widget) { c.column->append(widget); };

    // Controls first, in the order their values are read.
    Gtk::DropDown& engines = popUp(PopUp::searchEngine);
    auto home = std::string(g_get_home_dir());
    Gtk::Button& folder = button(Action::folder, "");
    // The button doubles as the display of the current folder, which is why folderChosen() has to
    // rebuild.
    folder.set_label(SettingsChoices::folderTitle(prefs.downloadFolder().string(), home));
    folder.signal_clicked().connect([this] { chooseFolder(); });
    Gtk::DropDown& connections = popUp(PopUp::connections);
    Gtk::DropDown& speed = popUp(PopUp::speed);
    Gtk::DropDown& quality = popUp(PopUp::quality);
    Gtk::Button& makeDefaultButton =
        button(Action::makeDefault, "Make ZezezIR the Default Browser");
    makeDefaultButton.signal_clicked().connect([this] { makeDefault(); });
    Gtk::Button& importButton =
        button(Action::import, "Import from Arc or Chrome…", "app.importBookmarks");
    Gtk::DropDown& layout = popUp(PopUp::tabLayout);
    Gtk::DropDown& archive = popUp(PopUp::archive);
    Gtk::Button& checkNow = button(Action::checkNow, "Check Now", "app.checkForUpdates");
    // The updater's 0 means the running copy has no build number.
    const std::int64_t build = Updater::currentBuild();
    c.version = Gtk::make_managed<Gtk::Label>(SettingsChoices::versionText(
        Updater::currentVersion(), build != 0 ? std::optional(build) : std::nullopt,
        prefs.lastUpdateCheck()));
    c.version->add_css_class("dim-label");
    Gtk::Button& clear = button(Action::clearData, "Clear Browsing Data…", "app.clearBrowsingData");
    Gtk::Button& boosts = button(Action::boosts, "Boosts…", "app.showBoosts");
    boosts.set_tooltip_text("Your own CSS and JavaScript for a site");

    // From here on the order of the calls is the order on screen; the order in which the controls
    // were made above has no effect on it.
    add(heading("Browsing"));
    row("Search engine", engines);
    add(checkbox(restoreTabs));
    add(checkbox(saveHistory));
    add(pair(makeDefaultButton, importButton));
    add(pair(clear, boosts));
    add(heading("Tabs"));
    row("Show tabs", layout);
    add(checkbox(sleepTabs));
    row("Archive unused tabs after", archive);
    add(checkbox(linksInSmallWindow));
    add(heading("Updates"));
    add(checkbox(autoUpdate));
    add(pair(checkNow, *c.version));
    add(heading("Ads and pop-ups"));
    add(checkbox(adBlock));
    add(checkbox(blockPopups));
    add(checkbox(askBeforeLeavingSite));
    const std::locale locale = SettingsChoices::userLocale();
    auto& lists = AdBlock::shared().lists();
    for (const auto& list : oblet::FilterLists::known()) {
        // May be empty for a list without a state; listTitle() then gives the bare name and
        // listOn() the built-in default.
        const auto state = lists.state(list.id);
        auto* box =
            Gtk::make_managed<Gtk::CheckButton>(SettingsChoices::listTitle(list, state, locale));
        box->set_active(SettingsChoices::listOn(list, state));
        // The id is copied into the handler, which outlives this loop.
        box->signal_toggled().connect(
            [this, box, id = list.id] { listToggled(id, box->get_active()); });
        c.lists[list.id] = box;
        add(*box);
    }
    Gtk::Button& update = button(Action::updateLists, "Update Lists Now");
    update.set_halign(Gtk::Align::START);
    update.signal_clicked().connect([this] { updateLists(); });
    add(update);
    add(heading("Downloads"));
    row("Save to", folder);
    row("Connections per file", connections);
    row("Speed limit", speed);
    row("Video quality", quality);
    add(checkbox(askFileName));
    auto* note = Gtk::make_managed<Gtk::Label>(
        "Downloads run one at a time. They resume where they stopped after a pause, a lost "
        "network connection or a restart.");
    note->set_wrap(true);
    note->set_xalign(0);
    note->add_css_class("dim-label");
    note->add_css_class("caption");
    add(*note);
    // Keeps the rows at their natural width instead of stretching them across the column. This
    // touches direct children only, so it has to run after the last add().
    for (Gtk::Widget* child = c.column->get_first_child(); child;
         child = child->get_next_sibling()) {
        child->set_halign(Gtk::Align::START);
    }
    // Undoes the loop for the note, which needs the full width to wrap its text.
    note->set_halign(Gtk::Align::FILL);

    scroller.set_child(*c.column); // the old column goes with its controls
    content = std::move(next);
    // Called after the swap, so the hook already sees the new controls through the accessors.
    if (onBuilt) {
        onBuilt();
    }
}

void SettingsWindow::toggle(int tag, bool on) {
    const Toggle* toggle = toggleOf(tag);
    if (!toggle) {
        return;
    }
    // Stored before anyone is told, so code that reads the preference in response finds the new
    // value. Tags other than the two below need no more than this write.
    oblet::Prefs::shared().d().set(toggle->key, on);
    if (tag == adBlock) {
        AdBlock::shared().settingsChanged();
    }
    if (tag == autoUpdate) {
        Updater::shared().start(); // switched off, start() only stops the schedule
    }
}

void SettingsWindow::choose(PopUp popUp, std::size_t index) {
    if (!content) {
        return;
    }
    // The index refers to the menu of the current build, including any item added for an unusual
    // value. In the plain speed table, index 3 stores 1024.
    const auto& items = content->menus.at(popUp).items;
    if (index >= items.size()) {
        return;
    }
    auto& d = oblet::Prefs::shared().d();
    d.set(keyOf(popUp), items[index].value);
    switch (popUp) {
    case PopUp::tabLayout:
        // Picking a layout also clears the hidden state of the sidebar. Both values are stored
        // before the windows lay themselves out again.
        d.set(oblet::Prefs::kSidebarHidden, false);
        for (BrowserWindow* window : BrowserWindow::all()) {
            window->applyLayout();
        }
        break;
    case PopUp::connections:
    case PopUp::speed:
        renewEngineSettings();
        break;
    // The other pop-ups only store their value.
    default:
        break;
    }
}

// Derives the complete engine settings from the preferences, so callers must have written their
// change first.
void SettingsWindow::renewEngineSettings() {
    auto& manager = DownloadManager::shared();
    manager.engine().setSettings(DownloadManager::settings(oblet::Prefs::shared()));
}

void SettingsWindow::chooseFolder() {
    // The member keeps the dialog alive while it is open, because a native chooser is not owned by
    // its parent window.
    chooser = Gtk::FileChooserNative::create(
        "Choose a Download Folder", Gtk::FileChooser::Action::SELECT_FOLDER, "Choose", "Cancel");
    chooser->set_transient_for(*this);
    chooser->set_modal(true);
    chooser->set_create_folders(true);
    chooser->set_current_folder(
        Gio::File::create_for_path(oblet::Prefs::shared().downloadFolder().string()));
    // The response can arrive after the window is gone, so the handler captures the weak pointer
    // and not this.
    std::weak_ptr<SettingsWindow*> weak = self;
    chooser->signal_response().connect([weak](int response) {
        auto window = weak.lock();
        if (!window || !*window) {
            return;
        }
        SettingsWindow& settings = **window;
        // A second reference, which keeps the dialog alive after the member is reset below.
        auto open = settings.chooser;
        // Answered already: its dialog, closed with its window, answers once more.
        if (!open) {
            return;
        }
        // Read while the dialog is still held, before the member lets go of it.
        auto file = open->get_file();
        // Not released inside its own response: the idle holds it until the next turn.
        Glib::signal_idle().connect_once([open] {});
        // Cleared before the result is used, so a repeated response finds no chooser and returns
        // early.
        settings.chooser.reset();
        // Anything but acceptance changes nothing, and neither does a location without a local
        // path, for which get_path() is empty.
        if (response == int(Gtk::ResponseType::ACCEPT) && file && !file->get_path().empty()) {
            settings.folderChosen(file->get_path());
        }
    });
    chooser->show();
}

void SettingsWindow::folderChosen(const std::string& path) {
    oblet::Prefs::shared().d().set(oblet::Prefs::kDownloadFolder, path);
    renewEngineSettings();
    // Replaces the controls so that the folder button shows the new path.
    build();
}

void SettingsWindow::listToggled(const std::string& id, bool on) {
    // Lists are identified by id and have no tag or preference key here, so they bypass toggle()
    // and go straight to the blocker.
    AdBlock::shared().setList(id, on);
}

void SettingsWindow::updateLists() {
    std::weak_ptr<SettingsWindow*> weak = self;
    // The callback runs once the update is over, possibly after the window is gone. The rebuild
    // then shows the new rule counts and errors in the list titles.
    AdBlock::shared().updateNow([weak] {
        auto window = weak.lock();
        if (window && *window) {
            (*window)->build();
        }
    });
}

std::optional<std::string> SettingsWindow::makeDefault() {
    std::optional<std::string> failure;
    GDesktopAppInfo* entry = g_desktop_app_info_new(desktopId.c_str());
    // GLib returns null when no desktop entry with this id can be loaded.
    if (!entry) {
        failure = "The desktop entry \"" + desktopId +
                  "\" is not installed, so the desktop can't hand web links to ZezezIR.";
    } else {
        // Stops at the first type that is refused; types set before it stay set.
        for (const char* type : {"x-scheme-handler/http", "x-scheme-handler/https", "text/html"}) {
            GError* error = nullptr;
            if (!g_app_info_set_as_default_for_type(G_APP_INFO(entry), type, &error)) {
                // The message is copied into the string, so the error can be freed right after.
                failure = error ? error->message : "The desktop refused the change.";
                g_clear_error(&error);
                break;
            }
        }
        g_object_unref(entry);
    }
    if (failure) {
        // A hidden window is not used as the alert's parent; the alert then gets none.
        Alert{kDefaultFailed, *failure}.show(get_visible() ? this : nullptr);
    }
    return failure;
}

} // namespace zezezir
