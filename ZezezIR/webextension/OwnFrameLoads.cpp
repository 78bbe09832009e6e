#include "ZezezIR/webextension/OwnFrameLoads.h"

#include "ZezezIR/adblock/RulesGrew.h"

#include <webkit/webkit-web-process-extension.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>

namespace zezezir {

namespace {

// What a subframe shows: the engine's name for its current load, and when that load began.
struct Load {
    WebKitFrame* frame = nullptr; // not owned: its entry goes with it
    std::string key;              // first address before redirects, no fragment
    std::uint64_t began = 0;      // growths seen when its request went
};

// All on the web process's main thread.
std::uint64_t growths = 0;
std::unordered_map<guint64, Load> frames;                    // by frame id, subframes only
std::unordered_map<std::string, std::string> redirectedFrom; // address -> the one before it
std::unordered_map<std::string, std::uint64_t> requested;    // first address -> growths then

// Past this, the oldest addresses are of loads long committed.
constexpr std::size_t kRemembered = 2048;

std::string withoutFragment(const char* url) {
    return std::string(url, std::strcspn(url, "#"));
}

bool isWeb(const std::string& url) {
    return url.starts_with("http://") || url.starts_with("https://");
}

template <typename Value>
void remember(std::unordered_map<std::string, Value>& map, std::string key, Value value) {
    if (map.size() >= kRemembered) {
        map.clear();
    }
    map.insert_or_assign(std::move(key), std::move(value));
}

std::string firstAddress(std::string url) {
    // Bounded, as redirects may loop.
    for (int hop = 0; hop < 20; ++hop) {
        const auto before = redirectedFrom.find(url);
        if (before == redirectedFrom.end() || before->second == url) {
            break;
        }
        url = before->second;
    }
    return url;
}

// A request that already carries a range or a condition is left as it is.
bool plain(SoupMessageHeaders* headers) {
    static constexpr std::array<const char*, 6> kept = {
        "Range",         "If-Range",          "If-Match",
        "If-None-Match", "If-Modified-Since", "If-Unmodified-Since"};
    return std::none_of(kept.begin(), kept.end(), [&](const char* name) {
        return soup_message_headers_get_one(headers, name) != nullptr;
    });
}

gboolean sendRequest(WebKitWebPage*, WebKitURIRequest* request, WebKitURIResponse* redirected,
                     gpointer) {
    const char* uri = webkit_uri_request_get_uri(request);
    if (!uri) {
        return FALSE;
    }
    std::string url = withoutFragment(uri);
    if (redirected) {
        // The engine names the load by the address it began at.
        if (const char* from = webkit_uri_response_get_uri(redirected)) {
            remember(redirectedFrom, std::move(url), withoutFragment(from));
        }
        return FALSE;
    }
    // WebKitGTK names no frame here: any subframe whose load the engine would name so turns
    // the request (a fetch of that address loses nothing by it: the engine registers none).
    const bool turned = std::any_of(frames.begin(), frames.end(), [&](const auto& entry) {
        return entry.second.key == url && entry.second.began < growths;
    });
    SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
    if (turned && headers && plain(headers)) {
        soup_message_headers_replace(headers, RulesGrew::kHeader, RulesGrew::kHeaderValue);
    }
    remember(requested, std::move(url), growths);
    return FALSE;
}

void frameGone(gpointer id, GObject* gone) {
    const auto entry = frames.find(guint64(GPOINTER_TO_SIZE(id)));
    if (entry != frames.end() && entry->second.frame == reinterpret_cast<WebKitFrame*>(gone)) {
        frames.erase(entry);
    }
}

void windowObjectCleared(WebKitScriptWorld*, WebKitWebPage*, WebKitFrame* frame, gpointer) {
    if (webkit_frame_is_main_frame(frame)) {
        return; // the window turns the top's own loads
    }
    const char* uri = webkit_frame_get_uri(frame);
    const std::string key = firstAddress(withoutFragment(uri ? uri : ""));
    const auto request = requested.find(key);
    std::uint64_t began = request != requested.end() ? request->second : growths;
    const guint64 id = webkit_frame_get_id(frame);
    Load& load = frames[id];
    // A turned load of the same address registered nothing: the engine still holds the
    // frame's earlier one.
    if (load.frame && load.key == key) {
        began = std::min(began, load.began);
    }
    if (load.frame != frame) {
        g_object_weak_ref(G_OBJECT(frame), frameGone, GSIZE_TO_POINTER(gsize(id)));
        load.frame = frame;
    }
    load.key = isWeb(key) ? key : std::string();
    load.began = began;
}

gboolean messageReceived(WebKitWebProcessExtension*, WebKitUserMessage* message, gpointer) {
    const char* name = webkit_user_message_get_name(message);
    if (!name || std::strcmp(name, RulesGrew::kMessageName) != 0) {
        return FALSE;
    }
    ++growths;
    return TRUE;
}

void pageCreated(WebKitWebProcessExtension*, WebKitWebPage* page, gpointer) {
    g_signal_connect(page, "send-request", G_CALLBACK(sendRequest), nullptr);
}

} // namespace

void turnOwnFrameLoads(WebKitWebProcessExtension* extension) {
    g_signal_connect(extension, "page-created", G_CALLBACK(pageCreated), nullptr);
    g_signal_connect(extension, "user-message-received", G_CALLBACK(messageReceived), nullptr);
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                     G_CALLBACK(windowObjectCleared), nullptr);
}

} // namespace zezezir
