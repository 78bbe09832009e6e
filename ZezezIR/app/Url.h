#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zezezir::Url {

// An absolute URL as RFC 3986 reads it, with the pieces the browser asks about. The
// text itself is kept as given: WebKit normalises what it loads.
struct Parts {
    std::string text;
    std::string scheme;              // lower case
    std::optional<std::string> host; // as written (case kept); none without an authority or
                                     // with an empty one
};

// None when the text has no scheme, holds white space or control characters, or does not
// parse (bad port, bad escape, unclosed IPv6 literal).
std::optional<Parts> parse(std::string_view text);

// The host of a URL text as written, none when it has none (see Parts::host).
std::optional<std::string> host(std::string_view text);

// The first query item's value of that name, decoded as an HTML form sends it ("+" is a
// space, then percent escapes); none when there is no such item or it has no "=".
std::optional<std::string> queryItem(std::string_view url, std::string_view name);

} // namespace zezezir::Url
