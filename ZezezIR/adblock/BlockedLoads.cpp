/*
 * Counts the distinct resources blocked on each page load of a web view and calls back for each
 * new one. The extension folder is set once for the process; after that, each watched view gets
 * two signal handlers that share one record of seen addresses. A blocked-load message adds its
 * resource to that record, and a committed load empties it, so an address reported twice on one
 * page runs the callback once, and again after the next commit.
 */
#include "ZezezIR/adblock/BlockedLoads.h"

#include "ZezezIR/adblock/BlockedLoad.h"
#include "ZezezIR/app/AppFiles.h"

#include <webkit/webkit.h>

namespace zezezir {

namespace {

struct Watch {
    BlockedLoads loads;
    std::function<void()> blocked;
};

using SharedWatch = std::shared_ptr<Watch>;

// Runs when GLib drops a handler's closure, and frees that handler's own shared pointer; the Watch
// itself goes with the last of them.
void dropWatch(gpointer data, GClosure*) {
    delete static_cast<SharedWatch*>(data);
}

gboolean messageReceived(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
    const char* name = webkit_user_message_get_name(message);
    if (!name || std::string_view(name) != BlockedLoad::kMessageName) {
        return FALSE; // someone else's message
    }
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ss)"))) {
        return TRUE;
    }
    const char* page = nullptr;
    const char* resource = nullptr;
    // The "&s" format borrows both strings from the message's variant, so they are valid only
    // while the message is; the type check above must pass first, as g_variant_get requires a
    // matching format.
    g_variant_get(parameters, "(&s&s)", &page, &resource);
    auto& watch = **static_cast<SharedWatch*>(data);
    if (watch.loads.add(resource) && watch.blocked) {
        watch.blocked();
    }
    return TRUE;
}

void loadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    // Counted from the commit: before it, reports still belong to the page being left.
    if (event == WEBKIT_LOAD_COMMITTED) {
        (*static_cast<SharedWatch*>(data))->loads.newPage();
    }
}

} // namespace

void BlockedLoads::useExtension() {
    static bool done = false;
    if (done) {
        return;
    }
    done = true;
    webkit_web_context_set_web_process_extensions_directory(webkit_web_context_get_default(),
                                                            AppFiles::webExtensionFolder().c_str());
}

bool BlockedLoads::add(const std::string& resource) {
    return seen.insert(resource).second;
}

std::vector<std::unique_ptr<SignalConnection>> BlockedLoads::watch(WebKitWebView* view,
                                                                   std::function<void()> blocked) {
    auto shared = std::make_shared<Watch>();
    shared->blocked = std::move(blocked);
    std::vector<std::unique_ptr<SignalConnection>> connections;
    auto connect = [&](const char* signal, GCallback callback) {
        // Each handler gets its own heap-held pointer to the same Watch, so either can be
        // disconnected first without freeing what the other still uses.
        const gulong id = g_signal_connect_data(view, signal, callback, new SharedWatch(shared),
                                                dropWatch, GConnectFlags(0));
        connections.push_back(std::make_unique<SignalConnection>(view, id));
    };
    connect("user-message-received", G_CALLBACK(messageReceived));
    connect("load-changed", G_CALLBACK(loadChanged));
    return connections;
}

} // namespace zezezir
