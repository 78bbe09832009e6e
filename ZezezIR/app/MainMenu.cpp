/*
 * Holds the menu bar as one table of rows and derives two things from it: the Gio menu model and
 * the application's key bindings. The table is filled once, on the first items() call, and build()
 * and installAccels() both read it, so a row's label, action and key change in one place. A row
 * belongs to a menu by the text of its title, and its place in the table is its place in that
 * menu. Rows only name actions, in the "app." and "win." scopes; the actions themselves must be
 * registered elsewhere under the same names and parameter types.
 */
#include "ZezezIR/app/MainMenu.h"

#include <gtkmm/application.h>

#include <map>

namespace zezezir::MainMenu {

namespace {

using Kind = Item::Kind;

Item item(const std::string& menu, const std::string& title, const std::string& action,
          const std::string& accel = {}, KeyOwner owner = KeyOwner::App) {
    // Filled by position: four strings follow each other here, so two swapped by mistake would
    // still compile and only show up as a wrong label or a dead item.
    return {Kind::Action, menu, title, action, accel, owner};
}

Item separator(const std::string& menu) {
    // Only the kind and the menu matter for a separator; build() reads no other field of it, and
    // installAccels() skips it by its kind.
    return {Kind::Separator, menu, {}, {}, {}, KeyOwner::App};
}

// Tab commands name their tab by id; 0 (none) makes them act on the current tab.
// Command is Ctrl and Option is Alt. Where the Mac keys clash on Linux the table picks
// its own: Spaces take Alt+digit (Ctrl+digit selects tabs), the Space steps take
// Ctrl+Alt+brackets and full screen takes F11, the desktop's usual key.
std::vector<Item> makeItems() {
    std::vector<Item> rows;
    auto add = [&](Item row) { rows.push_back(std::move(row)); };

    const std::string app = "ZezezIR";
    add(item(app, "About ZezezIR", "app.about"));
    add(separator(app));
    add(item(app, "Check for Updates…", "app.checkForUpdates"));
    add(item(app, "Settings…", "app.showSettings", "<Control>comma"));
    add(item(app, "Clear Browsing Data…", "app.clearBrowsingData", "<Control><Shift>BackSpace"));
    add(separator(app));
    add(item(app, "Hide ZezezIR", "app.hide", "<Control>h"));
    add(item(app, "Hide Others", "app.hideOthers", "<Control><Alt>h"));
    add(item(app, "Show All", "app.unhideAll"));
    add(separator(app));
    add(item(app, "Quit ZezezIR", "app.quit", "<Control>q"));

    const std::string file = "File";
    add(item(file, "New Tab", "app.newTabAction", "<Control>t"));
    add(item(file, "New Window", "app.newWindowAction", "<Control>n"));
    add(item(file, "New Private Window", "app.newPrivateWindow", "<Control><Shift>n"));
    add(item(file, "Open Location…", "win.focusAddress", "<Control>l"));
    add(item(file, "Command Bar…", "app.showCommandBar", "<Control>k"));
    add(separator(file));
    add(item(file, "Add Download Links…", "app.addLinks", "<Control><Shift>d"));
    add(separator(file));
    add(item(file, "Close Tab", "win.closeCurrentTab", "<Control>w"));
    add(item(file, "Close Window", "win.close", "<Control><Shift>w"));
    // The part in brackets is the action's target, written as GVariant text. The type has to be
    // spelled out: a bare 0 would parse as a 32-bit int and not match an action that takes a
    // uint64.
    add(item(file, "Close Other Tabs", "win.closeOtherTabs(uint64 0)", "<Control><Alt>w"));
    add(item(file, "Save Page As…", "win.savePage", "<Control>s"));
    add(separator(file));
    add(item(file, "Import from Arc or Chrome…", "app.importBookmarks"));
    add(item(file, "Import Bookmarks File…", "app.importBookmarksFile"));
    add(item(file, "Export Bookmarks…", "app.exportBookmarks"));
    add(separator(file));
    add(item(file, "Share…", "win.sharePage"));
    add(item(file, "Print…", "win.printPage", "<Control>p"));

    const std::string edit = "Edit";
    // KeyOwner::Widget keeps the key visible beside the item while installAccels() leaves it
    // unbound, so Ctrl+Z stays with the widget that has the focus. The other standard editing keys
    // below do the same; Paste and Match Style is an ordinary application key.
    add(item(edit, "Undo", "app.undo", "<Control>z", KeyOwner::Widget));
    add(item(edit, "Redo", "app.redo", "<Control><Shift>z", KeyOwner::Widget));
    add(separator(edit));
    add(item(edit, "Cut", "app.cut", "<Control>x", KeyOwner::Widget));
    add(item(edit, "Copy", "app.copy", "<Control>c", KeyOwner::Widget));
    add(item(edit, "Paste", "app.paste", "<Control>v", KeyOwner::Widget));
    add(item(edit, "Paste and Match Style", "app.pasteAsPlainText", "<Control><Shift><Alt>v"));
    add(item(edit, "Select All", "app.selectAll", "<Control>a", KeyOwner::Widget));
    add(separator(edit));
    add(item(edit, "Copy Page Address", "win.copyPageAddress", "<Control><Shift>c"));
    add(item(edit, "Find…", "win.showFind", "<Control>f"));
    add(item(edit, "Find Next", "win.findNext", "<Control>g"));
    add(item(edit, "Find Previous", "win.findPrevious", "<Control><Shift>g"));

    const std::string view = "View";
    add(item(view, "Reload Page", "win.reloadPage", "<Control>r"));
    add(item(view, "Reload Without Cache", "win.reloadFromOrigin", "<Control><Shift>r"));
    add(item(view, "Stop", "win.stopLoading", "<Control>period"));
    add(separator(view));
    add(item(view, "Tabs in Sidebar", "win.toggleTabLayout", "<Control><Alt>s"));
    add(item(view, "Show Sidebar", "win.toggleSidebar", "<Control><Shift>l"));
    add(item(view, "Show All Tabs", "win.showTabList", "<Control><Shift>backslash"));
    add(item(view, "Split View with New Tab", "win.newSplit", "<Control><Alt>backslash"));
    add(item(view, "Close Split View", "win.closeSplit"));
    add(separator(view));
    add(item(view, "Boost This Site…", "win.boostSite"));
    add(item(view, "Boosts…", "app.showBoosts"));
    add(separator(view));
    add(item(view, "Zoom In", "win.zoomIn", "<Control>plus"));
    // A second row for the same action adds a second key: win.zoomIn ends up with both Ctrl+plus
    // and Ctrl+equal. The menu then shows two Zoom In items, each with its own key.
    add(item(view, "Zoom In", "win.zoomIn", "<Control>equal"));
    add(item(view, "Zoom Out", "win.zoomOut", "<Control>minus"));
    add(item(view, "Actual Size", "win.actualSize", "<Control>0"));
    add(separator(view));
    add(item(view, "Enter Full Screen", "win.toggleFullScreen", "F11"));

    const std::string history = "History";
    add(item(history, "Back", "win.goBack", "<Control>bracketleft"));
    add(item(history, "Forward", "win.goForward", "<Control>bracketright"));
    add(separator(history));
    add(item(history, "Reopen Closed Tab", "win.reopenClosedTab", "<Control><Shift>t"));
    // A submenu row has no action. build() gives it an empty menu model of its own, so its entries
    // have to be put in after the bar is built.
    add({Kind::Submenu, history, "Recently Closed", {}, {}, KeyOwner::App});
    add(separator(history));
    add(item(history, "Show All History", "app.showHistory", "<Control>y"));
    add(item(history, "Archived Tabs", "app.showArchive", "<Control><Shift>a"));
    // Repeats an item of the first menu without its key. The action is still bound once, through
    // the row that carries the key.
    add(item(history, "Clear Browsing Data…", "app.clearBrowsingData"));

    const std::string bookmarks = "Bookmarks";
    add(item(bookmarks, "Bookmark This Page", "win.addBookmark", "<Control>d"));
    add(item(bookmarks, "Show Bookmarks", "app.showBookmarks", "<Control><Alt>b"));
    add(item(bookmarks, "Import from Arc or Chrome…", "app.importBookmarks"));

    const std::string window = "Window";
    add(item(window, "Show Next Tab", "win.nextTab", "<Control>Tab"));
    add(item(window, "Show Previous Tab", "win.previousTab", "<Control><Shift>Tab"));
    // Shift with a bracket key gives a brace on a US layout, so these second keys for the tab
    // steps don't collide with Back and Forward on the plain brackets.
    add(item(window, "Show Next Tab", "win.nextTab", "<Control>braceright"));
    add(item(window, "Show Previous Tab", "win.previousTab", "<Control>braceleft"));
    // Starts at 1, which leaves Ctrl+0 to Actual Size. For n = 3 the row is "Tab 3",
    // win.selectTabNumber(3) and Ctrl+3. For n = 9 only the label differs: the action still
    // receives 9, so its handler has to give that number the meaning "last". These targets are
    // plain 32-bit ints, unlike the uint64 tab ids.
    for (int n = 1; n <= 9; ++n) {
        const std::string digit = std::to_string(n);
        add(item(window, n == 9 ? "Last Tab" : "Tab " + digit, "win.selectTabNumber(" + digit + ")",
                 "<Control>" + digit));
    }
    add(separator(window));
    add(item(window, "Duplicate Tab", "win.duplicateTab(uint64 0)"));
    add(item(window, "Pin Tab", "win.togglePin(uint64 0)"));
    add(item(window, "Put Other Tabs to Sleep", "win.sleepOtherTabs"));
    add(item(window, "Close Tabs to the Right", "win.closeTabsToRight(uint64 0)"));
    add(separator(window));
    add(item(window, "New Space…", "win.newSpace"));
    add(item(window, "Next Space", "win.nextSpace", "<Control><Alt>bracketright"));
    add(item(window, "Previous Space", "win.previousSpace", "<Control><Alt>bracketleft"));
    for (int n = 1; n <= 9; ++n) {
        const std::string digit = std::to_string(n);
        // Alt keeps these nine apart from the Ctrl+digit rows above. The rows are fixed, so they
        // are listed however many Spaces exist.
        add(item(window, "Space " + digit, "win.switchSpaceItem(" + digit + ")", "<Alt>" + digit));
    }
    add(separator(window));
    add(item(window, "Downloads", "app.showDownloads", "<Control><Alt>l"));
    add(item(window, "Open in Default Browser", "win.openInDefaultBrowser"));
    add(separator(window));
    add(item(window, "Minimize", "win.minimize", "<Control>m"));
    return rows;
}

} // namespace

const std::vector<std::string>& menus() {
    // These are the keys build() matches rows against, in the order the bar shows them. A title
    // must equal the menu text used in makeItems() exactly: rows of a menu that isn't listed here
    // would vanish from the bar, yet installAccels() would still bind their keys.
    static const std::vector<std::string> titles = {"ZezezIR", "File",      "Edit",  "View",
                                                    "History", "Bookmarks", "Window"};
    return titles;
}

const std::vector<Item>& items() {
    // Built on the first call and kept for the life of the process, so callers may hold the
    // reference.
    static const std::vector<Item> rows = makeItems();
    return rows;
}

Glib::RefPtr<Gio::Menu> build() {
    auto bar = Gio::Menu::create();
    for (const std::string& title : menus()) {
        auto menu = Gio::Menu::create();
        // Separators become section breaks, the model's way of drawing them.
        auto section = Gio::Menu::create();
        for (const Item& row : items()) {
            if (row.menu != title) {
                continue;
            }
            switch (row.kind) {
            case Kind::Separator:
                // Closes the section gathered so far and starts the next. The first menu has three
                // separators and so gets four sections: About, the three settings items, the three
                // hide and show items, and Quit.
                menu->append_section(section);
                section = Gio::Menu::create();
                break;
            case Kind::Submenu:
                section->append_submenu(row.title, Gio::Menu::create());
                break;
            case Kind::Action: {
                // The action string is split into a name and a target here, so
                // "win.selectTabNumber(3)" becomes win.selectTabNumber with the target 3.
                auto entry = Gio::MenuItem::create(row.title, row.action);
                if (!row.accel.empty()) {
                    // Shown beside the item; two items of one action show their own keys.
                    entry->set_attribute_value("accel",
                                               Glib::Variant<Glib::ustring>::create(row.accel));
                }
                section->append_item(entry);
                break;
            }
            }
        }
        // The rows after the last separator are still pending at this point; without this append,
        // Quit and the other closing groups would be missing.
        menu->append_section(section);
        bar->append_submenu(title, menu);
    }
    return bar;
}

// Gathers every key of an action before setting any, because set_accels_for_action() replaces the
// action's whole list: called row by row, it would leave Zoom In with Ctrl+equal alone. The target
// is part of the name, so each numbered tab and Space is an action of its own here.
void installAccels(Gtk::Application& app) {
    std::map<std::string, std::vector<Glib::ustring>> keys;
    std::vector<std::string> order;
    for (const Item& row : items()) {
        if (row.kind != Kind::Action || row.accel.empty() || row.keyOwner != KeyOwner::App) {
            continue;
        }
        // Must come before the line that stores the key: keys[] creates the entry, after which the
        // action would no longer look new and would never be put in the order.
        if (!keys.contains(row.action)) {
            order.push_back(row.action);
        }
        keys[row.action].push_back(row.accel);
    }
    // Goes by first appearance in the table, where the map alone would give alphabetical order.
    for (const std::string& action : order) {
        app.set_accels_for_action(action, keys[action]);
    }
}

} // namespace zezezir::MainMenu
