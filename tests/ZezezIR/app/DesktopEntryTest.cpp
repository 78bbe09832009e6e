#include "tests/support/TempDir.h"

#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

namespace {

// The run command installs the entry and the icon for the user; the desktop must read
// the entry as a browser for web links and pages that starts this program.
TEST(DesktopEntryTest, InstalledEntryOpensWebLinksAndPagesWithTheProgram) {
    oblet::test::TempDir home("zezezir-desktop");
    const std::string command = "XDG_DATA_HOME='" + home.path().string() + "' bash '" +
                                ZEZEZIR_SOURCE_DIR "/scripts/install-desktop.sh' '" +
                                ZEZEZIR_APP_BINARY "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const auto entry = home.path() / "applications" / "org.zezezir.ZezezIR.desktop";
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
    ASSERT_TRUE(info) << "GIO reads the entry";
    std::set<std::string> types;
    for (const char* const* type = g_app_info_get_supported_types(G_APP_INFO(info)); type && *type;
         ++type) {
        types.insert(*type);
    }
    EXPECT_EQ(types, (std::set<std::string>{"x-scheme-handler/http", "x-scheme-handler/https",
                                            "text/html"}));
    EXPECT_TRUE(g_app_info_supports_uris(G_APP_INFO(info)));
    // The command line as the desktop splits it before starting it.
    int argc = 0;
    char** argv = nullptr;
    ASSERT_TRUE(
        g_shell_parse_argv(g_app_info_get_commandline(G_APP_INFO(info)), &argc, &argv, nullptr));
    ASSERT_GE(argc, 1);
    EXPECT_EQ(std::string(argv[0]), std::filesystem::canonical(ZEZEZIR_APP_BINARY).string());
    g_strfreev(argv);
    char* icon = g_desktop_app_info_get_string(info, "Icon");
    EXPECT_STREQ(icon, "org.zezezir.ZezezIR");
    g_free(icon);
    EXPECT_TRUE(std::filesystem::exists(home.path() / "icons/hicolor/scalable/apps" /
                                        "org.zezezir.ZezezIR.svg"));
    g_object_unref(info);
}

} // namespace
