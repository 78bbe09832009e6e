/*
 * Joins the bookmark list to its file and its observers. Each mutator changes the list in memory
 * first, then ends in one of two ways: changed() hands the list to a delayed save, while written()
 * saves at once and puts back the copy taken before the change if that fails. Both post the
 * notification last, when the list has its final content.
 */
#include "ObletCore/library/Bookmarks.h"

namespace oblet {

Bookmarks& Bookmarks::shared() {
    static Bookmarks instance(supportDir() / kFileName, postToMainContext());
    return instance;
}

Bookmarks::Bookmarks(std::filesystem::path path, Post post, StoreFile::Scheduler scheduler)
    : file(std::move(path), std::move(scheduler)), bookmarks(file.load()), hub(std::move(post)) {}

void Bookmarks::changed() {
    file.save(bookmarks.items());
    hub.post(kChanged);
}

// `before` must be copied ahead of the edit, since the list already holds the new state here.
std::error_code Bookmarks::written(BookmarkList before) {
    auto failed = file.saveNow(bookmarks.items());
    if (failed) {
        bookmarks = std::move(before);
        // The failed write took the place of any waiting save: earlier changes get theirs
        // back.
        file.save(bookmarks.items());
    }
    hub.post(kChanged);
    return failed;
}

std::error_code Bookmarks::add(const std::vector<Bookmark>& added) {
    BookmarkList before = bookmarks;
    bookmarks.add(added);
    return written(std::move(before));
}

Result<bool, std::error_code> Bookmarks::toggle(std::string_view url, std::string_view title) {
    BookmarkList before = bookmarks;
    const bool added = bookmarks.toggle(url, title);
    if (auto failed = written(std::move(before))) {
        return failed;
    }
    return added;
}

Result<bool, std::error_code> Bookmarks::update(std::string_view url, std::string_view newURL,
                                                std::string_view title) {
    BookmarkList before = bookmarks;
    if (!bookmarks.update(url, newURL, title)) {
        // A refused edit still takes this path, so observers are notified for it as well.
        changed();
        return false;
    }
    if (auto failed = written(std::move(before))) {
        return failed;
    }
    return true;
}

void Bookmarks::remove(std::string_view url) {
    bookmarks.remove(url);
    changed();
}

void Bookmarks::move(std::ptrdiff_t from, std::ptrdiff_t to) {
    bookmarks.move(from, to);
    changed();
}

void Bookmarks::restore(const Bookmark& bookmark, std::ptrdiff_t index) {
    bookmarks.restore(bookmark, index);
    changed();
}

} // namespace oblet
