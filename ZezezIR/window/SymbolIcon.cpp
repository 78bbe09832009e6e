/*
 * Translates symbol names into icon-theme names through two constant tables searched from the top.
 * The row lookup tries its own table first, then the general one, and ends at the circle icon,
 * while the general lookup ends at a fixed placeholder name. Nothing is allocated or changed by a
 * lookup, and the pointers returned are string literals, so callers may keep them and must not
 * free them.
 */
#include "ZezezIR/window/SymbolIcon.h"

#include <array>
#include <span>
#include <utility>

namespace zezezir::SymbolIcon {

namespace {

// The size is part of the type and has to match the rows. One row too many does not compile, but a
// size too large leaves entries with an empty symbol and a null icon, which the lookups and
// mappedIconNames would hand out.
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

// The command bar's and the address suggestions' row symbols.
constexpr std::array<std::pair<std::string_view, const char*>, 36> kRowIcons = {{
    {"circle", "radio-symbolic"},
    {"arrow.up.forward.app", "send-to-symbolic"},
    {"magnifyingglass", "edit-find-symbolic"},
    {"square.on.square", "view-dual-symbolic"},
    {"pin.fill", "view-pin-symbolic"},
    {"pin", "view-pin-symbolic"},
    {"clock", "document-open-recent-symbolic"},
    {"macwindow", "window-new-symbolic"},
    {"eyeglasses", "security-medium-symbolic"},
    {"arrow.uturn.backward", "edit-undo-symbolic"},
    {"link", "insert-link-symbolic"},
    {"plus.square.on.square", "edit-copy-symbolic"},
    {"rectangle.split.2x1", "view-dual-symbolic"},
    {"printer", "printer-symbolic"},
    {"square.and.arrow.up", "emblem-shared-symbolic"},
    {"square.and.arrow.down", "document-save-symbolic"},
    {"rectangle.leadinghalf.inset.filled", "sidebar-show-symbolic"},
    {"moon.zzz", "weather-clear-night-symbolic"},
    {"square.grid.2x2", "view-grid-symbolic"},
    {"xmark.square", "window-close-symbolic"},
    {"link.badge.plus", "insert-link-symbolic"},
    {"book", "accessories-dictionary-symbolic"},
    {"archivebox", "folder-symbolic"},
    {"paintbrush", "applications-graphics-symbolic"},
    {"paintbrush.pointed", "applications-graphics-symbolic"},
    {"trash", "user-trash-symbolic"},
    {"gearshape", "emblem-system-symbolic"},
    {"square.and.arrow.down.on.square", "document-open-symbolic"},
    {"rectangle", "view-paged-symbolic"},
    {"plus.circle", "list-add-symbolic"},
    {"house", "user-home-symbolic"},
    {"briefcase", "folder-documents-symbolic"},
    {"heart", "emblem-favorite-symbolic"},
    {"gamecontroller", "input-gaming-symbolic"},
    {"cart", "emblem-shared-symbolic"},
    {"leaf", "emblem-default-symbolic"},
}};

} // namespace

// A symbol in both tables takes its icon from the row table, as that one is searched first.
// "star.fill" is only in the general table, so it falls through the loop and comes back as
// "starred-symbolic".
const char* rowIconName(std::string_view symbol) {
    for (const auto& [name, icon] : kRowIcons) {
        if (name == symbol) {
            return icon;
        }
    }
    const char* icon = iconName(symbol);
    // The comparison is by text, so the placeholder here must stay the same as the one iconName
    // returns. The recursion ends after one step because "circle" is a row of kRowIcons; without
    // that row the call would repeat without end.
    return std::string_view(icon) == "image-missing" ? rowIconName("circle") : icon;
}

std::vector<const char*> mappedIconNames() {
    std::vector<const char*> names;
    using Table = std::span<const std::pair<std::string_view, const char*>>;
    // The arrays have different lengths and so different types; viewing both as spans lets one
    // loop walk them. Icons used by several symbols, such as "view-pin-symbolic", appear several
    // times in the result, and the "image-missing" placeholder is not part of it.
    for (const Table table : {Table(kIcons), Table(kRowIcons)}) {
        for (const auto& entry : table) {
            names.push_back(entry.second);
        }
    }
    return names;
}

const char* iconName(std::string_view symbol) {
    for (const auto& [name, icon] : kIcons) {
        if (name == symbol) {
            return icon;
        }
    }
    return "image-missing";
}

} // namespace zezezir::SymbolIcon
