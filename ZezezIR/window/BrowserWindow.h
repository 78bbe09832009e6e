#pragma once

#include "ObletCore/library/NotificationHub.h"
#include "ObletCore/library/WindowSnapshot.h"
#include "ZezezIR/app/GRef.h"
#include "ZezezIR/menus/BrowserMenu.h"
#include "ZezezIR/menus/MenuValidation.h"
#include "ZezezIR/profile/Profile.h"
#include "ZezezIR/tabs/AddressField.h"
#include "ZezezIR/tabs/TabsView.h"
#include "ZezezIR/window/WindowTabs.h"

#include <giomm/simpleaction.h>
#include <gtkmm/applicationwindow.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/overlay.h>
#include <gtkmm/paned.h>
#include <gtkmm/popovermenu.h>
#include <gtkmm/progressbar.h>
#include <gtkmm/searchentry.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitPolicyDecision WebKitPolicyDecision;
typedef struct _WebKitNavigationAction WebKitNavigationAction;
typedef struct _WebKitScriptDialog WebKitScriptDialog;
typedef struct _WebKitFileChooserRequest WebKitFileChooserRequest;
typedef struct _WebKitPermissionRequest WebKitPermissionRequest;
typedef struct _WebKitAuthenticationRequest WebKitAuthenticationRequest;
typedef struct _WebKitDownload WebKitDownload;
typedef struct _WebKitNetworkSession WebKitNetworkSession;
typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitURIRequest WebKitURIRequest;
typedef struct _GError GError;

namespace zezezir {

class BrowserWebView;
class PeekPanel;
namespace NavigationPolicy {
struct Checks;
}

// One browser window: its tabs of every Space, the page area (one page or a split pair),
// the peek panel, the tab strip or sidebar, the toolbar with the address field, the
// progress bar and the find bar.
class BrowserWindow final : public Gtk::ApplicationWindow {
public:
    using TabRef = std::shared_ptr<Tab>;

    enum class Layout { TopStrip, Sidebar };

    explicit BrowserWindow(std::shared_ptr<Profile> profile = Profile::normal());
    ~BrowserWindow() override;

    // Every browser window alive, in the order they were made.
    static const std::vector<BrowserWindow*>& all();

    // Expires when the window is gone: work that outlives a dialog holds it weakly.
    std::weak_ptr<bool> lifetime() const { return alive; }

    const Profile& profile() const { return *windowProfile; }
    bool isPrivate() const { return windowProfile->isPrivate(); }

    // Tabs.
    const std::vector<TabRef>& tabs() const { return model.all(); }
    const TabRef& current() const { return model.current(); }
    const std::string& space() const { return model.space(); }
    TabRef lastShown(const std::string& space) const { return model.lastShown(space); }
    const std::optional<WindowTabs::Pair>& split() const { return model.split(); }
    std::vector<TabRef> visibleTabs() const { return model.visible(); }
    TabRef peekTab() const;
    bool hasPeek() const { return peek.has_value(); }
    // The panel of the peek shown; none without a peek.
    PeekPanel* peekPanel() const { return peek ? peek->second.get() : nullptr; }
    // The tab whose web view that is: the first such tab, else the peek tab; none otherwise.
    TabRef tabOf(WebKitWebView* view) const;

