/*
 * Decides what the Boosts form shows and says, as plain functions over values that touch neither
 * widgets nor the store's contents. A request is first turned into a Boost to edit, and the fields
 * then become a new Boost under the same id. That id is what ties a draft to its row and tells a
 * saved Boost from a new one.
 */
#include "ZezezIR/boosts/BoostForm.h"

#include "ObletCore/library/Boosts.h"

#include <algorithm>

namespace zezezir::BoostForm {

oblet::Boost choose(const std::vector<oblet::Boost>& all, const std::optional<std::string>& site,
                    const std::optional<oblet::Boost>& editing) {
    // A requested site wins over the Boost being edited, which is ignored here even when no Boost
    // exists for the site yet.
    if (site) {
        const auto matching = oblet::Boost::matching(all, *site);
        if (!matching.empty()) {
            return matching.front();
        }
        const std::string cleaned = oblet::Boost::clean(*site);
        auto same = std::find_if(all.begin(), all.end(),
                                 [&](const oblet::Boost& boost) { return boost.site == cleaned; });
        return same != all.end() ? *same : oblet::Boosts::blank(cleaned);
    }
    if (editing) {
        return *editing;
    }
    return all.empty() ? oblet::Boosts::blank("") : all.front();
}

oblet::Boost draft(const oblet::Boost& editing, const Fields& fields) {
    std::string_view name = fields.name;
    const auto first = name.find_first_not_of(" \t");
    // For "  Dark mode " first is 2 and the last kept character is at 10, so 9 characters remain.
    // A blank name needs its own case, as substr from npos would throw.
    name = first == std::string_view::npos
               ? std::string_view()
               : name.substr(first, name.find_last_not_of(" \t") - first + 1);
    return oblet::Boost::make(editing.id, std::string(name), fields.site, fields.css, fields.js,
                              fields.enabled);
}

bool acceptsSite(std::string_view site) {
    // "a.b" passes, while "" and "intranet" are refused.
    return !site.empty() && (site.find('.') != std::string_view::npos || site == "localhost");
}

std::string enterSiteStatus() {
    std::string status = "Enter the site, like ";
    status += kExampleSite;
    return status;
}

std::string savedStatus(std::string_view site) {
    return "Saved. Open pages of " + std::string(site) + " reloaded.";
}

std::string shownStatus(const std::vector<oblet::Boost>& all, const oblet::Boost& boost) {
    return indexOf(all, boost.id) ? std::string() : kNewStatus;
}

std::optional<std::size_t> indexOf(const std::vector<oblet::Boost>& all, std::string_view id) {
    auto it = std::find_if(all.begin(), all.end(),
                           [&](const oblet::Boost& boost) { return boost.id == id; });
    return it == all.end() ? std::nullopt : std::optional<std::size_t>(it - all.begin());
}

std::string rowLabel(const oblet::Boost& boost) {
    return (boost.name.empty() ? boost.site : boost.name) + (boost.enabled ? "" : " (off)");
}

} // namespace zezezir::BoostForm
