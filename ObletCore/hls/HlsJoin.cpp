#include "ObletCore/hls/HlsJoin.h"

#include "ObletCore/base/WriteAll.h"
#include "ObletCore/download/FileJob.h"
#include "ObletCore/download/FileName.h"
#include "ObletCore/download/TransferError.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace oblet::HlsJoin {

namespace {

constexpr std::size_t kChunk = 1 << 20; // bytes per read: memory stays flat whatever the segment

struct Fd {
    explicit Fd(int descriptor = -1) : fd(descriptor) {}
    Fd(Fd&& other) noexcept : fd(other.fd) { other.fd = -1; }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    int fd;
};

// Where copying one file into another stopped: `err` of the read or of the write.
struct CopyFailure {
    bool reading = false;
    int err = 0;
};

// Appends the rest of `in` to `out` through `buffer`; the bytes copied.
Result<std::int64_t, CopyFailure> copyRest(int in, int out, std::vector<char>& buffer) {
    std::int64_t copied = 0;
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return CopyFailure{true, errno};
        }
        if (n == 0) {
            return copied;
        }
        if (!writeAll(out, std::string_view(buffer.data(), static_cast<std::size_t>(n)))) {
            return CopyFailure{false, errno};
        }
        copied += n;
    }
}

// Copies `from` into the empty file `out` and syncs it; the error of the step that
// failed. Our own loop, since the library's copy reports a full disk as a plain I/O
// error.
std::error_code copyInto(const std::filesystem::path& from, int out) {
    const auto failure = [] { return std::error_code(errno, std::generic_category()); };
    Fd in{::open(from.c_str(), O_RDONLY | O_CLOEXEC)};
    if (in.fd < 0) {
        return failure();
    }
    std::vector<char> buffer(kChunk);
    if (Result<std::int64_t, CopyFailure> copied = copyRest(in.fd, out, buffer); !copied) {
        return {copied.error().err, std::generic_category()};
    }
    // Some file systems tell of a full disk only when the data reaches it.
    return ::fdatasync(out) == 0 ? std::error_code() : failure();
}

// The file that a copy to another file system is written into, beside its destination.
struct Staging {
    Fd out;
    std::filesystem::path named; // empty while the file has no name
};

// A file of the copy's own in `destDir`, as a part file is claimed: unnamed (O_TMPFILE)
// where the file system makes such files and /proc can name them later, else under a
// hidden name that no download's part file has, taken with O_EXCL. Never a file that
// was there before, so no other download's file is truncated or removed.
Result<Staging, std::error_code> stage(const std::filesystem::path& destDir,
                                       const std::string& name) {
    Staging staging;
    if (::access("/proc/self/fd", F_OK) == 0) {
        staging.out.fd = ::open(destDir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
        if (staging.out.fd >= 0) {
            return staging;
        }
    }
    for (int n = 0; n <= FileName::kMaxNumber; ++n) {
        const std::string own = n == 0 ? name : FileName::numberedName(name, n);
        const std::filesystem::path candidate = destDir / ("." + own + ".zezezir-copy");
        staging.out.fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (staging.out.fd >= 0) {
            staging.named = candidate;
            return staging;
        }
        if (errno != EEXIST) {
            return std::error_code(errno, std::generic_category());
        }
    }
    return std::make_error_code(std::errc::file_exists);
}

// A write failure of the joined file: a full disk says so, anything else is ours.
JobError joinWriteError(int err) {
    const JobError mapped = fileError({err, std::generic_category()});
    return mapped.kind() == JobError::Kind::diskFull ? mapped
                                                     : JobError::failed("Can't write the video");
}

JobError missingPiece() {
    return JobError::failed(
        "A downloaded piece of the video is missing. Resume to fetch it again.");
}

} // namespace

JobError fileError(const std::error_code& ec) {
    if (ec.category() == std::generic_category() || ec.category() == std::system_category()) {
        return FileJob::map(TransferError::fromErrno(ec.value()));
    }
    return JobError::failed(ec.message());
}

Result<std::vector<std::int64_t>, JobError> join(const std::filesystem::path& folder,
                                                 const std::vector<std::string>& names,
                                                 const std::filesystem::path& output,
                                                 const Beat& beat) {
    Fd out{::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)};
    if (out.fd < 0) {
        return joinWriteError(errno);
    }
    std::vector<char> buffer(kChunk);
    std::vector<std::int64_t> starts;
    std::int64_t written = 0;
    for (const std::string& name : names) {
        starts.push_back(written);
        Fd in{::open((folder / name).c_str(), O_RDONLY | O_CLOEXEC)};
        if (in.fd < 0) {
            return missingPiece();
        }
        Result<std::int64_t, CopyFailure> copied = copyRest(in.fd, out.fd, buffer);
        if (!copied) {
            return copied.error().reading ? missingPiece() : joinWriteError(copied.error().err);
        }
        written += copied.value();
        if (beat) {
            beat();
        }
    }
    const int closed = ::close(out.fd);
    const int err = errno;
    out.fd = -1;
    if (closed != 0) {
        return joinWriteError(err);
    }
    return starts;
}

