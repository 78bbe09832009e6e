/*
 * Remembers the value, expiry and time of setting of each cookie, and answers which cookies were
 * set since a given date. `update` compares a full list of cookies with the remembered one and
 * replaces it, so `setAt` and `setSince` speak for the latest list passed in. The map goes to and
 * from a JSON object, but `started` is not saved: the first `update` after `load` is a first look
 * again.
 */
#include "ZezezIR/settings/CookieRecord.h"

#include "ObletCore/base/AtomicFile.h"

#include <fstream>
#include <sstream>

namespace zezezir {

std::string CookieRecord::key(const Cookie& cookie) {
    // Value and expiry stay out of the key, so a cookie set again still finds its earlier entry
    // and can be compared with it.
    return cookie.name + '\t' + cookie.domain + '\t' + cookie.path;
}

CookieRecord CookieRecord::load(const std::filesystem::path& file) {
    CookieRecord record;
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return record;
    }
    std::stringstream text;
    text << in.rdbuf();
    // With exceptions turned off, malformed text gives a discarded value, which is not an object
    // and so ends in the empty record below.
    const auto json = nlohmann::json::parse(text.str(), nullptr, false);
    if (!json.is_object()) {
        return record;
    }
    for (const auto& [name, entry] : json.items()) {
        if (!entry.is_object() || !entry.contains("at") || !entry["at"].is_number() ||
            !entry.contains("value") || !entry["value"].is_string()) {
            continue; // one bad entry costs only itself: that cookie counts as old
        }
        Seen seen{entry["value"].get<std::string>(), std::nullopt,
                  oblet::LibraryDate::fromSeconds(entry["at"].get<double>())};
        if (entry.contains("expires") && entry["expires"].is_number_integer()) {
            seen.expires = entry["expires"].get<std::int64_t>();
        }
        record.seen.emplace(name, std::move(seen));
    }
    return record;
}

nlohmann::json CookieRecord::toJSON() const {
    nlohmann::json json = nlohmann::json::object();
    for (const auto& [name, entry] : seen) {
        nlohmann::json item = {{"value", entry.value},
                               {"at", oblet::LibraryDate::toSeconds(entry.at)}};
        if (entry.expires) {
            item["expires"] = *entry.expires;
        }
        json[name] = std::move(item);
    }
    return json;
}

bool CookieRecord::save(const std::filesystem::path& file) const {
    return oblet::AtomicFile::write(file, toJSON().dump());
}

bool CookieRecord::update(const std::vector<Cookie>& cookies, oblet::Date at) {
    const oblet::Date old{};
    const bool first = !started;
    started = true;
    std::map<std::string, Seen> next;
    bool changed = false;
    for (const auto& cookie : cookies) {
        const std::string name = key(cookie);
        auto known = seen.find(name);
        if (known != seen.end() && known->second.value == cookie.value &&
            known->second.expires == cookie.expires) {
            next.emplace(name, known->second);
            continue;
        }
        // Unknown on the first look: it was there before the record watched.
        const bool before = first && known == seen.end();
        // Example: the record holds A, and the first look finds A with a new value and an unknown
        // B. A gets `at`, B gets the epoch; a C first seen on the second look gets `at`.
        next.emplace(name, Seen{cookie.value, cookie.expires, before ? old : at});
        changed = true;
    }
    // Catches cookies that only disappeared: two remembered and one left, unchanged, gives 1 != 2.
    // A new cookie replacing a lost one keeps the size equal but has already set the flag.
    changed = changed || next.size() != seen.size();
    seen = std::move(next);
    return changed;
}

std::optional<oblet::Date> CookieRecord::setAt(const Cookie& cookie) const {
    auto known = seen.find(key(cookie));
    if (known == seen.end()) {
        return std::nullopt;
    }
    return known->second.at;
}

std::vector<CookieRecord::Cookie> CookieRecord::setSince(const std::vector<Cookie>& cookies,
                                                         oblet::Date since) const {
    std::vector<Cookie> found;
    for (const auto& cookie : cookies) {
        auto at = setAt(cookie);
        // The bound is inclusive, and a cookie without an entry is left out.
        if (at && *at >= since) {
            found.push_back(cookie);
        }
    }
    return found;
}

} // namespace zezezir
