#include "ObletCore/download/HttpMulti.h"

#include "tests/support/NginxServer.h"
#include "tests/support/SkipOutsideCi.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestHttpServer.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <thread>

namespace oblet {
namespace {

using namespace oblet::test;

// The "connection=" and "reused=" fields of every line of nginx's access log.
struct Served {
    std::set<std::string> connections;
    int resumed = 0; // requests on a connection whose TLS session was resumed
    int lines = 0;
};

Served served(const std::string& log) {
    Served out;
    static const std::regex field("connection=(\\d+) reused=(\\S+)");
    for (std::sregex_iterator it(log.begin(), log.end(), field), end; it != end; ++it) {
        out.connections.insert((*it)[1]);
        out.resumed += (*it)[2] == "r" ? 1 : 0;
        ++out.lines;
    }
    return out;
}

// Transfers one after another on one multi handle, as a stream job makes them: a
// connection left open serves the next, and a new connection to the same host
// resumes the TLS session of an earlier one instead of a full handshake.
TEST(HttpMultiTest, KeepsConnectionsAndTlsSessionsForLaterTransfers) {
    if (!NginxServer::installed()) {
        GTEST_SKIP() << skipOutsideCi("nginx not installed");
    }
    TempDir root;
    root.write("piece.bin", std::string(100000, 'p'));
    TempDir keys;
    auto certificate = TestCertificate::make(keys.path());
    ASSERT_TRUE(certificate) << certificate.error();
    constexpr int kTransfers = 6;
    struct Case {
        const char* name;
        int keepaliveRequests; // nginx's; 1 closes every connection after its answer
        std::size_t connections;
        int resumed;
    };
    for (const Case& c : std::vector<Case>{{"kept alive", 0, 1, 0},
                                           {"closed after each", 1, kTransfers, kTransfers - 1}}) {
        SCOPED_TRACE(c.name);
        auto nginx = NginxServer::start({.documentRoot = root.path(),
                                         .certificate = certificate->certificate,
                                         .certificateKey = certificate->key,
                                         .keepaliveRequests = c.keepaliveRequests});
        ASSERT_TRUE(nginx) << nginx.error();
        HttpMulti multi(2);
        for (int i = 0; i < kTransfers; ++i) {
            HttpRequest request;
            request.url = (*nginx)->url("/piece.bin");
            request.trustedCertificates = certificate->certificate.string();
            std::size_t bytes = 0;
            bool ended = false;
            std::optional<TransferError> failure;
            HttpMulti::Handlers handlers;
            handlers.body = [&bytes](std::string_view chunk) {
                bytes += chunk.size();
                return true;
            };
            handlers.done = [&](const HttpResponse&, std::optional<TransferError> error) {
                failure = std::move(error);
                ended = true;
            };
            multi.add(request, std::move(handlers));
            while (!ended) {
                multi.run(std::chrono::milliseconds(100));
            }
            ASSERT_FALSE(failure) << failure->detail;
            EXPECT_EQ(bytes, 100000u);
        }
        // nginx logs a request once its answer is out, so the last line may come after the
        // transfer ended here.
        Served log;
        test::waitUntil(
            [&] {
                log = served((*nginx)->accessLog());
                return log.lines >= kTransfers;
            },
            test::kHangGuard, std::chrono::milliseconds(10));
        EXPECT_EQ(log.lines, kTransfers) << (*nginx)->accessLog();
        EXPECT_EQ(log.connections.size(), c.connections) << (*nginx)->accessLog();
        EXPECT_EQ(log.resumed, c.resumed) << (*nginx)->accessLog();
    }
}

} // namespace
} // namespace oblet
