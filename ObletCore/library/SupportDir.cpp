/*
 * Picks the support folder from an environment variable or, when that is unset, from GLib's user
 * data directory, and creates it. The answer is kept in a function-local static, so changing the
 * variable after the first call has no effect.
 */
#include "ObletCore/library/SupportDir.h"

#include <glib.h>

#include <cstdlib>

namespace oblet {

std::filesystem::path supportDirFor(const std::optional<std::string>& overrideDir) {
    std::filesystem::path dir = overrideDir
                                    ? std::filesystem::path(*overrideDir)
                                    : std::filesystem::path(g_get_user_data_dir()) / "ZezezIR";
    std::error_code ignored; // a folder that can't be made shows up as failed writes later
    std::filesystem::create_directories(dir, ignored);
    return dir;
}

const std::filesystem::path& supportDir() {
    static const std::filesystem::path dir = [] {
        const char* value = std::getenv(kTestDirVariable);
        // getenv() gives null for an unset variable, and a std::string must not be built from
        // null.
        return supportDirFor(value ? std::optional<std::string>(value) : std::nullopt);
    }();
    return dir;
}

} // namespace oblet
