/*
 * Turns arbitrary text into a file name that fits kMaxLength and kMaxBytes, and finds a name not
 * yet used in a folder. Text passes through sanitize, which repairs its encoding, splits it into
 * words at unwanted characters, joins them again and leaves the limits to limitLength. Lookups run
 * through free, which tests the wanted name and then its numbered forms, built by numbered. Both
 * paths split names with extensionOf and baseOf and shorten them with cutBytes, so a change there
 * affects them together.
 */
#include "ObletCore/download/FileName.h"

#include "ObletCore/download/Graphemes.h"

#include <ctime>
#include <glib.h>
#include <sys/stat.h>
#include <vector>

namespace oblet::FileName {

namespace {

// Slashes would split the name into path parts. In sanitize these characters act as word breaks,
// so "a/b" becomes "a b".
constexpr std::string_view kForbidden = "\\/:*?\"<>|";

// Broken bytes come out as U+FFFD, because the g_utf8_* steps used later need valid input. With an
// explicit length an embedded NUL fails validation too and is replaced, so sanitize's walk to the
// terminator sees the whole text.
std::string validUtf8(std::string_view text) {
    if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
        return std::string(text);
    }
    gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    std::string out(valid);
    g_free(valid);
    return out;
}

// Characters that would let a name hide or disguise itself: controls (C0, DEL, C1)
// and the marks that reorder text, which can make "gpj.exe" read as "exe.jpg".
bool isUnsafe(gunichar c) {
    if (c < 32 || (c >= 0x7F && c <= 0x9F)) {
        return true;
    }
    return c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

void trim(std::string& s, std::string_view chars) {
    size_t b = s.find_first_not_of(chars);
    if (b == std::string::npos) {
        s.clear();
        return;
    }
    size_t e = s.find_last_not_of(chars);
    s = s.substr(b, e - b + 1);
}

// The first `limit` bytes of `text`, cut where a character begins (a grapheme when
// one fits, else a code point).
std::string cutBytes(std::string_view text, size_t limit) {
    if (text.size() <= limit) {
        return std::string(text);
    }
    // Takes the last grapheme start within the limit: with starts 0, 4 and 8 and a limit of 5, the
    // cut is at 4.
    size_t cut = 0;
    for (size_t start : Graphemes::starts(text)) {
        if (start > limit) {
            break;
        }
        cut = start;
    }
    // The first grapheme alone is longer than the limit, as a long joined emoji can be, so whole
    // code points are taken while they fit.
    if (cut == 0) {
        const char* p = text.data();
        const char* end = p + limit;
        while (p < end) {
            const char* next = g_utf8_next_char(p);
            if (next > end) {
                break;
            }
            p = next;
        }
        cut = static_cast<size_t>(p - text.data());
    }
    return std::string(text.substr(0, cut));
}

std::string firstGraphemes(std::string_view text, size_t n) {
    auto starts = Graphemes::starts(text);
    if (starts.size() <= n) {
        return std::string(text);
    }
    // The start of grapheme n, counted from zero, is where the first n end.
    return std::string(text.substr(0, starts[n]));
}

// Characters are limited first and bytes second, since 100 characters can take far more than 241
// bytes. A short extension survives both cuts: with "mp4" the head gets 96 characters, or 237
// bytes, and the dot and extension fill the rest. Something long after the last dot is probably
// ordinary text and is cut like the rest.
std::string limitLength(std::string name) {
    if (Graphemes::count(name) > kMaxLength) {
        std::string ext = extensionOf(name);
        size_t extLen = Graphemes::count(ext);
        bool keepExt = extLen >= 1 && extLen <= 10;
        std::string head = firstGraphemes(name, keepExt ? kMaxLength - (extLen + 1) : kMaxLength);
        trim(head, " \t");
        name = keepExt ? head + "." + ext : head;
    }
    if (name.size() > kMaxBytes) {
        std::string ext = extensionOf(name);
        bool keepExt = !ext.empty() && ext.size() <= 40;
        std::string head = keepExt ? baseOf(name) : name;
        head = cutBytes(head, keepExt ? kMaxBytes - (ext.size() + 1) : kMaxBytes);
        trim(head, " \t");
        name = keepExt ? head + "." + ext : head;
    }
    return name;
}

std::string lower(std::string_view text) {
    gchar* down = g_utf8_strdown(text.data(), static_cast<gssize>(text.size()));
    std::string out(down);
    g_free(down);
    return out;
}

bool existsNoFollow(const std::filesystem::path& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0; // a dangling link is taken too
}

// Promised names are compared in lower case, so "Clip.mp4" collides with a promised "clip.mp4".
// The folder is asked for the exact spelling, and its file system decides what matches.
bool isTaken(const std::string& name, const std::filesystem::path& folder,
             const std::set<std::string>& taken) {
    return taken.count(lower(name)) > 0 || existsNoFollow(folder / name);
}

// "clip (2)" -> "clip", so that numbering restarts from the plain base.
std::string withoutNumber(std::string base) {
    if (base.size() < 4 || base.back() != ')') {
        return base;
    }
    size_t open = base.rfind('(');
    // Only a space, "(", at least one digit and the final ")" count as a number. "clip ()" and
    // "clip (2a)" stay whole.
    if (open == std::string::npos || open < 1 || base[open - 1] != ' ' || open + 2 >= base.size()) {
        return base;
    }
    for (size_t i = open + 1; i + 1 < base.size(); ++i) {
        if (base[i] < '0' || base[i] > '9') {
            return base;
        }
    }
    return base.substr(0, open - 1);
}

// `name` as "base (n).ext" (a number it already ends in replaced), the base shortened
// where the number would push the name past kMaxBytes: a long name's numbered twin must
// still fit, part file included.
std::string numbered(std::string_view name, const std::string& number) {
    // For "clip (2).mp4" and "3" the base is "clip" and the tail " (3).mp4", which gives "clip
    // (3).mp4".
    const std::string ext = extensionOf(name);
    std::string base = withoutNumber(baseOf(name));
    const std::string tail = " (" + number + ")" + (ext.empty() ? "" : "." + ext);
    // The second test keeps the unsigned subtraction below from wrapping. A tail of " (12).mp4"
    // takes 9 bytes and leaves 232 for the base.
    if (base.size() + tail.size() > kMaxBytes && tail.size() < kMaxBytes) {
        base = cutBytes(base, kMaxBytes - tail.size());
        trim(base, " \t");
    }
    return base + tail;
}

} // namespace

// The dot and the suffix add 14 bytes, the same 14 that kMaxBytes subtracts from 255; the two must
// change together.
std::string partFileName(std::string_view name) {
    std::string out;
    out.reserve(name.size() + 14);
    out += '.';
    out += name;
    out += ".zezezir-part";
    return out;
}

// A dot in first place marks a hidden file, not an extension, so ".profile" has none. Of
// "a.tar.gz" only "gz" counts.
std::string extensionOf(std::string_view name) {
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) {
        return {};
    }
    return std::string(name.substr(dot + 1));
}

