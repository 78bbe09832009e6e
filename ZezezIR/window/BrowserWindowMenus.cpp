// The window's More menu: built from the window's state at each click, with an action group
// of its own so its enabled states are its table's.
#include "ZezezIR/window/BrowserWindow.h"

#include "ObletCore/library/Bookmarks.h"
#include "ObletCore/library/Boost.h"
#include "ObletCore/library/Boosts.h"
#include "ObletCore/library/ClosedTabs.h"
#include "ZezezIR/app/Url.h"
#include "ZezezIR/menus/GioMenu.h"
#include "ZezezIR/window/BrowserWebView.h"

#include <webkit/webkit.h>

namespace zezezir {

BrowserMenu::MoreInputs BrowserWindow::moreInputs() {
    BrowserMenu::MoreInputs in;
    if (const TabRef& tab = model.current()) {
        WebKitWebView* view = tab->web().view();
        in.hasWeb = true;
        in.canGoForward = webkit_web_view_can_go_forward(view);
        in.loading = webkit_web_view_is_loading(view);
        in.page = BrowserMenu::pageOf(tab->url());
    }
    if (in.page) {
        in.bookmarked = oblet::Bookmarks::shared().list().contains(*in.page);
        const auto host = Url::host(*in.page);
        in.boosted = host && !oblet::Boost::matching(oblet::Boosts::shared().all(), *host).empty();
    }
    in.sidebar = layoutFromPrefs() == Layout::Sidebar;
    in.split = model.split().has_value();
    in.isPrivate = isPrivate();
    in.closed = oblet::ClosedTabs::shared().archive().items();
    in.stats = BrowserMenu::statsLine();
    return in;
}

void BrowserWindow::showMore() {
    const auto rows = BrowserMenu::main(moreInputs());
    if (morePopover) {
        morePopover->unparent();
    }
    morePopover = std::make_unique<Gtk::PopoverMenu>(GioMenu::make(rows, "more"));
    morePopover->insert_action_group("more", GioMenu::forwarding(rows, more));
    morePopover->set_parent(more);
    morePopover->popup();
}

} // namespace zezezir
