#pragma once

#include "tests/support/TestHttpServer.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

// What a Route serves at a given content version: which bytes, and the validators
// that name them. Shared by TestHttpServer's sending side and its expectedBytes.
namespace oblet::test::RouteContent {

struct Selected {
    const Body* body = nullptr; // points into the route
    std::uint64_t seed = 0;     // pattern seed for this version
};

Selected at(const Route& route, int version);

// Body size in bytes; none when a file body cannot be read.
std::optional<std::uint64_t> size(const Selected& content);

// Fills `out` with bytes from `offset` (within the body); `fileFd` is an open
// descriptor of a file body, ignored for the others. False when a read fails.
bool read(const Selected& content, int fileFd, std::uint64_t offset, std::span<char> out);

// ETag header value; empty when the route sends none.
std::string etag(const Route& route, const std::string& path, int version);
// Last-Modified header value (IMF-fixdate, RFC 9110 §5.6.7); empty without one.
std::string lastModified(const Route& route, int version);

// IMF-fixdate of a time.
std::string httpDate(std::chrono::sys_seconds time);

} // namespace oblet::test::RouteContent
