// The side of BrowserWindow that start-up and tab upkeep drive: restored tabs, closing
// tabs (into the closed-tab archive), putting idle tabs to sleep and archiving old ones,
// and stepping through the visible tabs.
#include "ZezezIR/media/MediaFinder.h"
#include "ZezezIR/window/BrowserWindow.h"

#include "ObletCore/library/AutoArchive.h"
#include "ObletCore/library/ClosedTabs.h"
#include "ObletCore/library/Prefs.h"
#include "ObletCore/library/TabSleep.h"
#include "ZezezIR/app/Dialogs.h"
#include "ZezezIR/scheme/HomePage.h"
#include "ZezezIR/window/BrowserWebView.h"
#include "ZezezIR/window/TabCommands.h"

#include <webkit/webkit.h>

#include <algorithm>

namespace zezezir {

namespace {

constexpr int kKeepAwake = 5;
constexpr std::chrono::seconds kIdleBeforeSleep{900};

} // namespace

BrowserWindow::TabRef BrowserWindow::addRestoredTab(const std::string& url,
                                                    const std::string& title,
                                                    const std::string& space) {
    return addAsleepTab(url, title, space, nullptr);
}

BrowserWindow::TabRef BrowserWindow::addAsleepTab(const std::string& url, const std::string& title,
                                                  const std::string& space, const TabRef& after) {
    auto tab = std::make_shared<Tab>(nullptr);
    tab->space = space;
    adopt(tab);
    tab->startAsleep(url, title);
    model.insert(tab, after.get());
    if (!model.current()) {
        selectTab(tab);
    } else {
        tabStrip->setNeedsRebuild();
    }
    return tab;
}

BrowserWindow::TabRef BrowserWindow::neighbour(const Tab& tab,
                                               std::optional<std::size_t> index) const {
    return model.neighbour(tab, index);
}

void BrowserWindow::closeTab(const TabRef& tab, bool automatic) {
    if (!tab || !model.contains(*tab)) {
        return;
    }
    // Its page goes in either case below: what the page asked is answered as cancelled.
    Dialogs::closeFor(tab->id);
    // A pinned tab the user closes goes back to its pinned page, asleep, while another
    // visible tab can stand in for it.
    if (tab->pinned && !automatic && tab->pinnedURL) {
        if (TabRef next = neighbour(*tab, std::nullopt)) {
            if (tab == model.current()) {
                selectTab(next);
            }
            const auto& pair = model.split();
            if (pair && (pair->first == tab || pair->second == tab)) {
                closeSplit();
            }
            // Its page goes first, even when it counts as shown (the new current tab's
            // opener): a tab marked asleep never keeps a live page.
            tab->sleep();
            tab->startAsleep(*tab->pinnedURL, "");
            tabStrip->update(*tab);
            return;
        }
    }
    if (!isPrivate()) {
        const auto url = tab->url();
        if (url && !HomePage::isInternal(*url) && url->starts_with("http")) {
            oblet::ClosedTabs::shared().add(
                {*url, tab->title(), tab->space, Tab::Clock::now(), automatic});
        }
    }
    tab->observers.clear();
    MediaFinder::shared().forget(*tab);
    if (auto web = tab->webIfLoaded()) {
        webkit_web_view_stop_loading(web->view());
        web->onFocus = nullptr;
        web->onPendingOpen = nullptr;
        web->onMenuOpen = nullptr;
        web->onOpenLink = nullptr;
        web->removeFromParent();
    }
    tab->makeWeb = nullptr;
    const bool wasCurrent = tab == model.current();
    const bool inSplit =
        model.split() && (model.split()->first == tab || model.split()->second == tab);
    // The model picks what shows next: the opener in the same Space, else the tab that
    // followed, else the one before.
    const auto next = model.remove(tab);
    std::erase(shownWebs, tab->webIfLoaded());
    if (inSplit) {
        shownWebs.clear();
    }
    if (model.all().empty()) {
        close();
        return;
    }
    if (wasCurrent) {
        if (next && *next) {
            selectTab(*next);
        } else {
            newTab(std::nullopt, nullptr, model.space());
        }
    } else {
        showPages();
    }
    tabStrip->setNeedsRebuild();
    refresh();
}

void BrowserWindow::maintainTabs(bool pressure, Tab::Clock::time_point now) {
    auto& prefs = oblet::Prefs::shared().d();
    const std::vector<TabRef> shown = shownTabs();
    const auto isShown = [&](const TabRef& tab) {
        return std::find(shown.begin(), shown.end(), tab) != shown.end();
    };
    const std::vector<TabRef> tabs = model.all();
    std::vector<oblet::TabFacts> facts;
    for (std::size_t i = 0; i < tabs.size(); ++i) {
        const TabRef& tab = tabs[i];
        facts.push_back(
            {int(i), tab->lastActive, isShown(tab), tab->pinned, tab->busy(), tab->asleep});
    }
    std::vector<int> sleepers;
    if (pressure) {
        sleepers = oblet::TabSleep::pick(facts, 0, std::chrono::seconds(0), now);
    } else if (prefs.boolean(oblet::Prefs::kSleepTabs)) {
        sleepers = oblet::TabSleep::pick(facts, kKeepAwake, kIdleBeforeSleep, now);
    }
    for (int id : sleepers) {
        const TabRef& tab = tabs[std::size_t(id)];
        if (model.contains(*tab) && !isShown(tab) && !tab->asleep) {
            sleepTab(tab);
        }
    }
    if (pressure || isPrivate()) {
        return; // memory pressure never archives
    }
    const std::int64_t hours = prefs.integer(oblet::Prefs::kArchiveAfterHours);
    if (hours <= 0) {
        return;
    }
    for (int id : oblet::AutoArchive::due(facts, std::chrono::hours(hours), now)) {
        closeTab(tabs[std::size_t(id)], true);
    }
}

void BrowserWindow::nextTab() {
    const auto visible = model.visible();
    auto it = std::find(visible.begin(), visible.end(), model.current());
    if (visible.empty() || it == visible.end()) {
        return;
    }
    selectTab(it + 1 == visible.end() ? visible.front() : *(it + 1));
}

void BrowserWindow::previousTab() {
    const auto visible = model.visible();
    auto it = std::find(visible.begin(), visible.end(), model.current());
    if (visible.empty() || it == visible.end()) {
        return;
    }
    selectTab(it == visible.begin() ? visible.back() : *(it - 1));
}

void BrowserWindow::selectTabNumber(int n) {
    const auto visible = model.visible();
    if (auto index = TabCommands::tabNumber(n, visible.size())) {
        selectTab(visible[*index]);
    }
}

} // namespace zezezir
