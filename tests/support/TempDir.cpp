/*
 * Owns a uniquely named folder: the constructor makes it, write() puts files in it and the
 * destructor deletes the tree. Failures to create or write are recorded as non-fatal GoogleTest
 * failures, so the test body goes on.
 */
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>

namespace oblet::test {

TempDir::TempDir(std::string_view prefix) {
    std::error_code error;
    std::filesystem::path base = std::filesystem::temp_directory_path(error);
    if (error) {
        base = "/tmp";
    }
    std::string pattern = (base / (std::string(prefix) + "-XXXXXX")).string();
    // mkdtemp replaces the six X characters in place, so afterwards `pattern` holds the real
    // folder name.
    if (::mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "cannot create a temp folder from " << pattern << ": "
                      << std::strerror(errno);
        // `root` stays empty here, which tells the destructor that there is nothing to remove.
        return;
    }
    root = pattern;
}

TempDir::~TempDir() {
    if (!root.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
}

std::filesystem::path TempDir::write(const std::filesystem::path& relative,
                                     std::string_view bytes) const {
    std::filesystem::path full = root / relative;
    std::error_code error;
    std::filesystem::create_directories(full.parent_path(), error);
    std::ofstream out(full, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (error || !out) {
        ADD_FAILURE() << "cannot write " << full;
    }
    return full;
}

} // namespace oblet::test
