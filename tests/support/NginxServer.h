#pragma once

#include "ObletCore/base/Result.h"
#include "tests/support/TempDir.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace oblet::test {

enum class NginxEtag { On, Off };

struct NginxOptions {
    std::filesystem::path documentRoot;
    std::uint64_t limitRate = 0; // bytes per second per connection; 0: unlimited
    NginxEtag etag = NginxEtag::On;
    // With both set, nginx speaks only https with this PEM certificate and key.
    std::filesystem::path certificate;
    std::filesystem::path certificateKey;
    // Requests served on one connection before nginx closes it; 0: nginx's default.
    int keepaliveRequests = 0;
};

// A self-signed certificate for 127.0.0.1, made by the openssl command in `folder`
// ("cert.pem", "key.pem"). Its paths, or the reason openssl gave.
struct TestCertificate {
    std::filesystem::path certificate;
    std::filesystem::path key;

    static Result<TestCertificate, std::string> make(const std::filesystem::path& folder);
};

// A real nginx for standard HTTP behaviour: a child process in the foreground on a
// free loopback port, its config, pid, logs and temp files in a folder of its own.
// Tests skip when the binary is missing, except under CI, which installs it:
//     if (!NginxServer::installed()) GTEST_SKIP() << skipOutsideCi("nginx not installed");
class NginxServer final {
public:
    static constexpr const char* kBinary = "/usr/sbin/nginx";

    static bool installed();
    // Starts nginx and waits until its port accepts connections; the reason (with
    // nginx's error log) when it does not come up.
    static Result<std::unique_ptr<NginxServer>, std::string> start(const NginxOptions& options);

    // Stops nginx (SIGTERM, then SIGKILL to its process group after a few seconds) and
    // reaps it; the folder goes with it.
    ~NginxServer();

    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    std::uint16_t port() const { return listenPort; }
    std::string baseUrl() const; // "http://127.0.0.1:<port>", or https with a certificate
    std::string url(std::string_view path) const;
    // nginx's logs so far, for failure messages and for asserting what reached it. An
    // access log line ends with "connection=<n> reused=<r>": nginx's connection serial
    // number, and "r" when a TLS session was resumed ("." for a full handshake).
    std::string errorLog() const;
    std::string accessLog() const;

private:
    NginxServer(std::unique_ptr<TempDir> folder, pid_t pid, std::uint16_t port, bool tls);

    std::unique_ptr<TempDir> folder; // outlives the process: holds its pid and logs
    pid_t pid = -1;
    std::uint16_t listenPort = 0;
    bool tls = false;
};

} // namespace oblet::test
