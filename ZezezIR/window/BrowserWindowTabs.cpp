// The tab side of BrowserWindow: making web views, adding, loading, selecting, waking,
// sleeping, peeking and splitting tabs, and the handlers of every page's web view.
#include "ZezezIR/media/MediaFinder.h"
#include "ZezezIR/window/BrowserWindow.h"

#include "ObletCore/library/Spaces.h"
#include "ZezezIR/adblock/AdBlock.h"
#include "ZezezIR/adblock/BlockedLoads.h"
#include "ZezezIR/app/StartupTrace.h"
#include "ZezezIR/profile/PageScripts.h"
#include "ZezezIR/profile/SpaceSessions.h"
#include "ZezezIR/scheme/HomePage.h"
#include "ZezezIR/window/BrowserWebView.h"
#include "ZezezIR/window/PeekPanel.h"

#include <glibmm/main.h>
#include <webkit/webkit.h>

#include <algorithm>

namespace zezezir {

namespace {

// What a web-view handler knows: the window (valid while the handler is connected, since
// the window ends every tab's handlers when it goes) and its tab, weakly.
struct Watch {
    BrowserWindow* window;
    // Weak because the tab holds the connection in its observers and the connection holds this
    // Watch: a strong pointer would be a cycle, keeping the tab alive until its observers were
    // cleared.
    std::weak_ptr<Tab> tab;
    std::weak_ptr<bool> windowAlive; // a tab can outlive the window that watches it

