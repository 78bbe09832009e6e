#include "ZezezIR/window/BrowserWebView.h"

#include "ZezezIR/selftest/SelfTestNetwork.h"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <iterator>

namespace zezezir {

namespace {

constexpr const char* kTitleKey = "zezezir-menu-title";
constexpr const char* kMessagesKey = "zezezir-messages-manager";

struct MenuAction {
    std::weak_ptr<BrowserWebView> view;
    std::optional<Tab::PendingOpen> mode; // none: a new tab
    std::string link;
};

GAction* pendingAction(const char* name, MenuAction* data) {
    GSimpleAction* action = g_simple_action_new(name, nullptr);
    g_signal_connect_data(
        action, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer user) {
            auto* data = static_cast<MenuAction*>(user);
            auto view = data->view.lock();
            if (!view) {
                return;
            }
            if (view->onPendingOpen && data->mode) {
                view->onPendingOpen(*data->mode);
            }
            if (view->onOpenLink) {
                view->onOpenLink(data->link);
            }
        }),
        data, +[](gpointer user, GClosure*) { delete static_cast<MenuAction*>(user); },
        GConnectFlags(0));
    return G_ACTION(action);
}

// An item WebKit opens in a new window itself, and what it opens (none: a frame).
struct MenuOpen {
    std::weak_ptr<BrowserWebView> view;
    std::optional<std::string> target;
};

// WebKit's items that open in a new window, each under the title of the tab it opens in;
// none keeps WebKit's title. "Open Link" opens a new window for a link that targets one.
struct OpeningItem {
    WebKitContextMenuAction action;
    const char* title;
};
constexpr OpeningItem kOpeningItems[] = {
    {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, nullptr},
    {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW, BrowserWebView::kNewTabTitle},
    {WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW, BrowserWebView::kImageTitle},
    {WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW, BrowserWebView::kFrameTitle},
    {WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW, BrowserWebView::kVideoTitle},
    {WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW, BrowserWebView::kAudioTitle},
};

std::optional<std::string> targetOf(WebKitContextMenuAction action,
                                    const BrowserWebView::MenuTargets& targets) {
    const auto given = [](const std::string& uri) {
        return uri.empty() ? std::nullopt : std::optional<std::string>(uri);
    };
    switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
        return given(targets.link);
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
        return given(targets.image);
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
        return given(targets.media);
    default:
        return std::nullopt;
    }
}

// A frame's address the app opens itself; others (about:blank, data:) go through WebKit's
// own item.
bool openedByUs(const std::string& frame) {
    return frame.starts_with("http://") || frame.starts_with("https://") ||
           frame.starts_with("file://");
}

// A choice from the page's menu, with what ends it once its window can no longer come.
using Ending = std::pair<std::weak_ptr<BrowserWebView>, std::function<void()>>;

// WebKit's own handler of the item ran before this and sent the item to the web process,
// which carries it out, asking for any window it opens at once, before it answers what is
// sent to it later. So once a script sent now has answered, the item's window has come or
// never will. Nothing here waits on time.
gboolean endOnceCarriedOut(gpointer data) {
    auto* ending = static_cast<Ending*>(data);
    auto view = ending->first.lock();
    if (!view) {
        delete ending;
        return G_SOURCE_REMOVE;
    }
    webkit_web_view_evaluate_javascript(
        view->view(), "0", -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer done) {
            std::unique_ptr<Ending> ended(static_cast<Ending*>(done));
            if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(
                    WEBKIT_WEB_VIEW(source), result, nullptr)) {
                g_object_unref(value);
            }
            if (ended->second) {
                ended->second();
            }
        },
        ending);
    return G_SOURCE_REMOVE;
}

void chosen(GSimpleAction*, GVariant*, gpointer user) {
    auto* data = static_cast<MenuOpen*>(user);
    auto view = data->view.lock();
    if (!view || !view->onMenuOpen) {
        return;
    }
    auto end = view->onMenuOpen(data->target);
    g_idle_add_full(G_PRIORITY_HIGH_IDLE, endOnceCarriedOut, new Ending(view, std::move(end)),
                    nullptr);
}

