/*
 * Builds the shield popover, fills its switches from the current preferences and site permissions,
 * and writes the user's changes straight back. Panels live on the heap with the anchor as parent:
 * show() creates one, and either closed() or dismiss() unparents and deletes it. The static
 * pointer names the panel now showing and is cleared only by the panel it points to, so an old
 * panel that closes late leaves a newer one registered. A change to ad blocking is noted until the
 * panel closes and then reported once through the callback.
 */
#include "ZezezIR/adblock/ShieldPanel.h"

#include "ObletCore/library/Prefs.h"
#include "ZezezIR/adblock/AdBlock.h"
#include "ZezezIR/adblock/SiteChoices.h"

#include <glibmm/main.h>
#include <glibmm/markup.h>

#include <sstream>
#include <stdexcept>
#include <vector>

namespace zezezir {

namespace {

// An empty name asks for the locale of the environment, and the constructor throws when that one
// isn't installed. The classic locale then prints numbers without grouping.
std::locale userLocale() {
    try {
        return std::locale("");
    } catch (const std::runtime_error&) {
        return std::locale::classic();
    }
}

void secondary(Gtk::Label& label) {
    label.add_css_class("dim-label");
    label.set_xalign(0);
}

} // namespace

// Only the total passes through the locale. With 3 and 1234567, a US English locale gives "3
// blocked here · 1,234,567 total", the classic one "3 blocked here · 1234567 total".
std::string ShieldPanel::countsText(int blocked, std::int64_t total, const std::locale& locale) {
    std::ostringstream grouped;
    grouped.imbue(locale);
    grouped << total;
    return std::to_string(blocked) + " blocked here · " + grouped.str() + " total";
}

ShieldPanel::ShieldPanel(std::string site, int blocked, bool isPrivate,
                         std::function<void()> onChange)
    : siteName(std::move(site)), blocked(blocked), isPrivate(isPrivate),
      onChange(std::move(onChange)) {
    auto& prefs = oblet::Prefs::shared();
    const bool adBlockOn = prefs.d().boolean(oblet::Prefs::kAdBlock);

    title.set_text(siteName);
    title.set_xalign(0);
    // The name goes into Pango markup, where a bare & or < would break the parsing, so it is
    // escaped first.
    title.set_markup("<span weight=\"bold\" size=\"15pt\">" + Glib::Markup::escape_text(siteName) +
                     "</span>");
    counts.set_text(countsText(blocked, AdBlock::shared().total, userLocale()));
    secondary(counts);
    privateNote.set_text("Private window: these choices are forgotten when it closes.");
    secondary(privateNote);
    privateNote.set_wrap(true);
    privateNote.set_max_width_chars(40);
    privateNote.set_markup("<span size=\"11pt\">" +
                           Glib::Markup::escape_text(privateNote.get_text()) + "</span>");
    privateNote.set_visible(isPrivate);

    // Inverted: this switch says "block", while the stored choice says "allowed". The pop-up and
    // redirect switches below match their stored choices directly.
    ads.set_active(!AdBlock::shared().isAllowed(siteName, isPrivate));
    // With the global setting off, the switch still shows the site's own choice but can't be
    // changed.
    ads.set_sensitive(adBlockOn);
    popups.set_active(SiteChoices::allowsPopups(siteName, isPrivate));
    popups.set_sensitive(prefs.d().boolean(oblet::Prefs::kBlockPopups));
    redirects.set_active(SiteChoices::allowsRedirects(siteName, isPrivate));
    redirects.set_sensitive(prefs.d().boolean(oblet::Prefs::kAskBeforeLeavingSite));
    offNote.set_text("Ad blocking is off for all sites in Settings.");
    secondary(offNote);
    offNote.set_visible(!adBlockOn);
    const auto& sweep = AdBlock::shared().cacheSweep();
    // A slow sweep takes precedence when both conditions hold. With neither, the second text is
    // set but the label stays hidden.
    if (sweep.slow()) {
        sweepNote.set_text("The disk cache is slow to clear of what earlier pages asked for: "
                           "pages wait until it is done, so that ads now blocked "
                           "can't load again from it.");
    } else {
        sweepNote.set_text("This system's limit on watched files is reached, so the browser "
                           "looks through its disk cache for what pages asked for several "
                           "times a second, and before each page, to keep blocked ads from "
                           "loading again from it.");
    }
    secondary(sweepNote);
    sweepNote.set_wrap(true);
    sweepNote.set_max_width_chars(40);
    sweepNote.set_visible(sweep.slow() || !sweep.watching());
    settings.set_halign(Gtk::Align::START);
    // Read once here, so showSettings must be set before a panel is built for the button to work.
    settings.set_sensitive(static_cast<bool>(showSettings));

    // Connected after the initial states, so only the user's changes act.
    ads.signal_toggled().connect([this] { adsChanged(); });
    popups.signal_toggled().connect([this] { popupsChanged(); });
    redirects.signal_toggled().connect([this] { redirectsChanged(); });
    settings.signal_clicked().connect([this] { openSettings(); });

    // The order of this list is the order from top to bottom.
    for (Gtk::Widget* item :
         std::initializer_list<Gtk::Widget*>{&title, &counts, &privateNote, &ads, &popups,
                                             &redirects, &offNote, &sweepNote, &settings}) {
        column.append(*item);
    }
    column.set_margin_top(14);
    column.set_margin_bottom(14);
    column.set_margin_start(16);
    column.set_margin_end(16);
    // The 32 is the two side margins of 16, which makes the panel at least 300 wide; -1 leaves the
    // height to the content.
    column.set_size_request(300 - 32, -1);
    set_child(column);
    signal_closed().connect([this] { closed(); });
}

// Keeps current() from returning a deleted panel.
ShieldPanel::~ShieldPanel() {
    if (shown == this) {
        shown = nullptr;
    }
}

ShieldPanel& ShieldPanel::show(Gtk::Widget& anchor, std::string site, int blocked, bool isPrivate,
                               std::function<void()> onChange) {
    if (shown) {
        // Closing the earlier panel may run its change callback and queues its removal, so it can
        // still be a child of its anchor for a moment.
        shown->popdown();
    }
    auto* panel = new ShieldPanel(std::move(site), blocked, isPrivate, std::move(onChange));
    // A popover needs its parent before it can pop up. The anchor has to outlive the panel, or
    // dismiss() must be called first.
    panel->set_parent(anchor);
    panel->set_autohide(autohide);
    shown = panel;
    panel->popup();
    return *panel;
}

void ShieldPanel::dismiss(Gtk::Widget& anchor) {
    // Closed panels waiting for their idle removal go too: a window that closes pops its
    // panel down just before it frees the anchor.
    std::vector<ShieldPanel*> panels;
    for (Gtk::Widget* child = anchor.get_first_child(); child; child = child->get_next_sibling()) {
        if (auto* panel = dynamic_cast<ShieldPanel*>(child)) {
            panels.push_back(panel);
        }
    }
    // Collected first and removed after, because unparenting changes the sibling chain the loop
    // above walks.
    for (ShieldPanel* panel : panels) {
        if (shown == panel) {
            shown = nullptr;
        }
        // Cleared before unparenting, so closed() has nothing to call if the removal sets it off.
        // Deleting the panel also voids a removal still queued for it, as that slot tracks the
        // object.
        panel->onChange = nullptr;
        panel->unparent();
        delete panel;
    }
}

void ShieldPanel::adsChanged() {
    // The switch means "block", so its opposite is stored as "allowed".
    AdBlock::shared().setAllowed(siteName, !ads.get_active(), isPrivate);
    changed = true;
}

void ShieldPanel::popupsChanged() {
    SiteChoices::setPopups(siteName, popups.get_active(), isPrivate);
}

void ShieldPanel::redirectsChanged() {
    SiteChoices::setRedirects(siteName, redirects.get_active(), isPrivate);
}

void ShieldPanel::openSettings() {
    popdown();
    // Calling an empty std::function would throw.
    if (showSettings) {
        showSettings();
    }
}

void ShieldPanel::closed() {
    if (shown == this) {
        shown = nullptr;
    }
    // Only ad blocking needs the page loaded again; pop-ups and redirects do not.
    if (changed) {
        // Reset before the callback, so a second close signal doesn't report the same change
        // again.
        changed = false;
        if (onChange) {
            onChange();
        }
    }
    // Not from inside its own signal: leave the anchor and go on the next turn.
    Glib::signal_idle().connect_once(sigc::track_obj(
        [this] {
            unparent();
            delete this;
        },
        *this));
}

} // namespace zezezir
