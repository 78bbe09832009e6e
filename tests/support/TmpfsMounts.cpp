/*
 * Mounts tmpfs file systems for tests and records every mount that succeeds, so that the
 * destructor detaches those alone, newest first: one mounted inside another goes before its
 * parent.
 */
#include "tests/support/TmpfsMounts.h"

#include "tests/support/OwnMounts.h"

#include <cerrno>
#include <cstring>
#include <sys/mount.h>

namespace oblet::test {

TmpfsMounts::~TmpfsMounts() {
    for (auto it = points.rbegin(); it != points.rend(); ++it) {
        OwnMounts::remove(*it);
        ::umount2(it->c_str(), MNT_DETACH);
    }
}

std::optional<std::string> TmpfsMounts::mount(const std::filesystem::path& point,
                                              const std::string& options, unsigned long flags) {
    // A folder that can't be made needs no report here, since mounting on it then fails and gives
    // the reason.
    std::error_code ignored;
    std::filesystem::create_directories(point, ignored);
    if (::mount("tmpfs", point.c_str(), "tmpfs", flags, options.c_str()) != 0) {
        return std::string("mounting a tmpfs was refused: ") + std::strerror(errno);
    }
    points.push_back(point);
    OwnMounts::add(point);
    return std::nullopt;
}

} // namespace oblet::test
