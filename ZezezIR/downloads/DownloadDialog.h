#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

typedef struct _GtkWindow GtkWindow;

namespace zezezir {

// Asks, before a single file download enters the queue, under which name and in which
// folder to save it and whether to start it now or later. It only answers; it never
// touches the engine.
namespace DownloadDialog {

struct Choice {
    std::string name; // sanitized
    std::filesystem::path folder;
    bool later = false; // "Download Later": added paused

    bool operator==(const Choice&) const = default;
};

using Done = std::function<void(std::optional<Choice>)>;

inline constexpr const char* kTitle = "Download file";

// "size · host · free space · ⚠︎ may not fit", each part only when known; the warning
// when the file is larger than the free space.
std::string details(std::int64_t size, const std::optional<std::string>& host,
                    std::optional<std::int64_t> freeBytes);

// Bytes free to the user on the volume that holds `folder` (or its nearest existing
// parent); none when the system can't tell.
std::optional<std::int64_t> freeSpace(const std::filesystem::path& folder);

// Asks on `parent` (modal), or as a window of its own without one. `done` runs exactly
// once: with a choice, or none when cancelled. With "askFileName" off nothing is shown
// and `done` runs before this returns, with the proposed name and the download folder.
void show(const std::string& name, std::int64_t size, const std::optional<std::string>& host,
          GtkWindow* parent, Done done);

} // namespace DownloadDialog

} // namespace zezezir
