/*
 * Keeps filter lists on disk, converts them into rule files and refreshes them over HTTP. A list's
 * id names both its text (".txt") and the rules made from it (".json"), while "lists.json" holds
 * the states. Conversions run on `queue` and downloads on `fetchQueue`, so a slow server doesn't
 * hold up a conversion; `update` runs on the second and waits on the first for each install.
 * `lock` guards `states` and `hosts` and isn't held during file work. One list can switch off
 * rules of another, so a change to one may have others converted again.
 */
#include "ObletCore/adblock/FilterLists.h"

#include "ObletCore/base/AtomicFile.h"
#include "ObletCore/base/ClockTime.h"
#include "ObletCore/base/StableDigest.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <curl/curl.h>
#include <glib.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

namespace oblet {

namespace {

using Format = RuleConverter::Format;

// "lists.json" keeps dates as seconds since 2001-01-01 00:00:00 UTC.
constexpr std::int64_t kReferenceDate = 978307200; // in s since 1970

// Dates before 2001 come out negative; `fromReferenceSeconds` adds the same offset back.
double toReferenceSeconds(FilterLists::Clock::time_point t) {
    return std::chrono::duration<double>(t.time_since_epoch()).count() -
           static_cast<double>(kReferenceDate);
}

// None for NaN; a far date is clamped.
std::optional<FilterLists::Clock::time_point> fromReferenceSeconds(double s) {
    return ClockTime::fromCount(s + static_cast<double>(kReferenceDate));
}

constexpr std::array<std::string_view, 7> kLocalHosts = {
    "localhost", "localhost.localdomain", "local",        "broadcasthost",
    "0.0.0.0",   "ip6-localhost",         "ip6-loopback",
};

bool isAddress(std::string_view field) {
    return std::all_of(field.begin(), field.end(),
                       [](char c) { return (c >= '0' && c <= '9') || c == '.' || c == ':'; });
}

// Touches A to Z only, so the bytes of UTF-8 characters stay whole and the locale has no say.
void lowerAscii(std::string& s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
}

// One line of a hosts file into the ad-host set.
void addHostLine(std::string_view line, std::unordered_set<std::string>& into) {
    // Without a "#", `find` gives npos and `substr` keeps the whole line.
    line = line.substr(0, line.find('#'));
    std::vector<std::string_view> fields;
    std::size_t i = 0;
    while (i < line.size() && fields.size() < 2) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) {
            ++i;
        }
        std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') {
            ++i;
        }
        if (i > start) {
            fields.push_back(line.substr(start, i - start));
        }
    }
    if (fields.empty()) {
        return;
    }
    std::string_view field = isAddress(fields[0]) && fields.size() > 1 ? fields[1] : fields[0];
    std::string host(field);
    lowerAscii(host);
    if (std::any_of(host.begin(), host.end(),
                    [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
        // URL hosts arrive in punycode.
        gchar* ascii = g_hostname_to_ascii(host.c_str());
        if (!ascii) {
            return;
        }
        host = ascii;
        g_free(ascii);
        lowerAscii(host);
    }
    if (host.find('.') == std::string::npos ||
        std::find(kLocalHosts.begin(), kLocalHosts.end(), host) != kLocalHosts.end()) {
        return;
    }
    into.insert(std::move(host));
}

// The text of a fetched body (RFC 3629 UTF-8, else ISO 8859-1); none for binary data.
std::optional<std::string> decodeText(std::string body) {
    // Has to come before the ISO 8859-1 fallback, which accepts every byte and would turn binary
    // data into text.
    if (body.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    if (g_utf8_validate_len(body.data(), body.size(), nullptr)) {
        return body;
    }
    std::string out;
    out.reserve(body.size() + body.size() / 8);
    for (char c : body) {
        auto b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            out += c;
        } else {
            // A byte from 0x80 up becomes two: 0xE9 gives 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9,
            // the UTF-8 form of "é".
            out += static_cast<char>(0xC0 | (b >> 6));
            out += static_cast<char>(0x80 | (b & 0x3F));
        }
    }
    return out;
}

// True when the first 512 characters hold an HTML marker: a captive portal or an
// error page instead of the list.
bool looksLikeWebPage(std::string_view text) {
    std::size_t bytes = 0;
    for (int chars = 0; chars < 512 && bytes < text.size(); ++chars) {
        // The step comes from the lead byte alone, so the text should already be UTF-8, as
        // `decodeText` returns it. The `min` keeps a sequence cut off at the end from leading past
        // the text.
        const gchar* next = g_utf8_next_char(text.data() + bytes);
        bytes = std::min(text.size(), static_cast<std::size_t>(next - text.data()));
    }
    std::string head(text.substr(0, bytes));
    lowerAscii(head);
    return head.find("<html") != std::string::npos || head.find("<!doctype") != std::string::npos;
}

// The keys' digest; "" for none.
std::string digestOf(const RuleConverter::FilterKeys& keys) {
    return keys.empty() ? "" : StableDigest::fnv1a(keys, '\n');
}

// What one download shares with its two callbacks. It lives on the stack of `fetch`, which sets
// `stopping` before the transfer starts; `onProgress` reads that pointer without a null check.
struct Transfer {
    std::string body;
    bool tooLarge = false;
    const std::atomic<bool>* stopping = nullptr;
};

// The size is checked before appending, so `body` never exceeds the limit. Returning 0 makes
// libcurl fail with CURLE_WRITE_ERROR, and `tooLarge` lets `fetch` tell this case from other write
// errors.
size_t onListBody(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    size_t n = size * count;
    if (transfer->body.size() + n > FilterLists::kMaxBytes) {
        transfer->tooLarge = true;
        return 0; // aborts the transfer
    }
    transfer->body.append(data, n);
    return n;
}

// A non-zero return aborts the transfer. This is how the destructor, by setting `stopping`, cuts a
// running download short.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* transfer = static_cast<Transfer*>(user);
    return transfer->stopping->load() ? 1 : 0;
}

} // namespace

