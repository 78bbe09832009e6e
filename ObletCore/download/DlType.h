#pragma once

#include <optional>
#include <string_view>

namespace oblet {

// The kind of a download, stored as "FILE" or "HLS".
enum class DlType {
    file, // one HTTP resource
    hls,  // a video stream playlist
};

std::string_view toString(DlType type);
// Exactly "FILE" or "HLS"; none for anything else.
std::optional<DlType> dlTypeFromString(std::string_view text);

} // namespace oblet
