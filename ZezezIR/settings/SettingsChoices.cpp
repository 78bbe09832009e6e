/*
 * Turns stored preference values and filter list states into what a settings form shows: pop-up
 * items with the one to select, and short texts. String preferences go through named(), which
 * falls back to an existing item for an unknown value. Integer preferences are first brought into
 * range, then go through numbered(), which adds an item for a value the table lacks. Each item
 * carries its title and the value to store, so a caller can turn a selected index straight back
 * into a preference value. Nothing here writes a preference or keeps state between calls.
 */
#include "ZezezIR/settings/SettingsChoices.h"

#include "ObletCore/library/AutoArchive.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <sstream>
#include <stdexcept>
#include <string_view>

namespace zezezir::SettingsChoices {

namespace {

// The title is only shown; the value is matched against the stored string and handed back in the
// item, so changing a value here orphans preferences already saved with it.
struct Named {
    const char* title;
    const char* value;
};

constexpr std::array<Named, 6> kEngines = {{{"Google", "google"},
                                            {"DuckDuckGo", "duckduckgo"},
                                            {"Bing", "bing"},
                                            {"Brave Search", "brave"},
                                            {"Startpage", "startpage"},
                                            {"Ecosia", "ecosia"}}};
constexpr std::array<Named, 2> kLayouts = {
    {{"Along the top", "top"}, {"In a sidebar, like Arc", "sidebar"}}};
constexpr std::array<Named, 3> kQualities = {
    {{"Ask each time", "ask"}, {"Best", "best"}, {"Smallest", "smallest"}}};
// Must stay in ascending order, as must kSpeeds: numbered() finds the place for an extra value by
// binary search.
constexpr std::array<std::int64_t, 5> kConnections = {1, 2, 4, 8, 16};
constexpr std::array<std::int64_t, 7> kSpeeds = {0, 256, 512, 1024, 2048, 5120, 10240};

// Selects the item whose value is `stored`; an unknown value selects `fallback`, the item
// the owner of the preference uses for it.
template <std::size_t N>
Menu named(const std::array<Named, N>& table, const std::string& stored,
           std::string_view fallback) {
    Menu menu;
    // Stays 0 when the fallback is not in the table either, so the first item is then selected.
    std::size_t fallbackIndex = 0;
    bool found = false;
    for (const auto& entry : table) {
        if (entry.value == stored) {
            // The entry is not appended yet, so the current size is the index it is about to get.
            menu.selected = menu.items.size();
            found = true;
        }
        if (entry.value == fallback) {
            fallbackIndex = menu.items.size();
        }
        menu.items.push_back({entry.title, entry.value});
    }
    // The stored value wins over the fallback. For example, "other" with the fallback "google"
    // selects index 0 of kEngines, while "bing" selects index 2.
    if (!found) {
        menu.selected = fallbackIndex;
    }
    return menu;
}

// The items of `table` in order, with `value` added in its place when the table lacks it.
template <typename Table, typename Title>
Menu numbered(const Table& table, std::int64_t value, Title title) {
    std::vector<std::int64_t> values(table.begin(), table.end());
    if (std::find(values.begin(), values.end(), value) == values.end()) {
        // A speed of 3000 goes between 2048 and 5120 and is selected at index 5.
        values.insert(std::upper_bound(values.begin(), values.end(), value), value);
    }
    Menu menu;
    for (std::int64_t v : values) {
        if (v == value) {
            menu.selected = menu.items.size();
        }
        menu.items.push_back({title(v), v});
    }
    return menu;
}

} // namespace

Menu searchEngines(const std::optional<std::string>& stored) {
    // With no value at all the engine is DuckDuckGo; an unknown one searches with Google.
    return named(kEngines, stored.value_or("duckduckgo"), "google");
}

Menu tabLayouts(const std::optional<std::string>& stored) {
    return named(kLayouts, stored.value_or("top"), "top");
}

Menu qualities(const std::optional<std::string>& stored) {
    return named(kQualities, stored.value_or("ask"), "ask");
}

Menu archiveDelays(std::int64_t hours) {
    // A negative delay becomes 0 before the lookup, so it shares the "Never" item instead of
    // adding a second one.
    return numbered(oblet::AutoArchive::kChoices, std::max<std::int64_t>(hours, 0), archiveTitle);
}

Menu connections(std::int64_t connections) {
    // 0 becomes 1 and 40 becomes 16, both in the table; 3 is kept and gets its own item between 2
    // and 4.
    return numbered(kConnections, std::clamp<std::int64_t>(connections, 1, 16),
                    [](std::int64_t n) { return std::to_string(n); });
}

Menu speedLimits(std::int64_t kilobytesPerSecond) {
    return numbered(kSpeeds, std::max<std::int64_t>(kilobytesPerSecond, 0), speedTitle);
}

std::string archiveTitle(std::int64_t hours) {
    if (hours <= 0) {
        return "Never";
    }
    // Up to 47 the hours are written out; from 48 on, whole days are used, so 48 gives "2 days".
    if (hours > 47) {
        return std::to_string(hours / 24) + " days";
    }
    return std::to_string(hours) + " hours";
}

std::string speedTitle(std::int64_t kilobytesPerSecond) {
    if (kilobytesPerSecond <= 0) {
        return "No limit";
    }
    // Only exact multiples are shortened: 2048 gives "2 MB/s", but 1536 stays "1536 KB/s".
    if (kilobytesPerSecond % 1024 == 0) {
        return std::to_string(kilobytesPerSecond / 1024) + " MB/s";
    }
    return std::to_string(kilobytesPerSecond) + " KB/s";
}

std::string folderTitle(const std::string& path, const std::string& home) {
    std::string root = home;
    // Trailing slashes are dropped so that the comparisons below can add exactly one; a lone "/"
    // is kept.
    while (root.size() > 1 && root.back() == '/') {
        root.pop_back();
    }
    // With an empty root, the prefix test would match every absolute path and put "~" before it.
    if (root.empty() || root == "/") {
        return path;
    }
    if (path == root) {
        return "~";
    }
    // The added slash limits the match to whole folder names: with the home "/home/me",
    // "/home/media" is left alone and "/home/me/Music" becomes "~/Music".
    if (path.starts_with(root + "/")) {
        return "~" + path.substr(root.size());
    }
    return path;
}

std::string grouped(std::int64_t number, const std::locale& locale) {
    std::ostringstream out;
    // The locale is set on this stream alone, so the program's global locale is not touched.
    out.imbue(locale);
    out << number;
    return out.str();
}

std::locale userLocale() {
    // The constructor throws when the environment names a locale the system does not have.
    try {
        return std::locale("");
    } catch (const std::runtime_error&) {
        return std::locale::classic();
    }
}

std::string listTitle(const oblet::FilterLists::Source& list,
                      const std::optional<oblet::FilterLists::State>& state,
                      const std::locale& locale) {
    std::string title = list.name;
    if (state && state->rules >= 1) {
        title += "  (" + grouped(state->rules, locale) + " rules)";
    }
    // Independent of the count above, so a list that has rules and failed its last refresh shows
    // both. The second character asks for the plain text form of the warning sign, not the emoji.
    if (state && state->error) {
        title += "  \u26A0\uFE0E " + *state->error;
    }
    return title;
}

bool listOn(const oblet::FilterLists::Source& list,
            const std::optional<oblet::FilterLists::State>& state) {
    // A state overrides the built-in default in both directions.
    return state ? state->enabled : list.builtIn;
}

std::string versionText(const std::string& version, std::optional<std::int64_t> build,
                        std::optional<oblet::Date> checked) {
    std::string text = "Version " + version;
    if (build) {
        text += " (build " + std::to_string(*build) + ")";
    }
    if (checked) {
        const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(checked->time_since_epoch()).count();
        GDateTime* at = g_date_time_new_from_unix_local(seconds);
        // GLib returns null for a time it cannot represent; the text then ends without the check
        // time. The date and the formatted string are both owned here and must be released.
        if (at) {
            gchar* written = g_date_time_format(at, "%b %-d, %Y, %H:%M");
            if (written) {
                text += std::string(" · checked ") + written;
                g_free(written);
            }
            g_date_time_unref(at);
        }
    }
    return text;
}

} // namespace zezezir::SettingsChoices
