/*
 * Edits and searches an ordered list of bookmarks held in memory. Lookup, removal and duplicate
 * checks all go through page keys rather than raw URL text, so two spellings with one key count as
 * the same page. Nothing here writes to disk or tells observers; the caller does that after a
 * change.
 */
#include "ObletCore/library/BookmarkList.h"

#include "ObletCore/library/PageKey.h"
#include "ObletCore/library/UnicodeText.h"

#include <algorithm>
#include <unordered_set>

namespace oblet {

namespace {

// Splits at spaces only and drops empty pieces, so " a  b " gives "a" and "b", and a text of
// spaces gives no words.
std::vector<std::string> words(std::string_view text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find(' ', at);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        if (end > at) {
            out.emplace_back(text.substr(at, end - at));
        }
        at = end + 1;
    }
    return out;
}

} // namespace

std::optional<std::size_t> BookmarkList::index(std::string_view url) const {
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (PageKey::same(list[i].url, url)) {
            return i;
        }
    }
    return std::nullopt;
}

bool BookmarkList::toggle(std::string_view url, std::string_view title, Date now) {
    if (!contains(url)) {
        list.insert(list.begin(), Bookmark{std::string(url), std::string(title), {}, now});
        return true;
    }
    // Takes out duplicates too; if one stayed, the page would still count as bookmarked after
    // being toggled off.
    remove(url);
    return false;
}

void BookmarkList::remove(std::string_view url) {
    std::erase_if(list, [&](const Bookmark& b) { return PageKey::same(b.url, url); });
}

std::size_t BookmarkList::add(const std::vector<Bookmark>& bookmarks) {
    std::unordered_set<std::string_view> keys;
    keys.reserve(list.size() + bookmarks.size());
    for (const auto& b : list) {
        keys.insert(PageKey::of(b.url));
    }
    std::vector<const Bookmark*> kept;
    for (const auto& b : bookmarks) {
        // The insert fails for a key already in the list or met earlier in the batch, so one test
        // covers both kinds of duplicate and the first of the batch wins.
        if (keys.insert(PageKey::of(b.url)).second) {
            kept.push_back(&b);
        }
    }
    // `keys` views into `list`; appending may reallocate, so only now.
    list.reserve(list.size() + kept.size());
    for (const auto* b : kept) {
        list.push_back(*b);
    }
    return kept.size();
}

void BookmarkList::restore(const Bookmark& bookmark, std::ptrdiff_t at) {
    if (contains(bookmark.url)) {
        return;
    }
    // With three items, 9 becomes 3 (append) and -1 becomes 0, so the iterator below stays in
    // range.
    auto clamped = std::clamp<std::ptrdiff_t>(at, 0, static_cast<std::ptrdiff_t>(list.size()));
    list.insert(list.begin() + clamped, bookmark);
}

bool BookmarkList::update(std::string_view url, std::string_view newURL, std::string_view title) {
    auto found = index(url);
    if (!found) {
        return false;
    }
    auto other = index(newURL);
    // Finding the item itself is fine: that happens when only the title changes or the new URL has
    // the same page key.
    if (other && *other != *found) {
        return false;
    }
    list[*found].url = std::string(newURL);
    list[*found].title = std::string(title);
    return true;
}

void BookmarkList::move(std::ptrdiff_t from, std::ptrdiff_t to) {
    auto count = static_cast<std::ptrdiff_t>(list.size());
    if (from < 0 || from >= count || to < 0 || to >= count || from == to) {
        return;
    }
    Bookmark item = std::move(list[from]);
    list.erase(list.begin() + from);
    // The index counts in the list after the erase, which makes the item end at `to` in both
    // directions: moving 0 to 2 in A B C D leaves B C D, then B C A D.
    list.insert(list.begin() + to, std::move(item));
}

std::vector<Bookmark> BookmarkList::search(std::string_view query, std::size_t limit) const {
    auto wanted = words(UnicodeText::lower(query));
    std::vector<Bookmark> out;
    if (wanted.empty()) {
        return out;
    }
    for (const auto& b : list) {
        if (out.size() >= limit) {
            break;
        }
        // The words hold no space, so the one between URL and title keeps a word from matching
        // across the two.
        std::string haystack = UnicodeText::lower(b.url + " " + b.title);
        bool all = std::all_of(wanted.begin(), wanted.end(), [&](const std::string& w) {
            return haystack.find(w) != std::string::npos;
        });
        if (all) {
            out.push_back(b);
        }
    }
    return out;
}

} // namespace oblet
