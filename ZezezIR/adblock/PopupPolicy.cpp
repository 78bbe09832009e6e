/*
 * Decides on a new window through checks that run from the global preference to the opener site's
 * exception and then to signs of a recent click. The first check that applies settles the answer.
 */
#include "ZezezIR/adblock/PopupPolicy.h"

#include "ObletCore/adblock/Site.h"
#include "ObletCore/library/Prefs.h"
#include "ZezezIR/adblock/RedirectGuard.h"
#include "ZezezIR/adblock/SiteChoices.h"
#include "ZezezIR/app/Url.h"

namespace zezezir {

bool PopupPolicy::allows(const NavigationRequest& request, const Tab& opener, bool isPrivate,
                         Clock::time_point now) {
    if (!oblet::Prefs::shared().d().boolean(oblet::Prefs::kBlockPopups)) {
        return true;
    }
    const auto openerUrl = opener.url();
    const auto openerSite = oblet::Site::of(openerUrl ? Url::host(*openerUrl) : std::nullopt);
    // An opener without a recognised site cannot have an exception and goes on to the click
    // checks.
    if (openerSite && SiteChoices::allowsPopups(*openerSite, isPrivate)) {
        return true;
    }
    if (!request.url) {
        return false;
    }
    const std::string& target = *request.url;
    if (request.type == NavigationRequest::Type::LinkClicked ||
        opener.clicked(target, RedirectGuard::kClickWindow, now)) {
        return true;
    }
    if (target.empty() || target == "about:blank" ||
        oblet::Site::same(target,
                          openerUrl ? std::optional<std::string_view>(*openerUrl) : std::nullopt)) {
        // The click may have been on anything in the opener; with a 1.5 s window, 1.4 s passes and
        // exactly 1.5 s does not.
        return opener.lastClick && now - opener.lastClick->at < RedirectGuard::kClickWindow;
    }
    return false;
}

} // namespace zezezir
