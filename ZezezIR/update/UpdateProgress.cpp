/*
 * Builds the small window shown during an install and switches it from downloading to checking.
 * The bar follows setFraction() until showChecking() disables the button and starts a repeating
 * timer that pulses the bar. The `finished` flag gates the close handler, so finish() must raise
 * it before calling close().
 */
#include "ZezezIR/update/UpdateProgress.h"

#include <glibmm/main.h>

#include <algorithm>

namespace zezezir {

UpdateProgress::UpdateProgress(const std::string& version) {
    set_title("Updating ZezezIR to " + version);
    set_default_size(kWidth, kHeight);
    set_resizable(false);
    set_deletable(false);
    set_hide_on_close(false);
    // No window manager shortcut or close request ends an install half-way.
    signal_close_request().connect([this] { return !finished; }, false);
    box.set_margin_top(16);
    box.set_margin_bottom(16);
    box.set_margin_start(18);
    box.set_margin_end(18);
    text.set_halign(Gtk::Align::START);
    progress.set_size_request(320, -1);
    progress.set_halign(Gtk::Align::START);
    cancel.set_halign(Gtk::Align::END);
    cancel.signal_clicked().connect([this] {
        if (cancelled) {
            cancelled();
        }
    });
    box.append(text);
    box.append(progress);
    box.append(cancel);
    set_child(box);
}

UpdateProgress::~UpdateProgress() {
    pulse.disconnect();
}

void UpdateProgress::setFraction(double fraction) {
    progress.set_fraction(std::clamp(fraction, 0.0, 1.0));
}

void UpdateProgress::showChecking() {
    text.set_text("Checking…");
    cancel.set_sensitive(false);
    progress.pulse();
    // The callback holds a bare `this`, so the connection is kept for finish() and the destructor
    // to cut before the bar goes away.
    pulse = Glib::signal_timeout().connect(
        [this] {
            progress.pulse();
            return true;
        },
        100);
}

void UpdateProgress::finish() {
    finished = true;
    pulse.disconnect();
    close();
}

} // namespace zezezir
