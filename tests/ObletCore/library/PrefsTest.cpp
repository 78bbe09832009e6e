#include "ObletCore/library/Prefs.h"
#include "ObletCore/base/AtomicFile.h"
#include "ObletCore/library/SupportDir.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <glib.h>

namespace oblet {
namespace {

class PrefsTest : public ::testing::Test {
protected:
    test::TempDir dir;
    std::filesystem::path file = dir.path() / "prefs.json";
};

nlohmann::json onDisk(const std::filesystem::path& path) {
    auto bytes = AtomicFile::read(path);
    return bytes ? nlohmann::json::parse(*bytes) : nlohmann::json();
}

TEST_F(PrefsTest, RegisteredDefaultsStayInMemoryUnderTheUsersValues) {
    Prefs prefs(file);
    EXPECT_FALSE(prefs.d().boolean(Prefs::kAdBlock));
    prefs.registerDefaults();
    struct Case {
        std::string_view key;
        nlohmann::json value;
    } defaults[] = {
        {"adBlock", true},           {"searchEngine", "google"}, {"askBeforeLeavingSite", true},
        {"blockPopups", true},       {"restoreTabs", true},      {"maxConnections", 8},
        {"maxParallelDownloads", 1}, {"askFileName", true},      {"defaultQuality", "ask"},
        {"saveHistory", true},       {"speedLimitKBps", 0},      {"tabLayout", "top"},
        {"sleepTabs", true},         {"archiveAfterHours", 12},  {"linksInSmallWindow", false},
        {"autoUpdate", true},
    };
    for (const auto& c : defaults) {
        SCOPED_TRACE(std::string(c.key));
        EXPECT_EQ(prefs.d().object(c.key), c.value);
    }
    EXPECT_EQ(prefs.d().integer(Prefs::kMaxConnections), 8);

    prefs.d().set(Prefs::kMaxConnections, 4);
    prefs.d().set(Prefs::kAdBlock, false);
    EXPECT_EQ(prefs.d().integer(Prefs::kMaxConnections), 4);
    EXPECT_FALSE(prefs.d().boolean(Prefs::kAdBlock));
    prefs.d().remove(Prefs::kMaxConnections);
    EXPECT_EQ(prefs.d().integer(Prefs::kMaxConnections), 8);
    prefs.d().flush();

    // Only what the user set reaches the file.
    EXPECT_EQ(onDisk(file), (nlohmann::json{{"adBlock", false}}));
    Prefs again(file);
    EXPECT_FALSE(again.d().boolean(Prefs::kAdBlock));
    EXPECT_FALSE(again.d().object(Prefs::kSearchEngine));
}

TEST_F(PrefsTest, SearchURLEncodesTheQueryForTheChosenEngine) {
    Prefs prefs(file);
    EXPECT_EQ(prefs.searchURL("x"), "https://duckduckgo.com/?q=x"); // nothing registered
    prefs.registerDefaults();
    EXPECT_EQ(prefs.searchURL("a&b=c+d e"), "https://www.google.com/search?q=a%26b%3Dc%2Bd%20e");
    EXPECT_EQ(prefs.searchURL("grüße/?:@!$'()*,;-._~#%"),
              "https://www.google.com/search?q=gr%C3%BC%C3%9Fe/?:@!$'()*,;-._~%23%25");
    struct Case {
        nlohmann::json engine;
        std::string url;
    } cases[] = {
        {"bing", "https://www.bing.com/search?q=q"},
        {"brave", "https://search.brave.com/search?q=q"},
        {"startpage", "https://www.startpage.com/do/search?q=q"},
        {"ecosia", "https://www.ecosia.org/search?q=q"},
        {"duckduckgo", "https://duckduckgo.com/?q=q"},
        {"google", "https://www.google.com/search?q=q"},
        {"altavista", "https://www.google.com/search?q=q"},
        {42, "https://duckduckgo.com/?q=q"}, // not text: no engine at all
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.engine.dump());
        prefs.d().set(Prefs::kSearchEngine, c.engine);
        EXPECT_EQ(prefs.searchURL("q"), c.url);
    }
}

TEST_F(PrefsTest, SiteListsAreStoredSorted) {
    Prefs prefs(file);
    prefs.setPopupSites({"zeta.example", "alpha.example", "Mid.example"});
    EXPECT_EQ(prefs.d().object(Prefs::kPopupSites),
              (nlohmann::json{"Mid.example", "alpha.example", "zeta.example"}));
    EXPECT_EQ(prefs.popupSites(),
              (std::set<std::string>{"alpha.example", "Mid.example", "zeta.example"}));
    EXPECT_TRUE(prefs.allowedSites().empty());
    prefs.setAllowedSites({"a.example"});
    prefs.setRedirectSites({"r.example"});
    EXPECT_EQ(prefs.allowedSites(), std::set<std::string>{"a.example"});
    EXPECT_EQ(prefs.redirectSites(), std::set<std::string>{"r.example"});
    prefs.d().set(Prefs::kRedirectSites, nlohmann::json{"a", 3});
    EXPECT_TRUE(prefs.redirectSites().empty());
}

TEST_F(PrefsTest, UpdateKeysReadNoneForMissingOrWrongValues) {
    Prefs prefs(file);
    EXPECT_FALSE(prefs.lastUpdateCheck());
    Date when = LibraryDate::fromSeconds(7.25);
    prefs.setLastUpdateCheck(when);
    EXPECT_EQ(prefs.lastUpdateCheck(), when);
    prefs.setLastUpdateCheck(std::nullopt);
    EXPECT_FALSE(prefs.d().object(Prefs::kLastUpdateCheck));
    EXPECT_FALSE(prefs.lastUpdateCheck());
    prefs.d().set(Prefs::kLastUpdateCheck, 12345);
    EXPECT_FALSE(prefs.lastUpdateCheck());

    EXPECT_FALSE(prefs.skippedBuild());
    prefs.d().set(Prefs::kSkippedBuild, 812);
    EXPECT_EQ(prefs.skippedBuild(), 812);
    prefs.d().set(Prefs::kSkippedBuild, "812");
    EXPECT_FALSE(prefs.skippedBuild());
}

TEST_F(PrefsTest, DownloadFolderFallsBackToTheXdgFolder) {
    Prefs prefs(file);
    const char* xdg = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    EXPECT_EQ(prefs.downloadFolder(), xdg ? std::filesystem::path(xdg)
                                          : std::filesystem::path(g_get_home_dir()) / "Downloads");
    prefs.d().set(Prefs::kDownloadFolder, "/srv/incoming");
    EXPECT_EQ(prefs.downloadFolder(), std::filesystem::path("/srv/incoming"));
}

TEST_F(PrefsTest, AnUnreadablePreferencesFileIsKeptAside) {
    ASSERT_TRUE(AtomicFile::write(file, "{\"adBlock\": fal"));
    {
        Prefs prefs(file);
        EXPECT_FALSE(prefs.d().object(Prefs::kAdBlock));
        prefs.d().set(Prefs::kTabLayout, "sidebar");
    }
    EXPECT_EQ(onDisk(file), (nlohmann::json{{"tabLayout", "sidebar"}}));
    int aside = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        if (entry.path().filename().string().starts_with("prefs.json.unreadable-")) {
            ++aside;
            EXPECT_EQ(AtomicFile::read(entry.path()), "{\"adBlock\": fal");
        }
    }
    EXPECT_EQ(aside, 1);
}

