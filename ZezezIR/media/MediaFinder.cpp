/*
 * Keeps a list of reported media for each tab. report() filters a message, merges it into the item
 * with the same key() or adds a new one, tells onChange, and starts a probe on the worker lane if
 * probes are on. The probe's answer comes back through listed(), which looks the item up again,
 * since the tab, the list or the finder may have gone by then. Each list owns a ListEnd, so
 * dropping the list is what cancels its probes.
 */
#include "ZezezIR/media/MediaFinder.h"

#include "ObletCore/download/FileName.h"
#include "ObletCore/library/UnicodeText.h"
#include "ZezezIR/adblock/AdBlock.h"
#include "ZezezIR/app/Url.h"
#include "ZezezIR/media/MediaRequests.h"
#include "ZezezIR/media/MediaWorkers.h"
#include "ZezezIR/tabs/Tab.h"

#include <glib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <regex>

namespace zezezir {

namespace {

// The pieces of a URL text (RFC 3986 section 3), split without resolving anything.
struct Pieces {
    std::string_view front; // scheme and authority
    std::string_view path;
    std::optional<std::string_view> query;
};

Pieces split(std::string_view url) {
    Pieces p;
    const auto hash = url.find('#');
    std::string_view rest = url.substr(0, hash);
    const auto question = rest.find('?');
    if (question != std::string_view::npos) {
        p.query = rest.substr(question + 1);
        rest = rest.substr(0, question);
    }
    std::size_t start = 0;
    // A colon ends a scheme only when it comes before the first slash. In "/a:b" the slash is at 0
    // and the colon at 2, so all of it is path.
    if (const auto colon = rest.find(':');
        colon != std::string_view::npos && rest.find('/') > colon) {
        start = colon + 1;
    }
    if (rest.substr(start).starts_with("//")) {
        const auto slash = rest.find('/', start + 2);
        start = slash == std::string_view::npos ? rest.size() : slash;
    }
    p.front = rest.substr(0, start);
    p.path = rest.substr(start);
    return p;
}

// Looks only in the last path component, so "/v1.2/clip" has no extension, and "/a.b.MP3" gives
// "mp3" without the dot.
std::string extensionOf(std::string_view path) {
    const auto slash = path.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = last.rfind('.');
    return dot == std::string_view::npos ? std::string()
                                         : oblet::UnicodeText::lower(last.substr(dot + 1));
}

// True for empty text as well, so key() drops a bare "t=" or "t".
bool isNumeric(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Five hosts of one video service and its content servers.
constexpr std::array<std::string_view, 5> kRestricted = {
    "youtube.com", "youtu.be", "youtube-nocookie.com", "googlevideo.com", "ytimg.com"};

constexpr std::array<std::string_view, 8> kAudioExtensions = {"mp3", "m4a",  "aac", "ogg",
                                                              "oga", "opus", "wav", "flac"};

// A value of another type is treated like a missing key, because get() would throw when asked for
// a string.
std::optional<std::string> stringOf(const nlohmann::json& body, const char* key) {
    const auto it = body.find(key);
    if (it == body.end() || !it->is_string()) {
        return std::nullopt;
    }
    return it->get<std::string>();
}

std::optional<std::int64_t> integerOf(const nlohmann::json& body, const char* key) {
    const auto it = body.find(key);
    if (it == body.end() || !it->is_number_integer()) {
        return std::nullopt;
    }
    return it->get<std::int64_t>();
}

std::optional<double> numberOf(const nlohmann::json& body, const char* key) {
    const auto it = body.find(key);
    if (it == body.end() || !it->is_number()) {
        return std::nullopt;
    }
    return it->get<double>();
}

int capped(std::optional<std::int64_t> value) {
    return static_cast<int>(
        std::clamp<std::int64_t>(value.value_or(0), 0, MediaFinder::kMaxDimension));
}

// Raised when a list goes (forgotten, its tab gone, the finder gone), so that its probes,
// queued or under way, stop.
class ListEnd final {
public:
    ListEnd() = default;
    ~ListEnd() { *ended = true; }
    // A copy would share the flag, and its destruction would cancel the probes of a list that is
    // still there.
    ListEnd(const ListEnd&) = delete;
    ListEnd& operator=(const ListEnd&) = delete;

    // The probes' view: true once the list is gone.
    MediaFlow::Bounds probeBounds(const MediaFinder::ProbeTiming& timing) const {
        MediaFlow::Bounds bounds;
        bounds.deadline = timing.deadline;
        bounds.silence = timing.silence;
        // The lambda shares ownership of the flag, so a probe can still read it after the list is
        // destroyed.
        bounds.cancelled = [flag = ended] { return flag->load(); };
        return bounds;
    }

private:
    std::shared_ptr<std::atomic<bool>> ended = std::make_shared<std::atomic<bool>>(false);
};

} // namespace

struct MediaFinder::Entry {
    std::weak_ptr<const Tab> tab; // tells a new tab at a reused address from the old one
    std::vector<Item> items;
    // Destroyed with the entry, so erasing an entry from `lists` is enough to stop its probes.
    ListEnd end;
};

MediaFinder& MediaFinder::shared() {
    static MediaFinder finder(
        [](std::string_view host) { return AdBlock::shared().lists().isAdHost(host); }, Probes::on);
    return finder;
}

MediaFinder::MediaFinder(IsAdHost isAdHost, Probes probes)
    : MediaFinder(std::move(isAdHost), probes, ProbeTiming{}) {}

// `self` holds a pointer to this finder. Probe answers keep only a weak reference to it, and
// locking that fails once the finder is destroyed.
MediaFinder::MediaFinder(IsAdHost isAdHost, Probes probes, ProbeTiming timing)
    : isAdHost(std::move(isAdHost)), probes(probes), timing(timing),
      lists(std::make_unique<Lists>()), self(std::make_shared<MediaFinder*>(this)) {}

MediaFinder::~MediaFinder() = default;

MediaFinder::Entry* MediaFinder::entryOf(const Tab& tab) {
    const auto it = lists->find(&tab);
    if (it == lists->end()) {
        return nullptr;
    }
    if (it->second.tab.lock().get() != &tab) {
        lists->erase(it); // a gone tab's list, at an address a new tab now has
        return nullptr;
    }
    return &it->second;
}

// A const lookup doesn't erase: a stale list is only treated as missing and stays until the other
// overload meets it.
const MediaFinder::Entry* MediaFinder::entryOf(const Tab& tab) const {
    const auto it = lists->find(&tab);
    if (it == lists->end() || it->second.tab.lock().get() != &tab) {
        return nullptr;
    }
    return &it->second;
}

std::vector<MediaFinder::Item> MediaFinder::items(const Tab& tab) const {
    const Entry* entry = entryOf(tab);
    return entry ? entry->items : std::vector<Item>{};
}

void MediaFinder::forget(const Tab& tab) {
    lists->erase(&tab);
}

bool MediaFinder::isRestricted(const std::optional<std::string>& url) {
    if (!url) {
        return false;
    }
    const auto host = Url::host(*url);
    if (!host) {
        return false;
    }
    const std::string name = oblet::UnicodeText::lower(*host);
    // The dot check keeps look-alike names out: "i.ytimg.com" has a dot right before the listed
    // part and matches, while "notytimg.com" has a "t" there and does not.
    return std::any_of(kRestricted.begin(), kRestricted.end(), [&](std::string_view listed) {
        return name == listed || (name.size() > listed.size() && name.ends_with(listed) &&
                                  name[name.size() - listed.size() - 1] == '.');
    });
}

std::string MediaFinder::key(std::string_view url) {
    const Pieces p = split(url);
    std::string out(p.front);
    out.append(p.path);
    if (!p.query) {
        return out;
    }
    std::string kept;
    std::string_view rest = *p.query;
    while (true) {
        const auto amp = rest.find('&');
        const std::string_view item = rest.substr(0, amp);
        const auto eq = item.find('=');
        const std::string name = oblet::UnicodeText::lower(item.substr(0, eq));
        const std::string_view value =
            eq == std::string_view::npos ? std::string_view() : item.substr(eq + 1);
        // These parameters can vary between requests for the same media. The short time and random
        // names go only with a numeric value, so "t=1700" is dropped but "t=intro" is kept, as it
        // may select other content.
        const bool drop =
            !item.empty() && (name == "_" || name == "cb" || name == "cachebuster" ||
                              name == "nocache" || name == "range" || name == "bytes" ||
                              name.starts_with("utm_") || name.starts_with("_hls_") ||
                              ((name == "t" || name == "ts" || name == "rnd" || name == "rand") &&
                               isNumeric(value)));
        if (!drop && !item.empty()) {
            if (!kept.empty()) {
                kept += '&';
            }
            kept.append(item);
        }
        if (amp == std::string_view::npos) {
            break;
        }
        rest = rest.substr(amp + 1);
    }
    if (!kept.empty()) {
        out += '?';
        out += kept;
    }
    return out;
}

bool MediaFinder::isSegment(std::string_view url) {
    // The number makes the difference: "/seg-12.mp4" and "/segment3" match, "/segments.mp4" does
    // not. The whole path is searched, folders included, and is lowercased first because the
    // pattern has only small letters.
    static const std::regex segment("seg(ment)?[-_]?[0-9]+");
    const std::string path = oblet::UnicodeText::lower(split(url).path);
    return path.ends_with(".ts") || path.ends_with(".m4s") || std::regex_search(path, segment);
}

// The first sign that fits decides. An "hls" key counts whatever its value, so a body with both it
// and "audio": 1 is a stream, and video is what remains when nothing else fits.
MediaFinder::Item::Kind MediaFinder::kind(std::string_view url, const nlohmann::json& body) {
    const std::string path = oblet::UnicodeText::lower(split(url).path);
    if (body.contains("hls") || path.ends_with(".m3u8")) {
        return Item::Kind::hls;
    }
    if (integerOf(body, "audio") == 1) {
        return Item::Kind::audio;
    }
    if (const auto type = stringOf(body, "type"); type && type->starts_with("audio/")) {
        return Item::Kind::audio;
    }
    const std::string ext = extensionOf(path);
    if (std::find(kAudioExtensions.begin(), kAudioExtensions.end(), ext) !=
        kAudioExtensions.end()) {
        return Item::Kind::audio;
    }
    return Item::Kind::video;
}

void MediaFinder::report(const nlohmann::json& body, const std::shared_ptr<Tab>& tab) {
    if (!tab || !body.is_object() || body.empty()) {
        return;
    }
    const auto url = stringOf(body, "url");
    if (!url || !Url::parse(*url)) {
        return;
    }
    // The scheme as written: "HTTP:" is not taken.
    if (!url->starts_with("http")) {
        return;
    }
    const auto tabPage = tab->url();
    if (isRestricted(tabPage) || isRestricted(*url)) {
        return;
    }
    if (isSegment(*url)) {
        return;
    }
    if (const auto host = Url::host(*url);
        host && isAdHost && isAdHost(oblet::UnicodeText::lower(*host))) {
        return;
    }
    const Item::Kind itemKind = kind(*url, body);

    Entry* entry = entryOf(*tab);
    const std::string wanted = key(*url);
    if (entry) {
        for (Item& item : entry->items) {
            if (key(item.url) != wanted) {
                continue;
            }
            // A repeated report only updates the item, with no new probe and no onChange. A
            // missing, zero or negative duration leaves the known one alone.
            if (const auto dur = numberOf(body, "dur"); dur && *dur > 0) {
                item.duration = *dur;
            }
            // Width and height are replaced as a pair, so a report with a width but no height sets
            // the height to 0 rather than keep one from another size.
            if (const auto w = integerOf(body, "w"); w && *w >= 1) {
                item.width = static_cast<int>(std::min<std::int64_t>(*w, INT32_MAX));
                const auto h = integerOf(body, "h");
                item.height =
                    h ? static_cast<int>(std::clamp<std::int64_t>(*h, INT32_MIN, INT32_MAX)) : 0;
            }
            return;
        }
        // Checked after the search, so a full list still takes updates for its items and refuses
        // only new ones.
        if (entry->items.size() >= kMaxItems) {
            return;
        }
    }
    Item item;
    item.url = *url;
    item.kind = itemKind;
    const double dur = numberOf(body, "dur").value_or(0);
    // std::min would hand a NaN straight through, since comparisons with it are false.
    item.duration = std::isnan(dur) ? 0 : std::min(dur, kMaxDuration);
    item.width = capped(integerOf(body, "w"));
    item.height = capped(integerOf(body, "h"));
    if (const auto page = stringOf(body, "page"); page && Url::parse(*page)) {
        item.page = page;
    } else {
        item.page = tabPage;
    }
    // The list is made only once an item is sure to go in, so refused reports leave no empty
    // lists.
    if (!entry) {
        entry = &(*lists)[tab.get()];
        entry->tab = tab;
    }
    entry->items.push_back(item);
    changed(*tab);
    if (probes == Probes::off) {
        return;
    }
    if (item.kind == Item::Kind::hls) {
        probeStream(item, tab);
    } else {
        probeSize(item, tab);
    }
}

void MediaFinder::changed(const Tab& tab) {
    if (onChange) {
        onChange(tab);
    }
}

// Searches afresh by tab and URL, because a pointer kept across a probe could dangle once the
// vector grows or drops an item.
MediaFinder::Item* MediaFinder::listed(const std::weak_ptr<Tab>& weakTab, const std::string& url) {
    const auto tab = weakTab.lock();
    Entry* entry = tab ? entryOf(*tab) : nullptr;
    if (!entry) {
        return nullptr;
    }
    const auto it = std::find_if(entry->items.begin(), entry->items.end(),
                                 [&](const Item& i) { return i.url == url; });
    return it == entry->items.end() ? nullptr : &*it;
}

void MediaFinder::probeSize(const Item& item, const std::shared_ptr<Tab>& tab) {
    std::weak_ptr<MediaFinder*> alive = self;
    std::weak_ptr<Tab> weakTab = tab;
    const std::string url = item.url;
    const auto requestHeaders = MediaFlow::headers(item.page);
    const MediaFlow::Bounds bounds = entryOf(*tab)->end.probeBounds(timing);
    MediaWorkers::shared().run<std::optional<MediaFlow::SizeAnswer>>(
        MediaWorkers::Lane::probe,
        [url, requestHeaders, bounds]() -> std::optional<MediaFlow::SizeAnswer> {
            if (bounds.cancelled()) {
                return std::nullopt; // forgotten while it waited its turn
            }
            return MediaFlow::probeSize(url, requestHeaders, bounds);
        },
        [alive, weakTab, url](std::optional<MediaFlow::SizeAnswer> answer) {
            const auto finder = alive.lock();
            Item* it = finder && answer ? (*finder)->listed(weakTab, url) : nullptr;
            if (!it) {
                return;
            }
            it->size = answer->size;
            // The kind was first judged from the URL and the body; the probe's answer overrides
            // that for a playlist behind a plain address.
            if (answer->isPlaylist) {
                it->kind = Item::Kind::hls;
            }
        });
}

void MediaFinder::probeStream(const Item& item, const std::shared_ptr<Tab>& tab) {
    std::weak_ptr<MediaFinder*> alive = self;
    std::weak_ptr<Tab> weakTab = tab;
    const std::string url = item.url;
    const auto requestHeaders = MediaFlow::headers(item.page);
    const MediaFlow::Bounds bounds = entryOf(*tab)->end.probeBounds(timing);
    MediaWorkers::shared().run<std::optional<MediaFlow::Facts>>(
        MediaWorkers::Lane::probe,
        [url, requestHeaders, bounds]() -> std::optional<MediaFlow::Facts> {
            if (bounds.cancelled()) {
                return std::nullopt; // forgotten while it waited its turn
            }
            const auto playlist = MediaFlow::fetchPlaylist(url, requestHeaders, bounds);
            // Asked again between the two steps, so a list dropped during the first fetch doesn't
            // cost the work in facts().
            if (!playlist || bounds.cancelled()) {
                return std::nullopt;
            }
            return MediaFlow::facts(*playlist, requestHeaders, bounds);
        },
        [alive, weakTab, url](std::optional<MediaFlow::Facts> facts) {
            const auto finder = alive.lock();
            Item* it = finder && facts ? (*finder)->listed(weakTab, url) : nullptr;
            if (!it) {
                return;
            }
            const auto tab = weakTab.lock();
            Entry* entry = (*finder)->entryOf(*tab);
            it->variants = facts->variants;
            it->hlsDuration = facts->duration;
            it->drmOrLive = facts->drmOrLive;
            if (!it->variants.empty()) {
                // The size is an estimate from the duration and the first variant's bandwidth, as
                // no file length is read for a stream.
                it->size = MediaFlow::estimate(facts->duration, it->variants.front().bandwidth);
            }
            // Media playlists that a master playlist of this tab already lists go.
            std::vector<std::string> listed;
            // Goes through all items, not just this one: a variant reported after its master was
            // probed is dropped when its own probe answers. The URLs are copied because erasing
            // moves the items.
            for (const Item& i : entry->items) {
                for (const auto& v : i.variants) {
                    listed.push_back(v.url);
                }
            }
            // Erasing may invalidate `it`, so everything is written to the item before this.
            std::erase_if(entry->items, [&](const Item& i) {
                return std::find(listed.begin(), listed.end(), i.url) != listed.end();
            });
            (*finder)->changed(*tab);
        });
}

} // namespace zezezir
