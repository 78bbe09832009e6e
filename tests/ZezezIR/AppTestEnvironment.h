#pragma once

// Included by one source of each app test executable: points the support folder and the
// preferences at a fresh temporary folder before anything reads them, so tests never see
// the user's own state.

#include "ObletCore/library/Prefs.h"
#include "ObletCore/library/SupportDir.h"
#include "tests/support/TempDir.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <memory>

namespace oblet::test {

class AppTestEnvironment final : public ::testing::Environment {
public:
    void SetUp() override {
        folder = std::make_unique<TempDir>("zezezir-app-test");
        g_setenv(kTestDirVariable, folder->path().c_str(), TRUE);
        Prefs::shared().registerDefaults();
    }

private:
    std::unique_ptr<TempDir> folder;
};

inline ::testing::Environment* const kAppTestEnvironment =
    ::testing::AddGlobalTestEnvironment(new AppTestEnvironment);

} // namespace oblet::test
