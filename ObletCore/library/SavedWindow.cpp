/*
 * Turns one window's saved state into JSON and back. Reading builds the tab list from "tabs", or
 * from "urls" when that field is not found, and gives up on the whole window at the first bad
 * element. The selected index passes through the same clamp in both directions, which on reading
 * has to wait until the tabs are counted.
 */
#include "ObletCore/library/SavedWindow.h"

#include "ObletCore/library/JsonReader.h"
#include "ObletCore/library/Space.h"

#include <algorithm>

namespace oblet {

int SavedWindow::clampSelected(std::int64_t selected, std::size_t tabCount) {
    // No tabs has to be handled first, since the upper bound below would then be -1. With 3 tabs,
    // 7 gives 2 and -4 gives 0.
    if (tabCount == 0 || selected < 0) {
        return 0;
    }
    // Compared in 64 bits, so that a huge stored number is cut to the last index before it is
    // narrowed to int.
    return static_cast<int>(
        std::min<std::int64_t>(selected, static_cast<std::int64_t>(tabCount) - 1));
}

nlohmann::json SavedWindow::toJSON() const {
    auto list = nlohmann::json::array();
    for (const auto& tab : tabs) {
        list.push_back(tab.toJSON());
    }
    return {{"tabs", std::move(list)},
            {"selected", clampSelected(selected, tabs.size())},
            {"space", space}};
}

std::optional<SavedWindow> SavedWindow::fromJSON(const nlohmann::json& json) {
    JsonReader in(json);
    SavedWindow out;
    auto selected = in.optionalInteger("selected").value_or(0);
    out.space = in.optionalString("space").value_or(std::string(Space::kDefaultID));
    if (const auto* tabs = in.field("tabs")) {
        if (!tabs->is_array()) {
            return std::nullopt;
        }
        for (const auto& element : *tabs) {
            auto tab = SavedTab::fromJSON(element);
            if (!tab) {
                return std::nullopt;
            }
            out.tabs.push_back(std::move(*tab));
        }
    } else if (const auto* urls = in.field("urls")) {
        if (!urls->is_array()) {
            return std::nullopt;
        }
        for (const auto& url : *urls) {
            if (!url.is_string()) {
                return std::nullopt;
            }
            out.tabs.push_back(SavedTab{url.get<std::string>(), "", std::string(Space::kDefaultID),
                                        false, std::nullopt, std::nullopt});
        }
    }
    // A wrong type in "selected" or "space" surfaces only here, because value_or() has already put
    // a default in its place.
    if (!in.ok()) {
        return std::nullopt;
    }
    out.selected = clampSelected(selected, out.tabs.size());
    return out;
}

} // namespace oblet
