#pragma once

// Points HOME and the XDG data and config folders at a fresh temporary folder before
// main() runs, so GLib reads them from there on first use: desktop entries, the default
// handlers and "~" stay inside the test.

#include <glib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace oblet::test {

inline std::filesystem::path makeTestHome() {
    char folder[] = "/tmp/zezezir-settings-home-XXXXXX";
    if (!g_mkdtemp(folder)) {
        std::abort();
    }
    const std::filesystem::path home = folder;
    g_setenv("HOME", folder, TRUE);
    g_setenv("XDG_DATA_HOME", (home / "data").c_str(), TRUE);
    g_setenv("XDG_CONFIG_HOME", (home / "config").c_str(), TRUE);
    std::filesystem::create_directories(home / "data" / "applications");
    std::filesystem::create_directories(home / "config");
    static const std::filesystem::path removed = home;
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(removed, ignored);
    });
    return home;
}

inline const std::filesystem::path kTestHome = makeTestHome();

} // namespace oblet::test
