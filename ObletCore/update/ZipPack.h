#pragma once

#include "ObletCore/base/Result.h"

#include <cstddef>
#include <filesystem>
#include <string>

// Writing an installed copy as an update archive (libarchive), the counterpart of ZipUnpack.
namespace oblet::ZipPack {

// Writes `folder` and everything below it as a new zip archive at `zip`, each entry's path
// starting with the folder's own name, so unpacking it gives the folder back by that name.
// Folders and regular files keep their permission bits; entries come in a stable order. The
// number of entries written, or what stopped it (a link or special file, a file that can't
// be read, libarchive's error); no archive is left after a failure.
Result<std::size_t, std::string> pack(const std::filesystem::path& folder,
                                      const std::filesystem::path& zip);

} // namespace oblet::ZipPack
