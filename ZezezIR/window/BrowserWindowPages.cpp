// What BrowserWindow does when a page asks for more than a navigation: new windows and
// pop-ups, closing itself, the JavaScript panels, file choosers, camera and microphone,
// and HTTP sign-in. Every panel is a modal sheet on the window.
#include "ZezezIR/window/BrowserWindow.h"

#include "ObletCore/adblock/Site.h"
#include "ZezezIR/adblock/AdBlock.h"
#include "ZezezIR/adblock/HttpAuth.h"
#include "ZezezIR/adblock/PopupPolicy.h"
#include "ZezezIR/adblock/SiteChoices.h"
#include "ZezezIR/app/Dialogs.h"
#include "ZezezIR/app/Url.h"
#include "ZezezIR/window/BrowserWebView.h"
#include "ZezezIR/window/PageSheet.h"

#include <glibmm/main.h>
#include <gtkmm/filechoosernative.h>
#include <webkit/webkit.h>

namespace zezezir {

namespace {

// WebKitGTK names no frame with a panel: the page's own host stands for it.
std::string hostOf(WebKitWebView* view) {
    auto uri = BrowserWebView::uriOf(view);
    return uri ? Url::host(*uri).value_or("") : "";
}

// 0 for no tab: the sheets shown then are no tab's.
std::uint64_t idOf(const std::shared_ptr<Tab>& tab) {
    return tab ? tab->id : 0;
}

} // namespace

WebKitWebView* BrowserWindow::createFor(WebKitWebView* view, WebKitNavigationAction* navigation) {
    const TabRef opener = tabOf(view);
    if (!opener) {
        return nullptr;
    }
    WebKitURIRequest* request = webkit_navigation_action_get_request(navigation);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    const std::optional<std::string> url =
        uri && *uri ? std::optional<std::string>(uri) : std::nullopt;
    // What the user chose from the page's menu opens, and its tab judges the load as any.
    // Only the page's own requests are pop-ups: an ad page opened as one is refused (only the
    // total counts it), and one without a click asks.
    const bool fromMenu = opener->takeMenuOpen(url);
    if (!fromMenu) {
        if (url && AdBlock::shared().isAdPage(*url, BrowserWebView::uriOf(view), isPrivate())) {
            AdBlock::shared().total += 1;
            AdBlock::shared().totalDirty = true;
            return nullptr;
        }
        if (!opener->pendingOpen &&
            !PopupPolicy::allows(NavigationRequest::of(navigation), *opener, isPrivate())) {
            showPopupBlocked(url, opener);
            return nullptr;
        }
    }
    const guint modifiers = webkit_navigation_action_get_modifiers(navigation);
    const bool background = (modifiers & GDK_CONTROL_MASK) && !(modifiers & GDK_SHIFT_MASK);
    const bool link = webkit_navigation_action_get_navigation_type(navigation) ==
                      WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    if (url && (fromMenu || link)) {
        // A view WebKit makes for its page runs in the opener's content manager for the
        // page's whole life. A link or a menu choice needs no opener (links open without
        // one, as elsewhere): it loads in a view of its own, under its own rules and Boosts.
        // Made on the next turn: a related view made while WebKit waits for this answer
        // takes the opener's manager too.
        // A link's page is loaded with the link's own request, so it names its page as
        // its Referer, as the link says (none for rel=noreferrer).
        std::weak_ptr<Tab> weakOpener = opener;
        auto linked = GRef<WebKitURIRequest>::retain(request);
        Glib::signal_idle().connect_once(sigc::track_obj(
            [this, weakOpener, linked, background, fromMenu] {
                if (auto opener = weakOpener.lock()) {
                    if (TabRef tab = openNewWindow(opener, nullptr, background)) {
                        loadOpened(linked, tab, fromMenu);
                    }
                }
            },
            *this));
        return nullptr;
    }
    TabRef tab = openNewWindow(opener, view, background);
    if (!tab) {
        return nullptr;
    }
    // WebKit loads the request into the view we return: that load is the new page's top
    // frame. The page lives in the opener's content manager (it keeps window.opener), where
    // its Boosts and messages are told apart by its own address and view.
    tab->ownLoad = url;
    BrowserWebView::madeForWindowOpen(tab->web().view(), view);
    return tab->web().view();
}

void BrowserWindow::loadOpened(const GRef<WebKitURIRequest>& request, const TabRef& tab,
                               bool chosen) {
    const std::string url = webkit_uri_request_get_uri(request.get());
    if (chosen) {
        load(url, tab);
        return;
    }
    std::weak_ptr<Tab> weakTab = tab;
    std::weak_ptr<bool> window = alive;
    AdBlock::shared().whenReady([weakTab, window, request, url] {
        auto tab = weakTab.lock();
        if (tab && !window.expired()) {
            tab->ownLoad = url;
            webkit_web_view_load_request(tab->web().view(), request.get());
        }
    });
}

void BrowserWindow::showPopupBlocked(const std::optional<std::string>& url, const TabRef& opener) {
    if (opener != current()) {
        return; // a background tab's pop-up is refused without a sheet
    }
    const auto host = url ? Url::host(*url) : std::nullopt;
    const std::string text = host ? *host + " wanted to open in a new window."
                                  : std::string("This page wanted to open a new window.");
    const auto site = oblet::Site::of(opener->host());
    std::vector<std::string> buttons = {"Open", "Close"};
    if (site) {
        buttons.push_back("Always Allow on This Site");
    }
    std::weak_ptr<Tab> weakOpener = opener;
    std::weak_ptr<bool> window = alive;
    Dialogs::ForTab asking(GTK_WINDOW(gobj()), opener->id);
    PageSheet::show(*this, "Pop-up blocked", text, buttons,
                    [this, window, weakOpener, url, site](int choice, const std::string&) {
                        if (window.expired()) {
                            return;
                        }
                        if (choice == 2 && site) {
                            // A private window's choice lasts until the last private
                            // window closes; the stored list never sees it.
                            SiteChoices::setPopups(*site, true, isPrivate());
                        }
                        auto opener = weakOpener.lock();
                        if ((choice == 0 || choice == 2) && opener && url &&
                            url->starts_with("http")) {
                            openInNewTab(*url, opener, false);
                        }
                    });
}

void BrowserWindow::pageClosed(WebKitWebView* view) {
    if (const TabRef tab = tabOf(view)) {
        // Not from inside WebKit's signal: the view goes with the tab.
        std::weak_ptr<Tab> weakTab = tab;
        Glib::signal_idle().connect_once(sigc::track_obj(
            [this, weakTab] {
                if (auto tab = weakTab.lock()) {
                    if (tab == peekTab()) {
                        closePeek();
                    } else {
                        closeTab(tab);
                    }
                }
            },
            *this));
    }
}

bool BrowserWindow::scriptDialog(WebKitWebView* view, WebKitScriptDialog* dialog) {
    const std::string host = hostOf(view);
    const std::string message = webkit_script_dialog_get_message(dialog);
    webkit_script_dialog_ref(dialog);
    auto finish = [dialog](int choice, const std::string& text, WebKitScriptDialogType type) {
        if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM ||
            type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
            webkit_script_dialog_confirm_set_confirmed(dialog, choice == 0);
        } else if (type == WEBKIT_SCRIPT_DIALOG_PROMPT && choice == 0) {
            webkit_script_dialog_prompt_set_text(dialog, text.c_str());
        }
        webkit_script_dialog_close(dialog);
        webkit_script_dialog_unref(dialog);
    };
    const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
    auto done = [finish, type](int choice, const std::string& text) { finish(choice, text, type); };
    Dialogs::ForTab asking(GTK_WINDOW(gobj()), idOf(tabOf(view)));
    switch (type) {
    case WEBKIT_SCRIPT_DIALOG_ALERT:
        PageSheet::show(*this, host.empty() ? "This page says" : host + " says", message, {"OK"},
                        done);
        break;
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
        PageSheet::show(*this, host.empty() ? "This page asks" : host + " asks", message,
                        {"OK", "Cancel"}, done);
        break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT: {
        const char* text = webkit_script_dialog_prompt_get_default_text(dialog);
        PageSheet::show(*this, message, "", {"OK", "Cancel"}, done, std::string(text ? text : ""));
        break;
    }
    }
    return true;
}

