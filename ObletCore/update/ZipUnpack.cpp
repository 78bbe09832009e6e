/*
 * Unpacks a zip archive below an existing folder with libarchive. unpack takes the entries in
 * archive order: refusal judges each one, enterFolder walks down to its parent one name at a time,
 * and writeFile or enterFolder makes the last part. The walk uses open folder descriptors instead
 * of joined paths, so a link can't redirect it below the root. The first error ends the work, and
 * what was written before it stays on disk for the caller to remove.
 */
#include "ObletCore/update/ZipUnpack.h"

#include <archive.h>
#include <archive_entry.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace oblet::ZipUnpack {

namespace {

struct ArchiveFree {
    void operator()(archive* reader) const { archive_read_free(reader); }
};

// A file descriptor that closes itself.
class Fd final {
public:
    explicit Fd(int fd = -1) : fd(fd) {}
    Fd(Fd&& other) noexcept : fd(other.fd) { other.fd = -1; }
    // Swaps, so the descriptor held before is closed when `other` is destroyed.
    Fd& operator=(Fd&& other) noexcept {
        std::swap(fd, other.fd);
        return *this;
    }
    ~Fd() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    int get() const { return fd; }

private:
    int fd;
};

// The entry's path split into its parts, "." and empty parts dropped; none for an
// absolute path, a ".." part or no part at all.
std::optional<std::vector<std::string>> parts(const char* path) {
    // The null test comes first because an entry may have no readable name.
    if (!path || path[0] == '/' || path[0] == '\0') {
        return std::nullopt;
    }
    std::vector<std::string> out;
    std::string_view rest = path;
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        // Refused even where the path would stay inside, as in a/../b.
        if (part == "..") {
            return std::nullopt;
        }
        // ZezezIR/./bin//x gives ZezezIR, bin and x, and bin/ gives just bin. A path of "." alone
        // leaves no part and is refused below.
        if (!part.empty() && part != ".") {
            out.emplace_back(part);
        }
        if (slash == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(slash + 1);
    }
    if (out.empty()) {
        return std::nullopt;
    }
    return out;
}

// Reads errno, so call it straight after the call that failed.
std::string systemError(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

// The folder `name` inside `parent`, made when missing; never through a link.
Result<Fd, std::string> enterFolder(const Fd& parent, const std::string& name) {
    // An existing name is fine here, since many entries share their parents. If it is a file or a
    // link, the open below fails instead.
    if (::mkdirat(parent.get(), name.c_str(), 0755) != 0 && errno != EEXIST) {
        return systemError("can't make", name);
    }
    Fd folder(
        ::openat(parent.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.get() < 0) {
        return systemError("can't open", name);
    }
    return folder;
}

// Why the entry may not be unpacked; empty when it may.
std::string refusal(archive_entry* entry) {
    const char* name = archive_entry_pathname(entry);
    const std::string shown = name ? name : "(no name)";
    // unpack dereferences parts() without a test, so this check has to stay.
    if (!parts(name)) {
        return "a path outside the folder: " + shown;
    }
    // Tested apart from the type, because a hard link can carry the type of a regular file.
    if (archive_entry_hardlink(entry) || archive_entry_symlink(entry)) {
        return "a link: " + shown;
    }
    const auto type = archive_entry_filetype(entry);
    if (type != AE_IFREG && type != AE_IFDIR) {
        return "not a file or folder: " + shown;
    }
    if (archive_entry_perm(entry) & (S_ISUID | S_ISGID)) {
        return "a set-id bit: " + shown;
    }
    return {};
}

Result<bool, std::string> writeFile(archive* reader, const Fd& folder, const std::string& name,
                                    mode_t mode) {
    // O_EXCL makes a second file of the same name fail instead of overwriting the first. The file
    // is private to its owner until its contents are complete.
    Fd file(::openat(folder.get(), name.c_str(),
                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.get() < 0) {
        return systemError("can't make", name);
    }
    for (;;) {
        const void* block = nullptr;
        std::size_t size = 0;
        la_int64_t offset = 0;
        const int status = archive_read_data_block(reader, &block, &size, &offset);
        // Here the end means the end of this entry's data, not of the archive.
        if (status == ARCHIVE_EOF) {
            break;
        }
        if (status != ARCHIVE_OK) {
            return "can't read " + name + ": " + archive_error_string(reader);
        }
        const char* bytes = static_cast<const char*>(block);
        while (size > 0) {
            // Each block brings its own offset, as blocks may leave gaps. After a short write the
            // rest follows: 40000 of 65536 bytes written leaves 25536, placed 40000 further on.
            const ssize_t written = ::pwrite(file.get(), bytes, size, offset);
            if (written < 0 && errno == EINTR) {
                continue;
            }
            // Zero counts as a failure too, or the loop could spin without progress.
            if (written <= 0) {
                return systemError("can't write", name);
            }
            bytes += written;
            size -= std::size_t(written);
            offset += written;
        }
    }
    // Sets the bits exactly, since fchmod ignores the umask, which a mode given at creation would
    // not.
    if (::fchmod(file.get(), mode & 0777) != 0) {
        return systemError("can't set the mode of", name);
    }
    return true;
}

} // namespace

Result<std::size_t, std::string> unpack(const std::filesystem::path& zip,
                                        const std::filesystem::path& folder) {
    std::unique_ptr<archive, ArchiveFree> reader(archive_read_new());
    if (!reader) {
        return std::string("out of memory");
    }
    // Zip is the one format enabled, so another kind of archive fails to open or to read.
    archive_read_support_format_zip(reader.get());
    if (archive_read_open_filename(reader.get(), zip.c_str(), 1 << 16) != ARCHIVE_OK) {
        return "can't open " + zip.string() + ": " + archive_error_string(reader.get());
    }
    Fd root(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root.get() < 0) {
        return systemError("can't open", folder.string());
    }
    std::size_t count = 0;
    for (;;) {
        archive_entry* entry = nullptr;
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF) {
            break;
        }
        // Even a warning stops the unpacking, unlike in ZipPack, where add lets warnings pass.
        if (status != ARCHIVE_OK) {
            return std::string("can't read the archive: ") + archive_error_string(reader.get());
        }
        if (std::string why = refusal(entry); !why.empty()) {
            return why;
        }
        // Copies the parts out, because the entry belongs to the reader, which reuses it for the
        // next header.
        const auto names = *parts(archive_entry_pathname(entry));
        // A duplicate, so that moving down closes this one and `root` stays open for the next
        // entry.
        Fd parent(::dup(root.get()));
        // Stops before the last part: for ZezezIR/bin/x it enters ZezezIR and bin, and x is made
        // below.
        for (std::size_t i = 0; i + 1 < names.size(); ++i) {
            auto next = enterFolder(parent, names[i]);
            if (!next) {
                return next.error();
            }
            parent = std::move(next.value());
        }
        if (archive_entry_filetype(entry) == AE_IFDIR) {
            // Folders don't take the archive's mode; enterFolder makes them 0755 less the umask.
            auto made = enterFolder(parent, names.back());
            if (!made) {
                return made.error();
            }
        } else if (auto written =
                       writeFile(reader.get(), parent, names.back(), archive_entry_perm(entry));
                   !written) {
            return written.error();
        }
        // Counts entries, not parents made on the way: an archive holding just a/b/c gives 1.
        ++count;
    }
    return count;
}

} // namespace oblet::ZipUnpack
