#include "ObletCore/download/DownloadPrefs.h"

#include "ObletCore/library/Prefs.h"

#include <algorithm>
#include <limits>

namespace oblet::DownloadPrefs {

DownloadEngine::Settings settings(const Prefs& prefs) {
    DownloadEngine::Settings s;
    // The queue runs one download at a time; the rest wait their turn.
    s.maxConcurrent = 1;
    s.connections = static_cast<int>(std::clamp<std::int64_t>(
        prefs.d().integer(Prefs::kMaxConnections), 1, DownloadEngine::kMaxConnections));
    constexpr std::int64_t kLargestKBps = std::numeric_limits<std::int64_t>::max() / 1024;
    s.speedLimitBytes =
        std::clamp<std::int64_t>(prefs.d().integer(Prefs::kSpeedLimitKBps), 0, kLargestKBps) * 1024;
    s.defaultFolder = prefs.downloadFolder();
    return s;
}

} // namespace oblet::DownloadPrefs
