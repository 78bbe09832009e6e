#pragma once

#include "ZezezIR/window/BrowserWindow.h"

#include <functional>
#include <optional>
#include <string>

typedef struct _WebKitWebView WebKitWebView;

// What several step lists do to pages and Spaces of the front window.
namespace zezezir::SelfTest {

// A simulated load: `html` is the page's answer for `url`, with no network. The load goes
// through the window's navigation handling as its own load of `url` does (content rules
// and Boosts of that address), once the content rules are ready.
void loadPage(BrowserWindow& window, const BrowserWindow::TabRef& tab, const std::string& html,
              const std::string& url);

// Runs a script in the page's own world; `done` gets its value as text (none for an error
// or a value that is no string) on the main thread.
void evaluate(WebKitWebView* view, const std::string& script,
              std::function<void(const std::optional<std::string>&)> done);

// Sets the preference "tabLayout" ("top" or "sidebar") and lays the window out again.
void setTabLayout(BrowserWindow& window, const char* layout);

// Closes every tab of the front window whose Space is `space`, in tab order, then removes
// that Space.
void deleteSpace(const std::string& space);
// Whether there is exactly one Space and every tab of the window is in it.
bool onlyOneSpace(const BrowserWindow& window);

} // namespace zezezir::SelfTest
