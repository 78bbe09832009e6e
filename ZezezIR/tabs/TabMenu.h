#pragma once

#include <memory>
#include <string>
#include <vector>

namespace Gtk {
class PopoverMenu;
class Widget;
} // namespace Gtk

namespace zezezir {

class BrowserWindow;
class Tab;

// The context menu of one tab, opened by a right click on its row: built when it opens
// from the tab and window as they are then, as a Gio::Menu whose items are actions of a
// one-shot group on the popover.
namespace TabMenu {

// What the menu depends on, read from the tab and its window.
struct Facts {
    bool pinned = false;
    bool hasLink = false; // a pinnable address
    bool privateWindow = false;
    bool inSplit = false;
    bool current = false;
    bool playing = false;
    bool canSleep = false; // awake, not shown, not busy
    int spaceCount = 1;
    int position = 0; // among the visible tabs (0 when not there)
    int visibleCount = 0;
    bool sidebar = false;
};

struct Row {
    std::string title;
    std::string action; // a "win." action; empty for Move to Space
    bool enabled = true;
    bool separatorBefore = false;
    bool takesTab = true; // the action takes the tab's id (a tab command)
};

// The rows in order (Move to Space is the row without an action).
std::vector<Row> rows(const Facts& facts);

// The facts of a tab of this window now.
Facts factsOf(const Tab& tab, BrowserWindow& window);

// Runs a row's action for `tab` as choosing the row does, whatever the current tab is.
void choose(const std::string& action, const Tab& tab, BrowserWindow& window);

// Shows the menu of `tab` at (x, y) of `anchor`; the popover goes when it closes.
Gtk::PopoverMenu* open(const std::shared_ptr<Tab>& tab, BrowserWindow& window, Gtk::Widget& anchor,
                       double x, double y);

} // namespace TabMenu

} // namespace zezezir
