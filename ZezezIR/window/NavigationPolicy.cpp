/*
 * Decides the fate of navigations and responses from plain values, with no WebKit call of its own.
 * loadsInMainFrame first says whether an action moves the top frame; that answer goes into the
 * action plan, which sorts by scheme, frame and click. Where the plan is MainChecks,
 * mainFrameChecks settles the load, and it writes to the tab: its one-time fields make one load's
 * verdict depend on the load before. Responses have a separate plan that reads no tab state beyond
 * whether there is a tab.
 */
#include "ZezezIR/window/NavigationPolicy.h"

#include "ObletCore/library/PageKey.h"
#include "ZezezIR/app/Url.h"
#include "ZezezIR/scheme/HomePage.h"

#include <algorithm>
#include <array>

namespace zezezir::NavigationPolicy {

namespace {

std::string lower(std::string text) {
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // bytes above 127 give where char is signed.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

std::string withoutFragment(const std::string& url) {
    // Without a '#', find gives npos and substr returns the whole string; "page#top" becomes
    // "page".
    return url.substr(0, url.find('#'));
}

bool isWeb(const std::string& scheme) {
    return scheme == "http" || scheme == "https";
}

} // namespace

bool isKeptScheme(const std::string& scheme) {
    static constexpr std::array<const char*, 7> kept = {"http", "https", "about",  "data",
                                                        "blob", "file",  "zezezir"};
    // The match is exact, so the scheme must already be lower-case, as schemeOf returns it.
    return std::find(kept.begin(), kept.end(), scheme) != kept.end();
}

std::optional<std::string> schemeOf(const std::string& url) {
    const auto colon = url.find(':');
    // A colon at 0 would leave an empty scheme, and scheme[0] below needs a character. "HTTP:x"
    // gives "http", while "a/b:c" gives none because of the slash.
    if (colon == std::string::npos || colon == 0) {
        return std::nullopt;
    }
    const std::string scheme = url.substr(0, colon);
    const bool valid = std::isalpha(static_cast<unsigned char>(scheme[0])) &&
                       std::all_of(scheme.begin(), scheme.end(), [](unsigned char c) {
                           return std::isalnum(c) || c == '+' || c == '-' || c == '.';
                       });
    return valid ? std::optional<std::string>(lower(scheme)) : std::nullopt;
}

bool registersOwnAddressAgain(const Action& action, const Tab& tab, std::uint64_t growths) {
    const bool pagesOwn = action.type == NavType::LinkClicked || action.type == NavType::Other ||
                          action.type == NavType::FormSubmitted;
    // The same test as the NewTab case of plan: Ctrl or the middle button on a link.
    const bool newTab =
        action.type == NavType::LinkClicked && (action.command || action.button == 2);
    // The window's own load of the address is the one that registers nothing.
    if (!pagesOwn || newTab || !action.get || action.newWindow || action.redirect ||
        tab.provisional || tab.ownLoad == action.url || tab.loadGrowths == growths) {
        return false;
    }
    // Both sides lose their fragment before they are compared, so "page#a" and "page" count as one
    // address. An address that is none never matches.
    const std::string target = withoutFragment(action.url);
    const auto names = [&](const std::optional<std::string>& url) {
        return url && withoutFragment(*url) == target;
    };
    // A fragment of the page shown moves within it.
    if (action.url.find('#') != std::string::npos && names(tab.committedURL)) {
        return false;
    }
    // A frame may load its top's address too (the engine lets it, once), and is turned as
    // well; the top's load that takes its place began under today's rules, so the frame's
    // next load goes through and the page reloads once at most.
    return names(tab.committedFirstURL) || names(tab.committedURL);
}

std::optional<bool> loadsInMainFrame(const Action& action, const Tab& tab,
                                     Tab::Clock::time_point now) {
    if (action.newWindow) {
        return true;
    }
    if (tab.ownLoad && oblet::PageKey::same(*tab.ownLoad, action.url)) {
        return true;
    }
    // A click 1499 ms old still explains the action, one 1500 ms old does not. The address must
    // match too, so another load within that time isn't taken for the click's.
    if (action.type == NavType::LinkClicked && tab.lastFrameClick &&
        now - tab.lastFrameClick->at < kGesture &&
        oblet::PageKey::same(tab.lastFrameClick->href, action.url)) {
        return tab.lastFrameClick->targetsMain;
    }
    // Before the new page commits it has no frames of its own: what moves now is the top.
    if (tab.provisional && (action.redirect || action.type == NavType::Other)) {
        return true;
    }
    return std::nullopt;
}

ActionPlan plan(const Action& action, std::optional<bool> mainFrame, const Tab& tab,
                bool hasCurrent, Tab::Clock::time_point now) {
    const auto scheme = schemeOf(action.url);
    // The order of the rules matters: the app's own addresses and foreign schemes are settled
    // before the frame is looked at, so they are cancelled in subframes too.
    if (!scheme) {
        return {Plan::Allow};
    }
    const bool linkActivated = action.type == NavType::LinkClicked;
    // The scheme's pages (home, blocked) load; its other addresses are actions.
    if (*scheme == HomePage::kScheme && !HomePage::isPage(action.url)) {
        return {Plan::AppAction, linkActivated || action.type == NavType::FormSubmitted};
    }
    if (!isKeptScheme(*scheme)) {
        // A script may start the foreign address on the user's behalf, so a recent click the tab
        // recorded for it counts like a link activation.
        const bool clicked = linkActivated || tab.clicked(action.url, kGesture, now);
        return {clicked ? Plan::External : Plan::Refuse};
    }
    if (!mainFrame) {
        return {isWeb(*scheme) ? Plan::Unjudged : Plan::Allow};
    }
    if (!*mainFrame) {
        return {Plan::Allow};
    }
    // Tested before the scheme, so a Ctrl+click on a kept scheme outside http(s) opens a tab as
    // well.
    if (linkActivated && (action.command || action.button == 2)) {
        // Ctrl+click beside a current tab opens in the background; Ctrl+Shift+click, or no current
        // tab, selects the new one.
        return {Plan::NewTab, false, !action.shift && hasCurrent};
    }
    if (!isWeb(*scheme)) {
        return {Plan::Allow};
    }
    return {Plan::MainChecks};
}

Checks mainFrameChecks(const std::string& url, const std::optional<std::string>& source,
                       const std::optional<std::string>& shownURL, bool userLoad, NavType type,
                       bool isRedirect, Tab& tab, const Guards& guards) {
    Checks checks;
    // The pass stays set here, so redirects that follow the passed load are let through as well.
    // The first load that is neither its address nor a redirect clears it below.
    if (tab.openOnce && (*tab.openOnce == url || isRedirect)) {
        tab.blockedURL.reset();
        checks.allow = true;
        checks.prepare = true;
        return checks;
    }
    tab.openOnce.reset();
    // This is the load of the blocked page put up by the ad branch below. It has to go through
    // before isAdPage sees the address again, or the page would be blocked in its turn; the mark
    // serves one load.
    if (tab.showingBlocked && *tab.showingBlocked == url) {
        tab.showingBlocked.reset();
        checks.allow = true;
        return checks;
    }
    if (guards.isAdPage && guards.isAdPage(url, source)) {
        checks.countAd = true;
        // With the address itself or the home page in view there is no other page to stay on, so
        // the blocked page is shown. Otherwise a load the user didn't ask for is just cancelled
        // and counted.
        const bool shown = shownURL && (*shownURL == url || HomePage::isHome(*shownURL));
        if (userLoad || shown) {
            checks.showBlocked = true;
            tab.blockedURL = url;
            tab.showingBlocked = url;
        }
        return checks;
    }
    // An empty guard function means no objection, as with isAdPage above.
    const auto verdict = guards.judgeRedirect
                             ? guards.judgeRedirect(url, source, tab, type, isRedirect)
                             : Guards::Verdict::Allow;
    switch (verdict) {
    case Guards::Verdict::Allow:
        tab.blockedURL.reset();
        checks.allow = true;
        checks.prepare = true;
        break;
    case Guards::Verdict::Block:
        // All flags stay false: the load is cancelled without a word, and blockedURL keeps its
        // value.
        break;
    case Guards::Verdict::Ask:
        checks.ask = true;
        break;
    }
    return checks;
}

ResponsePlan plan(const Response& response, bool hasTab) {
    const bool attachment =
        response.disposition && lower(*response.disposition).starts_with("attachment");
    // Playlist types such as "application/vnd.apple.mpegurl" are caught here, so they are offered
    // for download even when WebKit could show them.
    const bool hls = lower(response.mime.value_or("")).find("mpegurl") != std::string::npos;
    if (!response.mainFrame) {
        return ResponsePlan::Allow;
    }
    if (!attachment && !hls && response.canShow) {
        return ResponsePlan::Allow;
    }
    const auto scheme = response.url ? schemeOf(*response.url) : std::nullopt;
    // The prefix covers http and https. A blob or data address goes to WebKit's own download
    // instead of the offer, and so does a response without a tab.
    if (!scheme || !scheme->starts_with("http") || !hasTab) {
        return ResponsePlan::WebKitDownload;
    }
    return ResponsePlan::Offer;
}

} // namespace zezezir::NavigationPolicy
