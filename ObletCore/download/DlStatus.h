#pragma once

#include <optional>
#include <string_view>

namespace oblet {

// The state of a download. Stored in "downloads.json" as its upper-case string.
enum class DlStatus {
    queued,         // waits for the scheduler to start it
    running,        // a job is working on it
    merging,        // counted as active and never paused; only a stored list holds it
    paused,         // by the user, the site, a full disk, or added for later
    completed,      // the file is saved; savedPath names it
    failed,         // the job ended with an error; error holds the message
    waitingNetwork, // held back while the network is unavailable
    interrupted,    // was running when the application last stopped
};

std::string_view toString(DlStatus status);
// Exact, case-sensitive match of the stored strings; none for anything else.
std::optional<DlStatus> dlStatusFromString(std::string_view text);

inline bool isActive(DlStatus s) {
    return s == DlStatus::queued || s == DlStatus::running || s == DlStatus::merging;
}
inline bool isResumable(DlStatus s) {
    return s == DlStatus::paused || s == DlStatus::waitingNetwork || s == DlStatus::interrupted;
}
// The engine queues these again by itself.
inline bool resumesByItself(DlStatus s) {
    return s == DlStatus::waitingNetwork || s == DlStatus::interrupted;
}

} // namespace oblet
