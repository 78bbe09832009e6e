#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace oblet {

// One cookie of a website data store, as the app hands them to a download.
struct HttpCookie {
    std::string name;
    std::string value;
    std::string domain; // a leading "." means the domain and its subdomains
    std::string path;
    bool isSecure = false;
    std::optional<std::chrono::system_clock::time_point> expires; // none: session cookie
};

} // namespace oblet
