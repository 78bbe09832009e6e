/*
 * Keeps a locked set of mount points and tells whether a folder is one of them and still mounted.
 * Paths are compared as absolute, normalised text, without resolving symbolic links.
 */
#include "tests/support/OwnMounts.h"

#include <mutex>
#include <set>
#include <sys/stat.h>

namespace oblet::test::OwnMounts {

namespace {

std::mutex lock;
std::set<std::filesystem::path> points; // guarded by lock; made absolute and normal

std::filesystem::path key(const std::filesystem::path& folder) {
    return std::filesystem::absolute(folder).lexically_normal();
}

} // namespace

void add(const std::filesystem::path& point) {
    std::lock_guard guard(lock);
    points.insert(key(point));
}

void remove(const std::filesystem::path& point) {
    std::lock_guard guard(lock);
    points.erase(key(point));
}

bool holds(const std::filesystem::path& folder) {
    {
        std::lock_guard guard(lock);
        if (!points.contains(key(folder))) {
            return false;
        }
    }
    // The lock is already released here, so a slow stat does not hold up add or remove.
    struct stat self {};
    struct stat parent {};
    return ::stat(folder.c_str(), &self) == 0 && ::stat((folder / "..").c_str(), &parent) == 0 &&
           self.st_dev != parent.st_dev;
}

} // namespace oblet::test::OwnMounts
