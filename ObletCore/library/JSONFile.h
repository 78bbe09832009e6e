#pragma once

#include "ObletCore/library/StoreFile.h"
#include "ObletCore/library/SupportDir.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <concepts>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace oblet {

// A record of a library file: coded to one JSON object and read back strictly, none
// when a required key is missing or a value has the wrong type.
template <typename R>
concept JSONRecord = requires(const R& record, const nlohmann::json& json) {
    { record.toJSON() } -> std::same_as<nlohmann::json>;
    { R::fromJSON(json) } -> std::same_as<std::optional<R>>;
};

// One file of the library: a JSON array of records in the support directory, written
// compactly and atomically. A user's data is never wiped by one bad byte: load() keeps
// every readable record, and a file it could not read completely is first kept aside
// (and the fact logged) so the next save can't overwrite it; the readable records are
// then written back in its place. Temporary files of writes that were killed are
// removed when the file is loaded.
template <JSONRecord Record> class JSONFile final {
public:
    using Items = std::vector<Record>;

    // `name` in the support directory.
    explicit JSONFile(const std::string& name) : file(supportDir() / name) {}
    // Any path, with an optional scheduler for delayed saves (tests use a manual clock).
    JSONFile(std::filesystem::path path, StoreFile::Scheduler scheduler)
        : file(std::move(path), std::move(scheduler)) {}

    const std::filesystem::path& path() const { return file.path(); }

    // The records of the file; empty when it is missing or can't be read at all.
    Items load() {
        Items items;
        auto read = file.read();
        if (read.found != StoreFile::Found::contents) {
            return items;
        }
        auto json = nlohmann::json::parse(read.bytes, nullptr, false);
        if (json.is_discarded()) {
            file.keepAside("is not valid JSON");
            return items;
        }
        if (!json.is_array()) {
            file.keepAside("does not hold a list");
            return items;
        }
        std::size_t skipped = 0;
        items.reserve(json.size());
        for (const auto& element : json) {
            if (auto record = Record::fromJSON(element)) {
                items.push_back(std::move(*record));
            } else {
                ++skipped;
            }
        }
        if (skipped > 0) {
            const std::string why = std::to_string(skipped) + " of " + std::to_string(json.size()) +
                                    " records could not be read and were skipped";
            if (items.empty()) {
                file.keepAside(why);
                return items;
            }
            // The readable records go back at once: a launch that changes nothing must
            // not leave the next one with no file at all. Until they have replaced it,
            // the file stays in place, so a write-back that fails leaves what was there.
            file.keepAside(why, StoreFile::Keep::linked);
            saveNow(items);
        }
        return items;
    }

    // The coalescing write: the last value given within `delay` of the one before is
    // the one written. Encoding runs later, off the caller's thread, on a copy.
    void save(Items value, std::chrono::nanoseconds delay = kDefaultDelay) {
        file.save([value = std::move(value)] { return encode(value); }, delay);
    }

    // Like save(), but the value is taken from `snapshot` only when the write runs, on
    // the file's queue: a large value that changes often is copied once per write, not
    // once per change. `snapshot` must be safe to call from that queue.
    void saveLatest(std::function<Items()> snapshot,
                    std::chrono::nanoseconds delay = kDefaultDelay) {
        file.save([snapshot = std::move(snapshot)] { return encode(snapshot()); }, delay);
    }

    // Writes at once on the calling thread; no earlier save can land after it. The error
    // when nothing was written (StoreFile::saveNow).
    std::error_code saveNow(const Items& value) {
        return file.saveNow([&value] { return encode(value); });
    }

    // Writes a waiting save at once (quitting).
    void flush() { file.flush(); }

    static std::optional<std::string> encode(const Items& value) {
        auto array = nlohmann::json::array();
        for (const auto& record : value) {
            array.push_back(record.toJSON());
        }
        // Titles come from web pages and may hold invalid UTF-8; replacing those bytes
        // beats refusing to save the whole file.
        return array.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }

    static constexpr std::chrono::milliseconds kDefaultDelay{500};

private:
    StoreFile file;
};

} // namespace oblet
