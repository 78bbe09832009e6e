#include "ZezezIR/adblock/RecordWatch.h"

#include "ObletCore/base/MainContext.h"
#include "ObletCore/library/Log.h"
#include "ZezezIR/adblock/SubresourceRecords.h"

#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <set>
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
    dev_t device = 0;
    ino_t inode = 0; // a folder moved away no longer has them at its path
};

// Whether a process has `file` open for writing: the kernel refuses a read lease then. False
// when the file system grants no leases.
bool beingWritten(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return false;
    }
    const bool writing = ::fcntl(fd, F_SETLEASE, F_RDLCK) < 0 && errno == EAGAIN;
    if (!writing) {
        ::fcntl(fd, F_SETLEASE, F_UNLCK);
    }
    ::close(fd);
    return writing;
}

// What the watch thread owns: the folders it watches, by watch descriptor.
class Watcher {
public:
    using Taken = std::function<void(const std::filesystem::path& file, const std::string& page,
                                     bool removed)>;
    // `events` below 0: the kernel gives no file events, so only listings take records.
    Watcher(int events, Taken taken, std::function<void()> refused)
        : events(events), taken(std::move(taken)), refused(std::move(refused)) {}

    // How the records found by listing a folder are taken. A session's folders are listed
    // before its pages load (`settled`): nothing writes there yet, and every file goes unread.
    // A listing while the engine runs (`live`) may meet a record still being written: it is
    // left for its close, which the watch, set before the listing, reports (or, with no
    // watch, the next listing sees); every other file goes, whatever its head says.
    enum class Listing { settled, live };

