#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// "The same site": a host's registrable domain by the Public Suffix List's rules
// (https://publicsuffix.org/list/, its "Algorithm" section). Until a full list is
// loaded, a built-in list of common suffixes serves. Every call may run on any thread.
//
// International names: rules and hosts are compared in their ASCII (punycode, RFC 3492)
// form, so a host given in Unicode yields its site in punycode, as URL hosts are.
namespace oblet::Site {

// The registrable domain of `host`, lower case; a public suffix is its own site, an
// IP address or a single-label host comes back as it is. None for no or empty host.
std::optional<std::string> of(std::optional<std::string_view> host);

// `of` the host of an absolute URL; none when the URL has no host or doesn't parse.
std::optional<std::string> ofUrl(std::optional<std::string_view> url);

// True when both URLs have a site and it is the same.
bool same(std::optional<std::string_view> urlA, std::optional<std::string_view> urlB);

// True when `host` is `site` or one of its subdomains (case-insensitive).
bool hostIsIn(std::string_view host, std::string_view site);

// Replaces every rule with those in the text of a Public Suffix List file.
void load(std::string_view listText);

// Loads the list file at `path`; false (and the rules unchanged) when it can't be read.
bool loadFile(const std::filesystem::path& path);

// Where the system keeps the list ("publicsuffix/public_suffix_list.dat" under the XDG
// system data folders); none when it has none.
std::optional<std::filesystem::path> systemListPath();

// Back to the built-in suffixes (for a fresh start in tests).
void useBuiltInRules();

} // namespace oblet::Site
