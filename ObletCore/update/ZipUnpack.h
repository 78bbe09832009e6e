#pragma once

#include "ObletCore/base/Result.h"

#include <cstddef>
#include <filesystem>
#include <string>

// Unpacking an update's zip archive (libarchive) into a folder of its own.
namespace oblet::ZipUnpack {

// Writes the archive's folders and regular files below `folder`, which must exist; the
// number of entries written, or what stopped it. Every entry is judged before it is
// written, and the whole archive is refused for an absolute path, a ".." part, a link
// (symbolic or hard), a device, a FIFO or socket, a set-user or set-group id, or a
// name met twice. Files are made with their permission bits (0777 at most) below
// folders opened without following links, so nothing lands outside `folder`.
Result<std::size_t, std::string> unpack(const std::filesystem::path& zip,
                                        const std::filesystem::path& folder);

} // namespace oblet::ZipUnpack
