#pragma once

#include "ObletCore/library/JSONFile.h"
#include "ObletCore/library/LibraryDate.h"
#include "ObletCore/library/TabArchive.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace oblet {

// The process's archive of closed and automatically archived tabs, behind Recently
// Closed, reopening and the library's Archive, kept in "archive.json" (oldest first).
// Each change saves the items half a second later; clear() writes at once. Main
// thread only.
class ClosedTabs final {
public:
    using Clock = std::function<Date()>;

    static constexpr const char* kFileName = "archive.json";

    static ClosedTabs& shared();

    // Loads `file` and prunes it at `now()` (30 days, 500 entries); the pruned list
    // reaches the disk with the next save.
    explicit ClosedTabs(std::filesystem::path file, Clock now = LibraryDate::now,
                        StoreFile::Scheduler scheduler = {});

    ClosedTabs(const ClosedTabs&) = delete;
    ClosedTabs& operator=(const ClosedTabs&) = delete;

    const TabArchive& archive() const { return tabs; }

    // A closed or archived tab; replaces the entry of the same page.
    void add(ArchivedTab tab);
    // The newest entry, removed (reopen the last closed tab); none when empty.
    std::optional<ArchivedTab> popLast();
    // Reopening the last closed tab: popLast, but the archive is saved even when it was
    // empty, so the file always matches what the user saw.
    std::optional<ArchivedTab> reopenLast();
    // The entry at `index`, removed; none when out of range (nothing is saved then).
    std::optional<ArchivedTab> take(std::ptrdiff_t index);
    // Removes the entries whose URL is exactly this text.
    void remove(std::string_view url);
    // Clearing browsing data: everything, or the entries at or after `since`, written
    // before this returns.
    void clear(std::optional<Date> since = std::nullopt);

    // Writes a waiting save at once (quitting).
    void flush() { file.flush(); }

private:
    void save() { file.save(tabs.items()); }

    JSONFile<ArchivedTab> file;
    TabArchive tabs;
};

} // namespace oblet
