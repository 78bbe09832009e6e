#pragma once

#include "tests/support/TestHttpServer.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A plain libcurl easy client for tests of the test servers themselves (and for any
// test that needs to poke a server independently of the code under test).
namespace oblet::test {

enum class Redirects { Stay, Follow };
enum class Cookies { Off, On };  // On: curl's in-memory cookie engine
enum class KeepBody { Yes, No }; // No: count the bytes, keep none

struct FetchOptions {
    std::string method = "GET"; // "HEAD" asks for headers only
    HeaderList headers;         // extra request headers
    Redirects redirects = Redirects::Stay;
    Cookies cookies = Cookies::Off;
    KeepBody keepBody = KeepBody::Yes;
    // Sees every body piece with its offset in this response.
    std::function<void(std::string_view piece, std::uint64_t offset)> onData;
};

struct Fetched {
    int curlCode = 0; // CURLcode; 0 when the transfer completed
    std::string curlError;
    long status = 0;
    HeaderList headers; // of the last response only
    std::string body;
    std::uint64_t bodyBytes = 0; // received, kept or not
    long redirectCount = 0;

    // The first header of the last response with this name (case-insensitive).
    std::optional<std::string> header(std::string_view name) const;
};

Fetched fetch(const std::string& url, const FetchOptions& options = {});

// Fetches the URLs in order on one easy handle, so keep-alive can reuse a connection.
std::vector<Fetched> fetchInTurn(const std::vector<std::string>& urls,
                                 const FetchOptions& options = {});

} // namespace oblet::test
