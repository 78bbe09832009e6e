#include "ZezezIR/app/AppFiles.h"

#include "ObletCore/library/Log.h"

#include <string>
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
    const std::filesystem::path folder = runsFromBuildTree()
                                             ? std::filesystem::path(ZEZEZIR_WEB_EXTENSIONS_BUILT)
                                             : installedTop() / ZEZEZIR_WEB_EXTENSIONS_INSTALLED;
    std::error_code error;
    // Without it the blocked counts stay at zero: said once, not left to be guessed.
    if (!std::filesystem::is_regular_file(folder / "libzezezir-web-extension.so", error)) {
        oblet::log("the web extension is missing from " + folder.string() +
                   ": blocked requests are not counted");
    }
    return folder;
}

std::optional<std::filesystem::path> resource(std::string_view name) {
    const std::filesystem::path folder = runsFromBuildTree()
                                             ? std::filesystem::path(ZEZEZIR_RESOURCES_SOURCE)
                                             : installedTop() / ZEZEZIR_RESOURCES_INSTALLED;
    std::filesystem::path file = folder / name;
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error)) {
        oblet::log("the bundled " + std::string(name) + " is missing from " + folder.string());
        return std::nullopt;
    }
    return file;
}

} // namespace zezezir::AppFiles
