#pragma once

#include "ZezezIR/tabs/Tab.h"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/scrolledwindow.h>
#include <sigc++/connection.h>

#include <map>
#include <memory>

namespace zezezir {

class BrowserWindow;

// A window's tab strip (horizontal, above the toolbar) or sidebar (vertical, beside the
// page): one row per visible tab and a new-tab button, rebuilt on request.
class TabsView final : public Gtk::Box {
public:
    explicit TabsView(BrowserWindow& browser);
    ~TabsView() override;

    void setVertical(bool vertical);
    bool vertical() const { return isVertical; }

    // Rebuilds now from the window's visible tabs.
    void rebuild();
    // Coalesces requests into one rebuild on the next turn of the main loop.
    void setNeedsRebuild();
    // Brings one tab's row up to date; nothing when it has none.
    void update(const Tab& tab);
    // Scrolls the tab's row into view.
    void reveal(const Tab& tab);

    // The row of a tab, for tests; none when it has no row.
    Gtk::Button* rowOf(const Tab& tab);

private:
    BrowserWindow& browser; // owns this view
    bool isVertical = false;
    Gtk::ScrolledWindow scroller;
    Gtk::Box rows;
    Gtk::Button newTabButton;
    std::map<const Tab*, std::unique_ptr<Gtk::Button>> rowButtons;
    sigc::connection pendingRebuild;
};

} // namespace zezezir
