#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace oblet {

// One outgoing GET, ready for any HTTP client: no client type leaks in here.
struct HttpRequest {
    std::string url;
    // One value per name (names compare case-insensitively), in the order they were set.
    std::vector<std::pair<std::string, std::string>> headers;
    double timeout = 60; // seconds without any progress before the request fails
    double deadline = 0; // seconds the whole transfer may take, each hop anew; 0: no limit
    // A PEM file of the certificates that alone are trusted for https; empty: the
    // system's. Only test runs set it.
    std::string trustedCertificates;

    // Replaces an existing value of the same name, else appends.
    void setHeader(std::string_view name, std::string value);
    void removeHeader(std::string_view name);
    // None when the request has no such header.
    std::optional<std::string> header(std::string_view name) const;
};

} // namespace oblet
