// The load events of BrowserWindow's pages: per-page state when a load starts, commits,
// finishes or fails, the history and the tab list after a finished page, the error page,
// and reloading a page whose web process ended.
#include "ZezezIR/media/MediaFinder.h"
#include "ZezezIR/window/BrowserWindow.h"

#include "ObletCore/library/History.h"
#include "ObletCore/library/Log.h"
#include "ObletCore/library/Prefs.h"
#include "ObletCore/library/TabStore.h"
#include "ZezezIR/adblock/AdBlock.h"
#include "ZezezIR/app/Application.h"
#include "ZezezIR/app/StartupTrace.h"
#include "ZezezIR/scheme/HomePage.h"
#include "ZezezIR/tabs/Favicons.h"
#include "ZezezIR/window/BrowserWebView.h"

#include <webkit/webkit.h>

namespace zezezir {

namespace {

// A load that committed or failed: it is no longer provisional, and what was trusted or
// judged about it is spent.
void endLoad(Tab& tab) {
    tab.provisional = false;
    tab.trustedLoad = false;
    tab.ownLoad.reset();
    tab.ownLoadType.reset();
    tab.judgedURL.reset();
    tab.unjudgedURL.reset();
}

} // namespace

void BrowserWindow::loadChanged(WebKitWebView* view, int event) {
    const TabRef tab = tabOf(view);
    switch (WebKitLoadEvent(event)) {
    case WEBKIT_LOAD_STARTED:
        if (tab) {
            tab->provisional = true;
            tab->loadFailed = false;
            tab->loadGrowths = AdBlock::shared().cacheSweep().generation();
            if (tab->errorPending) {
                tab->errorPending = false; // this is the error page itself
            } else {
                tab->errorPage.reset();
            }
            tab->redirectsRefused.clear();
            tab->untitledVisit.reset();
            // Only this tab's page changes: a sign-in cancelled in another tab stays so.
            tab->signInCancelled.clear();
            tabStrip->update(*tab);
        }
        if (webView() == view) {
            refresh();
        }
        break;
    case WEBKIT_LOAD_REDIRECTED:
        break;
    case WEBKIT_LOAD_COMMITTED:
        if (tab) {
            // What the page showed goes only with it: a load that never commits (a link that
            // downloads, a stopped load) leaves its videos, playback and blocked count.
            // The blocked page's own load keeps the count of the load it stopped.
            if (const char* uri = webkit_web_view_get_uri(view);
                !(tab->blockedURL && uri && *tab->blockedURL == uri)) {
                tab->blockedCount = 0;
            }
            MediaFinder::shared().forget(*tab);
            tab->playingFrames.clear();
            tabStrip->update(*tab);
            endLoad(*tab);
            if (!tab->errorPage) {
                if (const char* uri = webkit_web_view_get_uri(view); uri && *uri) {
                    tab->committedURL = uri;
                    // The address the load began with, before redirects (the view's address
                    // at the start is still the old page's when the page started the load).
                    WebKitBackForwardListItem* item = webkit_back_forward_list_get_current_item(
                        webkit_web_view_get_back_forward_list(view));
                    const char* first =
                        item ? webkit_back_forward_list_item_get_original_uri(item) : nullptr;
                    tab->committedFirstURL = first && *first ? first : uri;
                }
            }
            if (webView() == view) {
                refresh(); // the film button and the shield show the new page's
            }
        }
        break;
    case WEBKIT_LOAD_FINISHED: {
        if (static bool first = true; first) {
            first = false;
            StartupTrace::mark("first-load-finished");
        }
        // WebKitGTK reports a failed load as finished too; neither it nor the error page
        // shown for it is a visit.
        const bool failed = tab && (tab->loadFailed || tab->errorPage);
        const bool blocked = tab && tab->blockedURL;
        const char* uri = webkit_web_view_get_uri(view);
        if (!failed && !blocked && !isPrivate() &&
            oblet::Prefs::shared().d().boolean(oblet::Prefs::kSaveHistory) && uri &&
            std::string_view(uri).starts_with("http")) {
            const char* title = webkit_web_view_get_title(view);
            oblet::History::shared().visit(uri, title ? std::optional<std::string_view>(title)
                                                      : std::nullopt);
            // A page with nothing more to load is finished before WebKit announces its
            // title: the visit takes it when it comes (titleChanged).
            if (tab && (!title || !*title)) {
                tab->untitledVisit = uri;
            }
        }
        if (webView() == view) {
            refresh();
        }
        if (!failed && !isPrivate() && tab && model.contains(*tab)) {
            saveTabList();
        }
        if (!failed && !blocked && tab) {
            Favicons::shared().pageLoaded(view, isPrivate());
        }
        break;
    }
    }
}

void BrowserWindow::titleChanged(WebKitWebView* view, Tab& tab) {
    tabChanged(tab);
    const char* title = webkit_web_view_get_title(view);
    const char* uri = webkit_web_view_get_uri(view);
    if (!tab.untitledVisit || !title || !*title) {
        return;
    }
    // Only the page that was visited: a same-page navigation (history.pushState) since
    // then has no visit of its own.
    if (uri && *tab.untitledVisit == uri) {
        oblet::History::shared().retitle(uri, title);
    }
    tab.untitledVisit.reset();
}

bool BrowserWindow::loadFailed(WebKitWebView* view, const char* failingUri, GError* error) {
    const TabRef tab = tabOf(view);
    if (tab) {
        endLoad(*tab);
        tab->loadFailed = true;
    }
    // A stopped load, a navigation the policy cancelled or turned into a download, and a
    // load handed to the media player (WebKitGTK's plug-in case) are no failures.
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
        g_error_matches(error, WEBKIT_POLICY_ERROR,
                        WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
        g_error_matches(error, WEBKIT_MEDIA_ERROR, WEBKIT_MEDIA_ERROR_WILL_HANDLE_LOAD)) {
        return false;
    }
    std::string address = failingUri ? failingUri : "";
    if (address.empty()) {
        const char* uri = webkit_web_view_get_uri(view);
        address = uri ? uri : "";
    }
    if (tab && HomePage::errorHTML("", address)) {
        tab->errorPage = address;
        tab->errorPending = true;
    }
    return HomePage::showError(error ? error->message : "", address, view);
}

void BrowserWindow::processEnded(WebKitWebView* view) {
    const char* uri = webkit_web_view_get_uri(view);
    oblet::log(std::string("web content process ended, reloading ") + (uri ? uri : ""));
    webkit_web_view_reload(view);
}

oblet::WindowSnapshot BrowserWindow::snapshot() const {
    oblet::WindowSnapshot snap;
    snap.kind = isPrivate() ? oblet::WindowSnapshot::Kind::privateBrowsing
                            : oblet::WindowSnapshot::Kind::normal;
    snap.space = model.space();
    for (std::size_t i = 0; i < model.all().size(); ++i) {
        const TabRef& tab = model.all()[i];
        oblet::TabSnapshot saved;
        // An error page stands for no address of its own: the tab keeps its last page.
        saved.address = tab->asleep || !tab->errorPage ? tab->url() : tab->committedURL;
        saved.title = tab->title();
        saved.space = tab->space;
        saved.pinned = tab->pinned;
        saved.pinnedURL = tab->pinnedURL;
        saved.lastActive = tab->lastActive;
        snap.tabs.push_back(std::move(saved));
        if (tab == model.current()) {
            snap.current = i;
        }
    }
    return snap;
}

void BrowserWindow::saveTabList() {
    std::vector<oblet::WindowSnapshot> windows;
    for (const BrowserWindow* window : all()) {
        windows.push_back(window->snapshot());
    }
    oblet::TabStore::shared().save(windows);
}

} // namespace zezezir
