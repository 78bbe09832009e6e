#pragma once

#include "ObletCore/base/Result.h"

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// The seal of an installed copy: "seal.sha256" at its top lists the SHA-256 of every
// regular file below it, in the format `sha256sum` writes and checks ("<64 hex>  <path>",
// paths relative to the top, sorted bytewise). A copy is sound when the seal lists
// exactly its regular files with those digests, nothing in it is a link or any other
// kind of file, and every file in "bin/" can be executed.
namespace oblet::BundleSeal {

inline constexpr std::string_view kFileName = "seal.sha256";

// Writes the seal of every regular file in `bundle`, for a copy known to hold nothing
// else; the number of files sealed, or what stopped it (a link, a special file, a name
// `sha256sum` would have to escape, a file that can't be read).
Result<std::size_t, std::string> write(const std::filesystem::path& bundle);

// Writes the seal of `files` alone (paths relative to `bundle`, as an install lists what
// it put there), whatever else the folder holds: a copy installed among another
// program's files then fails its check instead of claiming them. Also refuses a path
// outside `bundle` or one that is not a regular file.
Result<std::size_t, std::string> write(const std::filesystem::path& bundle,
                                       const std::vector<std::string>& files);

// Checks `bundle` against its seal; the number of files checked, or the first problem
// found (for logs; the user sees a fixed text).
Result<std::size_t, std::string> check(const std::filesystem::path& bundle);

} // namespace oblet::BundleSeal
