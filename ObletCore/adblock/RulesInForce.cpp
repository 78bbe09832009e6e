/*
 * Compares two snapshots of the content rules by set difference, and keeps a snapshot on disk as
 * one JSON object.
 */
#include "ObletCore/adblock/RulesInForce.h"

#include "ObletCore/base/AtomicFile.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace oblet {

namespace {

// Some member of `these` that `those` lacks.
bool hasOneMore(const std::set<std::string>& these, const std::set<std::string>& those) {
    return std::any_of(these.begin(), these.end(),
                       [&](const std::string& item) { return !those.contains(item); });
}

} // namespace

bool RulesInForce::blocksMoreThan(const RulesInForce& before) const {
    if (!blocking) {
        return false;
    }
    if (!before.blocking) {
        return true;
    }
    // The differences run in opposite directions: a site gone from the allow list blocks more, and
    // so does a list newly present. Going from "a@1" to "a@2" gives true, since `before` lacks
    // "a@2"; dropping "b@1" gives false.
    return hasOneMore(before.allowedSites, allowedSites) || hasOneMore(lists, before.lists);
}

void to_json(nlohmann::json& json, const RulesInForce& rules) {
    json = {
        {"blocking", rules.blocking}, {"allowedSites", rules.allowedSites}, {"lists", rules.lists}};
}

void from_json(const nlohmann::json& json, RulesInForce& rules) {
    // `at` throws on a missing key and `get_to` on a wrong type, so read() gives none for a
    // partial object instead of filling in defaults.
    json.at("blocking").get_to(rules.blocking);
    json.at("allowedSites").get_to(rules.allowedSites);
    json.at("lists").get_to(rules.lists);
}

std::optional<RulesInForce> RulesInForce::read(const std::filesystem::path& file) {
    const auto text = AtomicFile::read(file);
    if (!text) {
        return std::nullopt;
    }
    try {
        return nlohmann::json::parse(*text).get<RulesInForce>();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

bool RulesInForce::write(const std::filesystem::path& file) const {
    return AtomicFile::write(file, nlohmann::json(*this).dump());
}

} // namespace oblet
