#include "ZezezIR/adblock/CacheSweep.h"

#include "ObletCore/base/AtomicFile.h"
#include "ObletCore/library/Log.h"
#include "ZezezIR/adblock/SubresourceRecords.h"

#include <nlohmann/json.hpp>
#include <webkit/webkit.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>

namespace zezezir {

namespace {

// A counter or stamp: "<count> <lineage>"; a file from before the lineage holds the count
// alone.
struct Count {
    std::uint64_t value = 0;
    std::string lineage;

    std::string text() const {
        return lineage.empty() ? std::to_string(value) : std::to_string(value) + " " + lineage;
    }
};

// None when the file is missing or holds no number.
std::optional<Count> readCount(const std::filesystem::path& file) {
    auto text = oblet::AtomicFile::read(file);
    if (!text) {
        return std::nullopt;
    }
    Count count;
    const char* end = text->data() + text->size();
    auto [at, error] = std::from_chars(text->data(), end, count.value);
    if (error != std::errc() || at == text->data()) {
        return std::nullopt;
    }
    if (at != end && *at == ' ') {
        count.lineage.assign(at + 1, end);
    }
    return count;
}

} // namespace

CacheSweep::CacheSweep(std::filesystem::path generationFile, std::filesystem::path pagesFile)
    : generationFile(std::move(generationFile)), pagesFile(std::move(pagesFile)) {
    const auto saved = readCount(this->generationFile);
    if (saved) {
        count = saved->value;
        lineage = saved->lineage;
    } else {
        // A lost counter says nothing of what the caches hold: no stamp written under the
        // old one may pass for this one.
        char* fresh = g_uuid_string_random();
        lineage = fresh;
        g_free(fresh);
    }
    const auto text = oblet::AtomicFile::read(this->pagesFile);
    const auto json = nlohmann::json::parse(text.value_or(""), nullptr, false);
    if (json.is_object()) {
        for (const auto& [folder, pages] : json.items()) {
            std::error_code error;
            // A cache folder gone (a removed Space) keeps nothing to clear.
            if (!pages.is_array() || !std::filesystem::exists(folder, error)) {
                continue;
            }
            for (const auto& page : pages) {
                if (page.is_string()) {
                    weak[folder][page.get<std::string>()];
                }
            }
        }
    } else if (saved) {
        // The list was lost or damaged while the counter was kept: any cache may hold a
        // record made under weaker rules. Counted as a growth, each cache is cleared once,
        // when its session opens.
        ++count;
        oblet::log("the pages loaded under weaker rules are unknown: clearing every cache once");
    }
    if (!saved || !json.is_object()) {
        if (!oblet::AtomicFile::write(this->generationFile, Count{count, lineage}.text())) {
            oblet::log("could not save the rules' generation to " + this->generationFile.string());
        }
        // From now on a missing list means a lost one.
        saveWeak();
    }
}

CacheSweep::~CacheSweep() {
    if (waitLimit) {
        g_source_remove(waitLimit);
    }
    for (const auto& entry : sessions) {
        g_object_weak_unref(G_OBJECT(entry.first), &CacheSweep::forget, this);
    }
    for (const auto& entry : views) {
        g_object_weak_unref(G_OBJECT(entry.first), &CacheSweep::forgetView, this);
    }
}

void CacheSweep::track(WebKitNetworkSession* session, const std::filesystem::path& cacheFolder) {
    if (!session || sessions.contains(session)) {
        return;
    }
    sessions.emplace(session, cacheFolder);
    g_object_weak_ref(G_OBJECT(session), &CacheSweep::forget, this);
    // No view of a new session shows anything: the loads the addresses kept for its cache
    // were kept for are gone, and so is the process that could still record them, once the
    // record delay after the last one left has passed (a session before this launch's).
    std::set<std::string> kept;
    auto folder = weak.find(cacheFolder);
    const auto now = Clock::now();
    if (folder != weak.end()) {
        for (const auto& [page, entry] : folder->second) {
            if (entry.holders.empty() && now - entry.left >= recordDelay) {
                kept.insert(page);
            }
        }
    }
    std::set<std::string> recorded;
    if (!kept.empty()) {
        const auto found = SubresourceRecords::find(cacheFolder, kept);
        if (found.known && SubresourceRecords::remove(found.records)) {
            removed += int(found.records.size());
            for (const auto& page : kept) {
                folder->second.erase(page);
            }
        } else {
            recorded = std::move(kept); // dropped once the clear took their records
        }
        saveWeak();
    }
    // A missing stamp is a cache from before the stamps, or a new one: clearing an empty
    // cache costs nothing.
    const auto stamp = readCount(cacheFolder / kStampName);
    if (!stamp || stamp->lineage != lineage || stamp->value < count || !recorded.empty()) {
        sweep(session, cacheFolder, std::move(recorded));
    }
}

void CacheSweep::rulesGrew() {
    ++count;
    // Unsaved, a session first opened at a later launch would keep its old records.
    if (!oblet::AtomicFile::write(generationFile, Count{count, lineage}.text())) {
        oblet::log("could not save the rules' generation to " + generationFile.string());
    }
    // Per cache, the loads under way and those left lately: each may still be recorded.
    struct Loads {
        std::map<std::string, std::vector<std::pair<WebKitWebView*, Clock::time_point>>> shown;
        std::map<std::string, Clock::time_point> left;
    };
    std::map<std::filesystem::path, Loads> loads;
    const auto now = Clock::now();
    for (const auto& [view, shown] : views) {
        auto session = sessions.find(shown.session);
        if (session != sessions.end()) {
            for (const auto& [page, began] : shown.frames) {
                loads[session->second].shown[page].emplace_back(view, began);
            }
        }
    }
    for (auto& [session, pages] : recent) {
        auto followed = sessions.find(session);
        for (auto it = pages.begin(); it != pages.end();) {
            if (now - it->second >= recordDelay) {
                it = pages.erase(it);
                continue;
            }
            if (followed != sessions.end()) {
                auto& left = loads[followed->second].left[it->first];
                left = std::max(left, it->second);
            }
            ++it;
        }
    }
    for (const auto& [folder, cache] : loads) {
        std::set<std::string> pages;
        for (const auto& entry : cache.shown) {
            pages.insert(entry.first);
        }
        for (const auto& entry : cache.left) {
            pages.insert(entry.first);
        }
        // Before the clear: a record written after the only load of its address began is
        // that load's, which then records nothing more, and the clear takes it.
        const auto found = SubresourceRecords::find(folder, pages);
        std::map<std::string, Clock::time_point> written;
        for (const auto& record : found.records) {
            const auto at = std::chrono::file_clock::to_sys(record.written);
            auto& latest = written[record.page];
            latest = std::max(latest, std::chrono::time_point_cast<Clock::duration>(at));
        }
        auto& kept = weak[folder];
        for (const auto& page : pages) {
            auto shown = cache.shown.find(page);
            auto left = cache.left.find(page);
            auto record = written.find(page);
            if (found.known && left == cache.left.end() && shown != cache.shown.end() &&
                shown->second.size() == 1 && record != written.end() &&
                record->second > shown->second.front().second) {
                continue;
            }
            auto& entry = kept[page];
            entry.loadedSince = false;
            if (shown != cache.shown.end()) {
                for (const auto& [view, began] : shown->second) {
                    entry.holders[view] = began;
                }
            }
            if (left != cache.left.end()) {
                entry.left = std::max(entry.left, left->second);
            }
        }
    }
    for (const auto& [session, folder] : sessions) {
        sweep(session, folder);
    }
    saveWeak();
}

CacheSweep::Shown* CacheSweep::follow(WebKitWebView* view) {
    WebKitNetworkSession* session = webkit_web_view_get_network_session(view);
    if (!sessions.contains(session)) {
        return nullptr;
    }
    auto shown = views.find(view);
    if (shown == views.end()) {
        g_object_weak_ref(G_OBJECT(view), &CacheSweep::forgetView, this);
        shown = views.emplace(view, Shown{session, {}}).first;
    } else if (shown->second.session != session) {
        std::set<std::string> pages;
        for (const auto& entry : shown->second.frames) {
            pages.insert(entry.first);
        }
        leave(view, shown->second, pages);
        shown->second = Shown{session, {}};
    }
    return &shown->second;
}

void CacheSweep::beforeLoad(WebKitWebView* view, const std::string& url, std::function<void()> go) {
    Shown* shown = follow(view);
    if (!shown) {
        whenIdle(std::move(go));
        return;
    }
    const std::string page = pageKey(url);
    // A frame loading the address again: WebKit records the new load, and a reload none.
    shown->frames[page] = Clock::now();
    check(shown->session, sessions.at(shown->session), page, std::move(go));
}

void CacheSweep::beforeLoad(WebKitNetworkSession* session, const std::string& url,
                            std::function<void()> go) {
    auto followed = sessions.find(session);
    if (followed == sessions.end()) {
        whenIdle(std::move(go));
        return;
    }
    check(session, followed->second, pageKey(url), std::move(go));
}

void CacheSweep::topLoadStarted(WebKitWebView* view, const std::string& url) {
    // A new view's first, empty load replaces nothing.
    Shown* shown = url.empty() || url == "about:blank" ? nullptr : follow(view);
    if (!shown) {
        return;
    }
    const std::string page = pageKey(url);
    std::set<std::string> gone;
    for (const auto& entry : shown->frames) {
        if (entry.first != page) {
            gone.insert(entry.first);
        }
    }
    leave(view, *shown, gone);
    for (const auto& left : gone) {
        shown->frames.erase(left);
    }
    // The app's own pages and local files have no record.
    if (url.starts_with("http:") || url.starts_with("https:")) {
        shown->frames.try_emplace(page, Clock::now());
    }
}

void CacheSweep::check(WebKitNetworkSession* session, const std::filesystem::path& cacheFolder,
                       const std::string& page, std::function<void()> go) {
    auto cache = weak.find(cacheFolder);
    auto entry = cache == weak.end() ? Weak::iterator() : cache->second.find(page);
    if (cache == weak.end() || entry == cache->second.end()) {
        whenIdle(std::move(go));
        return;
    }
    WeakPage& kept = entry->second;
    const auto now = Clock::now();
    const bool mayStillCome = !kept.holders.empty() || now - kept.left < recordDelay;
    const auto found = SubresourceRecords::find(cacheFolder, {page});
    bool clearAll = !found.known;
    if (found.known && !found.records.empty()) {
        // Written after the only load that could still be recorded began, and no load under
        // the rules in force since: that load's record, so nothing more comes of it.
        if (!kept.loadedSince && kept.holders.size() == 1 && now - kept.left >= recordDelay) {
            const auto began = kept.holders.begin()->second;
            bool after = true;
            for (const auto& record : found.records) {
                after = after && std::chrono::file_clock::to_sys(record.written) > began;
            }
            if (after) {
                kept.holders.clear();
            }
        }
        if (SubresourceRecords::remove(found.records)) {
            removed += int(found.records.size());
        } else {
            clearAll = true;
        }
    } else if (found.known && mayStillCome) {
        // The record may be made already and still in the network process's memory, where
        // its lookup finds it before its file is written; a clear empties that lookup too.
        clearAll = true;
    }
    // This load is recorded under the same address too.
    kept.loadedSince = true;
    const bool done = kept.holders.empty() && now - kept.left >= recordDelay;
    std::set<std::string> recorded;
    if (done && clearAll) {
        recorded.insert(page); // dropped once the clear took its record
    } else if (done) {
        cache->second.erase(entry);
        saveWeak();
    }
    if (clearAll) {
        sweep(session, cacheFolder, std::move(recorded));
    }
    whenIdle(std::move(go));
}

void CacheSweep::leave(WebKitWebView* view, const Shown& shown,
                       const std::set<std::string>& pages) {
    if (pages.empty()) {
        return;
    }
    const auto now = Clock::now();
    auto& left = recent[shown.session];
    std::erase_if(left, [&](const auto& entry) { return now - entry.second >= recordDelay; });
    for (const auto& page : pages) {
        left[page] = now;
    }
    // The address stays until its record is taken: WebKit may write it within the record
    // delay. Looked up in every cache, as the view's session may be gone.
    for (auto& [folder, kept] : weak) {
        for (const auto& page : pages) {
            auto entry = kept.find(page);
            if (entry != kept.end() && entry->second.holders.erase(view)) {
                entry->second.left = now;
            }
        }
    }
}

std::set<std::string> CacheSweep::weakPages(const std::filesystem::path& cacheFolder) const {
    std::set<std::string> pages;
    auto cache = weak.find(cacheFolder);
    if (cache != weak.end()) {
        for (const auto& entry : cache->second) {
            pages.insert(entry.first);
        }
    }
    return pages;
}

void CacheSweep::saveWeak() const {
    nlohmann::json json = nlohmann::json::object();
    for (const auto& [folder, pages] : weak) {
        if (pages.empty()) {
            continue;
        }
        auto& list = json[folder.string()] = nlohmann::json::array();
        for (const auto& entry : pages) {
            list.push_back(entry.first);
        }
    }
    // Unsaved, a launch after a quit would not know which records to clear.
    if (!oblet::AtomicFile::write(pagesFile, json.dump())) {
        oblet::log("could not save the pages loaded under weaker rules to " + pagesFile.string());
    }
}

std::string CacheSweep::pageKey(const std::string& url) {
    return url.substr(0, url.find('#'));
}

void CacheSweep::whenIdle(std::function<void()> work) {
    if (idle()) {
        work();
        return;
    }
    waiting.push_back(std::move(work));
    if (!waitLimit) {
        waitLimit = g_timeout_add(
            static_cast<guint>(longestWait.count()),
            [](gpointer data) {
                auto* self = static_cast<CacheSweep*>(data);
                self->waitLimit = 0;
                oblet::log("clearing a disk cache takes over " +
                           std::to_string(self->longestWait.count()) + " ms: loading pages anyway");
                self->runWaiting();
                return G_SOURCE_REMOVE;
            },
            this);
    }
}

void CacheSweep::runWaiting() {
    if (waitLimit) {
        g_source_remove(waitLimit);
        waitLimit = 0;
    }
    auto queued = std::move(waiting);
    waiting.clear();
    for (auto& work : queued) {
        work();
    }
}

void CacheSweep::sweep(WebKitNetworkSession* session, const std::filesystem::path& cacheFolder,
                       std::set<std::string> recorded) {
    struct Clear {
        std::weak_ptr<CacheSweep*> owner;
        std::filesystem::path folder;
        std::uint64_t upTo;
        std::set<std::string> recorded;
    };
    ++pending;
    ++started;
    // Time span 0 clears everything, the records of pages' subresources included.
    webkit_website_data_manager_clear(
        webkit_network_session_get_website_data_manager(session), WEBKIT_WEBSITE_DATA_DISK_CACHE, 0,
        nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::shared_ptr<Clear> clear(static_cast<Clear*>(data));
            GError* error = nullptr;
            const bool cleared = webkit_website_data_manager_clear_finish(
                WEBKIT_WEBSITE_DATA_MANAGER(source), result, &error);
            if (!cleared) {
                oblet::log(std::string("clearing a disk cache failed: ") +
                           (error ? error->message : "unknown error"));
                g_clear_error(&error);
            }
            auto owner = clear->owner.lock();
            if (!owner) {
                return;
            }
            auto end = [clear, cleared] {
                if (auto owner = clear->owner.lock()) {
                    (*owner)->swept(clear->folder,
                                    cleared ? std::optional(clear->upTo) : std::nullopt,
                                    clear->recorded);
                }
            };
            if ((*owner)->clearGate) {
                (*owner)->clearGate(std::move(end));
            } else {
                end();
            }
        },
        new Clear{self, cacheFolder, count, std::move(recorded)});
}

