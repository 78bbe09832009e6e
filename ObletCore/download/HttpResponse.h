#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace oblet {

// The head of one HTTP response: status and header fields in arrival order.
struct HttpResponse {
    int status = 0;
    std::string url; // the address that answered
    std::vector<std::pair<std::string, std::string>> headers;

    // All fields of that name, compared case-insensitively, joined by ", " (RFC 9110
    // section 5.3); none when absent.
    std::optional<std::string> header(std::string_view name) const;
};

} // namespace oblet
