#pragma once

#include "ObletCore/library/LibraryDate.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace oblet {

struct Bookmark {
    std::string url; // as bookmarked, not normalised
    std::string title;
    std::string folder; // folder path from an import ("Bar/News"); empty otherwise
    Date added;

    bool operator==(const Bookmark&) const = default;

    // "url", "title", "folder", "added"; all four required when reading.
    nlohmann::json toJSON() const;
    static std::optional<Bookmark> fromJSON(const nlohmann::json& json);
};

} // namespace oblet
