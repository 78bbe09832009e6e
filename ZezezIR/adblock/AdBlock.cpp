#include "ZezezIR/adblock/AdBlock.h"

#include "ObletCore/adblock/Allowance.h"
#include "ObletCore/adblock/SharedExceptions.h"
#include "ObletCore/adblock/Site.h"
#include "ObletCore/base/AtomicFile.h"
#include "ObletCore/base/HtmlEscape.h"
#include "ObletCore/base/MainContext.h"
#include "ObletCore/library/Log.h"
#include "ObletCore/library/Prefs.h"
#include "ObletCore/library/SupportDir.h"
#include "ZezezIR/adblock/RulesGrew.h"
#include "ZezezIR/app/AppFiles.h"
#include "ZezezIR/app/StartupTrace.h"
#include "ZezezIR/app/Url.h"
#include "ZezezIR/profile/PageScripts.h"
#include "ZezezIR/profile/UserAgent.h"
#include "ZezezIR/scheme/HomePage.h"
#include "ZezezIR/tabs/Tab.h"
#include "ZezezIR/window/BrowserWebView.h"

#include <glib.h>
#include <glibmm/main.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <thread>

namespace zezezir {

namespace {

using Clock = std::chrono::steady_clock;

long long millisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

std::string lower(std::string text) {
    for (char& c : text) {
        c = char(g_ascii_tolower(c));
    }
    return text;
}

bool adBlockOn() {
    return oblet::Prefs::shared().d().boolean(oblet::Prefs::kAdBlock);
}

// The lists are fetched with the agent of every other request.
oblet::FilterLists::Options listOptions() {
    oblet::FilterLists::Options options;
    options.userAgent = UserAgent::text();
    return options;
}

} // namespace

// One compile: the rule files of the enabled lists merged into groups, each group looked up
// or compiled once for each allowance, collected in the lists' order. Slot k holds group
// k % groups for allowance k / groups.
struct AdBlock::Compile {
    int generation = 0;
    std::vector<oblet::FilterLists::RuleFile> files;
    std::vector<std::set<std::string>> allowances;      // the first one empty: no allowance
    std::vector<oblet::SharedExceptions::Group> groups; // of `files`, in order
    std::vector<std::string> identifiers;               // of the slots
    // The files' texts, from the identifiers until the missing groups are joined.
    std::shared_ptr<std::vector<std::string>> texts;
    std::vector<Filter> compiled;     // by slot; empty where none came
    std::vector<std::size_t> missing; // the slots the store doesn't hold
    std::size_t lookups = 0;          // store lookups not answered yet
    std::size_t pending = 0;
    Clock::time_point started = Clock::now();
    std::function<void()> done;
};

AdBlock& AdBlock::shared() {
    static AdBlock instance;
    return instance;
}

AdBlock::AdBlock()
    : total(oblet::Prefs::shared().d().integer(oblet::Prefs::kAdsBlockedTotal)),
      filterLists(std::make_unique<oblet::FilterLists>(
          oblet::supportDir() / "lists", AppFiles::resource("adhosts.txt"), listOptions())),
      caches(makeCacheSweep()) {}

std::unique_ptr<CacheSweep> AdBlock::makeCacheSweep() const {
    // The addresses an earlier design kept; nothing reads them now.
    std::error_code error;
    std::filesystem::remove(oblet::supportDir() / "pages-under-weaker-rules.json", error);
    return std::make_unique<CacheSweep>(oblet::supportDir() / "rules-generation");
}

void AdBlock::readStateAgain() {
    caches = makeCacheSweep();
    lastRules.reset();
    lastRulesRead = false;
    rulesChanged();
}

void AdBlock::useLists(std::unique_ptr<oblet::FilterLists> replacement) {
    filterLists = std::move(replacement);
}

std::filesystem::path AdBlock::storeFolder() const {
    return oblet::supportDir() / "ContentRules";
}

WebKitUserContentFilterStore* AdBlock::store() {
    if (!filterStore) {
        std::error_code error;
        std::filesystem::create_directories(storeFolder(), error);
        filterStore = GRef<WebKitUserContentFilterStore>::adopt(
            webkit_user_content_filter_store_new(storeFolder().c_str()));
    }
    return filterStore.get();
}

void AdBlock::start() {
    if (started) {
        return;
    }
    started = true;
    resumeInstalled();
    // Until the system's list is read, the built-in suffixes serve.
    if (auto path = oblet::Site::systemListPath()) {
        std::thread([file = *path] { oblet::Site::loadFile(file); }).detach();
    }
    recompileOnReports();
    Glib::signal_timeout().connect_seconds(
        [this] {
            saveTotalIfChanged();
            return true;
        },
        unsigned(kTotalSaveInterval.count()));
}

void AdBlock::recompileOnReports() {
    // Which lists changed follows from their versions, so the reported ids are not needed.
    filterLists->prepare([post = oblet::postToMainContext()](std::vector<std::string>) {
        post([] { AdBlock::shared().compile(); });
    });
}

void AdBlock::whenReady(std::function<void()> work) {
    if (isReady) {
        // A page's load waits for its own session's sweep at its navigation decision
        // (BrowserWindow::useOnceSwept), not for every session's.
        work();
    } else {
        waiting.push_back(std::move(work));
    }
}

namespace {

// The rule files' texts; a file that can't be read counts as no rules.
std::shared_ptr<std::vector<std::string>>
readRuleFiles(const std::vector<oblet::FilterLists::RuleFile>& files) {
    auto texts = std::make_shared<std::vector<std::string>>();
    for (const auto& file : files) {
        texts->push_back(oblet::AtomicFile::read(file.file).value_or("[]"));
    }
    return texts;
}

std::vector<oblet::SharedExceptions::List>
sharedLists(const std::vector<oblet::FilterLists::RuleFile>& files,
            const std::vector<std::string>& texts) {
    std::vector<oblet::SharedExceptions::List> lists;
    for (std::size_t k = 0; k < files.size(); ++k) {
        lists.push_back({files[k].id + "@" + files[k].version, texts[k]});
    }
    return lists;
}

} // namespace

std::vector<std::string>
AdBlock::storeIdentifiers(const std::vector<oblet::FilterLists::RuleFile>& files,
                          const std::set<std::string>& allowed) {
    auto texts = readRuleFiles(files);
    const auto lists = sharedLists(files, *texts);
    auto identifiers =
        oblet::SharedExceptions::identifiers(lists, oblet::SharedExceptions::groups(lists));
    for (auto& identifier : identifiers) {
        identifier += oblet::Allowance::suffix(allowed);
    }
    return identifiers;
}

std::string AdBlock::groupName(const std::vector<oblet::FilterLists::RuleFile>& files,
                               const oblet::SharedExceptions::Group& group) {
    std::string name;
    for (std::size_t k : group) {
        name += (name.empty() ? "" : "+") + files[k].id;
    }
    return name;
}

void AdBlock::compile(std::function<void()> done) {
    auto job = std::make_shared<Compile>();
    job->generation = ++generation;
    job->files = filterLists->ruleFiles();
    job->allowances = wantedAllowances();
    job->done = std::move(done);
    compiling.clear();
    for (const auto& allowance : job->allowances) {
        compiling.insert(oblet::Allowance::suffix(allowance));
    }
    ++inFlight;
    if (job->files.empty()) {
        // Nothing to compile: finish on the next turn, as a compile would.
        job->pending = 1;
        Glib::signal_idle().connect_once([this, job] { finishOne(job); });
        return;
    }
    // The groups and what each carries of the others follow from all the files: read off
    // the main thread.
    std::thread([this, job, files = job->files, post = oblet::postToMainContext()] {
        auto texts = readRuleFiles(files);
        const auto lists = sharedLists(files, *texts);
        auto groups = oblet::SharedExceptions::groups(lists);
        auto identifiers = oblet::SharedExceptions::identifiers(lists, groups);
        post([this, job, texts, groups = std::move(groups),
              identifiers = std::move(identifiers)]() mutable {
            job->texts = std::move(texts);
            job->groups = std::move(groups);
            for (const auto& allowance : job->allowances) {
                for (const auto& identifier : identifiers) {
                    job->identifiers.push_back(identifier + oblet::Allowance::suffix(allowance));
                }
            }
            job->compiled.resize(job->identifiers.size());
            job->pending = job->identifiers.size();
            job->lookups = job->identifiers.size();
            for (std::size_t k = 0; k < job->identifiers.size(); ++k) {
                lookUp(job, k);
            }
        });
    }).detach();
}

void AdBlock::lookUp(const std::shared_ptr<Compile>& job, std::size_t index) {
    struct Step {
        AdBlock* self;
        std::shared_ptr<Compile> job;
        std::size_t index;
    };
    // An unchanged list is still in the store under the same identifier, from this run
    // or an earlier one.
    webkit_user_content_filter_store_load(
        store(), job->identifiers[index].c_str(), nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Step> step(static_cast<Step*>(data));
            const auto& job = step->job;
            WebKitUserContentFilter* found = webkit_user_content_filter_store_load_finish(
                WEBKIT_USER_CONTENT_FILTER_STORE(source), result, nullptr);
            if (found) {
                job->compiled[step->index] = Filter(found, webkit_user_content_filter_unref);
            } else {
                job->missing.push_back(step->index);
            }
            if (--job->lookups == 0) {
                step->self->compileMissing(job);
            }
            if (found) {
                step->self->finishOne(job);
            }
        },
        new Step{this, job, index});
}

