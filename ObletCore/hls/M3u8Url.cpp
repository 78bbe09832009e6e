// URI references as RFC 3986 reads them: split (appendix B), resolve (section 5.2).
#include "ObletCore/hls/M3u8.h"

namespace oblet::M3u8 {

namespace {

// A URI reference cut into components, already percent-encoded. Absent and empty differ: "a?" has
// an empty query and keeps its "?" in recompose, "a" has none.
struct Parts {
    std::optional<std::string> scheme;
    std::optional<std::string> authority;
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;
};

bool isAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isHex(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Needs a character that passed isHex. Setting bit 0x20 folds upper case into lower: 'A' is 0x41,
// becomes 0x61 and gives 10.
int hexValue(char c) {
    if (isDigit(c)) {
        return c - '0';
    }
    return (c | 0x20) - 'a' + 10;
}

bool isSchemeText(std::string_view text) {
    if (text.empty() || !isAlpha(text.front())) {
        return false;
    }
    for (char c : text) {
        if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') {
            return false;
        }
    }
    return true;
}

// Characters a URI may hold as they are (section 2): unreserved, sub-delims and the
// gen-delims that the component allows.
bool isAllowed(char c, bool inAuthority) {
    if (isAlpha(c) || isDigit(c)) {
        return true;
    }
    switch (c) {
    case '-':
    case '.':
    case '_':
    case '~': // unreserved
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')': // sub-delims
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
    case ':':
    case '@':
    case '/':
    case '?':
        return true;
    case '[':
    case ']':
        return inAuthority;
    default:
        return false;
    }
}

// Playlists in the wild carry spaces and non-ASCII names: such characters, and a "%"
// that starts no escape, are percent-encoded rather than refused.
std::string encoded(std::string_view text, bool inAuthority) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Only the "%" is copied here; its two digits follow on the next passes as ordinary
        // characters. "a%20b" stays as it is, "100%" becomes "100%25".
        if (c == '%' && i + 2 < text.size() && isHex(text[i + 1]) && isHex(text[i + 2])) {
            out += c;
        } else if (c != '%' && isAllowed(c, inAuthority)) {
            out += c;
        } else {
            // A negative char would index before the digit table, hence unsigned. The UTF-8 bytes
            // C3 A9 give "%C3%A9".
            const auto byte = static_cast<unsigned char>(c);
            out += '%';
            out += kDigits[byte >> 4];
            out += kDigits[byte & 15];
        }
    }
    return out;
}

// Cuts off scheme, fragment, query and authority in that order, each search seeing only what the
// earlier ones left; the rest is the path.
std::optional<Parts> split(std::string_view text) {
    Parts parts;
    // A ":" marks a scheme only when no "/", "?" or "#" comes before it: "a/b:c.ts" has none,
    // while "10:30.ts" is refused because a scheme starts with a letter.
    const std::size_t firstDelimiter = text.find_first_of(":/?#");
    if (firstDelimiter != std::string_view::npos && text[firstDelimiter] == ':') {
        const std::string_view candidate = text.substr(0, firstDelimiter);
        // A relative reference may not hold ":" in its first segment (section 4.2).
        if (!isSchemeText(candidate)) {
            return std::nullopt;
        }
        std::string lower(candidate);
        for (char& c : lower) {
            c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        }
        parts.scheme = std::move(lower);
        text.remove_prefix(firstDelimiter + 1);
    }
    // The fragment goes before the query, as it may hold a "?" of its own: "a#b?c" has the
    // fragment "b?c" and no query.
    if (const std::size_t hash = text.find('#'); hash != std::string_view::npos) {
        parts.fragment = encoded(text.substr(hash + 1), false);
        text = text.substr(0, hash);
    }
    if (const std::size_t question = text.find('?'); question != std::string_view::npos) {
        parts.query = encoded(text.substr(question + 1), false);
        text = text.substr(0, question);
    }
    if (text.starts_with("//")) {
        text.remove_prefix(2);
        const std::size_t slash = text.find('/');
        const std::string_view authority = text.substr(0, slash);
        // Brackets belong around an IP literal and nowhere else.
        const std::size_t open = authority.find('[');
        const std::size_t close = authority.find(']');
        if ((open == std::string_view::npos) != (close == std::string_view::npos) ||
            (open != std::string_view::npos && close < open)) {
            return std::nullopt;
        }
        parts.authority = encoded(authority, true);
        text = slash == std::string_view::npos ? std::string_view() : text.substr(slash);
    }
    parts.path = encoded(text, false);
    return parts;
}

