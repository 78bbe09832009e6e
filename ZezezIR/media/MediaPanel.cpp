/*
 * Shows a tab's found media in a popover and starts the download of the row the user picks. The
 * list is copied from the finder when the panel is built, so row numbers stay matched to items
 * even if the finder's list changes later. A panel is created by show, recorded in the shared
 * pointer and deleted by itself once closed, or earlier by dismiss when its anchor goes away.
 * Double-clicks and row buttons both end in start, which closes the panel and hands copies to the
 * download flow.
 */
#include "ZezezIR/media/MediaPanel.h"

#include "ZezezIR/downloads/DownloadText.h"
#include "ZezezIR/media/MediaFlow.h"
#include "ZezezIR/tabs/Tab.h"
#include "ZezezIR/window/BrowserWindow.h"
#include "ZezezIR/window/SymbolIcon.h"

#include <glibmm/main.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <sigc++/adaptors/track_obj.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace zezezir {

// The tab must not be null. `tab` is declared before `rows`, so it is already set when the finder
// is asked for its items.
MediaPanel::MediaPanel(std::shared_ptr<Tab> shownTab, BrowserWindow& owner)
    : tab(std::move(shownTab)), window(&owner), rows(MediaFinder::shared().items(*tab)) {
    table.set_activate_on_single_click(false); // a double-click downloads
    table.set_selection_mode(Gtk::SelectionMode::NONE);
    table.signal_row_activated().connect([this](Gtk::ListBoxRow* row) { start(row->get_index()); });
    // Rows are appended in item order: the index of a list row is then the index into `rows`,
    // which start() depends on.
    for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
        table.append(rowView(i));
    }
    scroll.set_child(table);
    scroll.set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    scroll.set_has_frame(false);
    scroll.set_size_request(kWidth, listHeight(rows.size()));

    auto* title = Gtk::make_managed<Gtk::Label>();
    title->set_markup("<b>Found on this page</b>");
    title->set_halign(Gtk::Align::START);
    auto* hint = Gtk::make_managed<Gtk::Label>("Double-click to download");
    hint->add_css_class("dim-label");
    hint->add_css_class("caption");
    hint->set_halign(Gtk::Align::START);

    auto* stack = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 6);
    stack->set_margin_top(12);
    stack->set_margin_start(12);
    stack->set_margin_end(12);
    stack->set_margin_bottom(10);
    stack->append(*title);
    stack->append(scroll);
    stack->append(*hint);
    set_child(*stack);
    // Deletion waits for an idle turn because the signal is still being emitted by this very
    // object. The panel was attached with set_parent, so it must be unparented before it is
    // destroyed.
    signal_closed().connect([this] {
        // Tracked: a panel its anchor dismissed meanwhile is not reached again.
        Glib::signal_idle().connect_once(sigc::track_obj(
            [this] {
                unparent();
                delete this;
            },
            *this));
    });
}

MediaPanel::~MediaPanel() {
    // A newer panel may have taken the pointer already, since a closed one lives on until its idle
    // turn; only the current one clears it.
    if (shown == this) {
        shown = nullptr;
    }
}

MediaPanel& MediaPanel::show(const std::shared_ptr<Tab>& tab, BrowserWindow& window,
                             Gtk::Widget& anchor) {
    if (shown) {
        shown->popdown();
    }
    auto* panel = new MediaPanel(tab, window);
    panel->set_parent(anchor);
    panel->set_position(Gtk::PositionType::BOTTOM);
    shown = panel;
    panel->popup();
    return *panel;
}

void MediaPanel::dismiss(Gtk::Widget& anchor) {
    // Closed panels waiting for their idle removal go too.
    std::vector<MediaPanel*> panels;
    // Collected first and removed afterwards, because unparenting changes the sibling chain this
    // loop walks.
    for (Gtk::Widget* child = anchor.get_first_child(); child; child = child->get_next_sibling()) {
        if (auto* panel = dynamic_cast<MediaPanel*>(child)) {
            panels.push_back(panel);
        }
    }
    for (MediaPanel* panel : panels) {
        panel->unparent();
        delete panel;
    }
}

int MediaPanel::listHeight(std::size_t count) {
    if (count == 0) {
        return kEmptyHeight;
    }
    // Rows past kRowsShown scroll: 3 rows give 136 pixels, 10 rows give 268, the same as 6.
    return 4 + kRowHeight * static_cast<int>(std::min<std::size_t>(count, kRowsShown));
}

