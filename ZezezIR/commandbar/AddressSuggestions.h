#pragma once

#include "ZezezIR/commandbar/CommandSearch.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zezezir::AddressSuggestions {

// One row of the address field's list.
struct Suggestion {
    std::string title;
    std::string detail;
    std::string url;
    std::string symbol;
    std::optional<std::size_t> tab; // the open tab to switch to (TabInfo::ref)
};

struct Input {
    std::string_view text;                    // as typed
    std::optional<std::string> currentURL;    // the current tab's address
    std::vector<CommandSearch::TabInfo> tabs; // the window's other tabs, in window order
    const std::vector<CommandSearch::Page>* bookmarks = nullptr;
    std::function<std::vector<CommandSearch::Page>(std::string_view text, std::size_t limit)>
        history;
};

// 3 when the bare lower-cased address begins with the prepared query, 2 when the title or
// one of its words does, 1 when a query of two or more characters occurs anywhere, else 0.
// Unlike the library's score, scattered words of a longer query don't count.
int score(std::string_view query, std::string_view title, std::string_view url);

// At most 3 web tabs, 5 bookmarks and 4 history entries for the typed text; nothing for
// blank text or a bare scheme or "www."; never the current page.
std::vector<Suggestion> matching(const Input& input);

// A URL's host less a leading "www."; the bare form of the text when it has none.
std::string host(std::string_view url);

} // namespace zezezir::AddressSuggestions
