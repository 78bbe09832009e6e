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

void Bookmarks::add(const std::vector<Bookmark>& added) {
    bookmarks.add(added);
    changed();
}

bool Bookmarks::toggle(std::string_view url, std::string_view title) {
    bool added = bookmarks.toggle(url, title);
    changed();
    return added;
}

bool Bookmarks::update(std::string_view url, std::string_view newURL, std::string_view title) {
    bool done = bookmarks.update(url, newURL, title);
    changed();
    return done;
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
