/*
 * Shows one tab's web view in a panel laid over the page area and turns its buttons and keys into
 * requests to the window. The panel doesn't end the peek itself: keep and close call the window,
 * guarded by closingQuietly and by a weak pointer that tells whether the window still exists. show
 * and withdraw pair up, the second undoing the overlay and the layout handler of the first.
 */
#include "ZezezIR/window/PeekPanel.h"

#include "ZezezIR/window/BrowserWebView.h"
#include "ZezezIR/window/BrowserWindow.h"
#include "ZezezIR/window/TabCommands.h"

#include <gdk/gdkkeysyms.h>
#include <gtkmm/eventcontrollerkey.h>

#include <cmath>

namespace zezezir {

PeekPanel::PeekPanel(std::shared_ptr<Tab> tab, BrowserWindow& browser)
    : Gtk::Box(Gtk::Orientation::VERTICAL), shown(std::move(tab)), browser(&browser),
      browserAlive(browser.lifetime()) {
    add_css_class("peek-panel");
    if (browser.isPrivate()) {
        add_css_class("peek-dark");
    }
    set_overflow(Gtk::Overflow::HIDDEN);

    heading.set_ellipsize(Pango::EllipsizeMode::END);
    heading.set_xalign(0);
    heading.set_hexpand(true);
    heading.add_css_class("dim-label");
    heading.add_css_class("peek-title");
    openInTab.set_tooltip_text("Keep this page as a tab (Ctrl+O)");
    closer.set_icon_name("window-close-symbolic");
    closer.set_has_frame(false);
    closer.set_tooltip_text("Close");
    header.add_css_class("peek-header");
    header.set_margin_top(4);
    header.set_margin_bottom(6);
    header.set_margin_start(10);
    header.set_margin_end(10);
    header.append(closer);
    header.append(heading);
    header.append(openInTab);
    append(header);
    // A GTK widget has one parent at a time, so the view must leave its old place before it is
    // appended here.
    shown->web().removeFromParent();
    gtk_box_append(gobj(), shown->web().widget());

    openInTab.signal_clicked().connect([this] { keep(); });
    closer.signal_clicked().connect([this] { close(); });
    // Before the page sees them: Escape closes the peek, Ctrl+O keeps it as a tab.
    auto keys = Gtk::EventControllerKey::create();
    keys->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    keys->signal_key_pressed().connect(
        [this](guint key, guint, Gdk::ModifierType state) {
            // Just these three modifiers count, so Num Lock doesn't stop Escape from closing,
            // while Shift+Escape still reaches the page.
            const auto mods = state & (Gdk::ModifierType::CONTROL_MASK |
                                       Gdk::ModifierType::SHIFT_MASK | Gdk::ModifierType::ALT_MASK);
            if (key == GDK_KEY_Escape && mods == Gdk::ModifierType{}) {
                close();
                return true;
            }
            // With Caps Lock on, the key arrives as the capital O.
            if ((key == GDK_KEY_o || key == GDK_KEY_O) && mods == Gdk::ModifierType::CONTROL_MASK) {
                keep();
                return true;
            }
            return false;
        },
        false);
    add_controller(keys);
    refreshTitle();
}

PeekPanel::~PeekPanel() {
    // The layout handler captures this, so it has to be cut before the panel is gone.
    withdraw();
    // The tab may live on elsewhere (adopted, or held by whoever asked for the peek).
    if (auto web = shown->webIfLoaded();
        web && gtk_widget_get_parent(web->widget()) == GTK_WIDGET(gobj())) {
        // Reached only while the view still sits in this panel; one that was moved to another
        // parent is left there. webIfLoaded is used so that no view is made just to be removed.
        web->removeFromParent();
    }
}

void PeekPanel::show(Gtk::Overlay& area) {
    // Lets show be called again, for the same area or another, without a second handler or a
    // second parent.
    withdraw();
    over = &area;
    placement = area.signal_get_child_position().connect(
        [this, &area](Gtk::Widget* child, Gdk::Rectangle& allocation) {
            // False leaves the other overlays of the area to GTK's own placement.
            if (child != this) {
                return false;
            }
            const auto frame = TabCommands::peekFrame(area.get_width(), area.get_height());
            // Rounded to the nearest pixel, since a plain cast would cut 12.7 down to 12.
            allocation = Gdk::Rectangle(static_cast<int>(std::lround(frame.x)),
                                        static_cast<int>(std::lround(frame.y)),
                                        static_cast<int>(std::lround(frame.width)),
                                        static_cast<int>(std::lround(frame.height)));
            return true;
        },
        false);
    area.add_overlay(*this);
    area.set_clip_overlay(*this, true);
    gtk_widget_grab_focus(shown->web().widget());
}

void PeekPanel::withdraw() {
    // Calling this twice does no harm: the connection may already be cut, and the parent check
    // skips an overlay that no longer holds the panel.
    placement.disconnect();
    if (over && get_parent() == over) {
        over->remove_overlay(*this);
    }
    over = nullptr;
}

void PeekPanel::refreshTitle() {
    heading.set_text(TabCommands::peekTitle(*shown));
}

void PeekPanel::keep() {
    if (!closingQuietly && !browserAlive.expired()) {
        browser->adoptPeek();
    }
}

void PeekPanel::close() {
    if (closingQuietly) {
        return;
    }
    // Set before the window is called, so a close that comes back in during closePeek returns at
    // once. No member is read after that call.
    closingQuietly = true;
    if (!browserAlive.expired()) {
        browser->closePeek();
    }
}

} // namespace zezezir