TEST(SupportDir, TheTestVariableMovesFolderAndPreferences) {
    test::TempDir dir;
    auto moved = supportDirFor((dir.path() / "support").string());
    EXPECT_EQ(moved, dir.path() / "support");
    EXPECT_TRUE(std::filesystem::is_directory(moved));
    EXPECT_EQ(supportDirFor(std::nullopt),
              std::filesystem::path(g_get_user_data_dir()) / "ZezezIR");

    EXPECT_EQ(Prefs::fileFor(std::nullopt),
              std::filesystem::path(g_get_user_config_dir()) / "ZezezIR" / "prefs.json");
    // The separate preferences live in the test folder itself, so two runs with
    // different folders (parallel test processes) never share choices.
    EXPECT_EQ(Prefs::fileFor(moved.string()), moved / "io.zezezir.ZezezIR.selftest.json");
    {
        Prefs run(Prefs::fileFor(moved.string()));
        run.d().set(Prefs::kDownloadFolder, "/srv/one");
    }
    auto other = supportDirFor((dir.path() / "other").string());
    EXPECT_FALSE(Prefs(Prefs::fileFor(other.string())).d().object(Prefs::kDownloadFolder));
    EXPECT_EQ(Prefs(Prefs::fileFor(moved.string())).downloadFolder(),
              std::filesystem::path("/srv/one"));
}

} // namespace
} // namespace oblet
