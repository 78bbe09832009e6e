#pragma once

#include "ZezezIR/profile/WebConfiguration.h"
#include "ZezezIR/tabs/Tab.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitContextMenu WebKitContextMenu;
typedef struct _WebKitContextMenuItem WebKitContextMenuItem;

namespace zezezir {

// A tab's web view: tells its owner when it takes keyboard focus and rewrites the link
// context menu so a link can open in a new tab, beside the page, or in the peek panel.
class BrowserWebView final : public std::enable_shared_from_this<BrowserWebView> {
public:
    static std::shared_ptr<BrowserWebView> create(const WebConfiguration& configuration);

    ~BrowserWebView();
    BrowserWebView(const BrowserWebView&) = delete;
    BrowserWebView& operator=(const BrowserWebView&) = delete;

    WebKitWebView* view() const { return web.get(); }
    // The address a view shows; none before its first load.
    static std::optional<std::string> uriOf(WebKitWebView* view);
    GtkWidget* widget() const;
    // Takes the view out of whatever container shows it.
    void removeFromParent();

    // After the page took the keyboard focus.
    std::function<void()> onFocus;
    // Just before one of the added link-menu items opens its link.
    std::function<void(Tab::PendingOpen)> onPendingOpen;
    // Opens a link from the added items as WebKit's own new-window item would.
    std::function<void(const std::string& url)> onOpenLink;

    // Menu titles of the link menu.
    static constexpr const char* kNewTabTitle = "Open Link in New Tab";
    static constexpr const char* kSplitTitle = "Open Link in Split View";
    static constexpr const char* kPeekTitle = "Open Link in Peek";

    // The rewrite itself, on a menu WebKit prepared: true when it was a link menu.
    bool rewriteLinkMenu(WebKitContextMenu* menu, const std::string& linkUri);

    // WebKitGTK has no getter for an item's label: the items we make keep their title to be
    // read back. `titled` gives the item (returned) that title; `titleOf` is empty for an
    // item without one.
    static WebKitContextMenuItem* titled(WebKitContextMenuItem* item, const std::string& title);
    static std::string titleOf(WebKitContextMenuItem* item);

private:
    BrowserWebView() = default;
    void connect();

    GRef<WebKitWebView> web;
    unsigned long menuHandler = 0;
};

} // namespace zezezir