// The ids also name the files in the folder and key the saved states, so a renamed id starts again
// without either. A row without a URL is never fetched; "adhosts" gets its text from the bundled
// file in `prepare`.
const std::vector<FilterLists::Source>& FilterLists::known() {
    static const std::vector<Source> table = {
        {"adhosts", "ZezezIR ad hosts", std::nullopt, Format::hosts, true},
        {"hosts", "Quellbright hosts",
         "https://raw.githubusercontent.com/StevenBlack/hosts/master/hosts", Format::hosts, true},
        {"easylist", "EasyList", "https://easylist.to/easylist/easylist.txt", Format::abp, false},
        {"easyprivacy", "EasyPrivacy", "https://easylist.to/easylist/easyprivacy.txt", Format::abp,
         false},
        {"adguard-base", "AdGuard Base",
         "https://filters.adtidy.org/extension/ublock/filters/2.txt", Format::abp, false},
        {"adguard-cookies", "AdGuard Cookie Notices",
         "https://filters.adtidy.org/extension/ublock/filters/18.txt", Format::abp, false},
        {"vetrin-light", "Vetrin Light",
         "https://cdn.jsdelivr.net/gh/hagezi/dns-blocklists@latest/adblock/light.txt", Format::abp,
         false},
        {"urlhaus", "URLhaus malware",
         "https://malware-filter.gitlab.io/malware-filter/urlhaus-filter-online.txt", Format::abp,
         false},
    };
    return table;
}

FilterLists::FilterLists(std::filesystem::path folder, std::optional<std::filesystem::path> bundled)
    : FilterLists(std::move(folder), std::move(bundled), Options{}) {}

