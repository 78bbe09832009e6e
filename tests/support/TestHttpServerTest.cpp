/*
 * Checks the scripted server from the client's side: a test sets a route, fetches it over
 * loopback, and compares the status, headers and bytes with the script and with the server's own
 * counters and request log. Expected bytes come from Pattern, from expectedBytes or from literals.
 * A fetch returns only when its transfer has ended, so tests that act on a transfer under way run
 * the client in a second thread: start it, wait until the server reports progress, inspect, then
 * open the gate or stop the server, and join. Stats survive setRoute, so cases that count from
 * zero build their own server.
 */
#include "tests/support/TestHttpServer.h"
#include "ObletCore/download/HttpFetch.h"
#include "tests/support/CurlFetch.h"
#include "tests/support/Pattern.h"
#include "tests/support/TempDir.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace oblet::test {
namespace {

// The range table spells this size out in its literals, as in "bytes 0-99/1000", so the two must
// change together. The last valid offset is 999.
constexpr std::uint64_t kSize = 1000;

// Resident memory of this process, in bytes.
std::uint64_t residentBytes() {
    // statm counts in pages: the first field is the total size, read only to get past it, and the
    // second is the resident part. Where the file cannot be read, both stay 0 and so does the
    // result.
    std::ifstream statm("/proc/self/statm");
    std::uint64_t pages = 0;
    std::uint64_t resident = 0;
    statm >> pages >> resident;
    // With 4096-byte pages, 2560 resident pages give 10485760 bytes.
    return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

// One server and one route take all the ranges, so the counters at the end add up over the whole
// table.
TEST(TestHttpServerTest, RangesAnswerPartialContentOrUnsatisfiable) {
    TestHttpServer server;
    server.setRoute("/f", Route::pattern(kSize, 7));
    struct Case {
        const char* range;
        long status;
        const char* contentRange; // nullptr: none expected
        std::uint64_t offset;
        std::uint64_t length;
    };
    // A suffix counts from the end: "-10" of 1000 bytes starts at 990. "1000-" starts one past the
    // last offset and "-0" asks for no bytes, so neither can be satisfied. A range that is
    // malformed, multiple or in another unit falls back to the whole body instead of an error.
    const Case cases[] = {
        {"bytes=0-99", 206, "bytes 0-99/1000", 0, 100},
        {"bytes=990-", 206, "bytes 990-999/1000", 990, 10},
        {"bytes=-10", 206, "bytes 990-999/1000", 990, 10},
        {"bytes=-5000", 206, "bytes 0-999/1000", 0, 1000},       // suffix longer than the body
        {"bytes=500-5000", 206, "bytes 500-999/1000", 500, 500}, // last past the end
        {"BYTES=3-3", 206, "bytes 3-3/1000", 3, 1},
        {"bytes=1000-", 416, "bytes */1000", 0, 0},
        {"bytes=-0", 416, "bytes */1000", 0, 0},
        {"bytes=5-2", 200, nullptr, 0, kSize},     // invalid: ignored
        {"bytes=0-1,5-6", 200, nullptr, 0, kSize}, // no multipart: whole body
        {"pages=0-1", 200, nullptr, 0, kSize},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.range);
        Fetched got = fetch(server.url("/f"), {.headers = {{"Range", c.range}}});
        ASSERT_EQ(got.curlCode, CURLE_OK) << got.curlError;
        EXPECT_EQ(got.status, c.status);
        // A null contentRange becomes nullopt, so the 200 rows require the header to be absent,
        // not merely empty.
        EXPECT_EQ(got.header("Content-Range"),
                  c.contentRange ? std::optional<std::string>(c.contentRange) : std::nullopt);
        // The 416 rows have length 0, so they also require an explicit "Content-Length: 0" and an
        // empty body.
        EXPECT_EQ(got.header("Content-Length"), std::to_string(c.length));
        EXPECT_EQ(got.body, server.expectedBytes("/f", c.offset, c.length));
        // Compared with Pattern directly as well, because expectedBytes is the server's own
        // account and could share a mistake with what it sent.
        EXPECT_EQ(got.body, Pattern::bytes(7, c.offset, c.length));
    }
    RouteStats stats = server.stats("/f");
    // These three totals are the table's rows by status, 6 + 2 + 3 = 11; a new row must raise one
    // of them.
    EXPECT_EQ(stats.partialAnswers, 6);
    EXPECT_EQ(stats.unsatisfiableAnswers, 2);
    EXPECT_EQ(stats.wholeAnswers, 3);
}

TEST(TestHttpServerTest, RangeModeDecidesWhetherRangesAreServed) {
    struct Case {
        RangeMode mode;
        long status;
        std::optional<std::string> acceptRanges;
    };
    const Case cases[] = {
        {RangeMode::Honoured, 206, "bytes"},
        {RangeMode::Ignored, 200, std::nullopt},
        {RangeMode::Refused, 200, "none"},
    };
    TestHttpServer server;
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        Route route = Route::pattern(kSize);
        route.ranges = c.mode;
        // Replaces the previous case's route on the running server, so the path stays the same and
        // only the mode differs.
        server.setRoute("/f", route);
        Fetched got = fetch(server.url("/f"), {.headers = {{"Range", "bytes=100-199"}}});
        ASSERT_EQ(got.curlCode, CURLE_OK) << got.curlError;
        EXPECT_EQ(got.status, c.status);
        EXPECT_EQ(got.header("Accept-Ranges"), c.acceptRanges);
        // 100-199 is inclusive at both ends, hence 100 bytes; a server that ignores the range
        // sends all 1000.
        EXPECT_EQ(got.body.size(), c.status == 206 ? 100u : kSize);
    }
}

