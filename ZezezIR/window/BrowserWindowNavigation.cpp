// The navigation side of BrowserWindow: the policy decisions on every navigation and
// response of its pages, downloads that WebKit starts, and opening other applications.
#include "ZezezIR/window/BrowserWindow.h"

#include "ObletCore/library/Prefs.h"
#include "ObletCore/library/Spaces.h"
#include "ZezezIR/adblock/AdBlock.h"
#include "ZezezIR/adblock/RedirectGuard.h"
#include "ZezezIR/app/Dialogs.h"
#include "ZezezIR/app/GRef.h"
#include "ZezezIR/app/Url.h"
#include "ZezezIR/boosts/BoostInjector.h"
#include "ZezezIR/downloads/DownloadManager.h"
#include "ZezezIR/profile/PageScripts.h"
#include "ZezezIR/scheme/HomePage.h"
#include "ZezezIR/window/BrowserWebView.h"
#include "ZezezIR/window/NavigationPolicy.h"
#include "ZezezIR/window/PageSheet.h"

#include <glibmm/main.h>
#include <webkit/webkit.h>

namespace zezezir {

namespace {

using namespace NavigationPolicy;

NavType navType(WebKitNavigationType type) {
    switch (type) {
    case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED:
        return NavType::LinkClicked;
    case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED:
        return NavType::FormSubmitted;
    case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD:
        return NavType::BackForward;
    case WEBKIT_NAVIGATION_TYPE_RELOAD:
        return NavType::Reload;
    case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED:
        return NavType::FormResubmitted;
    default:
        return NavType::Other;
    }
}

NavigationRequest::Type requestType(NavType type) {
    switch (type) {
    case NavType::LinkClicked:
        return NavigationRequest::Type::LinkClicked;
    case NavType::FormSubmitted:
        return NavigationRequest::Type::FormSubmitted;
    case NavType::BackForward:
        return NavigationRequest::Type::BackForward;
    case NavType::Reload:
        return NavigationRequest::Type::Reload;
    case NavType::FormResubmitted:
        return NavigationRequest::Type::FormResubmitted;
    case NavType::Other:
        break;
    }
    return NavigationRequest::Type::Other;
}

Guards guardsFor(bool isPrivate) {
    Guards guards;
    guards.isAdPage = [isPrivate](const std::string& url, const std::optional<std::string>& page) {
        return AdBlock::shared().isAdPage(url, page, isPrivate);
    };
    guards.judgeRedirect = [isPrivate](const std::string& url,
                                       const std::optional<std::string>& source, Tab& tab,
                                       NavType type, bool isRedirect) {
        switch (RedirectGuard::judge(NavigationRequest{url, requestType(type)}, source, tab,
                                     isRedirect, isPrivate)) {
        case RedirectGuard::Verdict::Allow:
            return Guards::Verdict::Allow;
        case RedirectGuard::Verdict::Ask:
            return Guards::Verdict::Ask;
        case RedirectGuard::Verdict::Block:
            break;
        }
        return Guards::Verdict::Block;
    };
    return guards;
}

// The data store of the tab's Space, whose cookies its downloads send; none in a private
// window, whose downloads use the private session whatever the Space.
// What a response tells of the file it carries: its Content-Disposition, type and length.
void takeResponse(DownloadManager::PageDownload& offered, WebKitURIResponse* response) {
    if (SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response)) {
        if (const char* value = soup_message_headers_get_one(headers, "Content-Disposition")) {
            offered.disposition = value;
        }
    }
    if (const char* mime = webkit_uri_response_get_mime_type(response); mime && *mime) {
        offered.mime = mime;
    }
    const guint64 length = webkit_uri_response_get_content_length(response);
    offered.size = length > 0 ? std::int64_t(length) : -1;
}

std::optional<std::string> downloadStore(const Tab& tab, bool isPrivate) {
    if (isPrivate) {
        return std::nullopt;
    }
    const auto space = oblet::Spaces::shared().get(tab.space);
    return space ? space->dataStore : std::nullopt;
}

// Offers a download a page asked for from `window`: the question is the tab's, and goes
// with it.
void offerFrom(BrowserWindow& window, const Tab& tab, DownloadManager::PageDownload offered) {
    offered.pageUrl = tab.committedURL;
    offered.isPrivate = window.isPrivate();
    offered.store = downloadStore(tab, window.isPrivate());
    offered.parent = GTK_WINDOW(window.gobj());
    Dialogs::ForTab asking(offered.parent, tab.id);
    DownloadManager::shared().offer(std::move(offered));
}

// Loads the page's own request (its Referer kept) in its tab as the window's load, judged as
// the page's navigation of `type`. The engine registers an application's load as the frame's
// next one unless it is of the address the page shows (tools/record-kinds ACTION=target, and
// ACTION=replaced), so the page's history entry is given that address first, from the app's
// own script world, where the page's scripts cannot stand in for `history`.
void loadInPlace(Tab& tab, const GRef<WebKitURIRequest>& request, NavType type) {
    WebKitWebView* view = tab.web().view();
    const std::string url = webkit_uri_request_get_uri(request.get());
    std::weak_ptr<Tab> weakTab = tab.shared_from_this();
    auto* load = new std::function<void()>([weakTab, request, url, type] {
        if (auto tab = weakTab.lock()) {
            tab->ownLoad = url;
            tab->ownLoadType = int(type);
            webkit_web_view_load_request(tab->web().view(), request.get());
        }
    });
    if (BrowserWebView::uriOf(view) == url) {
        (*load)();
        delete load;
        return;
    }
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    g_variant_dict_insert(&arguments, "url", "s", url.c_str());
    webkit_web_view_call_async_javascript_function(
        view, "history.replaceState(history.state, '', url);", -1, g_variant_dict_end(&arguments),
        PageScripts::kWorld, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::function<void()>> load(static_cast<std::function<void()>*>(data));
            GError* error = nullptr;
            if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                    WEBKIT_WEB_VIEW(source), result, &error)) {
                g_object_unref(value);
            }
            // Another origin's address can't be given to the entry: the engine then registers
            // the load, as it would the page's own.
            g_clear_error(&error);
            (*load)();
        },
        load);
}

} // namespace

