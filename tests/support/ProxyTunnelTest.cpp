/*
 * Checks the proxy's routing end to end against real servers. Two nginx instances with different
 * documents stand behind one tunnel, and libcurl fetches several host names through it, so the
 * body that comes back tells which server answered. The servers must be running before the tunnel
 * is built, because its constructor takes their ports.
 */
#include "tests/support/ProxyTunnel.h"
#include "tests/support/NginxServer.h"
#include "tests/support/SkipOutsideCi.h"
#include "tests/support/TempDir.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace oblet::test {
namespace {

struct Answer {
    CURLcode code = CURLE_OK;
    long status = 0;
    std::string body;
};

// Fetches through the proxy at `proxyPort`, trusting `certificate` (whatever the host).
Answer viaProxy(const std::string& url, std::uint16_t proxyPort, const std::string& certificate) {
    Answer answer;
    CURL* curl = curl_easy_init();
    const std::string proxy = "http://127.0.0.1:" + std::to_string(proxyPort);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(curl, CURLOPT_CAINFO, certificate.c_str());
    // The test certificate names 127.0.0.1, not the hosts asked for.
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
    // The unary plus turns the lambda into a plain function pointer, which a variadic call needs.
    // libcurl fails the transfer when the callback returns a different count than it was given, so
    // the full product is returned.
    curl_easy_setopt(
        curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* out) {
            static_cast<std::string*>(out)->append(data, size * count);
            return size * count;
        });
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
    answer.code = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
    curl_easy_cleanup(curl);
    return answer;
}

TEST(ProxyTunnel, ConnectReachesTheTlsServerAndPlainRequestsThePlainOneForAnyHost) {
    if (!NginxServer::installed()) {
        GTEST_SKIP() << skipOutsideCi("nginx not installed");
    }
    TempDir plainRoot, tlsRoot, certs;
    plainRoot.write("file.txt", "plain side");
    tlsRoot.write("index.html", "tls side");
    auto certificate = TestCertificate::make(certs.path());
    ASSERT_TRUE(certificate) << certificate.error();
    auto plain = NginxServer::start({.documentRoot = plainRoot.path()});
    ASSERT_TRUE(plain) << plain.error();
    auto tls = NginxServer::start({.documentRoot = tlsRoot.path(),
                                   .certificate = certificate->certificate,
                                   .certificateKey = certificate->key});
    ASSERT_TRUE(tls) << tls.error();
    // Declared after both servers: locals are destroyed in reverse order, so the tunnel goes away
    // before the servers it forwards to.
    ProxyTunnel tunnel((*plain)->port(), (*tls)->port());
    ASSERT_NE(tunnel.port(), 0);

    struct Case {
        std::string url;
        std::string body;
    };
    const Case cases[] = {
        {"https://example.com/", "tls side"},
        {"https://anything.test/index.html", "tls side"},
        {"http://example.org/file.txt", "plain side"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const Answer answer = viaProxy(c.url, tunnel.port(), certificate->certificate.string());
        EXPECT_EQ(answer.code, CURLE_OK) << curl_easy_strerror(answer.code);
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.body, c.body);
    }
    // viaProxy makes a new curl handle for each case, so no connection is shared: two https URLs
    // make two CONNECT tunnels, and the http one makes a single plain request.
    EXPECT_EQ(tunnel.tunnels(), 2);
    EXPECT_EQ(tunnel.plain(), 1);
}

} // namespace
} // namespace oblet::test
