/*
 * Builds and runs the context menu of one tab. Opening it reads the tab and window into plain
 * facts, turns those into rows, and turns the rows into menu items in sections. The facts are a
 * snapshot, so an open menu keeps its titles and enabled states when the tab changes. A chosen
 * item first checks that the tab and window still exist, then goes through choose(), or straight
 * to the window's move for a Space.
 */
#include "ZezezIR/tabs/TabMenu.h"

#include "ObletCore/library/Prefs.h"
#include "ObletCore/library/Spaces.h"
#include "ZezezIR/tabs/ClosureMenu.h"
#include "ZezezIR/tabs/Tab.h"
#include "ZezezIR/window/BrowserWindow.h"
#include "ZezezIR/window/TabCommands.h"

#include <gtkmm/popovermenu.h>

#include <algorithm>

namespace zezezir::TabMenu {

std::vector<Row> rows(const Facts& f) {
    std::vector<Row> rows;
    rows.push_back({"Reload Tab", "reloadTab"});
    rows.push_back({"Duplicate Tab", "duplicateTab"});
    rows.push_back({"Copy Link", "copyTabLink", f.hasLink});
    // Pinning needs a pinnable address; unpinning stays enabled without one.
    rows.push_back(f.pinned ? Row{"Unpin Tab", "togglePin"}
                            : Row{"Pin Tab", "togglePin", f.hasLink});
    if (!f.privateWindow) {
        rows.push_back({"Open in Private Window", "openTabPrivately", f.hasLink});
    }
    // The last false marks closing the split as an action without a tab id. Opening one is
    // disabled for the window's current tab.
    rows.push_back(f.inSplit ? Row{"Close Split View", "closeSplit", true, false, false}
                             : Row{"Open in Split View", "splitWithTab", !f.current});
    // The empty action is what makes open() build a submenu here.
    if (!f.privateWindow && f.spaceCount >= 2) {
        rows.push_back({"Move to Space", ""});
    }
    if (f.playing) {
        rows.push_back({"Pause Media", "pauseMedia"});
    }
    rows.push_back({"Put to Sleep", "sleepTabItem", f.canSleep});
    // Both titles run the same command. This row also starts the second section, which holds the
    // closing commands.
    rows.push_back({f.pinned ? "Back to Pinned Page" : "Close Tab", "closeTabItem", true, true});
    rows.push_back({"Close Other Tabs", "closeOtherTabs", f.visibleCount >= 2});
    // With 5 visible tabs, position 3 leaves the row enabled and position 4, the last, disables
    // it.
    rows.push_back({f.sidebar ? "Close Tabs Below" : "Close Tabs to the Right", "closeTabsToRight",
                    f.position < f.visibleCount - 1});
    return rows;
}

Facts factsOf(const Tab& tab, BrowserWindow& window) {
    Facts f;
    f.pinned = tab.pinned;
    f.hasLink = TabCommands::pinnableAddress(tab).has_value();
    f.privateWindow = window.isPrivate();
    const auto& split = window.split();
    // Compares tab identity, on either side of the split.
    f.inSplit = split && (split->first.get() == &tab || split->second.get() == &tab);
    f.current = window.current().get() == &tab;
    f.playing = !tab.playingFrames.empty();
    const auto shown = window.shownTabs();
    // A tab shown in the window can't be put to sleep, even if it isn't the current one, so all
    // shown tabs are checked.
    f.canSleep =
        !tab.asleep && !tab.busy() &&
        std::none_of(shown.begin(), shown.end(), [&](const auto& t) { return t.get() == &tab; });
    f.spaceCount = int(oblet::Spaces::shared().all().size());
    const auto visible = window.visibleTabs();
    auto at = std::find_if(visible.begin(), visible.end(),
                           [&](const auto& t) { return t.get() == &tab; });
    f.position = at == visible.end() ? 0 : int(at - visible.begin());
    f.visibleCount = int(visible.size());
    f.sidebar = oblet::Prefs::shared().d().string(oblet::Prefs::kTabLayout) == "sidebar";
    return f;
}

void choose(const std::string& action, const Tab& tab, BrowserWindow& window) {
    // The window's commands themselves: the shared actions' enabled states follow the
    // current tab, not this one (the row's own state is the menu's).
    if (!window.runTabCommand(action, tab.id)) {
        window.activate_action("win." + action); // Close Split View: the window's own
    }
}

Gtk::PopoverMenu* open(const std::shared_ptr<Tab>& tab, BrowserWindow& window, Gtk::Widget& anchor,
                       double x, double y) {
    // The items hold the window and the tab weakly: a choice after either went does nothing.
    ClosureMenu menu;
    auto model = Gio::Menu::create();
    auto section = Gio::Menu::create();
    std::weak_ptr<Tab> weakTab = tab;
    // The raw window pointer may be used only after this token proves unexpired.
    std::weak_ptr<bool> alive = window.lifetime();
    BrowserWindow* browser = &window;
    for (const Row& row : rows(factsOf(*tab, window))) {
        // Files the rows gathered so far as a section and starts a new one for this row.
        if (row.separatorBefore) {
            model->append_section(section);
            section = Gio::Menu::create();
        }
        if (row.action.empty()) {
            auto spaces = Gio::Menu::create();
            for (const auto& space : oblet::Spaces::shared().all()) {
                // The tab's own Space is left out, since moving there would change nothing.
                if (space.id != tab->space) {
                    // The id is captured by value, so the item doesn't refer to the loop's Space
                    // when it is chosen later.
                    spaces->append(space.name, menu.item([weakTab, alive, browser, id = space.id] {
                        auto tab = weakTab.lock();
                        if (tab && !alive.expired()) {
                            browser->move(tab, id);
                        }
                    }));
                }
            }
            section->append_submenu(row.title, spaces);
            continue;
        }
        section->append(row.title, menu.item(
                                       [weakTab, alive, browser, action = row.action] {
                                           // The locked pointer keeps the tab alive while the
                                           // command runs, even if the command closes it.
                                           auto tab = weakTab.lock();
                                           if (!tab || alive.expired()) {
                                               return;
                                           }
                                           choose(action, *tab, *browser);
                                       },
                                       row.enabled));
    }
    // The loop files a section only when the next one begins, so the last is added here; without
    // this the closing commands would be missing.
    model->append_section(section);
    return menu.popup(model, anchor, x, y);
}

} // namespace zezezir::TabMenu