void BrowserWindow::preparePage(WebKitWebView* view, const std::string& url) {
    // A page WebKit made for another's script lives in its opener's manager.
    AdBlock::shared().preparePage(BrowserWebView::messagesManager(view), view, url, isPrivate());
    BoostInjector::prepare(view, url);
}

void BrowserWindow::decidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision, int type) {
    switch (WebKitPolicyDecisionType(type)) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
        decideAction(view, decision, false);
        break;
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        decideAction(view, decision, true);
        break;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
        decideResponse(view, decision);
        break;
    default:
        webkit_policy_decision_use(decision);
    }
}

void BrowserWindow::decideAction(WebKitWebView* view, WebKitPolicyDecision* decision,
                                 bool newWindow) {
    WebKitNavigationAction* navigation = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(navigation));
    const TabRef tab = tabOf(view);
    if (!uri || !schemeOf(uri)) {
        webkit_policy_decision_use(decision);
        return;
    }
    if (!tab) {
        useOnceSwept(view, decision, uri);
        return;
    }
    Action action;
    action.url = uri;
    action.type = navType(webkit_navigation_action_get_navigation_type(navigation));
    action.newWindow = newWindow;
    const guint modifiers = webkit_navigation_action_get_modifiers(navigation);
    action.command = modifiers & GDK_CONTROL_MASK;
    action.shift = modifiers & GDK_SHIFT_MASK;
    action.button = webkit_navigation_action_get_mouse_button(navigation);
    action.redirect = webkit_navigation_action_is_redirect(navigation);
    const char* method =
        webkit_uri_request_get_http_method(webkit_navigation_action_get_request(navigation));
    action.get = !method || std::string_view(method) == "GET";

    // The window's own error page at the failed address is no navigation to judge.
    if (tab->errorPending && tab->errorPage == action.url) {
        webkit_policy_decision_use(decision);
        return;
    }
    if (!isPrivate() &&
        registersOwnAddressAgain(action, *tab, AdBlock::shared().cacheSweep().generation())) {
        webkit_policy_decision_ignore(decision);
        // Not from inside WebKit's decision: the load goes on the next turn.
        std::weak_ptr<Tab> weakTab = tab;
        Glib::signal_idle().connect_once(sigc::track_obj(
            [weakTab,
             request =
                 GRef<WebKitURIRequest>::retain(webkit_navigation_action_get_request(navigation)),
             type = action.type] {
                if (auto tab = weakTab.lock()) {
                    loadInPlace(*tab, request, type);
                }
            },
            *this));
        return;
    }
    const auto mainFrame = loadsInMainFrame(action, *tab);
    const ActionPlan planned = plan(action, mainFrame, *tab, current() != nullptr);
    switch (planned.plan) {
    case Plan::Unjudged:
        // Remembered for the top-frame response, which may turn out to be this one.
        tab->unjudgedURL = action.url;
        tab->unjudgedType = int(action.type);
        // Known as the top frame's only at its response, which decideResponse judges; its
        // record is looked up as its request starts, so it is taken now.
        useOnceSwept(view, decision, action.url);
        return;
    case Plan::Allow:
        if (mainFrame.value_or(false)) {
            // The app's own pages and other local ones: no site, so no site's Boosts.
            BoostInjector::prepare(view, action.url);
        }
        // A frame's load of a web address included.
        useOnceSwept(view, decision, action.url);
        return;
    case Plan::Refuse:
        webkit_policy_decision_ignore(decision);
        return;
    case Plan::AppAction: {
        webkit_policy_decision_ignore(decision);
        // Not from inside WebKit's decision: loads the action starts go on the next turn.
        std::weak_ptr<Tab> weakTab = tab;
        Glib::signal_idle().connect_once(sigc::track_obj(
            [this, weakTab, url = action.url, from = BrowserWebView::uriOf(view).value_or(""),
             clicked = planned.clicked] {
                if (auto tab = weakTab.lock()) {
                    HomePage::handleAction(url, from, *this, *tab, clicked);
                }
            },
            *this));
        return;
    }
    case Plan::External:
        webkit_policy_decision_ignore(decision);
        openExternal(action.url, *tab);
        return;
    case Plan::NewTab:
        webkit_policy_decision_ignore(decision);
        openInNewTab(action.url, tab, planned.background);
        return;
    case Plan::MainChecks:
        break;
    }

    const Guards guards = guardsFor(isPrivate());
    if (newWindow) {
        // The new page judges its own load in its own view; the opener's content rules and
        // scripts stay as they are.
        if (guards.isAdPage && guards.isAdPage(action.url, BrowserWebView::uriOf(view))) {
            webkit_policy_decision_ignore(decision);
            AdBlock::shared().total += 1;
            AdBlock::shared().totalDirty = true;
            return;
        }
        // The new view's load is the same session's; it has no view of ours yet.
        useOnceSwept(view, decision, action.url);
        return;
    }
    // The page's own navigation that the window carries out in its place is the page's.
    const NavType asked =
        tab->ownLoadType && tab->ownLoad == action.url ? NavType(*tab->ownLoadType) : action.type;
    bool isRedirect = tab->provisional && action.type == NavType::Other;
    NavType type = asked;
    auto source = BrowserWebView::uriOf(view);
    const auto shown = source;
    if (isRedirect && tab->ownLoadType) {
        // The page's own load the window carries out: its redirects leave the page, as they
        // would had the engine loaded it.
        source = tab->committedURL;
    } else if (isRedirect && tab->unjudgedURL && !tab->judgedURL) {
        // The load this redirect continues went ahead before its frame was known: its
        // first top-frame sign is here, so it is judged now as the navigation it began as,
        // from the page it leaves.
        isRedirect = false;
        type = NavType(tab->unjudgedType);
        source = tab->committedURL;
    }
    const bool userLoad =
        asked == NavType::LinkClicked || tab->clicked(action.url, kGesture) || tab->trustedLoad;
    const Checks checks =
        mainFrameChecks(action.url, source, shown, userLoad, type, isRedirect, *tab, guards);
    applyChecks(view, decision, tab, checks, action.url, source);
}

