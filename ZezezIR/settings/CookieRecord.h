#pragma once

#include "ObletCore/library/LibraryDate.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zezezir {

// When each cookie of one session was last set, as far as the app has seen it. WebKit's
// ranged clear keeps every cookie, so a ranged clear deletes the cookies this record
// says were set in the range. A cookie is told apart by name, domain and path; a change of
// its value or expiry counts as setting it again. Cookies the record has never seen when
// it starts watching count as old (set before any range). Widget-free.
class CookieRecord final {
public:
    struct Cookie {
        std::string name;
        std::string domain;
        std::string path;
        std::string value;
        std::optional<std::int64_t> expires; // Unix seconds; none: ends with the session
        bool operator==(const Cookie&) const = default;
    };

    CookieRecord() = default;
    // Reads the record kept in the file; an unreadable or missing file starts empty.
    static CookieRecord load(const std::filesystem::path& file);
    bool save(const std::filesystem::path& file) const;

    // Compares the session's cookies now with those last seen: a cookie new or changed
    // since is set `at`; a cookie gone is forgotten. On the first update after the record
    // was made or loaded, cookies it doesn't know count as old. True when it changed.
    bool update(const std::vector<Cookie>& cookies, oblet::Date at);
    // Of `cookies`, those the record says were set at or after `since`.
    std::vector<Cookie> setSince(const std::vector<Cookie>& cookies, oblet::Date since) const;
    // When the cookie was last set; none when unknown, the epoch for an old one.
    std::optional<oblet::Date> setAt(const Cookie& cookie) const;

    nlohmann::json toJSON() const;

private:
    struct Seen {
        std::string value;
        std::optional<std::int64_t> expires;
        oblet::Date at; // the epoch: before the record started
    };
    static std::string key(const Cookie& cookie);

    std::map<std::string, Seen> seen;
    bool started = false; // an update has run since the record was made or loaded
};

} // namespace zezezir
