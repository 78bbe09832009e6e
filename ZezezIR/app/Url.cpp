/*
 * Splits and checks URL text through GLib and picks single pieces out of it. Both the parser and
 * the host lookup go through the strict parse, so they refuse the same texts. The query lookup
 * works on the raw text instead and never asks whether the URL as a whole is valid.
 */
#include "ZezezIR/app/Url.h"

#include <glib.h>

#include <memory>

namespace zezezir::Url {

namespace {

struct GFreeDeleter {
    void operator()(char* text) const { g_free(text); }
};
using GText = std::unique_ptr<char, GFreeDeleter>;

bool hasBlankOrControl(std::string_view text) {
    for (unsigned char c : text) {
        if (c <= 0x20 || c == 0x7f) {
            return true;
        }
    }
    return false;
}

} // namespace

std::optional<Parts> parse(std::string_view text) {
    if (text.empty() || hasBlankOrControl(text)) {
        return std::nullopt;
    }
    const std::string copy(text);
    char* scheme = nullptr;
    char* host = nullptr;
    // Strict RFC 3986 split, no decoding, so the host keeps its case.
    if (!g_uri_split(copy.c_str(), G_URI_FLAGS_ENCODED, &scheme, nullptr, &host, nullptr, nullptr,
                     nullptr, nullptr, nullptr)) {
        return std::nullopt;
    }
    // Owned from here on, so each return below frees what the split allocated.
    GText schemeText(scheme);
    GText hostText(host);
    if (!scheme || !*scheme) {
        return std::nullopt;
    }
    // g_uri_split is lenient about escapes that g_uri_is_valid rejects ("%zz").
    if (!g_uri_is_valid(copy.c_str(), G_URI_FLAGS_NONE, nullptr)) {
        return std::nullopt;
    }
    Parts parts;
    parts.text = copy;
    GText lower(g_ascii_strdown(scheme, -1));
    parts.scheme = lower.get();
    if (host && *host) {
        parts.host = std::string(host);
    }
    return parts;
}

std::optional<std::string> host(std::string_view text) {
    auto parts = parse(text);
    return parts ? parts->host : std::nullopt;
}

std::optional<std::string> queryItem(std::string_view url, std::string_view name) {
    const auto question = url.find('?');
    if (question == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view query = url.substr(question + 1);
    // Without a "#" find gives npos, and substr then keeps the whole query.
    query = query.substr(0, query.find('#'));
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view item = query.substr(0, amp);
        // The rest is cut off before the item is looked at, so continue moves on: "a=1&b=2" gives
        // "a=1" and leaves "b=2".
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        const auto eq = item.find('=');
        const std::string itemName(item.substr(0, eq));
        GText decodedName(g_uri_unescape_string(itemName.c_str(), nullptr));
        if (!decodedName || name != decodedName.get()) {
            continue;
        }
        if (eq == std::string_view::npos) {
            return std::nullopt;
        }
        std::string value(item.substr(eq + 1));
        // Plus signs go first, while an escaped plus is still "%2B": "a+b%2Bc" becomes "a b+c".
        for (char& c : value) {
            if (c == '+') {
                c = ' ';
            }
        }
        GText decoded(g_uri_unescape_string(value.c_str(), nullptr));
        // A broken escape in the value gives none; the search does not go on to a later item of
        // that name.
        return decoded ? std::optional<std::string>(decoded.get()) : std::nullopt;
    }
    return std::nullopt;
}

} // namespace zezezir::Url
