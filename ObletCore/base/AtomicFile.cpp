#include "ObletCore/base/AtomicFile.h"

#include "ObletCore/base/WriteAll.h"

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <sstream>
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

// Writes, syncs and closes `fd`, then renames `from` over `path`; the errno of the step
// that failed, or 0.
int finish(int fd, const std::string& from, const std::filesystem::path& path) {
    int err = 0;
    if (::fsync(fd) != 0) {
        err = errno;
    }
    if (::close(fd) != 0 && err == 0) {
        err = errno;
    }
    if (err == 0) {
        ::chmod(from.c_str(), 0644);
        if (::rename(from.c_str(), path.c_str()) != 0) {
            err = errno;
        }
    }
    return err;
}

} // namespace

bool write(const std::filesystem::path& path, std::string_view bytes) {
    return !tryWrite(path, bytes);
}

std::error_code tryWrite(const std::filesystem::path& path, std::string_view bytes) {
    std::error_code ec;
    if (path.has_parent_path()) {
        std::filesystem::create_directories(path.parent_path(), ec);
    }
    std::string tmpl = path.string() + ".tmp-XXXXXX";
    int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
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
