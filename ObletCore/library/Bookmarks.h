#pragma once

#include "ObletCore/base/MainContext.h"
#include "ObletCore/base/Result.h"
#include "ObletCore/library/BookmarkList.h"
#include "ObletCore/library/JSONFile.h"
#include "ObletCore/library/NotificationHub.h"

#include <cstddef>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

namespace oblet {

// The user's bookmarks, kept in "bookmarks.json". Every operation, also one that
// changes nothing, posts kChanged, which observers get on the owner's loop (the main
// context). Additions and edits, which the user is told of, are written before they
// return; when that write fails they are undone, so the list is what the file holds.
// Removals and moves are saved half a second later. Main thread only.
class Bookmarks final {
public:
    static constexpr std::string_view kChanged = "ZezezIR.bookmarksChanged";
    static constexpr const char* kFileName = "bookmarks.json";

    // The process's bookmarks in the support directory, announced on the main context.
    static Bookmarks& shared();

    // Loads `file`; missing or unreadable gives an empty list.
    Bookmarks(std::filesystem::path file, Post post, StoreFile::Scheduler scheduler = {});

    Bookmarks(const Bookmarks&) = delete;
    Bookmarks& operator=(const Bookmarks&) = delete;

    const BookmarkList& list() const { return bookmarks; }
    NotificationHub& notifications() { return hub; }

    // Appends those whose page is new (an import). The write's error when it failed:
    // none was added then.
    std::error_code add(const std::vector<Bookmark>& added);
    // True when a bookmark was added at the front, false when the page's were removed;
    // the write's error when it failed, the list then as it was.
    Result<bool, std::error_code> toggle(std::string_view url, std::string_view title);
    // False when no bookmark has `url` or another already has `newURL` (nothing changed);
    // the write's error when it failed, the bookmark then as it was.
    Result<bool, std::error_code> update(std::string_view url, std::string_view newURL,
                                         std::string_view title);
    void remove(std::string_view url);
    void move(std::ptrdiff_t from, std::ptrdiff_t to);
    // Undo of a removal: back at `index` (clamped) unless the page is bookmarked again.
    void restore(const Bookmark& bookmark, std::ptrdiff_t index);

    // Posts kChanged without a change here (the import from other browsers).
    void announce() { hub.post(kChanged); }

    // Writes a waiting save at once (quitting).
    void flush() { file.flush(); }

private:
    void changed();
    // Writes the list at once; when that fails, `before` comes back.
    std::error_code written(BookmarkList before);

    JSONFile<Bookmark> file;
    BookmarkList bookmarks;
    NotificationHub hub;
};

} // namespace oblet
