#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

typedef struct _WebKitNetworkSession WebKitNetworkSession;
typedef struct _WebKitWebView WebKitWebView;

namespace zezezir {

// Keeps what pages loaded under weaker rules from leaving again through WebKit's disk
// cache. WebKit's network process records, per frame address, the subresources a load of
// the frame asked for (SubresourceRecords); when a frame's load of that address starts again
// it revalidates (or fetches) those on its own, and the content rules, which act in the web
// process, never see those requests. So whenever the rules come to block more (a site taken
// off the allow list, blocking turned back on, new or refreshed lists), every persistent
// session's disk cache is cleared. A session not open then is cleared when it opens: a
// counter in the support folder says how often the rules grew, and a stamp in each cache
// folder up to which count that cache was cleared (both carry the counter's lineage, so a
// counter started anew never passes for an old one).
//
// A frame's load under way when the rules grow was made under the weaker ones, and WebKit
// records it only later: when the frame goes quiet, when it loads again, seconds or hours
// after the growth; the record waits in the network process's memory a while before its
// file is written. So each cache keeps the addresses of those loads (also across launches,
// in `pagesFile`), with the views whose load may still be recorded; every load of any frame
// goes through beforeLoad first, and one of those addresses has its record taken before its
// load starts (the file alone when it is written and it is the only thing that can be; the
// whole cache when the record may still be in memory). Private sessions keep no disk cache.
// Main thread only.
class CacheSweep final {
public:
    using Clock = std::chrono::system_clock; // compared with the record files' times

    // `generationFile` keeps the counter across launches; `pagesFile` the addresses loaded
    // under weaker rules, per cache folder.
    CacheSweep(std::filesystem::path generationFile, std::filesystem::path pagesFile);
    ~CacheSweep();
    CacheSweep(const CacheSweep&) = delete;
    CacheSweep& operator=(const CacheSweep&) = delete;

    // The stamp's name inside a cache folder.
    static constexpr const char* kStampName = "rules-generation";
    // The longest a load waits for clears under way: a clear that never finishes must not
    // hold every page.
    static constexpr std::chrono::seconds kLongestWait{10};
    // How long after a frame left its load WebKit may still write the load's record: it
    // makes it about 5 s after the frame's last request, and writes it a moment later.
    static constexpr std::chrono::seconds kRecordDelay{30};

    // Follows a persistent session whose disk cache lives in `cacheFolder` until it is
    // finalized; clears that cache now when the rules grew since it was last cleared (or it
    // never was, or under another counter), and takes the records of addresses kept from a
    // session before.
    void track(WebKitNetworkSession* session, const std::filesystem::path& cacheFolder);
    // The rules block more from now on: clears every followed session's disk cache, and
    // keeps the addresses of the loads the views of those sessions show (or left a moment
    // ago) as loaded under weaker rules, but for a load whose record is already written.
    void rulesGrew();
    // A load of `url` in some frame of `view` (the top one or one at any depth, any hop of a
    // redirect) is about to start: runs `go` once it may, that is after the clears under way
    // and after its record is taken when the view's session keeps `url` as loaded under
    // weaker rules (each wait ends after the longest wait). One of the view's frames shows
    // `url` from now on.
    void beforeLoad(WebKitWebView* view, const std::string& url, std::function<void()> go);
    // The same for a load in a view WebKit is still to make on `session` (a new window).
    void beforeLoad(WebKitNetworkSession* session, const std::string& url,
                    std::function<void()> go);
    // The view's top frame starts a load of `url`: what its frames showed until now leaves.
    void topLoadStarted(WebKitWebView* view, const std::string& url);

    // The clears started since this object was made.
    int clears() const { return started; }
    // The single records taken since this object was made.
    int removals() const { return removed; }
    // The addresses kept as loaded under weaker rules for the cache under `cacheFolder`.
    std::set<std::string> weakPages(const std::filesystem::path& cacheFolder) const;
    // The address a record names a page by: without its fragment.
    static std::string pageKey(const std::string& url);