FilterLists::FilterLists(std::filesystem::path folder, std::optional<std::filesystem::path> bundled,
                         Options opts)
    : dir(std::move(folder)), bundledAdhosts(std::move(bundled)), options(std::move(opts)) {
    // A failure isn't reported here. It shows when `install` can't write its files.
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (auto text = AtomicFile::read(dir / "lists.json")) {
        try {
            states = nlohmann::json::parse(*text).get<std::map<std::string, State>>();
        } catch (const nlohmann::json::exception&) {
            // One entry that doesn't parse throws for the whole map, so all states start afresh
            // and the loop below fills in the defaults.
            states.clear();
        }
    }
    // Only rows without a state get one. Saved choices stay as they are, and a list new to the
    // table starts switched on only if it is built in.
    for (const Source& row : options.sources) {
        if (!states.contains(row.id)) {
            states[row.id] = State{.enabled = row.builtIn};
        }
    }
}

FilterLists::~FilterLists() {
    stopping = true;
    // A preparation running on `queue` may be about to hand a refresh to `fetchQueue`,
    // which goes first: let it finish (it sees `stopping` and hands over nothing).
    queue.sync([] {});
}

// Returns a copy, so the caller can go on reading it after the lock is released and another thread
// changes the state.
std::optional<FilterLists::State> FilterLists::state(const std::string& id) const {
    std::lock_guard guard(lock);
    auto it = states.find(id);
    if (it == states.end()) {
        return std::nullopt;
    }
    return it->second;
}

// The inner block releases `lock` before `saveState`, which takes it again. `ruleFiles` follows
// the change at once, but the host set that `isAdHost` reads changes only at the next `loadHosts`,
// which `prepare` runs.
void FilterLists::setEnabled(const std::string& id, bool on) {
    {
        std::lock_guard guard(lock);
        states[id].enabled = on;
    }
    saveState();
}

// Follows the order of the source table and returns copies, so callers can do slow work on the
// rows without holding the lock.
std::vector<FilterLists::Source> FilterLists::enabledSources() const {
    std::lock_guard guard(lock);
    std::vector<Source> out;
    for (const Source& row : options.sources) {
        auto it = states.find(row.id);
        if (it != states.end() && it->second.enabled) {
            out.push_back(row);
        }
    }
    return out;
}

std::vector<FilterLists::RuleFile> FilterLists::ruleFiles() const {
    std::vector<RuleFile> out;
    for (const Source& row : enabledSources()) {
        std::filesystem::path file = dir / (row.id + ".json");
        struct stat info {};
        // A list that is switched on but not converted yet has no rule file and is left out.
        if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
            continue;
        }
        // The version joins modification time and size: a 5000-byte file changed at second 1000
        // gives "1000-5000". It changes when `install` writes new rules, and `install` leaves the
        // file alone when the rules are equal.
        out.push_back({row.id, file,
                       std::to_string(static_cast<long long>(info.st_mtim.tv_sec)) + "-" +
                           std::to_string(static_cast<long long>(info.st_size))});
    }
    return out;
}

// Tests the host and then its parent domains. For "x.ads.example.com" it looks up that name,
// "ads.example.com" and "example.com", then stops before "com". One entry in the set therefore
// covers all its subdomains.
bool FilterLists::isAdHost(std::string_view host) const {
    std::string name(host);
    lowerAscii(name);
    std::lock_guard guard(lock);
    if (hosts.empty()) {
        return false;
    }
    std::string_view current = name;
    for (;;) {
        if (hosts.contains(std::string(current))) {
            return true;
        }
        std::size_t dot = current.find('.');
        if (dot == std::string_view::npos) {
            return false;
        }
        current.remove_prefix(dot + 1);
        if (current.find('.') == std::string_view::npos) {
            return false; // a bare top-level label is never tested
        }
    }
}

