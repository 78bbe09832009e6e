/*
 * Builds one JSON rule and one digest from a set of sites, both by way of `normalized`, so neither
 * depends on the letter case in which a site was stored.
 */
#include "ObletCore/adblock/Allowance.h"

#include "ObletCore/adblock/RuleConverter.h"
#include "ObletCore/base/StableDigest.h"

#include <algorithm>
#include <cctype>

namespace oblet::Allowance {

namespace {

// Characters such as `*`, `^` or `|` would act as pattern syntax once the site stands inside
// "||site^", so only plain host characters pass.
bool isHostName(const std::string& site) {
    return !site.empty() && std::all_of(site.begin(), site.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '-' || c == '_' || c == '.';
    });
}

} // namespace

std::set<std::string> normalized(const std::set<std::string>& sites) {
    std::set<std::string> out;
    for (std::string site : sites) {
        std::transform(site.begin(), site.end(), site.begin(),
                       [](unsigned char c) { return char(std::tolower(c)); });
        if (!site.empty()) {
            // Sites that differ only in case fall together here: "A.com" and "a.com" leave one
            // entry.
            out.insert(std::move(site));
        }
    }
    return out;
}

std::optional<std::string> rule(const std::set<std::string>& sites) {
    std::string patterns;
    for (const std::string& site : normalized(sites)) {
        // The site and its subdomains, as a "||site^" pattern names them.
        const auto regex =
            isHostName(site) ? RuleConverter::regexFromPattern("||" + site + "^") : std::nullopt;
        if (regex) {
            patterns += (patterns.empty() ? "" : ",") + RuleConverter::jsonString(*regex);
        }
    }
    if (patterns.empty()) {
        return std::nullopt;
    }
    // The patterns go in without quotes of their own because `jsonString` has already made each a
    // JSON string.
    return R"({"trigger":{"url-filter":".*","if-top-url":[)" + patterns +
           R"(]},"action":{"type":"ignore-previous-rules"}})";
}

std::string suffix(const std::set<std::string>& sites) {
    const auto lowered = normalized(sites);
    return lowered.empty() ? "" : "+a" + StableDigest::fnv1a(lowered, ',');
}

} // namespace oblet::Allowance
