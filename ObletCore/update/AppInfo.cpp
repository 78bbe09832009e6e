/*
 * Reads and writes the small JSON file that identifies a bundle. read() passes the file's text to
 * decode(), write() stores what encode() produces, and buildNumber() interprets the build text
 * only when asked, so a decoded value may still have no usable number.
 */
#include "ObletCore/update/AppInfo.h"

#include "ObletCore/base/AtomicFile.h"

#include <charconv>
#include <nlohmann/json.hpp>

namespace oblet {

std::optional<std::int64_t> AppInfo::buildNumber() const {
    std::string_view text = build;
    // from_chars accepts a leading "-" but no "+", so the plus is stripped here; "+12" gives 12,
    // while "+-12" must be refused by hand.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') {
            return std::nullopt;
        }
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be consumed, and a number too large for 64 bits counts as an error.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::optional<AppInfo> AppInfo::decode(std::string_view text) {
    // With exceptions off, bad JSON yields a discarded value, which is not an object.
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (!json.is_object()) {
        return std::nullopt;
    }
    AppInfo info;
    for (auto [key, field] :
         {std::pair{"identifier", &info.identifier}, std::pair{"version", &info.version},
          std::pair{"build", &info.build}}) {
        const auto it = json.find(key);
        if (it == json.end() || !it->is_string()) {
            return std::nullopt;
        }
        *field = it->get<std::string>();
    }
    return info;
}

std::optional<AppInfo> AppInfo::read(const std::filesystem::path& bundle) {
    const auto text = AtomicFile::read(bundle / kFileName);
    return text ? decode(*text) : std::nullopt;
}

std::string AppInfo::encode() const {
    // The ordered type writes the keys in the order they are set here.
    nlohmann::ordered_json json;
    json["identifier"] = identifier;
    json["version"] = version;
    json["build"] = build;
    return json.dump(2) + "\n";
}

bool AppInfo::write(const std::filesystem::path& bundle) const {
    return AtomicFile::write(bundle / kFileName, encode());
}

} // namespace oblet