void AdBlock::compileMissing(const std::shared_ptr<Compile>& job) {
    auto texts = std::move(job->texts);
    if (job->missing.empty()) {
        return;
    }
    std::sort(job->missing.begin(), job->missing.end());
    std::vector<std::string> rules; // by allowance: the rule that lifts its lists
    for (const auto& allowance : job->allowances) {
        rules.push_back(oblet::Allowance::rule(allowance).value_or(""));
    }
    std::thread([this, job, texts, files = job->files, groups = job->groups, missing = job->missing,
                 rules = std::move(rules), post = oblet::postToMainContext()] {
        const auto lists = sharedLists(files, *texts);
        auto joined = std::make_shared<std::vector<std::string>>();
        for (std::size_t slot : missing) {
            const auto& group = groups[slot % groups.size()];
            auto list = oblet::SharedExceptions::joined(lists, group, rules[slot / groups.size()]);
            if (list.dropped > 0) {
                oblet::log(groupName(files, group) + " left out " + std::to_string(list.dropped) +
                           " exceptions of other lists for the rule limit");
            }
            joined->push_back(std::move(list.json));
        }
        post([this, job, joined] {
            for (std::size_t k = 0; k < job->missing.size(); ++k) {
                compileOne(job, job->missing[k], std::move((*joined)[k]));
            }
        });
    }).detach();
}

