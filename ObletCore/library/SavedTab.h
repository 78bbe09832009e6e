#pragma once

#include "ObletCore/library/LibraryDate.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace oblet {

// One tab as kept across launches in "tabs.json".
struct SavedTab {
    std::string url;
    std::string title;
    std::string space; // id of its Space
    bool pinned = false;
    std::optional<std::string> pinnedURL; // the pinned page of a pinned tab
    std::optional<Date> lastActive;

    bool operator==(const SavedTab&) const = default;

    // "pinnedURL" and "lastActive" only when present.
    nlohmann::json toJSON() const;
    static std::optional<SavedTab> fromJSON(const nlohmann::json& json);
};

} // namespace oblet
