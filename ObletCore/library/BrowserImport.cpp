/*
 * Reads bookmarks, history and sidebar tabs from other browsers' folders and hands them to the
 * stores. available() narrows candidates() to the sources with something to read, and run() works
 * through one of them: the JSON bookmarks and the SQLite history of each profile, then the sidebar
 * file. The readers return plain lists and answer missing or malformed files with an empty one, so
 * a bad file doesn't stop the rest. History is merged profile by profile, while bookmarks gather
 * in one list that is added at the end.
 */
#include "ObletCore/library/BrowserImport.h"

#include "ObletCore/base/ClockTime.h"
#include "ObletCore/library/Bookmarks.h"
#include "ObletCore/library/History.h"

#include <glib.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <memory>
#include <unordered_map>
#include <unordered_set>

namespace oblet::BrowserImport {

namespace {

using nlohmann::json;

// Microseconds between 1601-01-01 and 1970-01-01.
constexpr std::int64_t kEpochGap = 11644473600LL * 1000000;

// Gives the root only when it is an object, so callers can go straight to find(). A missing file,
// a read error and bad JSON all give none.
std::optional<json> readJSON(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        return std::nullopt;
    }
    // The false makes a syntax error come back as a discarded value instead of an exception.
    auto parsed = json::parse(bytes, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        return std::nullopt;
    }
    return parsed;
}

// The pointer leads into `object` and is valid only while that JSON lives unchanged. A missing key
// or a value of another type gives null.
const std::string* textAt(const json& object, const char* key) {
    if (!object.is_object()) {
        return nullptr;
    }
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

// Accepts null, so a textAt() result can be passed in unchecked.
bool isWeb(const std::string* url) {
    return url && url->starts_with("http");
}

std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        out += (i > 0 ? "/" : "") + parts[i];
    }
    return out;
}

// Deletes the file when it goes out of scope, whatever happened in between.
struct RemovedAtEnd {
    std::filesystem::path path;
    // The error_code form doesn't throw, and a file that was never created is no error, so the
    // guard can be set up before the file exists.
    ~RemovedAtEnd() {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
};

std::string uuid() {
    gchar* text = g_uuid_string_random();
    std::string out(text);
    g_free(text);
    return out;
}

} // namespace

std::vector<Source> candidates(const std::filesystem::path& configDir) {
    return {{"Arc", configDir / "Arc", true},
            {"Chrome", configDir / "google-chrome", false},
            {"Chromium", configDir / "chromium", false}};
}

std::vector<Source> available(const std::filesystem::path& configDir) {
    std::vector<Source> out;
    for (auto& source : candidates(configDir)) {
        std::error_code error;
        // With the sidebar file present the profiles aren't looked at: the source counts even
        // without any.
        const bool sidebar = source.hasSidebar &&
                             std::filesystem::exists(source.dir / "StorableSidebar.json", error);
        if (sidebar || !profiles(profilesDir(source)).empty()) {
            out.push_back(std::move(source));
        }
    }
    return out;
}

std::filesystem::path profilesDir(const Source& source) {
    return source.hasSidebar ? source.dir / "User Data" : source.dir;
}

std::vector<std::filesystem::path> profiles(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> out;
    std::error_code error;
    std::filesystem::directory_iterator entries(dir, error);
    if (error) {
        return out;
    }
    for (const auto& entry : entries) {
        const std::string name = entry.path().filename().string();
        // The blank after "Profile" is part of the test: "Profile 1" passes, "Profiles" doesn't.
        if (name != "Default" && !name.starts_with("Profile ")) {
            continue;
        }
        std::error_code ignored;
        if (std::filesystem::is_regular_file(entry.path() / "Bookmarks", ignored) ||
            std::filesystem::is_regular_file(entry.path() / "History", ignored)) {
            out.push_back(entry.path());
        }
    }
    return out;
}

