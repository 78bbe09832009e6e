#pragma once

// TestHttpServer: our own HTTP/1.1 server on 127.0.0.1 (ephemeral port) for the faults
// nginx will not make on demand: byte ranges with or without validators, content that
// changes under the client, 503 + Retry-After, connections dropped mid-body (FIN or
// RST), bodies held at a gate the test opens, throttling, redirects that set cookies.
// Each test scripts a path with a Route; the server logs every request so the test can
// assert what the client sent.
//
//     TestHttpServer server;
//     Route route = Route::pattern(10 << 20);
//     route.drop = DropFault{.afterBodyBytes = 4096, .kind = DropKind::Reset, .firstRequests = 1};
//     server.setRoute("/file.bin", route);
//     ... download server.url("/file.bin"), compare with server.expectedBytes(...) ...
//     EXPECT_TRUE(server.requests("/file.bin")[1].header("If-Range"));
//
// A transfer caught mid-way waits at a gate, not on the clock:
//
//     route.gate = Gate{.afterBodyBytes = 1 << 20};
//     ... start the download ...
//     ASSERT_TRUE(server.waitForHeld("/file.bin"));
//     ... pause, cancel or look at the progress ...
//     server.openGate("/file.bin");
//
// Adding a behaviour: give Route a field whose default leaves it off, then apply it in
// TestHttpServer.cpp where it belongs: State::admit picks the kind of answer and counts
// faults, State::answer writes whole answers (statuses, redirects), State::answerContent
// the content's headers and range, State::sendBody the transfer (pace, gate, cuts). Add a
// case to TestHttpServerTest.cpp. For a one-off, set Route::handler instead.

#include "tests/support/WaitUntil.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace oblet::test {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One request as the server parsed it.
struct Request {
    std::string method;
    std::string target;  // as sent, query included
    std::string path;    // target without the query
    std::string version; // "HTTP/1.1"
    HeaderList headers;  // in arrival order, names as sent
    std::string body;
    int connection = 0; // which accepted connection carried it, counted from 1

    // The first header with this name (case-insensitive); none when absent.
    std::optional<std::string> header(std::string_view name) const;
};

// What a custom handler answers. Content-Length is added unless given, or unless
// Transfer-Encoding is (the handler then encodes the body itself).
struct Response {
    int status = 200;
    HeaderList headers;
    std::string body;
};

using Handler = std::function<Response(const Request&)>;

// Where a route's bytes come from.
struct Body {
    enum class Kind {
        Text,    // `text`, held in memory
        File,    // `file`, streamed from disk; its size is read per request
        Pattern, // Pattern::bytes(patternSeed, ...) for `patternSize` bytes, never held whole
    };
    Kind kind = Kind::Text;
    std::string text;
    std::filesystem::path file;
    std::uint64_t patternSize = 0; // bytes
    std::uint64_t patternSeed = 0;

    static Body ofText(std::string text);
    static Body ofFile(std::filesystem::path file);
    static Body ofPattern(std::uint64_t size, std::uint64_t seed = 0);
};

enum class RangeMode {
    Honoured, // Accept-Ranges: bytes; Range answered with 206 or 416
    Ignored,  // no Accept-Ranges; Range ignored, 200 with the whole body
    Refused,  // Accept-Ranges: none; Range ignored, 200 with the whole body
};

enum class IfRangeMode {
    Honoured, // 206 only while If-Range's validator matches, else 200 with the whole body
    Ignored,  // If-Range disregarded: a stale client still gets 206 (a broken server)
};

enum class EtagKind { None, Strong, Weak };

enum class DropKind {
    Close, // FIN: the client sees a short body
    Reset, // RST (SO_LINGER 0): the client sees a connection reset
};

// Parameterised tests show these by name, so ctest lists stable test names.
inline void PrintTo(IfRangeMode mode, std::ostream* os) {
    *os << (mode == IfRangeMode::Honoured ? "Honoured" : "Ignored");
}
inline void PrintTo(DropKind kind, std::ostream* os) {
    *os << (kind == DropKind::Close ? "Close" : "Reset");
}

enum class KeepAlive { Allowed, Refused };

// "Every request" for the fault counts below.
inline constexpr int kAlways = std::numeric_limits<int>::max();

// Answer `status` (with Retry-After when given) instead of the content.
struct StatusFault {
    int status = 503;
    std::string retryAfter;      // header value, e.g. "1"; empty: no header
    int firstRequests = kAlways; // how many requests get it, counted from setRoute
};

// End the connection after `afterBodyBytes` bytes of the body (or the whole body if
// shorter), without completing the response.
struct DropFault {
    std::uint64_t afterBodyBytes = 0;
    DropKind kind = DropKind::Close;
    int firstRequests = kAlways; // how many bodies are cut, counted from setRoute
};

// Sends `afterBodyBytes` bytes of a GET's body (0: the headers only), then holds the rest
// until the test opens the gate (TestHttpServer::openGate) or the client leaves: a
// transfer caught mid-way, whatever the machine's speed. A body no longer than that
// passes whole.
struct Gate {
    std::uint64_t afterBodyBytes = 0;
    int firstRequests = kAlways; // how many GETs meet it while shut, counted from setRoute
};

struct Redirect {
    int status = 302;     // 301, 302, 303, 307 or 308
    std::string location; // sent as given; use TestHttpServer::url for an absolute one
};