    // The watched tab while the window lives; none otherwise.
    std::shared_ptr<Tab> live() const { return windowAlive.expired() ? nullptr : tab.lock(); }
};

// GLib runs this when a connection's closure is finalized, so each Watch made with new lives
// exactly as long as its own connection.
void dropWatch(gpointer data, GClosure*) {
    delete static_cast<Watch*>(data);
}

// The panel may be ending from inside its own button or key handler: free it once that
// has returned.
void freeLater(std::unique_ptr<PeekPanel> panel) {
    // The slot has to be copyable, which a lambda holding a unique_ptr is not, so ownership moves
    // into a shared_ptr first. The reset inside the idle call is what frees the panel.
    Glib::signal_idle().connect_once(
        [owned = std::shared_ptr<PeekPanel>(std::move(panel))]() mutable { owned.reset(); });
}

} // namespace

// Null when nothing is peeked. A peeked tab is kept outside the model until adoptPeek inserts it,
// so code that walks model.all() has to ask here as well.
BrowserWindow::TabRef BrowserWindow::peekTab() const {
    return peek ? peek->first : nullptr;
}

// Builds a view for the given Space, or for the model's current one when none is given. A related
// view is passed on because WebKitGTK requires the view returned from its "create" signal to be
// related to the one that asked.
std::shared_ptr<BrowserWebView>
BrowserWindow::makeWebView(WebKitWebView* related, const std::optional<std::string>& space) {
    // A private profile ignores the Space's store: private pages share the private session.
    WebConfiguration configuration = windowProfile->makeConfiguration(
        SpaceSessions::ofSpace(oblet::Spaces::shared(), space.value_or(model.space())));
    if (related) {
        configuration.related = GRef<WebKitWebView>::retain(related);
    }
    return BrowserWebView::create(configuration);
}

// Makes this window responsible for the tab's view. A tab that already has one gets its handlers
// now; a sleeping tab has none, so the factory stored in makeWeb builds and attaches the view when
// the tab first needs it.
void BrowserWindow::adopt(const TabRef& tab) {
    std::weak_ptr<bool> window = alive;
    tab->makeWeb = [this, window](Tab& owner) {
        // The lambda can outlive the window along with its tab, so this is tested before anything
        // reached through `this`. The tab then still gets a view, with a default configuration and
        // no handlers.
        if (window.expired()) {
            return BrowserWebView::create(WebConfiguration());
        }
        auto web = makeWebView(nullptr, owner.space);
        attach(owner.shared_from_this(), *web);
        return web;
    };
    if (auto web = tab->webIfLoaded()) {
        attach(tab, *web);
    }
}

// Connects one view's signals and callbacks to the window and stores the connections in
// tab->observers. The list is emptied first so that a tab given a new view after sleeping does not
// keep connections to the old one; watchPage appends to the same list and must therefore run after
// the clear.
void BrowserWindow::attach(const TabRef& tab, BrowserWebView& web) {
    tab->observers.clear();
    WebKitWebView* view = web.view();
    auto watch = [&](gpointer instance, const char* signal, GCallback callback) {
        // One Watch per connection, since dropWatch deletes the data of each connection
        // separately.
        auto* data = new Watch{this, tab, alive};
        const gulong id =
            g_signal_connect_data(instance, signal, callback, data, dropWatch, GConnectFlags(0));
        tab->observers.push_back(std::make_unique<SignalConnection>(instance, id));
    };
    auto changed = G_CALLBACK(+[](GObject*, GParamSpec*, gpointer data) {
        auto* w = static_cast<Watch*>(data);
        if (auto tab = w->live()) {
            w->window->tabChanged(*tab);
        }
    });
    watch(view, "notify::title", G_CALLBACK(+[](WebKitWebView* view, GParamSpec*, gpointer data) {
              auto* w = static_cast<Watch*>(data);
              if (auto tab = w->live()) {
                  w->window->titleChanged(view, *tab);
              }
          }));
    watch(view, "notify::uri", changed);
    watch(view, "notify::is-loading", changed);
    watch(view, "notify::estimated-load-progress",
          G_CALLBACK(+[](WebKitWebView* view, GParamSpec*, gpointer data) {
              auto* w = static_cast<Watch*>(data);
              auto tab = w->live();
              // The window has a single progress bar, so a background tab's loading must not move
              // it.
              if (tab && tab == w->window->current()) {
                  const bool loading = webkit_web_view_is_loading(view);
                  w->window->progress.set_opacity(loading ? 1 : 0);
                  w->window->progress.set_fraction(
                      webkit_web_view_get_estimated_load_progress(view));
              }
          }));
    // WebKitGTK announces back and forward changes through the back-forward list.
    watch(webkit_web_view_get_back_forward_list(view), "changed",
          G_CALLBACK(+[](WebKitBackForwardList*, gpointer, GList*, gpointer data) {
              auto* w = static_cast<Watch*>(data);
              auto tab = w->live();
              if (tab && tab == w->window->current()) {
                  w->window->refresh();
              }
          }));
    watchPage(tab, web);

    // The callbacks below are stored in the tab's observers or in its view, so they hold the tab
    // weakly for the same reason as Watch does.
    std::weak_ptr<Tab> weakTab = tab;
    // Blocked loads are counted for whichever tab they happen in, while the shield is redrawn just
    // for the current one.
    for (auto& connection : BlockedLoads::watch(view, [this, weakTab] {
             if (auto tab = weakTab.lock()) {
                 AdBlock::shared().countBlocked(*tab);
                 if (tab == model.current()) {
                     refreshShield();
                 }
             }
         })) {
        tab->observers.push_back(std::move(connection));
    }
    // Focus entering the other half of a split makes that half current. With the pair (A, B) and A
    // current, focus in B selects B and focus in A does nothing. The test against the current tab
    // also ends the recursion: selectTab changes the model before it grabs focus, so the focus
    // event it causes returns here.
    web.onFocus = [this, weakTab] {
        auto tab = weakTab.lock();
        const auto& pair = model.split();
        if (tab && tab != model.current() && pair && (pair->first == tab || pair->second == tab)) {
            selectTab(tab);
        }
    };
    // Remembers how the next window this page opens should appear; openNewWindow takes the mode
    // and clears it.
    web.onPendingOpen = [weakTab](Tab::PendingOpen mode) {
        if (auto tab = weakTab.lock()) {
            tab->pendingOpen = mode;
        }
    };
    web.onMenuOpen = [weakTab](std::optional<std::string> target) -> std::function<void()> {
        auto tab = weakTab.lock();
        if (!tab) {
            return nullptr;
        }
        // The function handed back carries the number choseMenuOpen gave, so that ending the menu
        // refers to this choice and not to a later one. It holds the tab weakly, as the menu may
        // outlast it.
        return [weakTab, number = tab->choseMenuOpen(std::move(target))] {
            if (auto tab = weakTab.lock()) {
                tab->endMenuOpen(number);
            }
        };
    };
    web.onOpenLink = [this, weakTab](const std::string& url) {
        auto tab = weakTab.lock();
        if (!tab) {
            return;
        }
        // No related view is given, so openNewWindow falls back to the opener's own. It creates
        // the tab without loading anything, which is why the load follows here.
        if (auto opened = openNewWindow(tab, nullptr)) {
            load(url, opened);
        }
    };
}

// Connects the signals by which a page asks something of the window: policies, new windows,
// dialogs, permissions and sign-ins. It appends to tab->observers without clearing, so calling it
// apart from attach would connect every handler twice.
void BrowserWindow::watchPage(const TabRef& tab, BrowserWebView& web) {
    WebKitWebView* view = web.view();
    auto watch = [&](const char* signal, GCallback callback) {
        auto* data = new Watch{this, tab, alive};
        const gulong id =
            g_signal_connect_data(view, signal, callback, data, dropWatch, GConnectFlags(0));
        tab->observers.push_back(std::make_unique<SignalConnection>(view, id));
    };
    watchDownloads(webkit_web_view_get_network_session(view));
    // Every decision is answered here, exactly once.
    watch("decide-policy",
          G_CALLBACK(+[](WebKitWebView* view, WebKitPolicyDecision* decision,
                         WebKitPolicyDecisionType type, gpointer data) -> gboolean {
              static_cast<Watch*>(data)->window->decidePolicy(view, decision, type);
              // TRUE stops the signal here, so WebKit's default handler does not decide as well.
              return TRUE;
          }));
    watch("load-changed",
          G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
              static_cast<Watch*>(data)->window->loadChanged(view, event);
          }));
    // A frame's load is recorded about 5 s after its view's last request.
    watch("resource-load-started",
          G_CALLBACK(+[](WebKitWebView* view, WebKitWebResource*, WebKitURIRequest*, gpointer) {
              AdBlock::shared().cacheSweep().requested(webkit_web_view_get_page_id(view));
          }));
    watch("load-failed", G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent, const char* uri,
                                        GError* error, gpointer data) -> gboolean {
              return static_cast<Watch*>(data)->window->loadFailed(view, uri, error);
          }));
    watch("web-process-terminated",
          G_CALLBACK(+[](WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer data) {
              static_cast<Watch*>(data)->window->processEnded(view);
          }));
    // The page world's messages, which the web process sends to the page's own view.
    watch("user-message-received",
          G_CALLBACK(+[](WebKitWebView*, WebKitUserMessage* message, gpointer data) -> gboolean {
              auto* watched = static_cast<Watch*>(data);
              auto tab = watched->live();
              // With the tab or window gone this yields FALSE, which leaves the message unhandled.
              return tab && PageScripts::fromView(message, *tab, watched->window);
          }));
    watch("create", G_CALLBACK(+[](WebKitWebView* view, WebKitNavigationAction* action,
                                   gpointer data) -> GtkWidget* {
              WebKitWebView* made = static_cast<Watch*>(data)->window->createFor(view, action);
              // WebKit takes the view we hand back; the tab keeps its own reference.
              return made ? GTK_WIDGET(made) : nullptr;
          }));
    watch("close", G_CALLBACK(+[](WebKitWebView* view, gpointer data) {
              static_cast<Watch*>(data)->window->pageClosed(view);
          }));
    watch("script-dialog", G_CALLBACK(+[](WebKitWebView* view, WebKitScriptDialog* dialog,
                                          gpointer data) -> gboolean {
              return static_cast<Watch*>(data)->window->scriptDialog(view, dialog);
          }));
    watch("run-file-chooser", G_CALLBACK(+[](WebKitWebView* view, WebKitFileChooserRequest* request,
                                             gpointer data) -> gboolean {
              return static_cast<Watch*>(data)->window->fileChooser(view, request);
          }));
    watch("permission-request",
          G_CALLBACK(+[](WebKitWebView* view, WebKitPermissionRequest* request,
                         gpointer data) -> gboolean {
              return static_cast<Watch*>(data)->window->permission(view, request);
          }));
    watch("authenticate", G_CALLBACK(+[](WebKitWebView* view, WebKitAuthenticationRequest* request,
                                         gpointer data) -> gboolean {
              return static_cast<Watch*>(data)->window->authenticate(view, request);
          }));
}

