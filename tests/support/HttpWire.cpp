/*
 * Reads HTTP/1.x requests from a socket and writes response heads and bytes back. readRequest
 * gathers bytes in pending until the head is whole, has parseHead split it, then takes as many
 * body bytes as Content-Length names. What is left in pending may be the start of the next
 * request, so the caller must keep one pending string per connection and pass it in again.
 * wantsClose then tells from the parsed request whether the connection ends after the answer.
 */
#include "tests/support/HttpWire.h"

#include <cerrno>
#include <charconv>
#include <sys/socket.h>

namespace oblet::test::HttpWire {

namespace {

constexpr std::size_t kMaxHead = 64 * 1024; // bytes of request line and headers

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
        s.remove_suffix(1);
    }
    return s;
}

// Appends what one recv gives; false on end of stream or error.
bool receiveMore(int fd, std::string& pending) {
    char buffer[16 * 1024];
    for (;;) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        pending.append(buffer, static_cast<std::size_t>(n));
        return true;
    }
}

bool hasToken(std::string_view list, std::string_view token) {
    while (!list.empty()) {
        std::size_t comma = list.find(',');
        // For "Keep-Alive, close" the first round compares "Keep-Alive", the second " close"
        // trimmed to "close". Whole items are compared, so "closed" does not match.
        if (equalsIgnoringCase(trim(list.substr(0, comma)), token)) {
            return true;
        }
        if (comma == std::string_view::npos) {
            break;
        }
        list.remove_prefix(comma + 1);
    }
    return false;
}

// Request line and header fields (RFC 9112 §3 and §5); false when malformed.
bool parseHead(std::string_view text, Request& request) {
    std::size_t lineEnd = text.find("\r\n");
    std::string_view line = text.substr(0, lineEnd);
    std::size_t firstSpace = line.find(' ');
    std::size_t lastSpace = line.rfind(' ');
    // Equal positions mean a single space, as in "GET /", which lacks a version. "GET /a?x=1
    // HTTP/1.1" gives the target "/a?x=1" and, below, the path "/a".
    if (firstSpace == std::string_view::npos || lastSpace == firstSpace) {
        return false;
    }
    request.method = line.substr(0, firstSpace);
    request.target = line.substr(firstSpace + 1, lastSpace - firstSpace - 1);
    request.version = line.substr(lastSpace + 1);
    if (request.method.empty() || request.target.empty() ||
        !request.version.starts_with("HTTP/1.")) {
        return false;
    }
    request.path = request.target.substr(0, request.target.find('?'));

    // The text comes without the blank line that ends the head, so a request with no fields has no
    // line break at all.
    std::string_view rest = lineEnd == std::string_view::npos ? "" : text.substr(lineEnd + 2);
    while (!rest.empty()) {
        std::size_t end = rest.find("\r\n");
        std::string_view field = rest.substr(0, end);
        rest = end == std::string_view::npos ? "" : rest.substr(end + 2);
        std::size_t colon = field.find(':');
        // Obsolete line folding and names with spaces are rejected (RFC 9112 §5.1-5.2).
        if (colon == std::string_view::npos || colon == 0 || field.front() == ' ' ||
            field.front() == '\t' ||
            field.substr(0, colon).find_first_of(" \t") != std::string_view::npos) {
            return false;
        }
        // Fields are added to those already there, so each request needs a fresh Request.
        request.headers.emplace_back(field.substr(0, colon), trim(field.substr(colon + 1)));
    }
    return true;
}

} // namespace

ReadStatus readRequest(int fd, std::string& pending, Request& request) {
    std::size_t headEnd;
    for (;;) {
        // Empty lines before a request line are allowed (RFC 9112 §2.2).
        while (pending.starts_with("\r\n")) {
            pending.erase(0, 2);
        }
        headEnd = pending.find("\r\n\r\n");
        if (headEnd != std::string::npos) {
            break;
        }
        // Checked only between reads: at exactly 65536 bytes one more read of up to 16384 is
        // allowed, so pending may reach 81920 before it is refused.
        if (pending.size() > kMaxHead) {
            return ReadStatus::Malformed;
        }
        if (!receiveMore(fd, pending)) {
            // A client that leaves between requests and one that breaks off in mid-head both end
            // here.
            return ReadStatus::Closed;
        }
    }
    if (!parseHead(std::string_view(pending).substr(0, headEnd), request)) {
        return ReadStatus::Malformed;
    }
    pending.erase(0, headEnd + 4);

    // The body stays unread in pending, so no further request can be read from this connection.
    if (request.header("Transfer-Encoding")) {
        return ReadStatus::Unsupported;
    }
    std::size_t bodyLength = 0;
    if (std::optional<std::string> length = request.header("Content-Length")) {
        auto [end, ec] =
            std::from_chars(length->data(), length->data() + length->size(), bodyLength);
        // The number must fill the whole value: "12x" stops early, while an empty, signed or too
        // large one sets ec.
        if (ec != std::errc{} || end != length->data() + length->size()) {
            return ReadStatus::Malformed;
        }
    }
    while (pending.size() < bodyLength) {
        if (!receiveMore(fd, pending)) {
            return ReadStatus::Closed;
        }
    }
    // Takes only this body: with a length of 5 and 8 bytes pending, 3 stay for the next call.
    request.body = pending.substr(0, bodyLength);
    pending.erase(0, bodyLength);
    return ReadStatus::Complete;
}

bool wantsClose(const Request& request) {
    std::string connection = request.header("Connection").value_or("");
    if (hasToken(connection, "close")) {
        return true;
    }
    // HTTP/1.0 closes unless asked to stay; later versions stay open unless asked to close.
    return request.version == "HTTP/1.0" && !hasToken(connection, "keep-alive");
}

// Adds no fields of its own, so the caller must supply Content-Length or whatever else marks the
// body's end.
std::string head(int status, const HeaderList& headers) {
    std::string out =
        "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason(status)) + "\r\n";
    for (const auto& [name, value] : headers) {
        out += name;
        out += ": ";
        out += value;
        out += "\r\n";
    }
    out += "\r\n";
    return out;
}

std::string_view reason(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 206:
        return "Partial Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 304:
        return "Not Modified";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 408:
        return "Request Timeout";
    case 416:
        return "Range Not Satisfiable";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    default:
        return "Status";
    }
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Folds ASCII letters only, whatever the locale; 32 is the distance from 'A' to 'a'.
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

bool sendAll(int fd, std::string_view bytes) {
    // True only when every byte went out; for no bytes that holds without a send.
    return sendSome(fd, std::span<const char>(bytes.data(), bytes.size())) == bytes.size();
}

std::size_t sendSome(int fd, std::span<const char> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // One send may take only part, so the next starts at done. MSG_NOSIGNAL turns a connection
        // closed by the peer into an error instead of a SIGPIPE, which would end the test process.
        ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // Less than the full size means the connection failed on the way.
    return done;
}

} // namespace oblet::test::HttpWire
