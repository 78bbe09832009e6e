#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace oblet {

// One cookie of a website data store, as the application hands it to a download.
// Never stored by us, so it has no file coding.
struct HttpCookie {
    std::string name;
    std::string value;
    // Lower or mixed case; a leading "." lets subdomains have it too, none means this
    // exact host only.
    std::string domain;
    std::string path; // empty counts as "/"
    bool secure = false;
    std::optional<std::chrono::system_clock::time_point> expires; // none: a session cookie
};

} // namespace oblet
