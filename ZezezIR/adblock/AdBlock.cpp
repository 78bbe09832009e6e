#include "ZezezIR/adblock/AdBlock.h"

#include "ObletCore/library/Log.h"
#include "ObletCore/library/Prefs.h"

#include <glib.h>
#include <webkit/webkit.h>

#include <algorithm>

namespace zezezir {

struct AdBlock::Compile {
    AdBlock* owner;
    int generation;
    std::size_t pending;
    std::vector<GRef<WebKitUserContentFilter>> compiled;
    std::function<void()> done;
};

AdBlock& AdBlock::shared() {
    static AdBlock instance;
    return instance;
}

void AdBlock::whenReady(std::function<void()> work) {
    if (isReady) {
        work();
    } else {
        waiting.push_back(std::move(work));
    }
}

bool AdBlock::isAllowed(const std::string& host, bool isPrivate) const {
    auto lower = [](std::string text) {
        for (char& c : text) {
            c = char(g_ascii_tolower(c));
        }
        return text;
    };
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

bool AdBlock::isOn(WebKitUserContentManager* manager) const {
    return std::find(onManagers.begin(), onManagers.end(), manager) != onManagers.end();
}

void AdBlock::forget(gpointer self, GObject* gone) {
    auto& managers = static_cast<AdBlock*>(self)->onManagers;
    std::erase(managers, reinterpret_cast<WebKitUserContentManager*>(gone));
}

void AdBlock::set(WebKitUserContentManager* manager, State state) {
    if (!manager || isOn(manager) == (state == State::On)) {
        return;
    }
    if (state == State::On) {
        for (const auto& filter : filters) {
            webkit_user_content_manager_add_filter(manager, filter.get());
        }
        onManagers.push_back(manager);
        g_object_weak_ref(G_OBJECT(manager), &AdBlock::forget, this);
    } else {
        webkit_user_content_manager_remove_all_filters(manager);
        std::erase(onManagers, manager);
        g_object_weak_unref(G_OBJECT(manager), &AdBlock::forget, this);
    }
}

void AdBlock::compile(const std::filesystem::path& storeFolder, std::vector<RuleList> lists,
                      std::function<void()> done) {
    auto* job = new Compile{this, ++generation, lists.size(), {}, std::move(done)};
    if (lists.empty()) {
        // Nothing to compile: finish on the next turn, as a compile would.
        g_idle_add_once(
            [](gpointer data) {
                auto* job = static_cast<Compile*>(data);
                if (job->generation == job->owner->generation) {
                    job->owner->install({});
                    if (job->done) {
                        job->done();
                    }
                }
                delete job;
            },
            job);
        return;
    }
    std::filesystem::create_directories(storeFolder);
    WebKitUserContentFilterStore* store = webkit_user_content_filter_store_new(storeFolder.c_str());
    for (const RuleList& list : lists) {
        GBytes* json = g_bytes_new(list.json.data(), list.json.size());
        webkit_user_content_filter_store_save(
            store, list.id.c_str(), json, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                auto* job = static_cast<Compile*>(data);
                GError* error = nullptr;
                WebKitUserContentFilter* filter = webkit_user_content_filter_store_save_finish(
                    WEBKIT_USER_CONTENT_FILTER_STORE(source), result, &error);
                if (filter) {
                    job->compiled.push_back(GRef<WebKitUserContentFilter>::adopt(filter));
                } else {
                    oblet::log(std::string("content rules not compiled: ") +
                               (error ? error->message : "unknown error"));
                    g_clear_error(&error);
                }
                if (--job->pending > 0) {
                    return;
                }
                if (job->generation == job->owner->generation) {
                    job->owner->install(std::move(job->compiled));
                    if (job->done) {
                        job->done();
                    }
                }
                delete job;
            },
            job);
        g_bytes_unref(json);
    }
    g_object_unref(store);
}

void AdBlock::install(std::vector<GRef<WebKitUserContentFilter>> compiled) {
    filters = std::move(compiled);
    for (WebKitUserContentManager* manager : onManagers) {
        webkit_user_content_manager_remove_all_filters(manager);
        for (const auto& filter : filters) {
            webkit_user_content_manager_add_filter(manager, filter.get());
        }
    }
    if (!isReady) {
        isReady = true;
        auto queued = std::move(waiting);
        waiting.clear();
        for (auto& work : queued) {
            work();
        }
    }
}

} // namespace zezezir