void BrowserWindow::decideResponse(WebKitWebView* view, WebKitPolicyDecision* decision) {
    auto* responseDecision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    WebKitURIResponse* answer = webkit_response_policy_decision_get_response(responseDecision);
    DownloadManager::PageDownload offered;
    takeResponse(offered, answer);
    Response response;
    if (const char* uri = webkit_uri_response_get_uri(answer); uri && *uri) {
        response.url = uri;
    }
    response.disposition = offered.disposition;
    response.mime = offered.mime;
    response.mainFrame =
        webkit_response_policy_decision_is_main_frame_main_resource(responseDecision);
    response.canShow = webkit_response_policy_decision_is_mime_type_supported(responseDecision);
    const TabRef tab = tabOf(view);

    switch (plan(response, tab != nullptr)) {
    case ResponsePlan::WebKitDownload:
        if (response.url) {
            webkitDownloads.insert(*response.url);
        }
        webkit_policy_decision_download(decision);
        return;
    case ResponsePlan::Offer: {
        webkit_policy_decision_ignore(decision);
        offered.url = *response.url;
        // A tab that only ever led to a file has nothing to show: it goes, and the questions
        // about the file belong to the tab the user acted in.
        WebKitBackForwardList* list = webkit_web_view_get_back_forward_list(view);
        const TabRef opener =
            webkit_back_forward_list_get_current_item(list) ? nullptr : tab->opener.lock();
        offerFrom(*this, opener ? *opener : *tab, offered);
        if (opener) {
            std::weak_ptr<Tab> weakTab = tab;
            Glib::signal_idle().connect_once(sigc::track_obj(
                [this, weakTab] {
                    if (auto tab = weakTab.lock()) {
                        closeTab(tab);
                    }
                },
                *this));
        }
        return;
    }
    case ResponsePlan::Allow:
        break;
    }

    // A top-frame page whose navigation could not be told from a frame's is judged now.
    const auto scheme = response.url ? schemeOf(*response.url) : std::nullopt;
    if (!tab || !response.mainFrame || !scheme || (*scheme != "http" && *scheme != "https") ||
        tab->judgedURL == response.url || (tab->errorPending && tab->errorPage == response.url)) {
        webkit_policy_decision_use(decision);
        return;
    }
    const std::string url = *response.url;
    const NavType type = tab->unjudgedURL == url ? NavType(tab->unjudgedType) : NavType::Other;
    // Going back, forward or reloading is the user's as much as a click.
    const bool userLoad = tab->clicked(url, kGesture) || tab->trustedLoad ||
                          type == NavType::BackForward || type == NavType::Reload;
    const Checks checks = mainFrameChecks(url, tab->committedURL, tab->committedURL, userLoad, type,
                                          false, *tab, guardsFor(isPrivate()));
    applyChecks(view, decision, tab, checks, url, tab->committedURL);
}

