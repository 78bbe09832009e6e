#include "ObletCore/base/AtomicFile.h"

#include "ObletCore/base/WriteAll.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace oblet::AtomicFile {

namespace {

std::string reservePath(const std::filesystem::path& path) {
    return path.string() + ".reserve";
}

// Makes a rename in the folder of `path` durable.
void syncFolder(const std::filesystem::path& path) {
    int dir = ::open(path.has_parent_path() ? path.parent_path().c_str() : ".",
                     O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

// Syncs `fd`, renames `from` over `path` and closes `fd`; the errno of the step that
// failed, or 0. The rename comes before the close, which ends a temporary's lock: a
// temporary is never unlocked while it still has its name.
int finish(int fd, const std::string& from, const std::filesystem::path& path) {
    int err = 0;
    if (::fsync(fd) != 0) {
        err = errno;
    }
    if (err == 0) {
        ::fchmod(fd, 0644);
        if (::rename(from.c_str(), path.c_str()) != 0) {
            err = errno;
        }
    }
    // The bytes were synced: a late error of close can no longer lose them.
    ::close(fd);
    return err;
}

std::string temporaryPrefix(const std::filesystem::path& path) {
    return path.filename().string() + ".tmp-";
}

// "<name>.tmp-" and the six letters or digits mkostemp puts in place of "XXXXXX".
bool isTemporaryOf(const std::string& name, const std::string& prefix) {
    if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) {
        return false;
    }
    return std::all_of(
        name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        });
}

// Creates the temporary sibling of `path` in `name` and locks it for the whole write, so
// that removeStaleTemporaries() tells it from what a crashed write left. A file system
// without locks is written unlocked; the sweep then keeps every such file.
int createTemporary(const std::filesystem::path& path, std::string& name) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        name = path.string() + ".tmp-XXXXXX";
        int fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0) {
            return -1;
        }
        int locked;
        do {
            locked = ::flock(fd, LOCK_EX);
        } while (locked != 0 && errno == EINTR);
        struct stat st {};
        // A sweep that came between creation and lock took it for a crashed write's and
        // removed it; writing on would rename a file that no longer has a name.
        if (locked != 0 || (::fstat(fd, &st) == 0 && st.st_nlink > 0)) {
            return fd;
        }
        ::close(fd);
    }
    errno = EAGAIN;
    return -1;
}

} // namespace

bool write(const std::filesystem::path& path, std::string_view bytes) {
    return !tryWrite(path, bytes);
}

std::error_code tryWrite(const std::filesystem::path& path, std::string_view bytes) {
    return tryWriteBeside(path, path, bytes);
}

std::error_code tryWriteBeside(const std::filesystem::path& owner,
                               const std::filesystem::path& path, std::string_view bytes) {
    std::error_code ec;
    if (path.has_parent_path()) {
        std::filesystem::create_directories(path.parent_path(), ec);
    }
    std::string tmpl;
    int fd = createTemporary(owner, tmpl);
    if (fd < 0) {
        return {errno, std::generic_category()};
    }
    int err = 0;
    if (!writeAll(fd, bytes)) {
        err = errno;
        ::close(fd);
    } else {
        err = finish(fd, tmpl, path);
    }
    if (err != 0) {
        ::unlink(tmpl.c_str());
        return {err, std::generic_category()};
    }
    syncFolder(path);
    return {};
}

bool reserve(const std::filesystem::path& path, std::int64_t bytes) {
    int fd = ::open(reservePath(path).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    // Writes zeros where the file system can't allocate without writing.
    const int err = ::posix_fallocate(fd, 0, bytes);
    ::close(fd);
    return err == 0;
}

std::error_code tryWriteReserved(const std::filesystem::path& path, std::string_view bytes) {
    const std::string spare = reservePath(path);
    int fd = ::open(spare.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return errno == ENOENT ? tryWrite(path, bytes)
                               : std::error_code(errno, std::generic_category());
    }
    // Written over the allocated blocks, then cut to length: the cut gives the rest back.
    int err = 0;
    if (!writeAll(fd, bytes) || ::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0) {
        err = errno;
        ::close(fd);
    } else {
        err = finish(fd, spare, path);
    }
    if (err != 0) {
        return {err, std::generic_category()}; // the old file stays; so does what room is left
    }
    syncFolder(path);
    return {};
}

std::size_t removeStaleTemporaries(const std::filesystem::path& path) {
    const std::string prefix = temporaryPrefix(path);
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    std::size_t removed = 0;
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        const std::filesystem::path candidate = it->path();
        if (!isTemporaryOf(candidate.filename().string(), prefix)) {
            continue;
        }
        // Not following a link, not waiting on a pipe: only a plain file of ours is a
        // temporary, and only its name is removed.
        int fd = ::open(candidate.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        struct stat held {};
        struct stat named {};
        // A write in progress holds the lock; the lock of a killed one went with it. A
        // shared lock is enough to tell, and needs no more than reading: where flock
        // stands on record locks (NFS), an exclusive one needs the file open for writing.
        // The name must still be this file: a write that ended meanwhile renamed it away.
        if (::flock(fd, LOCK_SH | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 &&
            S_ISREG(held.st_mode) && ::lstat(candidate.c_str(), &named) == 0 &&
            named.st_dev == held.st_dev && named.st_ino == held.st_ino &&
            ::unlink(candidate.c_str()) == 0) {
            ++removed;
        }
        ::close(fd);
    }
    return removed;
}

std::optional<std::string> read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream out;
    out << in.rdbuf();
    if (in.bad()) {
        return std::nullopt;
    }
    return std::move(out).str();
}

} // namespace oblet::AtomicFile
