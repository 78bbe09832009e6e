#pragma once

#include "tests/support/TestHttpServer.h"

#include <span>
#include <string>
#include <string_view>

// HTTP/1.1 message framing for TestHttpServer (RFC 9112): reading a request off a
// socket, writing a status line and headers.
namespace oblet::test::HttpWire {

enum class ReadStatus {
    Complete,    // `request` holds the next request
    Closed,      // the peer closed or the socket failed before a whole request
    Malformed,   // answer 400 and close
    Unsupported, // a request body framing we do not read (chunked): answer 501 and close
};

// Reads the next request from `fd`; `pending` carries bytes already received past the
// previous request (pipelining) and keeps those past this one.
ReadStatus readRequest(int fd, std::string& pending, Request& request);

// Whether the connection ends after answering: "Connection: close", or HTTP/1.0
// without "Connection: keep-alive".
bool wantsClose(const Request& request);

// Status line, headers and the blank line.
std::string head(int status, const HeaderList& headers);
std::string_view reason(int status);

bool equalsIgnoringCase(std::string_view a, std::string_view b);

// Sends everything; false when the socket fails first.
bool sendAll(int fd, std::string_view bytes);
// Sends as much as the socket takes before failing; the count sent.
std::size_t sendSome(int fd, std::span<const char> bytes);

} // namespace oblet::test::HttpWire
