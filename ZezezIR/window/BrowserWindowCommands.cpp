// The tab commands of the menus, the tab menu and the keys: closing groups of tabs,
// reopening, duplicating, copying and sharing a tab's address, pausing, splitting and
// moving tabs between Spaces. Their rules are TabCommands' and WindowTabs'.
#include "ZezezIR/window/BrowserWindow.h"

#include "ObletCore/library/ClosedTabs.h"
#include "ObletCore/library/Spaces.h"
#include "ZezezIR/app/Application.h"
#include "ZezezIR/app/Url.h"
#include "ZezezIR/profile/PageScripts.h"
#include "ZezezIR/tabs/TabListing.h"
#include "ZezezIR/window/BrowserWebView.h"
#include "ZezezIR/window/SpaceEditor.h"
#include "ZezezIR/window/TabCommands.h"

#include <gdkmm/clipboard.h>
#include <webkit/webkit.h>

#include <algorithm>

namespace zezezir {

void BrowserWindow::closeMany(const TabRef& kept, bool toRight) {
    const auto victims = TabCommands::closeVictims(model.visible(), kept, toRight);
    if (victims.empty()) {
        return;
    }
    // When the current tab is about to close, the kept one is selected first, so the loop below
    // does not close the tab the window is showing.
    if (std::find(victims.begin(), victims.end(), model.current()) != victims.end()) {
        selectTab(kept);
    }
    for (const auto& tab : victims) {
        closeTab(tab, false);
    }
}

void BrowserWindow::closeAll() {
    // Both lists are taken before any tab is opened or closed, so the new tab made below cannot be
    // among the victims and the loop does not walk a list that is changing.
    const auto visible = model.visible();
    const auto victims = TabListing::closeAllCandidates(visible);
    // Only the first visible tab is tested: if it is pinned it becomes current, otherwise a new
    // tab is opened to take over before the closing starts.
    if (!visible.empty() && visible.front()->pinned) {
        selectTab(visible.front());
    } else {
        newTab(std::nullopt, nullptr, model.space());
    }
    for (const auto& tab : victims) {
        closeTab(tab, false);
    }
}

void BrowserWindow::reopenClosedTab() {
    auto entry = oblet::ClosedTabs::shared().reopenLast();
    // An entry whose address does not parse opens nothing.
    if (entry && Url::parse(entry->url)) {
        newTab(entry->url, nullptr, model.space());
    }
}

void BrowserWindow::duplicateTab(const TabRef& tab) {
    if (!tab || !model.contains(*tab)) {
        return;
    }
    // A page without a pinnable address still gets its duplicate, which is then added with no
    // address, as newSplit adds its right-hand tab.
    addTab(TabCommands::pinnableAddress(*tab), nullptr, tab->space, tab, true);
}

void BrowserWindow::reloadTab(const TabRef& tab) {
    // A sleeping tab is woken instead of reloaded, and a tab that is awake but has no web view is
    // left alone. The tab must not be null.
    if (tab->asleep) {
        wake(tab);
    } else if (tab->hasWebView()) {
        webkit_web_view_reload(tab->web().view());
    }
}

void BrowserWindow::newSpace() {
    // The editor may answer after this window is gone. The weak reference expires with the
    // window's flag, and it is tested before `this` is used.
    std::weak_ptr<bool> window = alive;
    SpaceEditor::edit(std::nullopt, this, [this, window](const oblet::Space& space) {
        if (!window.expired()) {
            switchSpace(space.id);
        }
    });
}

void BrowserWindow::copyTabLink(const TabRef& tab) {
    if (auto url = tab ? TabCommands::pinnableAddress(*tab) : std::nullopt) {
        get_clipboard()->set_text(*url);
        toast("Link copied");
    }
}

void BrowserWindow::openTabPrivately(const TabRef& tab) {
    auto url = tab ? TabCommands::pinnableAddress(*tab) : std::nullopt;
    if (!url) {
        return;
    }
    BrowserWindow* target = nullptr;
    // The first private window found is reused; one is made only when there is none.
    for (BrowserWindow* window : all()) {
        if (window->isPrivate()) {
            target = window;
            break;
        }
    }
    if (!target) {
        auto* app = dynamic_cast<Application*>(get_application().get());
        if (!app) {
            return; // a window outside the application has nowhere to make one
        }
        target = app->newWindow(true);
    }
    target->newTab(*url);
    target->present();
}

void BrowserWindow::pauseMedia(const TabRef& tab) {
    if (tab && tab->hasWebView()) {
        PageScripts::pauseMedia(tab->web().view());
    }
}

void BrowserWindow::splitWithTab(const TabRef& tab) {
    const TabRef current = model.current();
    if (!tab || !current || tab == current) {
        return;
    }
    showSplit(current, tab);
}

void BrowserWindow::newSplit() {
    // Held by value, so the left side of the split stays this tab even if adding the new one
    // changes the model's current tab.
    const TabRef current = model.current();
    if (!current) {
        return;
    }
    TabRef right = addTab(std::nullopt, nullptr, current->space, current, false);
    showSplit(current, right);
    // The split is shown before its right side is selected, and the address field takes the focus
    // last. Its whole text is selected, so typing replaces it.
    selectTab(right);
    address.grab_focus();
    address.select_region(0, -1);
}

void BrowserWindow::stepSpace(int step) {
    std::vector<std::string> ids;
    for (const auto& space : oblet::Spaces::shared().all()) {
        ids.push_back(space.id);
    }
    if (auto next = TabCommands::stepSpace(ids, model.space(), step)) {
        switchSpace(*next);
    }
}

void BrowserWindow::move(const TabRef& tab, const std::string& space) {
    auto& spaces = oblet::Spaces::shared();
    if (!tab || isPrivate() || !spaces.get(space)) {
        return;
    }
    // An unknown Space and a Space with no store of its own both give an empty value. Two Spaces
    // without stores therefore compare equal, and a move between them keeps the page as it is.
    auto storeOf = [&](const std::string& id) {
        auto found = spaces.get(id);
        return found ? found->dataStore : std::nullopt;
    };
    // Compared before the move, while tab->space still names the Space the tab is leaving.
    const bool sameStore = storeOf(tab->space) == storeOf(space);
    const auto moved = model.moveToSpace(tab, space);
    if (!moved) {
        return;
    }
    // The pages of an ended split are taken out of their parents and forgotten before showPages
    // lays out what remains.
    if (moved->splitEnded) {
        for (const auto& web : shownWebs) {
            web->removeFromParent();
        }
        shownWebs.clear();
        showPages();
    }
    if (moved->wasCurrent) {
        if (moved->next) {
            selectTab(moved->next);
        } else {
            newTab(std::nullopt, nullptr, model.space());
        }
    }
    // Comes after the selection above, because rehome looks at which tabs are shown to decide
    // whether to wake this one.
    if (!sameStore) {
        rehome(tab);
    }
    tabStrip->setNeedsRebuild();
    saveTabList();
}

// Gives the tab a fresh web view when its Space uses another data store, since a WebKitGTK view
// keeps the network session it was created with. A tab that is not shown just stays asleep until
// something wakes it.
void BrowserWindow::rehome(const TabRef& tab) {
    if (!tab || !model.contains(*tab)) {
        return;
    }
    // Read before the tab is put to sleep, so the answer describes the window as it was.
    const auto shown = shownTabs();
    const bool wasShown = std::find(shown.begin(), shown.end(), tab) != shown.end();
    // The old view leaves both its parent and shownWebs before the tab sleeps, so the window keeps
    // no hold on a page that is being given up.
    if (auto web = tab->webIfLoaded()) {
        web->removeFromParent();
        std::erase(shownWebs, web);
    }
    tab->sleep();
    if (wasShown) {
        shownWebs.clear();
        wake(tab);
        showPages();
    }
    tabStrip->update(*tab);
}

} // namespace zezezir
