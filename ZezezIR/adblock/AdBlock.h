#pragma once

#include "ObletCore/adblock/FilterLists.h"
#include "ObletCore/adblock/RulesInForce.h"
#include "ObletCore/adblock/SharedExceptions.h"
#include "ZezezIR/adblock/CacheSweep.h"
#include "ZezezIR/app/GRef.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitUserContentFilter WebKitUserContentFilter;
typedef struct _WebKitUserContentFilterStore WebKitUserContentFilterStore;
typedef struct _WebKitWebView WebKitWebView;

namespace zezezir {

class Tab;

// The app's ad blocker: owns the filter lists, merges their content rules into as few
// compiled lists as WebKit takes (SharedExceptions::groups) and compiles those into WebKit's
// filter store under their lists' "<list id>@<version>" joined by "+" (followed by "+x" and a
// digest of the exceptions and "generichide" rules of the lists outside, which each
// carries), attaches the compiled lists to each page's content manager, keeps the per-site
// allow lists, decides on ad pages, counts blocked loads, and holds page loads until the
// first compile is done. A manager may hold several pages (an opener and the pages it
// opened by script live in its manager); when they disagree, it gets the lists compiled
// again with the allow list inside ("+a" and its digest after the identifier), which lift
// themselves on the allowed sites' pages. Main thread only.
class AdBlock final {
public:
    enum class State { Off, On };

    // The blocked-loads total is written to the preferences this often, when it changed.
    static constexpr std::chrono::seconds kTotalSaveInterval{10};

    static AdBlock& shared();

    AdBlock();
    AdBlock(const AdBlock&) = delete;
    AdBlock& operator=(const AdBlock&) = delete;

    // Loads the public suffixes (off the main thread), prepares the filter lists and
    // compiles after each of their reports, and starts the 10 s total save. Returns at once;
    // later calls do nothing.
    void start();

    oblet::FilterLists& lists() { return *filterLists; }
    // Loads blocked since the first launch.
    std::int64_t blockedTotal() const { return total; }
    // Replaces the filter lists (tests and benchmarks point theirs at a local server);
    // only before start().
    void useLists(std::unique_ptr<oblet::FilterLists> replacement);
    // Where WebKit keeps the compiled lists.
    std::filesystem::path storeFolder() const;

    // Attaches the rule lists the last run installed, found in the store, unless a compile
    // of this run installed its own first: the first pages need not wait for the lists to
    // be read. Nothing when any of them is missing (the first compile opens the gate then).
    // Called by start().
    void resumeInstalled();
    // Where the identifiers of the installed lists are kept for the next run.
    std::filesystem::path installedFile() const;
    // Where the rules in force when last looked at are kept across runs.
    std::filesystem::path rulesFile() const;

    // False until the rule lists were compiled (or resumed) once, then true for the rest
    // of the run.
    bool ready() const { return isReady; }
    // Runs the work now when ready; otherwise after the first compile, in the order queued.
    void whenReady(std::function<void()> work);
    // Keeps no subresource record in the persistent sessions' disk caches.
    CacheSweep& cacheSweep() { return *caches; }
    // Reads the last rules and the disk caches' bookkeeping from the support folder again
    // and compares the rules, as the next launch would; the sessions are followed anew by
    // whoever calls track(). Tests and benchmarks model a quit and relaunch with it.
    void readStateAgain();

    // Compiles the rule files of the enabled lists (reusing what the store already holds
    // under the same identifier), swaps them into every manager that has them attached and
    // removes the store's other identifiers once no compile runs. A newer compile
    // supersedes one still running: the older one installs nothing. `done` runs once this
    // compile has finished, superseded or not.
    void compile(std::function<void()> done = {});
    std::size_t compiledLists() const { return plain.filters.size(); }
    // The store identifiers of the compiled lists that block on every page, in order.
    const std::vector<std::string>& compiledIdentifiers() const { return plain.ids; }
    // The store identifier under which each group of the rule files is compiled, in order,
    // for pages of the `allowed` sites to lift them; reads the files (the groups follow from
    // their sizes, and each carries the other groups' exceptions, so its identifier names
    // them).
    static std::vector<std::string>
    storeIdentifiers(const std::vector<oblet::FilterLists::RuleFile>& files,
                     const std::set<std::string>& allowed = {});
    // The store identifiers of the lists attached to the manager, in order; empty when none.
    std::vector<std::string> identifiersOf(WebKitUserContentManager* manager) const;

    // Attaches every compiled list to the manager when on, removes them all when off;
    // nothing when the manager is already in that state.
    void set(WebKitUserContentManager* manager, State state);
    // The lists are attached to the manager.
    bool isOn(WebKitUserContentManager* manager) const;
    // Prepares the manager `page` lives in for its load of `url`, with the other pages that
    // live there: no content rules nor ad-hiding style when blocks() says no for every one
    // of them, the lists when it says yes for every one, and when they disagree the lists
    // that lift themselves on the allowed sites' pages (the plain lists until those are
    // compiled). The manager keeps its pages, each until it goes, for settingsChanged().
    void preparePage(WebKitUserContentManager* manager, WebKitWebView* page,
                     const std::optional<std::string>& url, bool isPrivate);
    // Takes again, for every manager that went through set(), the decision of its pages
    // (preparePage), or, for a manager not prepared for a page, the "adBlock" preference.
    void settingsChanged();