// Tells the view's owner when the item is chosen: ahead of WebKit's own handler, which asks
// the web process, which only then asks for the new window.
void watchChoice(WebKitContextMenuItem* item, MenuOpen* data) {
    GAction* action = webkit_context_menu_item_get_gaction(item);
    if (!action) {
        delete data;
        return;
    }
    g_signal_connect_data(
        action, "activate", G_CALLBACK(chosen), data,
        +[](gpointer user, GClosure*) { delete static_cast<MenuOpen*>(user); }, GConnectFlags(0));
}

} // namespace

std::optional<std::string> BrowserWebView::uriOf(WebKitWebView* view) {
    const char* uri = webkit_web_view_get_uri(view);
    return uri && *uri ? std::optional<std::string>(uri) : std::nullopt;
}

WebKitUserContentManager* BrowserWebView::messagesManager(WebKitWebView* view) {
    auto* kept =
        static_cast<WebKitUserContentManager*>(g_object_get_data(G_OBJECT(view), kMessagesKey));
    return kept ? kept : webkit_web_view_get_user_content_manager(view);
}

void BrowserWebView::madeForWindowOpen(WebKitWebView* made, WebKitWebView* opener) {
    g_object_set_data_full(G_OBJECT(made), kMessagesKey, g_object_ref(messagesManager(opener)),
                           g_object_unref);
}

std::shared_ptr<BrowserWebView> BrowserWebView::create(const WebConfiguration& configuration) {
    std::shared_ptr<BrowserWebView> made(new BrowserWebView());
    GObject* object = nullptr;
    if (configuration.related) {
        object =
            G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", configuration.related.get(),
                                  "user-content-manager", configuration.contentManager.get(),
                                  "settings", configuration.settings.get(), "website-policies",
                                  configuration.policies.get(), nullptr));
    } else {
        // A view made without a session (a tab whose window is gone) gets a throw-away one:
        // WebKit's default session is persistent, and the tab may be private.
        GRef<WebKitNetworkSession> session = configuration.session;
        if (!session) {
            session = GRef<WebKitNetworkSession>::adopt(webkit_network_session_new_ephemeral());
            SelfTestNetwork::prepare(session.get());
        }
        object = G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", session.get(),
                                       "user-content-manager", configuration.contentManager.get(),
                                       "settings", configuration.settings.get(), "website-policies",
                                       configuration.policies.get(), nullptr));
    }
    made->web = GRef<WebKitWebView>::adopt(WEBKIT_WEB_VIEW(object));
    gtk_widget_set_hexpand(made->widget(), TRUE);
    gtk_widget_set_vexpand(made->widget(), TRUE);
    made->connect();
    return made;
}

BrowserWebView::~BrowserWebView() {
    if (!web) {
        return;
    }
    g_signal_handlers_disconnect_by_data(web.get(), this);
    removeFromParent();
}

GtkWidget* BrowserWebView::widget() const {
    return GTK_WIDGET(web.get());
}

void BrowserWebView::removeFromParent() {
    GtkWidget* child = widget();
    GtkWidget* parent = gtk_widget_get_parent(child);
    if (!parent) {
        return;
    }
    // Containers keep their own child pointers: go through each one's API.
    if (GTK_IS_BOX(parent)) {
        gtk_box_remove(GTK_BOX(parent), child);
    } else if (GTK_IS_PANED(parent)) {
        if (gtk_paned_get_start_child(GTK_PANED(parent)) == child) {
            gtk_paned_set_start_child(GTK_PANED(parent), nullptr);
        } else {
            gtk_paned_set_end_child(GTK_PANED(parent), nullptr);
        }
    } else if (GTK_IS_WINDOW(parent)) {
        gtk_window_set_child(GTK_WINDOW(parent), nullptr);
    } else if (GTK_IS_OVERLAY(parent) && gtk_overlay_get_child(GTK_OVERLAY(parent)) == child) {
        gtk_overlay_set_child(GTK_OVERLAY(parent), nullptr);
    } else {
        gtk_widget_unparent(child);
    }
}

