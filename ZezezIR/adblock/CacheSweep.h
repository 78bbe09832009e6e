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

namespace zezezir {

// Keeps what pages loaded under weaker rules from leaving again through WebKit's disk
// cache. WebKit's network process records, per page address, the subresources a load of
// the page asked for; when the address loads again it revalidates (or fetches) those on
// its own, as soon as the page's own response arrives, and the content rules, which act in
// the web process, never see those requests. So whenever the rules come to block more (a
// site taken off the allow list, blocking turned back on, new or refreshed lists), every
// persistent session's disk cache is cleared. A session not open then is cleared when it
// opens: a counter in the support folder says how often the rules grew, and a stamp in
// each cache folder up to which count that cache was cleared. A page still loading under
// the weaker rules when they grow writes its record only later (WebKit writes a page's
// record about 5 s after the page's last load, or at once when its frame loads again), so
// for a while after each growth the caches are watched for a record naming one of the
// pages open then, and that session's cache is cleared once more when one turns up. Pages
// loaded after the growth keep their records, and so their cache. Private sessions keep
// no disk cache. Main thread only.
class CacheSweep final {
public:
    // `generationFile` keeps the counter across launches.
    explicit CacheSweep(std::filesystem::path generationFile);
    ~CacheSweep();
    CacheSweep(const CacheSweep&) = delete;
    CacheSweep& operator=(const CacheSweep&) = delete;

    // The stamp's name inside a cache folder.
    static constexpr const char* kStampName = "rules-generation";
    // How long after a clear the caches are watched for late records: several times the
    // delay after which WebKit writes one.
    static constexpr std::chrono::seconds kSettle{15};
    static constexpr std::chrono::milliseconds kWatchInterval{500};
    // The longest a load waits for clears under way: a clear that never finishes must not
    // hold every page.
    static constexpr std::chrono::seconds kLongestWait{10};

    // Follows a persistent session whose disk cache lives in `cacheFolder` until it is
    // finalized; clears that cache now when the rules grew since it was last cleared, or
    // when it never was.
    void track(WebKitNetworkSession* session, const std::filesystem::path& cacheFolder);
    // The rules block more from now on: clears every followed session's disk cache, and
    // watches for late records of `openPages`, the addresses of the pages loaded under the
    // weaker rules that are still open.
    void rulesGrew(std::set<std::string> openPages = {});

    // Watches the caches again from now: a page that loaded under the weaker rules is
    // about to end its load (it reloads), and WebKit records it then.
    void settle();
    // Whether the caches are watched for late records.
    bool settling() const { return watch != 0; }
    // The clears started since this object was made.
    int clears() const { return started; }
    // The addresses of `pages` that a subresource record in the cache under `cacheFolder`
    // names; only records not in `seen` are read, and they are added to it.
    static std::set<std::string>
    recordsNaming(const std::filesystem::path& cacheFolder, const std::set<std::string>& pages,
                  std::map<std::filesystem::path, std::filesystem::file_time_type>& seen);
    // The address a record names a page by: without its fragment.
    static std::string pageKey(const std::string& url);

    // No clear under way.
    bool idle() const { return pending == 0; }
    // Runs the work now when idle, else once every clear under way has finished, or once
    // it waited kLongestWait.
    void whenIdle(std::function<void()> work);
    // How often the rules grew, over every launch.
    std::uint64_t generation() const { return count; }

private:
    void sweep(WebKitNetworkSession* session, const std::filesystem::path& cacheFolder);
    bool watchOnce();
    // `upTo`: the generation the clear started at; none when it failed.
    void swept(const std::filesystem::path& cacheFolder, std::optional<std::uint64_t> upTo);
    void runWaiting();
    static void forget(void* self, struct _GObject* gone);

    std::filesystem::path generationFile;
    std::uint64_t count = 0;
    // Not owned: dropped when finalized.
    std::map<WebKitNetworkSession*, std::filesystem::path> sessions;
    int pending = 0;                                // clears under way
    std::map<WebKitNetworkSession*, bool> clearing; // per session: a clear under way
    int started = 0;                                // clears started
    std::chrono::steady_clock::time_point settleUntil;
    unsigned watch = 0; // the watch's GLib source; 0 when not watching
    // Pages open when the rules last grew whose records were not found yet; per folder,
    // the records already read.
    std::set<std::string> late;
    std::map<std::filesystem::path,
             std::map<std::filesystem::path, std::filesystem::file_time_type>>
        read;
    std::vector<std::function<void()>> waiting;
    unsigned waitLimit = 0; // the GLib source that ends the wait; 0 when none
    // Lets a clear that finishes after this object is gone do nothing.
    std::shared_ptr<CacheSweep*> self = std::make_shared<CacheSweep*>(this);
};

} // namespace zezezir