    // Watches `folder` and what leads from it to records, and removes the records there. A
    // folder the kernel refuses to watch is still listed, and from then on listed again
    // every kListEvery.
    void watch(const std::filesystem::path& folder, Level level, Listing listing) {
        if (events >= 0) {
            // Files appear in SubResources; only folders matter above it. A record is taken
            // once the engine closed it (or moved it in): its head names its page.
            const std::uint32_t mask =
                level == Level::SubResources
                    ? IN_MOVED_TO | IN_CLOSE_WRITE | IN_MOVE_SELF | IN_ONLYDIR
                    : IN_CREATE | IN_MOVED_TO | IN_MOVE_SELF | IN_ONLYDIR;
            const int wd = inotify_add_watch(events, folder.c_str(), mask);
            if (wd < 0 && (errno == ENOENT || errno == ENOTDIR)) {
                return;
            }
            if (wd < 0) {
                if (!toldRefused) {
                    oblet::log("cannot watch " + folder.string() + ": " + std::strerror(errno) +
                               "; records are looked for every " +
                               std::to_string(RecordWatch::kListEvery.count()) + " ms instead");
                    toldRefused = true;
                }
                refused();
            } else {
                struct stat status {};
                ::stat(folder.c_str(), &status);
                watched[wd] = {folder, level, status.st_dev, status.st_ino};
            }
        }
        // Watched first, then listed: a name that appears in between is seen at least once.
        std::error_code error;
        for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
             it.increment(error)) {
            // A link to a folder is followed (the engine follows it too); the type of any other
            // name comes with the listing.
            std::error_code kind;
            arrived(folder, level, it->path().filename().string(), it->is_directory(kind), listing);
        }
    }

    // Lists every folder from `cacheFolder` down to its records, and removes them: at its
    // first listing as `settled`, later as the engine runs.
    void list(const std::filesystem::path& cacheFolder) {
        const bool first = roots.insert(cacheFolder).second;
        watch(cacheFolder, Level::Cache, first ? Listing::settled : Listing::live);
    }

    // Whether records folders put aside are still to be gone through.
    bool settling() const { return !asides.empty(); }
    // Goes through one partition of a records folder put aside: what is not a record moves back
    // to its place (unless the engine made it anew meanwhile), and the rest goes.
    void settleAside() {
        if (asides.empty()) {
            return;
        }
        const Aside aside = asides.front();
        std::error_code error;
        std::filesystem::directory_iterator it(aside.folder, error);
        if (error || it == std::filesystem::directory_iterator()) {
            std::filesystem::remove(aside.folder, error);
            asides.pop_front();
            return;
        }
        const std::filesystem::path partition = it->path();
        for (std::filesystem::directory_iterator kind(partition, error), end; !error && kind != end;
             kind.increment(error)) {
            const auto name = kind->path().filename();
            if (name == "SubResources") {
                std::error_code listed;
                for (std::filesystem::directory_iterator record(kind->path(), listed), none;
                     !listed && record != none; record.increment(listed)) {
                    const bool gone = ::unlink(record->path().c_str()) == 0;
                    taken(record->path(), "", gone);
                }
                continue;
            }
            const auto back = aside.records / partition.filename();
            std::filesystem::create_directory(back, error);
            ::renameat2(AT_FDCWD, kind->path().c_str(), AT_FDCWD, (back / name).c_str(),
                        RENAME_NOREPLACE);
        }
        std::filesystem::remove_all(partition, error);
        if (error) {
            oblet::log("cannot remove " + partition.string() + ": " + error.message() +
                       "; left there, where the engine never looks");
            asides.pop_front();
        }
    }
    // Lists every cache folder again.
    void listAgain() {
        for (const auto& root : roots) {
            list(root);
        }
    }

    void handle(const inotify_event& event) {
        if (event.mask & IN_Q_OVERFLOW) {
            // Events were lost: look again at every folder.
            listAgain();
            return;
        }
        if (event.mask & IN_IGNORED) {
            watched.erase(event.wd);
            return;
        }
        auto found = watched.find(event.wd);
        if (found == watched.end()) {
            return;
        }
        if (event.mask & IN_MOVE_SELF) {
            // Moved within the cache, the new parent's event watched it again at its new
            // path; moved elsewhere, its old path names another folder or none.
            struct stat status {};
            if (::stat(found->second.folder.c_str(), &status) != 0 ||
                status.st_dev != found->second.device || status.st_ino != found->second.inode) {
                inotify_rm_watch(events, event.wd);
                watched.erase(found);
            }
            return;
        }
        if (event.len == 0) {
            return;
        }
        const Watched where = found->second;
        // A link that leads on is followed to see whether it names a folder.
        std::error_code kind;
        const bool isFolder =
            (event.mask & IN_ISDIR) ||
            (where.level != Level::SubResources && leadsOn(where.level, event.name) &&
             std::filesystem::is_directory(where.folder / event.name, kind));
        arrived(where.folder, where.level, event.name, isFolder, std::nullopt);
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
            std::optional<std::string> page;
            if (listed != Listing::settled) {
                // Read only to count: whatever it holds, the file goes.
                const auto bytes = SubresourceRecords::readHead(file);
                if (!bytes) {
                    return; // gone already: seen twice
                }
                page = SubresourceRecords::pageOf(*bytes);
                if (!page && listed == Listing::live && beingWritten(file)) {
                    return; // its close comes
                }
            }
            const bool gone = ::unlink(file.c_str()) == 0;
            if (!gone && errno == ENOENT) {
                return; // gone already: seen twice
            }
            if (!gone) {
                oblet::log("cannot remove the subresource record " + file.string() + ": " +
                           std::strerror(errno));
            }
            taken(file, page.value_or(""), gone);
            return;
        }
        if (level == Level::Version && listed == Listing::settled && name.starts_with(kAside)) {
            asides.push_back({folder / name, folder / "Records"}); // left by a run that ended
            return;
        }
        if (isFolder && leadsOn(level, name)) {
            if (level == Level::Version && listed == Listing::settled) {
                putAside(folder / name);
            }
            watch(folder / name, below(level), listed.value_or(Listing::live));
        }
    }

    // A session's records folder moves aside whole when it opens, and an empty one takes its
    // place: one rename, however many records it holds and however slowly the disk removes
    // them, and no load meets one. settleAside then goes through it. A link stays (it is the
    // user's), and its records are removed where they are.
    void putAside(const std::filesystem::path& records) {
        std::error_code error;
        if (std::filesystem::is_symlink(records, error)) {
            return;
        }
        const auto aside =
            records.parent_path() /
            (std::string(kAside) + std::to_string(::getpid()) + "." + std::to_string(++asidesMade));
        if (::rename(records.c_str(), aside.c_str()) != 0) {
            return; // listed in place
        }
        std::filesystem::create_directory(records, error);
        asides.push_back({aside, records});
    }

    // A records folder put aside, and the one that took its place.
    struct Aside {
        std::filesystem::path folder;
        std::filesystem::path records;
    };
    // Beside "Records" in a version folder, where the engine never looks.
    static constexpr std::string_view kAside = "Records put aside ";

    int events;
    Taken taken;
    std::function<void()> refused;
    std::map<int, Watched> watched;
    std::set<std::filesystem::path> roots; // the cache folders added
    std::deque<Aside> asides;              // still to be gone through
    unsigned asidesMade = 0;
    bool toldRefused = false;
};

} // namespace

