#pragma once

#include "ObletCore/library/Boost.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitWebView WebKitWebView;

namespace zezezir {

// Puts the Boosts of a page's host into the page's own content manager before it loads,
// and reloads the open pages of the sites a change touched. Main thread only.
namespace BoostInjector {

// Makes the manager's Boost scripts those of the URL's host, each allowed only on its
// site's addresses. Each manager remembers the host and store version it was last prepared for, so
// a load that changes neither costs one lookup. Only the Boost scripts this added are ever removed:
// the page scripts and the ad-hiding style stay as they are.
void prepare(WebKitUserContentManager* manager, const std::optional<std::string>& url);
// The same for the page of a view, in the manager WebKit runs it in (the opener's for a
// page opened by window.open): that manager holds the Boosts of each of its pages' hosts,
// each allowed to run on its own site only.
void prepare(WebKitWebView* view, const std::optional<std::string>& url);

// How many times the manager's Boost scripts were rebuilt (tests).
int rebuilds(WebKitUserContentManager* manager);

// The text as a JSON string literal; the empty literal when it can't be written (bad
// UTF-8), so a script built with it always builds.
std::string js(std::string_view text);

// The page sources of one Boost: the style at document start, the script at document end.
std::string cssSource(const oblet::Boost& boost);
std::string jsSource(const oblet::Boost& boost);

// Stores the Boost (Boosts::shared) and reloads the open pages of its old and new site.
void save(const oblet::Boost& boost);
// Removes the Boosts with that id and reloads the open pages of the removed one's site.
void remove(const std::string& id);

// Reloads every awake web page of the open windows whose host one of the sites covers;
// pages of the application's own scheme never.
void reloadSites(const std::vector<std::string>& sites);

} // namespace BoostInjector
} // namespace zezezir
