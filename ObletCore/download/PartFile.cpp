/*
 * Creates, identifies and writes the part file of a download through one owned descriptor. A claim
 * tries names until one is free and reports each to the caller's callback with the file's
 * identity; that identity can later find the file again under a changed name. The kernel's refusal
 * of an existing name, not an earlier look at the folder, decides who gets it. Errors travel as
 * errno values, so each is read straight after the call that failed.
 */
#include "ObletCore/download/PartFile.h"

#include "ObletCore/download/FileName.h"

#include <cerrno>
#include <fcntl.h>
#include <glib.h>
#include <set>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace oblet {

namespace {

// The copy made by GLib belongs to the caller, so it is freed once the string holds its own.
std::string lowerCase(std::string_view text) {
    gchar* down = g_utf8_strdown(text.data(), static_cast<gssize>(text.size()));
    std::string out(down);
    g_free(down);
    return out;
}

// Serves paths and open descriptors alike: with AT_EMPTY_PATH and an empty path the call examines
// dirFd itself, which also works for a file that has no name yet.
std::optional<FileIdentity> statIdentity(int dirFd, const char* path, int flags) {
    struct statx stx;
    if (::statx(dirFd, path, flags, STATX_INO | STATX_BTIME, &stx) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            return std::nullopt;
        }
        // Some sandboxes refuse statx itself: device and inode still tell most files apart.
        struct stat st;
        if (::fstatat(dirFd, path, &st, flags) != 0) {
            return std::nullopt;
        }
        return FileIdentity{st.st_dev, st.st_ino, std::nullopt};
    }
    FileIdentity id;
    // Rebuilt into the st_dev form, so that an identity from here compares equal to one from the
    // fallback above.
    id.device = makedev(stx.stx_dev_major, stx.stx_dev_minor);
    id.inode = stx.stx_ino;
    // The kernel sets this bit only when the file system supplied a birth time; without it the
    // field means nothing and born stays empty.
    if ((stx.stx_mask & STATX_BTIME) != 0) {
        id.born =
            static_cast<std::int64_t>(stx.stx_btime.tv_sec) * 1'000'000'000 + stx.stx_btime.tv_nsec;
    }
    return id;
}

} // namespace

std::optional<FileIdentity> FileIdentity::of(const std::filesystem::path& path) {
    return statIdentity(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW);
}

std::optional<FileIdentity> FileIdentity::ofOpen(int fd) {
    return statIdentity(fd, "", AT_EMPTY_PATH);
}

bool FileIdentity::sameFile(const FileIdentity& other) const {
    // A missing birth time on either side leaves the decision to device and inode, so an identity
    // taken through the fallback still matches a full one.
    return device == other.device && inode == other.inode &&
           (!born || !other.born || *born == *other.born);
}

std::optional<std::string> FileIdentity::nameIn(const std::filesystem::path& folder,
                                                const std::string& name,
                                                const std::optional<std::string>& noted) const {
    auto holds = [&](const std::string& fileName) {
        // A name with a slash could lead out of the folder, and an empty one would name the folder
        // itself.
        if (fileName.empty() || fileName.find('/') != std::string::npos) {
            return false;
        }
        auto found = of(folder / fileName);
        return found && found->sameFile(*this);
    };
    // A noted name is final: if this file isn't there, the numbered names are not searched.
    if (noted) {
        return holds(*noted) ? noted : std::nullopt;
    }
    if (holds(name)) {
        return name;
    }
    for (int n = 1; n <= FileName::kMaxNumber; ++n) {
        std::string candidate = FileName::numberedName(name, n);
        if (holds(candidate)) {
            return candidate;
        }
    }
    return std::nullopt;
}

PartFile::~PartFile() {
    close();
}

PartFile::PartFile(PartFile&& other) noexcept : fd(other.fd) {
    other.fd = -1;
}

PartFile& PartFile::operator=(PartFile&& other) noexcept {
    if (this != &other) {
        // The descriptor held so far must be closed before it is overwritten, or it would leak;
        // the self-check keeps that from closing the one being moved.
        close();
        fd = other.fd;
        other.fd = -1;
    }
    return *this;
}

std::filesystem::path PartFile::pathFor(const std::filesystem::path& folder,
                                        std::string_view name) {
    return folder / FileName::partFileName(name);
}