Result<bool, JobError> sameContent(const std::filesystem::path& folder, const std::string& a,
                                   const std::string& b) {
    Fd first{::open((folder / a).c_str(), O_RDONLY | O_CLOEXEC)};
    Fd second{::open((folder / b).c_str(), O_RDONLY | O_CLOEXEC)};
    if (first.fd < 0 || second.fd < 0) {
        return missingPiece();
    }
    std::vector<char> left(kChunk);
    std::vector<char> right(kChunk);
    for (off_t at = 0;; at += static_cast<off_t>(kChunk)) {
        const ssize_t n = ::pread(first.fd, left.data(), kChunk, at);
        const ssize_t m = ::pread(second.fd, right.data(), kChunk, at);
        if (n < 0 || m < 0) {
            return missingPiece();
        }
        // Regular files give whole chunks until their end, so a short read is the end.
        if (n != m || std::memcmp(left.data(), right.data(), static_cast<std::size_t>(n)) != 0) {
            return false;
        }
        if (n < static_cast<ssize_t>(kChunk)) {
            return true;
        }
    }
}

std::string sniffAudioExtension(const std::filesystem::path& folder) {
    Fd in{::open((folder / "000000").c_str(), O_RDONLY | O_CLOEXEC)};
    if (in.fd < 0) {
        return "aac";
    }
    std::array<unsigned char, 10> b{};
    const ssize_t first = ::pread(in.fd, b.data(), b.size(), 0);
    if (first <= 4) {
        return "aac";
    }
    if (b[0] == 0x47) {
        return "ts";
    }
    // ID3v2 tags (ID3v2.4 section 3.1): a 10-byte header, a syncsafe size and an
    // optional footer. The audio frame after them tells the format.
    off_t at = 0;
    bool tagged = false;
    ssize_t got = first;
    while (got >= 10 && std::memcmp(b.data(), "ID3", 3) == 0) {
        const off_t size = (off_t(b[6] & 0x7F) << 21) | (off_t(b[7] & 0x7F) << 14) |
                           (off_t(b[8] & 0x7F) << 7) | off_t(b[9] & 0x7F);
        at += 10 + size + ((b[5] & 0x10) != 0 ? 10 : 0);
        tagged = true;
        got = ::pread(in.fd, b.data(), b.size(), at);
    }
    if (got < 2) {
        return tagged ? "mp3" : "aac";
    }
    if (b[0] == 0x0B && b[1] == 0x77) {
        return "ac3";
    }
    if (b[0] == 0xFF && (b[1] & 0xF6) == 0xF0) {
        return "aac"; // ADTS: MPEG sync with layer bits 00
    }
    if (b[0] == 0xFF && (b[1] & 0xE6) == 0xE2) {
        return "mp3"; // MPEG audio, layer III
    }
    // An ID3 tag over something unknown: packed MP3 is the oldest use of it.
    return tagged ? "mp3" : "aac";
}

Result<std::filesystem::path, JobError> place(const std::filesystem::path& file,
                                              const std::string& name,
                                              const std::filesystem::path& destDir,
                                              const BeforeNaming& beforeNaming) {
    const std::string clean = FileName::sanitize(name);
    const auto noted = [&](const std::optional<FileIdentity>& identity) {
        if (!beforeNaming) {
            return std::error_code();
        }
        return identity ? beforeNaming(*identity) : std::make_error_code(std::errc::io_error);
    };
    if (const std::error_code ec = noted(FileIdentity::of(file))) {
        return fileError(ec);
    }
    auto moved = FileName::moveToFree(file, destDir, clean);
    if (!moved && moved.error() == std::errc::cross_device_link) {
        // The work folder sits on another file system: copy into a file of our own beside
        // the destination first, so the final name only ever shows a whole file.
        auto staging = stage(destDir, clean);
        if (!staging) {
            return fileError(staging.error());
        }
        const int out = staging->out.fd;
        std::error_code failed = copyInto(file, out);
        if (!failed) {
            failed = noted(FileIdentity::ofOpen(out));
        }
        if (!failed) {
            moved = staging->named.empty() ? FileName::linkToFree(out, destDir, clean)
                                           : FileName::moveToFree(staging->named, destDir, clean);
        }
        std::error_code ignored; // the clean-up's own outcome must not hide the copy's
        if (failed || !moved) {
            if (!staging->named.empty()) {
                std::filesystem::remove(staging->named, ignored); // ours alone
            }
            if (failed) {
                return fileError(failed);
            }
        } else {
            std::filesystem::remove(file, ignored);
        }
    }
    if (!moved) {
        return fileError(moved.error());
    }
    return destDir / moved.value();
}

std::int64_t fileSize(const std::filesystem::path& file) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    return ec ? 0 : static_cast<std::int64_t>(size);
}

} // namespace oblet::HlsJoin
