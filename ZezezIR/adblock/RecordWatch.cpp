#include "ZezezIR/adblock/RecordWatch.h"

#include "ObletCore/library/Log.h"
#include "ZezezIR/adblock/SubresourceRecords.h"

#include <glib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace zezezir {

namespace {

// The folders between a cache folder and its records, by depth; every child of "Records" is a
// partition.
enum class Level { Cache, WebKitCache, Version, Records, Partition, SubResources };

// Whether a folder named `name` inside a folder of `level` leads to records.
bool leadsOn(Level level, std::string_view name) {
    switch (level) {
    case Level::Cache:
        return name == "WebKitCache";
    case Level::WebKitCache:
        return name.starts_with("Version ");
    case Level::Version:
        return name == "Records";
    case Level::Records:
        return true;
    case Level::Partition:
        return name == "SubResources";
    case Level::SubResources:
        return false;
    }
    return false;
}

Level below(Level level) {
    return Level(int(level) + 1);
}

struct Watched {
    std::filesystem::path folder;
    Level level;
};

// What the watch thread owns: the folders it watches, by watch descriptor.
class Watcher {
public:
    using Taken = std::function<void(const std::string& page, bool removed)>;
    Watcher(int events, Taken taken) : events(events), taken(std::move(taken)) {}

    // How the records found by listing a folder are taken. A session's folders are listed
    // before its pages load (`settled`): nothing writes there yet, and every file goes. A
    // folder the engine makes while it runs (`live`) may hold a record it is still writing:
    // one whose head names no page yet is left for its close, which the watch, set before
    // the listing, reports.
    enum class Listing { settled, live };

    // Watches `folder` and what leads from it to records, and removes the records there.
    void watch(const std::filesystem::path& folder, Level level, Listing listing) {
        // Files appear in SubResources; only folders matter above it.
        // A record is taken once the engine closed it (or moved it in): its head names its page.
        const std::uint32_t mask = level == Level::SubResources
                                       ? IN_MOVED_TO | IN_CLOSE_WRITE | IN_ONLYDIR
                                       : IN_CREATE | IN_MOVED_TO | IN_ONLYDIR;
        const int wd = inotify_add_watch(events, folder.c_str(), mask);
        if (wd < 0) {
            if (errno != ENOENT && errno != ENOTDIR) {
                oblet::log("cannot watch " + folder.string() + ": " + std::strerror(errno));
            }
            return;
        }
        watched[wd] = {folder, level};
        // Watched first, then listed: a name that appears in between is seen at least once.
        std::error_code error;
        for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
             it.increment(error)) {
            arrived(folder, level, it->path().filename().string(),
                    it->is_directory(error) && !it->is_symlink(error), listing);
        }
    }

    void handle(const inotify_event& event) {
        if (event.mask & IN_Q_OVERFLOW) {
            // Events were lost: look again at every folder watched.
            const auto all = watched;
            for (const auto& [wd, where] : all) {
                watch(where.folder, where.level, Listing::live);
            }
            return;
        }
        if (event.mask & IN_IGNORED) {
            watched.erase(event.wd);
            return;
        }
        auto found = watched.find(event.wd);
        if (found == watched.end() || event.len == 0) {
            return;
        }
        const Watched where = found->second;
        arrived(where.folder, where.level, event.name, event.mask & IN_ISDIR, std::nullopt);
    }

private:
    // A name in a watched folder: from its event (`listed` none: the file is whole) or
    // from a listing.
    void arrived(const std::filesystem::path& folder, Level level, const std::string& name,
                 bool isFolder, std::optional<Listing> listed) {
        if (level == Level::SubResources) {
            if (isFolder) {
                return;
            }
            const auto file = folder / name;
            const auto bytes = SubresourceRecords::readHead(file);
            if (!bytes) {
                return; // gone already: seen twice
            }
            const auto page = SubresourceRecords::pageOf(*bytes);
            if (!page && listed == Listing::live) {
                return; // still being written: its close comes
            }
            const bool gone = ::unlink(file.c_str()) == 0 || errno == ENOENT;
            if (!gone) {
                oblet::log("cannot remove the subresource record " + file.string() + ": " +
                           std::strerror(errno));
            }
            taken(page.value_or(""), gone);
            return;
        }
        if (isFolder && leadsOn(level, name)) {
            watch(folder / name, below(level), listed.value_or(Listing::live));
        }
    }