// Finds the tab that owns a view by comparing pointers. Sleeping tabs have no view and are passed
// over without waking them; the peeked tab is tried last because it is not in the model. An
// unknown view gives null.
BrowserWindow::TabRef BrowserWindow::tabOf(WebKitWebView* view) const {
    for (const auto& tab : model.all()) {
        auto web = tab->webIfLoaded();
        if (web && web->view() == view) {
            return tab;
        }
    }
    const TabRef peeked = peekTab();
    auto web = peeked ? peeked->webIfLoaded() : nullptr;
    return web && web->view() == view ? peeked : nullptr;
}

// A close asked for by the user: `false` means not automatic, which lets a pinned tab go back to
// its pinned page instead of closing.
void BrowserWindow::closeTab(const TabRef& tab) {
    closeTab(tab, false);
}

// Creates the tab for a page that opens a window, and leaves loading to the caller. A pending Peek
// wins over everything else; a pending Split pairs the new tab with the current one; otherwise
// `background` decides whether it is selected. Example: A is current and has Split pending, so the
// new tab B is shown on the right of A even if background is true. With no current tab, Split and
// background both end in selectTab.
BrowserWindow::TabRef BrowserWindow::openNewWindow(const TabRef& opener, WebKitWebView* related,
                                                   bool background) {
    // Taken and cleared in one step, so a mode chosen for one link cannot affect the next window
    // the page opens.
    const auto mode = std::exchange(opener->pendingOpen, std::nullopt);
    if (!related) {
        if (auto web = opener->webIfLoaded()) {
            related = web->view();
        }
    }
    if (mode == Tab::PendingOpen::Peek) {
        return showPeek(related, opener, std::nullopt);
    }
    auto web = makeWebView(related, opener->space);
    auto tab = std::make_shared<Tab>(web);
    tab->opener = opener;
    // An opener outside the model, such as a peeked tab, gives no place in the tab list, so the
    // current Space and the current tab stand in for it here and in the insert below.
    tab->space = model.contains(*opener) ? opener->space : model.space();
    adopt(tab);
    model.insert(tab, model.contains(*opener) ? opener.get() : model.current().get());
    if (mode == Tab::PendingOpen::Split && model.current()) {
        showSplit(model.current(), tab);
    } else if (background && model.current()) {
        tabStrip->setNeedsRebuild();
    } else {
        selectTab(tab);
    }
    return tab;
}