void BrowserWindow::applyChecks(WebKitWebView* view, WebKitPolicyDecision* decision,
                                const TabRef& tab, const Checks& checks, const std::string& url,
                                const std::optional<std::string>& source) {
    if (checks.allow) {
        tab->judgedURL = url;
        if (checks.prepare) {
            preparePage(view, url);
        }
        useOnceSwept(view, decision, url);
        return;
    }
    webkit_policy_decision_ignore(decision);
    if (checks.countAd) {
        AdBlock::shared().countBlocked(*tab);
        refreshShield();
    }
    if (checks.showBlocked) {
        showBlockedPage(view, tab, url);
    }
    if (checks.ask) {
        askRedirect(view, tab, url, source);
    }
}

void BrowserWindow::useOnceSwept(WebKitWebView* view, WebKitPolicyDecision* decision,
                                 const std::optional<std::string>& url) {
    const auto scheme = url ? schemeOf(*url) : std::nullopt;
    if (isPrivate() || (scheme && *scheme != "http" && *scheme != "https")) {
        // No disk cache: a private session's, the app's own pages, local files.
        webkit_policy_decision_use(decision);
        return;
    }
    auto& sweep = AdBlock::shared().cacheSweep();
    const auto use = [held = GRef<WebKitPolicyDecision>::retain(decision)] {
        webkit_policy_decision_use(held.get());
    };
    const char* cache = webkit_website_data_manager_get_base_cache_directory(
        webkit_network_session_get_website_data_manager(webkit_web_view_get_network_session(view)));
    if (!url || !cache) {
        sweep.whenIdle(use);
        return;
    }
    // A record still on disk from before its session opened, or one another view's load is
    // about to write, would be looked up as the request starts.
    const CacheSweep::Load load{cache, *url, webkit_web_view_get_page_id(view)};
    // A load begins at its first address: the engine names its record so; a response's
    // decision is of a load that began at its navigation's.
    const bool begins = WEBKIT_IS_NAVIGATION_POLICY_DECISION(decision) &&
                        !webkit_navigation_action_is_redirect(
                            webkit_navigation_policy_decision_get_navigation_action(
                                WEBKIT_NAVIGATION_POLICY_DECISION(decision)));
    sweep.whenIdle(load, [use, load, begins] {
        if (begins) {
            AdBlock::shared().cacheSweep().loadBegan(load);
        }
        use();
    });
}