    int events;
    Taken taken;
    std::map<int, Watched> watched;
};

} // namespace

RecordWatch::RecordWatch()
    : events(inotify_init1(IN_CLOEXEC | IN_NONBLOCK)), wake(eventfd(0, EFD_CLOEXEC)) {
    if (events < 0 || wake < 0) {
        oblet::log(std::string("no file events, so subresource records stay: ") +
                   std::strerror(errno));
        if (events >= 0) {
            ::close(events);
            events = -1;
        }
        return;
    }
    thread = std::thread([this] { run(); });
}

RecordWatch::~RecordWatch() {
    if (thread.joinable()) {
        {
            std::lock_guard guard(lock);
            ending = true;
        }
        const std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(wake, &one, sizeof one);
        thread.join();
    }
    for (int fd : {events, wake}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

std::uint64_t RecordWatch::seen() const {
    std::lock_guard guard(counts->lock);
    return counts->seen;
}

std::uint64_t RecordWatch::removed() const {
    std::lock_guard guard(counts->lock);
    return counts->removed;
}

std::size_t RecordWatch::takenLately(const std::string& page) const {
    std::lock_guard guard(counts->lock);
    return std::size_t(std::count(counts->lately.begin(), counts->lately.end(), page));
}

void RecordWatch::add(const std::filesystem::path& cacheFolder, std::function<void()> swept) {
    if (!thread.joinable()) {
        swept();
        return;
    }
    {
        std::lock_guard guard(lock);
        added.push_back({cacheFolder, std::move(swept)});
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wake, &one, sizeof one);
}

void RecordWatch::run() {
    Watcher watcher(events, [counts = counts.get()](const std::string& page, bool gone) {
        std::lock_guard guard(counts->lock);
        ++counts->seen;
        counts->removed += gone ? 1 : 0;
        counts->lately.push_back(page);
        if (counts->lately.size() > kLately) {
            counts->lately.pop_front();
        }
    });
    alignas(inotify_event) char buffer[16 * 1024];
    for (;;) {
        pollfd fds[2] = {{events, POLLIN, 0}, {wake, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            oblet::log(std::string("the subresource record watch stopped: ") +
                       std::strerror(errno));
            return;
        }
        if (fds[1].revents & POLLIN) {
            std::uint64_t value = 0;
            [[maybe_unused]] auto got = ::read(wake, &value, sizeof value);
            std::vector<Added> toAdd;
            {
                std::lock_guard guard(lock);
                if (ending) {
                    return;
                }
                toAdd.swap(added);
            }
            for (auto& entry : toAdd) {
                std::error_code error;
                std::filesystem::create_directories(entry.folder, error);
                watcher.watch(entry.folder, Level::Cache, Watcher::Listing::settled);
                // Told on the main context, and only while the watch is still there.
                using Post = std::pair<std::weak_ptr<Counts>, std::function<void()>>;
                g_main_context_invoke_full(
                    nullptr, G_PRIORITY_DEFAULT,
                    [](gpointer data) {
                        auto* post = static_cast<Post*>(data);
                        if (post->first.lock()) {
                            post->second();
                        }
                        return G_SOURCE_REMOVE;
                    },
                    new Post(counts, std::move(entry.swept)),
                    [](gpointer data) { delete static_cast<Post*>(data); });
            }
        }
        if (fds[0].revents & POLLIN) {
            for (;;) {
                const ssize_t length = ::read(events, buffer, sizeof buffer);
                if (length <= 0) {
                    break; // EAGAIN: all read
                }
                for (ssize_t at = 0; at < length;) {
                    const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                    watcher.handle(*event);
                    at += ssize_t(sizeof(inotify_event) + event->len);
                }
            }
        }
    }
}

} // namespace zezezir