// Shifts the count from 1601 to 1970. For example 13000000000000000 less the gap of
// 11644473600000000 leaves 1355526400000000 microseconds, a moment in December 2012.
std::optional<Date> chromiumTime(std::int64_t microseconds) {
    std::int64_t unix = 0;
    // Values near the 64-bit minimum would overflow in the subtraction, which is undefined for
    // signed numbers.
    if (__builtin_sub_overflow(microseconds, kEpochGap, &unix)) {
        return std::nullopt;
    }
    // Refused rather than clamped: the import then takes the time of the import.
    constexpr std::int64_t kLimit =
        std::chrono::duration_cast<std::chrono::microseconds>(ClockTime::kLimit).count();
    if (unix > kLimit || unix < -kLimit) {
        return std::nullopt;
    }
    return Date(std::chrono::duration_cast<Date::duration>(std::chrono::microseconds(unix)));
}

std::optional<Date> chromiumTime(std::string_view text) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character that doesn't fit, so the end is compared too:
    // "123abc" is refused, not read as 123.
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return chromiumTime(value);
}

std::vector<Bookmark> chromiumBookmarks(const std::filesystem::path& file,
                                        const std::string& prefix, Date now) {
    std::vector<Bookmark> out;
    const auto root = readJSON(file);
    if (!root) {
        return out;
    }
    const auto roots = root->find("roots");
    if (roots == root->end() || !roots->is_object()) {
        return out;
    }
    // Depth first, children in order, on a stack of our own: a deep file can't exhaust
    // the thread's stack. Folder paths are chains of (parent, name), joined per link.
    std::vector<std::pair<std::size_t, std::string>> folders = {{0, prefix}};
    // Walks from a folder up to entry 0, the prefix, and reverses the names. With entries {0,
    // "Chrome"}, {0, "bar"} and {1, "News"}, folder 2 collects News, bar, Chrome and gives
    // "Chrome/bar/News". A parent is stored before its children, so the index falls with every
    // step and the walk ends.
    auto pathOf = [&](std::size_t folder) {
        std::vector<std::string> names;
        for (std::size_t at = folder;; at = folders[at].first) {
            names.push_back(folders[at].second);
            if (at == 0) {
                break;
            }
        }
        std::reverse(names.begin(), names.end());
        return joined(names);
    };
    struct Visit {
        // Points into `root`, which stays unchanged until the function returns.
        const json* node;
        std::size_t folder;
    };
    std::vector<Visit> stack;
    // Pushed backwards, because the last one pushed is visited first. Entries that aren't objects
    // hold no bookmarks and are left out.
    for (auto it = roots->rbegin(); it != roots->rend(); ++it) {
        if (it->is_object()) {
            stack.push_back({&*it, 0});
        }
    }
    while (!stack.empty()) {
        // Copied before the pop, which destroys the element on the stack.
        const Visit visit = stack.back();
        stack.pop_back();
        const json& node = *visit.node;
        const std::string* type = textAt(node, "type");
        if (type && *type == "url") {
            const std::string* url = textAt(node, "url");
            if (isWeb(url)) {
                const std::string* name = textAt(node, "name");
                const std::string* added = textAt(node, "date_added");
                auto date = added ? chromiumTime(*added) : std::nullopt;
                // A link without a name is titled with its address, and one without a readable
                // date gets the time of the import.
                out.push_back(
                    {*url, name ? *name : *url, pathOf(visit.folder), date.value_or(now)});
            }
        }
        const auto children = node.find("children");
        // The children are taken all or none: a single one that isn't an object leaves out the
        // whole list.
        if (children == node.end() || !children->is_array() ||
            !std::all_of(children->begin(), children->end(),
                         [](const json& child) { return child.is_object(); })) {
            continue;
        }
        // Only a "folder" node adds a part to the path. Children of a node of another type are
        // filed where that node itself lies.
        std::size_t folder = visit.folder;
        if (type && *type == "folder") {
            const std::string* name = textAt(node, "name");
            folders.emplace_back(visit.folder, name ? *name : std::string());
            folder = folders.size() - 1;
        }
        for (auto it = children->rbegin(); it != children->rend(); ++it) {
            stack.push_back({&*it, folder});
        }
    }
    return out;
}