// Calls `ready` once with the lists converted from what is already on disk, possibly none, so the
// caller needn't wait for the network. If stale lists are then fetched and at least one is
// installed, `ready` is called a second time with those. Both calls come from `queue`.
void FilterLists::prepare(Ready ready) {
    queue.async([this, ready = std::move(ready)] {
        if (stopping) {
            return; // queued by a refresh while the lists go away
        }
        std::vector<std::string> changed;
        auto adhosts = state("adhosts");
        if (bundledAdhosts && adhosts && adhosts->enabled) {
            // Install when there is no converted list yet, and whenever the application
            // ships a different "adhosts.txt" than the one installed.
            auto shipped = AtomicFile::read(*bundledAdhosts);
            bool installed = std::filesystem::exists(dir / "adhosts.json");
            if (shipped && (!installed || AtomicFile::read(dir / "adhosts.txt") != shipped)) {
                auto stats = install("adhosts", *shipped, Format::hosts, std::nullopt);
                if (stats) {
                    changed.push_back("adhosts");
                } else {
                    setError("adhosts", stats.error().description);
                }
            }
        }
        for (std::string& id : reconvert()) {
            changed.push_back(std::move(id));
        }
        loadHosts();
        ready(changed);

        std::vector<std::string> stale = staleIds();
        if (stale.empty() || stopping) {
            return;
        }
        // `update` waits for work on `queue`, so running it there would make the queue wait for
        // itself. It goes to `fetchQueue`, and only the reload of the host set comes back.
        fetchQueue.async([this, ready, stale] {
            std::vector<std::string> got = update(stale);
            if (got.empty()) {
                return;
            }
            queue.async([this, ready, got] {
                loadHosts();
                ready(got);
            });
        });
    });
}

// Converts the saved text again for lists whose rules are out of date, and returns their ids. The
// first pass only brings the "$badfilter" keys up to date; the second converts. Runs on `queue`,
// like the other installs.
std::vector<std::string> FilterLists::reconvert() {
    const std::vector<Source> enabled = enabledSources();
    // The state of a list an older converter wrote doesn't say what its "$badfilter"
    // lines switch off: read that first, so that every list converted below sees it all.
    for (const Source& row : enabled) {
        auto st = state(row.id);
        if (!st || st->converted >= RuleConverter::kVersion) {
            continue;
        }
        if (auto text = AtomicFile::read(dir / (row.id + ".txt"))) {
            const auto keys = RuleConverter::badFilters(*text, row.format);
            std::lock_guard guard(lock);
            states[row.id].badFilters.assign(keys.begin(), keys.end());
        }
    }
    const std::string switchedOff = digestOf(switchedOffBy(""));
    std::vector<std::string> done;
    for (const Source& row : enabled) {
        auto st = state(row.id);
        // Two reasons to convert: an older converter version or, for abp lists only, a different
        // set of switched-off keys. If list A brings key x and list B key y, both states hold the
        // digest of {x, y}; once B also brings z, the digests differ and A is converted again.
        if (!st || (st->converted >= RuleConverter::kVersion &&
                    (row.format != Format::abp || st->switchedOff == switchedOff))) {
            continue;
        }
        auto text = AtomicFile::read(dir / (row.id + ".txt"));
        if (!text) {
            continue; // nothing saved to convert: the next refresh brings it
        }
        // The list is the same as before, so its age is too.
        const auto updated = st->updated;
        // No minimum is asked for, because this text was accepted when it was saved. If the
        // install fails, the list is left out of the result and the loop goes on.
        if (!install(row.id, *text, row.format, std::nullopt)) {
            continue;
        }
        {
            std::lock_guard guard(lock);
            // `install` has just set the date to now. Left like that, an old list would look fresh
            // and its next download would be put off.
            states[row.id].updated = updated;
        }
        saveState();
        done.push_back(row.id);
    }
    return done;
}

// Collects the keys of all enabled lists but one. `install` leaves out its own list, because the
// saved keys of a list being replaced are out of date and the conversion reads its new ones.
RuleConverter::FilterKeys FilterLists::switchedOffBy(const std::string& except) const {
    RuleConverter::FilterKeys keys;
    std::lock_guard guard(lock);
    for (const Source& row : options.sources) {
        auto it = states.find(row.id);
        if (row.id != except && it != states.end() && it->second.enabled) {
            keys.insert(it->second.badFilters.begin(), it->second.badFilters.end());
        }
    }
    return keys;
}