bool BrowserWindow::fileChooser(WebKitWebView* view, WebKitFileChooserRequest* request) {
    g_object_ref(request);
    Dialogs::ForTab asking(GTK_WINDOW(gobj()), idOf(tabOf(view)));
    auto chooser = Gtk::FileChooserNative::create(
        "Choose Files", *this, Gtk::FileChooser::Action::OPEN, "Choose", "Cancel");
    chooser->set_select_multiple(webkit_file_chooser_request_get_select_multiple(request));
    chooser->signal_response().connect([chooser, request](int response) {
        if (response == GTK_RESPONSE_ACCEPT) {
            std::vector<std::string> paths;
            GListModel* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(chooser->gobj()));
            for (guint i = 0; i < g_list_model_get_n_items(files); ++i) {
                auto* file = static_cast<GFile*>(g_list_model_get_item(files, i));
                if (char* path = g_file_get_path(file)) {
                    paths.emplace_back(path);
                    g_free(path);
                }
                g_object_unref(file);
            }
            g_object_unref(files);
            std::vector<const char*> list;
            for (const auto& path : paths) {
                list.push_back(path.c_str());
            }
            list.push_back(nullptr);
            webkit_file_chooser_request_select_files(request, list.data());
        } else {
            webkit_file_chooser_request_cancel(request);
        }
        g_object_unref(request);
    });
    chooser->show();
    return true;
}

