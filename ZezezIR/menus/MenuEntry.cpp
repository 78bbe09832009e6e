/*
 * Supplies the text parts of menu rows: shortcut keys looked up in the main menu's table, and page
 * titles cut to a length that fits.
 */
#include "ZezezIR/menus/MenuEntry.h"

#include "ZezezIR/app/MainMenu.h"
#include "ZezezIR/app/Url.h"

#include <glib.h>

namespace zezezir::MenuText {

namespace {

constexpr std::size_t kTitleLength = 60;

// "app.openPage(3)" gives "openPage"; a name without dot or parenthesis comes back whole.
std::string bareName(const std::string& action) {
    const auto dot = action.find('.');
    auto name = dot == std::string::npos ? action : action.substr(dot + 1);
    return name.substr(0, name.find('('));
}

} // namespace

std::string keyFor(const std::string& action) {
    const std::string name = bareName(action);
    for (const MainMenu::Item& row : MainMenu::items()) {
        // Rows without a key are passed over, so a later row of the same name can still supply
        // one.
        if (row.kind == MainMenu::Item::Kind::Action && !row.accel.empty() &&
            bareName(row.action) == name) {
            return row.accel;
        }
    }
    return {};
}

std::string cut(const std::string& text, std::size_t count) {
    // Invalid UTF-8 comes back uncut, as its characters cannot be counted reliably.
    if (!g_utf8_validate(text.data(), gssize(text.size()), nullptr) ||
        g_utf8_strlen(text.data(), gssize(text.size())) <= glong(count)) {
        return text;
    }
    // Counts characters, not bytes: two characters of "éab" take three bytes.
    const char* end = g_utf8_offset_to_pointer(text.data(), glong(count));
    return text.substr(0, std::size_t(end - text.data()));
}

std::string pageTitle(const std::string& title, const std::string& url) {
    if (!title.empty()) {
        return cut(title, kTitleLength);
    }
    auto host = Url::host(url);
    return cut(host && !host->empty() ? *host : url, kTitleLength);
}

} // namespace zezezir::MenuText
