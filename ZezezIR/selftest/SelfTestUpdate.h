#pragma once

#include "ObletCore/base/Result.h"

#include <cstdint>
#include <filesystem>
#include <string>

// The widget-free work of the self-test's update steps: a copy of the installed browser made
// into a newer build and zipped, and the swap of an unpacked build into a second copy. Paths
// may hold any character: only the swap script goes through a shell, and it quotes them.
namespace zezezir::SelfTestUpdate {

// The folder name of a copy inside the work folder, as the update archive holds it.
inline constexpr const char* kCopy = "ZezezIR";
inline constexpr const char* kArchive = "update.zip";

// Replaces `to` with a copy of the installed copy `from`, permission bits kept. What failed,
// or empty.
std::string copyBundle(const std::filesystem::path& from, const std::filesystem::path& to);

// Sets the build in `bundle`'s "app-info.json", the rest of it unchanged; its seal is not
// renewed. What failed, or empty.
std::string setBuild(const std::filesystem::path& bundle, std::int64_t build);

// The test update of the installed copy `bundle`: copied to `work`/ZezezIR, its build set to
// `build`, sealed, and zipped with its folder as `work`/update.zip. The archive's path, or
// what failed.
oblet::Result<std::filesystem::path, std::string> makeUpdate(const std::filesystem::path& bundle,
                                                             const std::filesystem::path& work,
                                                             std::int64_t build);

// Swaps the unpacked copy `fresh` into `installed` through the swap script, written to
// `script` and run to its end, for a process that has already ended and without a relaunch.
// Empty when `installed` then holds `build`, is sound by its seal and has no ".old-update"
// copy beside it; otherwise what is wrong.
std::string swapInto(const std::filesystem::path& installed, const std::filesystem::path& fresh,
                     const std::filesystem::path& script, std::int64_t build);

} // namespace zezezir::SelfTestUpdate
