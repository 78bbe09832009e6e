#pragma once

#include "ZezezIR/menus/MenuEntry.h"
#include "ZezezIR/selftest/SelfTestRunner.h"
#include "ZezezIR/window/BrowserWindow.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

// The step lists of the self-test and what they share: each list is built once when the run
// starts and acts on the front browser window at the moment a callback runs.
namespace zezezir::SelfTest {

using TabRef = BrowserWindow::TabRef;

// The test sites; each one's page has the title "Example Domain".
inline constexpr const char* kSecondSiteHost = "example.org";
inline constexpr const char* kThirdSiteHost = "example.net";

// Bookmarks, toolbar buttons, menus, printing, Recently Closed, history and clearing data.
std::vector<SelfTestStep> libraryAndMenuSteps();
// Sleeping, sound, pinning, Spaces, the sidebar, the command bar, split view, peek, copying
// the address and archiving.
std::vector<SelfTestStep> tabSteps();
// Site icons, dropping tabs, a Space with its own cookies, Boosts and the all-tabs list.
std::vector<SelfTestStep> arcSteps();
// Timings with 100 tabs and 20,000 history entries.
std::vector<SelfTestStep> perfSteps();
// The whole update path against an update built and signed for the run.
std::vector<SelfTestStep> updateSteps();

// The front browser window; none when no browser window is open.
BrowserWindow* front();
// The front window's current tab; none without a window or tab.
TabRef currentTab();
// Whether the first (up to) four rows of the front window's visible tabs lie whole, on
// screen, inside its tab strip or sidebar; otherwise notes where they are.
bool tabsVisible();
// Whether the sidebar shows the tab's row near its top-left, whole, with the rows along it
// and the toolbar's More button inside a window at least 900 points wide; a row too far
// down is noted.
bool sidebarShowsTabs(const TabRef& first);
// A diagnostic entry of a step list's own in the report.
void note(nlohmann::json entry);
// The folder the run writes into.
const std::string& outputDir();

// Chooses the row titled `title` of the tab menu of `tab` in `window` as a click would. A menu
// without such a row, or with it disabled, records the failed check "menu has “title”".
void clickTabMenu(const TabRef& tab, BrowserWindow& window, const std::string& title);
// The same for the first top-level entry of a menu built from entries, activating its
// "win." action on `window` or its "app." action on the application.
void click(const std::vector<MenuEntry>& menu, const std::string& title, BrowserWindow& window);

} // namespace zezezir::SelfTest