// Lists without a URL are passed over, since there is nowhere to fetch them from. One that was
// never installed has no date and counts as stale.
std::vector<std::string> FilterLists::staleIds() const {
    std::vector<std::string> stale;
    auto now = options.now();
    for (const Source& row : enabledSources()) {
        if (!row.url) {
            continue;
        }
        auto st = state(row.id);
        // A date further ahead than that is damage or a clock set back since: waiting for
        // it would keep the list as it is for as long.
        if (!st || !st->updated || now - *st->updated > kMaxAge || *st->updated - now > kMaxAge) {
            stale.push_back(row.id);
        }
    }
    return stale;
}

// The pointer leads into `options.sources` and is null for an unknown id; it holds only as long as
// that table isn't changed.
const FilterLists::Source* FilterLists::source(const std::string& id) const {
    auto it = std::find_if(options.sources.begin(), options.sources.end(),
                           [&](const Source& row) { return row.id == id; });
    return it == options.sources.end() ? nullptr : &*it;
}

// Goes on to `prepare` even if no download succeeded, so `ready` is still called unless the lists
// are being shut down.
void FilterLists::refresh(std::vector<std::string> ids, Ready ready) {
    fetchQueue.async([this, ids = std::move(ids), ready = std::move(ready)] {
        update(ids);
        if (!stopping) {
            prepare(ready);
        }
    });
}

// Downloads and installs the lists one after another and returns the ids whose rules were
// installed or converted again. A list that fails gets an error in its state and keeps its old
// files, and the loop goes on. Must run off `queue`, because it waits for work there.
std::vector<std::string> FilterLists::update(const std::vector<std::string>& ids) {
    std::vector<std::string> installed;
    for (const std::string& id : ids) {
        if (stopping) {
            break;
        }
        const Source* row = source(id);
        if (!row || !row->url ||
            !(row->url->starts_with("http://") || row->url->starts_with("https://"))) {
            continue;
        }
        auto body = fetch(*row->url);
        if (!body) {
            if (stopping) {
                break; // cut off by shutdown: no fault of the list's
            }
            setError(id, body.error().description);
            continue;
        }
        std::optional<std::int64_t> minRules;
        // Only this list has a minimum: a download that converts to fewer rules is refused by
        // `install`, and the files in use stay.
        if (row->format == Format::hosts && row->id == "hosts") {
            minRules = kMinHostsRules;
        }
        // The download is over by now; only the conversion takes its turn on `queue`, where it
        // can't overlap one started by `prepare`.
        auto stats =
            queue.syncValue([&] { return install(id, body.value(), row->format, minRules); });
        if (!stats) {
            setError(id, stats.error().description);
            continue;
        }
        installed.push_back(id);
    }
    if (!installed.empty() && !stopping) {
        // A list's "$badfilter" lines reach into the other lists' rules.
        for (std::string& id : queue.syncValue([this] { return reconvert(); })) {
            if (std::find(installed.begin(), installed.end(), id) == installed.end()) {
                installed.push_back(std::move(id));
            }
        }
    }
    return installed;
}

// Blocks until the transfer ends and returns the body as UTF-8 text, or an error whose description
// `update` stores in the list's state.
Result<std::string, FilterLists::ListError> FilterLists::fetch(const std::string& url) {
    CURL* curl = curl_easy_init();
    if (!curl) {
        return ListError{"could not start a download"};
    }
    Transfer transfer;
    transfer.stopping = &stopping;
    char errorText[CURL_ERROR_SIZE] = {};
    long seconds = static_cast<long>(options.timeout.count());
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are held to the same two protocols as the first address, so a server can't send
    // the download to another kind of URL.
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, options.userAgent.c_str());
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, seconds);
    // A transfer that stays silent this long has failed.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // No limit is set on the total time: a slow download may go on as long as at least about one
    // byte a second arrives.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, seconds);
    // Keeps libcurl from using signals for its timeouts, which would be unsafe in a program with
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onListBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    // libcurl calls the progress function only with this switched to 0; without it a shutdown
    // couldn't stop the transfer.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    CURLcode code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);

    // A transfer stopped for its size passes on to the checks below, so the status is judged
    // first: an oversized 404 page is reported as "HTTP 404". The error buffer may be empty, and
    // then the general text for the code is used.
    if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && transfer.tooLarge)) {
        return ListError{errorText[0] ? std::string(errorText) : curl_easy_strerror(code)};
    }
    if (status != 200) {
        return ListError{"HTTP " + std::to_string(status)};
    }
    if (transfer.tooLarge) {
        return ListError{"over 16 MB"};
    }
    auto text = decodeText(std::move(transfer.body));
    if (!text) {
        return ListError{"not text"};
    }
    if (looksLikeWebPage(*text)) {
        return ListError{"a web page"};
    }
    return std::move(*text);
}

