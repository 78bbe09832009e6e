#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

// Files that come with the application: in its installed copy, found beside the running
// program (the folder above its "bin/"), or, for a program that runs from the build tree
// (the app itself or a test), the build's and the source tree's copies.
namespace zezezir::AppFiles {

// The folder holding the app's web-process extension module.
std::filesystem::path webExtensionFolder();

// A file of the app's resources ("adhosts.txt"); none when it is missing.
std::optional<std::filesystem::path> resource(std::string_view name);

} // namespace zezezir::AppFiles
