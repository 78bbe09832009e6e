#pragma once

#include "ZezezIR/adblock/RecordWatch.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zezezir {

// Keeps what pages loaded under weaker rules from leaving again through WebKit's disk cache.
//
// The engine, as measured (WebKitGTK 2.50, tools/record-kinds and the record-timing probe):
// its network process keeps, per frame, the subresources the frame's current load asks for,
// and makes of them a record named by the load's first address: about 5 s after the frame's
// last request started, or at once when the frame starts its next load that the engine
// registers (a link, a script, a typed address; not a reload, not back or forward, not a load
// of the frame's own address asked for by the application). The record waits in memory up to
// about a second before its file is written ("SubresourceRecords"). When an address loads
// again, the engine looks its record up (memory first) and fetches or revalidates on its own,
// where the content rules never see it, what the record names as seen in two loads in a row.
//
// So no record stays: every persistent session's cache folder is watched (RecordWatch), and
// each record file goes as soon as it is written, and every one there when the session opens.
// Where the kernel refuses the file events, the folders are listed every
// RecordWatch::kListEvery, and again before each load.
// A record in memory is the only one a lookup can still meet: a frame loading its own address
// again (the window turns a top frame's into a load the engine does not register,
// NavigationPolicy::registersOwnAddressAgain; the web-process extension a subframe's, by
// making its request conditional, webextension/OwnFrameLoads), and another view's load of an
// address whose record is still to be made and written (up to kRecordWindow after that
// load's last request). Such a load waits (whenIdle) while a load of its address in another
// view of the session, begun before the rules last grew, may still leave a record: until the
// watch took that record, or kRecordWindow after that load's view last asked (at most a
// window of its own: a view that never goes quiet puts its record off for as long). The HTTP
// cache itself stays: blocked subresources never reach its lookup from a page, as the page's
// rules stop them first.
//
// The counter of growths stays in the support folder for diagnostics ("<count> <lineage>",
// a new lineage when its file was lost). Main thread only.
class CacheSweep final {
public:
    // `generationFile` keeps the counter across launches.
    explicit CacheSweep(std::filesystem::path generationFile);
    ~CacheSweep();
    CacheSweep(const CacheSweep&) = delete;
    CacheSweep& operator=(const CacheSweep&) = delete;

    // How long a cache folder's first sweep may take before the user is told that the loads of
    // its session wait for it (a disk that never answers); work that is no load of a session
    // (whenIdle without a folder) goes then.
    static constexpr std::chrono::seconds kLongestWait{10};
    // The longest the engine took from a frame's last request to writing that load's record:
    // 6.1 s measured on an idle machine (about 5 s until it is made, then up to a second in
    // memory), with room for a loaded one.
    static constexpr std::chrono::seconds kRecordWindow{9};

    // A frame's load as the engine names its record: the session's cache folder, and the
    // load's first address without its fragment.
    struct Load {
        std::filesystem::path cacheFolder;
        std::string url;
        std::uint64_t view = 0; // the web view's page id: another frame there is not waited for
    };

    // Removes the records under the persistent session's `cacheFolder` now and whenever the
    // engine writes one; the work that waits in whenIdle goes once the ones there are gone.
    void track(const std::filesystem::path& cacheFolder);
    // The rules block more from now on: counted.
    void rulesGrew();

    // A frame began `load` (its first address, before redirects), and the frames of the web
    // view `view` started a request: the record of each such load is made about 5 s after its
    // view's last request.
    void loadBegan(const Load& load);
    void requested(std::uint64_t view);

    // No first sweep under way.
    bool idle() const;
    // Runs the work now when idle, else once every first sweep under way has finished, or once
    // it waited the longest wait.
    void whenIdle(std::function<void()> work);
    // Runs the load now, or once nothing on disk or in the engine's memory could replay what
    // weaker rules let through: once `load`'s session finished its first sweep (however long
    // it takes), and no load of the same address that began before the rules last grew, in
    // another view of that session, can still leave a record. Without file events, the load
    // always waits for a listing of its session's folder first.
    void whenIdle(const Load& load, std::function<void()> work);
    // False when records are taken by listing the folders, the kernel refusing file events.
    bool watching() const { return watch.watching(); }
    // True once a first sweep took over the longest wait: the loads of its session wait on.
    bool slow() const { return tookLong; }
    // How often the rules grew, over every launch of this counter.
    std::uint64_t generation() const { return count; }
    // Record files seen, and removed, since this object was made.
    std::uint64_t recordsSeen() const { return watch.seen(); }
    std::uint64_t removals() const { return watch.removed(); }
    // How many of the records seen lately named the page at `url`.
    std::size_t recordsOf(const std::string& url) const { return watch.takenLately(url); }

    // For tests: the longest wait, kLongestWait unless set.
    void setLongestWait(std::chrono::milliseconds wait) { longestWait = wait; }

private:
    using Clock = std::chrono::steady_clock;
    // A load whose record may still be made, and when its view last started a request.
    struct Unwritten {
        Load load;
        std::uint64_t growths = 0; // the counter when it began
        Clock::time_point lastRequest;
        // Requests its view started since: the page's own, then any subresource. A load that
        // asked for no subresource leaves no record.
        unsigned requests = 0;
    };
    // Work that waits; a load when `load` is set.
    struct Waiting {
        std::optional<Load> load;
        std::function<void()> work;
        Clock::time_point since;
    };
    // Runs the waiting work that may go now, and sets a timer for the rest.
    void runWaiting();
    bool mayGo(const Waiting& waiting) const;
    // Until when a load that waits since `since` is held back by loads whose records may still
    // be made; none when none holds it.
    std::optional<Clock::time_point> heldUntil(const Load& load, Clock::time_point since) const;
    void recordTaken(const std::filesystem::path& file, const std::string& page);
    void forgetWritten();
    // Lists `cacheFolder` (again) and counts it as a first sweep under way until then.
    void sweep(const std::filesystem::path& cacheFolder);

    std::filesystem::path generationFile;
    std::uint64_t count = 0;
    std::string lineage;                          // of the counter: a new one when its file is lost
    std::map<std::filesystem::path, int> pending; // first sweeps under way, by cache folder
    std::vector<std::filesystem::path> folders;   // tracked
    std::deque<Unwritten> unwritten;              // oldest first
    std::vector<Waiting> waiting;
    unsigned waitLimit = 0;   // the GLib source that tells of a slow sweep; 0 when none
    unsigned recordLimit = 0; // the GLib source that ends the wait for a record; 0 when none
    bool tookLong = false;
    std::chrono::milliseconds longestWait = kLongestWait;
    RecordWatch watch; // last: its thread goes first
};

} // namespace zezezir