    // Whether a page's loads are filtered: not with the "adBlock" preference off, nor on
    // a host the allow list covers; otherwise yes (also for no address or no host).
    bool blocks(const std::optional<std::string>& pageUrl, bool isPrivate) const;
    // Blocking is off for the host: it equals an allowed site (case ignored) or is a
    // subdomain of one; in private windows the private allow list counts too.
    bool isAllowed(const std::string& host, bool isPrivate) const;
    // Adds the site to the allow list or takes it off, and compiles the lists that carry
    // the list anew. Private windows allow in memory only; blocking turned back on in a
    // private window leaves the stored list too.
    void setAllowed(const std::string& site, bool allowed, bool isPrivate);
    // A main-frame request to stop and replace by the blocked page: "adBlock" on, the
    // request's host is an ad host, and neither it nor the page it comes from is allowed.
    bool isAdPage(const std::string& url, const std::optional<std::string>& from,
                  bool isPrivate) const;

    // Turns one filter list on or off and brings the compiled rules up to date; a list
    // turned on that was never fetched is fetched first.
    void setList(const std::string& id, bool enabled);
    // Fetches every enabled list that has an address, recompiles, then runs `done` (once
    // per report of the lists).
    void updateNow(std::function<void()> done);

    // The HTML of the page shown in place of a stopped ad page.
    static std::string blockedPage(const std::string& url);
    // Stops the tab at an ad page: remembers the address and shows the blocked page in
    // place of the stopped one, at its address.
    void showBlocked(Tab& tab, const std::string& url);

    // One more blocked load on the tab's page and in the total.
    void countBlocked(Tab& tab);
    // Writes the total under "adsBlockedTotal" when it changed since the last write.
    void saveTotalIfChanged();

    std::int64_t total = 0;               // loads blocked since the first launch
    bool totalDirty = false;              // set by whoever changes total
    std::set<std::string> privateAllowed; // sites private windows turned blocking off on

private:
    using Filter = std::shared_ptr<WebKitUserContentFilter>;
    struct Compile;
    // Compiled lists, with their store identifiers, in order.
    struct Lists {
        std::vector<Filter> filters;
        std::vector<std::string> ids;
    };
    // What the pages of one manager want.
    struct Mix {
        bool blocking = false; // one of them is blocked
        bool allowing = false; // one of them is not
        bool isPrivate = false;
    };

    void lookUp(const std::shared_ptr<Compile>& job, std::size_t index);
    void compileMissing(const std::shared_ptr<Compile>& job);
    void compileOne(const std::shared_ptr<Compile>& job, std::size_t index, std::string rules);
    void finishOne(const std::shared_ptr<Compile>& job);
    // Attaches `compiled` (stored under `ids`) to every manager that has the rules on and
    // opens the gate; lists already attached under the same ids stay as they are.
    // `lists`: the lists in force from now on, "<list id>@<version>"; none when not known.
    void install(std::vector<Filter> compiled, std::vector<std::string> ids,
                 std::optional<std::set<std::string>> lists);
    // Attaches the lists to the manager, or none; nothing when they are attached already.
    void attach(WebKitUserContentManager* manager, const Lists* lists);
    // Attaches what the manager's pages want (see preparePage).
    void decide(WebKitUserContentManager* manager);
    Mix mixOf(WebKitUserContentManager* manager) const;
    // The stored allow list, with the private one for private windows, lower-cased.
    std::set<std::string> allowanceFor(bool isPrivate) const;
    // The allowances to compile lists for: none (the plain lists), the stored list, and the
    // private one where a private manager's pages disagree.
    std::vector<std::set<std::string>> wantedAllowances() const;
    static void forgetPage(gpointer self, GObject* gone);
    void rememberInstalled(const std::vector<std::string>& identifiers) const;
    void removeUnused();
    WebKitUserContentFilterStore* store();
    void recompileOnReports();
    static void forget(gpointer self, GObject* gone);
    // The group's list ids joined by "+", for the log.
    static std::string groupName(const std::vector<oblet::FilterLists::RuleFile>& files,
                                 const std::vector<std::size_t>& group);

    // What the rules let through now; none until the lists in force are known.
    std::optional<oblet::RulesInForce> rulesInForce() const;
    // Counts a growth when the rules now block something that they let through when last
    // looked at (at any change of them, in this run or an earlier one), or when no record of
    // earlier rules can be read, and keeps them for the next look.
    void rulesChanged();
    // Counts a growth and tells every web process; after the filters that grew are set.
    void rulesGrew();
    std::unique_ptr<CacheSweep> makeCacheSweep() const;

    std::unique_ptr<oblet::FilterLists> filterLists;
    GRef<WebKitUserContentFilterStore> filterStore;
    std::unique_ptr<CacheSweep> caches;
    std::optional<std::set<std::string>> attachedLists; // "<list id>@<version>" in force
    std::optional<oblet::RulesInForce> lastRules;       // when last looked at; saved
    bool lastRulesRead = false; // the saved record was looked at, readable or not
    bool started = false;
    bool isReady = false;
    std::vector<std::function<void()>> waiting;
    Lists plain; // the lists that block on every page
    // By Allowance::suffix of their allow list: the lists that lift themselves on its pages.
    std::map<std::string, Lists> allowing;
    std::set<std::string> compiling; // suffixes of the allow lists of the newest compile
    struct Attached {
        bool on = false;
        std::vector<std::string> ids; // of the lists attached
    };
    // Every manager that went through set() or preparePage(); not owned: dropped when
    // finalized.
    std::map<WebKitUserContentManager*, Attached> applied;
    struct Page {
        std::optional<std::string> url;
        bool isPrivate = false;
    };
    // The pages living in each manager, with the last load each was prepared for; not
    // owned: each dropped when finalized.
    std::map<WebKitUserContentManager*, std::map<WebKitWebView*, Page>> pages;
    std::map<WebKitWebView*, WebKitUserContentManager*> managerOf; // of each page in `pages`
    int generation = 0;                                            // of the newest compile
    int inFlight = 0;                    // compiles started and not finished
    std::set<std::string> installedKeys; // identifiers of the compiled lists in use
};

} // namespace zezezir
