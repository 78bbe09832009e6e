#pragma once

// The subresource records WebKit's network process keeps in a disk cache (see
// SubresourceRecords), as the tests and benches look for them.

#include "ObletCore/base/AtomicFile.h"
#include "ZezezIR/adblock/SubresourceRecords.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

namespace oblet::test {

// Whether `file` lies where the engine looks a record up: "Records/<partition>/SubResources"
// (not in a records folder put aside).
inline bool isRecord(const std::filesystem::path& file) {
    return file.parent_path().filename() == "SubResources" &&
           file.parent_path().parent_path().parent_path().filename() == "Records";
}

// The record files under `cache` (a Space's cache lies inside the profile's).
inline std::size_t recordedPages(const std::filesystem::path& cache) {
    std::size_t count = 0;
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator it(cache, error), end; !error && it != end;
         it.increment(error)) {
        count += isRecord(it->path()) ? 1 : 0;
    }
    return count;
}

// The bytes of the record under `cache` of the page at exactly `url`; none when there is none.
inline std::optional<std::string> recordOf(const std::filesystem::path& cache,
                                           const std::string& url) {
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator it(cache, error), end; !error && it != end;
         it.increment(error)) {
        if (isRecord(it->path())) {
            auto bytes = oblet::AtomicFile::read(it->path());
            if (bytes && zezezir::SubresourceRecords::pageOf(*bytes) == url) {
                return bytes;
            }
        }
    }
    return std::nullopt;
}

inline bool recorded(const std::filesystem::path& cache, const std::string& url) {
    return recordOf(cache, url).has_value();
}

// A record file under `cache` that is a pipe: a listing that reads its head waits in open()
// until a writer comes, as on a disk that never answers. Removed with the folder.
class StuckRecord final {
public:
    explicit StuckRecord(const std::filesystem::path& cache)
        : file(cache / "WebKitCache" / "Version 17" / "Records" / "partition" / "SubResources" /
               "record") {
        std::filesystem::create_directories(file.parent_path());
        made = ::mkfifo(file.c_str(), 0600) == 0;
    }
    bool ready() const { return made; }
    // Lets one open() that waits for a writer go on; false when none waits.
    bool answer() const {
        const int fd = ::open(file.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            return false;
        }
        ::close(fd);
        return true;
    }
    bool gone() const { return !std::filesystem::exists(file); }

private:
    std::filesystem::path file;
    bool made = false;
};

} // namespace oblet::test
