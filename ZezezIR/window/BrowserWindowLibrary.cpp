// The side of BrowserWindow that follows the library stores: the star follows the
// bookmarks, the tabs follow the Spaces when one is deleted, and rows follow new favicons.
#include "ZezezIR/window/BrowserWindow.h"

#include "ObletCore/library/Bookmarks.h"
#include "ObletCore/library/Spaces.h"
#include "ZezezIR/media/MediaFinder.h"
#include "ZezezIR/tabs/Favicons.h"
#include "ZezezIR/window/MenuState.h"

#include <algorithm>

namespace zezezir {

void BrowserWindow::watchLibrary() {
    // The observations end with the window, so `this` is never reached after it.
    bookmarksChanged = oblet::Bookmarks::shared().notifications().observe(
        std::string(oblet::Bookmarks::kChanged), [this] { refreshStar(); });
    spacesChanged = oblet::Spaces::shared().notifications().observe(
        std::string(oblet::Spaces::kChanged), [this] { checkSpaces(); });
    // The main menu follows the window that has the focus.
    property_is_active().signal_changed().connect([this] {
        if (is_active()) {
            MenuState::push(*this, true);
        }
    });
    // A new favicon: the rows of that host's tabs show it.
    faviconChanged = Favicons::shared().changed().connect([this](const std::string& key) {
        for (const auto& tab : model.all()) {
            if (auto host = tab->host(); host && Favicons::hostKey(*host) == key) {
                tabStrip->update(*tab);
            }
        }
    });
}

void BrowserWindow::checkSpaces() {
    if (isPrivate()) {
        return; // a private window has its own Space, never in the list
    }
    std::vector<std::string> ids;
    for (const oblet::Space& space : oblet::Spaces::shared().all()) {
        ids.push_back(space.id);
    }
    // A tab that moves to another Space leaves its found media behind.
    for (const auto& tab : model.all()) {
        if (std::find(ids.begin(), ids.end(), tab->space) == ids.end()) {
            MediaFinder::shared().forget(*tab);
        }
    }
    if (model.keepToSpaces(ids)) {
        const auto shown = model.visible();
        if (!shown.empty()) {
            selectTab(shown.front());
        } else {
            newTab(std::nullopt, nullptr, model.space());
        }
    }
    tabStrip->rebuild();
    MenuState::push(*this);
}

} // namespace zezezir