// Uses the same dot test as extensionOf, so that the two always split a name at the same place.
std::string baseOf(std::string_view name) {
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) {
        return std::string(name);
    }
    return std::string(name.substr(0, dot));
}

std::string sanitize(std::string_view text) {
    std::string valid = validUtf8(text);
    std::vector<std::string> pieces;
    std::string piece;
    for (const char* p = valid.c_str(); *p; p = g_utf8_next_char(p)) {
        gunichar c = g_utf8_get_char(p);
        // Runs of unwanted characters and white space collapse into one break. The test for c <
        // 128 matters because the cast keeps only the low byte: U+012F would otherwise pass for
        // "/" (0x2F).
        bool space = isUnsafe(c) ||
                     (c < 128 && kForbidden.find(static_cast<char>(c)) != std::string_view::npos);
        if (space || g_unichar_isspace(c)) {
            if (!piece.empty()) {
                pieces.push_back(std::move(piece));
                // A moved-from string has no specified content, so it is cleared before the next
                // word is gathered.
                piece.clear();
            }
            continue;
        }
        piece.append(p, static_cast<size_t>(g_utf8_next_char(p) - p));
    }
    if (!piece.empty()) {
        pieces.push_back(std::move(piece));
    }
    std::string name;
    for (const auto& part : pieces) {
        if (!name.empty()) {
            name += ' ';
        }
        name += part;
    }
    // Leading dots would hide the file; ".." alone would name the parent.
    trim(name, ". ");
    // Reached by empty text and by text made only of dots, spaces or forbidden characters, such as
    // "..".
    if (name.empty()) {
        return "download";
    }
    name = limitLength(std::move(name));
    return name.empty() ? "download" : name;
}

std::string free(std::string_view nameView, const std::filesystem::path& folder,
                 const std::set<std::string>& taken) {
    std::string name(nameView);
    if (!isTaken(name, folder, taken)) {
        return name;
    }
    // Counting starts at 1 whatever number the name already has: a taken "clip (2).mp4" tries
    // "clip (1).mp4" first.
    for (int n = 1; n <= kMaxNumber; ++n) {
        std::string candidate = numberedName(name, n);
        if (!isTaken(candidate, folder, taken)) {
            return candidate;
        }
    }
    // With all the numbers used up, the current time in seconds becomes the number. This name is
    // returned without a lookup.
    return numbered(name, std::to_string(static_cast<long long>(std::time(nullptr))));
}

std::string numberedName(std::string_view name, int n) {
    return numbered(name, std::to_string(n));
}

bool isLinkName(std::string_view name) {
    // Never destroyed: jobs may still name files while the process exits.
    static const auto& kPlaceholders = *new std::set<std::string, std::less<>>{
        "video", "audio", "download", "downloadfile", "file"};
    // "Video.MP4" matches as "video", but "video (1).mp4" doesn't, since a number isn't removed
    // here.
    return kPlaceholders.count(lower(baseOf(name))) > 0;
}

} // namespace oblet::FileName
