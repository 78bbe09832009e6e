#pragma once

#include "ZezezIR/tabs/Tab.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace zezezir {

// The browser window's decisions on navigations and responses, without any widget: the
// window gathers the facts from WebKit, asks here, and carries out the plan.
namespace NavigationPolicy {

// The user-gesture window of the guards.
inline constexpr std::chrono::milliseconds kGesture{1500};

enum class NavType { LinkClicked, FormSubmitted, BackForward, Reload, FormResubmitted, Other };

// One navigation action as WebKit reports it.
struct Action {
    std::string url;
    NavType type = NavType::Other;
    bool newWindow = false; // no target frame: a new-window request
    bool command = false;   // Ctrl held
    bool shift = false;
    unsigned button = 0;   // 1 left, 2 middle, 3 right; 0 without a mouse
    bool redirect = false; // WebKit's own redirect flag
    bool get = true;       // a GET, not a form's POST
};

// The schemes the browser keeps to itself, in order.
bool isKeptScheme(const std::string& scheme);
// The lower-cased scheme of a URL; none without one.
std::optional<std::string> schemeOf(const std::string& url);

// Whether an action loads in the top frame: WebKitGTK does not say, so this is what the tab
// knows: a new window is; the window's own load is; a link the user just clicked loads
// where its target says; while a top-frame load is provisional, its redirects are. None
// when nothing tells (a script moving some frame, an iframe loading): the top-frame checks
// then run on the top-frame response instead.
std::optional<bool> loadsInMainFrame(const Action& action, const Tab& tab,
                                     Tab::Clock::time_point now = Tab::Clock::now());

// Whether the action is the page's own load of the address its top frame's load was named by
// (a link to itself, its script setting its location, a form sent to it by GET), which WebKit's
// network process registers as the frame's next load: that ends the frame's load under way,
// makes its subresource record and looks the new load's address up at once, so the record is
// read from memory before any file of it exists. The engine names the record by the load's
// first address, before redirects and without its fragment; the address shown counts too. Only
// a load that began before the rules last grew (`growths` counts them now) has a record that
// names more than today's rules let through. The window loads such an address itself instead,
// a load the engine does not register (tools/record-kinds): the page's load goes on, and the
// record stays one load's, which names nothing the engine fetches again on its own. A click
// that opens a new tab leaves the page's load alone.
bool registersOwnAddressAgain(const Action& action, const Tab& tab, std::uint64_t growths);

// What the first rules make of an action.
enum class Plan {
    Allow,      // load it
    AppAction,  // cancel; the app's scheme carries it out
    External,   // cancel; ask to open it in another app
    Refuse,     // cancel, nothing more
    NewTab,     // cancel; open it in a new tab
    MainChecks, // a top-frame http(s) load: the ad and redirect checks decide
    Unjudged,   // an http(s) load in an unknown frame: load; check its top-frame response
};

struct ActionPlan {
    Plan plan = Plan::Allow;
    bool clicked = false;    // AppAction: a link or form of the page asked
    bool background = false; // NewTab: keep the current tab selected
};

// `hasCurrent`: the window has a current tab.
ActionPlan plan(const Action& action, std::optional<bool> mainFrame, const Tab& tab,
                bool hasCurrent, Tab::Clock::time_point now = Tab::Clock::now());

// What the site guards answer; filled from the ad blocker and the redirect guard.
struct Guards {
    std::function<bool(const std::string& url, const std::optional<std::string>& page)> isAdPage;
    enum class Verdict { Allow, Ask, Block };
    std::function<Verdict(const std::string& url, const std::optional<std::string>& source,
                          Tab& tab, NavType type, bool isRedirect)>
        judgeRedirect;
};

// The outcome of the top-frame checks.
struct Checks {
    bool allow = false;
    bool prepare = false;     // prepare the page for the URL before it loads
    bool countAd = false;     // one more blocked request, on the tab and in the total
    bool showBlocked = false; // show the blocked page at the URL
    bool ask = false;         // ask the user before leaving the site (current tab only)
};

// The one-time pass, the blocked page in progress, the ad page and the redirect guard, in
// that order, updating the tab's ad-block fields. `source` is the page's address,
// `shownURL` what the view shows now, `userLoad` whether the user asked for this load.
Checks mainFrameChecks(const std::string& url, const std::optional<std::string>& source,
                       const std::optional<std::string>& shownURL, bool userLoad, NavType type,
                       bool isRedirect, Tab& tab, const Guards& guards);

// One response as WebKit reports it.
struct Response {
    std::optional<std::string> url;
    std::optional<std::string> disposition; // Content-Disposition
    std::optional<std::string> mime;
    bool mainFrame = false;
    bool canShow = false; // WebKit can show the MIME type
};

enum class ResponsePlan {
    Allow,
    WebKitDownload, // let WebKit download it; the download is adopted
    Offer,          // cancel; offer it to the download manager
};

// `hasTab`: the response's view belongs to a tab of the window.
ResponsePlan plan(const Response& response, bool hasTab);

} // namespace NavigationPolicy
} // namespace zezezir