void AdBlock::compileOne(const std::shared_ptr<Compile>& job, std::size_t index,
                         std::string rules) {
    struct Step {
        AdBlock* self;
        std::shared_ptr<Compile> job;
        std::size_t index;
        Clock::time_point started;
    };
    auto* owned = new std::string(std::move(rules));
    GBytes* text = g_bytes_new_with_free_func(
        owned->data(), owned->size(), [](gpointer data) { delete static_cast<std::string*>(data); },
        owned);
    webkit_user_content_filter_store_save(
        store(), job->identifiers[index].c_str(), text, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Step> step(static_cast<Step*>(data));
            const auto& job = step->job;
            const std::string id =
                groupName(job->files, job->groups[step->index % job->groups.size()]) +
                (step->index < job->groups.size() ? "" : " with its allowance");
            GError* error = nullptr;
            WebKitUserContentFilter* filter = webkit_user_content_filter_store_save_finish(
                WEBKIT_USER_CONTENT_FILTER_STORE(source), result, &error);
            if (filter) {
                job->compiled[step->index] = Filter(filter, webkit_user_content_filter_unref);
            }
            if (error) {
                oblet::log("compile " + id + " failed: " + error->message);
                g_error_free(error);
            } else {
                oblet::log("compiled " + id + " in " +
                           std::to_string(millisecondsSince(step->started)) + " ms");
            }
            step->self->finishOne(job);
        },
        new Step{this, job, index, Clock::now()});
    g_bytes_unref(text);
}