void BrowserWebView::connect() {
    GtkEventController* focus = gtk_event_controller_focus_new();
    g_signal_connect(focus, "enter", G_CALLBACK(+[](GtkEventControllerFocus*, gpointer self) {
                         auto* view = static_cast<BrowserWebView*>(self);
                         if (view->onFocus) {
                             view->onFocus();
                         }
                     }),
                     this);
    gtk_widget_add_controller(widget(), focus);
    g_signal_connect(web.get(), "context-menu",
                     G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu* menu,
                                    WebKitHitTestResult* hit, gpointer self) -> gboolean {
                         MenuTargets targets;
                         if (webkit_hit_test_result_context_is_link(hit)) {
                             targets.link = webkit_hit_test_result_get_link_uri(hit);
                         }
                         if (webkit_hit_test_result_context_is_image(hit)) {
                             targets.image = webkit_hit_test_result_get_image_uri(hit);
                         }
                         if (webkit_hit_test_result_context_is_media(hit)) {
                             targets.media = webkit_hit_test_result_get_media_uri(hit);
                         }
                         GVariant* frame = webkit_context_menu_get_user_data(menu);
                         if (frame && g_variant_is_of_type(frame, G_VARIANT_TYPE_STRING)) {
                             targets.frame = g_variant_get_string(frame, nullptr);
                         }
                         static_cast<BrowserWebView*>(self)->rewriteMenu(menu, targets);
                         return FALSE; // show the menu
                     }),
                     this);
}

bool BrowserWebView::rewriteMenu(WebKitContextMenu* menu, const MenuTargets& targets) {
    const std::weak_ptr<BrowserWebView> self = weak_from_this();
    int linkPosition = -1;
    int position = 0;
    for (GList* item = webkit_context_menu_get_items(menu); item; ++position) {
        auto* entry = WEBKIT_CONTEXT_MENU_ITEM(item->data);
        item = item->next; // before the entry is replaced
        const WebKitContextMenuAction action = webkit_context_menu_item_get_stock_action(entry);
        const auto opening =
            std::find_if(std::begin(kOpeningItems), std::end(kOpeningItems),
                         [&](const OpeningItem& known) { return known.action == action; });
        if (opening == std::end(kOpeningItems)) {
            continue;
        }
        if (action == WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW &&
            openedByUs(targets.frame)) {
            // The app opens the frame's address itself, as the link's added items do: the
            // choice holds its address, and no window the page asks for can take it.
            webkit_context_menu_remove(menu, entry);
            GAction* frame = pendingAction("open-frame", new MenuAction{self, {}, targets.frame});
            webkit_context_menu_insert(
                menu,
                titled(webkit_context_menu_item_new_from_gaction(frame, kFrameTitle, nullptr),
                       kFrameTitle),
                position);
            g_object_unref(frame);
            continue;
        }
        if (opening->title) {
            // WebKit's items can't be retitled; a stock item with our label keeps WebKit's
            // action.
            webkit_context_menu_remove(menu, entry);
            entry = titled(
                webkit_context_menu_item_new_from_stock_action_with_label(action, opening->title),
                opening->title);
            webkit_context_menu_insert(menu, entry, position);
        }
        watchChoice(entry, new MenuOpen{self, targetOf(action, targets)});
        if (action == WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW) {
            linkPosition = position;
        }
    }
    if (linkPosition < 0) {
        return false;
    }
    const std::string& linkUri = targets.link;
    GAction* split =
        pendingAction("open-link-split", new MenuAction{self, Tab::PendingOpen::Split, linkUri});
    GAction* peek =
        pendingAction("open-link-peek", new MenuAction{self, Tab::PendingOpen::Peek, linkUri});
    webkit_context_menu_insert(
        menu,
        titled(webkit_context_menu_item_new_from_gaction(split, kSplitTitle, nullptr), kSplitTitle),
        linkPosition + 1);
    webkit_context_menu_insert(
        menu,
        titled(webkit_context_menu_item_new_from_gaction(peek, kPeekTitle, nullptr), kPeekTitle),
        linkPosition + 2);
    g_object_unref(split);
    g_object_unref(peek);
    return true;
}

WebKitContextMenuItem* BrowserWebView::titled(WebKitContextMenuItem* item,
                                              const std::string& title) {
    g_object_set_data_full(G_OBJECT(item), kTitleKey, g_strdup(title.c_str()), g_free);
    return item;
}

std::string BrowserWebView::titleOf(WebKitContextMenuItem* item) {
    const auto* title = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kTitleKey));
    return title ? title : "";
}

} // namespace zezezir
