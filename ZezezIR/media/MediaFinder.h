#pragma once

#include "ObletCore/hls/M3u8.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zezezir {

class Tab;

// The media files and video streams each tab's pages played, loaded or fetched, as the
// media script reports them, so the user can download them. Reports are filtered,
// classified and merged here; new items learn their size or their playlist's qualities
// in the background, behind the reads the user asked for and within a bounded time.
// Widget-free; main thread only, except the probes' network reads.
class MediaFinder final {
public:
    struct Item {
        enum class Kind { video, audio, hls };

        std::string url; // as reported
        Kind kind = Kind::video;
        double duration = 0; // seconds; 0: unknown
        int width = 0;       // pixels; 0: unknown
        int height = 0;
        std::optional<std::string> page;            // the page the media belongs to
        std::vector<oblet::M3u8::Variant> variants; // a master playlist's qualities, best first
        double hlsDuration = 0;                     // seconds, from the playlist; 0: unknown
        bool drmOrLive = false; // a live or protected stream: can't be downloaded
        std::int64_t size = -1; // bytes (an estimate for a stream); -1: unknown
    };

    static constexpr std::size_t kMaxItems = 200;  // per tab
    static constexpr double kMaxDuration = 604800; // seconds: seven days
    static constexpr int kMaxDimension = 16384;    // pixels

    // Ad hosts are ignored; the app asks the ad blocker's lists.
    using IsAdHost = std::function<bool(std::string_view host)>;
    // A tab's list changed where the videos button shows it (new item, probe result).
    using Changed = std::function<void(const Tab& tab)>;
    // Whether background reads start: the app's finder probes, a rules-only finder not.
    enum class Probes { on, off };

    // How long one probe's request may take: `silence` seconds without a byte (0: the
    // read's own limit) and `deadline` seconds in all; tests lengthen them.
    struct ProbeTiming {
        double silence = 0;   // seconds
        double deadline = 20; // seconds
    };

    // The app's finder, asking AdBlock's lists.
    static MediaFinder& shared();

    MediaFinder(IsAdHost isAdHost, Probes probes);
    MediaFinder(IsAdHost isAdHost, Probes probes, ProbeTiming timing);
    ~MediaFinder();
    MediaFinder(const MediaFinder&) = delete;
    MediaFinder& operator=(const MediaFinder&) = delete;

    void setChanged(Changed changed) { onChange = std::move(changed); }

    // One message of the media script from a page of `tab`; bad or unwanted ones change
    // nothing.
    void report(const nlohmann::json& body, const std::shared_ptr<Tab>& tab);
    // The tab's list, oldest first; empty when it has none.
    std::vector<Item> items(const Tab& tab) const;
    // Drops the tab's list (navigation, sleep, close, Space move, window close); its probes,
    // waiting or under way, stop.
    void forget(const Tab& tab);

    // True when the host is one of the video sites that offer no media, or under one.
    static bool isRestricted(const std::optional<std::string>& url);
    // The address less its fragment and the query items that only bust caches or track.
    static std::string key(std::string_view url);
    // video, audio or hls for a report of `url` (path and body's hints).
    static Item::Kind kind(std::string_view url, const nlohmann::json& body);
    // True for a stream segment's path (".ts", ".m4s", "seg-12").
    static bool isSegment(std::string_view url);

private:
    struct Entry;
    using Lists = std::map<const Tab*, Entry>;

    Entry* entryOf(const Tab& tab);
    const Entry* entryOf(const Tab& tab) const;
    // The tab's item of that url, when the tab and the item are both still there.
    Item* listed(const std::weak_ptr<Tab>& tab, const std::string& url);
    void probeSize(const Item& item, const std::shared_ptr<Tab>& tab);
    void probeStream(const Item& item, const std::shared_ptr<Tab>& tab);
    void changed(const Tab& tab);

    IsAdHost isAdHost;
    Probes probes;
    ProbeTiming timing;
    Changed onChange;
    std::unique_ptr<Lists> lists;
    // Lets probe answers that outlive the finder tell it is gone.
    std::shared_ptr<MediaFinder*> self;
};

} // namespace zezezir
