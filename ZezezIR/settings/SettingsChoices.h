#pragma once

#include "ObletCore/adblock/FilterLists.h"
#include "ObletCore/library/LibraryDate.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <locale>
#include <optional>
#include <string>
#include <vector>

namespace zezezir {

// What the settings window shows, without widgets: the items of each pop-up with the one
// to select for a stored value, and the texts made from preferences and list states.
namespace SettingsChoices {

struct Item {
    std::string title;
    nlohmann::json value; // what the preference stores when the item is chosen
    bool operator==(const Item&) const = default;
};

// A pop-up's items and the index of the selected one.
struct Menu {
    std::vector<Item> items;
    std::size_t selected = 0;
};

// A stored value that is not among the items never shows as another item: string values
// select the item their owner falls back to, numbers outside a table become an item of
// their own, in order, so the pop-up always shows the value in force.
Menu searchEngines(const std::optional<std::string>& stored);
Menu tabLayouts(const std::optional<std::string>& stored);
Menu qualities(const std::optional<std::string>& stored);
Menu archiveDelays(std::int64_t hours);            // negative: "Never"
Menu connections(std::int64_t connections);        // brought into 1...16
Menu speedLimits(std::int64_t kilobytesPerSecond); // negative: "No limit"

// "Never", "<days> days" above 47 hours, else "<hours> hours".
std::string archiveTitle(std::int64_t hours);
// "No limit" for 0, "<n> MB/s" for whole megabytes, else "<n> KB/s".
std::string speedTitle(std::int64_t kilobytesPerSecond);

// The path with a leading home folder written "~"; the home folder elsewhere in the path
// stays as it is.
std::string folderTitle(const std::string& path, const std::string& home);

// The number with the locale's digit grouping.
std::string grouped(std::int64_t number, const std::locale& locale);
// The user's locale, else the classic one.
std::locale userLocale();

// A filter list's checkbox title: its name, then "  (<count> rules)" when it has rules and
// "  ⚠︎ <error>" when its last refresh failed.
std::string listTitle(const oblet::FilterLists::Source& list,
                      const std::optional<oblet::FilterLists::State>& state,
                      const std::locale& locale);
// On when its state says so; without a state, when it is built in.
bool listOn(const oblet::FilterLists::Source& list,
            const std::optional<oblet::FilterLists::State>& state);

// "Version <version>[ (build <build>)][ · checked <date and time>]".
std::string versionText(const std::string& version, std::optional<std::int64_t> build,
                        std::optional<oblet::Date> checked);

} // namespace SettingsChoices
} // namespace zezezir
