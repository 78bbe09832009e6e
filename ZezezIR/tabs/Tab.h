#pragma once

#include "ZezezIR/app/SignalConnection.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

typedef struct _WebKitWebViewSessionState WebKitWebViewSessionState;

namespace zezezir {

class BrowserWebView;

// One browser tab: awake, holding its web view, or asleep, holding only the address, title
// and WebKit session state it had, so many tabs can stay open without a web process each.
// Tabs are compared by identity; windows hold them through shared pointers.
class Tab final : public std::enable_shared_from_this<Tab> {
public:
    using Clock = std::chrono::system_clock;

    // How the page's next new-window request opens.
    enum class PendingOpen { Peek, Split };

    struct LinkClick {
        std::string href;
        bool visible = false;
        Clock::time_point at;
        // Whether the link loads in the top frame; none when its target is another frame.
        std::optional<bool> targetsMain;
    };

    // A tab around the given web view; none for a tab that will start asleep.
    explicit Tab(std::shared_ptr<BrowserWebView> web);
    ~Tab();
    Tab(const Tab&) = delete;
    Tab& operator=(const Tab&) = delete;

    // Asleep: the saved address; awake: the web view's, none without a view or address.
    std::optional<std::string> url() const;
    // Asleep: the saved title; awake: the web view's; empty when none.
    std::string title() const;
    // What rows, lists and menus show: "New Tab" for the home page, a blank tab and
    // "about:blank"; else the title, else the host as written, else the whole address.
    std::string label() const;
    // Lower-cased host; none for the app's own pages and addresses without a host.
    std::optional<std::string> host() const;
    // Host of what the web view holds now (provisional loads too), case kept; none
    // without a web view.
    std::optional<std::string> pendingHost() const;
    // Playing media, or an unmuted camera or microphone; never while asleep.
    bool busy() const;

    // The web view, made on first use by the factory (or with a default configuration).
    // Reading it never wakes the tab or loads anything.
    BrowserWebView& web();
    bool hasWebView() const { return loaded != nullptr; }
    std::shared_ptr<BrowserWebView> webIfLoaded() const { return loaded; }

    // A tab that never loaded, listed at this page without loading it.
    void startAsleep(std::string url, std::string title);
    // Saves address, title and session state, then drops the web view.
    void sleep();

    // An item of the page's own menu that WebKit opens in a new window (a link, an image, a
    // frame, media) was chosen for `target` (none: the item names no address, as for a
    // frame). That window is the user's choice, never the page's pop-up. Returns the
    // choice's number, for endMenuOpen.
    unsigned choseMenuOpen(std::optional<std::string> target);
    // The choice `number` can no longer bring its window (the web process carried the item
    // out): it ends, unless a later choice replaced it.
    void endMenuOpen(unsigned number);
    // True, once, when a new window the page asks for to `url` is the one the user chose
    // from its menu: the last choice was for that address (its page key), or named none.
    bool takeMenuOpen(const std::optional<std::string>& url);

    // The user-gesture test of the guards: the page reported a click on a link to this page
    // (same page key) less than `within` before `now`; an empty link never counts.
    bool clicked(const std::string& url, std::chrono::duration<double> within,
                 Clock::time_point now = Clock::now()) const;

    // The saved address while asleep (kept after waking until the next sleep).
    const std::optional<std::string>& savedAddress() const { return savedURL; }
    // Hands the saved session state over (for waking) and forgets it.
    std::shared_ptr<WebKitWebViewSessionState> takeSavedState();

    // Never reused within the process, unlike an address: drags and rows name tabs by it.
    const std::uint64_t id;
    std::function<std::shared_ptr<BrowserWebView>(Tab&)> makeWeb; // set by the window
    int blockedCount = 0; // requests blocked on the current page
    std::vector<std::unique_ptr<SignalConnection>> observers; // the window's watches
    std::weak_ptr<Tab> opener;
    std::string space = "home";
    bool pinned = false;
    std::optional<std::string> pinnedURL;
    Clock::time_point lastActive = Clock::now();
    bool asleep = false;
    std::set<std::string> playingFrames;
    std::optional<PendingOpen> pendingOpen;
    std::optional<LinkClick> lastClick;      // the user's last click in the top frame
    std::optional<LinkClick> lastFrameClick; // the user's last click in any frame
    Clock::time_point guardUntil = Clock::time_point::min();
    std::set<std::string> redirectsRefused;
    std::optional<std::string> blockedURL;
    std::optional<std::string> openOnce;
    std::optional<std::string> showingBlocked;
    bool trustedLoad = false; // the next navigation is the app's, on the user's behalf
    bool provisional = false; // a main-frame navigation started, not yet committed or failed
    // The address the window itself asked this tab's view to load, until it commits or fails:
    // WebKitGTK does not tell which frame a navigation is for, but this one is the top's.
    std::optional<std::string> ownLoad;
    // The top-frame address the navigation policy has already judged for the load in
    // progress; a top-frame response for any other address is judged when it arrives.
    std::optional<std::string> judgedURL;
    // The last navigation let through without knowing its frame, and its kind (the
    // navigation policy's NavType), for its top-frame response.
    std::optional<std::string> unjudgedURL;
    int unjudgedType = 0;
    std::optional<std::string> committedURL; // the last page it showed, error pages aside
    // The first address (before redirects) of the load that showed committedURL: the engine
    // names a load's subresource record by it.
    std::optional<std::string> committedFirstURL;
    // The growths of the rules counted when the top-frame load in view began.
    std::uint64_t loadGrowths = 0;
    // The kind of the page's own navigation (the navigation policy's NavType) that the window
    // carries out in its place as ownLoad, judged as the page's.
    std::optional<int> ownLoadType;
    // The failed address whose error page the tab shows; `errorPending` until that page's
    // own load starts. Neither the failed load nor its error page is a visit.
    std::optional<std::string> errorPage;
    bool errorPending = false;
    bool loadFailed = false; // the load in progress failed (WebKit still reports it finished)
    // The address of the visit recorded before its page had a title, until the title comes
    // (it then goes into that visit) or another load starts.
    std::optional<std::string> untitledVisit;
    // Hosts whose sign-in the user cancelled on this tab's current page.
    std::set<std::string> signInCancelled;

private:
    struct MenuOpen {
        std::optional<std::string> target; // none: whatever the page asks for next
        unsigned number = 0;
    };
    unsigned menuChoices = 0;               // the choices made so far
    std::optional<MenuOpen> menuOpen;       // the last opening item chosen from the page's menu
    std::shared_ptr<BrowserWebView> loaded; // none while asleep
    std::optional<std::string> savedURL;
    std::optional<std::string> savedTitle;
    std::shared_ptr<WebKitWebViewSessionState> savedState;
};

} // namespace zezezir
