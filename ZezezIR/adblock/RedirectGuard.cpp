/*
 * Decides whether a navigation may leave the current site, and words and applies the question put
 * to the user. judge() runs from cheap exits to site comparisons, and its state lives in the tab:
 * guardUntil marks how long server redirects are still judged, redirectsRefused holds the sites
 * turned down. After an Ask, sheet() supplies the texts and answered() turns the reply into a
 * stored permission, a load or a refusal that later judge() calls read.
 */
#include "ZezezIR/adblock/RedirectGuard.h"

#include "ObletCore/adblock/Site.h"
#include "ObletCore/library/Prefs.h"
#include "ZezezIR/adblock/SiteChoices.h"
#include "ZezezIR/app/Url.h"
#include "ZezezIR/window/BrowserWebView.h"

#include <webkit/webkit.h>

namespace zezezir {

namespace {

// Covers both http and https; a missing or unparsable address counts as not web.
bool isWeb(const std::optional<std::string>& url) {
    auto parts = url ? Url::parse(*url) : std::nullopt;
    return parts && parts->scheme.starts_with("http");
}

std::optional<std::string> siteOf(const std::optional<std::string>& url) {
    return oblet::Site::of(url ? Url::host(*url) : std::nullopt);
}

// The site of the page the tab would go back to; none inside when the item has no site,
// none outside when there is no back item.
std::optional<std::optional<std::string>> backSite(const Tab& tab) {
    auto web = tab.webIfLoaded();
    if (!web) {
        return std::nullopt;
    }
    WebKitBackForwardList* list = webkit_web_view_get_back_forward_list(web->view());
    WebKitBackForwardListItem* item = list ? webkit_back_forward_list_get_back_item(list) : nullptr;
    if (!item) {
        return std::nullopt;
    }
    const char* uri = webkit_back_forward_list_item_get_uri(item);
    return siteOf(uri ? std::optional<std::string>(uri) : std::nullopt);
}

} // namespace

RedirectGuard::Verdict RedirectGuard::judge(const NavigationRequest& request,
                                            const std::optional<std::string>& source, Tab& tab,
                                            bool isRedirect, bool isPrivate,
                                            Clock::time_point now) {
    if (!oblet::Prefs::shared().d().boolean(oblet::Prefs::kAskBeforeLeavingSite)) {
        return Verdict::Allow;
    }
    if (!isWeb(request.url)) {
        return Verdict::Allow;
    }
    const std::string& target = *request.url;
    // Closing the window here lets the server redirects of this load through, since their time is
    // then later than guardUntil.
    if (tab.trustedLoad) {
        tab.guardUntil = Clock::time_point::min();
        return Verdict::Allow;
    }
    if (!isRedirect) {
        // A click reported from an invisible link is not taken as the user's.
        const bool userClick =
            request.type == NavigationRequest::Type::LinkClicked ||
            (tab.clicked(target, kClickWindow, now) && tab.lastClick && tab.lastClick->visible);
        if (userClick) {
            tab.guardUntil = Clock::time_point::min();
            return Verdict::Allow;
        }
        if (request.type == NavigationRequest::Type::BackForward ||
            request.type == NavigationRequest::Type::Reload) {
            return Verdict::Allow;
        }
        // Opened before the source is looked at, so redirects of this navigation are judged too.
        // Started at second 100, it covers a redirect at 112, while one at 116 is allowed.
        tab.guardUntil = now + kGuardWindow;
    } else if (now > tab.guardUntil) {
        return Verdict::Allow;
    }
    if (!isWeb(source)) {
        return Verdict::Allow;
    }
    if (tab.blockedURL) {
        return Verdict::Allow;
    }
    const auto sourceSite = siteOf(source);
    const auto targetSite = siteOf(target);
    // With registrable domains, a.example.org to b.example.org is one site and passes. A target
    // without a site differs from a source that has one, so it goes on to the checks below.
    if (!sourceSite || sourceSite == targetSite) {
        return Verdict::Allow;
    }
    if (SiteChoices::allowsRedirects(*sourceSite, isPrivate)) {
        return Verdict::Allow;
    }
    // The outer optional says whether a back item exists, the inner one whether it has a site, so
    // a missing back item can't match a target without a site.
    if (auto back = backSite(tab); back && *back == targetSite) {
        return Verdict::Allow; // a return to where the user came from
    }
    tab.guardUntil = Clock::time_point::min();
    // Has to come before the lookup below, which dereferences the site.
    if (!targetSite) {
        return Verdict::Ask;
    }
    // dialogOpen is static, so a sheet up for one tab also blocks here for other tabs.
    if (tab.redirectsRefused.contains(*targetSite) || dialogOpen) {
        return Verdict::Block;
    }
    return Verdict::Ask;
}

std::optional<RedirectGuard::Sheet> RedirectGuard::sheet(const std::optional<std::string>& source,
                                                         const std::string& target) {
    const auto sourceSite = siteOf(source);
    if (!sourceSite) {
        return std::nullopt;
    }
    const auto host = Url::host(target);
    // A target without a host is shown as its whole address.
    return Sheet{"Leave this site?",
                 *sourceSite + " wants to send you to " + host.value_or(target) + "."};
}

void RedirectGuard::answered(Answer answer, const std::optional<std::string>& source,
                             const std::string& target, Tab& tab, bool isPrivate,
                             const std::function<void()>& open) {
    const auto sourceSite = siteOf(source);
    switch (answer) {
    case Answer::AlwaysAllow:
        if (sourceSite) {
            // Stored before the load starts, so judge() finds the permission from then on.
            SiteChoices::setRedirects(*sourceSite, true, isPrivate);
        }
        open();
        break;
    // The source must have a site, or two missing sites would compare as equal.
    case Answer::Open:
        // The tab may have gone elsewhere while the sheet was up. Its committed page counts:
        // the view's address may still name the load that was just stopped.
        if (sourceSite && siteOf(tab.committedURL ? tab.committedURL : tab.url()) == sourceSite) {
            open();
        }
        break;
    case Answer::Stay:
        // A target without a site leaves nothing to remember, so it can be asked about again.
        if (auto targetSite = siteOf(target)) {
            tab.redirectsRefused.insert(*targetSite);
        }
        break;
    }
}

} // namespace zezezir
