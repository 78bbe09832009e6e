/*
 * Finds the site of a host by trying its name against suffix rules, from the whole name down to
 * the last label, and keeping one label more than the suffix that matched. URLs go through a GLib
 * parse to get their host and then take the same path. The rules live in one process-wide set,
 * which starts from the built-in suffixes and is replaced by a parsed list. A lookup holds on to
 * the set it started with, so a replacement never waits for it to finish.
 */
#include "ObletCore/adblock/Site.h"

#include "ObletCore/base/AtomicFile.h"

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <utility>
#include <vector>

#include <glib.h>

namespace oblet::Site {

namespace {

// Names are stored lower case, in ASCII and without their "*." or "!" mark, so a lookup is a plain
// string comparison.
struct Rules {
    std::unordered_set<std::string> plain;      // "co.uk"
    std::unordered_set<std::string> wildcards;  // "*.zz" stored as "zz"
    std::unordered_set<std::string> exceptions; // "!city.zz" stored as "city.zz"
};

// The size must match the entries: one too many doesn't compile, one too few leaves an empty name
// in the set. All entries become plain rules, so a "*." or "!" mark would have no effect here.
constexpr std::array<std::string_view, 69> kBuiltInSuffixes = {
    "com",
    "org",
    "net",
    "edu",
    "gov",
    "io",
    "co",
    "uk",
    "co.uk",
    "org.uk",
    "ac.uk",
    "gov.uk",
    "com.au",
    "net.au",
    "org.au",
    "co.jp",
    "co.nz",
    "com.br",
    "com.cn",
    "com.vn",
    "co.in",
    "co.kr",
    "com.tw",
    "com.hk",
    "com.sg",
    "com.my",
    "co.id",
    "co.th",
    "com.mx",
    "com.ar",
    "com.tr",
    "de",
    "fr",
    "jp",
    "cn",
    "ru",
    "vn",
    "in",
    "br",
    "au",
    "ca",
    "it",
    "es",
    "nl",
    "pl",
    "se",
    "ch",
    "be",
    "at",
    "eu",
    "us",
    "tv",
    "me",
    "app",
    "dev",
    "info",
    "biz",
    "xyz",
    // Hosting platforms where each customer's subdomain is a site of its own.
    "github.io",
    "gitlab.io",
    "blogspot.com",
    "herokuapp.com",
    "netlify.app",
    "vercel.app",
    "pages.dev",
    "workers.dev",
    "cloudfront.net",
    "s3.amazonaws.com",
    //
    "win",
};

std::shared_ptr<const Rules> builtIn() {
    auto rules = std::make_shared<Rules>();
    for (std::string_view suffix : kBuiltInSuffixes) {
        rules->plain.emplace(suffix);
    }
    return rules;
}

// The process-wide rule sets: swapped whole under the lock, never edited in place, so
// a lookup sees the old sets or the new ones.
struct Shared {
    std::mutex lock;
    std::shared_ptr<const Rules> rules = builtIn();
};

Shared& shared() {
    static Shared instance;
    return instance;
}

std::shared_ptr<const Rules> current() {
    Shared& s = shared();
    // The lock covers only the copy of the pointer; the copy keeps the set alive after a swap.
    std::lock_guard guard(s.lock);
    return s.rules;
}

void lowerAscii(std::string& s) {
    for (char& c : s) {
        // Only A to Z change, whatever the locale, so the bytes of UTF-8 characters stay intact
        // for toAscii().
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
}

bool hasNonAscii(std::string_view s) {
    return std::any_of(s.begin(), s.end(),
                       [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// The ASCII form of an international name; the text itself when it has none.
std::string toAscii(std::string name) {
    if (!hasNonAscii(name)) {
        return name;
    }
    if (gchar* ascii = g_hostname_to_ascii(name.c_str())) {
        name = ascii;
        g_free(ascii);
        lowerAscii(name);
    }
    return name;
}

std::string joinLabels(const std::vector<std::string_view>& labels, std::size_t from) {
    std::string out;
    for (std::size_t k = from; k < labels.size(); ++k) {
        if (k != from) {
            out += '.';
        }
        out += labels[k];
    }
    return out;
}

} // namespace

std::optional<std::string> of(std::optional<std::string_view> host) {
    if (!host) {
        return std::nullopt;
    }
    std::string name(*host);
    lowerAscii(name);
    if (name.empty()) {
        return std::nullopt;
    }
    // A fully qualified "example.com." has to give the same site as "example.com".
    while (!name.empty() && name.back() == '.') {
        name.pop_back();
    }
    if (name.starts_with('[')) {
        return name;
    }
    if (std::all_of(name.begin(), name.end(),
                    [](char c) { return (c >= '0' && c <= '9') || c == '.'; })) {
        return name;
    }
    name = toAscii(std::move(name));
    if (name.find('.') == std::string::npos) {
        return name;
    }
    // The labels are views into `name`, which must not change from here on. Empty labels are
    // skipped, so "a..com" has two.
    std::vector<std::string_view> labels;
    std::string_view rest = name;
    while (!rest.empty()) {
        std::size_t dot = rest.find('.');
        std::string_view label = rest.substr(0, dot);
        if (!label.empty()) {
            labels.push_back(label);
        }
        rest = dot == std::string_view::npos ? std::string_view{} : rest.substr(dot + 1);
    }
    const std::size_t n = labels.size();
    if (n < 2) {
        return name; // ".com" and the like: the whole host
    }

    std::shared_ptr<const Rules> rules = current();
    // The longest candidate comes first, so the most specific suffix wins: "a.b.co.uk" matches at
    // "co.uk" (i = 2), before "uk" is tried, and gives "b.co.uk".
    for (std::size_t i = 0; i < n; ++i) {
        std::string candidate = joinLabels(labels, i);
        if (rules->exceptions.contains(candidate)) {
            return candidate;
        }
        // A wildcard stands for exactly one label, so the name after the first label is looked up:
        // with "*.zz", "b.zz" is a suffix and "a.b.zz" is a site.
        bool suffixHere = rules->plain.contains(candidate) ||
                          (i + 1 < n && rules->wildcards.contains(joinLabels(labels, i + 1)));
        if (suffixHere) {
            return i == 0 ? name : joinLabels(labels, i - 1);
        }
    }
    // No rule matched, so the last label counts as the suffix: "a.b.unknown" gives "b.unknown".
    // The check for two labels above keeps n - 2 from wrapping.
    return joinLabels(labels, n - 2);
}

std::optional<std::string> ofUrl(std::optional<std::string_view> url) {
    if (!url) {
        return std::nullopt;
    }
    // GLib needs a terminated string, which a view doesn't promise.
    std::string text(*url);
    GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!uri) {
        return std::nullopt;
    }
    // The host belongs to `uri`, so it is copied and used before the unref.
    const char* host = g_uri_get_host(uri);
    std::optional<std::string> site;
    if (host && *host) {
        std::string h(host);
        // GLib strips the brackets of an IPv6 literal; they mark it as an address.
        if (h.find(':') != std::string::npos) {
            h = "[" + h + "]";
        }
        site = of(h);
    }
    g_uri_unref(uri);
    return site;
}

bool same(std::optional<std::string_view> urlA, std::optional<std::string_view> urlB) {
    auto a = ofUrl(urlA);
    auto b = ofUrl(urlB);
    // Two URLs without a site are not the same site.
    return a && b && *a == *b;
}

bool hostIsIn(std::string_view host, std::string_view site) {
    std::string h(host);
    std::string s(site);
    lowerAscii(h);
    lowerAscii(s);
    // The dot keeps "notexample.com" out of "example.com"; the size test comes first so that the
    // index can't wrap.
    return h == s || (h.size() > s.size() && h.ends_with(s) && h[h.size() - s.size() - 1] == '.');
}

// Text without rules leaves empty sets, and of() then falls back to the last two labels.
void load(std::string_view listText) {
    auto rules = std::make_shared<Rules>();
    std::size_t start = 0;
    while (start < listText.size()) {
        // Either character ends a line; the empty line this makes of "\r\n" is skipped below.
        std::size_t end = listText.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            end = listText.size();
        }
        std::string_view line = listText.substr(start, end - start);
        start = end + 1;
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
            line.remove_prefix(1);
        }
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) {
            line.remove_suffix(1);
        }
        if (line.empty() || line.starts_with("//")) {
            continue;
        }
        // A rule ends at the first space; the rest of the line is ignored.
        std::string token(line.substr(0, line.find(' ')));
        lowerAscii(token);
        if (token.starts_with('!')) {
            rules->exceptions.insert(toAscii(token.substr(1)));
        } else if (token.starts_with("*.")) {
            rules->wildcards.insert(toAscii(token.substr(2)));
        } else {
            rules->plain.insert(toAscii(std::move(token)));
        }
    }
    Shared& s = shared();
    std::shared_ptr<const Rules> old;
    {
        // The new set is complete by now, so lookups wait for no more than a pointer swap.
        std::lock_guard guard(s.lock);
        old = std::exchange(s.rules, std::move(rules));
    }
    // `old` is freed here, outside the lock.
}

bool loadFile(const std::filesystem::path& path) {
    auto text = AtomicFile::read(path);
    if (!text) {
        return false;
    }
    // True says that the file was read, not that it held rules.
    load(*text);
    return true;
}

std::optional<std::filesystem::path> systemListPath() {
    // The first folder with the file wins, in the order GLib gives them.
    for (const gchar* const* dir = g_get_system_data_dirs(); dir && *dir; ++dir) {
        std::filesystem::path candidate =
            std::filesystem::path(*dir) / "publicsuffix" / "public_suffix_list.dat";
        std::error_code ec;
        // With `ec` an error doesn't throw; the folder counts as having no list and the search
        // goes on.
        if (std::filesystem::is_regular_file(candidate, ec)) {
            return candidate;
        }
    }
    return std::nullopt;
}

void useBuiltInRules() {
    // Built before the lock is taken, as in load().
    auto rules = builtIn();
    Shared& s = shared();
    std::lock_guard guard(s.lock);
    s.rules = std::move(rules);
}

} // namespace oblet::Site