bool BrowserWindow::permission(WebKitWebView* view, WebKitPermissionRequest* request) {
    if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
        return false; // WebKit's default: denied
    }
    // Every request asks; no choice is kept.
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    const bool camera = webkit_user_media_permission_is_for_video_device(media);
    const bool microphone = webkit_user_media_permission_is_for_audio_device(media);
    const std::string what = camera && microphone ? "your camera and microphone"
                             : camera             ? "your camera"
                                                  : "your microphone";
    const std::string host = hostOf(view);
    g_object_ref(request);
    Dialogs::ForTab asking(GTK_WINDOW(gobj()), idOf(tabOf(view)));
    PageSheet::show(*this,
                    (host.empty() ? std::string("This page") : host) + " wants to use " + what, "",
                    {"Allow", "Don't Allow"}, [request](int choice, const std::string&) {
                        if (choice == 0) {
                            webkit_permission_request_allow(request);
                        } else {
                            webkit_permission_request_deny(request);
                        }
                        g_object_unref(request);
                    });
    return true;
}

bool BrowserWindow::authenticate(WebKitWebView* view, WebKitAuthenticationRequest* request) {
    if (!HttpAuth::handles(request)) {
        return false; // WebKit's default handling
    }
    const TabRef tab = tabOf(view);
    std::optional<std::string> pageHost = tab ? tab->pendingHost() : std::nullopt;
    if (!pageHost) {
        if (auto uri = BrowserWebView::uriOf(view)) {
            pageHost = Url::host(*uri);
        }
    }
    if (!tab) {
        // Not one of this window's pages: nobody to ask on its behalf.
        webkit_authentication_request_cancel(request);
        return true;
    }
    Dialogs::ForTab asking(GTK_WINDOW(gobj()), tab->id);
    HttpAuth::ask(request, pageHost, *tab, this);
    return true;
}

} // namespace zezezir