// Brings everything that displays this tab up to date. The peeked tab is checked separately
// because its title is shown by the panel.
void BrowserWindow::tabChanged(Tab& tab) {
    tabStrip->update(tab);
    if (model.current().get() == &tab) {
        refresh();
    }
    if (peek && peek->first.get() == &tab) {
        peek->second->refreshTitle();
    }
}

// Starts a load the window itself asked for. The address field changes at once, but the request
// waits until AdBlock is ready, so that the page does not load ahead of the blocking rules. The
// tab or window may go during that wait, hence the weak pointers.
void BrowserWindow::load(const std::string& url, const TabRef& tab) {
    if (tab == model.current()) {
        address.set_text(url);
    }
    tab->trustedLoad = true;
    std::weak_ptr<Tab> weakTab = tab;
    std::weak_ptr<bool> window = alive;
    AdBlock::shared().whenReady([weakTab, window, url] {
        auto tab = weakTab.lock();
        if (tab && !window.expired()) {
            // The static is shared by all windows and tabs, so the mark is made once per process,
            // at the first load that really starts.
            if (static bool first = true; first) {
                first = false;
                StartupTrace::mark("first-load-started");
            }
            tab->ownLoad = url;
            loadRequest(tab->web(), url);
        }
    });
}

// Opens a selected tab placed by the current one. Without a Space it joins the model's current
// Space; without a url it shows the home page.
BrowserWindow::TabRef BrowserWindow::newTab(const std::optional<std::string>& url,
                                            const TabRef& opener,
                                            const std::optional<std::string>& space) {
    return addTab(url, opener, space.value_or(model.space()), model.current(), true);
}

