/*
 * Feeds stored preference values through DownloadPrefs::settings and checks the engine settings
 * that come out. Each case opens a Prefs on a path in a new temporary directory and registers the
 * defaults first, so a value counts as stored only if the test sets it. Out-of-range and mistyped
 * values must end up inside the bounds.
 */
#include "ObletCore/download/DownloadPrefs.h"
#include "ObletCore/library/Prefs.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <limits>

namespace oblet {
namespace {

TEST(DownloadPrefs, SettingsFollowThePreferencesWithinTheirBounds) {
    struct Case {
        const char* name;
        nlohmann::json connections; // stored "maxConnections"; null: not stored
        nlohmann::json kbps;        // stored "speedLimitKBps"; null: not stored
        int wantConnections;
        std::int64_t wantBytes;
    };
    // A stored value of the wrong type doesn't bring back the default: "many" gives 1 connection,
    // not 8. For the huge limit, only whole KB that still fit in 64 bits as bytes count:
    // 9007199254740991 * 1024 = 9223372036854774784.
    const Case cases[] = {
        {"defaults", nullptr, nullptr, 8, 0},
        {"in range", 3, 100, 3, 100 * 1024},
        {"too many connections", 40, 0, DownloadEngine::kMaxConnections, 0},
        {"no connections", 0, 0, 1, 0},
        {"negative values", -4, -5, 1, 0},
        {"not a number", "many", "fast", 1, 0},
        {"huge limit", 2, std::numeric_limits<std::int64_t>::max(), 2,
         std::numeric_limits<std::int64_t>::max() / 1024 * 1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        Prefs prefs(dir.path() / "prefs.json");
        prefs.registerDefaults();
        if (!c.connections.is_null()) {
            prefs.d().set(Prefs::kMaxConnections, c.connections);
        }
        if (!c.kbps.is_null()) {
            prefs.d().set(Prefs::kSpeedLimitKBps, c.kbps);
        }
        prefs.d().set(Prefs::kMaxParallelDownloads, 4); // the queue still runs one at a time
        DownloadEngine::Settings s = DownloadPrefs::settings(prefs);
        EXPECT_EQ(s.maxConcurrent, 1);
        EXPECT_EQ(s.connections, c.wantConnections);
        EXPECT_EQ(s.speedLimitBytes, c.wantBytes);
    }
}

TEST(DownloadPrefs, DefaultFolderIsTheChosenDownloadFolder) {
    test::TempDir dir;
    Prefs prefs(dir.path() / "prefs.json");
    prefs.registerDefaults();
    // With no folder chosen the setting still names one.
    EXPECT_FALSE(DownloadPrefs::settings(prefs).defaultFolder.empty());
    prefs.d().set(Prefs::kDownloadFolder, (dir.path() / "Mine").string());
    EXPECT_EQ(DownloadPrefs::settings(prefs).defaultFolder, dir.path() / "Mine");
}

} // namespace
} // namespace oblet