// Works in two passes: the first indexes Spaces and items of all containers by id, the second
// files each tab by climbing its parents. The index must be complete first, since a parent may
// come later in the file than its child.
std::vector<Bookmark> arcSidebar(const std::filesystem::path& file, Date now) {
    std::vector<Bookmark> out;
    const auto root = readJSON(file);
    if (!root) {
        return out;
    }
    const auto sidebar = root->find("sidebar");
    if (sidebar == root->end() || !sidebar->is_object()) {
        return out;
    }
    const auto containers = sidebar->find("containers");
    if (containers == sidebar->end() || !containers->is_array()) {
        return out;
    }
    std::unordered_map<std::string, std::string> spaces; // container id -> Space title
    // The pointers lead into `root`, which outlives the map.
    std::unordered_map<std::string, const json*> items;
    std::vector<std::string> order; // item ids in the order first met
    for (const auto& container : *containers) {
        for (const char* key : {"items", "spaces"}) {
            if (!container.is_object() || !container.contains(key) || !container[key].is_array()) {
                continue;
            }
            for (const auto& object : container[key]) {
                const std::string* id = textAt(object, "id");
                if (!id) {
                    continue;
                }
                // What marks a Space is its "containerIDs" array, whichever of the two lists it
                // stands in. Each id in the array leads to the Space's title, so a climb that
                // reaches any of them ends there.
                const auto containerIDs = object.find("containerIDs");
                if (containerIDs != object.end() && containerIDs->is_array()) {
                    const std::string* title = textAt(object, "title");
                    for (const auto& member : *containerIDs) {
                        if (member.is_string()) {
                            spaces[member.get<std::string>()] = title ? *title : "Space";
                        }
                    }
                } else if (items.insert_or_assign(*id, &object).second) {
                    // Only a new id is appended. A repeated id replaces the object but keeps its
                    // first place, so a tab comes out once.
                    order.push_back(*id);
                }
            }
        }
    }
    for (const auto& id : order) {
        const json& item = *items.at(id);
        const json* tab = nullptr;
        if (auto data = item.find("data"); data != item.end() && data->is_object()) {
            if (auto found = data->find("tab"); found != data->end() && found->is_object()) {
                tab = &*found;
            }
        }
        // Items without a tab, such as folders, end here as bookmarks but stay in `items` as
        // parents for the climb.
        const std::string* url = tab ? textAt(*tab, "savedURL") : nullptr;
        if (!isWeb(url)) {
            continue;
        }
        // Climb the parents to a Space; a chain that loops or breaks ends in "Arc".
        std::vector<std::string> folders;
        std::string space = "Arc";
        // Starts with the tab's own id, so a chain that leads back to the tab is caught as well.
        std::unordered_set<std::string> seen{id};
        const std::string* parent = textAt(item, "parentID");
        while (parent) {
            if (auto named = spaces.find(*parent); named != spaces.end()) {
                space = named->second;
                break;
            }
            auto up = items.find(*parent);
            // The insert fails for a parent already visited, which ends a loop. Folder names
            // gathered up to then are kept, as in "Arc/Arc/Docs".
            if (up == items.end() || !seen.insert(*parent).second) {
                break;
            }
            const std::string* title = textAt(*up->second, "title");
            if (title && !title->empty()) {
                // Added at the front, because the climb goes from the inside out: a tab in "Docs"
                // inside "Projects" in the Space "Work" ends up under "Arc/Work/Projects/Docs".
                // Untitled parents add no part.
                folders.insert(folders.begin(), *title);
            }
            parent = textAt(*up->second, "parentID");
        }
        const std::string* title = textAt(item, "title");
        const std::string* saved = textAt(*tab, "savedTitle");
        std::vector<std::string> path = {"Arc", space};
        path.insert(path.end(), folders.begin(), folders.end());
        out.push_back({*url,
                       title && !title->empty() ? *title
                       : saved                  ? *saved
                                                : *url,
                       joined(path), now});
    }
    return out;
}

