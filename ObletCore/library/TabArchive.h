#pragma once

#include "ObletCore/library/ArchivedTab.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace oblet {

// Closed and archived tabs, oldest first: one entry per page, none older than 30 days,
// at most 500.
class TabArchive final {
public:
    static constexpr std::chrono::seconds kKeep{30 * 24 * 3600};
    static constexpr std::size_t kMaxItems = 500;

    TabArchive() = default;
    // Keeps the given order, then prunes at `now`.
    TabArchive(std::vector<ArchivedTab> items, Date now);

    const std::vector<ArchivedTab>& items() const { return list; }
    bool operator==(const TabArchive&) const = default;

    // Drops entries older than 30 days before `now`, then the oldest beyond 500.
    void prune(Date now);
    // Replaces any entry of the same page, appends, and prunes at the tab's own time.
    void add(ArchivedTab tab);
    // The newest entry, removed; none when empty.
    std::optional<ArchivedTab> popLast();
    // The entry at `index`, removed; none when the index is out of range.
    std::optional<ArchivedTab> take(std::ptrdiff_t index);
    // Removes entries whose URL is exactly this text.
    void remove(std::string_view url);
    // Removes everything, or with a date only the entries at or after it.
    void clear(std::optional<Date> since = std::nullopt);

private:
    std::vector<ArchivedTab> list;
};

} // namespace oblet
