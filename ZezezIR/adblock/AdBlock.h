#pragma once

#include "ZezezIR/app/GRef.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitUserContentFilter WebKitUserContentFilter;

namespace zezezir {

// The app's ad blocker: compiles content-rule lists, attaches them to each page's content
// manager, and holds page loads until the first compile is done.
class AdBlock final {
public:
    enum class State { Off, On };

    struct RuleList {
        std::string id;
        std::string json; // WebKit content-rule JSON
    };

    static AdBlock& shared();

    AdBlock() = default;
    AdBlock(const AdBlock&) = delete;
    AdBlock& operator=(const AdBlock&) = delete;

    // False until the rule lists were compiled once, then true for the rest of the run.
    bool ready() const { return isReady; }
    // Runs the work now when ready; otherwise after the first compile, in the order queued.
    void whenReady(std::function<void()> work);

    // Installs every compiled list in the manager when on, removes them all when off;
    // nothing when the manager is already in that state.
    void set(WebKitUserContentManager* manager, State state);
    bool isOn(WebKitUserContentManager* manager) const;

    // Compiles the lists into WebKit's filter store in `storeFolder` and swaps them into
    // every manager that has blocking on; a list that fails to compile is logged and left
    // out. A newer compile supersedes one still running. `done` runs once the lists are in.
    void compile(const std::filesystem::path& storeFolder, std::vector<RuleList> lists,
                 std::function<void()> done = {});
    std::size_t compiledLists() const { return filters.size(); }

    // Blocking is off for the host: it equals an allowed site (case ignored) or is a
    // subdomain of one; in private windows the private allow list counts too.
    bool isAllowed(const std::string& host, bool isPrivate) const;

    std::int64_t total = 0;               // ads and trackers blocked so far
    bool totalDirty = false;              // set by whoever changes total
    std::set<std::string> privateAllowed; // sites private windows turned blocking off on

private:
    struct Compile;
    void install(std::vector<GRef<WebKitUserContentFilter>> compiled);
    static void forget(gpointer self, GObject* gone);

    bool isReady = false;
    std::vector<std::function<void()>> waiting;
    std::vector<GRef<WebKitUserContentFilter>> filters;
    std::vector<WebKitUserContentManager*> onManagers; // not owned: dropped when finalized
    int generation = 0;
};

} // namespace zezezir
