#include "ZezezIR/adblock/CacheSweep.h"

#include "ObletCore/base/AtomicFile.h"
#include "ObletCore/library/Log.h"
#include "ZezezIR/adblock/SubresourceRecords.h"

#include <nlohmann/json.hpp>
#include <webkit/webkit.h>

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
    if (const auto saved = readCount(this->generationFile)) {
        count = saved->value;
        lineage = saved->lineage;
    } else {
        // A lost counter says nothing of what the caches hold: no stamp written under the
        // old one may pass for this one.
        char* fresh = g_uuid_string_random();
        lineage = fresh;
        g_free(fresh);
        if (!oblet::AtomicFile::write(this->generationFile, Count{count, lineage}.text())) {
            oblet::log("could not save the rules' generation to " + this->generationFile.string());
        }
    }
    const auto text = oblet::AtomicFile::read(this->pagesFile);
    const auto json = nlohmann::json::parse(text.value_or("{}"), nullptr, false);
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
    // No view of a new session shows anything: whatever the addresses kept for its cache
    // were loaded in is gone, and so is the process that could still record them.
    std::set<std::string> kept;
    auto folder = weak.find(cacheFolder);
    if (folder != weak.end()) {
        for (auto it = folder->second.begin(); it != folder->second.end();) {
            if (it->second.empty()) {
                kept.insert(it->first);
                it = folder->second.erase(it);
            } else {
                ++it;
            }
        }
    }
    std::set<std::string> recorded;
    if (!kept.empty()) {
        const auto pages = SubresourceRecords::pages(cacheFolder);
        for (const auto& page : kept) {
            if (pages.contains(page)) {
                recorded.insert(page);
                weak[cacheFolder][page]; // until its record is cleared
            }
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
    for (const auto& [session, folder] : sessions) {
        sweep(session, folder);
    }
    bool grew = false;
    for (const auto& [view, shown] : views) {
        auto session = sessions.find(shown.session);
        if (session != sessions.end()) {
            grew |= weak[session->second][shown.page].insert(view).second;
        }
    }
    if (grew) {
        saveWeak();
    }
}

void CacheSweep::beforeLoad(WebKitWebView* view, const std::string& url, std::function<void()> go) {
    WebKitNetworkSession* session = webkit_web_view_get_network_session(view);
    auto followed = sessions.find(session);
    if (followed == sessions.end()) {
        whenIdle(std::move(go));
        return;
    }
    const std::string page = pageKey(url);
    auto shown = views.find(view);
    if (shown == views.end()) {
        g_object_weak_ref(G_OBJECT(view), &CacheSweep::forgetView, this);
    } else if (shown->second.page != page || shown->second.session != session) {
        // Navigated away; a reload of the same address still shows the load it reloads
        // until it ends, and WebKit records that one then.
        leave(view);
    }
    views.insert_or_assign(view, Shown{session, page});
    const auto& folder = followed->second;
    auto cache = weak.find(folder);
    if (cache != weak.end() && cache->second.contains(page) &&
        SubresourceRecords::pages(folder).contains(page)) {
        sweep(session, folder, {page});
    }
    whenIdle(std::move(go));
}

void CacheSweep::leave(WebKitWebView* view) {
    auto shown = views.find(view);
    if (shown == views.end()) {
        return;
    }
    // The address stays until its record is cleared: WebKit may write it later. Looked up
    // in every cache, as the view's session may be gone.
    for (auto& [folder, pages] : weak) {
        auto page = pages.find(shown->second.page);
        if (page != pages.end()) {
            page->second.erase(view);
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
            if (entry != cache->second.end() && entry->second.empty()) {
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
    sweep->sessions.erase(reinterpret_cast<WebKitNetworkSession*>(gone));
}

void CacheSweep::forgetView(void* self, GObject* gone) {
    auto* sweep = static_cast<CacheSweep*>(self);
    auto* view = reinterpret_cast<WebKitWebView*>(gone);
    sweep->leave(view);
    sweep->views.erase(view);
}

} // namespace zezezir