Result<std::string, int> PartFile::claim(const std::filesystem::path& folder, std::string_view name,
                                         PartFile& out, const BeforeNaming& beforeNaming) {
    std::set<std::string> taken;
    std::string candidate(name);
    // An unnamed file first (O_TMPFILE), linked under its name once the caller has
    // recorded it: a crash in between leaves nothing. linkat refuses an existing name,
    // so the claim stays atomic.
    PartFile unnamed(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0644));
    // A failed open leaves the object closed and the identity empty, which leads straight to the
    // creation by name below.
    std::optional<FileIdentity> identity = unnamed.identity();
    if (unnamed.isOpen() && identity) {
        // An unnamed file has no path to link from, so its descriptor's /proc entry stands in;
        // AT_SYMLINK_FOLLOW makes linkat link the file behind that entry rather than the entry
        // itself.
        const std::string self = "/proc/self/fd/" + std::to_string(unnamed.fd);
        for (int round = 0; round < 1000; ++round) {
            if (beforeNaming) {
                // Runs again for each candidate, so a later call replaces what an earlier one
                // recorded. On an error the unnamed file vanishes as its descriptor closes.
                if (int err = beforeNaming(candidate, *identity); err != 0) {
                    return err;
                }
            }
            if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, pathFor(folder, candidate).c_str(),
                         AT_SYMLINK_FOLLOW) == 0) {
                out = std::move(unnamed);
                return candidate;
            }
            if (errno != EEXIST) {
                break; // no /proc, or links refused: make it by name below
            }
            // Remembered in lower case, then the next name is derived from the original name, not
            // from the last candidate, so numbers don't pile up.
            taken.insert(lowerCase(candidate));
            candidate = FileName::free(name, folder, taken);
        }
        // Without a link the file disappears here; the loop below makes a new one with another
        // identity, and the callback is told again.
        unnamed.close();
    }
    // O_EXCL makes the claim atomic: two downloads of one name starting at the same
    // moment still end up with two files.
    for (int round = 0; round < 1000; ++round) {
        const int fd =
            ::open(pathFor(folder, candidate).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            out = PartFile(fd);
            if (beforeNaming) {
                const std::optional<FileIdentity> made = out.identity();
                // A file whose identity can't be read can't be recorded either, so it counts as
                // EIO and is removed like one the callback refused.
                if (int err = made ? beforeNaming(candidate, *made) : EIO; err != 0) {
                    out.close();
                    ::unlink(pathFor(folder, candidate).c_str());
                    return err;
                }
            }
            return candidate;
        }
        if (errno != EEXIST) {
            return errno;
        }
        taken.insert(lowerCase(candidate));
        candidate = FileName::free(name, folder, taken);
    }
    return EEXIST;
}

Result<PartFile, int> PartFile::open(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    return PartFile(fd);
}

std::optional<FileIdentity> PartFile::identity() const {
    if (fd < 0) {
        return std::nullopt;
    }
    return FileIdentity::ofOpen(fd);
}

int PartFile::reserve(std::int64_t length) {
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        return errno;
    }
    // A file that is already long enough is left alone; this never shortens it.
    if (st.st_size >= length) {
        return 0;
    }
    if (::fallocate(fd, 0, 0, length) == 0) {
        return 0;
    }
    // Other errors, ENOSPC among them, go back to the caller, since a sparse length would only
    // hide them.
    if (errno != EOPNOTSUPP && errno != ENOSYS) {
        return errno;
    }
    // No block reservation here (FAT, some network file systems): a sparse length.
    return ::ftruncate(fd, length) == 0 ? 0 : errno;
}

int PartFile::writeAt(std::int64_t offset, std::string_view bytes) {
    // pwrite may store less than asked: if 4 of 10 bytes go to offset 100, the next round writes
    // the other 6 at 104.
    while (!bytes.empty()) {
        const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), offset);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        // No progress and no error would otherwise repeat forever.
        if (n == 0) {
            return EIO;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
        offset += n;
    }
    return 0;
}

void PartFile::flushLater(std::int64_t offset, std::int64_t length) {
    ::sync_file_range(fd, offset, length, SYNC_FILE_RANGE_WRITE);
}

int PartFile::sync() {
    return ::fdatasync(fd) == 0 ? 0 : errno;
}

PartFile PartFile::duplicate() const {
    // A failed fcntl also returns -1, so the result must be checked with isOpen().
    return PartFile(fd >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1);
}

int PartFile::truncate(std::int64_t length) {
    return ::ftruncate(fd, length) == 0 ? 0 : errno;
}

void PartFile::close() {
    if (fd >= 0) {
        ::close(fd);
        // Marks the object closed, so that a second close or the destructor can't close a number
        // the system has since given to another file.
        fd = -1;
    }
}

} // namespace oblet