    // A web view for a page of the given Space (the window's by default); `related` is the
    // page that asked for it as a new window.
    std::shared_ptr<BrowserWebView> makeWebView(WebKitWebView* related,
                                                const std::optional<std::string>& space = {});
    // Loads the address in the tab once the content rules are ready.
    void load(const std::string& url, const TabRef& tab);
    // A new selected tab after the current one; without an address it shows the home page
    // with the address field focused.
    TabRef newTab(const std::optional<std::string>& url, const TabRef& opener = nullptr,
                  const std::optional<std::string>& space = {});
    // A new tab of a Space right after `after` (at the end when that is no tab here),
    // selected or not; without an address it shows the home page.
    TabRef addTab(const std::optional<std::string>& url, const TabRef& opener,
                  const std::string& space, const TabRef& after, bool select);
    // Ignored for a tab that is not in the window.
    void selectTab(const TabRef& tab);
    // Brings a sleeping tab back once the content rules are ready.
    void wake(const TabRef& tab);
    // Puts a tab other than the shown ones to sleep; false when it is shown.
    bool sleepTab(const TabRef& tab);
    // The tabs that count as on screen: the current tab, both split tabs when it is one of
    // them, and its opener while that is still in the window; empty without a current tab.
    std::vector<TabRef> shownTabs() const;
    // A tab dragged in the tab strip or sidebar lands at insertion index `at` of the
    // visible tabs; `pinZone` says whether the drop point was in the pinned area (none
    // where the view can't tell). A tab not visible here is ignored.
    void drop(const TabRef& tab, int at, std::optional<bool> pinZone);
    // Pins a tab at its address (nothing for the app's own pages or no address) or unpins
    // it.
    void setPinned(const TabRef& tab, bool pinned);
    // Shows another Space: its last shown tab, else its most recently active one, else a
    // new home-page tab there. Nothing in a private window, for an unknown Space or the
    // current one.
    void switchSpace(const std::string& space);
    // The Space at a 1-based position of the Spaces list; nothing outside it.
    void switchSpaceItem(int position);
    // Runs the tab command of that "win." action name (closeTabItem, togglePin...) for the
    // tab of that id, 0 naming the current one where the command allows it, whatever the
    // action's enabled state: that follows the current tab, while a tab's menu acts on its
    // own tab. False for a name that is no tab command.
    bool runTabCommand(std::string_view name, std::uint64_t id);
    // Tab commands of the menus, the tab menu and the keys (BrowserWindowCommands.cpp).
    // Closes the unpinned visible tabs other than `kept`, or only those after it.
    void closeMany(const TabRef& kept, bool toRight);
    void closeOthers(const TabRef& kept) { closeMany(kept, false); }
    void closeToRight(const TabRef& kept) { closeMany(kept, true); }
    void togglePin(const TabRef& tab) { setPinned(tab, !tab->pinned); }
    void reloadTab(const TabRef& tab);
    // Put to Sleep of the tab menu (nothing for a shown tab).
    void sleepTabItem(const TabRef& tab) { sleepTab(tab); }
    // The Space editor for a new Space; the window switches to it once it is made.
    void newSpace();
    // The newest tab of the closed-tab archive in a new tab of the current Space.
    void reopenClosedTab();
    void duplicateTab(const TabRef& tab);
    void copyTabLink(const TabRef& tab);
    // In the first private window (a new one when there is none).
    void openTabPrivately(const TabRef& tab);
    void pauseMedia(const TabRef& tab);
    void splitWithTab(const TabRef& tab);
    // The current tab beside a new home-page tab.
    void newSplit();
    // The next (+1) or previous (-1) Space, wrapping; nothing with a single Space.
    void stepSpace(int step);
    // Puts a tab into another Space of a normal window; it wakes on that Space's session.
    void move(const TabRef& tab, const std::string& space);
    // The tab's next web view uses its Space's data store; a shown tab wakes at once.
    void rehome(const TabRef& tab);
    // Closes the unpinned visible tabs, leaving the first pinned one or a new tab.
    void closeAll();
    // The toolbar's tab-count button for the visible tabs.
    void refreshTabCount();
    // The tab-count button (tests read its tooltip and image).
    Gtk::Button& tabCountButton() { return tabsButton; }
    // In the current tab, or in a new tab when there is none.
    void open(const std::string& url);
    void newTabAction();
    // A tab outside `tabs` shown in the peek panel over the page area, replacing any peek.
    TabRef showPeek(WebKitWebView* related, const TabRef& opener,
                    const std::optional<std::string>& url);
    // Ends the peek: its page stops and the panel goes. Nothing without a peek.
    void closePeek();
    // Open in Tab: the peek's tab, with the same web view and page, becomes the current tab
    // right after the current one. Nothing without a peek.
    void adoptPeek();
    void showSplit(const TabRef& left, const TabRef& right);
    void closeSplit();
    // The user's close: closeTab(tab, false).
    void closeTab(const TabRef& tab);

    // Navigation and pages.
    // Sets the page's content rules and ad-hiding style for the URL it is about to load.
    void preparePage(WebKitWebView* view, const std::string& url);
    // Asks before handing the URL to the application that handles its scheme.
    void openExternal(const std::string& url, const Tab& tab);
    void showPopupBlocked(const std::optional<std::string>& url, const TabRef& opener);
    // What the tab list saves of this window.
    oblet::WindowSnapshot snapshot() const;
    // Saves the tab list of every normal window, after the store's delay.
    static void saveTabList();

