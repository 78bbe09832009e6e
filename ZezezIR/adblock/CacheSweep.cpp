#include "ZezezIR/adblock/CacheSweep.h"

#include "ObletCore/base/AtomicFile.h"
#include "ObletCore/library/Log.h"

#include <webkit/webkit.h>

#include <charconv>
#include <string>

namespace zezezir {

namespace {

// The number a counter or stamp file holds; none when it is missing or not a number.
std::optional<std::uint64_t> readCount(const std::filesystem::path& file) {
    auto text = oblet::AtomicFile::read(file);
    if (!text) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    const char* end = text->data() + text->size();
    auto [at, error] = std::from_chars(text->data(), end, value);
    if (error != std::errc() || at == text->data()) {
        return std::nullopt;
    }
    return value;
}

} // namespace

CacheSweep::CacheSweep(std::filesystem::path generationFile)
    : generationFile(std::move(generationFile)),
      count(readCount(this->generationFile).value_or(0)) {}

CacheSweep::~CacheSweep() {
    if (watch) {
        g_source_remove(watch);
    }
    if (waitLimit) {
        g_source_remove(waitLimit);
    }
    for (const auto& entry : sessions) {
        g_object_weak_unref(G_OBJECT(entry.first), &CacheSweep::forget, this);
    }
}

void CacheSweep::track(WebKitNetworkSession* session, const std::filesystem::path& cacheFolder) {
    if (!session || sessions.contains(session)) {
        return;
    }
    sessions.emplace(session, cacheFolder);
    g_object_weak_ref(G_OBJECT(session), &CacheSweep::forget, this);
    // A missing stamp is a cache from before the stamps, or a new one: clearing an empty
    // cache costs nothing.
    const auto stamp = readCount(cacheFolder / kStampName);
    if (!stamp || *stamp < count) {
        sweep(session, cacheFolder);
    }
}

void CacheSweep::rulesGrew(std::set<std::string> openPages) {
    ++count;
    // Unsaved, a session first opened at a later launch would keep its old records.
    if (!oblet::AtomicFile::write(generationFile, std::to_string(count))) {
        oblet::log("could not save the rules' generation to " + generationFile.string());
    }
    for (const auto& [session, folder] : sessions) {
        sweep(session, folder);
    }
    late.clear();
    for (const auto& page : openPages) {
        late.insert(pageKey(page));
    }
    read.clear();
    if (late.empty() && watch) {
        // Nothing loaded under the weaker rules can still be recorded.
        g_source_remove(watch);
        watch = 0;
    }
    settle();
}

void CacheSweep::settle() {
    if (late.empty()) {
        return;
    }
    settleUntil = std::chrono::steady_clock::now() + kSettle;
    if (!watch) {
        watch = g_timeout_add(
            static_cast<guint>(kWatchInterval.count()),
            [](gpointer data) {
                return static_cast<CacheSweep*>(data)->watchOnce() ? G_SOURCE_CONTINUE
                                                                   : G_SOURCE_REMOVE;
            },
            this);
    }
}

bool CacheSweep::watchOnce() {
    for (const auto& [session, folder] : sessions) {
        // A clear under way takes the record along, or leaves it for the next look.
        if (clearing[session]) {
            continue;
        }
        const auto found = recordsNaming(folder, late, read[folder]);
        if (!found.empty()) {
            for (const auto& page : found) {
                late.erase(page);
            }
            sweep(session, folder);
        }
    }
    if (!late.empty() && std::chrono::steady_clock::now() < settleUntil) {
        return true;
    }
    watch = 0;
    return false;
}

std::string CacheSweep::pageKey(const std::string& url) {
    return url.substr(0, url.find('#'));
}

std::set<std::string>
CacheSweep::recordsNaming(const std::filesystem::path& cacheFolder,
                          const std::set<std::string>& pages,
                          std::map<std::filesystem::path, std::filesystem::file_time_type>& seen) {
    // WebKit keeps them as "WebKitCache/Version <n>/Records/<partition>/SubResources/<key>",
    // each naming its page by the text of its address.
    std::set<std::string> found;
    std::error_code error;
    for (const auto& version :
         std::filesystem::directory_iterator(cacheFolder / "WebKitCache", error)) {
        std::error_code inner;
        for (const auto& partition :
             std::filesystem::directory_iterator(version.path() / "Records", inner)) {
            std::error_code deeper;
            for (const auto& record :
                 std::filesystem::directory_iterator(partition.path() / "SubResources", deeper)) {
                std::error_code timeError;
                const auto written = record.last_write_time(timeError);
                auto [it, fresh] = seen.try_emplace(record.path(), written);
                if (!fresh && it->second == written) {
                    continue;
                }
                it->second = written;
                const auto bytes = oblet::AtomicFile::read(record.path());
                if (!bytes) {
                    seen.erase(it); // gone, or not readable yet: the next look tries again
                    continue;
                }
                for (const auto& page : pages) {
                    if (bytes->find(page) != std::string::npos) {
                        found.insert(page);
                    }
                }
            }
        }
    }
    return found;
}

void CacheSweep::whenIdle(std::function<void()> work) {
    if (idle()) {
        work();
        return;
    }
    waiting.push_back(std::move(work));
    if (!waitLimit) {
        waitLimit = g_timeout_add_seconds(
            static_cast<guint>(kLongestWait.count()),
            [](gpointer data) {
                auto* self = static_cast<CacheSweep*>(data);
                self->waitLimit = 0;
                oblet::log("clearing a disk cache takes over " +
                           std::to_string(kLongestWait.count()) + " s: loading pages anyway");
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

void CacheSweep::sweep(WebKitNetworkSession* session, const std::filesystem::path& cacheFolder) {
    struct Clear {
        std::weak_ptr<CacheSweep*> owner;
        WebKitNetworkSession* session; // only compared: it may be gone
        std::filesystem::path folder;
        std::uint64_t upTo;
    };
    ++pending;
    ++started;
    clearing[session] = true;
    // Time span 0 clears everything, the records of pages' subresources included.
    webkit_website_data_manager_clear(
        webkit_network_session_get_website_data_manager(session), WEBKIT_WEBSITE_DATA_DISK_CACHE, 0,
        nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Clear> clear(static_cast<Clear*>(data));
            GError* error = nullptr;
            const bool cleared = webkit_website_data_manager_clear_finish(
                WEBKIT_WEBSITE_DATA_MANAGER(source), result, &error);
            if (!cleared) {
                oblet::log(std::string("clearing a disk cache failed: ") +
                           (error ? error->message : "unknown error"));
                g_clear_error(&error);
            }
            if (auto owner = clear->owner.lock()) {
                (*owner)->clearing.erase(clear->session);
                (*owner)->swept(clear->folder, cleared ? std::optional(clear->upTo) : std::nullopt);
            }
        },
        new Clear{self, session, cacheFolder, count});
}

void CacheSweep::swept(const std::filesystem::path& cacheFolder,
                       std::optional<std::uint64_t> upTo) {
    // A failed clear leaves the old stamp, so the session's next start tries again.
    if (upTo) {
        oblet::AtomicFile::write(cacheFolder / kStampName, std::to_string(*upTo));
    }
    if (--pending == 0) {
        runWaiting();
    }
}

void CacheSweep::forget(void* self, GObject* gone) {
    auto* sweep = static_cast<CacheSweep*>(self);
    sweep->sessions.erase(reinterpret_cast<WebKitNetworkSession*>(gone));
    sweep->clearing.erase(reinterpret_cast<WebKitNetworkSession*>(gone));
}

} // namespace zezezir
