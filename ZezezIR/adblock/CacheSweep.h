#pragma once

#include "ZezezIR/adblock/RecordWatch.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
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
// A record in memory is the only one a lookup can still meet: the second before its file is
// written, and a frame loading its own address again (the window turns a top frame's into a
// load the engine does not register, NavigationPolicy::registersOwnAddressAgain; the
// web-process extension a subframe's, by making its request conditional,
// webextension/OwnFrameLoads). The HTTP
// cache itself stays: blocked
// subresources never reach its lookup from a page, as the page's rules stop them first.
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

    // The longest a load waits for a cache folder's first sweep: a disk that never answers
    // must not hold every page.
    static constexpr std::chrono::seconds kLongestWait{10};

    // Removes the records under the persistent session's `cacheFolder` now and whenever the
    // engine writes one; the work that waits in whenIdle goes once the ones there are gone.
    void track(const std::filesystem::path& cacheFolder);
    // The rules block more from now on: counted.
    void rulesGrew();

    // No first sweep under way.
    bool idle() const { return pending == 0; }
    // Runs the work now when idle, else once every first sweep under way has finished, or once
    // it waited the longest wait. Without file events, the work (a load) always waits for a
    // listing of every cache folder first.
    void whenIdle(std::function<void()> work);
    // False when records are taken by listing the folders, the kernel refusing file events.
    bool watching() const { return watch.watching(); }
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
    void runWaiting();
    // Lists `cacheFolder` (again) and counts it as a first sweep under way until then.
    void sweep(const std::filesystem::path& cacheFolder);

    std::filesystem::path generationFile;
    std::uint64_t count = 0;
    std::string lineage;                        // of the counter: a new one when its file is lost
    int pending = 0;                            // first sweeps under way
    std::vector<std::filesystem::path> folders; // tracked
    std::vector<std::function<void()>> waiting;
    unsigned waitLimit = 0; // the GLib source that ends the wait; 0 when none
    std::chrono::milliseconds longestWait = kLongestWait;
    RecordWatch watch; // last: its thread goes first
};

} // namespace zezezir
