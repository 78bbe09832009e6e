/*
 * Maps the download kinds to their stored strings and back; whatever isn't hls is written as
 * "FILE".
 */
#include "ObletCore/download/DlType.h"

namespace oblet {

std::string_view toString(DlType type) {
    return type == DlType::hls ? "HLS" : "FILE";
}

std::optional<DlType> dlTypeFromString(std::string_view text) {
    if (text == "FILE") {
        return DlType::file;
    }
    if (text == "HLS") {
        return DlType::hls;
    }
    return std::nullopt;
}

} // namespace oblet
