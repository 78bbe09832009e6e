#include "ObletCore/library/StoreFile.h"

#include "ObletCore/base/AtomicFile.h"
#include "ObletCore/base/SerialQueue.h"
#include "ObletCore/library/Log.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <system_error>

namespace oblet {

struct StoreFile::State {
    std::filesystem::path path;

    // Guards `pending` and `generation`; held only briefly, so save() never waits
    // for a write in progress.
    std::mutex stateMutex;
    std::optional<Encode> pending;
    std::uint64_t generation = 0; // bumped by every save and saveNow

    // Held for the whole of every write and for read/keep-aside, so that writes land
    // in the order they were decided.
    std::mutex writeMutex;
    bool blocked = false; // an unreadable file could not be moved aside
    // Why the file was found unreadable while no copy of it could be kept aside yet: it
    // stays in place, unwritten, until one can.
    std::optional<std::string> owed;

    // A failed write leaves the previous file; only saveNow's caller hears of it.
    std::error_code write(const Encode& encode) {
        if (blocked || (owed && !keepOwed())) {
            return std::make_error_code(std::errc::operation_not_permitted);
        }
        auto bytes = encode();
        if (!bytes) {
            return std::make_error_code(std::errc::invalid_argument);
        }
        return AtomicFile::tryWrite(path, *bytes);
    }

    // Runs the delayed save of `gen` unless a newer save or saveNow superseded it.
    void runDelayed(std::uint64_t gen) {
        std::lock_guard writeLock(writeMutex);
        std::optional<Encode> encode;
        {
            std::lock_guard lock(stateMutex);
            if (gen != generation || !pending) {
                return;
            }
            encode = std::move(pending);
            pending.reset();
        }
        write(*encode);
    }

    // "<name>.unreadable-<time>", with a number added when that is taken.
    std::filesystem::path asideName() const {
        char stamp[32];
        std::time_t t = std::time(nullptr);
        std::tm local{};
        localtime_r(&t, &local);
        std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
        std::filesystem::path aside;
        for (int n = 1;; ++n) {
            aside = path;
            aside += ".unreadable-";
            aside += stamp;
            if (n > 1) {
                aside += '-';
                aside += std::to_string(n);
            }
            std::error_code ec;
            if (!std::filesystem::exists(aside, ec) && !ec) {
                break;
            }
            if (n > 1000) {
                break;
            }
        }
        return aside;
    }

    // Gives the file's bytes the name `aside` as well, leaving the file in place: a second
    // name where the folder has hard links (writes replace the file by rename, never in
    // place, so it keeps these bytes whatever is written later), else a copy (a FAT
    // folder), written whole before anything can replace the original. The error where
    // neither could be made.
    std::error_code keepCopy(const std::filesystem::path& aside) const {
        std::error_code ec;
        std::filesystem::create_hard_link(path, aside, ec);
        if (!ec || ec == std::errc::no_such_file_or_directory) {
            return ec;
        }
        errno = 0;
        const auto bytes = AtomicFile::read(path);
        if (!bytes) {
            return {errno != 0 ? errno : EIO, std::generic_category()};
        }
        // Through the store's own temporary: a kill during the copy leaves one that the
        // next read sweeps, not one under the aside name that nothing would ever remove.
        return AtomicFile::tryWriteBeside(path, aside, *bytes);
    }

    // Tries again to keep a copy of the file aside; true once nothing stands in the way of
    // writing.
    bool keepOwed() {
        const auto aside = asideName();
        const std::error_code ec = keepCopy(aside);
        if (ec && ec != std::errc::no_such_file_or_directory) {
            return false;
        }
        if (!ec) {
            log(path.filename().string() + ": " + *owed + "; the file was kept as " +
                aside.filename().string());
        }
        owed.reset();
        return true;
    }

