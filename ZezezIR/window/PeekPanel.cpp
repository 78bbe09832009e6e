#include "ZezezIR/window/PeekPanel.h"

#include "ZezezIR/window/BrowserWebView.h"
#include "ZezezIR/window/BrowserWindow.h"

#include <glibmm/main.h>

namespace zezezir {

PeekPanel::PeekPanel(std::shared_ptr<Tab> tab, BrowserWindow& browser)
    : shown(std::move(tab)), browser(browser) {
    set_transient_for(browser);
    set_destroy_with_parent(true);
    // GTK can't place a window over another's centre; a panel of 70% of its size is the
    // nearest the window manager lets us ask for.
    set_default_size(std::max(480, browser.get_width() * 7 / 10),
                     std::max(360, browser.get_height() * 7 / 10));
    heading.set_ellipsize(Pango::EllipsizeMode::END);
    heading.set_margin(6);
    box.append(heading);
    gtk_box_append(box.gobj(), shown->web().widget());
    set_child(box);
    refreshTitle();
    signal_close_request().connect(
        [this] {
            // Closing through the window manager ends the peek like the panel's own close.
            // mem_fun on the window (a trackable) drops the call if the window goes first.
            Glib::signal_idle().connect_once(
                sigc::mem_fun(this->browser, &BrowserWindow::closePeek));
            return true;
        },
        false);
}

PeekPanel::~PeekPanel() {
    if (shown->hasWebView()) {
        shown->web().removeFromParent();
    }
}

void PeekPanel::refreshTitle() {
    const std::string label = shown->label();
    heading.set_text(label);
    set_title(label);
}

} // namespace zezezir