BrowserWindow::TabRef BrowserWindow::addTab(const std::optional<std::string>& url,
                                            const TabRef& opener, const std::string& space,
                                            const TabRef& after, bool select) {
    auto web = makeWebView(nullptr, space);
    auto tab = std::make_shared<Tab>(web);
    tab->opener = opener;
    tab->space = space;
    // The view already exists, so adopt connects its handlers right away, before the load below
    // can emit any signal.
    adopt(tab);
    model.insert(tab, after.get());
    if (select) {
        selectTab(tab);
    } else {
        tabStrip->setNeedsRebuild();
    }
    // Selection has to come before the load: selectTab writes the tab's own address into the
    // field, and load then replaces that with url because the tab is already current.
    if (url) {
        load(*url, tab);
    } else {
        // The built-in home page is requested directly, without the wait for AdBlock that load
        // makes.
        loadRequest(*web, std::string(HomePage::kUrl));
        if (select) {
            address.grab_focus();
            address.select_region(0, -1);
        }
    }
    return tab;
}

// Makes a tab current and brings the page area, focus, address field, find box and tab strip into
// line with it. Nothing happens when the model refuses the selection.
void BrowserWindow::selectTab(const TabRef& tab) {
    // Read before model.select changes it; the row losing the selection is redrawn further down.
    const TabRef previous = model.current();
    auto selection = model.select(tab, Tab::Clock::now());
    if (!selection) {
        return;
    }
    if (tab->asleep) {
        wake(tab);
    }
    showPages();
    const auto url = tab->url();
    const bool home = url && HomePage::isHome(*url);
    BrowserWebView& page = tab->web();
    // Someone already typing in the address field while the home page is selected keeps the focus
    // there.
    if (!(home && address.editing())) {
        gtk_widget_grab_focus(page.widget());
    }
    // The home page's internal address is shown as an empty field, ready for typing.
    address.set_text(url && !home ? *url : std::string());
    if (home) {
        address.grab_focus();
        address.select_region(0, -1);
    }
    if (findBox.get_visible()) {
        find(false);
    }
    // Two rows are redrawn in place when the strip already lists the tab. A change of Space, or a
    // tab with no row yet, needs the whole strip rebuilt.
    if (!selection->spaceChanged && tabStrip->rowOf(*tab)) {
        if (previous) {
            tabStrip->update(*previous);
        }
        tabStrip->update(*tab);
        tabStrip->reveal(*tab);
    } else {
        tabStrip->setNeedsRebuild();
    }
    refresh();
}

// Loads a sleeping tab's page again, by saved session state if there is some and by saved address
// if not. Until AdBlock is ready it queues itself and leaves `asleep` set. Selecting the tab
// several times in that wait queues several calls; the first to run clears the flag and the rest
// return at the check.
void BrowserWindow::wake(const TabRef& tab) {
    if (!AdBlock::shared().ready()) {
        std::weak_ptr<Tab> weakTab = tab;
        std::weak_ptr<bool> window = alive;
        AdBlock::shared().whenReady([this, weakTab, window] {
            auto tab = weakTab.lock();
            if (tab && !window.expired()) {
                wake(tab);
            }
        });
        return;
    }
    if (!tab->asleep) {
        return;
    }
    tab->asleep = false;
    if (auto state = tab->takeSavedState()) {
        // This path can reach the page without going through load, which would otherwise set the
        // flag.
        tab->trustedLoad = true;
        WebKitWebView* view = tab->web().view();
        webkit_web_view_restore_session_state(view, state.get());
        // Restoring fills the back-forward list; going to its current item loads the page.
        WebKitBackForwardList* list = webkit_web_view_get_back_forward_list(view);
        if (WebKitBackForwardListItem* item = webkit_back_forward_list_get_current_item(list)) {
            webkit_web_view_go_to_back_forward_list_item(view, item);
        } else if (tab->savedAddress()) {
            loadRequest(tab->web(), *tab->savedAddress());
        }
    } else if (tab->savedAddress()) {
        load(*tab->savedAddress(), tab);
    }
    tabStrip->update(*tab);
}

// Drops a tab's page while keeping the tab. Returns false, changing nothing, for a tab on show or
// one outside the model, which includes a peeked tab.
bool BrowserWindow::sleepTab(const TabRef& tab) {
    const auto shown = shownTabs();
    if (!model.contains(*tab) || std::find(shown.begin(), shown.end(), tab) != shown.end()) {
        return false;
    }
    MediaFinder::shared().forget(*tab);
    tab->sleep();
    tabStrip->update(*tab);
    return true;
}