void AdBlock::finishOne(const std::shared_ptr<Compile>& job) {
    if (--job->pending > 0) {
        return;
    }
    --inFlight;
    // A newer compile started meanwhile: its lists are the current ones, so this one
    // installs nothing, or a disabled list could come back.
    if (job->generation == generation) {
        oblet::log("rule lists ready in " + std::to_string(millisecondsSince(job->started)) +
                   " ms");
        std::vector<Filter> ordered;
        std::vector<std::string> orderedIds;
        std::set<std::string> inForce;
        installedKeys.clear();
        installedKeys.insert(job->identifiers.begin(), job->identifiers.end());
        for (std::size_t k = 0; k < job->groups.size(); ++k) {
            if (job->compiled[k]) {
                ordered.push_back(job->compiled[k]);
                orderedIds.push_back(job->identifiers[k]);
                for (std::size_t file : job->groups[k]) {
                    inForce.insert(job->files[file].id + "@" + job->files[file].version);
                }
            }
        }
        // Lists with an allowance only whole: a group missing would let its ads through
        // where the plain lists block them.
        allowing.clear();
        const std::size_t size = job->groups.size();
        for (std::size_t a = 1; a < job->allowances.size(); ++a) {
            Lists lists;
            for (std::size_t k = a * size; k < (a + 1) * size && job->compiled[k]; ++k) {
                lists.filters.push_back(job->compiled[k]);
                lists.ids.push_back(job->identifiers[k]);
            }
            if (lists.filters.size() == size) {
                allowing[oblet::Allowance::suffix(job->allowances[a])] = std::move(lists);
            }
        }
        rememberInstalled(orderedIds);
        install(std::move(ordered), std::move(orderedIds), std::move(inForce));
    }
    // Only once no compile runs: removing earlier could take away what a running one just
    // compiled, and a superseded one may still have added an identifier nobody uses.
    if (inFlight == 0) {
        removeUnused();
    }
    if (job->done) {
        job->done();
    }
}

void AdBlock::removeUnused() {
    // Older versions and lists no longer enabled leave the store.
    auto* keep = new std::set<std::string>(installedKeys);
    webkit_user_content_filter_store_fetch_identifiers(
        store(), nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::set<std::string>> keep(static_cast<std::set<std::string>*>(data));
            auto* store = WEBKIT_USER_CONTENT_FILTER_STORE(source);
            gchar** identifiers =
                webkit_user_content_filter_store_fetch_identifiers_finish(store, result);
            for (gchar** id = identifiers; id && *id; ++id) {
                if (!keep->contains(*id)) {
                    // Removal results are of no use: a list that stays is removed next time.
                    webkit_user_content_filter_store_remove(
                        store, *id, nullptr,
                        [](GObject* source, GAsyncResult* result, gpointer) {
                            webkit_user_content_filter_store_remove_finish(
                                WEBKIT_USER_CONTENT_FILTER_STORE(source), result, nullptr);
                        },
                        nullptr);
                }
            }
            g_strfreev(identifiers);
        },
        keep);
}

void AdBlock::install(std::vector<Filter> compiled, std::vector<std::string> ids,
                      std::optional<std::set<std::string>> lists) {
    // The same lists again (a launch's compile after the resumed ones): swapping them
    // would make the pages' web processes take them anew, mid-load.
    plain = Lists{std::move(compiled), std::move(ids)};
    std::vector<WebKitUserContentManager*> managers;
    for (const auto& entry : applied) {
        managers.push_back(entry.first);
    }
    for (WebKitUserContentManager* manager : managers) {
        if (pages.contains(manager)) {
            decide(manager);
        } else if (applied[manager].on) {
            attach(manager, &plain);
        }
    }
    if (lists) {
        attachedLists = std::move(lists);
    }
    // Before the pages that waited for the rules load, or they could meet what pages
    // recorded under weaker ones.
    rulesChanged();
    if (!isReady) {
        isReady = true;
        StartupTrace::mark("adblock-ready");
        auto queued = std::move(waiting);
        waiting.clear();
        for (auto& work : queued) {
            whenReady(std::move(work));
        }
    }
}

