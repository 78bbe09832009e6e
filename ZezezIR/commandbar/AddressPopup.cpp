/*
 * Hangs a suggestion list on an address field: typing rebuilds it, the arrow keys move a selection
 * that is mirrored into the field, and Return or a click picks a row. `rows` and the list box's
 * children are filled in the same order, so one index serves both, and `tabs` is refilled along
 * with them. `typed` keeps the user's own text so it can come back when the selection moves above
 * the first row. The `settingText` flag marks text changes made here, which must not start a new
 * search.
 */
#include "ZezezIR/commandbar/AddressPopup.h"

#include "ZezezIR/commandbar/LibraryPages.h"
#include "ZezezIR/commandbar/ResultRow.h"
#include "ZezezIR/scheme/HomePage.h"
#include "ZezezIR/tabs/AddressField.h"
#include "ZezezIR/window/BrowserWebView.h"
#include "ZezezIR/window/BrowserWindow.h"

#include <gdk/gdkkeysyms.h>
#include <gtkmm/eventcontrollerfocus.h>
#include <gtkmm/eventcontrollerkey.h>
#include <webkit/webkit.h>

namespace zezezir {

namespace {

// Pixel height of a row, also used to work out the popover's height, so both have to use this
// value.
constexpr int kSuggestionHeight = 30;

} // namespace

AddressPopup::AddressPopup(AddressField& owner) : field(owner) {
    popover.set_parent(field);
    popover.set_autohide(false);
    popover.set_can_focus(false);
    popover.set_has_arrow(false);
    popover.set_position(Gtk::PositionType::BOTTOM);
    list.set_selection_mode(Gtk::SelectionMode::SINGLE);
    list.set_can_focus(false);
    list.set_activate_on_single_click(true);
    list.set_margin_top(4);
    list.set_margin_bottom(4);
    popover.set_child(list);
    list.signal_row_activated().connect([this](Gtk::ListBoxRow* row) {
        const int index = row->get_index();
        if (index >= 0 && index < static_cast<int>(rows.size())) {
            pick(rows[index]);
        }
    });
    textWatch = field.signal_changed().connect([this] {
        if (!settingText && field.editing()) {
            textChanged();
        }
    });
    auto keyController = Gtk::EventControllerKey::create();
    keyController->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    keyController->signal_key_pressed().connect(
        [this](guint keyval, guint, Gdk::ModifierType) { return key(keyval); }, false);
    field.add_controller(keyController);
    keys = keyController;
    auto focusController = Gtk::EventControllerFocus::create();
    // With autohide off nothing else closes the popover when the user moves on, so losing the
    // focus has to.
    focusController->signal_leave().connect([this] { hide(); });
    field.add_controller(focusController);
    focus = focusController;
}

AddressPopup::~AddressPopup() {
    textWatch.disconnect();
    field.remove_controller(keys);
    field.remove_controller(focus);
    // Undoes the constructor's set_parent(); a popover parented by hand must be taken off before
    // its parent is finalized.
    popover.unparent();
}

bool AddressPopup::shown() const {
    return popover.get_visible();
}

// Without a window `rows` stays empty, so the list is hidden just as when nothing matches.
void AddressPopup::textChanged() {
    typed = field.get_text();
    selectedRow = -1;
    rows.clear();
    tabs.clear();
    if (BrowserWindow* window = field.browser) {
        AddressSuggestions::Input input{.text = typed};
        if (const auto& current = window->current()) {
            input.currentURL = current->url();
        }
        for (const auto& tab : window->tabs()) {
            if (tab == window->current()) {
                continue;
            }
            // `ref` is the tab's place in `tabs`, read before the push. With window tabs A, B
            // (current) and C, A gets 0 and C gets 1, so it is not the window's own tab number.
            input.tabs.push_back({.label = tab->label(), .url = tab->url(), .ref = tabs.size()});
            tabs.push_back(tab);
        }
        std::vector<CommandSearch::Page> bookmarks = LibraryPages::bookmarks();
        // Only a pointer is handed over, so this local has to live until matching() returns; the
        // resulting rows hold their own strings.
        input.bookmarks = &bookmarks;
        input.history = LibraryPages::history;
        rows = AddressSuggestions::matching(input);
    }
    if (rows.empty()) {
        hide();
        return;
    }
    while (Gtk::ListBoxRow* row = list.get_row_at_index(0)) {
        list.remove(*row);
    }
    for (const auto& row : rows) {
        list.append(*ResultRow::make(row.symbol, row.title, row.detail, kSuggestionHeight));
    }
    list.unselect_all();
    // The extra 8 is the list's top and bottom margins of 4 each: 5 rows ask for 5 * 30 + 8 = 158
    // pixels.
    popover.set_size_request(field.get_width(),
                             kSuggestionHeight * static_cast<int>(rows.size()) + 8);
    popover.popup();
}

// Leaves `rows` filled, because pick() calls this first and then still reads a suggestion that
// lives there.
void AddressPopup::hide() {
    popover.popdown();
    selectedRow = -1;
}

void AddressPopup::select(int row) {
    selectedRow = row;
    // Without the flag, set_text() could lead to textChanged(), which would overwrite `typed` and
    // rebuild the list being walked through.
    settingText = true;
    if (row < 0) {
        list.unselect_all();
        field.set_text(typed);
    } else {
        list.select_row(*list.get_row_at_index(row));
        const auto& suggestion = rows[row];
        field.set_text(suggestion.detail.empty() ? suggestion.title : suggestion.url);
    }
    field.set_position(-1);
    settingText = false;
}

// True uses the key up; false lets it travel on. Arrow keys are used up only while the list is
// open.
bool AddressPopup::key(unsigned keyval) {
    const bool open = shown() && !rows.empty();
    const int count = static_cast<int>(rows.size());
    switch (keyval) {
    case GDK_KEY_Down:
        if (open) {
            // Stops at the last row: with 4 rows, 3 gives min(4, 3) = 3. From -1 the first press
            // gives row 0.
            select(std::min(selectedRow + 1, count - 1));
        }
        return open;
    case GDK_KEY_Up:
        if (open) {
            // Going up from row 0 gives -1, which makes select() restore the typed text.
            select(selectedRow >= 1 ? selectedRow - 1 : -1);
        }
        return open;
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
        if (open && selectedRow >= 0) {
            pick(rows[selectedRow]);
            return true;
        }
        hide();
        return false; // the window's go opens the text
    case GDK_KEY_Escape: {
        // Gives the edit up: the field shows the current page's address again, or nothing for the
        // home page or a tab without one, and the page gets the focus.
        hide();
        BrowserWindow* window = field.browser;
        const auto& tab = window ? window->current() : nullptr;
        if (tab) {
            auto url = tab->url();
            settingText = true;
            field.set_text(url && !HomePage::isHome(*url) ? *url : std::string());
            settingText = false;
            gtk_widget_grab_focus(GTK_WIDGET(tab->web().view()));
        }
        return true;
    }
    default:
        return false;
    }
}

void AddressPopup::pick(const AddressSuggestions::Suggestion& suggestion) {
    hide();
    BrowserWindow* window = field.browser;
    if (!window) {
        return;
    }
    if (suggestion.tab && *suggestion.tab < tabs.size()) {
        // The tab may have closed or left this window since the list was built; its address is
        // then opened below instead.
        auto tab = tabs[*suggestion.tab].lock();
        if (tab &&
            std::find(window->tabs().begin(), window->tabs().end(), tab) != window->tabs().end()) {
            window->selectTab(tab);
            gtk_widget_grab_focus(GTK_WIDGET(tab->web().view()));
            return;
        }
    }
    window->open(suggestion.url);
}

} // namespace zezezir
