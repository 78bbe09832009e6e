#include "ZezezIR/app/AppFiles.h"

#include <system_error>

namespace zezezir::AppFiles {

namespace {

std::filesystem::path program() {
    std::error_code error;
    auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : self;
}

// True when the running program lives in this build's tree.
bool runsFromBuildTree() {
    const std::string build = ZEZEZIR_BUILD_DIR;
    return program().string().starts_with(build + "/");
}

// The installed copy's top folder: the one above the program's "bin/".
std::filesystem::path installedTop() {
    return program().parent_path().parent_path();
}

} // namespace

std::filesystem::path webExtensionFolder() {
    return runsFromBuildTree() ? std::filesystem::path(ZEZEZIR_WEB_EXTENSIONS_BUILT)
                               : installedTop() / ZEZEZIR_WEB_EXTENSIONS_INSTALLED;
}

std::optional<std::filesystem::path> resource(std::string_view name) {
    const std::filesystem::path folder = runsFromBuildTree()
                                             ? std::filesystem::path(ZEZEZIR_RESOURCES_SOURCE)
                                             : installedTop() / ZEZEZIR_RESOURCES_INSTALLED;
    std::filesystem::path file = folder / name;
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error)) {
        return std::nullopt;
    }
    return file;
}

} // namespace zezezir::AppFiles