std::optional<oblet::RulesInForce> AdBlock::rulesInForce() const {
    if (!attachedLists) {
        return std::nullopt;
    }
    oblet::RulesInForce rules;
    rules.blocking = adBlockOn();
    for (const auto& site : oblet::Prefs::shared().allowedSites()) {
        rules.allowedSites.insert(lower(site));
    }
    rules.lists = *attachedLists;
    return rules;
}

std::filesystem::path AdBlock::rulesFile() const {
    return oblet::supportDir() / "rules-in-force.json";
}

void AdBlock::rulesChanged() {
    if (!lastRulesRead) {
        lastRulesRead = true;
        lastRules = oblet::RulesInForce::read(rulesFile());
        if (!lastRules) {
            // Missing or damaged (a reset support folder beside a kept cache folder, say):
            // the caches may hold what any earlier rules let through. Before the first
            // pages load, even when the lists in force are not known yet.
            rulesGrew();
        }
    }
    const auto now = rulesInForce();
    if (!now) {
        return; // the lists in force are not known yet: the first install decides
    }
    if (lastRules && now->blocksMoreThan(*lastRules)) {
        rulesGrew();
    }
    if (now != lastRules) {
        // Unsaved, the next launch would take these rules for the ones its caches saw.
        if (!now->write(rulesFile())) {
            oblet::log("could not save the rules in force to " + rulesFile().string());
        }
        lastRules = now;
    }
}

void AdBlock::rulesGrew() {
    caches->rulesGrew();
    // After the filters that grew: a web process takes the two in the order they were sent,
    // so no load it starts between them is taken for one begun under the grown rules.
    webkit_web_context_send_message_to_all_extensions(
        webkit_web_context_get_default(),
        webkit_user_message_new(RulesGrew::kMessageName, nullptr));
}

bool AdBlock::isOn(WebKitUserContentManager* manager) const {
    auto it = applied.find(manager);
    return it != applied.end() && it->second.on;
}

std::vector<std::string> AdBlock::identifiersOf(WebKitUserContentManager* manager) const {
    auto it = applied.find(manager);
    return it != applied.end() ? it->second.ids : std::vector<std::string>{};
}

void AdBlock::forget(gpointer self, GObject* gone) {
    auto* adBlock = static_cast<AdBlock*>(self);
    auto* manager = reinterpret_cast<WebKitUserContentManager*>(gone);
    adBlock->applied.erase(manager);
    if (auto it = adBlock->pages.find(manager); it != adBlock->pages.end()) {
        for (const auto& entry : it->second) {
            adBlock->managerOf.erase(entry.first);
        }
        adBlock->pages.erase(it);
    }
}

void AdBlock::forgetPage(gpointer self, GObject* gone) {
    auto* adBlock = static_cast<AdBlock*>(self);
    auto* page = reinterpret_cast<WebKitWebView*>(gone);
    auto it = adBlock->managerOf.find(page);
    if (it == adBlock->managerOf.end()) {
        return;
    }
    WebKitUserContentManager* manager = it->second;
    adBlock->managerOf.erase(it);
    auto& living = adBlock->pages[manager];
    living.erase(page);
    // The pages left may all agree now.
    if (living.empty()) {
        adBlock->pages.erase(manager);
    } else {
        adBlock->decide(manager);
    }
}

void AdBlock::set(WebKitUserContentManager* manager, State state) {
    attach(manager, state == State::On ? &plain : nullptr);
}

void AdBlock::attach(WebKitUserContentManager* manager, const Lists* lists) {
    if (!manager) {
        return;
    }
    auto it = applied.find(manager);
    if (it != applied.end() && it->second.on == bool(lists) &&
        (!lists || it->second.ids == lists->ids)) {
        // The same lists again would make the pages' web processes take them anew, mid-load.
        return;
    }
    webkit_user_content_manager_remove_all_filters(manager);
    if (lists) {
        for (const auto& filter : lists->filters) {
            webkit_user_content_manager_add_filter(manager, filter.get());
        }
    }
    if (it == applied.end()) {
        g_object_weak_ref(G_OBJECT(manager), &AdBlock::forget, this);
    }
    applied[manager] = Attached{bool(lists), lists ? lists->ids : std::vector<std::string>{}};
}

