#pragma once

#include "ObletCore/download/DownloadEngine.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

typedef struct _GtkWindow GtkWindow;

namespace zezezir {

// "Add download links": links pasted or typed one per line go to the engine without a
// page. One link asks as a page's download does (or the media flow for a playlist);
// several are queued at once under free names and the downloads window opens.
namespace AddLinksPanel {

inline constexpr std::size_t kLimit = 30; // links per use

// The links of the text, in order: lines split at every Unicode line break, trimmed,
// parsed, kept when the scheme as written begins with "http", repeats dropped.
std::vector<std::string> links(std::string_view text);

// The downloads of a batch: free names in `folder` (two links of one name apart),
// playlists as streams named ".mp4".
std::vector<oblet::DownloadEngine::NewDownload> batch(const std::vector<std::string>& links,
                                                      const std::filesystem::path& folder);

// Shows the panel on `window` (a window of its own without one) and acts on its answer.
void show(GtkWindow* window);

// Acts on the text as "Download" does.
void submit(std::string_view text, GtkWindow* window);

} // namespace AddLinksPanel

} // namespace zezezir
