#pragma once

// The subresource records WebKit's network process keeps in a disk cache (see
// SubresourceRecords), as the tests and benches look for them.

#include "ObletCore/base/AtomicFile.h"
#include "ZezezIR/adblock/SubresourceRecords.h"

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

} // namespace oblet::test
