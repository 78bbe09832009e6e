#pragma once

// What the updater's tests share: a private temporary folder for the update's own
// files, a signed feed on nginx over https, and the archives of new builds.

#include "ObletCore/base/AtomicFile.h"
#include "ObletCore/library/SupportDir.h"
#include "ObletCore/update/AppInfo.h"
#include "ObletCore/update/UpdateCheck.h"
#include "ObletCore/update/UpdateManifest.h"
#include "tests/support/ManifestSigner.h"
#include "tests/support/NginxServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestBundle.h"
#include "tests/support/ZipFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace oblet::test {

// Names in `folder` that start with "ZezezIR-update-" (unpack folders and archives).
inline std::vector<std::string> updateLeftovers(const std::filesystem::path& folder) {
    std::vector<std::string> found;
    std::error_code error;
    for (const auto& item : std::filesystem::directory_iterator(folder, error)) {
        const auto name = item.path().filename().string();
        if (name.starts_with("ZezezIR-update-") || name.ends_with(".old-update")) {
            found.push_back(name);
        }
    }
    return found;
}

// nginx over https on 127.0.0.1 with a fresh certificate, serving `root`; a feed at
// "/linux/latest.json" signed by `signer`.
class UpdateServer final {
public:
    explicit UpdateServer(std::uint64_t limitRate = 0) {
        auto made = TestCertificate::make(keys.path());
        if (!made) {
            ADD_FAILURE() << made.error();
            return;
        }
        certificate = *made;
        NginxOptions options;
        options.documentRoot = root.path();
        options.limitRate = limitRate;
        options.certificate = certificate.certificate;
        options.certificateKey = certificate.key;
        auto started = NginxServer::start(options);
        if (!started) {
            ADD_FAILURE() << started.error();
            return;
        }
        nginx = std::move(started).value();
    }

    bool running() const { return nginx != nullptr; }
    std::string feed() const { return nginx->url("/linux/latest.json"); }
    std::string url(const std::string& path) const { return nginx->url(path); }
    std::string accessLog() const { return nginx->accessLog(); }

    // Publishes `manifest`, signed, as the feed.
    void publish(const UpdateManifest& manifest) {
        AtomicFile::write(root.path() / "linux/latest.json",
                          signer.signedManifest(manifest).encode());
    }

    // Zips the installed copy at `bundle` as "<path>" and returns its manifest.
    UpdateManifest publishArchive(const std::filesystem::path& bundle, const std::string& path) {
        const auto zip = root.path() / path.substr(1);
        EXPECT_TRUE(writeZip(zip, entriesOf(bundle, "ZezezIR")));
        const auto info = AppInfo::read(bundle);
        UpdateManifest manifest(info->version, *info->buildNumber(), url(path),
                                *UpdateCheck::sha256(zip),
                                std::int64_t(std::filesystem::file_size(zip)), "2.0",
                                "Faster downloads.", "2026-12-12", "");
        publish(manifest);
        return signer.signedManifest(manifest);
    }

    TempDir root;
    TempDir keys;
    TestCertificate certificate;
    ManifestSigner signer;
    std::unique_ptr<NginxServer> nginx;
};

} // namespace oblet::test
