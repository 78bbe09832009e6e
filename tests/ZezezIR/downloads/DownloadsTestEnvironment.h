#pragma once

// Included by the sources of this test executable that touch the preferences or the
// support folder: both point at a fresh temporary folder before anything reads them, so
// tests never see (or write) the user's own.

#include "ObletCore/library/Prefs.h"
#include "ObletCore/library/SupportDir.h"
#include "tests/support/TempDir.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace zezezir::test {

class DownloadsTestEnvironment final : public ::testing::Environment {
public:
    void SetUp() override {
        folder = std::make_unique<oblet::test::TempDir>("zezezir-downloads-test");
        g_setenv(oblet::kTestDirVariable, folder->path().c_str(), TRUE);
        // Finished files join the recent files, which live in the user's data folder.
        std::filesystem::create_directories(folder->path() / "data");
        g_setenv("XDG_DATA_HOME", (folder->path() / "data").c_str(), TRUE);
        oblet::Prefs::shared().registerDefaults();
        oblet::Prefs::shared().d().set(oblet::Prefs::kDownloadFolder,
                                       (folder->path() / "Downloads").string());
    }
    const std::filesystem::path& path() const { return folder->path(); }

private:
    std::unique_ptr<oblet::test::TempDir> folder;
};

inline DownloadsTestEnvironment* const kEnvironment = static_cast<DownloadsTestEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new DownloadsTestEnvironment));

} // namespace zezezir::test
