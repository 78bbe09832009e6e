#pragma once

#include "ObletCore/download/Download.h"

#include <filesystem>
#include <string>
#include <vector>

namespace oblet::DownloadStore {

struct Loaded {
    std::vector<Download> downloads; // in file order
    // True when something in the file could not be read (bad JSON, bad bytes,
    // skipped elements): the file holds more than `downloads` says.
    bool damaged = false;
};

// Reads "downloads.json". Never fails: a missing or unreadable file, or one whose
// top level is not an array, is an empty list; a damaged, truncated or non-UTF-8
// file gives every element that can still be read. Temporary files of saves that were
// killed are removed first.
Loaded read(const std::filesystem::path& file, Download::Time readAt);
std::vector<Download> load(const std::filesystem::path& file);

// The compact JSON array of the list, in list order.
std::string encode(const std::vector<Download>& downloads);
// Writes the list atomically. False when it could not be written; the old file is
// then left as it was. Callers other than tests drop the result.
bool save(const std::vector<Download>& downloads, const std::filesystem::path& file);

} // namespace oblet::DownloadStore
