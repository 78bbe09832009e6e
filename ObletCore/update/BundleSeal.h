#pragma once

#include "ObletCore/base/Result.h"

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

// The seal of an installed copy: "seal.sha256" at its top lists the SHA-256 of every
// regular file below it, in the format `sha256sum` writes and checks ("<64 hex>  <path>",
// paths relative to the top, sorted bytewise). A copy is sound when the seal lists
// exactly its regular files with those digests, nothing in it is a link or any other
// kind of file, and every file in "bin/" can be executed.
namespace oblet::BundleSeal {

inline constexpr std::string_view kFileName = "seal.sha256";

// Writes the seal of `bundle`; the number of files sealed, or what stopped it (a link,
// a special file, a name `sha256sum` would have to escape, a file that can't be read).
Result<std::size_t, std::string> write(const std::filesystem::path& bundle);

// Checks `bundle` against its seal; the number of files checked, or the first problem
// found (for logs; the user sees a fixed text).
Result<std::size_t, std::string> check(const std::filesystem::path& bundle);

} // namespace oblet::BundleSeal
