#pragma once

#include "ObletCore/download/PartFile.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace oblet {

// One byte range of a file download and how much of it is stored.
struct FilePart {
    std::int64_t start = 0; // offset of the first byte
    std::int64_t end = -1;  // offset of the last byte, inclusive; -1: open, runs to the end
    std::int64_t done = 0;  // bytes stored, counted from start

    // An open part is never finished by this test; its request's end closes it.
    bool finished() const { return end >= 0 && start + done > end; }
    // Bytes still missing; meaningless for an open part.
    std::int64_t left() const { return end - (start + done) + 1; }

    bool operator==(const FilePart&) const = default;
};

// What a file download knows about the server's file and what it has stored: the
// resume file "state.json" in the download's work folder.
struct FileJobState {
    std::int64_t total = -1; // bytes; -1 when the server didn't tell
    bool resumable = false;  // ranges are served and the size is known
    std::optional<std::string> mime;
    // The finished file's name before the free-name search; also names the hidden
    // part file, which belongs to this download alone.
    std::string name;
    // The strong ETag, else the Last-Modified date, exactly as sent.
    std::optional<std::string> validator;
    // Index order; only grows while a job transfers.
    std::vector<FilePart> parts;
    // The part file as claimed ("partDevice", "partInode", "partBorn" where the file
    // system keeps birth times): if it is deleted by hand, another download may claim
    // the same name, and its file is not ours. None in the states of earlier builds,
    // whose part file is trusted by name.
    std::optional<FileIdentity> partIdentity;
    // Finishing ("complete", "placed"; absent in the states of earlier builds): every
    // byte is in the part file and on the disk, and it is being moved into place;
    // then the name it was placed under. The work folder outlives the move until the
    // engine has recorded the download completed, so a crash in between loses nothing.
    bool complete = false;
    std::optional<std::string> placed;

    static constexpr std::int64_t kMinPart = 1'048'576; // bytes

    // The cutting of a fresh download: parts of at least kMinPart (unless the file is
    // smaller), no more than `connections`; one open part when the size is unknown or
    // ranges aren't served. An empty file has no parts at all.
    static std::vector<FilePart> split(std::int64_t total, bool resumable, int connections);

    // Lets a free connection help: the running part (of `running`, indices) with the
    // most bytes left is cut in two at the middle of what it still lacks, the back half
    // appended as a new part. Its index; none when nothing runs or the biggest has less
    // than twice kMinPart left.
    std::optional<size_t> halve(const std::vector<size_t>& running);

    // Whether the file at `partFile` may be taken for this download's part file: it
    // exists and, when an identity was recorded, is that very file.
    bool ownsPartFile(const std::filesystem::path& partFile) const;
    // The finished file's name in `destDir` when this state's part file was completed
    // and moved there (it is there under that name, and is that very file); none
    // otherwise, and for states without the part file's identity.
    std::optional<std::string> placedIn(const std::filesystem::path& destDir) const;

    // Sum of the parts' done counts.
    std::int64_t stored() const;

    std::string toJson() const;
    // None when the text isn't JSON of this shape (every key but "mime", "validator",
    // "complete", "placed" and the part file's identity required, also in each part;
    // "partDevice" and "partInode" only together, "partBorn" only with them) or its
    // parts make no sense.
    static std::optional<FileJobState> fromJson(const std::string& text);

    // The saved state of a work folder; none when missing or unreadable. Temporary files
    // of saves that were killed are removed first.
    static std::optional<FileJobState> read(const std::filesystem::path& workDir);
    // Atomic replace of workDir/"state.json"; false when it could not be written.
    bool write(const std::filesystem::path& workDir) const;
    // Sets room aside in `workDir` for one write of "state.json" that a disk filled up
    // by then still takes: the one that says the download is complete. False when the
    // disk has no room for it.
    static bool reserveRoom(const std::filesystem::path& workDir);
    // `write` into that room, or the usual way when none was set aside; the error, or
    // a zero code when written.
    std::error_code writeInRoom(const std::filesystem::path& workDir) const;

    bool operator==(const FileJobState&) const = default;
};

} // namespace oblet
