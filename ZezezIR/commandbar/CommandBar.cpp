/*
 * Puts one search panel over a browser window and acts on the row the user picks. show() makes the
 * bar, place() puts it on the window's page overlay and fills the list, each edit of the field
 * searches again, and Enter or a click passes through runSelected() to run(). The search results,
 * the tab references and the list widgets are rebuilt together, so a row's index in the list is
 * also its index in rows. The window is held as a bare pointer and is looked up among the live
 * windows before use.
 */
#include "ZezezIR/commandbar/CommandBar.h"

#include "ObletCore/library/Prefs.h"
#include "ObletCore/library/Spaces.h"
#include "ZezezIR/commandbar/LibraryPages.h"
#include "ZezezIR/commandbar/ResultRow.h"
#include "ZezezIR/tabs/AddressField.h"
#include "ZezezIR/window/BrowserWindow.h"
#include "ZezezIR/window/MenuState.h"

#include <gdk/gdkkeysyms.h>
#include <glibmm/main.h>
#include <gtkmm/adjustment.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/eventcontrollerfocus.h>
#include <gtkmm/eventcontrollerkey.h>
#include <gtkmm/overlay.h>
#include <gtkmm/stylecontext.h>

#include <algorithm>

namespace zezezir {

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 420;
constexpr int kTop = 120; // below the window's top edge
// Both the height asked for each row and the unit of the scroll arithmetic in select(), so the two
// have to agree.
constexpr int kRowHeight = 34;

// Owns the latest bar. Assigning a new one destroys the one before, whose destructor then cuts its
// window watches.
std::unique_ptr<CommandBar>& sharedBar() {
    static std::unique_ptr<CommandBar> bar;
    return bar;
}

// Compares pointer values only and never looks inside the window, so it can be asked about one
// already destroyed. Null gives false.
bool alive(BrowserWindow* window) {
    const auto& all = BrowserWindow::all();
    return window && std::find(all.begin(), all.end(), window) != all.end();
}

// The provider is added to the whole display, so one installation serves every later bar.
void installStyle() {
    static bool installed = false;
    if (installed) {
        return;
    }
    installed = true;
    auto css = Gtk::CssProvider::create();
    css->load_from_data(".command-bar { background-color: @theme_base_color;"
                        " border-radius: 12px; border: 1px solid alpha(black, 0.2);"
                        " box-shadow: 0 10px 30px alpha(black, 0.35); }"
                        ".command-bar entry { font-size: 18px; background: none;"
                        " border: none; box-shadow: none; outline: none; }"
                        ".command-bar list { background: none; }");
    Gtk::StyleContext::add_provider_for_display(Gdk::Display::get_default(), css,
                                                GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

// Activates a detailed "win." or "app." action name on the window or its application.
// The bar offers its commands whatever the menus show: the window's action states are
// brought up to date from the window as it is now, so a state left over from an earlier
// change never swallows a command; one that has nothing to act on does nothing.
void activateAction(BrowserWindow& window, const std::string& detailed) {
    gchar* name = nullptr;
    GVariant* target = nullptr;
    // Splits "win.togglePin(uint64 0)" into the name "win.togglePin" and a uint64 target of 0. A
    // text that does not parse runs nothing.
    if (!g_action_parse_detailed_name(detailed.c_str(), &name, &target, nullptr)) {
        return;
    }
    std::string_view full(name);
    GActionGroup* group = nullptr;
    if (full.starts_with("win.")) {
        MenuState::push(window);
        group = G_ACTION_GROUP(window.gobj());
    } else if (full.starts_with("app.") && window.get_application()) {
        group = G_ACTION_GROUP(window.get_application()->gobj());
    }
    // The groups know their actions by bare name, so the four characters of "win." or "app." are
    // skipped. An action the group lacks counts as disabled.
    if (group && g_action_group_get_action_enabled(group, name + 4)) {
        g_action_group_activate_action(group, name + 4, target);
    }
    // The parse hands over ownership of the name and the target; an action without a parameter
    // leaves the target null.
    if (target) {
        g_variant_unref(target);
    }
    g_free(name);
}

} // namespace

void CommandBar::show(BrowserWindow& window) {
    auto& bar = sharedBar();
    if (bar && bar->open && bar->browser == &window) {
        bar->close();
        return;
    }
    // close() leaves the removal to an idle turn, but the assignment below destroys the old bar,
    // so it is taken out of its overlay at once. This also covers a bar that was closed a moment
    // ago and is still waiting for that turn.
    if (bar) {
        bar->close();
        bar->detach();
    }
    bar = std::make_unique<CommandBar>(window);
    bar->place();
}

CommandBar* CommandBar::shared() {
    return sharedBar().get();
}

CommandBar::CommandBar(BrowserWindow& window)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 12), browser(&window) {
    installStyle();
    add_css_class("command-bar");
    set_size_request(kWidth, kHeight);
    set_halign(Gtk::Align::CENTER);
    set_valign(Gtk::Align::START);
    entry.set_placeholder_text("Search tabs, bookmarks, history and commands, or enter an address");
    entry.set_margin_top(18);
    entry.set_margin_start(18);
    entry.set_margin_end(18);
    entry.set_has_frame(false);
    scroller.set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    scroller.set_vexpand(true);
    scroller.set_margin_start(6);
    scroller.set_margin_end(6);
    scroller.set_margin_bottom(6);
    scroller.set_child(list);
    list.set_selection_mode(Gtk::SelectionMode::SINGLE);
    list.set_activate_on_single_click(true);
    // Clicking a row leaves the focus in the field, where the key handler sits.
    list.set_can_focus(false);
    append(entry);
    append(scroller);

    entry.signal_changed().connect([this] { search(entry.get_text()); });
    // runSelected() reads the list's selection, so the clicked row has to be selected first.
    list.signal_row_activated().connect([this](Gtk::ListBoxRow* row) {
        select(row->get_index());
        runSelected();
    });
    auto keys = Gtk::EventControllerKey::create();
    // The capture phase lets this handler see Enter, Escape and the arrows before the text widget
    // inside the entry takes them.
    keys->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    keys->signal_key_pressed().connect(
        [this](guint key, guint, Gdk::ModifierType) {
            const int count = static_cast<int>(rows.size());
            switch (key) {
            case GDK_KEY_Return:
            case GDK_KEY_KP_Enter:
                runSelected();
                return true;
            case GDK_KEY_Escape:
                close();
                return true;
            case GDK_KEY_Down:
            case GDK_KEY_Up:
                if (count > 0) {
                    // Clamped to the list: with 3 rows, Down on row 2 gives 3 and is brought back
                    // to 2, and Up on row 0 stays at 0. With nothing selected, -1 plus Down gives
                    // row 0.
                    int row = selectedRow() + (key == GDK_KEY_Down ? 1 : -1);
                    select(std::max(std::min(row, count - 1), 0));
                }
                return true;
            default:
                return false;
            }
        },
        false);
    entry.add_controller(keys);
    auto focus = Gtk::EventControllerFocus::create();
    // Fires when the focus leaves the bar and everything in it, not when it moves between the
    // bar's own children.
    focus->signal_leave().connect([this] {
        if (open) {
            close();
        }
    });
    add_controller(focus);
    // A window going away takes its bar with it.
    windowWatches.push_back(window.signal_destroy().connect([this] {
        close();
        // From here window() gives null, so a search returns early and command or page rows do
        // nothing.
        browser = nullptr;
    }));
    windowWatches.push_back(window.property_is_active().signal_changed().connect([this] {
        if (open && alive(browser) && !browser->is_active()) {
            close();
        }
    }));
}

// The watches sit on the window's signals and capture this bar, and the window may outlive it;
// left connected, they would call into a destroyed bar.
CommandBar::~CommandBar() {
    for (auto& watch : windowWatches) {
        watch.disconnect();
    }
}

BrowserWindow* CommandBar::window() const {
    return alive(browser) ? browser : nullptr;
}

void CommandBar::place() {
    BrowserWindow* window = this->window();
    if (!window) {
        return;
    }
    Gtk::Overlay& overlay = window->pageArea();
    // The overlay starts below the toolbar: keep the bar's top 120 px below the window's.
    double x = 0;
    double y = 0;
    overlay.translate_coordinates(*window, 0, 0, x, y);
    // With the overlay 46 px down the window the margin is 74; an overlay starting 150 px down
    // gives 0, not a negative margin.
    set_margin_top(std::max(0, kTop - static_cast<int>(y)));
    if (get_parent() != &overlay) {
        overlay.add_overlay(*this);
    }
    set_visible(true);
    open = true;
    // Fills the list at opening, as the entry's changed signal fires only once the user edits the
    // text.
    search("");
    // The field can take the focus only once it is on screen.
    if (!entry.grab_focus()) {
        // Shared with the handler so that it can disconnect itself, which limits the focus grab to
        // the first map.
        auto once = std::make_shared<sigc::connection>();
        *once = entry.signal_map().connect([this, once] {
            once->disconnect();
            entry.grab_focus();
        });
    }
}

// The window reports the text widget inside the entry as its focus, so a descendant of the entry
// counts as well.
bool CommandBar::typing() const {
    BrowserWindow* window = this->window();
    Gtk::Widget* focus = window ? window->get_focus() : nullptr;
    return focus && (focus == &entry || focus->is_ancestor(const_cast<Gtk::Entry&>(entry)));
}

void CommandBar::close() {
    if (!open) {
        return;
    }
    // Cleared before hiding, because hiding can move the focus and set off the leave handler,
    // which must then find the bar closed.
    open = false;
    set_visible(false);
    // Taken out of the window on the next turn: the close may come from inside the
    // page's own handling of the click that moved the focus away.
    // (A bound member function: the idle source goes with the bar.)
    Glib::signal_idle().connect_once(sigc::mem_fun(*this, &CommandBar::detach));
}

// Does nothing while the bar is showing or once it has no overlay parent, so a repeated call is
// harmless.
void CommandBar::detach() {
    if (!open) {
        if (auto* overlay = dynamic_cast<Gtk::Overlay*>(get_parent())) {
            overlay->remove_overlay(*this);
        }
    }
}

int CommandBar::selectedRow() const {
    const Gtk::ListBoxRow* row = list.get_selected_row();
    return row ? row->get_index() : -1;
}

void CommandBar::select(int row) {
    if (Gtk::ListBoxRow* item = list.get_row_at_index(row)) {
        list.select_row(*item);
        // Scroll it into view.
        auto adjustment = scroller.get_vadjustment();
        // Scrolls just far enough to show the row. With a 340 px page at 0, row 10 spans 340 to
        // 374, so the value becomes 34; a row already in full view moves nothing.
        const double top = row * kRowHeight;
        if (top < adjustment->get_value()) {
            adjustment->set_value(top);
        } else if (top + kRowHeight > adjustment->get_value() + adjustment->get_page_size()) {
            adjustment->set_value(top + kRowHeight - adjustment->get_page_size());
        }
    }
}

void CommandBar::search(const std::string& query) {
    BrowserWindow* window = this->window();
    if (!window) {
        return;
    }
    CommandSearch::Input input{.query = query};
    // Cleared only after the window check, so an early return leaves the old rows and the
    // references they index matching.
    tabRefs.clear();
    for (BrowserWindow* other : BrowserWindow::all()) {
        // Private and ordinary windows never see each other's tabs.
        if (other->isPrivate() != window->isPrivate()) {
            continue;
        }
        for (const auto& tab : other->tabs()) {
            // Only this window's current tab is left out; the current tabs of other windows are
            // still offered.
            if (tab == window->current()) {
                continue;
            }
            std::string spaceName;
            if (!other->isPrivate()) {
                if (auto space = oblet::Spaces::shared().get(tab->space)) {
                    spaceName = space->name;
                }
            }
            // ref is the size of tabRefs before the append below, which is this tab's index there:
            // the third tab gets 2.
            input.tabs.push_back({.label = tab->label(),
                                  .url = tab->url(),
                                  .pinned = tab->pinned,
                                  .asleep = tab->asleep,
                                  .spaceName = spaceName,
                                  .lastActive = tab->lastActive,
                                  .ref = tabRefs.size()});
            tabRefs.emplace_back(other, tab);
        }
    }
    std::vector<CommandSearch::SpaceInfo> spaces;
    for (const auto& space : oblet::Spaces::shared().all()) {
        spaces.push_back({space.id, space.name, space.symbol});
    }
    input.commands = CommandSearch::commands(window->isPrivate(), window->split().has_value(),
                                             spaces, window->space());
    // input only points at this vector, so it must live until the search returns; the resulting
    // rows hold their own strings.
    std::vector<CommandSearch::Page> bookmarks = LibraryPages::bookmarks();
    input.bookmarks = &bookmarks;
    input.history = LibraryPages::history;
    input.address = [](std::string_view text) { return AddressField::url(text); };
    input.searchUrl = [](std::string_view q) { return oblet::Prefs::shared().searchURL(q); };
    rows = CommandSearch::search(input);

    while (Gtk::ListBoxRow* row = list.get_row_at_index(0)) {
        list.remove(*row);
    }
    for (const auto& item : rows) {
        // The list wraps each box in a ListBoxRow of its own, which is the row whose index the
        // selection reports.
        list.append(*ResultRow::make(item.symbol, item.title, item.detail, kRowHeight));
    }
    // Without results nothing is selected, selectedRow() gives -1 and Enter leaves the bar open.
    if (!rows.empty()) {
        select(0);
    }
}

void CommandBar::runSelected() {
    const int row = selectedRow();
    if (row < 0 || row >= static_cast<int>(rows.size())) {
        return;
    }
    // A copy, so the item stays whole through the steps below even if rows is rebuilt meanwhile.
    const CommandSearch::Item item = rows[row];
    // Closing comes before the action, so focus changes it causes find the bar already closed. The
    // removal is only queued, and tabRefs stays filled for run().
    close();
    if (BrowserWindow* window = this->window()) {
        window->present();
    }
    run(item);
}

void CommandBar::run(const CommandSearch::Item& item) {
    BrowserWindow* window = this->window();
    switch (item.kind) {
    case CommandSearch::Kind::tab: {
        if (item.tab >= tabRefs.size()) {
            return;
        }
        auto [owner, weak] = tabRefs[item.tab];
        auto tab = weak.lock();
        // The tab may have been closed, or its window destroyed, since the search; either way
        // nothing happens. The owner can be another window than the bar's, so it is brought
        // forward itself.
        if (tab && alive(owner)) {
            owner->selectTab(tab);
            owner->present();
        }
        return;
    }
    case CommandSearch::Kind::command:
        if (window) {
            activateAction(*window, item.action);
        }
        return;
    case CommandSearch::Kind::address:
    case CommandSearch::Kind::bookmark:
    case CommandSearch::Kind::history:
        if (window) {
            window->newTab(item.url);
        }
        return;
    }
}

} // namespace zezezir
