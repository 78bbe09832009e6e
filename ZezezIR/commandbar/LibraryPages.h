#pragma once

#include "ZezezIR/commandbar/CommandSearch.h"

#include <cstddef>
#include <string_view>
#include <vector>

namespace zezezir::LibraryPages {

// The bookmark list's pages, in list order.
std::vector<CommandSearch::Page> bookmarks();
// The history store's search, as pages.
std::vector<CommandSearch::Page> history(std::string_view query, std::size_t limit);

} // namespace zezezir::LibraryPages