RecordWatch::RecordWatch(Taken taken)
    : tell(std::move(taken)), events(inotify_init1(IN_CLOEXEC | IN_NONBLOCK)),
      wake(eventfd(0, EFD_CLOEXEC)) {
    if (events < 0) {
        oblet::log(std::string("no file events (") + std::strerror(errno) +
                   "): subresource records are looked for every " +
                   std::to_string(kListEvery.count()) + " ms instead");
        counts->refused = true;
    }
    thread = std::thread([this] { run(); });
}

RecordWatch::~RecordWatch() {
    {
        std::lock_guard guard(lock);
        ending = true;
    }
    if (wake >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(wake, &one, sizeof one);
    }
    thread.join();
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

bool RecordWatch::watching() const {
    return !counts->refused;
}

void RecordWatch::add(const std::filesystem::path& cacheFolder, std::function<void()> swept) {
    {
        std::lock_guard guard(lock);
        added.push_back({cacheFolder, std::move(swept)});
    }
    if (wake >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(wake, &one, sizeof one);
    }
}

void RecordWatch::run() {
    const auto post = oblet::postToMainContext();
    Watcher watcher(
        events,
        [this, &post](const std::filesystem::path& file, const std::string& page, bool gone) {
            {
                std::lock_guard guard(counts->lock);
                ++counts->seen;
                counts->removed += gone ? 1 : 0;
                counts->lately.push_back(page);
                if (counts->lately.size() > kLately) {
                    counts->lately.pop_front();
                }
            }
            if (tell && gone && !page.empty()) {
                post([alive = std::weak_ptr<Counts>(counts), tell = tell, file, page] {
                    if (alive.lock()) {
                        tell(file, page);
                    }
                });
            }
        },
        [counts = counts.get()] { counts->refused = true; });
    using Clock = std::chrono::steady_clock;
    auto nextListing = Clock::now() + kListEvery;
    alignas(inotify_event) char buffer[16 * 1024];
    for (;;) {
        // Without file events for every folder, or without a way to be woken, the folders
        // are listed (and what was added looked at) every kListEvery, or, for a cache so large
        // that its listing takes longer, idle for three times the listing between two: a
        // quarter of a core at most (each load still waits for a listing of its own).
        const bool listing = counts->refused || wake < 0;
        int timeout = -1;
        if (listing) {
            if (Clock::now() >= nextListing) {
                const auto start = Clock::now();
                watcher.listAgain();
                const auto end = Clock::now();
                nextListing = end + std::max<Clock::duration>(kListEvery, 3 * (end - start));
            }
            timeout = int(
                std::chrono::ceil<std::chrono::milliseconds>(nextListing - Clock::now()).count());
            timeout = std::max(timeout, 0);
        }
        if (watcher.settling()) {
            timeout = 0; // a partition put aside at a time, between the events
        }
        pollfd fds[2] = {{events, POLLIN, 0}, {wake, POLLIN, 0}};
        if (::poll(fds, 2, timeout) < 0) {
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
        }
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
            watcher.list(entry.folder);
            // Told on the main thread, and only while the watch is still there.
            post([alive = std::weak_ptr<Counts>(counts), swept = std::move(entry.swept)] {
                if (alive.lock()) {
                    swept();
                }
            });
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
        watcher.settleAside();
    }
}

} // namespace zezezir
