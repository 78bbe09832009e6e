#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace oblet {

// The user's own CSS and JavaScript for one site and its subdomains.
struct Boost {
    std::string id;
    std::string name;
    std::string site; // bare lowercase host
    std::string css;
    std::string js;
    bool enabled = true;

    // Stores `site` cleaned; reading JSON keeps it as written.
    static Boost make(std::string id, std::string name, std::string_view site, std::string css,
                      std::string js, bool enabled);

    bool operator==(const Boost&) const = default;

    // The bare host of what the user typed: trimmed, lowercased, without scheme, path,
    // port and one leading "www.".
    static std::string clean(std::string_view text);

    // Enabled, with a site, and the host (lowercased) is the site or below it.
    bool appliesTo(std::string_view host) const;

    // The Boosts that apply to the host, in list order.
    static std::vector<Boost> matching(const std::vector<Boost>& boosts, std::string_view host);

    // All six keys written always and required when reading.
    nlohmann::json toJSON() const;
    static std::optional<Boost> fromJSON(const nlohmann::json& json);
};

} // namespace oblet
