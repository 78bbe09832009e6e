#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace oblet {

// The parts of an absolute URL (RFC 3986) that the HTTP rules read.
struct HttpUrl {
    struct QueryItem {
        std::string name;                 // percent-decoded
        std::optional<std::string> value; // percent-decoded; none when the item has no "="
    };

    std::string scheme; // lower case
    std::string host;   // lower case, without the brackets of an IPv6 literal
    std::string port;   // the scheme's default when the URL names none
    std::string path;   // as written (percent-encoded); "/" when empty
    std::string query;  // as written, without "?"; empty when none

    // None when the text isn't an absolute URL with a scheme.
    static std::optional<HttpUrl> parse(std::string_view text);
    // `reference` (absolute, or relative to `base`) as an absolute URL; none when either
    // can't be read.
    static std::optional<std::string> resolve(std::string_view base, std::string_view reference);
    // The "&"-separated items of a query, split at the first "=" and percent-decoded
    // ("+" stays "+"), in order.
    static std::vector<QueryItem> queryItems(std::string_view query);
};

} // namespace oblet