std::vector<HistoryEntry> chromiumHistory(const std::filesystem::path& file,
                                          const std::filesystem::path& tempDir, Date now) {
    std::vector<HistoryEntry> out;
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error)) {
        return out;
    }
    // The other browser may be running: its live database is never opened, only a copy.
    const RemovedAtEnd copy{tempDir / ("zezezir-import-" + uuid() + ".db")};
    if (!std::filesystem::copy_file(file, copy.path, error)) {
        return out;
    }
    sqlite3* opened = nullptr;
    const int status = sqlite3_open_v2(copy.path.c_str(), &opened, SQLITE_OPEN_READONLY, nullptr);
    // Wrapped before the status is checked, since SQLite can hand out a handle even when opening
    // fails, and that one must be closed as well.
    const std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(opened, sqlite3_close);
    if (status != SQLITE_OK) {
        return out;
    }
    sqlite3_stmt* prepared = nullptr;
    if (sqlite3_prepare_v2(db.get(), kHistoryQuery, -1, &prepared, nullptr) != SQLITE_OK) {
        sqlite3_finalize(prepared);
        return out;
    }
    // Declared after `db` and so finalized before it is closed: sqlite3_close refuses to close a
    // connection that still has statements.
    const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> query(prepared, sqlite3_finalize);
    auto text = [&](int column) -> std::optional<std::string> {
        const auto* bytes = sqlite3_column_text(query.get(), column);
        if (!bytes) {
            return std::nullopt;
        }
        // Copied, because SQLite's text is valid only until the next step. The length is asked for
        // after the text, so it counts the bytes of that same UTF-8 form.
        return std::string(reinterpret_cast<const char*>(bytes),
                           std::size_t(sqlite3_column_bytes(query.get(), column)));
    };
    // Any result but a row ends the loop, an error included; the rows read until then are kept.
    while (sqlite3_step(query.get()) == SQLITE_ROW) {
        auto url = text(0);
        if (!url || !url->starts_with("http")) {
            continue;
        }
        auto title = text(1);
        const auto visits = sqlite3_column_int64(query.get(), 2);
        const auto last = chromiumTime(std::int64_t(sqlite3_column_int64(query.get(), 3)));
        // A page without a title shows its address, a visit count below 1 becomes 1, and an
        // unusable time becomes `now`.
        out.push_back({*url, title ? std::move(*title) : *url, std::max<std::int64_t>(visits, 1),
                       last.value_or(now)});
    }
    return out;
}

Result run(const Source& source, Bookmarks& bookmarks, History& history,
           const std::filesystem::path& tempDir, Date now) {
    Result result;
    // One batch in the order the profiles and the sidebar give them: what separate adds
    // would have kept, in one write whose failure the user is told of.
    std::vector<Bookmark> found;
    for (const auto& profile : profiles(profilesDir(source))) {
        auto profileBookmarks = chromiumBookmarks(profile / "Bookmarks", source.name, now);
        result.bookmarks += profileBookmarks.size();
        found.insert(found.end(), std::make_move_iterator(profileBookmarks.begin()),
                     std::make_move_iterator(profileBookmarks.end()));
        const auto visited = chromiumHistory(profile / "History", tempDir, now);
        // Merged before the bookmarks are added, so `unsaved` speaks of the bookmarks only.
        history.merge(visited);
        result.history += visited.size();
    }
    // A missing sidebar file gives an empty list and leaves the count at 0.
    if (source.hasSidebar) {
        auto pinned = arcSidebar(source.dir / "StorableSidebar.json", now);
        result.pinned = pinned.size();
        found.insert(found.end(), std::make_move_iterator(pinned.begin()),
                     std::make_move_iterator(pinned.end()));
    }
    result.unsaved = bookmarks.add(found);
    return result;
}

} // namespace oblet::BrowserImport
