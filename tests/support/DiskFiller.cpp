/*
 * Uses up the room on a file system the test mounted by appending to one file, and frees it by
 * closing and deleting that file.
 */
#include "tests/support/DiskFiller.h"

#include "tests/support/OwnMounts.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace oblet::test {

DiskFiller::DiskFiller(std::filesystem::path file) : path(std::move(file)) {}

DiskFiller::~DiskFiller() {
    if (fd >= 0) {
        ::close(fd);
    }
}

std::optional<std::string> DiskFiller::fill() {
    // Asked before the open, which would already create the file on the wrong disk.
    if (!OwnMounts::holds(path.parent_path())) {
        return path.parent_path().string() + " is no file system the test mounted: not filled";
    }
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        return std::string("no file to fill the disk with: ") + std::strerror(errno);
    }
    const std::string block(64 * 1024, 'f');
    // Ever smaller writes, down to one byte, for the last of the room.
    for (size_t size = block.size(); size > 0; size /= 2) {
        ssize_t n = 0;
        // A short write still counts as progress and the same size is tried again; only a refusal
        // halves it, from 65536 to 32768 and on to 1.
        while ((n = ::write(fd, block.data(), size)) > 0) {
        }
        // fusefat answers a full FAT with EPERM.
        if (n < 0 && errno != ENOSPC && errno != EPERM) {
            return std::string("the disk refused a write, not for want of room: ") +
                   std::strerror(errno);
        }
    }
    return std::nullopt;
}

void DiskFiller::empty() {
    if (fd >= 0) {
        ::close(fd);
        // Keeps the destructor from closing the same descriptor twice.
        fd = -1;
    }
    std::filesystem::remove(path);
}

} // namespace oblet::test