    // Start-up: a sleeping tab at the end of the window; made current (and so loaded) when
    // the window has no current tab yet.
    TabRef addRestoredTab(const std::string& url, const std::string& title,
                          const std::string& space);
    // A tab that never loaded, listed at this address and title, of a Space right after
    // `after` (at the end when that is no tab here); made current (and so loaded) only when
    // the window has no current tab yet.
    TabRef addAsleepTab(const std::string& url, const std::string& title, const std::string& space,
                        const TabRef& after);
    // Closes a tab of the window; `automatic` when upkeep archives it. Web pages of normal
    // windows go into the closed-tab archive; the last tab closes the window.
    void closeTab(const TabRef& tab, bool automatic);
    // Tab upkeep: under pressure every eligible background tab sleeps; otherwise idle
    // tabs sleep (when "sleepTabs" is on) and, in normal windows, old ones are archived.
    void maintainTabs(bool pressure, Tab::Clock::time_point now);
    void nextTab();
    void previousTab();
    // Tab number n of the visible ones (1-based); 9 is the last.
    void selectTabNumber(int n);

    // Chrome.
    static Layout layoutFromPrefs();
    Layout layout() const { return currentLayout; }
    void applyLayout();
    void toggleSidebar();
    void toggleTabLayout();
    void refresh();
    // The videos button: the current tab's count of found media, hidden at 0.
    void refreshMedia();
    // The media panel of the current tab, on the videos button.
    void showMedia();
    void toast(const std::string& text);
    const std::optional<std::string>& lastToast() const { return lastToastText; }
    // What the menu validation gave this window at its last push (see MenuState::push).
    std::optional<MenuValidation::Result> pushedMenu;
    // Web views now placed in the page area.
    std::vector<WebKitWebView*> shownPages() const;
    // The current tab's web view; none without a current tab or before it has one.
    WebKitWebView* webView() const;

    // The More menu's inputs from this window and the stores (makes the current tab's web
    // view); the menu itself is built from them at each click on `more`.
    BrowserMenu::MoreInputs moreInputs();
    void showMore();
    Gtk::Button& moreButton() { return more; }
    Gtk::PopoverMenu* moreMenu() { return morePopover.get(); }

    AddressField& addressField() { return address; }
    TabsView& tabsView() { return *tabStrip; }
    Gtk::Paned& splitView() { return splitPane; }
    Gtk::Box& findBar() { return findBox; }
    // The page area, where panels over the page are laid.
    Gtk::Overlay& pageArea() { return pageOverlay; }