std::optional<std::string> MediaPanel::duration(double seconds) {
    // Past this the whole seconds don't fit the integer they are counted in.
    if (!(seconds > 0) || seconds >= 9.2e18) {
        return std::nullopt;
    }
    // Fractions are cut off: 125.9 becomes "2:05" and 3723 becomes "1:02:03". A NaN has already
    // failed the test above, which is why that is written as a negated comparison.
    const auto s = static_cast<long long>(seconds);
    char text[64];
    if (s < 3600) {
        std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
    } else {
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, (s / 60) % 60, s % 60);
    }
    return std::string(text);
}

// Parts that are unknown are left out, so the text can be as short as "Video".
std::string MediaPanel::facts(const MediaFinder::Item& item) {
    using Kind = MediaFinder::Item::Kind;
    std::vector<std::string> parts;
    parts.push_back(item.kind == Kind::hls     ? "Stream"
                    : item.kind == Kind::audio ? "Audio"
                                               : "Video");
    // The first variant is the best one, and its height is preferred to the one the page reported.
    if (!item.variants.empty() && item.variants.front().height >= 1) {
        parts.push_back("up to " + std::to_string(item.variants.front().height) + "p");
    } else if (item.height >= 1) {
        parts.push_back(std::to_string(item.height) + "p");
    }
    // The playlist's own duration comes before the reported one.
    if (const auto text = duration(item.hlsDuration > 0 ? item.hlsDuration : item.duration)) {
        parts.push_back(*text);
    }
    if (item.size >= 1) {
        // A stream's size is an estimate, hence the tilde.
        parts.push_back((item.kind == Kind::hls ? "~" : "") + DownloadText::bytes(item.size));
    }
    if (item.drmOrLive) {
        parts.push_back("live or protected");
    }
    std::string joined;
    for (const auto& part : parts) {
        joined += (joined.empty() ? "" : " \u00b7 ") + part;
    }
    return joined;
}

// The widgets are managed, so each is freed with the container it is put in. The button captures
// the index, not the item reference.
Gtk::Widget& MediaPanel::rowView(int index) {
    const MediaFinder::Item& item = rows[static_cast<std::size_t>(index)];
    // Gtk::Image's text constructor takes a file name: the icon is set by name.
    auto* icon = Gtk::make_managed<Gtk::Image>();
    icon->set_from_icon_name(
        SymbolIcon::iconName(item.kind == MediaFinder::Item::Kind::audio ? "music.note" : "film"));
    auto* name = Gtk::make_managed<Gtk::Label>(MediaFlow::name(item, tab->title()));
    name->set_ellipsize(Pango::EllipsizeMode::MIDDLE);
    name->set_halign(Gtk::Align::START);
    auto* details = Gtk::make_managed<Gtk::Label>(facts(item));
    details->add_css_class("dim-label");
    details->add_css_class("caption");
    details->set_halign(Gtk::Align::START);
    auto* labels = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 1);
    labels->append(*name);
    labels->append(*details);
    labels->set_hexpand(true);
    labels->set_valign(Gtk::Align::CENTER);
    auto* button = Gtk::make_managed<Gtk::Button>();
    button->set_icon_name(SymbolIcon::iconName("arrow.down.circle"));
    button->set_has_frame(false);
    button->set_valign(Gtk::Align::CENTER);
    button->set_tooltip_text("Download");
    button->signal_clicked().connect([this, index] { start(index); });
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
    row->set_margin_start(4);
    row->set_margin_end(4);
    // The same height that listHeight() multiplies; the two must agree for the list area to fit
    // its rows.
    row->set_size_request(-1, kRowHeight);
    row->append(*icon);
    row->append(*labels);
    row->append(*button);
    return *row;
}

void MediaPanel::start(int index) {
    if (index < 0 || index >= static_cast<int>(rows.size())) {
        return;
    }
    // The window is not owned and may be gone, so its address is only compared with the open
    // windows before it is dereferenced.
    const auto& open = BrowserWindow::all();
    if (std::find(open.begin(), open.end(), window) == open.end()) {
        return;
    }
    // Copied before popdown, because closing the panel leads to its deletion and the download's
    // dialogs can outlast it.
    const MediaFinder::Item item = rows[static_cast<std::size_t>(index)];
    const auto shownTab = tab;
    BrowserWindow& owner = *window;
    popdown();
    MediaFlow::download(item, shownTab, owner);
}

} // namespace zezezir