    void keepAsideLocked(const std::string& why, Keep keep) {
        const auto aside = asideName();
        std::error_code ec;
        if (keep == Keep::linked) {
            ec = keepCopy(aside);
            if (ec && ec != std::errc::no_such_file_or_directory) {
                // Moved away, it would leave the next launch nothing should the write-back
                // fail too (a full disk): it stays as it is until a copy can be kept.
                owed = why;
                log(path.filename().string() + ": " + why + "; no copy of it could be kept (" +
                    ec.message() + "), so it will not be written until one can be");
                return;
            }
        } else {
            std::filesystem::rename(path, aside, ec);
        }
        if (ec == std::errc::no_such_file_or_directory) {
            return; // gone meanwhile: nothing left to protect
        }
        if (ec) {
            blocked = true;
            log(path.filename().string() + ": " + why + "; it could not be moved aside (" +
                ec.message() + "), so it will not be written");
            return;
        }
        log(path.filename().string() + ": " + why + "; the file was kept as " +
            aside.filename().string());
    }
};

StoreFile::StoreFile(std::filesystem::path path, Scheduler injected)
    : state(std::make_shared<State>()) {
    state->path = std::move(path);
    if (injected) {
        scheduler = std::move(injected);
    } else {
        queue = std::make_unique<SerialQueue>("zezezir.store");
        scheduler = [q = queue.get()](std::chrono::nanoseconds delay, std::function<void()> task) {
            q->asyncAfter(delay, std::move(task));
        };
    }
}

StoreFile::~StoreFile() {
    flush();
}

const std::filesystem::path& StoreFile::path() const {
    return state->path;
}

void StoreFile::save(Encode encode, std::chrono::nanoseconds delay) {
    std::uint64_t gen;
    {
        std::lock_guard lock(state->stateMutex);
        gen = ++state->generation;
        state->pending = std::move(encode);
    }
    std::weak_ptr<State> weak = state;
    scheduler(delay, [weak, gen] {
        if (auto strong = weak.lock()) {
            strong->runDelayed(gen);
        }
    });
}

std::error_code StoreFile::saveNow(const Encode& encode) {
    std::lock_guard writeLock(state->writeMutex);
    {
        std::lock_guard lock(state->stateMutex);
        ++state->generation;
        state->pending.reset();
    }
    return state->write(encode);
}

void StoreFile::flush() {
    std::lock_guard writeLock(state->writeMutex);
    std::optional<Encode> encode;
    {
        std::lock_guard lock(state->stateMutex);
        if (!state->pending) {
            return;
        }
        ++state->generation;
        encode = std::move(state->pending);
        state->pending.reset();
    }
    state->write(*encode);
}

StoreFile::Read StoreFile::read() {
    std::lock_guard writeLock(state->writeMutex);
    if (auto removed = AtomicFile::removeStaleTemporaries(state->path)) {
        log(state->path.filename().string() + ": removed " + std::to_string(removed) +
            " temporary file(s) of writes that never ended");
    }
    Read out;
    std::error_code ec;
    auto status = std::filesystem::status(state->path, ec);
    if (status.type() == std::filesystem::file_type::not_found) {
        return out;
    }
    if (ec || !std::filesystem::is_regular_file(status)) {
        out.found = Found::unreadable;
        state->keepAsideLocked(ec ? "can't be examined (" + ec.message() + ")"
                                  : std::string("is not a regular file"),
                               Keep::moved);
        return out;
    }
    auto bytes = AtomicFile::read(state->path);
    if (!bytes) {
        out.found = Found::unreadable;
        state->keepAsideLocked(std::string("can't be read (") + std::strerror(errno) + ")",
                               Keep::moved);
        return out;
    }
    out.found = Found::contents;
    out.bytes = std::move(*bytes);
    return out;
}

void StoreFile::keepAside(const std::string& why, Keep keep) {
    std::lock_guard writeLock(state->writeMutex);
    state->keepAsideLocked(why, keep);
}

bool StoreFile::writable() const {
    std::lock_guard writeLock(state->writeMutex);
    return !state->blocked && !state->owed;
}

} // namespace oblet
