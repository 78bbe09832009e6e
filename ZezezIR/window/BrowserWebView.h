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
typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace zezezir {

// A tab's web view: tells its owner when it takes keyboard focus and rewrites the page's
// context menu: what it opens in a new window opens in a new tab, as the user's own choice,
// and a link can also open beside the page or in the peek panel.
class BrowserWebView final : public std::enable_shared_from_this<BrowserWebView> {
public:
    static std::shared_ptr<BrowserWebView> create(const WebConfiguration& configuration);

    ~BrowserWebView();
    BrowserWebView(const BrowserWebView&) = delete;
    BrowserWebView& operator=(const BrowserWebView&) = delete;

    WebKitWebView* view() const { return web.get(); }
    // The address a view shows; none before its first load.
    static std::optional<std::string> uriOf(WebKitWebView* view);
    // The manager whose handlers get the view's script messages: its own, or, for a view
    // made for a page's window.open (or a link that targets a new window), its opener's:
    // WebKit gives the new page the opener's, whatever manager the view was given. A related
    // view the app loads itself keeps its own.
    static WebKitUserContentManager* messagesManager(WebKitWebView* view);
    // Marks `made`, returned to WebKit's "create" of `opener`, as posting to the opener's.
    static void madeForWindowOpen(WebKitWebView* made, WebKitWebView* opener);
    GtkWidget* widget() const;
    // Takes the view out of whatever container shows it.
    void removeFromParent();

    // After the page took the keyboard focus.
    std::function<void()> onFocus;
    // Just before one of the added link-menu items opens its link.
    std::function<void(Tab::PendingOpen)> onPendingOpen;
    // Opens a link from the added items, and a frame from its item, as WebKit's own
    // new-window item would.
    std::function<void(const std::string& url)> onOpenLink;
    // When an item WebKit opens in a new window itself is chosen, before WebKit asks for
    // that window: the address it opens (none where WebKit tells none: a frame whose address
    // the web process did not give with the menu). It answers what ends the choice, called
    // once the window can no longer come.
    std::function<std::function<void()>(std::optional<std::string> target)> onMenuOpen;

    // Menu titles of the page menu.
    static constexpr const char* kNewTabTitle = "Open Link in New Tab";
    static constexpr const char* kSplitTitle = "Open Link in Split View";
    static constexpr const char* kPeekTitle = "Open Link in Peek";
    static constexpr const char* kImageTitle = "Open Image in New Tab";
    static constexpr const char* kFrameTitle = "Open Frame in New Tab";
    static constexpr const char* kVideoTitle = "Open Video in New Tab";
    static constexpr const char* kAudioTitle = "Open Audio in New Tab";

    // What the menu was opened on; empty where it was on none.
    struct MenuTargets {
        std::string link;
        std::string image;
        std::string media;
        std::string frame; // as the web process gave it with the menu
    };

    // The rewrite itself, on a menu WebKit prepared: true when it was a link menu.
    bool rewriteMenu(WebKitContextMenu* menu, const MenuTargets& targets);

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