    // A request as the window makes its own (default cache policy).
    static void loadRequest(BrowserWebView& web, const std::string& url);

private:
    void buildChrome();
    // The window's menu actions ("win." names), disabled where nothing answers them yet.
    void installActions();
    TabRef neighbour(const Tab& tab, std::optional<std::size_t> index) const;
    Gtk::Button& toolButton(Gtk::Button& button, const char* symbol, const char* tip);
    void adopt(const TabRef& tab);
    void attach(const TabRef& tab, BrowserWebView& web);
    void tabChanged(Tab& tab);
    // Takes the peek out of the window, leaving its panel marked as closing; none without one.
    std::optional<std::pair<TabRef, std::unique_ptr<PeekPanel>>> takePeek();
    void showPages();
    // Lays the one shown page out over the whole page area now, ahead of the window's next
    // layout: see its definition.
    void placeShownPage();
    void applyLayoutToAll();
    void refreshShield();
    // The shield popover for the current tab's site.
    void showShield();
    void refreshStar();
    // Follows the bookmarks (the star) and the Spaces (tabs of a deleted Space move).
    void watchLibrary();
    void checkSpaces();
    void go();
    void find(bool backwards);
    void hideFind();
    // A tab for a page's new-window request, opened as the opener's pending mode says; a
    // plain new tab stays in the background when asked and the window has a current tab.
    TabRef openNewWindow(const TabRef& opener, WebKitWebView* related, bool background = false);
    // Loads what a link or a menu choice opened into its new tab: a menu choice as the
    // user's own load of its address, a link as the page's own request (its Referer kept).
    void loadOpened(const GRef<WebKitURIRequest>& request, const TabRef& tab, bool chosen);
    // Handlers of one tab's web view.
    void watchPage(const TabRef& tab, BrowserWebView& web);
    // Navigation policy (BrowserWindowNavigation.cpp).
    void decidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision, int type);
    void decideAction(WebKitWebView* view, WebKitPolicyDecision* decision, bool newWindow);
    void decideResponse(WebKitWebView* view, WebKitPolicyDecision* decision);
    void openInNewTab(const std::string& url, const TabRef& source, bool background);
    void showBlockedPage(WebKitWebView* view, const TabRef& tab, const std::string& url);
    void askRedirect(WebKitWebView* view, const TabRef& tab, const std::string& url,
                     const std::optional<std::string>& source);
    // Uses or ignores the decision as the top-frame checks for `url` said, and does what
    // they asked for besides.
    void applyChecks(WebKitWebView* view, WebKitPolicyDecision* decision, const TabRef& tab,
                     const NavigationPolicy::Checks& checks, const std::string& url,
                     const std::optional<std::string>& source);
    // Lets the load of `url` in any frame of `view` go ahead once no record could replay it:
    // the records its session's disk cache held when it opened are gone, and another view's
    // load of the address from before the rules grew has had its record taken
    // (CacheSweep::whenIdle).
    void useOnceSwept(WebKitWebView* view, WebKitPolicyDecision* decision,
                      const std::optional<std::string>& url);
    static void watchDownloads(WebKitNetworkSession* session);
    static void downloadStarted(WebKitDownload* download);
    // Load events (BrowserWindowLoads.cpp).
    void loadChanged(WebKitWebView* view, int event);
    bool loadFailed(WebKitWebView* view, const char* failingUri, GError* error);
    // The page's title changed: the tab shows it, and a visit recorded without one takes it.
    void titleChanged(WebKitWebView* view, Tab& tab);
    void processEnded(WebKitWebView* view);
    // Pages asking for more (BrowserWindowPages.cpp).
    WebKitWebView* createFor(WebKitWebView* view, WebKitNavigationAction* action);
    void pageClosed(WebKitWebView* view);
    bool scriptDialog(WebKitWebView* view, WebKitScriptDialog* dialog);
    bool fileChooser(WebKitWebView* view, WebKitFileChooserRequest* request);
    bool permission(WebKitWebView* view, WebKitPermissionRequest* request);
    bool authenticate(WebKitWebView* view, WebKitAuthenticationRequest* request);

    std::shared_ptr<Profile> windowProfile;
    WindowTabs model;
    std::optional<std::pair<TabRef, std::unique_ptr<PeekPanel>>> peek;
    Layout currentLayout = Layout::TopStrip;
    std::vector<std::shared_ptr<BrowserWebView>> shownWebs;
    std::optional<std::string> lastToastText;
    unsigned toastGeneration = 0;
    std::map<unsigned, Gtk::Widget*> toasts; // on screen, by generation; owned by the overlay
    oblet::NotificationHub::Observation bookmarksChanged, spacesChanged;
    sigc::connection faviconChanged, gtkDestroyed;
    Glib::RefPtr<Gio::SimpleAction> spaceState; // "switchSpace": its state is the Space shown
    // Deferred work (queued loads and wakes) and the tabs' watches hold this weakly and stop
    // once it is gone: when GTK destroyed the window, before the window itself is freed.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    // Responses this window let WebKit download itself, by address: adopted when they start.
    std::set<std::string> webkitDownloads;

    // Widgets, in the order they are built; the root holds the rest.
    Gtk::Box root;
    std::unique_ptr<TabsView> tabStrip;
    Gtk::Box column{Gtk::Orientation::VERTICAL};
    Gtk::Box bar{Gtk::Orientation::HORIZONTAL, 6};
    Gtk::Button back, forward, reload, sidebarButton, shield, videos, downloads, star, more,
        tabsButton;
    AddressField address;
    Gtk::ProgressBar progress;
    Gtk::Box findBox{Gtk::Orientation::HORIZONTAL, 6};
    Gtk::SearchEntry findField;
    Gtk::Label findStatus;
    Gtk::Overlay pageOverlay;
    Gtk::Box content{Gtk::Orientation::VERTICAL};
    Gtk::Paned splitPane{Gtk::Orientation::HORIZONTAL};
    std::unique_ptr<Gtk::PopoverMenu> morePopover; // the last More menu shown
};

} // namespace zezezir
