#pragma once

#include "ObletCore/download/DownloadEngine.h"

namespace oblet {
class Prefs;
}

namespace oblet::DownloadPrefs {

// The engine's settings as the user chose them: one download at a time,
// "maxConnections" kept within 1 and DownloadEngine::kMaxConnections,
// "speedLimitKBps" (never below 0) in bytes per second, and the download folder.
DownloadEngine::Settings settings(const Prefs& prefs);

} // namespace oblet::DownloadPrefs
