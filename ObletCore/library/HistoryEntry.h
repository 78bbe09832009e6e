#pragma once

#include "ObletCore/library/LibraryDate.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace oblet {

// One visited page in the history; its address (exact text) is its identity.
struct HistoryEntry {
    std::string url;
    std::string title;
    std::int64_t visits = 1; // at least 1
    Date last;               // the latest visit

    bool operator==(const HistoryEntry&) const = default;

    // "url", "title", "visits", "last"; all four required when reading. A visit count
    // below 1 reads as 1.
    nlohmann::json toJSON() const;
    static std::optional<HistoryEntry> fromJSON(const nlohmann::json& json);
};

} // namespace oblet