void BrowserWindow::openInNewTab(const std::string& url, const TabRef& source, bool background) {
    auto web = makeWebView(nullptr, source->space);
    auto tab = std::make_shared<Tab>(web);
    tab->opener = source;
    tab->space = source->space;
    adopt(tab);
    model.insert(tab, model.current().get());
    if (background && model.current()) {
        tabStrip->setNeedsRebuild();
    } else {
        selectTab(tab);
    }
    load(url, tab);
}

void BrowserWindow::showBlockedPage(WebKitWebView* view, const TabRef& tab,
                                    const std::string& url) {
    if (tab->webIfLoaded() && tab->web().view() == view) {
        AdBlock::shared().showBlocked(*tab, url);
    }
}

void BrowserWindow::askRedirect(WebKitWebView* view, const TabRef& tab, const std::string& url,
                                const std::optional<std::string>& source) {
    if (tab != current()) {
        return; // a background tab's redirect is refused without asking
    }
    std::weak_ptr<Tab> weakTab = tab;
    std::weak_ptr<bool> window = alive;
    auto held = GRef<WebKitWebView>::retain(view);
    Dialogs::ForTab asking(GTK_WINDOW(gobj()), tab->id);
    RedirectGuard::ask(
        source, url, tab, this, isPrivate(), [this, window, weakTab, held, url, source] {
            auto tab = weakTab.lock();
            if (!tab || window.expired()) {
                return;
            }
            // The user's own load now: the guard lets it pass, and it is the top frame's.
            tab->trustedLoad = true;
            tab->ownLoad = url;
            preparePage(held.get(), url);
            WebKitURIRequest* request = webkit_uri_request_new(url.c_str());
            if (SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
                headers && source) {
                soup_message_headers_replace(headers, "Referer", source->c_str());
            }
            webkit_web_view_load_request(held.get(), request);
            g_object_unref(request);
        });
}

