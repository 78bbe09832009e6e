#pragma once

#include "ObletCore/library/HistoryEntry.h"
#include "ObletCore/library/JSONFile.h"
#include "ObletCore/library/LibraryDate.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace oblet {

// The browsing history of normal windows, kept in "history.json": one entry per
// address, newest visit first, at most 20,000. Beside the entries it keeps a lowercase
// byte index (one row per entry: "url title") so that a search over all of them is
// fast enough for every keystroke. Main thread only; writes happen on the file's queue.
class History final {
public:
    using Clock = std::function<Date()>;

    static constexpr std::size_t kMaxEntries = 20000;
    static constexpr std::chrono::seconds kKeep{90 * 24 * 3600}; // older is dropped on load
    static constexpr const char* kFileName = "history.json";

    // The process's history in the support directory, loaded on first use.
    static History& shared();

    // Loads `file`, dropping entries last visited 90 days or more before `now()`.
    explicit History(std::filesystem::path file, Clock now = LibraryDate::now,
                     StoreFile::Scheduler scheduler = {});

    History(const History&) = delete;
    History& operator=(const History&) = delete;

    const std::vector<HistoryEntry>& entries() const { return list; }

    // Records a visit of `url` now. The title kept is `title` when not empty, else the
    // address's host, else the address itself.
    void visit(std::string_view url, std::optional<std::string_view> title);

    // Gives the entry of `url` the title its page announced after the visit was recorded
    // (a page without subresources is finished before its title arrives): the same visit,
    // its place, count and date kept. Nothing when no entry has `url` or `title` is empty.
    void retitle(std::string_view url, std::string_view title);

    // The entries holding every space-separated word of the query (lowercased, byte
    // match in "url title"), best first: visits weighed down by age in weeks, plus 1000
    // when the host begins with the first word (or "www." and it). Equal scores keep
    // list order. Empty when the query has no words; at most `limit` entries.
    std::vector<HistoryEntry> search(std::string_view query, std::size_t limit);

    // Adds imported entries whose address is not held yet (duplicates within `list`
    // become one entry), then orders everything newest first and keeps 20,000.
    void merge(const std::vector<HistoryEntry>& list);

    // Removes every entry whose address is exactly `url` (no page-key matching: the
    // library removes the rows it shows); saved half a second later.
    void remove(std::string_view url);

    // Removes every entry, or those visited at or after `since`, and writes the file
    // before returning; no earlier delayed write can land after it.
    void clear(std::optional<Date> since = std::nullopt);

    // Writes a waiting save at once (quitting).
    void flush() { file.flush(); }

    // Whether the search index exists and has one row per entry (tests, debugging).
    bool indexInStep() const;

    // The lowercased "url title" row of an entry, as the index holds it.
    static std::string row(const HistoryEntry& entry);

private:
    // One row of the search index: the lowercased "url title" and where its host lies.
    struct IndexRow {
        std::string text;
        std::uint32_t hostStart = 0;  // bytes into `text`
        std::uint32_t hostLength = 0; // 0: no host
    };
    // The words of the last search and the rows that held all of them, so that a query
    // that only adds to them (the next keystroke) looks at those rows alone.
    struct LastSearch {
        std::vector<std::string> words;
        std::vector<std::uint32_t> rows;
    };

    void save();
    void dropIndex() {
        hay.reset();
        last.reset();
    }
    void buildIndex();
    static IndexRow indexRow(const HistoryEntry& entry);

    // The entries, shared with the delayed write, which copies them under the lock
    // only when it runs. Only the main thread changes them, holding the lock.
    struct Shared {
        std::mutex mutex;
        std::vector<HistoryEntry> items; // newest visit first
    };

    std::shared_ptr<Shared> guarded = std::make_shared<Shared>();
    std::vector<HistoryEntry>& list = guarded->items; // main-thread reads need no lock
    JSONFile<HistoryEntry> file;
    Clock now;
    std::optional<std::vector<IndexRow>> hay; // row i belongs to list[i]; none: rebuild
    std::optional<LastSearch> last;           // dropped whenever the rows change
};

} // namespace oblet
