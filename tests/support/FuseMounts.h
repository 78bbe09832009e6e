#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace oblet::test {

// File systems in user space (FUSE) of a test's own, for what a tmpfs can't show: a FAT
// folder, which takes no hard links, or a folder seen through other locking rules. Each
// is unmounted when this goes away; its program then ends by itself.
class FuseMounts final {
public:
    FuseMounts() = default;
    ~FuseMounts();
    FuseMounts(const FuseMounts&) = delete;
    FuseMounts& operator=(const FuseMounts&) = delete;

    // Runs `argv` (a program looked up on the PATH, then in the sbin folders), which mounts
    // at `point` (made when missing) and goes on in the background once mounted. None on
    // success; the reason where that failed, for the test to skip with.
    std::optional<std::string> mount(const std::filesystem::path& point,
                                     std::vector<std::string> argv);

    // A FAT file system of `bytes` made in the image file `image` (mkfs.vfat), mounted at
    // `point` for reading and writing (fusefat).
    std::optional<std::string> mountFat(const std::filesystem::path& image, std::int64_t bytes,
                                        const std::filesystem::path& point);

private:
    std::vector<std::filesystem::path> points;
};

} // namespace oblet::test