TEST(TestHttpServerTest, IfRangeServesPartOnlyWhileValidatorMatches) {
    // Whole hours convert to sys_seconds without loss, and an HTTP date can carry the value
    // exactly, since it has no fractions of a second.
    const auto modified =
        std::chrono::sys_days(std::chrono::year(2024) / 3 / 5) + std::chrono::hours(9);
    struct Case {
        const char* name;
        EtagKind etag;
        IfRangeMode mode;
        bool sendDate;   // If-Range carries Last-Modified instead of the ETag
        bool staleFirst; // the content changes between the two requests
        long status;
    };
    // If-Range needs a strong comparison, so a weak tag gets the whole body even though nothing
    // changed. A bump moves the date by an hour, well above the one-second resolution of an HTTP
    // date, so the stale date is sure to differ.
    const Case cases[] = {
        {"current strong tag", EtagKind::Strong, IfRangeMode::Honoured, false, false, 206},
        {"stale strong tag", EtagKind::Strong, IfRangeMode::Honoured, false, true, 200},
        {"stale tag, If-Range ignored", EtagKind::Strong, IfRangeMode::Ignored, false, true, 206},
        {"weak tag never matches", EtagKind::Weak, IfRangeMode::Honoured, false, false, 200},
        {"current date", EtagKind::None, IfRangeMode::Honoured, true, false, 206},
        {"stale date", EtagKind::None, IfRangeMode::Honoured, true, true, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestHttpServer server;
        Route route = Route::pattern(kSize, 3);
        route.etag = c.etag;
        route.ifRange = c.mode;
        route.lastModified = modified;
        server.setRoute("/f", route);

        Fetched first = fetch(server.url("/f"));
        ASSERT_EQ(first.curlCode, CURLE_OK) << first.curlError;
        // The validator is taken from the server's own answer and sent back unchanged, as a
        // resuming client would do it.
        std::optional<std::string> validator = first.header(c.sendDate ? "Last-Modified" : "ETag");
        // Has to stop the case here, because the validator is dereferenced below.
        ASSERT_TRUE(validator);
        if (c.staleFirst) {
            server.bumpVersion("/f");
        }
        Fetched second = fetch(server.url("/f"),
                               {.headers = {{"Range", "bytes=600-"}, {"If-Range", *validator}}});
        ASSERT_EQ(second.curlCode, CURLE_OK) << second.curlError;
        EXPECT_EQ(second.status, c.status);
        // The part starts at 600 and holds 400 bytes; asking expectedBytes for kSize from there is
        // clipped at the end of the body.
        std::uint64_t offset = c.status == 206 ? 600 : 0;
        // With no version given, expectedBytes uses the current one. After a bump the answer must
        // therefore hold the new bytes, even in the 206 that ignores the stale tag.
        EXPECT_EQ(second.body, server.expectedBytes("/f", offset, kSize));
        ASSERT_EQ(server.requests("/f").size(), 2u);
        EXPECT_EQ(server.requests("/f")[1].header("If-Range"), validator);
    }
}

TEST(TestHttpServerTest, ChangedContentBringsNewValidatorsAndBytes) {
    TestHttpServer server;
    Route every2 = Route::pattern(kSize, 11);
    // Requests 1 and 2 see version 0, and request 3 sees version 1.
    every2.changeEveryRequests = 2;
    every2.lastModified = std::chrono::sys_days(std::chrono::year(2023) / 1 / 1);
    server.setRoute("/every2", every2);
    Route onDemand = Route::text("first");
    // The first entry is version 1; version 0 is the route's own body, "first".
    onDemand.laterVersions = {Body::ofText("second version")};
    server.setRoute("/onDemand", onDemand);

    // The fetches must run one after another, since the version each one sees depends on how many
    // came before it.
    std::vector<Fetched> every =
        fetchInTurn({server.url("/every2"), server.url("/every2"), server.url("/every2")});
    for (const Fetched& got : every) {
        ASSERT_EQ(got.curlCode, CURLE_OK) << got.curlError;
    }
    EXPECT_EQ(every[0].header("ETag"), every[1].header("ETag"));
    EXPECT_EQ(every[0].body, every[1].body);
    EXPECT_NE(every[1].header("ETag"), every[2].header("ETag"));
    EXPECT_NE(every[1].header("Last-Modified"), every[2].header("Last-Modified"));
    EXPECT_NE(every[1].body, every[2].body);
    // The version is named because the default is the one the next request would see, which is
    // already 1 here.
    EXPECT_EQ(every[0].body, server.expectedBytes("/every2", 0, kSize, 0));
    EXPECT_EQ(every[2].body, server.expectedBytes("/every2", 0, kSize, 1));

    Fetched before = fetch(server.url("/onDemand"));
    EXPECT_EQ(before.body, "first");
    // etag() describes the next request, yet it can be compared with the last answer: this route
    // changes only through bumpVersion.
    EXPECT_EQ(before.header("ETag"), server.etag("/onDemand"));
    EXPECT_EQ(server.bumpVersion("/onDemand"), 1);
    Fetched after = fetch(server.url("/onDemand"));
    EXPECT_EQ(after.body, "second version");
    EXPECT_EQ(after.header("ETag"), server.etag("/onDemand"));
    EXPECT_NE(before.header("ETag"), after.header("ETag"));
}

TEST(TestHttpServerTest, StatusFaultsAnswerFirstRequestsThenContent) {
    struct Case {
        int status;
        std::string retryAfter;
        int firstRequests;
    };
    // Retry-After may be a number of seconds or an HTTP date, and both must arrive exactly as
    // given. The empty string stands for no header at all.
    const Case cases[] = {{503, "1", 2}, {429, "Wed, 21 Oct 2015 07:28:00 GMT", 1}, {500, "", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        TestHttpServer server;
        Route route = Route::text("payload");
        route.failure = StatusFault{c.status, c.retryAfter, c.firstRequests};
        server.setRoute("/f", route);
        for (int i = 0; i < c.firstRequests; ++i) {
            Fetched refused = fetch(server.url("/f"));
            // An error status is still a complete HTTP exchange, so the transfer itself has to
            // succeed.
            ASSERT_EQ(refused.curlCode, CURLE_OK) << refused.curlError;
            EXPECT_EQ(refused.status, c.status);
            EXPECT_EQ(refused.header("Retry-After"),
                      c.retryAfter.empty() ? std::nullopt : std::optional(c.retryAfter));
        }
        Fetched served = fetch(server.url("/f"));
        EXPECT_EQ(served.status, 200);
        EXPECT_EQ(served.body, "payload");
        EXPECT_EQ(server.stats("/f").failures, c.firstRequests);
        // Refused requests count too: with two 503 answers and one served, the total is 3.
        EXPECT_EQ(server.stats("/f").requests, c.firstRequests + 1);
    }
}

TEST(TestHttpServerTest, DroppedConnectionCutsTheBodyWhereScripted) {
    constexpr std::uint64_t kBig = 4 << 20;
    // Must match the literal in the resume's Range header below.
    constexpr std::uint64_t kCut = 300000;
    struct Case {
        DropKind kind;
        CURLcode code;
    };
    // After a FIN the body is shorter than its Content-Length, which curl reports as a partial
    // file; an RST surfaces as a receive error.
    const Case cases[] = {{DropKind::Close, CURLE_PARTIAL_FILE},
                          {DropKind::Reset, CURLE_RECV_ERROR}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        TestHttpServer server;
        Route route = Route::pattern(kBig, 5);
        // A count of 1 spends the fault on the first body, so the resume on the same route runs to
        // its end.
        route.drop = DropFault{kCut, c.kind, 1};
        server.setRoute("/f", route);

        Fetched cut = fetch(server.url("/f"));
        EXPECT_EQ(cut.curlCode, c.code) << cut.curlError;
        EXPECT_EQ(cut.status, 200);
        // Exact for both kinds: a reset, too, must let the client read everything sent before the
        // cut.
        EXPECT_EQ(cut.body.size(), kCut);
        EXPECT_EQ(cut.body, server.expectedBytes("/f", 0, kCut));

        // Only the first body is cut; a resume from the cut completes.
        Fetched rest = fetch(server.url("/f"), {.headers = {{"Range", "bytes=300000-"}}});
        ASSERT_EQ(rest.curlCode, CURLE_OK) << rest.curlError;
        EXPECT_EQ(rest.status, 206);
        // The length is clipped to what is left, 4194304 - 300000 = 3894304 bytes. Comparing
        // inside EXPECT_TRUE keeps a mismatch from printing megabytes of both bodies.
        EXPECT_TRUE(rest.body == server.expectedBytes("/f", kCut, kBig));
        EXPECT_EQ(server.stats("/f").drops, 1);
        // Each kind of drop ends its connection, so the resume needs a second one.
        EXPECT_EQ(server.connectionsAccepted(), 2);
    }
}

TEST(TestHttpServerTest, ThrottledRouteStillDeliversTheWholeBody) {
    TestHttpServer server;
    Route route = Route::pattern(96 * 1024, 9);
    // 96 KiB at 256 KiB per second takes about 0.4 s. The time is not asserted, so a slow machine
    // cannot fail the test.
    route.bytesPerSecond = 256 * 1024;
    server.setRoute("/slow", route);
    Fetched got = fetch(server.url("/slow"));
    ASSERT_EQ(got.curlCode, CURLE_OK) << got.curlError;
    EXPECT_EQ(got.status, 200);
    EXPECT_TRUE(got.body == Pattern::bytes(9, 0, 96 * 1024));
    EXPECT_EQ(server.stats("/slow").bodyBytesSent, 96u * 1024);
}

TEST(TestHttpServerTest, StalledRouteSendsItsFirstBytesThenHoldsUntilTheClientLeaves) {
    TestHttpServer server;
    Route route = Route::pattern(1 << 20, 4);
    route.stallAfterBodyBytes = 5000;
    server.setRoute("/stall", route);
    // A client that gives up after a second of silence.
    HttpRequest request;
    request.url = server.url("/stall");
    request.timeout = 1;
    std::string body;
    // The callback copies each chunk and returns true to go on, so it is the timeout alone that
    // ends this transfer.
    const auto answer = HttpFetch::get(request, {}, [&body](std::string_view chunk) {
        body.append(chunk);
        return true;
    });
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().condition(), TransferError::Condition::timedOut);
    EXPECT_TRUE(body == Pattern::bytes(4, 0, 5000));
    // The server notices the closed connection some time after the client has returned, so this
    // count is waited for. A body is counted as stalled before its client leaves, so that count
    // can then be read directly.
    EXPECT_TRUE(server.waitFor("/stall", [](const RouteStats& s) { return s.stallsLeft == 1; }));
    EXPECT_EQ(server.stats("/stall").stalled, 1);
}

TEST(TestHttpServerTest, GateHoldsTheBodyWhereScriptedUntilOpened) {
    // 0 holds the body right after the headers, 5000 in the middle of it.
    for (std::uint64_t at : {0ull, 5000ull}) {
        SCOPED_TRACE(at);
        TestHttpServer server;
        Route route = Route::pattern(1 << 20, 3);
        route.gate = Gate{.afterBodyBytes = at};
        server.setRoute("/gated", route);
        Fetched got;
        std::uint64_t seenWhileHeld = 0;
        // Atomic because the test thread sets it while the client thread reads it in onData. The
        // plain counter beside it is read only after join.
        std::atomic<bool> opened = false;
        FetchOptions options;
        options.onData = [&](std::string_view piece, std::uint64_t) {
            if (!opened) {
                seenWhileHeld += piece.size();
            }
        };
        std::thread client([&] { got = fetch(server.url("/gated"), options); });
        EXPECT_TRUE(server.waitForHeld("/gated"));
        RouteStats stats = server.stats("/gated");
        // The bytes before the gate are handed to the socket by the time waitForHeld returns, so
        // the count is already exact.
        EXPECT_EQ(stats.bodyBytesSent, at);
        EXPECT_EQ(stats.held, 1);
        EXPECT_EQ(stats.heldNow, 1);
        // Set before the gate opens; the other way round, bytes from beyond the gate could be
        // counted as seen while held.
        opened = true;
        server.openGate("/gated");
        client.join();
        EXPECT_EQ(got.curlCode, CURLE_OK) << got.curlError;
        EXPECT_TRUE(got.body == Pattern::bytes(3, 0, 1 << 20));
        // Not an equality: the client may still be reading the first bytes when the flag flips,
        // and those then go uncounted.
        EXPECT_LE(seenWhileHeld, at);
        stats = server.stats("/gated");
        EXPECT_EQ(stats.heldNow, 0);
        EXPECT_EQ(stats.leftWhileHeld, 0);

        // Open, it lets later bodies pass; setRoute shuts it again.
        EXPECT_EQ(fetch(server.url("/gated")).curlCode, CURLE_OK);
        EXPECT_EQ(server.stats("/gated").held, 1);
        // Stats outlive setRoute, so the next held body takes the count from 1 to 2.
        server.setRoute("/gated", route);
        std::thread again([&] { got = fetch(server.url("/gated")); });
        EXPECT_TRUE(server.waitForHeld("/gated"));
        EXPECT_EQ(server.stats("/gated").held, 2);
        server.openGate("/gated");
        again.join();
        EXPECT_EQ(got.curlCode, CURLE_OK) << got.curlError;
    }
}

TEST(TestHttpServerTest, AClientThatLeavesAtTheGateIsCountedAndNotHeldFurther) {
    TestHttpServer server;
    Route route = Route::pattern(1 << 20, 6);
    route.gate = Gate{.afterBodyBytes = 5000};
    server.setRoute("/gated", route);
    HttpRequest request;
    request.url = server.url("/gated");
    std::string body;
    // Leaves as soon as everything before the gate is in.
    const auto answer = HttpFetch::get(request, {}, [&body](std::string_view chunk) {
        body.append(chunk);
        // Returning false abandons the transfer. The gate is never opened, so no byte past 5000
        // can arrive and the body ends at exactly that size.
        return body.size() < 5000;
    });
    ASSERT_FALSE(answer);
    EXPECT_TRUE(body == Pattern::bytes(6, 0, 5000));
    // Waited for, because the server learns of the closed connection only after the client has
    // gone.
    EXPECT_TRUE(server.waitFor("/gated", [](const RouteStats& s) { return s.leftWhileHeld == 1; }));
    RouteStats stats = server.stats("/gated");
    EXPECT_EQ(stats.held, 1);
    EXPECT_EQ(stats.heldNow, 0);
    EXPECT_EQ(stats.bodyBytesSent, 5000u);
}

TEST(TestHttpServerTest, GateStopsOnlyTheFirstRequestsAndBodiesLongerThanItsPoint) {
    TestHttpServer server;
    Route route = Route::pattern(100'000, 8);
    route.gate = Gate{.afterBodyBytes = 1000, .firstRequests = 2};
    server.setRoute("/gated", route);
    // Sized up front so that it never grows: the client threads hold references to its elements.
    std::vector<Fetched> held(2);
    std::vector<std::thread> clients;
    for (Fetched& got : held) {
        // The captured reference is bound to the vector's element, not to the loop variable, so it
        // stays valid after the iteration ends.
        clients.emplace_back([&] { got = fetch(server.url("/gated")); });
    }
    // Both counted requests must be at the gate before the third starts, or the third could take
    // one of their places.
    EXPECT_TRUE(server.waitForHeld("/gated", 2)) << "both wait at once";
    // The third request passes the shut gate, as does a body that ends before it.
    Fetched third = fetch(server.url("/gated"));
    EXPECT_EQ(third.curlCode, CURLE_OK) << third.curlError;
    EXPECT_EQ(third.bodyBytes, 100'000u);
    // Starts the gate's count again, so the next request does face a shut gate. It passes because
    // its 1000 bytes are not more than the gate's 1000.
    server.setRoute("/gated", route);
    Fetched shortRange = fetch(server.url("/gated"), {.headers = {{"Range", "bytes=0-999"}}});
    EXPECT_EQ(shortRange.status, 206);
    EXPECT_TRUE(shortRange.body == Pattern::bytes(8, 0, 1000));
    // Replacing the route did not release the two bodies already waiting; openGate below does.
    EXPECT_EQ(server.stats("/gated").heldNow, 2);
    server.openGate("/gated");
    for (std::thread& client : clients) {
        client.join();
    }
    for (const Fetched& got : held) {
        EXPECT_EQ(got.curlCode, CURLE_OK) << got.curlError;
        EXPECT_TRUE(got.body == Pattern::bytes(8, 0, 100'000));
    }
    // Neither the third request nor the short range stopped at the gate, so only the first two are
    // counted.
    EXPECT_EQ(server.stats("/gated").held, 2);
}

TEST(TestHttpServerTest, StopEndsABodyHeldAtTheGate) {
    TestHttpServer server;
    Route route = Route::pattern(1 << 20);
    route.gate = Gate{.afterBodyBytes = 4096};
    server.setRoute("/gated", route);
    Fetched got;
    std::thread client([&] { got = fetch(server.url("/gated")); });
    EXPECT_TRUE(server.waitForHeld("/gated"));
    // The gate is still shut, so stopping the server is what ends the client's transfer; without
    // it the join would not return.
    server.stop();
    client.join();
    // Any error will do: the test does not fix how the connection ends, only that a cut body is
    // not taken for a complete one.
    EXPECT_NE(got.curlCode, CURLE_OK);
    EXPECT_EQ(got.bodyBytes, 4096u);
}

TEST(TestHttpServerTest, RedirectSetsCookieThatTheNextHopReceives) {
    for (int status : {301, 302, 307}) {
        SCOPED_TRACE(status);
        TestHttpServer server;
        Route login = Route::redirectTo("/landing", status);
        // The cookie comes with the redirect answer itself, so the client must store it before it
        // follows the location.
        login.headers = {{"Set-Cookie", "session=abc123; Path=/"}};
        server.setRoute("/login", login);
        Route landing;
        // Makes the landing page return the Cookie header it received, so the body shows what the
        // client sent. Attributes such as Path are not sent back, which leaves "session=abc123".
        landing.echoHeader = "Cookie";
        server.setRoute("/landing", landing);

        Fetched got =
            fetch(server.url("/login"), {.redirects = Redirects::Follow, .cookies = Cookies::On});
        ASSERT_EQ(got.curlCode, CURLE_OK) << got.curlError;
        EXPECT_EQ(got.status, 200);
        EXPECT_EQ(got.redirectCount, 1);
        EXPECT_EQ(got.body, "session=abc123");
        std::vector<Request> hops = server.requests("/landing");
        ASSERT_EQ(hops.size(), 1u);
        EXPECT_EQ(hops[0].header("Cookie"), "session=abc123");
        // The first hop carried no cookie, so the one at the landing page can only come from the
        // redirect.
        EXPECT_FALSE(server.requests("/login").at(0).header("Cookie"));
    }
}

TEST(TestHttpServerTest, ContentHeadersArriveAsScripted) {
    TestHttpServer server;
    Route route = Route::text("%PDF-1.7", "application/pdf");
    // The quotes and the space inside the file name must come through untouched.
    route.contentDisposition = "attachment; filename=\"report 2024.pdf\"";
    route.headers = {{"X-Extra", "yes"}};
    server.setRoute("/report", route);
    Fetched got = fetch(server.url("/report"));
    ASSERT_EQ(got.curlCode, CURLE_OK) << got.curlError;
    EXPECT_EQ(got.header("Content-Disposition"), "attachment; filename=\"report 2024.pdf\"");
    EXPECT_EQ(got.header("Content-Type"), "application/pdf");
    EXPECT_EQ(got.header("X-Extra"), "yes");
    EXPECT_EQ(got.body, "%PDF-1.7");
}

TEST(TestHttpServerTest, HugeGeneratedBodyStreamsWithBoundedMemory) {
    // 314572800 bytes, far above the 64 MiB of growth allowed below, so a body held whole would
    // show.
    constexpr std::uint64_t kHuge = 300ull << 20;
    TestHttpServer server;
    server.setRoute("/huge", Route::pattern(kHuge, 42));

    struct Window {
        const char* range;
        std::uint64_t offset;
        std::uint64_t length;
    };
    // The middle window starts 3 bytes before 150 MiB and is 157351939 - 157286397 + 1 = 65543
    // bytes long, so neither its start nor its length is a round number. The last one asks for a
    // suffix.
    const Window windows[] = {
        {"bytes=0-65535", 0, 65536},
        {"bytes=157286397-157351939", 157286397, 65543}, // odd offset mid-file
        {"bytes=-4099", kHuge - 4099, 4099},
    };
    for (const Window& w : windows) {
        SCOPED_TRACE(w.range);
        Fetched got = fetch(server.url("/huge"), {.headers = {{"Range", w.range}}});
        ASSERT_EQ(got.curlCode, CURLE_OK) << got.curlError;
        EXPECT_EQ(got.status, 206);
        EXPECT_TRUE(got.body == Pattern::bytes(42, w.offset, w.length));
    }

    // The whole body, checked piece by piece as it arrives, keeping none of it.
    const std::uint64_t before = residentBytes();
    // Starts at the first reading and only grows, so the unsigned difference at the end cannot
    // wrap.
    std::uint64_t peak = before;
    std::uint64_t mismatches = 0;
    std::string expected;
    // Client and server share this process, so a body kept by the client would count towards the
    // memory measured.
    FetchOptions options{.keepBody = KeepBody::No};
    options.onData = [&](std::string_view piece, std::uint64_t offset) {
        expected.resize(piece.size());
        Pattern::fill(42, offset, expected);
        // Adds 1 for each piece that differs, which leaves a single check for the end instead of
        // one per piece.
        mismatches += piece != expected;
        // Samples memory only when a piece crosses a 16 MiB boundary. A piece of 1000 bytes at
        // offset 16777000 ends at 16778000, past 16777216, so the quotients are 0 and 1 and a
        // reading is taken.
        if (offset / (16 << 20) != (offset + piece.size()) / (16 << 20)) {
            peak = std::max(peak, residentBytes());
        }
    };
    Fetched whole = fetch(server.url("/huge"), options);
    ASSERT_EQ(whole.curlCode, CURLE_OK) << whole.curlError;
    EXPECT_EQ(whole.bodyBytes, kHuge);
    EXPECT_EQ(mismatches, 0u);
    EXPECT_LT(peak - before, 64ull << 20) << "the server holds the body in memory";
}

TEST(TestHttpServerTest, HeadAnswersHeadersWithoutBody) {
    TestHttpServer server;
    server.setRoute("/f", Route::pattern(kSize));
    Fetched got = fetch(server.url("/f"), {.method = "HEAD"});
    ASSERT_EQ(got.curlCode, CURLE_OK) << got.curlError;
    EXPECT_EQ(got.status, 200);
    // A HEAD answer announces the length a GET would deliver, although no body follows.
    EXPECT_EQ(got.header("Content-Length"), std::to_string(kSize));
    EXPECT_EQ(got.header("ETag"), server.etag("/f"));
    EXPECT_EQ(got.bodyBytes, 0u);
    EXPECT_EQ(server.stats("/f").bodyBytesSent, 0u);
    EXPECT_EQ(server.requests("/f").at(0).method, "HEAD");
}

TEST(TestHttpServerTest, KeepAliveDecidesHowManyConnectionsAreOpened) {
    struct Case {
        KeepAlive keepAlive;
        int connections;
    };
    // Three requests share one connection when keep-alive is allowed, and open three when it is
    // refused.
    for (const Case& c : {Case{KeepAlive::Allowed, 1}, Case{KeepAlive::Refused, 3}}) {
        SCOPED_TRACE(static_cast<int>(c.keepAlive));
        TestHttpServer server;
        Route route = Route::text("hello");
        route.keepAlive = c.keepAlive;
        server.setRoute("/f", route);
        std::vector<Fetched> got =
            fetchInTurn({server.url("/f"), server.url("/f"), server.url("/f")});
        for (const Fetched& one : got) {
            EXPECT_EQ(one.body, "hello");
        }
        EXPECT_EQ(server.connectionsAccepted(), c.connections);
        std::vector<Request> log = server.requests("/f");
        ASSERT_EQ(log.size(), 3u);
        // Connections are numbered from 1, so the third request's number equals the number opened:
        // 1 when shared, 3 when not.
        EXPECT_EQ(log[2].connection, c.connections);
    }
}

TEST(TestHttpServerTest, FileBodyIsStreamedFromDisk) {
    TempDir dir;
    std::string content(200000, '\0');
    // Each value is cut down to one byte: the first is 7, the next 38. The sequence includes zero
    // bytes, so code that treats the body as a C string would fail.
    for (std::size_t i = 0; i < content.size(); ++i) {
        content[i] = static_cast<char>(i * 31 + 7);
    }
    std::filesystem::path file = dir.write("data.bin", content);
    TestHttpServer server;
    server.setRoute("/data", Route::file(file));
    // Setting a route to an absent file is allowed; the request is what gets the 404, the same
    // answer as for a path with no route.
    server.setRoute("/missing", Route::file(dir.path() / "nope.bin"));

    Fetched whole = fetch(server.url("/data"));
    EXPECT_TRUE(whole.body == content);
    Fetched part = fetch(server.url("/data"), {.headers = {{"Range", "bytes=70000-70009"}}});
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.body, content.substr(70000, 10));
    EXPECT_EQ(server.expectedBytes("/data", 70000, 10), part.body);
    EXPECT_EQ(fetch(server.url("/missing")).status, 404);
    EXPECT_EQ(fetch(server.url("/unrouted")).status, 404);
}

TEST(TestHttpServerTest, HandlerAnswersOneOffBehaviourAndLogKeepsTheRequest) {
    TestHttpServer server;
    Route route;
    route.handler = [](const Request& request) {
        return Response{418, {{"X-Method", request.method}}, "target=" + request.target};
    };
    server.setRoute("/teapot", route);
    // The query plays no part in choosing the route: "/teapot?brew=1" reaches "/teapot", while
    // target keeps the full text for the handler to echo.
    Fetched got =
        fetch(server.url("/teapot?brew=1"), {.method = "DELETE", .headers = {{"X-Probe", "42"}}});
    ASSERT_EQ(got.curlCode, CURLE_OK) << got.curlError;
    EXPECT_EQ(got.status, 418);
    EXPECT_EQ(got.header("X-Method"), "DELETE");
    EXPECT_EQ(got.body, "target=/teapot?brew=1");
    std::vector<Request> log = server.requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].path, "/teapot");
    // Looked up in lower case on purpose: the log keeps names as sent, and the lookup ignores
    // case.
    EXPECT_EQ(log[0].header("x-probe"), "42");
}

TEST(TestHttpServerTest, StopEndsATransferInFlight) {
    TestHttpServer server;
    Route route = Route::pattern(10 << 20);
    // Paced: the stop must wake a sender between two sends; the body would take minutes.
    route.bytesPerSecond = 64 * 1024;
    server.setRoute("/slow", route);
    Fetched got;
    std::thread client([&] { got = fetch(server.url("/slow")); });
    // Waits for the first body bytes, so that the stop meets a body under way and not a connection
    // still being set up. 10 MiB at 64 KiB per second would take 160 s, which leaves ample time.
    while (server.stats("/slow").bodyBytesSent == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    server.stop();
    client.join();
    EXPECT_NE(got.curlCode, CURLE_OK);
    EXPECT_LT(got.bodyBytes, 10u << 20);
}

TEST(TestHttpServerTest, PatternBytesFollowFromSeedAndOffsetAlone) {
    std::string whole = Pattern::bytes(1, 0, 4096);
    // 4000 is the largest offset whose 96 bytes still fit in the 4096 compared against.
    for (std::uint64_t offset : {0ull, 1ull, 7ull, 8ull, 13ull, 4000ull}) {
        SCOPED_TRACE(offset);
        std::string window = Pattern::bytes(1, offset, 96);
        EXPECT_EQ(window, whole.substr(offset, 96));
        // Plain char may be signed, so the cast is needed to compare byte values above 127
        // correctly.
        EXPECT_EQ(static_cast<unsigned char>(window[0]), Pattern::byteAt(1, offset));
        // A shifted window or another seed must not pass for this one.
        EXPECT_NE(window, Pattern::bytes(1, offset + 1, 96));
        // Without these two checks a constant pattern would pass, and the range tests could no
        // longer tell a wrong offset or version from the right one.
        EXPECT_NE(window, Pattern::bytes(2, offset, 96));
    }
}

} // namespace
} // namespace oblet::test