void BrowserWindow::open(const std::string& url) {
    if (const TabRef tab = model.current()) {
        load(url, tab);
        gtk_widget_grab_focus(tab->web().widget());
    } else {
        newTab(url);
    }
}

void BrowserWindow::newTabAction() {
    newTab(std::nullopt);
}

// Shows a page in a panel over the window. There is one peek at a time, so an earlier one is
// closed first. The new tab is adopted, so its signals work, but it is not inserted into the
// model.
BrowserWindow::TabRef BrowserWindow::showPeek(WebKitWebView* related, const TabRef& opener,
                                              const std::optional<std::string>& url) {
    closePeek();
    auto web = makeWebView(related, model.space());
    auto tab = std::make_shared<Tab>(web);
    tab->opener = opener;
    tab->space = model.space();
    adopt(tab);
    auto panel = std::make_unique<PeekPanel>(tab, *this);
    // Kept because `panel` is moved into `peek` before the panel is shown; that order lets peekTab
    // and tabOf find the tab while show runs.
    PeekPanel& shown = *panel;
    peek.emplace(tab, std::move(panel));
    shown.show(pageOverlay);
    if (url) {
        load(*url, tab);
    }
    return tab;
}

// Takes the peek out of the window for closePeek or adoptPeek, which then own the tab and must
// dispose of the panel.
std::optional<std::pair<BrowserWindow::TabRef, std::unique_ptr<PeekPanel>>>
BrowserWindow::takePeek() {
    if (!peek) {
        return std::nullopt;
    }
    auto taken = std::move(peek);
    // Moving from an optional leaves it engaged, so it is reset by hand. Doing so before withdraw
    // means that a closePeek called in the meantime finds nothing and returns.
    peek.reset();
    PeekPanel& panel = *taken->second;
    panel.closingQuietly = true;
    panel.withdraw();
    return taken;
}

void BrowserWindow::closePeek() {
    auto closing = takePeek();
    if (!closing) {
        return;
    }
    const TabRef& tab = closing->first;
    // Cleared before the load is stopped, because stopping makes WebKit report a failed load that
    // should not reach the window. Without makeWeb the tab cannot ask this window for another
    // view.
    tab->observers.clear();
    tab->makeWeb = nullptr;
    if (auto web = tab->webIfLoaded()) {
        webkit_web_view_stop_loading(web->view());
        web->removeFromParent();
    }
    MediaFinder::shared().forget(*tab);
    freeLater(std::move(closing->second));
    if (WebKitWebView* view = webView(); view && alive && *alive) {
        gtk_widget_grab_focus(GTK_WIDGET(view));
    }
}

// Turns the peeked page into an ordinary tab after the current one. Its observers and makeWeb are
// left in place, unlike in closePeek, so the handlers go on working.
void BrowserWindow::adoptPeek() {
    auto adopted = takePeek();
    if (!adopted) {
        return;
    }
    const TabRef tab = adopted->first;
    // Out of the panel before the page area takes it: the same view, page and history.
    tab->web().removeFromParent();
    freeLater(std::move(adopted->second));
    model.insert(tab, model.current().get());
    selectTab(tab);
    tabStrip->setNeedsRebuild();
    present();
}

// Shows two tabs side by side with the left one current. Returns without a change on screen if the
// model refuses the pair.
void BrowserWindow::showSplit(const TabRef& left, const TabRef& right) {
    if (!model.setSplit(left, right)) {
        return;
    }
    shownWebs.clear();
    // selectTab calls showPages itself, so the direct call is needed just when left is already
    // current.
    if (model.current() != left) {
        selectTab(left);
    } else {
        showPages();
    }
    // selectTab wakes the tab it selects, which is the left one, so a sleeping right half has to
    // be woken here.
    if (right->asleep) {
        wake(right);
    }
    tabStrip->setNeedsRebuild();
}

// Ends the split in the model first, so that showPages then lays out the current tab alone. Both
// tabs stay open.
void BrowserWindow::closeSplit() {
    if (!model.closeSplit()) {
        return;
    }
    // The pages leave the pane before the page area is laid out again.
    for (const auto& web : shownWebs) {
        web->removeFromParent();
    }
    shownWebs.clear();
    showPages();
    tabStrip->setNeedsRebuild();
}

} // namespace zezezir
