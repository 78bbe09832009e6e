/*
 * Reads and changes the sites that may open pop-ups or redirect elsewhere. The private flag picks
 * where a change goes: the static in-memory sets, or the lists in the preferences.
 */
#include "ZezezIR/adblock/SiteChoices.h"

#include "ObletCore/library/Prefs.h"

namespace zezezir {

namespace {

// Both directions can be repeated without harm: adding a present site or removing an absent one
// changes nothing.
void change(std::set<std::string>& sites, const std::string& site, bool allowed) {
    if (allowed) {
        sites.insert(site);
    } else {
        sites.erase(site);
    }
}

} // namespace

void SiteChoices::setPopups(const std::string& site, bool allowed, bool isPrivate) {
    if (isPrivate) {
        change(privatePopups, site, allowed);
        return;
    }
    auto& prefs = oblet::Prefs::shared();
    // A copy is changed and handed back whole, since changing the copy alone stores nothing.
    auto sites = prefs.popupSites();
    change(sites, site, allowed);
    prefs.setPopupSites(sites);
}

void SiteChoices::setRedirects(const std::string& site, bool allowed, bool isPrivate) {
    if (isPrivate) {
        change(privateRedirects, site, allowed);
        return;
    }
    auto& prefs = oblet::Prefs::shared();
    auto sites = prefs.redirectSites();
    change(sites, site, allowed);
    prefs.setRedirectSites(sites);
}

bool SiteChoices::allowsPopups(const std::string& site, bool isPrivate) {
    // The stored list counts in private windows too, so removing a site there takes away only a
    // private permission; one stored for normal windows still applies.
    return oblet::Prefs::shared().popupSites().contains(site) ||
           (isPrivate && privatePopups.contains(site));
}

bool SiteChoices::allowsRedirects(const std::string& site, bool isPrivate) {
    return oblet::Prefs::shared().redirectSites().contains(site) ||
           (isPrivate && privateRedirects.contains(site));
}

void SiteChoices::discardPrivate() {
    privatePopups.clear();
    privateRedirects.clear();
}

} // namespace zezezir
