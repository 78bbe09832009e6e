#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace oblet::test {

// Small tmpfs file systems of a test's own, for faults such as a full disk; each is
// unmounted when this goes away.
class TmpfsMounts final {
public:
    TmpfsMounts() = default;
    ~TmpfsMounts();
    TmpfsMounts(const TmpfsMounts&) = delete;
    TmpfsMounts& operator=(const TmpfsMounts&) = delete;

    // Mounts a tmpfs at `point` (made when missing) with the mount options `options`
    // ("size=1m", "nr_inodes=2") and mount flags `flags` (MS_RDONLY). None on success;
    // the reason where mounting is refused, for the test to skip with.
    std::optional<std::string> mount(const std::filesystem::path& point, const std::string& options,
                                     unsigned long flags = 0);

private:
    std::vector<std::filesystem::path> points;
};

} // namespace oblet::test
