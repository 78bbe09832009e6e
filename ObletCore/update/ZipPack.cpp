/*
 * Packs a folder into a zip archive with libarchive. pack calls packInto, which lists the tree,
 * sorts it and hands one path at a time to add, the folder itself first. Errors travel as text:
 * the first one stops the packing and becomes the result, and pack then deletes the unfinished
 * archive.
 */
#include "ObletCore/update/ZipPack.h"

#include <algorithm>
#include <archive.h>
#include <archive_entry.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace oblet::ZipPack {

namespace fs = std::filesystem;

namespace {

// Freeing the writer also closes an archive still open, so an early return leaks nothing.
struct WriterFree {
    void operator()(archive* writer) const { archive_write_free(writer); }
};
struct EntryFree {
    void operator()(archive_entry* entry) const { archive_entry_free(entry); }
};

// Closes the file on each way out of add. Not copyable, because two copies would close the same
// descriptor number twice.
class Descriptor final {
public:
    explicit Descriptor(int fd) : fd(fd) {}
    ~Descriptor() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd; }

private:
    int fd;
};

using Packed = Result<std::size_t, std::string>;

// Writes one entry; empty on success, else what went wrong.
std::string add(archive* writer, const fs::path& path, const std::string& name,
                const struct stat& info) {
    std::unique_ptr<archive_entry, EntryFree> entry(archive_entry_new());
    archive_entry_set_pathname(entry.get(), name.c_str());
    // Drops the set-id and sticky bits: 04755 is stored as 0755. ZipUnpack refuses an entry with a
    // set-id bit.
    archive_entry_set_perm(entry.get(), info.st_mode & 0777);
    archive_entry_set_mtime(entry.get(), info.st_mtime, 0);
    if (S_ISDIR(info.st_mode)) {
        archive_entry_set_filetype(entry.get(), AE_IFDIR);
        archive_entry_set_size(entry.get(), 0);
        // libarchive's codes fall as they get worse, so below ARCHIVE_WARN means the header wasn't
        // written; a mere warning passes.
        return archive_write_header(writer, entry.get()) < ARCHIVE_WARN
                   ? name + ": " + archive_error_string(writer)
                   : std::string();
    }
    // O_NOFOLLOW makes the open fail if a link took the file's place after the caller's lstat.
    Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (file.get() < 0) {
        return name + ": " + std::strerror(errno);
    }
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    archive_entry_set_size(entry.get(), info.st_size);
    if (archive_write_header(writer, entry.get()) < ARCHIVE_WARN) {
        return name + ": " + archive_error_string(writer);
    }
    std::vector<char> buffer(1 << 16);
    off_t total = 0;
    for (;;) {
        const ssize_t got = ::read(file.get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return name + ": " + std::strerror(errno);
        }
        if (got == 0) {
            break;
        }
        if (archive_write_data(writer, buffer.data(), std::size_t(got)) < 0) {
            return name + ": " + archive_error_string(writer);
        }
        // Counts the bytes read, not those stored, so a file that grew is noticed as well as one
        // that shrank.
        total += got;
    }
    // The entry's header promised st_size bytes.
    return total == info.st_size ? std::string() : name + ": changed while it was packed";
}

Packed packInto(const fs::path& folder, const fs::path& zip) {
    // lstat doesn't follow links, so a link to a folder is refused as the top.
    struct stat top {};
    if (::lstat(folder.c_str(), &top) != 0 || !S_ISDIR(top.st_mode)) {
        return folder.string() + ": not a folder";
    }
    const std::string topName = folder.filename().string();
    // The walk ends before the archive is opened, so a new zip placed inside the folder doesn't
    // list itself.
    std::vector<fs::path> paths;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        paths.push_back(it->path());
    }
    if (error) {
        return folder.string() + ": " + error.message();
    }
    // Directory order is arbitrary; sorting makes it repeatable and puts a folder before its
    // contents. Paths compare part by part, so a/b comes before a-b, though as plain text it would
    // come after.
    std::sort(paths.begin(), paths.end());

    std::unique_ptr<archive, WriterFree> writer(archive_write_new());
    if (archive_write_set_format_zip(writer.get()) != ARCHIVE_OK ||
        archive_write_open_filename(writer.get(), zip.c_str()) != ARCHIVE_OK) {
        return std::string("zip: ") + archive_error_string(writer.get());
    }
    std::string failure = add(writer.get(), folder, topName + "/", top);
    // The top folder counts as an entry: an empty folder gives 1.
    std::size_t written = failure.empty() ? 1 : 0;
    for (const fs::path& path : paths) {
        if (!failure.empty()) {
            break;
        }
        struct stat info {};
        // For the folder /opt/ZezezIR, the path /opt/ZezezIR/bin/ZezezIR becomes
        // ZezezIR/bin/ZezezIR. Folders get a final slash below, as zip marks them.
        std::string name = topName + "/" + path.lexically_relative(folder).generic_string();
        if (::lstat(path.c_str(), &info) != 0) {
            failure = name + ": " + std::strerror(errno);
        } else if (S_ISDIR(info.st_mode)) {
            failure = add(writer.get(), path, name + "/", info);
        } else if (S_ISREG(info.st_mode)) {
            failure = add(writer.get(), path, name, info);
        } else {
            failure = name + ": neither a folder nor a regular file";
        }
        written += failure.empty() ? 1 : 0;
    }
    // Closing writes the zip's central directory, so it can fail after every entry went well. An
    // earlier failure keeps its message.
    if (archive_write_close(writer.get()) != ARCHIVE_OK && failure.empty()) {
        failure = std::string("zip: ") + archive_error_string(writer.get());
    }
    if (!failure.empty()) {
        return failure;
    }
    return written;
}

} // namespace

// packInto has freed its writer by the time it returns, so the archive is closed when it is
// removed here.
Packed pack(const fs::path& folder, const fs::path& zip) {
    Packed packed = packInto(folder, zip);
    if (!packed) {
        std::error_code ignored;
        fs::remove(zip, ignored);
    }
    return packed;
}

} // namespace oblet::ZipPack
