#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zezezir::CommandSearch {

// One page of a store (bookmark or history entry) as the search sees it.
struct Page {
    std::string title;
    std::string url;
};

// One open tab as the search sees it; `ref` points back into the caller's own list.
struct TabInfo {
    std::string label;
    std::optional<std::string> url;
    bool pinned = false;
    bool asleep = false;
    std::string spaceName; // empty when its Space is gone, unnamed, or the window is private
    std::chrono::system_clock::time_point lastActive;
    std::size_t ref = 0;
};

// One command of the table: choosing it activates the detailed action name
// ("win.newTabAction", "app.showSettings", "win.switchSpaceItem(2)").
struct Command {
    std::string title;
    std::string symbol;
    std::string action;
};

struct SpaceInfo {
    std::string id;
    std::string name;
    std::string symbol;
};

// The command table of a window: the fixed rows, then "Close Split View" while it shows a
// split, "New Space" and a "Switch to Space: " row per other Space when it is not private.
// Spaces switch by their 1-based place in `spaces`.
std::vector<Command> commands(bool privateWindow, bool split, const std::vector<SpaceInfo>& spaces,
                              std::string_view currentSpace);

enum class Kind { address, tab, command, bookmark, history };

struct Item {
    Kind kind = Kind::command;
    std::string title;
    std::string detail;
    std::string symbol;
    std::string url;     // address, bookmark and history rows: what to open
    std::size_t tab = 0; // tab rows: TabInfo::ref
    std::string action;  // command rows
};

struct Input {
    std::string_view query;
    std::vector<TabInfo> tabs; // of every window of the same kind, the current tab left out
    std::vector<Command> commands;
    const std::vector<Page>* bookmarks = nullptr;
    // The history store's own search: at most `limit` entries for the query.
    std::function<std::vector<Page>(std::string_view query, std::size_t limit)> history;
    // The typed text's address (none for blank or unusable text), and the web search's.
    std::function<std::optional<std::string>(std::string_view text)> address;
    std::function<std::string(std::string_view query)> searchUrl;
};

// The ranked rows for a query: with a blank query the 8 most recently active tabs; else the
// leading commands, the address row, 5 tabs, the other commands (5 commands in all), 4
// bookmarks and 4 history entries, no page listed twice.
std::vector<Item> search(const Input& input);

// Whether every word of the lower-cased query begins a word (a run of letters and digits)
// of the title.
bool leads(std::string_view query, std::string_view title);

} // namespace zezezir::CommandSearch
