#pragma once

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <optional>
#include <set>
#include <string>

namespace oblet {

// What the content rules let through at one moment, as far as it matters to what a page
// loaded then could leave behind in a persistent session's disk cache: whether blocking
// is on, the sites of the stored allow list (private windows keep no disk cache), and the
// filter lists in force, each as "<list id>@<version>" (a version names one set of rules).
struct RulesInForce {
    bool blocking = true;
    std::set<std::string> allowedSites; // lower case
    std::set<std::string> lists;

    // Whether these rules block something that `before` let through: blocking came back
    // on, a site left the allow list, or a list (or a new version of one) came into force.
    // A list that only left blocks less; a version that only changed name counts, as the
    // rules behind it can't be told apart.
    bool blocksMoreThan(const RulesInForce& before) const;

    // The rules a file holds; none when it is missing or unreadable.
    static std::optional<RulesInForce> read(const std::filesystem::path& file);
    // Written atomically; false when it could not be.
    bool write(const std::filesystem::path& file) const;

    bool operator==(const RulesInForce&) const = default;
};

void to_json(nlohmann::json& json, const RulesInForce& rules);
void from_json(const nlohmann::json& json, RulesInForce& rules);

} // namespace oblet
