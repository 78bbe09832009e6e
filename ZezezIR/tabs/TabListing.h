#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zezezir {

class Tab;

// What the all-tabs list shows, widget-free: which tabs in which order, and its texts.
namespace TabListing {

using TabRef = std::shared_ptr<Tab>;

// The search text less the blanks and tabs around it.
std::string query(std::string_view text);

// The list: the visible tabs for an empty query; otherwise every tab of the window, of
// every Space and in tab order, that the query matches in its label or full address.
std::vector<TabRef> listed(std::string_view query, const std::vector<TabRef>& all,
                           const std::vector<TabRef>& visible);

// "1 tab", else "<n> tabs": the count of the current Space's tabs, not of the matches.
std::string countTitle(std::size_t visible);

// What a row's second line says of its tab.
struct DetailFacts {
    std::optional<std::string> address;   // the tab's full address
    std::optional<std::string> spaceName; // when the tab is of another Space than shown
    bool pinned = false;
    bool asleep = false;
};
// The bare address (empty for the app's own pages and without address), after the Space's
// name and " · " when there is one, "Pinned · " first for a pinned tab and " · asleep"
// last for a sleeping one.
std::string detail(const DetailFacts& facts);

// The unpinned tabs among the visible ones: what "Close All…" closes.
std::vector<TabRef> closeAllCandidates(const std::vector<TabRef>& visible);
// "Close 1 tab?", else "Close <n> tabs?".
std::string closeAllQuestion(std::size_t count);

// Where a tab dropped on row `row` lands among the rows: before it in the row's upper half,
// after it in the lower half.
int dropIndex(int row, double y, double rowHeight);

} // namespace TabListing

} // namespace zezezir