// Converts a list, saves its rules and text, and records the result in its state. On an error the
// state isn't touched; the callers decide whether to store the message.
Result<RuleConverter::Stats, FilterLists::ListError>
FilterLists::install(const std::string& id, std::string_view text, RuleConverter::Format format,
                     std::optional<std::int64_t> minRules) {
    RuleConverter::FilterKeys off = switchedOffBy(id);
    RuleConverter::Conversion conversion = RuleConverter::convert(text, format, off);
    // Checked before anything is written, so a refused list never replaces the one
    // in use.
    if (minRules && conversion.stats.totalRules < *minRules) {
        return ListError{"only " + std::to_string(conversion.stats.totalRules) + " rules"};
    }
    // The rules first: they are what blocks; the text only feeds the ad-host set.
    const std::filesystem::path rulesFile = dir / (id + ".json");
    // Kept in memory for two uses: to see whether the rules changed, and to restore the file if
    // saving the text fails.
    std::optional<std::string> previousRules = AtomicFile::read(rulesFile);
    // Rules that came out as they were keep their file, and so their version: the compiled
    // list stays in use, and pages loaded under it lose nothing of their cache.
    const bool sameRules = previousRules == conversion.json;
    if (!sameRules && !AtomicFile::write(rulesFile, conversion.json)) {
        return ListError{"could not save " + id + ".json"};
    }
    if (!AtomicFile::write(dir / (id + ".txt"), text)) {
        // The new rules must not stay in use while the state still describes the old
        // list: put the old rules back (or none, when there were none).
        if (sameRules) {
            // Nothing to put back.
        } else if (previousRules) {
            AtomicFile::write(rulesFile, *previousRules);
        } else {
            std::error_code ignored;
            std::filesystem::remove(rulesFile, ignored);
        }
        return ListError{"could not save " + id + ".txt"};
    }
    {
        std::lock_guard guard(lock);
        // An id without a state is created switched on; an existing state keeps its switch, so a
        // refresh doesn't turn a list back on.
        auto [it, fresh] = states.try_emplace(id, State{.enabled = true});
        State& st = it->second;
        st.updated = options.now();
        st.rules = conversion.stats.totalRules;
        st.skipped = conversion.stats.skipped();
        st.converted = RuleConverter::kVersion;
        st.badFilters.assign(conversion.badFilters.begin(), conversion.badFilters.end());
        // The digest covers the list's own keys as well as the others', because `reconvert`
        // compares it with the digest over all enabled lists. Without them, a list with keys of
        // its own would look out of date each time.
        off.insert(conversion.badFilters.begin(), conversion.badFilters.end());
        st.switchedOff = digestOf(off);
        st.error.reset();
    }
    saveState();
    return conversion.stats;
}

// Builds the set anew from the saved texts of the enabled hosts lists, so entries of a list
// switched off since then disappear. Reading and parsing happen before `lock` is taken, and
// `isAdHost` keeps answering from the old set meanwhile.
void FilterLists::loadHosts() {
    std::unordered_set<std::string> fresh;
    for (const Source& row : enabledSources()) {
        if (row.format != Format::hosts) {
            continue;
        }
        auto text = AtomicFile::read(dir / (row.id + ".txt"));
        if (!text) {
            continue;
        }
        std::string_view rest = *text;
        while (!rest.empty()) {
            // Splitting at either character handles both kinds of line end; "\r\n" only yields an
            // extra empty line, which `addHostLine` ignores.
            std::size_t end = rest.find_first_of("\r\n");
            addHostLine(rest.substr(0, end), fresh);
            rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        }
    }
    std::lock_guard guard(lock);
    hosts.swap(fresh);
    // `fresh` now holds the old set and is freed after the lock is released.
}

