/*
 * Checks the nginx wrapper against a real nginx: files and byte ranges over http, the port after
 * shutdown, and https with a generated certificate. Each test gets a document root holding one
 * patterned file and starts its servers through the fixture; fetched bodies are compared with the
 * copy in memory. Where nginx is not installed, SetUp skips before the file is written.
 */
#include "tests/support/NginxServer.h"
#include "ObletCore/download/HttpFetch.h"
#include "tests/support/CurlFetch.h"
#include "tests/support/Pattern.h"
#include "tests/support/SkipOutsideCi.h"
#include "tests/support/TempDir.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace oblet::test {
namespace {

class NginxServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!NginxServer::installed()) {
            GTEST_SKIP() << skipOutsideCi("nginx not installed");
        }
        content = Pattern::bytes(77, 0, 300000);
        root.write("files/data.bin", content);
    }

    // nginx serving `root`, or a test failure with its log.
    std::unique_ptr<NginxServer> start(NginxOptions options) {
        // Replaces whatever documentRoot the caller set. On a failed start the null return lets
        // the caller's ASSERT_TRUE end the test.
        options.documentRoot = root.path();
        auto started = NginxServer::start(options);
        if (!started) {
            ADD_FAILURE() << started.error();
            return nullptr;
        }
        return std::move(started).value();
    }

    TempDir root;
    std::string content;
};

bool portAccepts(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

TEST_F(NginxServerTest, ServesFilesAndRangesFromTheDocumentRoot) {
    struct Case {
        const char* name;
        NginxOptions options;
        bool etag;
    };
    // 4 << 20 is 4194304 bytes per second, so the 300000-byte file still takes well under a
    // second.
    const Case cases[] = {
        {"defaults", {}, true},
        {"etag off", {.etag = NginxEtag::Off}, false},
        {"rate limited", {.limitRate = 4 << 20}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<NginxServer> nginx = start(c.options);
        ASSERT_TRUE(nginx);

        Fetched whole = fetch(nginx->url("/files/data.bin"));
        ASSERT_EQ(whole.curlCode, CURLE_OK) << whole.curlError;
        EXPECT_EQ(whole.status, 200) << nginx->errorLog();
        // Compared inside EXPECT_TRUE, so a mismatch doesn't print both 300000-byte strings.
        EXPECT_TRUE(whole.body == content);
        EXPECT_EQ(whole.header("ETag").has_value(), c.etag);
        EXPECT_TRUE(whole.header("Last-Modified"));

        // Both ends of a byte range are included: 1000-1999 is 1000 bytes, matching substr(1000,
        // 1000), and the total after the slash is the whole file's size.
        Fetched part =
            fetch(nginx->url("/files/data.bin"), {.headers = {{"Range", "bytes=1000-1999"}}});
        ASSERT_EQ(part.curlCode, CURLE_OK) << part.curlError;
        EXPECT_EQ(part.status, 206);
        EXPECT_EQ(part.header("Content-Range"), "bytes 1000-1999/300000");
        EXPECT_EQ(part.body, content.substr(1000, 1000));

        EXPECT_EQ(fetch(nginx->url("/files/absent.bin")).status, 404);
        EXPECT_NE(nginx->accessLog().find("/files/data.bin"), std::string::npos);
    }
}

TEST_F(NginxServerTest, StoppingFreesThePort) {
    std::unique_ptr<NginxServer> nginx = start({});
    ASSERT_TRUE(nginx);
    std::uint16_t port = nginx->port();
    ASSERT_TRUE(portAccepts(port));
    // The destructor returns only after nginx is reaped, so the port can be checked right away
    // without waiting.
    nginx.reset();
    EXPECT_FALSE(portAccepts(port));
}

// The certificate is trusted only where a request names it; the core's fetch takes it so.
TEST_F(NginxServerTest, ServesHttpsWithItsOwnCertificate) {
    // Declared before the server, so it is destroyed after it and the certificate files outlast
    // nginx.
    TempDir keys;
    auto certificate = TestCertificate::make(keys.path());
    ASSERT_TRUE(certificate) << certificate.error();
    NginxOptions options;
    options.certificate = certificate->certificate;
    options.certificateKey = certificate->key;
    auto server = start(options);
    ASSERT_TRUE(server);
    EXPECT_TRUE(server->baseUrl().starts_with("https://127.0.0.1:"));

    // The same url is fetched twice: with the certificate named the fetch must succeed, and
    // without it the self-signed certificate must make it fail.
    for (bool trusted : {true, false}) {
        SCOPED_TRACE(trusted ? "trusted" : "system certificates");
        HttpRequest request;
        request.url = server->url("/files/data.bin");
        if (trusted) {
            request.trustedCertificates = certificate->certificate.string();
        }
        std::string body;
        auto answer = HttpFetch::get(request, {}, [&body](std::string_view chunk) {
            body.append(chunk);
            return true;
        });
        ASSERT_EQ(answer.ok(), trusted);
        if (trusted) {
            EXPECT_EQ(answer->status, 200);
            EXPECT_EQ(body, content);
        }
    }
}

} // namespace
} // namespace oblet::test
