/*
 * Works out a download's name from its response header, address and MIME type. The guess function
 * prefers the name fromDisposition finds and falls back to the last segment of the URL's path;
 * either one then goes through withExtension, which adds or swaps the ending where the type calls
 * for it. What these functions return has been through sanitize, so it keeps the limits set there.
 * They share no changing state and can be called in any order.
 */
#include "ObletCore/download/FileName.h"

#include <algorithm>
#include <glib.h>
#include <vector>

// Names from what a server says about a response: Content-Disposition (RFC 6266,
// RFC 5987 extended values), the URL's path (RFC 3986) and the MIME type.
namespace oblet::FileName {

namespace {

// Endings that tell which program answered, not what it sent. They are kept in lower case because
// withExtension compares them with a lower-cased ending.
constexpr std::string_view kScriptExtensions[] = {"php", "asp", "aspx", "jsp",
                                                  "cgi", "pl",  "do",   "action"};

// Changes only A to Z and keeps the length, so offsets found in the result also hold in the
// original. The parsing in fromDisposition depends on that.
std::string asciiLower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        c = g_ascii_tolower(c);
    }
    return out;
}

// The result points into `s`, whose text must outlive it.
std::string_view trimmed(std::string_view s, std::string_view chars) {
    size_t b = s.find_first_not_of(chars);
    if (b == std::string_view::npos) {
        return {};
    }
    size_t e = s.find_last_not_of(chars);
    return s.substr(b, e - b + 1);
}

// Percent-decoded UTF-8; none when an escape is malformed or the bytes are not UTF-8.
std::optional<std::string> percentDecoded(std::string_view text) {
    std::string copy(text);
    // Null for a malformed escape and also for an escaped NUL ("%00").
    gchar* raw = g_uri_unescape_string(copy.c_str(), nullptr);
    if (!raw) {
        return std::nullopt;
    }
    std::string out(raw);
    g_free(raw);
    if (!g_utf8_validate(out.data(), static_cast<gssize>(out.size()), nullptr)) {
        return std::nullopt;
    }
    return out;
}

std::string lastPathSegment(std::string_view url) {
    std::string path;
    std::string copy(url);
    // Escapes stay encoded here, so a "%2F" inside a segment isn't mistaken for a separator when
    // the path is split.
    GUri* uri = g_uri_parse(copy.c_str(), G_URI_FLAGS_ENCODED, nullptr);
    if (uri) {
        path = g_uri_get_path(uri);
        g_uri_unref(uri);
    } else {
        // Not a URL we can parse: use what comes before the query or fragment.
        path = copy.substr(0, copy.find_first_of("?#"));
    }
    // An empty path and "/" go back as they are; guess takes both to mean that the URL has no
    // name.
    if (path.empty() || path == "/") {
        return path;
    }
    // "/a/b/" should give "b", not the empty text after its last slash.
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

std::optional<std::string> fromDisposition(std::optional<std::string_view> value) {
    if (!value) {
        return std::nullopt;
    }
    std::optional<std::string> extended; // none also when its escapes don't decode
    std::optional<std::string> plain;
    std::string_view rest = *value;
    while (!rest.empty()) {
        size_t semi = rest.find(';');
        std::string_view piece = trimmed(rest.substr(0, semi), " \t");
        rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
        // Parameter names match in any case, but the value is cut from `piece` to keep its own
        // capitals. The offsets 10 and 9 are the lengths of "filename*=" and "filename=".
        std::string lowered = asciiLower(piece);
        if (lowered.starts_with("filename*=")) {
            std::string_view v = piece.substr(10);
            if (size_t quotes = v.find("''"); quotes != std::string_view::npos) {
                v = v.substr(quotes + 2); // charset'language'' is not used: UTF-8 only
            }
            extended = percentDecoded(v);
        } else if (lowered.starts_with("filename=")) {
            plain = std::string(trimmed(piece.substr(9), "\" "));
        }
    }
    // An extended name that is present but empty does not fall back to the plain one.
    std::optional<std::string> name = extended ? extended : plain;
    // Returning none sends guess on to the URL.
    if (!name || name->empty()) {
        return std::nullopt;
    }
    // Directory parts from the server never count: "../../etc/x" is "x".
    std::string last;
    size_t pos = 0;
    // Keeps the last part that isn't empty, so "dir/" gives "dir". Escapes were decoded before
    // this, so an encoded slash separates parts too.
    while (pos <= name->size()) {
        size_t next = name->find_first_of("/\\", pos);
        std::string part = name->substr(pos, next == std::string::npos ? next : next - pos);
        if (!part.empty()) {
            last = part;
        }
        if (next == std::string::npos) {
            break;
        }
        pos = next + 1;
    }
    return sanitize(last.empty() ? *name : last);
}

std::string withExtension(std::string_view name, std::optional<std::string_view> mime) {
    if (!mime) {
        return sanitize(name);
    }
    // "Video/MP4; codecs=x" is looked up as "video/mp4".
    std::string type = asciiLower(trimmed(mime->substr(0, mime->find(';')), " \t"));
    // These types only say "some bytes", so the name's own ending is the better hint.
    if (type.empty() || type == "application/octet-stream" || type == "binary/octet-stream") {
        return sanitize(name);
    }
    auto wanted = preferredExtension(type);
    if (!wanted) {
        return sanitize(name);
    }
    std::string current = asciiLower(extensionOf(name));
    std::string result(name);
    if (current.empty()) {
        result = std::string(name) + "." + *wanted;
    } else if (std::find(std::begin(kScriptExtensions), std::end(kScriptExtensions), current) !=
               std::end(kScriptExtensions)) {
        result = baseOf(name) + "." + *wanted;
    } else if (type.starts_with("video/") || type.starts_with("audio/")) {
        // A known audio or video ending stays even when it differs from the wanted one. Any other
        // is treated as part of the name and kept: with "mp4" wanted, "talk.v2" becomes
        // "talk.v2.mp4". For types other than audio and video an existing ending is left alone,
        // unless it is a script's.
        auto currentType = extensionType(current);
        bool media = currentType &&
                     (currentType->starts_with("video/") || currentType->starts_with("audio/"));
        if (current != *wanted && !media) {
            result = std::string(name) + "." + *wanted;
        }
    }
    // The added ending may have pushed the name past the limits, so they are applied last.
    return sanitize(result);
}

std::string guess(std::string_view url, std::optional<std::string_view> disposition,
                  std::optional<std::string_view> mime) {
    if (auto named = fromDisposition(disposition)) {
        return withExtension(*named, mime);
    }
    std::string segment = lastPathSegment(url);
    std::string name;
    if (segment.empty() || segment == "/") {
        name = "downloadfile";
    } else {
        // A segment that doesn't decode, such as "100%", is used as it stands. Cleaning it before
        // withExtension drops trailing dots and spaces, which would otherwise hide the real
        // ending.
        name = sanitize(percentDecoded(segment).value_or(segment));
    }
    return withExtension(name, mime);
}

} // namespace oblet::FileName
