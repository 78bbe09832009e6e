#pragma once

typedef struct _WebKitNetworkSession WebKitNetworkSession;

// A self-test run has no internet: its pages come from the local test server.
namespace zezezir::SelfTestNetwork {

// The hosts whose pages the test server answers over TLS with its own certificate.
inline constexpr const char* kTestHosts[] = {
    "example.com", "www.example.com", "example.org", "www.example.org",
    "example.net", "www.example.net", "adtest.test", "selftest.test",
};

// With "--selftest" among the process's arguments and both "OBLET_TEST_SERVER" and
// "DADODER_UREZEDA" set, the session reaches every host through the test server as its
// proxy and accepts "test-cert.pem" of the support folder for the test hosts. Otherwise
// nothing changes.
void prepare(WebKitNetworkSession* session);

// Whether prepare() changes sessions in this process.
bool active();

} // namespace zezezir::SelfTestNetwork
