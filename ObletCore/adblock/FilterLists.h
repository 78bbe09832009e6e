#pragma once

#include "ObletCore/adblock/RuleConverter.h"
#include "ObletCore/base/Result.h"
#include "ObletCore/base/SerialQueue.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace oblet {

// The ad blocker's filter lists: the fixed table of known lists, each list's saved
// state in "lists.json", its text "<id>.txt" and content rules "<id>.json", the set of
// ad hosts, and the fetching and refreshing of lists. Files and installs belong to the
// serial queue "zezezir.filterlists"; the states and the host set may be read from any
// thread.
class FilterLists final {
public:
    using Clock = std::chrono::system_clock;

    struct Source {
        std::string id;                 // names the list's files and its rule list
        std::string name;               // shown to the user
        std::optional<std::string> url; // none: comes only with the application
        RuleConverter::Format format = RuleConverter::Format::hosts;
        bool builtIn = false; // enabled by default
        bool operator==(const Source&) const = default;
    };

    struct State {
        bool enabled = false;
        std::optional<Clock::time_point> updated; // when the files were last written
        std::int64_t rules = 0;                   // content rules of that conversion
        std::int64_t skipped = 0;                 // filters it dropped
        std::optional<std::string> error;         // the last refused or failed refresh
        // RuleConverter::kVersion of the saved rules; 1 for files from before it was kept.
        int converted = RuleConverter::kVersion;
        // The filters the list's "$badfilter" lines switch off, in every enabled list.
        std::vector<std::string> badFilters;
        // A digest of every enabled list's `badFilters` when the rules were written; ""
        // when there were none. Another one converts the list again.
        std::string switchedOff;
        bool operator==(const State&) const = default;
    };

    // Why a refresh or an install failed; `description` is the whole user message.
    struct ListError {
        std::string description;
    };

    struct RuleFile {
        std::string id;
        std::filesystem::path file;
        std::string version; // "<modification time in s since 1970>-<size>"
    };

    // Lists whose refresh is older than this are fetched again.
    static constexpr std::chrono::seconds kMaxAge{604800};
    // A fetched list larger than this is refused.
    static constexpr std::size_t kMaxBytes = 16 * 1024 * 1024;
    // The unified hosts list ("hosts") is refused below this many rules: a truncated
    // or emptied download must not replace a full list.
    static constexpr std::int64_t kMinHostsRules = 10000;

    // The eight known lists, in the order every walk over the lists follows.
    static const std::vector<Source>& known();

    struct Options {
        std::vector<Source> sources = known(); // tests point the URLs at a local server
        std::function<Clock::time_point()> now = [] { return Clock::now(); };
        std::chrono::seconds timeout{60};  // connect, and longest silence of a transfer
        std::string userAgent = "ZezezIR"; // the app sends its pages' agent
    };

    using Ready = std::function<void(std::vector<std::string>)>;

    // Reads "lists.json" in `dir` (created when missing); lists without a state get the
    // default one. Writes nothing.
    FilterLists(std::filesystem::path dir, std::optional<std::filesystem::path> bundledAdhosts);
    FilterLists(std::filesystem::path dir, std::optional<std::filesystem::path> bundledAdhosts,
                Options options);
    // Stops a running refresh at its next transfer step and waits for it.
    ~FilterLists();

    FilterLists(const FilterLists&) = delete;
    FilterLists& operator=(const FilterLists&) = delete;

    // None when the id has no state.
    std::optional<State> state(const std::string& id) const;
    // Saves "lists.json"; fetches, converts and loads nothing.
    void setEnabled(const std::string& id, bool on);
    // The enabled lists, in table order.
    std::vector<Source> enabledSources() const;
    // The "<id>.json" of each enabled list that has one, in table order.
    std::vector<RuleFile> ruleFiles() const;
    // True when the host or one of its parent domains (never a bare top-level label) is
    // in the ad-host set.
    bool isAdHost(std::string_view host) const;

    // On the queue: installs the shipped "adhosts.txt" when it is new, converts again
    // from its saved text every list an older converter wrote or whose rules another set
    // of "$badfilter" lines now switch off (keeping its refresh date), loads the ad
    // hosts, calls `ready` once with the ids just installed or converted, then refreshes
    // stale lists in the background and calls `ready` again (on the queue) when any
    // installed. Returns at once.
    void prepare(Ready ready);

    // Fetches and installs the lists one after another on the calling thread (never
    // the queue), then converts again the other lists whose filters the new "$badfilter"
    // lines switch off or on; returns the ids installed, in request order, then those.
    // Failures are recorded in each list's `error`.
    std::vector<std::string> update(const std::vector<std::string>& ids);

    // In the background, on the lists' own queue: update(ids), then prepare(ready).
    // Returns at once. The destructor stops it at its next transfer step and waits for
    // it; a refresh cut off so reports nothing.
    void refresh(std::vector<std::string> ids, Ready ready);

    // The enabled lists with an address that were never fetched or whose last install
    // is more than kMaxAge old (or more than kMaxAge ahead of the clock), in table order.
    std::vector<std::string> staleIds() const;

    const std::filesystem::path& folder() const { return dir; }

private:
    Result<RuleConverter::Stats, ListError> install(const std::string& id, std::string_view text,
                                                    RuleConverter::Format format,
                                                    std::optional<std::int64_t> minRules);
    // The enabled lists whose saved rules an older converter wrote, or were written with
    // other "$badfilter" lines than the enabled lists now have, converted again from
    // their saved text; their ids.
    std::vector<std::string> reconvert();
    // What the "$badfilter" lines of the enabled lists but `except` switch off.
    RuleConverter::FilterKeys switchedOffBy(const std::string& except) const;
    Result<std::string, ListError> fetch(const std::string& url);
    void loadHosts();
    void saveState();
    void setError(const std::string& id, const std::string& message);
    const Source* source(const std::string& id) const;

    std::filesystem::path dir;
    std::optional<std::filesystem::path> bundledAdhosts;
    Options options;

    mutable std::mutex lock; // guards states and hosts
    std::map<std::string, State> states;
    std::unordered_set<std::string> hosts; // lower case
    std::mutex saveLock;                   // keeps "lists.json" writes in order

    std::atomic<bool> stopping{false};
    SerialQueue queue{"zezezir.filterlists"};
    // Background refreshes; declared after `queue`, so it stops first and its tasks may
    // still post to `queue`.
    SerialQueue fetchQueue{"zezezir.filterlists.fetch"};
};

void to_json(nlohmann::json& j, const FilterLists::State& state);
void from_json(const nlohmann::json& j, FilterLists::State& state);
void to_json(nlohmann::json& j, const FilterLists::Source& source);
void from_json(const nlohmann::json& j, FilterLists::Source& source);

} // namespace oblet