// Section 5.2.4.
std::string removeDotSegments(std::string input) {
    // For "/a/b/../c.ts" the output grows to "/a/b", then "/../c.ts" cuts it back to "/a" and
    // leaves "/c.ts", which makes "/a/c.ts".
    std::string output;
    while (!input.empty()) {
        if (input.starts_with("../")) {
            input.erase(0, 3);
        } else if (input.starts_with("./")) {
            input.erase(0, 2);
        } else if (input.starts_with("/./")) {
            input.erase(0, 2);
        } else if (input == "/.") {
            input = "/";
        } else if (input.starts_with("/../") || input == "/..") {
            // A closing "/.." leaves "/", so "/a/b/.." ends as "/a/". With the output already
            // empty nothing is removed: "/../x" gives "/x".
            input = input.size() == 3 ? std::string("/") : input.substr(3);
            const std::size_t last = output.rfind('/');
            output.erase(last == std::string::npos ? 0 : last);
        } else if (input == "." || input == "..") {
            input.clear();
        } else {
            // The search skips a leading "/", which belongs to the segment after it; from 0 it
            // would find that slash, move nothing and loop for ever.
            const std::size_t next = input.find('/', input.front() == '/' ? 1 : 0);
            output += input.substr(0, next);
            input.erase(0, next);
        }
    }
    return output;
}

// Needs a scheme; resolve calls it only once one is set.
std::string recompose(const Parts& parts) {
    std::string out = *parts.scheme + ":";
    if (parts.authority) {
        out += "//" + *parts.authority;
    }
    out += parts.path;
    if (parts.query) {
        out += "?" + *parts.query;
    }
    if (parts.fragment) {
        out += "#" + *parts.fragment;
    }
    return out;
}

} // namespace

// The first component the reference has decides where the base stops counting. A reference with
// its own scheme is finished before the base is even split, so the base may then be unusable.
std::optional<std::string> resolve(std::string_view base, std::string_view reference) {
    const auto ref = split(reference);
    if (!ref) {
        return std::nullopt;
    }
    Parts target;
    if (ref->scheme) {
        target = *ref;
        target.path = removeDotSegments(ref->path);
        return recompose(target);
    }
    const auto baseParts = split(base);
    if (!baseParts || !baseParts->scheme) {
        return std::nullopt;
    }
    if (ref->authority) {
        target.authority = ref->authority;
        target.path = removeDotSegments(ref->path);
        target.query = ref->query;
    } else {
        // An empty path ("?q=2", "#t" or nothing) means the base's own resource, so its path
        // stays, and its query too unless the reference brings one.
        if (ref->path.empty()) {
            target.path = baseParts->path;
            target.query = ref->query ? ref->query : baseParts->query;
        } else {
            if (ref->path.front() == '/') {
                target.path = removeDotSegments(ref->path);
            } else if (baseParts->authority && baseParts->path.empty()) {
                // Without the added "/" the host "h" and "a.ts" would run together as "ha.ts".
                target.path = removeDotSegments("/" + ref->path);
            } else {
                // The base path counts up to its last "/": with "/v/720/index.m3u8", "../a.ts"
                // becomes "/v/720/../a.ts" and then "/v/a.ts".
                const std::size_t slash = baseParts->path.rfind('/');
                const std::string directory = slash == std::string::npos
                                                  ? std::string()
                                                  : baseParts->path.substr(0, slash + 1);
                target.path = removeDotSegments(directory + ref->path);
            }
            target.query = ref->query;
        }
        target.authority = baseParts->authority;
    }
    target.scheme = baseParts->scheme;
    target.fragment = ref->fragment;
    return recompose(target);
}

std::string scheme(std::string_view url) {
    const std::size_t colon = url.find(':');
    if (colon == std::string_view::npos || !isSchemeText(url.substr(0, colon))) {
        return {};
    }
    std::string out(url.substr(0, colon));
    for (char& c : out) {
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return out;
}

// Splits first and decodes after, so an escaped slash doesn't cut the name: "/x/a%2Fb" gives
// "a/b". Empty when the URL can't be split.
std::string lastPathComponent(std::string_view url) {
    const auto parts = split(url);
    if (!parts) {
        return {};
    }
    std::string_view path = parts->path;
    // Trailing slashes don't count, so "/a/b/" gives "b"; a path of "/" alone comes back as "/".
    while (path.size() > 1 && path.back() == '/') {
        path.remove_suffix(1);
    }
    const std::size_t slash = path.rfind('/');
    const std::string_view last =
        slash == std::string_view::npos || path.size() == 1 ? path : path.substr(slash + 1);
    std::string out;
    for (std::size_t i = 0; i < last.size(); ++i) {
        if (last[i] == '%' && i + 2 < last.size() && isHex(last[i + 1]) && isHex(last[i + 2])) {
            // "%20" gives 2 * 16 + 0 = 32, a space. Each escape is decoded once: "%2541" becomes
            // "%41", not "A".
            out += static_cast<char>(hexValue(last[i + 1]) * 16 + hexValue(last[i + 2]));
            i += 2;
        } else {
            out += last[i];
        }
    }
    return out;
}

} // namespace oblet::M3u8
