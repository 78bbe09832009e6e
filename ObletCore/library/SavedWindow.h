#pragma once

#include "ObletCore/library/SavedTab.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace oblet {

// One browser window as kept across launches in "tabs.json".
struct SavedWindow {
    std::vector<SavedTab> tabs; // display order
    int selected = 0;           // index into tabs; kept within them
    std::string space = "home"; // id of the Space the window shows

    bool operator==(const SavedWindow&) const = default;

    nlohmann::json toJSON() const;
    // Lenient where the others are strict: a missing "selected" is 0, a missing "space"
    // is "home", and without "tabs" the legacy "urls" list gives tabs in Space "home".
    // A value of the wrong type still fails. "selected" is clamped to the tabs read.
    static std::optional<SavedWindow> fromJSON(const nlohmann::json& json);

    // `selected` within 0..<tabs.size() (0 without tabs).
    static int clampSelected(std::int64_t selected, std::size_t tabCount);
};

} // namespace oblet
