#pragma once

#include <cstdint>
#include <functional>
#include <locale>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

typedef struct _WebKitWebView WebKitWebView;

namespace zezezir {

class BrowserWindow;
class Tab;

// The app's own pages: the home page served under the "zezezir" scheme with its in-page
// actions, and the error page, which shows at the failed page's own address.
namespace HomePage {

inline constexpr std::string_view kScheme = "zezezir";
inline constexpr std::string_view kUrl = "zezezir://home";

// The scheme is exactly "zezezir" and the host exactly "home".
bool isHome(std::string_view url);
// The address of the blocked page for a stopped URL: "zezezir://blocked?url=<encoded>".
std::string blockedAddress(std::string_view url);
// The scheme is exactly "zezezir" and the host exactly "blocked".
bool isBlocked(std::string_view url);
// A page the scheme serves (home or blocked), as opposed to an action.
bool isPage(std::string_view url);
// The scheme is exactly "zezezir".
bool isInternal(std::string_view url);

// Every byte but ASCII letters and digits percent-encoded.
std::string percentEncodeAll(std::string_view text);

// A complete page around an HTML body, with the shared light and dark styles.
std::string pageShell(std::string_view title, std::string_view body);

struct BookmarkTile {
    std::string url;
    std::string title;
};

// What the home page shows, gathered by the caller.
struct Content {
    bool isPrivate = false;
    std::vector<BookmarkTile> bookmarks; // in list order; only the first 24 count
    std::int64_t blockedTotal = 0;       // ads and trackers blocked so far
    std::locale locale;                  // digit grouping of the blocked total
    // Base64 PNG of a host's favicon; none shows a letter tile.
    std::function<std::optional<std::string>(const std::string& host)> iconBase64;
};

std::string homeHTML(const Content& content);
// The home page from the app's own stores.
std::string homeHTML(bool isPrivate);

// The error page for a failed http or https load; none for any other address.
std::optional<std::string> errorHTML(std::string_view message, std::string_view url);
// Shows the error page in the view at the failed address; false (nothing shown) for
// addresses other than http and https.
bool showError(std::string_view message, std::string_view url, WebKitWebView* view);

// Carries out an action URL of the scheme; false when the URL is not of the scheme or is
// the home page, true otherwise (also when the action was refused). `from` is the page's
// address before the navigation; `clicked` is true for a link click or form submission.
// "open-anyway" loads only an http or https address that the tab's blocked page, and
// nothing else, offers.
bool handleAction(std::string_view url, std::string_view from, BrowserWindow& window, Tab& tab,
                  bool clicked);

// Registers the scheme's handler on the shared web context; later calls do nothing.
void registerScheme();

} // namespace HomePage
} // namespace zezezir
