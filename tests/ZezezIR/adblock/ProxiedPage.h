#pragma once

// Content rules in WebKit itself: a store in a temporary folder, WebKit's own compile of
// rule JSON, and a web view whose every http load goes through the test server as its
// proxy, so pages and subresources of any host name (site.test, ads.test, ...) reach the
// one server on 127.0.0.1, which logs each request under its absolute address.

#include "tests/support/TempDir.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/gui/GuiTest.h"

#include <webkit/webkit.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace oblet::test {

// A list compiled by WebKit; `error` holds WebKit's refusal (or "timed out").
struct CompiledRules {
    WebKitUserContentFilter* filter = nullptr; // owned
    std::string error;
    CompiledRules() = default;
    CompiledRules(const CompiledRules&) = delete;
    CompiledRules& operator=(const CompiledRules&) = delete;
    ~CompiledRules() {
        if (filter) {
            webkit_user_content_filter_unref(filter);
        }
    }
};

// WebKit's content-rule store in a folder of its own, removed with it.
class RuleStore {
public:
    RuleStore() : store(webkit_user_content_filter_store_new((folder.path() / "store").c_str())) {}
    RuleStore(const RuleStore&) = delete;
    RuleStore& operator=(const RuleStore&) = delete;
    ~RuleStore() { g_object_unref(store); }
    WebKitUserContentFilterStore* get() const { return store; }

private:
    TempDir folder;
    WebKitUserContentFilterStore* store; // owned
};

inline std::shared_ptr<CompiledRules>
compileRules(WebKitUserContentFilterStore* store, const std::string& id, const std::string& rules) {
    // Shared with the callback, which may outlive a wait that timed out.
    struct Call {
        std::shared_ptr<CompiledRules> out = std::make_shared<CompiledRules>();
        bool done = false;
    };
    auto call = std::make_shared<Call>();
    GBytes* bytes = g_bytes_new(rules.data(), rules.size());
    webkit_user_content_filter_store_save(
        store, id.c_str(), bytes, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::shared_ptr<Call>> held(static_cast<std::shared_ptr<Call>*>(data));
            Call& c = **held;
            GError* error = nullptr;
            c.out->filter = webkit_user_content_filter_store_save_finish(
                WEBKIT_USER_CONTENT_FILTER_STORE(source), result, &error);
            if (error) {
                c.out->error = error->message;
                g_error_free(error);
            }
            c.done = true;
        },
        new std::shared_ptr<Call>(call));
    g_bytes_unref(bytes);
    if (!runUntil([&] { return call->done; }, std::chrono::minutes(5))) {
        auto late = std::make_shared<CompiledRules>();
        late->error = "timed out";
        return late;
    }
    return call->out;
}

class ProxiedPage {
public:
    // `manager` may be null: a fresh one. Not owned.
    explicit ProxiedPage(const TestHttpServer& server,
                         WebKitUserContentManager* manager = nullptr) {
        session = webkit_network_session_new_ephemeral();
        WebKitNetworkProxySettings* proxy =
            webkit_network_proxy_settings_new(server.baseUrl().c_str(), nullptr);
        webkit_network_session_set_proxy_settings(session, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
        webkit_network_proxy_settings_free(proxy);
        content = manager ? WEBKIT_USER_CONTENT_MANAGER(g_object_ref(manager))
                          : webkit_user_content_manager_new();
        view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content,
                                       "network-session", session, nullptr));
        g_object_ref_sink(view);
    }
    ProxiedPage(const ProxiedPage&) = delete;
    ProxiedPage& operator=(const ProxiedPage&) = delete;
    ~ProxiedPage() {
        g_object_unref(view);
        g_object_unref(content);
        g_object_unref(session);
    }

    WebKitWebView* web() const { return WEBKIT_WEB_VIEW(view); }
    WebKitUserContentManager* manager() const { return content; }
    void add(const CompiledRules& rules) {
        webkit_user_content_manager_add_filter(content, rules.filter);
    }

    // Loads the address and waits until the load ended, blocked or not.
    bool load(const std::string& url) {
        // A load still going (a frame, a fetch) would end during this one and pass for it.
        if (webkit_web_view_is_loading(web())) {
            webkit_web_view_stop_loading(web());
            runUntil([&] { return !webkit_web_view_is_loading(web()); });
        }
        bool finished = false;
        const gulong id =
            g_signal_connect(view, "load-changed",
                             G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                                 if (event == WEBKIT_LOAD_FINISHED) {
                                     *static_cast<bool*>(data) = true;
                                 }
                             }),
                             &finished);
        webkit_web_view_load_uri(web(), url.c_str());
        const bool ended = runUntil([&] { return finished; });
        g_signal_handler_disconnect(view, id);
        return ended;
    }

    // Waits until the page's title says "settled" (see fetchAll).
    bool settled() {
        return runUntil([&] {
            const char* title = webkit_web_view_get_title(web());
            return title && std::string(title) == "settled";
        });
    }

private:
    WebKitNetworkSession* session = nullptr;     // owned
    WebKitUserContentManager* content = nullptr; // owned
    GtkWidget* view = nullptr;                   // owned
};

// The script that fetches each address, then titles the page "settled" once every fetch
// ended (a blocked one fails at once).
inline std::string fetchAll(const std::vector<std::string>& urls) {
    std::string list;
    for (const auto& url : urls) {
        list += (list.empty() ? "'" : ",'") + url + "'";
    }
    return "<script>Promise.allSettled([" + list +
           "].map(u => fetch(u))).then(() => { document.title = 'settled'; });</script>";
}

} // namespace oblet::test
