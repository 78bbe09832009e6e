#pragma once

#include "ZezezIR/profile/PageView.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <set>
#include <string>

typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserMessage WebKitUserMessage;

namespace zezezir {

class BrowserWindow;
class Tab;

// The scripts every page runs and the native end of their messages. Media detection and the
// playback state post from the page's own script world, where the page can post too,
// through the web process (PageView::kPost), which sends them to the page's own view: a
// page can speak only for itself. The click capture posts to "obletUser" from a script
// world of its own, which the page's scripts can't reach, so a click report is always the
// user's.
namespace PageScripts {

inline constexpr const char* kUserHandler = "obletUser";
inline constexpr const char* kWorld = PageView::kWorld;

// Adds the scripts to a page's manager, in order: media detection, click capture, the
// ad-hiding style when `hideAds`, playback state, media pausing; registers both handlers
// and routes their messages once per manager.
void addScripts(WebKitUserContentManager* manager, bool hideAds);

// Adds or removes the ad-hiding style of a manager made by addScripts; it applies from the
// next document on. Documents at an address on a `spared` site (or a subdomain) get none:
// WebKit matches the style's block-list against each frame's own document address, so a
// frame of another site inside such a page still gets it. Nothing when it is already so.
void setHidesAds(WebKitUserContentManager* manager, bool hideAds,
                 const std::set<std::string>& spared = {});
bool hidesAds(WebKitUserContentManager* manager);

// Where a message came from: the page's world (anything may have posted it) or the click
// capture's own world.
enum class Channel { Page, User };

// Hands one message of a tab's page to its consumer: "playing" to the tab's playing frames
// (and its row), "click" from the user channel to the tab's last click, "mse" or "url" to
// the media sink. Anything else, and a click from the page channel, is dropped. True when
// the message was taken.
bool route(const nlohmann::json& body, Channel channel, Tab& tab, BrowserWindow* window);

// Routes a page-world message the web process sent to a tab's view (PageView::kMessageName)
// as the tab's own. False for any other user message, which is someone else's.
bool fromView(WebKitUserMessage* message, Tab& tab, BrowserWindow* window);

// Pauses every audio and video element of the page, in every frame (cross-origin ones
// too), from the app's own script world, so the page can't intercept it.
void pauseMedia(WebKitWebView* view);

// The media finder's entry point: receives media messages with their tab and window.
using MediaSink = std::function<void(const nlohmann::json& body, Tab& tab, BrowserWindow* window)>;
void setMediaSink(MediaSink sink);

} // namespace PageScripts
} // namespace zezezir
