/*
 * Decides where the preferences file lives, supplies the default values and turns stored values
 * into what callers need: a search URL, a download folder, dates and site sets. Reads and writes
 * go through the one Defaults member, which is bound to its file at construction.
 * registerDefaults() has to run before the getters are used, since searchURL() picks a different
 * engine when not even a registered value exists.
 */
#include "ObletCore/library/Prefs.h"

#include "ObletCore/library/SupportDir.h"

#include <glib.h>

#include <cstdlib>

namespace oblet {

namespace {

// The ranges are spelled out so that the result does not depend on the locale, as isalnum() would.
bool isQueryAllowed(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
        return true;
    }
    // The query characters of RFC 3986 section 3.4, without the three that would end
    // or change a parameter.
    switch (c) {
    case '!':
    case '$':
    case '\'':
    case '(':
    case ')':
    case '*':
    case ',':
    case '-':
    case '.':
    case '/':
    case ':':
    case ';':
    case '?':
    case '@':
    case '_':
    case '~':
        return true;
    // "%" ends up here too, so text that already holds an escape is encoded again: "%20" becomes
    // "%2520", and the search engine sees what was typed.
    default:
        return false;
    }
}

struct Engine {
    std::string_view key;
    std::string_view prefix;
};

constexpr Engine kEngines[] = {
    {"bing", "https://www.bing.com/search?q="},
    {"brave", "https://search.brave.com/search?q="},
    {"startpage", "https://www.startpage.com/do/search?q="},
    {"ecosia", "https://www.ecosia.org/search?q="},
    {"duckduckgo", "https://duckduckgo.com/?q="},
    {"google", "https://www.google.com/search?q="},
};

} // namespace

// Works byte by byte, so a UTF-8 character gives one escape per byte: "a+b c" becomes "a%2Bb%20c"
// and "é" becomes "%C3%A9".
std::string percentEncodeQuery(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // An escape takes three characters, so this covers the worst case without growing the string.
    out.reserve(text.size() * 3);
    for (char ch : text) {
        // Where char is signed, a byte from 0x80 up would be negative and the shift below would
        // index outside kHex.
        auto c = static_cast<unsigned char>(ch);
        if (isQueryAllowed(c)) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
        }
    }
    return out;
}

std::filesystem::path Prefs::fileFor(const std::optional<std::string>& testDirVariable) {
    if (testDirVariable) {
        // Inside the test folder, not beside the user's file: runs with different
        // folders (parallel tests, one self-test after another) never see each other's
        // choices, and a relaunch with the same folder finds them again.
        return std::filesystem::path(*testDirVariable) / (std::string(kTestSuiteName) + ".json");
    }
    return std::filesystem::path(g_get_user_config_dir()) / "ZezezIR" / "prefs.json";
}

Prefs& Prefs::shared() {
    // Built once, even when several threads arrive together. The environment variable is read only
    // at that moment, so setting it after the first call changes nothing.
    static Prefs prefs([] {
        const char* value = std::getenv(kTestDirVariable);
        return fileFor(value ? std::optional<std::string>(value) : std::nullopt);
    }());
    return prefs;
}

Prefs::Prefs(std::filesystem::path file, StoreFile::Scheduler scheduler)
    : defaults(std::move(file), std::move(scheduler)) {}

void Prefs::registerDefaults() {
    // Keys such as kDownloadFolder are left out on purpose: downloadFolder() relies on finding no
    // value to fall through to the XDG folder.
    defaults.registerDefaults({
        {kAdBlock, true},
        {kSearchEngine, "google"},
        {kAskBeforeLeavingSite, true},
        {kBlockPopups, true},
        {kRestoreTabs, true},
        {kMaxConnections, 8},
        {kMaxParallelDownloads, 1},
        {kAskFileName, true},
        {kDefaultQuality, "ask"},
        {kSaveHistory, true},
        {kSpeedLimitKBps, 0},
        {kTabLayout, "top"},
        {kSleepTabs, true},
        {kArchiveAfterHours, 12},
        {kLinksInSmallWindow, false},
        {kAutoUpdate, true},
    });
}

std::string Prefs::searchURL(std::string_view query) const {
    // With no value at all (not even the registered one) the engine is DuckDuckGo.
    std::string engine = defaults.string(kSearchEngine).value_or("duckduckgo");
    // Stays in use when the stored key matches no entry in kEngines, so an unknown engine searches
    // with Google, not with the DuckDuckGo fallback above.
    std::string_view prefix = "https://www.google.com/search?q=";
    for (const auto& known : kEngines) {
        if (known.key == engine) {
            prefix = known.prefix;
        }
    }
    return std::string(prefix) + percentEncodeQuery(query);
}

std::filesystem::path Prefs::downloadFolder() const {
    if (auto stored = defaults.string(kDownloadFolder)) {
        return std::filesystem::path(*stored);
    }
    // GLib returns null when no download directory is configured, and a path can't be built from
    // null.
    if (const char* xdg = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)) {
        return std::filesystem::path(xdg);
    }
    return std::filesystem::path(g_get_home_dir()) / "Downloads";
}

std::optional<Date> Prefs::lastUpdateCheck() const {
    return defaults.date(kLastUpdateCheck);
}

void Prefs::setLastUpdateCheck(std::optional<Date> date) {
    if (date) {
        defaults.setDate(kLastUpdateCheck, *date);
    } else {
        defaults.remove(kLastUpdateCheck);
    }
}

std::optional<std::int64_t> Prefs::skippedBuild() const {
    return defaults.optionalInteger(kSkippedBuild);
}

std::set<std::string> Prefs::sites(std::string_view key) const {
    auto list = defaults.stringArray(key);
    // A list that was never stored reads as an empty set, so callers can't tell the two apart.
    if (!list) {
        return {};
    }
    return std::set<std::string>(list->begin(), list->end());
}

void Prefs::setSites(std::string_view key, const std::set<std::string>& value) {
    // std::set iterates in ascending byte order: the stored array comes out sorted.
    defaults.set(key, nlohmann::json(std::vector<std::string>(value.begin(), value.end())));
}

} // namespace oblet
