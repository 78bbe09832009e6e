#pragma once

#include <string>

namespace oblet::test {

// A page for the test server: the title tests wait for, and a body without margins, so what
// it shows first lies at the page's top-left corner, where tests click. `bodyStyle` adds to
// the body's style ("background:#333").
inline std::string htmlPage(const std::string& title, const std::string& body = "",
                            const std::string& bodyStyle = "") {
    return "<!doctype html><html><head><title>" + title + "</title></head><body style=\"margin:0;" +
           bodyStyle + "\">" + body + "</body></html>";
}

} // namespace oblet::test
