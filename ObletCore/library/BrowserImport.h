#pragma once

#include "ObletCore/library/Bookmark.h"
#include "ObletCore/library/HistoryEntry.h"
#include "ObletCore/library/LibraryDate.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace oblet {

class Bookmarks;
class History;

// Reading other browsers' bookmarks and history without changing their files: Chromium's
// "Bookmarks" (JSON) and "History" (SQLite, read through a private copy) in each profile
// folder, and the sidebar file "StorableSidebar.json" of the sidebar browser, whose tabs
// become bookmarks filed under their Space.
namespace BrowserImport {

// One browser whose data may be imported.
struct Source {
    std::string name;          // "Arc", "Chrome", "Chromium"; also the bookmarks' top folder
    std::filesystem::path dir; // the browser's own folder
    bool hasSidebar = false;   // profiles under "User Data", a sidebar file in `dir`
};

// What one import read from the source (whether or not the stores already held it).
struct Result {
    std::size_t bookmarks = 0; // from the profiles' bookmark files
    std::size_t history = 0;   // from the profiles' history databases
    std::size_t pinned = 0;    // from the sidebar file
    std::error_code unsaved;   // the bookmarks' write failed: none of them were added
};

inline constexpr const char* kHistoryQuery =
    "SELECT url, title, visit_count, last_visit_time FROM urls WHERE hidden = 0 "
    "ORDER BY last_visit_time DESC LIMIT 5000";

// The candidates in the user's configuration folder (XDG), in order: "Arc" in "Arc" (the
// sidebar browser has no Linux version; its folder counts where it was copied in),
// "Chrome" in "google-chrome", "Chromium" in "chromium".
std::vector<Source> candidates(const std::filesystem::path& configDir);
// The candidates with at least one profile ("Arc" also with only its sidebar file).
std::vector<Source> available(const std::filesystem::path& configDir);

// The folders inside `dir` named "Default" or beginning with "Profile " that hold a
// "Bookmarks" or a "History" file, in listing order; none when `dir` can't be read.
std::vector<std::filesystem::path> profiles(const std::filesystem::path& dir);
// Where a source's profiles lie.
std::filesystem::path profilesDir(const Source& source);

// The web links (http and https) of a Chromium bookmark file, filed under
// "<prefix>/<root folder>/<folders>"; none when the file is missing or malformed.
std::vector<Bookmark> chromiumBookmarks(const std::filesystem::path& file,
                                        const std::string& prefix, Date now);

// The newest 5,000 visible web pages of a Chromium history database, newest first,
// read from a copy in `tempDir` that is deleted again in every case; none when the file
// is missing or can't be copied, opened or queried.
std::vector<HistoryEntry> chromiumHistory(const std::filesystem::path& file,
                                          const std::filesystem::path& tempDir, Date now);

// The sidebar's tabs as bookmarks filed under "Arc/<Space>/<folders>"; a tab whose
// parent chain reaches no Space (or loops) is filed under "Arc/Arc".
std::vector<Bookmark> arcSidebar(const std::filesystem::path& file, Date now);

// A Chromium time (microseconds since 1601-01-01 UTC, as text or number) as a date; none
// when it is not a whole number or lies outside ClockTime::kEarliest..kLatest.
std::optional<Date> chromiumTime(std::string_view text);
std::optional<Date> chromiumTime(std::int64_t microseconds);

// Imports everything of the source into the stores: each profile's bookmarks (prefix
// the source's name) and history in listing order, then the sidebar's tabs. The bookmarks
// go in together, written at once.
Result run(const Source& source, Bookmarks& bookmarks, History& history,
           const std::filesystem::path& tempDir, Date now);

} // namespace BrowserImport
} // namespace oblet
