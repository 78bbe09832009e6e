#pragma once

#include "ObletCore/library/Bookmark.h"
#include "ObletCore/library/LibraryDate.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace oblet {

// The ordered bookmarks and every rule for changing them. An item matches a URL when
// their page keys are equal (an item with an empty URL matches nothing).
class BookmarkList final {
public:
    BookmarkList() = default;
    // Keeps the items as given, duplicates included.
    explicit BookmarkList(std::vector<Bookmark> items) : list(std::move(items)) {}

    const std::vector<Bookmark>& items() const { return list; }
    bool operator==(const BookmarkList&) const = default;

    // The first matching item; none when no item matches.
    std::optional<std::size_t> index(std::string_view url) const;
    bool contains(std::string_view url) const { return index(url).has_value(); }

    // Adds a bookmark at the front and returns true, or, when the page is bookmarked,
    // removes every matching item and returns false.
    bool toggle(std::string_view url, std::string_view title, Date now = LibraryDate::now());
    void remove(std::string_view url);
    // Appends the bookmarks whose page is neither in the list nor earlier in the batch;
    // returns how many were appended.
    std::size_t add(const std::vector<Bookmark>& bookmarks);
    // Undo of a removal: inserts at `index` clamped to the list, unless the page is back.
    void restore(const Bookmark& bookmark, std::ptrdiff_t index);
    // Re-addresses and retitles the first item matching `url`; false when none matches
    // or another item already has the new page.
    bool update(std::string_view url, std::string_view newURL, std::string_view title);
    // Moves an item so it ends at `to`; ignored unless both are valid and differ.
    void move(std::ptrdiff_t from, std::ptrdiff_t to);
    // Items whose lowercased "url title" holds every word of the query; at most `limit`.
    std::vector<Bookmark> search(std::string_view query, std::size_t limit) const;

    // The Netscape bookmark file of the items, flat, in list order.
    std::string exportHTML() const;
    // The bookmarks of a Netscape bookmark file in file order, each stamped `now`, with
    // the folder path it sits in. Never fails: unrecognised text yields nothing.
    static std::vector<Bookmark> parseHTML(std::string_view html, Date now = LibraryDate::now());

private:
    std::vector<Bookmark> list;
};

} // namespace oblet