// `saveLock` is held from the copy to the end of the write, so two savers can't put an older copy
// over a newer one. It is taken before `lock`, and callers must not hold `lock` when they call.
void FilterLists::saveState() {
    std::lock_guard order(saveLock);
    std::map<std::string, State> copy;
    {
        std::lock_guard guard(lock);
        copy = states;
    }
    try {
        AtomicFile::write(dir / "lists.json", nlohmann::json(copy).dump());
    } catch (const nlohmann::json::exception&) {
        // An unwritable state file is dropped; the state in memory stays.
    }
}

// Changes only the message: rules, date and switch stay, so the list goes on working with its old
// files. A later successful `install` clears it.
void FilterLists::setError(const std::string& id, const std::string& message) {
    {
        std::lock_guard guard(lock);
        auto it = states.find(id);
        if (it == states.end()) {
            return;
        }
        it->second.error = message;
    }
    saveState();
}

// Optional values are left out when absent, and `from_json` reads a missing key as no value.
void to_json(nlohmann::json& j, const FilterLists::State& state) {
    j = nlohmann::json{
        {"enabled", state.enabled}, {"rules", state.rules}, {"skipped", state.skipped}};
    if (state.updated) {
        j["updated"] = toReferenceSeconds(*state.updated);
    }
    if (state.error) {
        j["error"] = *state.error;
    }
    j["converted"] = state.converted;
    if (!state.badFilters.empty()) {
        j["badFilters"] = state.badFilters;
    }
    if (!state.switchedOff.empty()) {
        j["switchedOff"] = state.switchedOff;
    }
}

// Starts from a fresh state so that nothing of the old object shows through where a key is
// missing. The first three keys are required: without one of them `at` throws, and the constructor
// then drops all saved states.
void from_json(const nlohmann::json& j, FilterLists::State& state) {
    state = FilterLists::State{};
    state.enabled = j.at("enabled").get<bool>();
    state.rules = j.at("rules").get<std::int64_t>();
    state.skipped = j.at("skipped").get<std::int64_t>();
    if (j.contains("updated")) {
        state.updated = fromReferenceSeconds(j.at("updated").get<double>());
    }
    if (j.contains("error")) {
        state.error = j.at("error").get<std::string>();
    }
    // A state saved without this key counts as version 1, so `reconvert` takes up the list when
    // the converter's version is higher.
    state.converted = j.value("converted", 1);
    state.badFilters = j.value("badFilters", std::vector<std::string>{});
    state.switchedOff = j.value("switchedOff", std::string{});
}

void to_json(nlohmann::json& j, const FilterLists::Source& source) {
    j = nlohmann::json{{"id", source.id},
                       {"name", source.name},
                       {"format", std::string(RuleConverter::formatName(source.format))},
                       {"builtIn", source.builtIn}};
    if (source.url) {
        j["url"] = *source.url;
    }
}

void from_json(const nlohmann::json& j, FilterLists::Source& source) {
    source = FilterLists::Source{};
    source.id = j.at("id").get<std::string>();
    source.name = j.at("name").get<std::string>();
    auto format = RuleConverter::formatFromName(j.at("format").get<std::string>());
    if (!format) {
        // Thrown as the library's own exception type, so code that catches JSON errors handles an
        // unknown format name like any other bad value.
        throw nlohmann::json::type_error::create(302, "unknown list format", &j);
    }
    source.format = *format;
    source.builtIn = j.at("builtIn").get<bool>();
    if (j.contains("url")) {
        source.url = j.at("url").get<std::string>();
    }
}

} // namespace oblet
