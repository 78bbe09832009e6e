// The side of BrowserWindow that the tab strip and sidebar drive: dropping a dragged tab,
// pinning, switching Spaces, the tabs that count as on screen and the tab-count button.
#include "ZezezIR/window/BrowserWindow.h"

#include "ObletCore/library/Spaces.h"
#include "ZezezIR/tabs/TabCountIcon.h"
#include "ZezezIR/tabs/TabListController.h"
#include "ZezezIR/window/MenuState.h"
#include "ZezezIR/window/TabCommands.h"

#include <gtkmm/image.h>

#include <algorithm>

namespace zezezir {

using TabCommands::pinnableAddress;

// Adds the current tab's opener to the tabs the model counts as shown, so an opener stays in this
// list while a tab it opened is current.
std::vector<BrowserWindow::TabRef> BrowserWindow::shownTabs() const {
    std::vector<TabRef> shown = model.shownTabs();
    if (const TabRef& current = model.current()) {
        auto opener = current->opener.lock();
        // The weak reference can still lock for a tab that has left the model, so membership is
        // tested too, and the search keeps the opener from being listed twice.
        if (opener && model.contains(*opener) &&
            std::find(shown.begin(), shown.end(), opener) == shown.end()) {
            shown.push_back(opener);
        }
    }
    return shown;
}

void BrowserWindow::drop(const TabRef& tab, int at, std::optional<bool> pinZone) {
    if (!tab) {
        return;
    }
    // The model places the tab and answers with the pinned state it should now have; an empty
    // answer ends the drop with no redraw and no save.
    const auto pin = model.drop(tab, at, pinZone, pinnableAddress(*tab).has_value());
    if (!pin) {
        return;
    }
    if (*pin != tab->pinned) {
        setPinned(tab, *pin);
    } else {
        tabStrip->setNeedsRebuild();
    }
    if (!isPrivate()) {
        saveTabList();
    }
}

// Pinning needs a pinnable address and is refused without one, while unpinning goes through and
// clears pinnedURL. The tab must not be null.
void BrowserWindow::setPinned(const TabRef& tab, bool pinned) {
    const auto address = pinnableAddress(*tab);
    if (pinned && !address) {
        return;
    }
    tab->pinned = pinned;
    tab->pinnedURL = pinned ? address : std::nullopt;
    // The main menu's "Pin Tab" reads "Unpin Tab" on a pinned current tab.
    MenuState::push(*this);
    tabStrip->setNeedsRebuild();
    if (!isPrivate()) {
        saveTabList();
    }
}

void BrowserWindow::switchSpace(const std::string& space) {
    if (isPrivate() || !oblet::Spaces::shared().get(space) || space == model.space()) {
        return;
    }
    // With no tab to select in the entered Space, a new one is opened there, so the window is not
    // left without a page.
    if (TabRef next = model.enterSpace(space, Tab::Clock::now())) {
        selectTab(next);
    } else {
        newTab(std::nullopt, nullptr, space);
    }
    tabStrip->setNeedsRebuild();
    saveTabList();
}

void BrowserWindow::switchSpaceItem(int position) {
    const auto& spaces = oblet::Spaces::shared().all();
    // Positions count from 1: with three Spaces, 1 picks spaces[0], while 0 and 4 do nothing.
    // Testing the lower bound first keeps a negative number from wrapping in the cast.
    if (position >= 1 && std::size_t(position) <= spaces.size()) {
        switchSpace(spaces[std::size_t(position - 1)].id);
    }
}

void BrowserWindow::refreshTabCount() {
    const std::size_t count = model.visible().size();
    auto* image = dynamic_cast<Gtk::Image*>(tabsButton.get_child());
    // The image is made on the first call and reused afterwards; later calls only swap its
    // paintable.
    if (!image) {
        image = Gtk::make_managed<Gtk::Image>();
        tabsButton.set_child(*image);
    }
    GRef<GdkPaintable> icon = TabCountIcon::image(int(count));
    gtk_image_set_from_paintable(image->gobj(), icon.get());
    tabsButton.set_tooltip_text(
        (count == 1 ? std::string("1 tab") : std::to_string(count) + " tabs") +
        " · show all (Shift+Ctrl+\\)");
    if (spaceState) {
        spaceState->set_state(Glib::Variant<Glib::ustring>::create(model.space()));
    }
    TabListController::tabsChanged(*this);
}

} // namespace zezezir
