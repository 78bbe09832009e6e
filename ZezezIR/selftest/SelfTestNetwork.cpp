/*
 * Sends a WebKit session's traffic through the test server as its proxy and accepts that server's
 * certificate for the test hosts, when the process runs as a self-test with both variables set.
 */
#include "ZezezIR/selftest/SelfTestNetwork.h"

#include "ObletCore/library/SupportDir.h"
#include "ZezezIR/app/GRef.h"
#include "ZezezIR/selftest/SelfTestChecks.h"

#include <glib.h>
#include <webkit/webkit.h>

#include <filesystem>

namespace zezezir::SelfTestNetwork {

bool active() {
    // Decided once, at the first call; later changes to the environment have no effect.
    static const bool asked =
        SelfTestChecks::outputDir(SelfTestChecks::processArguments()).has_value() &&
        g_getenv("OBLET_TEST_SERVER") && g_getenv(oblet::kTestDirVariable);
    return asked;
}

void prepare(WebKitNetworkSession* session) {
    if (!session || !active()) {
        return;
    }
    WebKitNetworkProxySettings* proxy =
        webkit_network_proxy_settings_new(g_getenv("OBLET_TEST_SERVER"), nullptr);
    webkit_network_session_set_proxy_settings(session, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
    webkit_network_proxy_settings_free(proxy);

    // active() has made sure the variable is set, so the path isn't built from null.
    const auto file = std::filesystem::path(g_getenv(oblet::kTestDirVariable)) / "test-cert.pem";
    auto certificate =
        GRef<GTlsCertificate>::adopt(g_tls_certificate_new_from_file(file.c_str(), nullptr));
    if (!certificate) {
        return;
    }
    for (const char* host : kTestHosts) {
        webkit_network_session_allow_tls_certificate_for_host(session, certificate.get(), host);
    }
}

} // namespace zezezir::SelfTestNetwork