void BrowserWindow::openExternal(const std::string& url, const Tab& tab) {
    const auto scheme = schemeOf(url);
    GAppInfo* app = scheme ? g_app_info_get_default_for_uri_scheme(scheme->c_str()) : nullptr;
    if (!app) {
        return;
    }
    const std::string name = g_app_info_get_display_name(app);
    g_object_unref(app);
    Dialogs::ForTab asking(GTK_WINDOW(gobj()), tab.id);
    PageSheet::show(*this, "Open “" + name + "”?",
                    "This page wants to open " + scheme.value_or("a link") + " in another app.",
                    {"Open", "Cancel"}, [url](int choice, const std::string&) {
                        if (choice == 0) {
                            g_app_info_launch_default_for_uri(url.c_str(), nullptr, nullptr);
                        }
                    });
}

void BrowserWindow::watchDownloads(WebKitNetworkSession* session) {
    if (!session || g_object_get_data(G_OBJECT(session), "zezezir-downloads")) {
        return;
    }
    g_object_set_data(G_OBJECT(session), "zezezir-downloads", GINT_TO_POINTER(1));
    g_signal_connect(session, "download-started",
                     G_CALLBACK(+[](WebKitNetworkSession*, WebKitDownload* download, gpointer) {
                         downloadStarted(download);
                     }),
                     nullptr);
}

void BrowserWindow::downloadStarted(WebKitDownload* download) {
    WebKitWebView* view = webkit_download_get_web_view(download);
    WebKitURIRequest* request = webkit_download_get_request(download);
    const std::string url = request ? webkit_uri_request_get_uri(request) : "";
    BrowserWindow* owner = nullptr;
    TabRef tab;
    for (BrowserWindow* window : all()) {
        if (view && (tab = window->tabOf(view))) {
            owner = window;
            break;
        }
    }
    const auto page = view ? BrowserWebView::uriOf(view) : std::nullopt;
    if (!owner) {
        // A download of no window's page: a private session's stays private.
        WebKitNetworkSession* session = view ? webkit_web_view_get_network_session(view) : nullptr;
        DownloadManager::shared().adopt(download, page,
                                        session && webkit_network_session_is_ephemeral(session));
        return;
    }
    const auto scheme = schemeOf(url);
    const bool web = scheme && (*scheme == "http" || *scheme == "https");
    if (owner->webkitDownloads.erase(url) || !web) {
        DownloadManager::shared().adopt(download, page, owner->isPrivate());
        return;
    }
    // A page asked WebKit for a download of a web address (a link with "download"): the
    // download manager fetches it in parts instead. WebKit knows the page's name for the
    // file and has the response once it asks where to save it: cancelled and offered then.
    struct Pending {
        BrowserWindow* owner;
        std::weak_ptr<bool> alive; // the owner's
        std::weak_ptr<Tab> tab;
        std::string url;
    };
    g_signal_connect_data(
        download, "decide-destination",
        G_CALLBACK(+[](WebKitDownload* d, const char* suggested, gpointer data) -> gboolean {
            auto* pending = static_cast<Pending*>(data);
            WebKitURIResponse* response = webkit_download_get_response(d);
            DownloadManager::PageDownload offered;
            offered.url = pending->url;
            if (response) {
                takeResponse(offered, response);
            }
            if (suggested && *suggested) {
                offered.suggestedName = suggested;
            }
            webkit_download_cancel(d);
            auto tab = pending->tab.lock();
            if (pending->alive.expired() || !tab) {
                return TRUE;
            }
            offerFrom(*pending->owner, *tab, offered);
            return TRUE;
        }),
        new Pending{owner, owner->alive, tab, url},
        +[](gpointer data, GClosure*) { delete static_cast<Pending*>(data); }, GConnectFlags(0));
}

} // namespace zezezir
