/*
 * Decides what text typed into an address entry means: a URL to open, a search, or nothing. url()
 * trims the text and tries its rules in a fixed order: explicit scheme, spaces, single words, then
 * a guessed scheme. The last three can hand the text to the search function, whose result must
 * itself parse as a URL. Except for the entry's focus check, the logic works on text alone and
 * keeps no state.
 */
#include "ZezezIR/tabs/AddressField.h"

#include "ObletCore/library/Prefs.h"
#include "ZezezIR/app/Url.h"
#include "ZezezIR/commandbar/AddressPopup.h"

#include <glib.h>
#include <gtk/gtk.h>

#include <vector>

namespace zezezir {

namespace {

// Unicode white space and line breaks at both ends.
std::string_view trimmed(std::string_view text) {
    auto isBlank = [](const char* at) { return g_unichar_isspace(g_utf8_get_char(at)); };
    // The GLib calls below need valid UTF-8, so other input is returned untrimmed.
    if (!g_utf8_validate(text.data(), gssize(text.size()), nullptr)) {
        return text;
    }
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    while (begin < end && isBlank(begin)) {
        begin = g_utf8_next_char(begin);
    }
    while (end > begin) {
        // Steps back a whole character, because a blank can take several bytes.
        const char* last = g_utf8_find_prev_char(begin, end);
        if (!last || !isBlank(last)) {
            break;
        }
        end = last;
    }
    return std::string_view(begin, std::size_t(end - begin));
}

// Empty pieces are skipped, so "//a/b" split at "/" gives "a"; text made of separators alone gives
// an empty view.
std::string_view firstPiece(std::string_view text, char separator) {
    while (!text.empty()) {
        const auto at = text.find(separator);
        std::string_view piece = text.substr(0, at);
        if (!piece.empty()) {
            return piece;
        }
        if (at == std::string_view::npos) {
            break;
        }
        text = text.substr(at + 1);
    }
    return {};
}

// Wider than the digits 0 to 9: digits of other scripts, letter numbers and other number
// characters count too.
bool isNumeric(gunichar c) {
    switch (g_unichar_type(c)) {
    case G_UNICODE_DECIMAL_NUMBER:
    case G_UNICODE_LETTER_NUMBER:
    case G_UNICODE_OTHER_NUMBER:
        return true;
    default:
        return false;
    }
}

// No result when there is no search function or when what it returns does not parse.
std::optional<std::string> search(std::string_view s, const AddressField::SearchUrl& searchUrl) {
    if (!searchUrl) {
        return std::nullopt;
    }
    std::string url = searchUrl(s);
    if (!Url::parse(url)) {
        return std::nullopt;
    }
    return url;
}

} // namespace

AddressField::AddressField() {
    set_placeholder_text("Search or enter address");
    set_hexpand(true);
    set_input_purpose(Gtk::InputPurpose::URL);
    popup = std::make_unique<AddressPopup>(*this);
}

AddressField::~AddressField() = default;

bool AddressField::editing() const {
    // The window's focus widget, whether or not the window is active; the entry's inner
    // text widget takes it, not the entry itself.
    GtkWidget* self = GTK_WIDGET(const_cast<GtkEntry*>(gobj()));
    GtkRoot* root = gtk_widget_get_root(self);
    GtkWidget* focus = root ? gtk_root_get_focus(root) : nullptr;
    // Only a focus widget that is the entry or lies inside it counts as editing.
    return focus && (focus == self || gtk_widget_is_ancestor(focus, self));
}

bool AddressField::isIP(std::string_view text) {
    const std::string_view beforePath = firstPiece(text, '/');
    const std::string_view h = firstPiece(beforePath, ':');
    int pieces = 0;
    std::string_view rest = h;
    while (!rest.empty()) {
        const auto dot = rest.find('.');
        if (!rest.substr(0, dot).empty()) {
            ++pieces;
        }
        if (dot == std::string_view::npos) {
            break;
        }
        rest = rest.substr(dot + 1);
    }
    if (pieces != 4) {
        return false;
    }
    if (!g_utf8_validate(h.data(), gssize(h.size()), nullptr)) {
        return false;
    }
    for (const char* at = h.data(); at < h.data() + h.size(); at = g_utf8_next_char(at)) {
        const gunichar c = g_utf8_get_char(at);
        if (c != '.' && !isNumeric(c)) {
            return false;
        }
    }
    return true;
}

std::optional<std::string> AddressField::url(std::string_view text) {
    // The preferences are asked only when a rule ends in a search, so the engine is the one set at
    // that moment.
    return url(text,
               [](std::string_view query) { return oblet::Prefs::shared().searchURL(query); });
}

std::optional<std::string> AddressField::url(std::string_view text, const SearchUrl& searchUrl) {
    const std::string_view s = trimmed(text);
    if (s.empty()) {
        return std::nullopt;
    }
    // Text with its own scheme is opened or rejected; it does not turn into a search.
    if (s.find("://") != std::string_view::npos || s.starts_with("about:") ||
        s.starts_with("data:")) {
        auto parts = Url::parse(s);
        return parts ? std::optional<std::string>(parts->text) : std::nullopt;
    }
    if (s.find(' ') != std::string_view::npos) {
        return search(s, searchUrl);
    }
    const bool localhost = s.starts_with("localhost");
    // A single word such as "weather" is searched; a dot, a colon or a leading "localhost" makes
    // it a possible address.
    if (s.find('.') == std::string_view::npos && s.find(':') == std::string_view::npos &&
        !localhost) {
        return search(s, searchUrl);
    }
    // "localhost:3000" and numeric addresses get http, "example.com" gets https.
    const std::string candidate =
        std::string(localhost || isIP(s) ? "http://" : "https://") + std::string(s);
    // A candidate that does not parse or has no host is searched as it was typed, without the
    // added scheme.
    if (auto parts = Url::parse(candidate); parts && parts->host) {
        return parts->text;
    }
    return search(s, searchUrl);
}

} // namespace zezezir
