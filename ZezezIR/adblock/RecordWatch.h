#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zezezir {

// Removes every subresource record WebKit's network process writes under the cache folders it
// watches ("WebKitCache/Version <n>/Records/<partition>/SubResources/<hash>") as soon as its
// name appears, and every one already there when a folder is added. A record that is not on
// disk is never replayed: the engine's lookup of it misses. A thread of its own reads the
// kernel's file events and removes; the main thread only adds folders. Links on the way are
// followed. Where the kernel gives no file events (its instances or watches used up), the
// thread lists every folder instead, every kListEvery.
class RecordWatch final {
public:
    // Told on the main thread of each record file removed whose head was read (its path and the
    // page it names), while this object lives.
    using Taken = std::function<void(const std::filesystem::path& file, const std::string& page)>;
    explicit RecordWatch(Taken taken = {});
    ~RecordWatch();
    RecordWatch(const RecordWatch&) = delete;
    RecordWatch& operator=(const RecordWatch&) = delete;

    // Watches `cacheFolder` (made when missing) from now on; `swept` runs on the main thread
    // once the records already there are gone, unless this object went first. Adding a folder
    // again lists it again.
    void add(const std::filesystem::path& cacheFolder, std::function<void()> swept);
    // Record files seen written since this object was made, and those of them removed.
    std::uint64_t seen() const;
    std::uint64_t removed() const;
    // How many of the last kLately records seen named the page at `url`.
    std::size_t takenLately(const std::string& url) const;
    static constexpr std::size_t kLately = 256;
    // False once the kernel refused a file event the watch needs: records are then taken by
    // listing, every kListEvery.
    bool watching() const;
    // How often the folders are listed without file events (a cache whose listing takes over
    // a third of this is listed less often); each load waits for a listing of its own.
    static constexpr std::chrono::milliseconds kListEvery{50};

private:
    struct Counts {
        mutable std::mutex lock;
        std::uint64_t seen = 0;
        std::uint64_t removed = 0;
        std::deque<std::string> lately;    // the pages of the last records seen
        std::atomic<bool> refused = false; // file events refused: listings take the records
    };
    struct Added {
        std::filesystem::path folder;
        std::function<void()> swept;
    };
    void run();

    Taken tell;
    int events = -1; // the inotify descriptor; -1 when the kernel gave none
    int wake = -1;   // an eventfd: folders to add, or the end; -1 when none (then polled)
    std::mutex lock;
    std::vector<Added> added; // guarded by lock
    bool ending = false;      // guarded by lock
    // Outlives this object in callbacks posted to the main context.
    std::shared_ptr<Counts> counts = std::make_shared<Counts>();
    std::thread thread; // last: started once the rest is there
};

} // namespace zezezir
