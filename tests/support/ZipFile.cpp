/*
 * Builds zip files for tests with libarchive, from entries listed by hand or gathered from a
 * folder on disk. entriesOf turns a folder tree into a list that writeZip can take. writeZip
 * streams each entry through the writer, closes it, and then lets markSpecial reopen the finished
 * file and patch the modes of devices and FIFOs in place. Failures are printed to stderr and
 * returned as false.
 */
#include "tests/support/ZipFile.h"

#include <algorithm>
#include <archive.h>
#include <archive_entry.h>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <sys/stat.h>

namespace oblet::test {

namespace {

struct WriterFree {
    void operator()(archive* writer) const { archive_write_free(writer); }
};
struct EntryFree {
    void operator()(archive_entry* entry) const { archive_entry_free(entry); }
};

mode_t typeBits(ZipEntry::Kind kind) {
    switch (kind) {
    case ZipEntry::Kind::file:
        return AE_IFREG;
    case ZipEntry::Kind::folder:
        return AE_IFDIR;
    case ZipEntry::Kind::symlink:
        return AE_IFLNK;
    case ZipEntry::Kind::charDevice:
        return AE_IFCHR;
    case ZipEntry::Kind::fifo:
        return AE_IFIFO;
    }
    return AE_IFREG;
}

bool isSpecial(ZipEntry::Kind kind) {
    return kind == ZipEntry::Kind::charDevice || kind == ZipEntry::Kind::fifo;
}

// Joins two bytes, low one first: 0x34 0x12 gives 0x1234. The casts to unsigned keep a byte above
// 0x7f from being sign-extended into the result. The caller makes sure that `at + 1` is within
// `bytes`.
std::uint16_t readLe16(const std::string& bytes, std::size_t at) {
    return std::uint16_t(std::uint8_t(bytes[at]) | std::uint8_t(bytes[at + 1]) << 8);
}

// libarchive's zip writer stores no devices or FIFOs, but a zip can say it holds one: the
// mode in the high half of a central directory entry's external attributes. Those entries
// are written as empty files and their mode is set here, where a hostile archive would.
bool markSpecial(const std::filesystem::path& zip, const std::vector<ZipEntry>& entries) {
    std::string bytes;
    {
        std::ifstream in(zip, std::ios::binary);
        std::ostringstream all;
        all << in.rdbuf();
        bytes = all.str();
    }
    for (const ZipEntry& item : entries) {
        if (!isSpecial(item.kind)) {
            continue;
        }
        bool found = false;
        // Finds central directory headers by their signature. The fixed part of a header is 46
        // bytes with the name right after it, so the size check keeps the reads and patches below
        // in bounds. A signature that turns up by chance in file data is passed over unless the
        // path follows at the same distance.
        for (std::size_t at = bytes.find("PK\1\2");
             at != std::string::npos && at + 46 <= bytes.size();
             at = bytes.find("PK\1\2", at + 4)) {
            const std::size_t nameLength = readLe16(bytes, at + 28);
            // Compares the whole stored name, so "a/b" doesn't match an entry "a/bc". The search
            // goes on after a match, so each header with this path is marked.
            if (bytes.compare(at + 46, nameLength, item.path) != 0) {
                continue;
            }
            // The external attributes start at offset 38, so their high half is bytes 40 and 41,
            // low byte first. A FIFO with permissions 0644 has mode 0x11a4, stored as 0xa4 and
            // then 0x11. Bytes are only overwritten, never inserted, so the offsets held in the
            // zip stay valid.
            const std::uint16_t mode = std::uint16_t(typeBits(item.kind) | item.permissions);
            bytes[at + 5] = 3; // made on Unix: the mode counts
            bytes[at + 40] = char(mode & 0xff);
            bytes[at + 41] = char(mode >> 8);
            found = true;
        }
        if (!found) {
            std::cerr << "zip: no central entry for " << item.path << "\n";
            return false;
        }
    }
    std::ofstream(zip, std::ios::binary | std::ios::trunc) << bytes;
    return true;
}

} // namespace

bool writeZip(const std::filesystem::path& zip, const std::vector<ZipEntry>& entries) {
    std::unique_ptr<archive, WriterFree> writer(archive_write_new());
    if (archive_write_set_format_zip(writer.get()) != ARCHIVE_OK ||
        archive_write_open_filename(writer.get(), zip.c_str()) != ARCHIVE_OK) {
        std::cerr << "zip: " << archive_error_string(writer.get()) << "\n";
        return false;
    }
    for (const ZipEntry& item : entries) {
        std::unique_ptr<archive_entry, EntryFree> entry(archive_entry_new());
        archive_entry_set_pathname(entry.get(), item.path.c_str());
        // Devices and FIFOs go in as empty regular files, to be given their real type by
        // markSpecial.
        archive_entry_set_filetype(entry.get(),
                                   isSpecial(item.kind) ? AE_IFREG : typeBits(item.kind));
        archive_entry_set_perm(entry.get(), item.permissions);
        const bool hasBytes = item.kind == ZipEntry::Kind::file;
        archive_entry_set_size(entry.get(), hasBytes ? la_int64_t(item.bytes.size()) : 0);
        if (item.kind == ZipEntry::Kind::symlink) {
            archive_entry_set_symlink(entry.get(), item.linkTarget.c_str());
        }
        // A mere warning from libarchive is let through; only worse results end the writing.
        if (archive_write_header(writer.get(), entry.get()) < ARCHIVE_WARN) {
            std::cerr << "zip " << item.path << ": " << archive_error_string(writer.get()) << "\n";
            return false;
        }
        if (hasBytes && !item.bytes.empty() &&
            archive_write_data(writer.get(), item.bytes.data(), item.bytes.size()) < 0) {
            std::cerr << "zip " << item.path << ": " << archive_error_string(writer.get()) << "\n";
            return false;
        }
    }
    // Closing comes first because it writes the central directory, which markSpecial has to find
    // in the file.
    return archive_write_close(writer.get()) == ARCHIVE_OK && markSpecial(zip, entries);
}

std::vector<ZipEntry> entriesOf(const std::filesystem::path& folder, const std::string& top) {
    std::vector<ZipEntry> entries{{top + "/", ZipEntry::Kind::folder, {}, 0755, {}}};
    std::vector<std::filesystem::path> paths;
    for (const auto& item : std::filesystem::recursive_directory_iterator(folder)) {
        paths.push_back(item.path());
    }
    // Directory iteration has no fixed order; sorting makes the archive repeatable and puts a
    // folder before what it holds.
    std::sort(paths.begin(), paths.end());
    for (const auto& path : paths) {
        // lstat describes a link itself rather than its target, so links are stored as links, even
        // dangling ones.
        struct stat info {};
        ::lstat(path.c_str(), &info);
        ZipEntry entry;
        entry.path = top + "/" + path.lexically_relative(folder).generic_string();
        entry.permissions = info.st_mode & 07777;
        if (S_ISLNK(info.st_mode)) {
            entry.kind = ZipEntry::Kind::symlink;
            entry.linkTarget = std::filesystem::read_symlink(path).string();
        } else if (S_ISDIR(info.st_mode)) {
            entry.kind = ZipEntry::Kind::folder;
            // Folder names end in a slash, as the top entry's does: with top "app", a subfolder
            // "lib" becomes "app/lib/".
            entry.path += "/";
        } else {
            std::ifstream in(path, std::ios::binary);
            std::ostringstream bytes;
            bytes << in.rdbuf();
            entry.bytes = bytes.str();
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

} // namespace oblet::test
