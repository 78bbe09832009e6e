#pragma once

#include <string>

namespace oblet::test {

// A whole 1x1 grey PNG, for an image a test page shows. A body that does not decode is no
// stand-in: WebKit drops an image that failed to decode from its memory cache, so when the
// preloader fetched it while a script held the parser back, the <img> asks for it again,
// and a count of the page's requests then depends on which came first.
inline std::string pageImagePng() {
    static const char kPng[] =
        "\x89PNG\r\n\x1a\n"
        "\x00\x00\x00\x0dIHDR\x00\x00\x00\x01\x00\x00\x00\x01\x08\x00\x00\x00\x00\x3a\x7e\x9b\x55"
        "\x00\x00\x00\x0aIDAT\x78\x9c\x63\x60\x00\x00\x00\x02\x00\x01\x48\xaf\xa4\x71"
        "\x00\x00\x00\x00IEND\xae\x42\x60\x82";
    return std::string(kPng, sizeof kPng - 1);
}

} // namespace oblet::test
