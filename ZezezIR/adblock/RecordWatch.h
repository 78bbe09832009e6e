#pragma once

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
// kernel's file events and removes; the main thread only adds folders.
class RecordWatch final {
public:
    RecordWatch();
    ~RecordWatch();
    RecordWatch(const RecordWatch&) = delete;
    RecordWatch& operator=(const RecordWatch&) = delete;

    // Watches `cacheFolder` (made when missing) from now on; `swept` runs on the main context
    // once the records already there are gone, unless this object went first.
    void add(const std::filesystem::path& cacheFolder, std::function<void()> swept);
    // Record files seen written since this object was made, and those of them removed.
    std::uint64_t seen() const;
    std::uint64_t removed() const;
    // How many of the last kLately records seen named the page at `url`.
    std::size_t takenLately(const std::string& url) const;
    static constexpr std::size_t kLately = 256;

private:
    struct Counts {
        mutable std::mutex lock;
        std::uint64_t seen = 0;
        std::uint64_t removed = 0;
        std::deque<std::string> lately; // the pages of the last records seen
    };
    struct Added {
        std::filesystem::path folder;
        std::function<void()> swept;
    };
    void run();

    int events = -1; // the inotify descriptor
    int wake = -1;   // an eventfd: folders to add, or the end
    std::mutex lock;
    std::vector<Added> added; // guarded by lock
    bool ending = false;      // guarded by lock
    // Outlives this object in callbacks posted to the main context.
    std::shared_ptr<Counts> counts = std::make_shared<Counts>();
    std::thread thread; // last: started once the rest is there
};

} // namespace zezezir
