/*
 * Turns a download record into what the desktop is told: a notification, a file to announce and a
 * launcher count. The functions keep no state and work from the record's fields alone.
 */
#include "ZezezIR/downloads/DownloadNotice.h"

#include <algorithm>

namespace zezezir::DownloadNotice {

using oblet::DlStatus;

Notice of(const oblet::Download& d) {
    Notice notice;
    notice.id = "dl-" + std::to_string(d.id);
    if (d.status == DlStatus::completed) {
        notice.title = "Downloaded";
        notice.body = d.fileName;
    } else {
        // Every status but completed takes this branch, so pass records that have ended: a paused
        // one would read "Download failed".
        notice.title = "Download failed";
        notice.body = d.fileName + ": " + d.error.value_or("");
    }
    return notice;
}

std::optional<std::string> announcedFile(const oblet::Download& d) {
    // An empty path counts as no path.
    if (d.status != DlStatus::completed || !d.savedPath || d.savedPath->empty()) {
        return std::nullopt;
    }
    return d.savedPath;
}

int launcherCount(const std::vector<oblet::Download>& list) {
    return static_cast<int>(std::count_if(list.begin(), list.end(), [](const oblet::Download& d) {
        return d.status == DlStatus::queued || d.status == DlStatus::running;
    }));
}

} // namespace zezezir::DownloadNotice
