#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace oblet::RuleConverter {

// The syntax of a filter list: a hosts file, or Adblock filter syntax.
enum class Format { hosts, abp };

// "hosts" / "abp".
std::string_view formatName(Format format);
// None for any other text.
std::optional<Format> formatFromName(std::string_view name);

// What one conversion kept and dropped.
struct Stats {
    std::int64_t lines = 0;           // hosts: usable host lines; abp: rule lines
    std::int64_t blockRules = 0;      // hosts: one per distinct host
    std::int64_t exceptionRules = 0;  // "@@" rules
    std::int64_t cssSelectors = 0;    // element-hiding selectors kept
    std::int64_t cssRules = 0;        // css-display-none rules after grouping
    std::int64_t skippedOptions = 0;  // network rules with an option WebKit can't express
    std::int64_t skippedPatterns = 0; // network rules with a pattern WebKit can't express
    std::int64_t skippedCosmetic = 0; // element-hiding lines dropped
    // Rules left out because WebKit refuses a whole list over kMaxRules rules.
    std::int64_t skippedOverLimit = 0;
    std::int64_t badFilters = 0;  // "$badfilter" lines, each switching a filter off
    std::int64_t switchedOff = 0; // filters a "$badfilter" line (of any list) switched off
    std::int64_t totalRules = 0;  // rules in the output array

    // What a list's state reports as skipped.
    std::int64_t skipped() const {
        return skippedOptions + skippedPatterns + skippedCosmetic + skippedOverLimit;
    }
    bool operator==(const Stats&) const = default;
};

void to_json(nlohmann::json& j, const Stats& stats);
void from_json(const nlohmann::json& j, Stats& stats);

// WebKit refuses to compile a content-rule list with more rules than this.
inline constexpr std::size_t kMaxRules = 150000;
// Element-hiding selectors that share one rule: fewer, larger rules make WebKit's style
// sheet of generic hiding cheaper on each page (a bad selector still never joins a group,
// see CssSelector).
inline constexpr std::size_t kSelectorsPerRule = 2000;

// Network filters as a "$badfilter" line names them (see badFilters()).
using FilterKeys = std::set<std::string, std::less<>>;

struct Conversion {
    std::string json; // a JSON array of WebKit content-blocker rules, one object per rule
    Stats stats;
    FilterKeys badFilters; // what the list's own "$badfilter" lines switch off
};

// Converts the text of one filter list. Never fails: whatever WebKit could not take
// is dropped and counted, so the result always compiles; malformed text gives "[]".
// Rules come as the unconditional generic element hiding, the ignore-previous-rules of
// the "generichide" sites (written action first; there whenever the list has such
// sites, for the other lists' sake), blocks, the other element hiding, exceptions, then
// "$important" blocks (written action first), so that no exception undoes those.
// A filter in `switchedOff` or named by one of the list's own "$badfilter" lines is
// left out.
Conversion convert(std::string_view text, Format format, const FilterKeys& switchedOff = {});

// The filters an Adblock list's "$badfilter" lines switch off, each as "@@" for an
// exception, its pattern, "$" and its options (names in lower case, "badfilter" left
// out) sorted, so that their order does not matter; empty for a hosts list.
FilterKeys badFilters(std::string_view text, Format format);

// Goes up whenever convert() writes other rules for the same text, so that lists
// converted by an earlier build are converted again from their saved text.
inline constexpr int kVersion = 5;

// The url-filter for an Adblock pattern; none for a regular-expression filter or a
// pattern that WebKit's url-filter subset can't express.
std::optional<std::string> regexFromPattern(std::string_view pattern);

// A domain as WebKit's if-domain wants it: lower-case ASCII, international names in
// punycode (RFC 3492); none when it is not a host name.
std::optional<std::string> asciiDomain(std::string_view domain);

// JSON string literal of `s` (RFC 8259, 7), non-ASCII kept as raw UTF-8.
std::string jsonString(std::string_view s);

} // namespace oblet::RuleConverter
