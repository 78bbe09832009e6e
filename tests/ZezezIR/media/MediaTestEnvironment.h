#pragma once

// Included by every source of the media tests: the preferences and the support folder
// point at a fresh temporary folder before anything reads them, downloads go to its
// "Downloads".

#include "ObletCore/library/Prefs.h"
#include "ObletCore/library/SupportDir.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>

namespace zezezir::test {

class MediaTestEnvironment final : public ::testing::Environment {
public:
    void SetUp() override {
        gchar* made = g_dir_make_tmp("zezezir-media-test-XXXXXX", nullptr);
        ASSERT_TRUE(made);
        folder = made;
        g_free(made);
        g_setenv(oblet::kTestDirVariable, folder.c_str(), TRUE);
        std::filesystem::create_directories(folder / "data");
        g_setenv("XDG_DATA_HOME", (folder / "data").c_str(), TRUE);
        oblet::Prefs::shared().registerDefaults();
        oblet::Prefs::shared().d().set(oblet::Prefs::kDownloadFolder,
                                       (folder / "Downloads").string());
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    const std::filesystem::path& path() const { return folder; }

private:
    std::filesystem::path folder;
};

inline MediaTestEnvironment* const kMediaEnvironment = static_cast<MediaTestEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new MediaTestEnvironment));

} // namespace zezezir::test
