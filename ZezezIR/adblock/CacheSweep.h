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
// cache. WebKit's network process records, per page address, the subresources a load of
// the page asked for (SubresourceRecords); when the address loads again it revalidates (or
// fetches) those on its own, as soon as the page's own response arrives, and the content
// rules, which act in the web process, never see those requests. So whenever the rules
// come to block more (a site taken off the allow list, blocking turned back on, new or
// refreshed lists), every persistent session's disk cache is cleared. A session not open
// then is cleared when it opens: a counter in the support folder says how often the rules
// grew, and a stamp in each cache folder up to which count that cache was cleared (both
// carry the counter's lineage, so a counter started anew never passes for an old one).
//
// A page open when the rules grow was loaded under the weaker ones, and WebKit writes its
// record only later: when the page goes quiet, when its frame loads again, seconds or
// hours after the growth. So each cache keeps the addresses of those pages (also across
// launches, in `pagesFile`); a top-frame load of one of them first waits for a clear when a
// record naming exactly that address is there. An address is dropped once no view shows
// that load any more and its record was cleared, or at the next launch (the process that
// would write the record is gone then). Private sessions keep no disk cache. Main thread
// only.
class CacheSweep final {
public:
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

    // Follows a persistent session whose disk cache lives in `cacheFolder` until it is
    // finalized; clears that cache now when the rules grew since it was last cleared (or it
    // never was, or under another counter), or when it holds a record of an address kept
    // from a session before.
    void track(WebKitNetworkSession* session, const std::filesystem::path& cacheFolder);
    // The rules block more from now on: clears every followed session's disk cache, and
    // keeps the addresses the views of those sessions show as loaded under weaker rules.
    void rulesGrew();
    // A top-frame load of `url` in `view` is about to go: runs `go` once it may, that is
    // after the clears under way and, when the view's session keeps `url` as loaded under
    // weaker rules and a record names it, after one more clear (each wait ends after the
    // longest wait). The view shows `url` from now on.
    void beforeLoad(WebKitWebView* view, const std::string& url, std::function<void()> go);

    // The clears started since this object was made.
    int clears() const { return started; }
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

private:
    // Per cache folder, each address loaded under weaker rules with the views still
    // showing that load.
    using Weak = std::map<std::string, std::set<WebKitWebView*>>;
    struct Shown {
        WebKitNetworkSession* session;
        std::string page;
    };

    // `recorded`: addresses whose records were seen before this clear; dropped after it
    // when no view shows them.
    void sweep(WebKitNetworkSession* session, const std::filesystem::path& cacheFolder,
               std::set<std::string> recorded = {});
    // `upTo`: the generation the clear started at; none when it failed.
    void swept(const std::filesystem::path& cacheFolder, std::optional<std::uint64_t> upTo,
               const std::set<std::string>& recorded);
    // The view no longer shows the page it showed.
    void leave(WebKitWebView* view);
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
    std::map<std::filesystem::path, Weak> weak;
    int pending = 0; // clears under way
    int started = 0; // clears started
    std::vector<std::function<void()>> waiting;
    unsigned waitLimit = 0; // the GLib source that ends the wait; 0 when none
    std::chrono::milliseconds longestWait = kLongestWait;
    ClearGate clearGate;
    // Lets a clear that finishes after this object is gone do nothing.
    std::shared_ptr<CacheSweep*> self = std::make_shared<CacheSweep*>(this);
};

} // namespace zezezir
