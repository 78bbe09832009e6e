#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace oblet {

// A named group of tabs, optionally with its own website data store.
struct Space {
    std::string id; // "home" for the default Space, a UUID text for the user's
    std::string name;
    std::string symbol; // one of kSymbols
    std::optional<std::string>
        dataStore; // UUID text of its own data store; none shares the default

    static constexpr std::string_view kDefaultID = "home";
    // In the order the Space editor offers them.
    static constexpr std::array<std::string_view, 12> kSymbols = {
        "house.fill",         "briefcase.fill",      "star.fill",  "heart.fill",
        "book.fill",          "gamecontroller.fill", "cart.fill",  "music.note",
        "graduationcap.fill", "leaf.fill",           "flame.fill", "moon.fill"};

    bool operator==(const Space&) const = default;

    // "dataStore" only when there is one.
    nlohmann::json toJSON() const;
    static std::optional<Space> fromJSON(const nlohmann::json& json);
};

} // namespace oblet
