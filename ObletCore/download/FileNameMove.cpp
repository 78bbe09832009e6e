#include "ObletCore/download/FileName.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace oblet::FileName {

namespace {

std::error_code lastError() {
    return {errno, std::generic_category()};
}

std::string lowerCase(const std::string& text) {
    gchar* down = g_utf8_strdown(text.c_str(), -1);
    std::string out(down);
    g_free(down);
    return out;
}

} // namespace

std::error_code moveNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return {};
    }
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
        return lastError();
    }
    // The file system can't rename without replacing: a hard link fails on an
    // existing name just as well.
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return {};
    }
    if (errno == EEXIST || (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP)) {
        return lastError();
    }
    // Neither (FAT and some network file systems): check, then rename. Racy, but
    // still never replaces a file that was there before we looked.
    struct stat st;
    if (::lstat(to.c_str(), &st) == 0) {
        return std::make_error_code(std::errc::file_exists);
    }
    if (::rename(from.c_str(), to.c_str()) != 0) {
        return lastError();
    }
    return {};
}

namespace {

// Gives a file `name` in `folder`, or the next free numbered name, through `toName`,
// which refuses a name that is taken (errc::file_exists). The name used, or the error.
template <typename ToName>
Result<std::string, std::error_code> toFree(const std::filesystem::path& folder,
                                            std::string_view name, ToName toName) {
    std::set<std::string> taken;
    std::error_code last = std::make_error_code(std::errc::file_exists);
    // Each round either names the file or learns one more taken name.
    for (int round = 0; round < 1002; ++round) {
        std::string candidate = free(name, folder, taken);
        std::error_code ec = toName(folder / candidate);
        if (!ec) {
            return candidate;
        }
        if (ec != std::errc::file_exists) {
            return ec;
        }
        last = ec;
        taken.insert(lowerCase(candidate));
    }
    return last;
}

} // namespace

Result<std::string, std::error_code> moveToFree(const std::filesystem::path& from,
                                                const std::filesystem::path& folder,
                                                std::string_view name) {
    return toFree(folder, name,
                  [&](const std::filesystem::path& to) { return moveNoReplace(from, to); });
}

Result<std::string, std::error_code> linkToFree(int fd, const std::filesystem::path& folder,
                                                std::string_view name) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    return toFree(folder, name, [&](const std::filesystem::path& to) {
        // linkat never replaces an existing name.
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            return std::error_code();
        }
        return lastError();
    });
}

} // namespace oblet::FileName