void AdBlock::preparePage(WebKitUserContentManager* manager, WebKitWebView* page,
                          const std::optional<std::string>& url, bool isPrivate) {
    if (!manager || !page) {
        return;
    }
    if (!managerOf.contains(page)) {
        g_object_weak_ref(G_OBJECT(page), &AdBlock::forgetPage, this);
    }
    managerOf[page] = manager;
    pages[manager][page] = Page{url, isPrivate};
    decide(manager);
}

AdBlock::Mix AdBlock::mixOf(WebKitUserContentManager* manager) const {
    Mix mix;
    if (auto it = pages.find(manager); it != pages.end()) {
        for (const auto& [page, prepared] : it->second) {
            (blocks(prepared.url, prepared.isPrivate) ? mix.blocking : mix.allowing) = true;
            mix.isPrivate = mix.isPrivate || prepared.isPrivate;
        }
    }
    return mix;
}

void AdBlock::decide(WebKitUserContentManager* manager) {
    const Mix mix = mixOf(manager);
    if (!mix.blocking || !mix.allowing) {
        // The hiding style follows the same choice as the content rules.
        PageScripts::setHidesAds(manager, mix.blocking);
        attach(manager, mix.blocking ? &plain : nullptr);
        return;
    }
    const auto allowed = allowanceFor(mix.isPrivate);
    PageScripts::setHidesAds(manager, true, allowed);
    const std::string key = oblet::Allowance::suffix(allowed);
    if (auto found = allowing.find(key); found != allowing.end()) {
        attach(manager, &found->second);
        return;
    }
    // Blocking on every page until the lists with this allowance are compiled.
    attach(manager, &plain);
    if (isReady && !compiling.contains(key)) {
        compile();
    }
}

std::set<std::string> AdBlock::allowanceFor(bool isPrivate) const {
    std::set<std::string> sites = oblet::Prefs::shared().allowedSites();
    if (isPrivate) {
        sites.insert(privateAllowed.begin(), privateAllowed.end());
    }
    return oblet::Allowance::normalized(sites);
}

std::vector<std::set<std::string>> AdBlock::wantedAllowances() const {
    std::vector<std::set<std::string>> wanted = {{}};
    auto want = [&wanted](std::set<std::string> sites) {
        if (std::find(wanted.begin(), wanted.end(), sites) == wanted.end()) {
            wanted.push_back(std::move(sites));
        }
    };
    want(allowanceFor(false));
    // Private windows' allowances live as long as the windows: compiled only for pages
    // that need them.
    for (const auto& entry : pages) {
        const Mix mix = mixOf(entry.first);
        if (mix.isPrivate && mix.blocking && mix.allowing) {
            want(allowanceFor(true));
        }
    }
    return wanted;
}

void AdBlock::settingsChanged() {
    std::vector<WebKitUserContentManager*> managers;
    for (const auto& entry : applied) {
        managers.push_back(entry.first);
    }
    for (WebKitUserContentManager* manager : managers) {
        // A page keeps the decision its load was prepared with: an allowed site stays
        // unfiltered when blocking comes back on.
        if (pages.contains(manager)) {
            decide(manager);
            continue;
        }
        const bool on = adBlockOn();
        set(manager, on ? State::On : State::Off);
        PageScripts::setHidesAds(manager, on);
    }
    // Once the filters changed: a growth is told to the web processes after them.
    rulesChanged();
}

bool AdBlock::blocks(const std::optional<std::string>& pageUrl, bool isPrivate) const {
    if (!adBlockOn()) {
        return false;
    }
    const auto host = pageUrl ? Url::host(*pageUrl) : std::nullopt;
    return !(host && isAllowed(*host, isPrivate));
}

bool AdBlock::isAllowed(const std::string& host, bool isPrivate) const {
    const std::string h = lower(host);
    auto covers = [&](const std::string& site) {
        const std::string s = lower(site);
        return !s.empty() && (h == s || (h.size() > s.size() && h.ends_with("." + s)));
    };
    for (const auto& site : oblet::Prefs::shared().allowedSites()) {
        if (covers(site)) {
            return true;
        }
    }
    if (isPrivate) {
        for (const auto& site : privateAllowed) {
            if (covers(site)) {
                return true;
            }
        }
    }
    return false;
}

