/*
 * Finds the front window and its current tab for the steps, and chooses menu entries by title.
 * Both click functions look the title up in the menu's own entries and run its action directly,
 * without a pointer event. When no usable entry is found they record a failed check, so the cause
 * shows in the report.
 */
#include "ZezezIR/app/AppDelegate.h"
#include "ZezezIR/menus/GioMenu.h"
#include "ZezezIR/selftest/SelfTest.h"
#include "ZezezIR/selftest/SelfTestSteps.h"
#include "ZezezIR/tabs/Tab.h"
#include "ZezezIR/tabs/TabMenu.h"

namespace zezezir::SelfTest {
namespace {

void missing(const std::string& title) {
    check("menu has \u201C" + title + "\u201D", false, "");
}

} // namespace

BrowserWindow* front() {
    auto delegate = std::dynamic_pointer_cast<AppDelegate>(Gio::Application::get_default());
    return delegate ? delegate->front() : nullptr;
}

TabRef currentTab() {
    BrowserWindow* window = front();
    return window ? window->current() : nullptr;
}

void clickTabMenu(const TabRef& tab, BrowserWindow& window, const std::string& title) {
    if (!tab) {
        missing(title);
        return;
    }
    for (const TabMenu::Row& row : TabMenu::rows(TabMenu::factsOf(*tab, window))) {
        if (row.title == title) {
            if (row.action.empty() || !row.enabled) {
                // Leaves the loop for missing(): a row that is disabled or has no action counts as
                // absent, even if another with the same title follows.
                break;
            }
            TabMenu::choose(row.action, *tab, window);
            return;
        }
    }
    missing(title);
}

void click(const std::vector<MenuEntry>& menu, const std::string& title, BrowserWindow& window) {
    for (const MenuEntry& entry : menu) {
        if (entry.kind == MenuEntry::Kind::Item && entry.title == title) {
            if (entry.action.empty() || !entry.enabled) {
                break;
            }
            window.activate_action(entry.action, GioMenu::target(entry));
            return;
        }
    }
    missing(title);
}

} // namespace zezezir::SelfTest