void CacheSweep::swept(const std::filesystem::path& cacheFolder, std::optional<std::uint64_t> upTo,
                       const std::set<std::string>& recorded) {
    // A failed clear leaves the old stamp, so the session's next start tries again. A folder
    // removed meanwhile (its Space went) stays gone.
    std::error_code error;
    if (upTo && std::filesystem::is_directory(cacheFolder, error)) {
        oblet::AtomicFile::write(cacheFolder / kStampName, Count{*upTo, lineage}.text());
    }
    auto cache = weak.find(cacheFolder);
    if (upTo && cache != weak.end()) {
        bool dropped = false;
        for (const auto& page : recorded) {
            auto entry = cache->second.find(page);
            if (entry != cache->second.end() && entry->second.holders.empty()) {
                cache->second.erase(entry);
                dropped = true;
            }
        }
        if (dropped) {
            saveWeak();
        }
    }
    if (--pending == 0) {
        runWaiting();
    }
}

void CacheSweep::forget(void* self, GObject* gone) {
    auto* sweep = static_cast<CacheSweep*>(self);
    auto* session = reinterpret_cast<WebKitNetworkSession*>(gone);
    sweep->sessions.erase(session);
    sweep->recent.erase(session);
}

void CacheSweep::forgetView(void* self, GObject* gone) {
    auto* sweep = static_cast<CacheSweep*>(self);
    auto* view = reinterpret_cast<WebKitWebView*>(gone);
    auto shown = sweep->views.find(view);
    if (shown == sweep->views.end()) {
        return;
    }
    std::set<std::string> pages;
    for (const auto& entry : shown->second.frames) {
        pages.insert(entry.first);
    }
    sweep->leave(view, shown->second, pages);
    sweep->views.erase(shown);
}

} // namespace zezezir
