#pragma once

#include "ZezezIR/tabs/Tab.h"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/overlay.h>

#include <memory>

namespace zezezir {

class BrowserWindow;

// The floating peek over a browser window's page area: one tab that is not among the
// window's tabs, under a slim header with its title, "Open in Tab" and a close button.
// GTK can't keep a window over another's centre, so the panel is an overlay of the page
// area at the peek frame, laid out again whenever the area changes size.
class PeekPanel final : public Gtk::Box {
public:
    PeekPanel(std::shared_ptr<Tab> tab, BrowserWindow& browser);
    ~PeekPanel() override;

    // Lays the panel over `area` at the peek frame and gives its page the keyboard focus.
    void show(Gtk::Overlay& area);
    // Takes the panel off its overlay; the window does this when it ends or adopts the
    // peek (after setting `closingQuietly`).
    void withdraw();
    void refreshTitle();
    const std::shared_ptr<Tab>& tab() const { return shown; }
    const Gtk::Label& titleLabel() const { return heading; }
    Gtk::Button& openButton() { return openInTab; }
    Gtk::Button& closeButton() { return closer; }

    // Set once the panel is on its way out, so the window's peek ends only once.
    bool closingQuietly = false;

private:
    // Open in Tab and Ctrl+O: the window takes the tab in (and ends the peek).
    void keep();
    // Close button and Escape: ends the peek through the window, once.
    void close();

    std::shared_ptr<Tab> shown;
    BrowserWindow* browser;
    std::weak_ptr<bool> browserAlive; // the window may go while the panel waits to be freed
    Gtk::Box header{Gtk::Orientation::HORIZONTAL, 6};
    Gtk::Label heading;
    Gtk::Button openInTab{"Open in Tab"};
    Gtk::Button closer;
    Gtk::Overlay* over = nullptr;
    sigc::connection placement;
};

} // namespace zezezir