    // No clear under way.
    bool idle() const { return pending == 0; }
    // Runs the work now when idle, else once every clear under way has finished, or once
    // it waited the longest wait.
    void whenIdle(std::function<void()> work);
    // The work waiting for clears.
    std::size_t waitingLoads() const { return waiting.size(); }
    // How often the rules grew, over every launch of this counter.
    std::uint64_t generation() const { return count; }

    // For tests: each clear, once WebKit has done it, hands `end` to the gate, which ends it
    // (stamp, bookkeeping, waiting loads) when it chooses; no gate: at once.
    using ClearGate = std::function<void(std::function<void()> end)>;
    void holdClears(ClearGate gate) { clearGate = std::move(gate); }
    // For tests: the longest wait, kLongestWait unless set.
    void setLongestWait(std::chrono::milliseconds wait) { longestWait = wait; }
    // For tests: the record delay, kRecordDelay unless set.
    void setRecordDelay(std::chrono::milliseconds delay) { recordDelay = delay; }

private:
    // An address loaded under weaker rules.
    struct WeakPage {
        // The views whose load of it began under the weaker rules and may still be
        // recorded, with when it began.
        std::map<WebKitWebView*, Clock::time_point> holders;
        // When the last view left such a load: it may be recorded until kRecordDelay later.
        Clock::time_point left{};
        // A load of it began under the rules in force since its record was last taken, so a
        // record written now may be that one's.
        bool loadedSince = false;
    };
    using Weak = std::map<std::string, WeakPage>;
    struct Shown {
        WebKitNetworkSession* session;
        // The addresses its frames' loads began with, and when.
        std::map<std::string, Clock::time_point> frames;
    };

    // Runs `go` once the record of `page` (if the cache keeps it as loaded under weaker
    // rules) is taken and the clears under way ended.
    void check(WebKitNetworkSession* session, const std::filesystem::path& cacheFolder,
               const std::string& page, std::function<void()> go);
    // `recorded`: addresses dropped after this clear, when it succeeds.
    void sweep(WebKitNetworkSession* session, const std::filesystem::path& cacheFolder,
               std::set<std::string> recorded = {});
    // `upTo`: the generation the clear started at; none when it failed.
    void swept(const std::filesystem::path& cacheFolder, std::optional<std::uint64_t> upTo,
               const std::set<std::string>& recorded);
    // The view's frames left these loads.
    void leave(WebKitWebView* view, const Shown& shown, const std::set<std::string>& pages);
    // The view, followed from now on; none when its session is not followed.
    Shown* follow(WebKitWebView* view);
    void saveWeak() const;
    void runWaiting();
    static void forget(void* self, struct _GObject* gone);
    static void forgetView(void* self, struct _GObject* gone);

    std::filesystem::path generationFile;
    std::filesystem::path pagesFile;
    std::uint64_t count = 0;
    std::string lineage; // of the counter: a new one when its file is lost
    // Not owned: dropped when finalized.
    std::map<WebKitNetworkSession*, std::filesystem::path> sessions;
    std::map<WebKitWebView*, Shown> views; // of followed sessions; not owned
    // Per session, the addresses its views' frames left lately, and when.
    std::map<WebKitNetworkSession*, std::map<std::string, Clock::time_point>> recent;
    std::map<std::filesystem::path, Weak> weak;
    int pending = 0; // clears under way
    int started = 0; // clears started
    int removed = 0; // single records taken
    std::vector<std::function<void()>> waiting;
    unsigned waitLimit = 0; // the GLib source that ends the wait; 0 when none
    std::chrono::milliseconds longestWait = kLongestWait;
    std::chrono::milliseconds recordDelay = kRecordDelay;
    ClearGate clearGate;
    // Lets a clear that finishes after this object is gone do nothing.
    std::shared_ptr<CacheSweep*> self = std::make_shared<CacheSweep*>(this);
};

} // namespace zezezir
