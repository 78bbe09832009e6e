#pragma once

#include "ObletCore/library/LibraryDate.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace oblet {

// A tab the user closed, or that upkeep archived after it sat idle.
struct ArchivedTab {
    std::string url;
    std::string title;
    std::string space;      // id of the Space it belonged to
    Date at;                // when it was closed or archived
    bool automatic = false; // "auto" in the file: upkeep archived it

    bool operator==(const ArchivedTab&) const = default;

    // All five keys written always and required when reading.
    nlohmann::json toJSON() const;
    static std::optional<ArchivedTab> fromJSON(const nlohmann::json& json);
};

} // namespace oblet