// How one path behaves. Every field's default leaves its behaviour off. The order of
// precedence per request: handler, failure, redirect, echoHeader, then the body.
struct Route {
    Body body;
    // Bodies for versions 1, 2, ...; the last one stays once the version runs past the
    // list. Empty: a pattern body is reseeded with seed + version, other bodies keep
    // their bytes (only the validators change).
    std::vector<Body> laterVersions;
    // The version bumps after every this many requests reach the content (HEAD
    // included); 0: only TestHttpServer::bumpVersion changes it.
    int changeEveryRequests = 0;

    std::string contentType = "application/octet-stream";
    std::string contentDisposition; // header value; empty: no header
    HeaderList headers;             // sent as given on every answer of this route

    RangeMode ranges = RangeMode::Honoured;
    IfRangeMode ifRange = IfRangeMode::Honoured;
    EtagKind etag = EtagKind::Strong;
    std::string etagName; // opaque part before the version; empty: derived from the path
    // Last-Modified of version 0; each later version is an hour newer. None: no header.
    std::optional<std::chrono::sys_seconds> lastModified;

    std::optional<StatusFault> failure;
    std::optional<DropFault> drop;
    std::uint64_t bytesPerSecond = 0; // body sending rate; 0: as fast as the socket takes it
    // Sends this many bytes of a GET's body, then nothing more on an open connection until
    // the client leaves or the server stops: a stalled transfer.
    std::optional<std::uint64_t> stallAfterBodyBytes;
    std::optional<Gate> gate;
    std::optional<Redirect> redirect;
    // When set, the body is this request header's value (empty when absent), as text.
    std::string echoHeader;
    KeepAlive keepAlive = KeepAlive::Allowed;
    Handler handler; // replaces everything above when set

    static Route text(std::string text, std::string contentType = "text/plain");
    static Route file(std::filesystem::path file);
    static Route pattern(std::uint64_t size, std::uint64_t seed = 0);
    static Route redirectTo(std::string location, int status = 302);
};

// Counters per path, kept across setRoute.
struct RouteStats {
    int requests = 0;
    int wholeAnswers = 0;            // 200 with content
    int partialAnswers = 0;          // 206
    int unsatisfiableAnswers = 0;    // 416
    int failures = 0;                // StatusFault answers
    int drops = 0;                   // bodies cut by DropFault
    std::uint64_t bodyBytesSent = 0; // handed to the socket, dropped bodies included
    int stalled = 0;                 // bodies held back by stallAfterBodyBytes
    int stallsLeft = 0;              // of those, the ones whose client closed the connection
    int held = 0;                    // bodies that stopped at a closed gate
    int heldNow = 0;                 // of those, the ones waiting there now
    int leftWhileHeld = 0;           // of those, the ones whose client closed the connection
};

class TestHttpServer final {
public:
    // The tests' one guard against a hang (WaitUntil.h), under the name older tests use.
    static constexpr std::chrono::milliseconds kHangGuard = test::kHangGuard;

    // Listens on 127.0.0.1 with a port the kernel picks; a test failure is recorded if
    // that fails.
    TestHttpServer();
    // Stops: closes every connection, even one in the middle of a body, and joins.
    ~TestHttpServer();

    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    std::uint16_t port() const { return boundPort; }
    std::string baseUrl() const; // "http://127.0.0.1:<port>"
    std::string url(std::string_view path) const;

    // Adds or replaces the route of `path` (no query), also while serving. Stats, the
    // log and the content version stay; the fault counts start again.
    void setRoute(const std::string& path, Route route);
    void removeRoute(const std::string& path);

    // Changes the content of `path` now: new bytes (see Route::laterVersions), new
    // validators. Returns the new version.
    int bumpVersion(const std::string& path);
    // The version the next request to `path` will see.
    int version(const std::string& path) const;
    // The ETag header the next request would get; empty without one or without a route.
    std::string etag(const std::string& path) const;
    // Bytes [offset, offset + length) of `path`'s body at `version` (default: the next
    // request's); clipped at the end of the body; empty without a route.
    std::string expectedBytes(const std::string& path, std::uint64_t offset, std::size_t length,
                              std::optional<int> version = std::nullopt) const;

    // Every request received so far, in arrival order.
    std::vector<Request> requests() const;
    std::vector<Request> requests(std::string_view path) const;
    RouteStats stats(const std::string& path) const;

    // Lets the bodies held at `path`'s gate go on, and later ones pass it, until setRoute
    // closes it again.
    void openGate(const std::string& path);
    // Blocks until at least `count` bodies of `path` wait at its gate at once (the bytes
    // before it are handed to the socket by then; the client may still be reading them).
    // False when that has not happened within `limit`, a guard against a hang, not a pace.
    // A test on a main loop that must keep turning polls stats().heldNow instead.
    bool waitForHeld(const std::string& path, int count = 1,
                     std::chrono::milliseconds limit = kHangGuard) const;
    // Blocks until `condition` holds for `path`'s stats; false as for waitForHeld.
    bool waitFor(const std::string& path, const std::function<bool(const RouteStats&)>& condition,
                 std::chrono::milliseconds limit = kHangGuard) const;
    int connectionsAccepted() const;
    void clearLog();

    // Stops early; the destructor calls it too. Idempotent.
    void stop();

private:
    struct State;
    std::unique_ptr<State> state;
    std::uint16_t boundPort = 0;
};

} // namespace oblet::test
