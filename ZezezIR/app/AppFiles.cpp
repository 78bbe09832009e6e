#include "ZezezIR/app/AppFiles.h"

#include <system_error>

namespace zezezir::AppFiles {

namespace {

// True when the running program lives in this build's tree.
bool runsFromBuildTree() {
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return false;
    }
    const std::string build = ZEZEZIR_BUILD_DIR;
    return self.string().starts_with(build + "/");
}

} // namespace

std::filesystem::path webExtensionFolder() {
    return runsFromBuildTree() ? ZEZEZIR_WEB_EXTENSIONS_BUILT : ZEZEZIR_WEB_EXTENSIONS_INSTALLED;
}

std::optional<std::filesystem::path> resource(std::string_view name) {
    const std::filesystem::path folder =
        runsFromBuildTree() ? ZEZEZIR_RESOURCES_SOURCE : ZEZEZIR_RESOURCES_INSTALLED;
    std::filesystem::path file = folder / name;
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error)) {
        return std::nullopt;
    }
    return file;
}

} // namespace zezezir::AppFiles
