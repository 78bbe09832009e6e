#pragma once

#include "ObletCore/download/Download.h"

#include <optional>
#include <string>
#include <vector>

namespace zezezir {

// What the desktop is told about downloads: the notification when one ends, and the
// count of waiting and running downloads on the launcher.
namespace DownloadNotice {

struct Notice {
    std::string id;    // "dl-<id>": a later notice of the same download replaces it
    std::string title; // "Downloaded" or "Download failed"
    std::string body;  // the file name, and for a failure ": " and the error
};

Notice of(const oblet::Download& d);

// The finished file to announce (recent files), none unless completed with a path.
std::optional<std::string> announcedFile(const oblet::Download& d);

// Queued and running records; the launcher shows no count at 0.
int launcherCount(const std::vector<oblet::Download>& list);

} // namespace DownloadNotice

} // namespace zezezir
