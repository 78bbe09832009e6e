/*
 * Copies titles and addresses out of the shared bookmark list and history store into the plain
 * pages that the command search ranks.
 */
#include "ZezezIR/commandbar/LibraryPages.h"

#include "ObletCore/library/Bookmarks.h"
#include "ObletCore/library/History.h"

namespace zezezir::LibraryPages {

std::vector<CommandSearch::Page> bookmarks() {
    std::vector<CommandSearch::Page> pages;
    // The whole list is copied at each call; choosing and limiting happen later, in the search.
    for (const auto& bookmark : oblet::Bookmarks::shared().list().items()) {
        pages.push_back({bookmark.title, bookmark.url});
    }
    return pages;
}

std::vector<CommandSearch::Page> history(std::string_view query, std::size_t limit) {
    std::vector<CommandSearch::Page> pages;
    for (auto& entry : oblet::History::shared().search(query, limit)) {
        pages.push_back({std::move(entry.title), std::move(entry.url)});
    }
    return pages;
}

} // namespace zezezir::LibraryPages
