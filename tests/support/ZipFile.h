#pragma once

#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

namespace oblet::test {

// One entry of a zip archive a test writes with libarchive, whatever the core would
// think of it.
struct ZipEntry {
    enum class Kind { file, folder, symlink, charDevice, fifo }; // zip holds no hard links

    std::string path;
    Kind kind = Kind::file;
    std::string bytes; // file only
    mode_t permissions = 0644;
    std::string linkTarget; // symlink
};

// Writes `entries` as a zip archive at `zip`; false (with the reason on stderr) when
// libarchive refuses.
bool writeZip(const std::filesystem::path& zip, const std::vector<ZipEntry>& entries);

// The entries of a real folder tree (folders, files with their bytes and permissions,
// links as links), each path prefixed by `top` + "/", in a stable order.
std::vector<ZipEntry> entriesOf(const std::filesystem::path& folder, const std::string& top);

} // namespace oblet::test
