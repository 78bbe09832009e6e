#include "ZezezIR/window/SymbolIcon.h"

#include <array>
#include <utility>

namespace zezezir::SymbolIcon {

namespace {

constexpr std::array<std::pair<std::string_view, const char*>, 29> kIcons = {{
    {"chevron.left", "go-previous-symbolic"},
    {"chevron.right", "go-next-symbolic"},
    {"arrow.clockwise", "view-refresh-symbolic"},
    {"xmark", "process-stop-symbolic"},
    {"sidebar.left", "sidebar-show-symbolic"},
    {"arrow.down.circle", "folder-download-symbolic"},
    {"star", "non-starred-symbolic"},
    {"star.fill", "starred-symbolic"},
    {"ellipsis.circle", "view-more-symbolic"},
    {"square", "view-paged-symbolic"},
    {"shield.lefthalf.filled", "security-high-symbolic"},
    {"shield.slash", "security-low-symbolic"},
    {"film", "video-x-generic-symbolic"},
    {"plus", "list-add-symbolic"},
    {"house.fill", "user-home-symbolic"},
    {"briefcase.fill", "folder-documents-symbolic"},
    {"flame.fill", "weather-clear-symbolic"},
    {"heart.fill", "emblem-favorite-symbolic"},
    {"book.fill", "accessories-dictionary-symbolic"},
    {"gamecontroller.fill", "input-gaming-symbolic"},
    {"cart.fill", "emblem-shared-symbolic"},
    {"music.note", "audio-x-generic-symbolic"},
    {"graduationcap.fill", "emblem-documents-symbolic"},
    {"leaf.fill", "emblem-default-symbolic"},
    {"moon.fill", "weather-clear-night-symbolic"},
    {"plus.square", "tab-new-symbolic"},
    {"globe", "web-browser-symbolic"},
    {"speaker.wave.2.fill", "audio-volume-high-symbolic"},
    {"circle.fill", "media-record-symbolic"},
}};

} // namespace

const char* iconName(std::string_view symbol) {
    for (const auto& [name, icon] : kIcons) {
        if (name == symbol) {
            return icon;
        }
    }
    return "image-missing";
}

} // namespace zezezir::SymbolIcon