void AdBlock::setAllowed(const std::string& site, bool allowed, bool isPrivate) {
    auto& prefs = oblet::Prefs::shared();
    if (isPrivate && allowed) {
        privateAllowed.insert(site);
    } else {
        if (isPrivate) {
            // Blocking really resumes here even for a site a normal window allowed.
            privateAllowed.erase(site);
        }
        auto stored = prefs.allowedSites();
        if (allowed) {
            stored.insert(site);
        } else {
            stored.erase(site);
        }
        prefs.setAllowedSites(stored);
        rulesChanged();
    }
    // A manager whose pages disagree takes the plain lists, which block on every page,
    // when next prepared and until those with the new allow list are compiled.
    if (isReady) {
        compile();
    }
}

bool AdBlock::isAdPage(const std::string& url, const std::optional<std::string>& from,
                       bool isPrivate) const {
    if (!adBlockOn()) {
        return false;
    }
    const auto host = Url::host(url);
    if (!host || !filterLists->isAdHost(lower(*host)) || isAllowed(*host, isPrivate)) {
        return false;
    }
    const auto pageHost = from ? Url::host(*from) : std::nullopt;
    return !pageHost || !isAllowed(*pageHost, isPrivate);
}

void AdBlock::setList(const std::string& id, bool enabled) {
    filterLists->setEnabled(id, enabled);
    const auto state = filterLists->state(id);
    if (enabled && (!state || !state->updated)) {
        updateNow([] {});
        return;
    }
    recompileOnReports();
}

void AdBlock::updateNow(std::function<void()> done) {
    std::vector<std::string> ids;
    for (const auto& source : filterLists->enabledSources()) {
        if (source.url) {
            ids.push_back(source.id);
        }
    }
    // On the lists' own queue, so that they stop and wait for it when they go.
    filterLists->refresh(
        ids, [done = std::move(done), post = oblet::postToMainContext()](std::vector<std::string>) {
            post([done] { AdBlock::shared().compile(done); });
        });
}

std::string AdBlock::blockedPage(const std::string& url) {
    const auto host = Url::host(url);
    const std::string shown = oblet::htmlEscaped(host ? *host : url);
    const std::string link = HomePage::percentEncodeAll(url);
    std::string page;
    page += "<!doctype html><meta charset=utf-8><meta name=viewport "
            "content=\"width=device-width\"><title>Blocked</title>\n";
    page += "<style>:root{color-scheme:light dark}"
            "body{font:15px -apple-system,system-ui;max-width:520px;margin:15vh auto;\n"
            "padding:0 24px;line-height:1.5}h1{font-size:22px}code{word-break:break-all}"
            "a.b{display:inline-block;\n"
            "padding:8px 16px;border-radius:8px;background:#7b5cff;color:#fff;"
            "text-decoration:none;margin-right:8px}\n"
            "a.s{color:inherit}</style>\n";
    page += "<h1>🛡 Blocked</h1><p>ZezezIR stopped this page because <code>" + shown +
            "</code> is on your ad-block list.</p>\n";
    page += "<p><a class=b href=\"javascript:history.back()\">Go back</a>\n"
            "<a class=s href=\"zezezir://open-anyway?url=" +
            link + "\">Open this time</a></p>";
    return page;
}

void AdBlock::showBlocked(Tab& tab, const std::string& url) {
    tab.blockedURL = url;
    // The page stands in at the stopped address, as that address's own load: the window's
    // navigation policy lets exactly this one through.
    tab.showingBlocked = url;
    tab.ownLoad = url;
    const std::string html = blockedPage(url);
    webkit_web_view_load_alternate_html(tab.web().view(), html.c_str(), url.c_str(), nullptr);
}

void AdBlock::countBlocked(Tab& tab) {
    ++tab.blockedCount;
    ++total;
    totalDirty = true;
}

void AdBlock::saveTotalIfChanged() {
    if (!totalDirty) {
        return;
    }
    oblet::Prefs::shared().d().set(oblet::Prefs::kAdsBlockedTotal, total);
    totalDirty = false;
}

} // namespace zezezir
