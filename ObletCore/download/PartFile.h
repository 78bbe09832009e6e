#pragma once

#include "ObletCore/base/Result.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace oblet {

// Which file on the disk a path leads to. Device and inode alone are not enough: a
// file system may hand a deleted part file's inode number straight to the next file
// created, so the birth time, where the file system keeps one, tells the two apart.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::optional<std::int64_t> born; // nanoseconds since the epoch

    // The file at `path` itself, a symbolic link not followed; none when missing.
    static std::optional<FileIdentity> of(const std::filesystem::path& path);
    // The open file `fd`, named or not; none when it can't be read.
    static std::optional<FileIdentity> ofOpen(int fd);

    // The name this very file has in `folder`: `noted` when given and it is there, else
    // `name` or one of its numbered names, each looked at (a crash between a move and
    // the note of its name leaves the name unsaid, and a lower number may have been
    // freed since); none when it is under none of them.
    std::optional<std::string> nameIn(const std::filesystem::path& folder, const std::string& name,
                                      const std::optional<std::string>& noted) const;

    // One file: device and inode agree, and so do the birth times where both are known.
    bool sameFile(const FileIdentity& other) const;

    bool operator==(const FileIdentity&) const = default;
};

// The hidden file ".<name>.zezezir-part" a file download writes into: every byte at
// its final offset, so at the end it only needs its final name. Failures are errno
// values; only ENOSPC and EDQUOT mean the disk is full.
class PartFile final {
public:
    PartFile() = default;
    ~PartFile();
    PartFile(PartFile&& other) noexcept;
    PartFile& operator=(PartFile&& other) noexcept;
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    // Called with a name and the new file's identity before the file shows under that
    // name, so the caller can record the claim first; 0, or an errno that ends the claim.
    using BeforeNaming = std::function<int(const std::string& name, const FileIdentity& identity)>;

    // Creates a part file that no other download has: for `name` when its part file
    // is free, else for the first free numbered variant. The name taken; the file is
    // open afterwards. Where the file system makes unnamed files, the file gets its name
    // only after `beforeNaming` has run, so a crash never leaves a part file that no
    // record claims; elsewhere `beforeNaming` runs right after the file is made.
    static Result<std::string, int> claim(const std::filesystem::path& folder,
                                          std::string_view name, PartFile& out,
                                          const BeforeNaming& beforeNaming = {});
    // Opens an existing part file for update.
    static Result<PartFile, int> open(const std::filesystem::path& path);

    static std::filesystem::path pathFor(const std::filesystem::path& folder,
                                         std::string_view name);

    bool isOpen() const { return fd >= 0; }
    // The open file's identity; none when closed.
    std::optional<FileIdentity> identity() const;

    // Makes the file at least `length` bytes long, reserving the blocks where the file
    // system can, so a full disk shows now rather than mid-download. 0 or errno.
    int reserve(std::int64_t length);
    // Writes all of `bytes` at `offset`. 0 or errno.
    int writeAt(std::int64_t offset, std::string_view bytes);
    // Starts writing dirty pages of a range back without waiting, so that the next
    // sync has little left to do.
    void flushLater(std::int64_t offset, std::int64_t length);
    // Waits until the data is on the disk. 0 or errno.
    int sync();
    // A second handle on the same open file (closed when empty), so that a sync can
    // run elsewhere while this one is closed.
    PartFile duplicate() const;
    // Cuts or extends to exactly `length` bytes. 0 or errno.
    int truncate(std::int64_t length);
    void close();

private:
    explicit PartFile(int descriptor) : fd(descriptor) {}
    int fd = -1;
};

} // namespace oblet
