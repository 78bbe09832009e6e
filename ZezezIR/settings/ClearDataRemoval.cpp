// The removal of browsing data from the library, the download list and the persistent
// sessions.
#include "ZezezIR/settings/ClearData.h"

#include "ObletCore/library/ClosedTabs.h"
#include "ObletCore/library/History.h"
#include "ObletCore/library/Spaces.h"
#include "ZezezIR/downloads/DownloadManager.h"
#include "ZezezIR/profile/Profile.h"
#include "ZezezIR/profile/SpaceSessions.h"
#include "ZezezIR/settings/CookieWatch.h"
#include "ZezezIR/tabs/Favicons.h"

#include <glibmm/main.h>
#include <webkit/webkit.h>

#include <memory>

namespace zezezir::ClearData {

namespace {

constexpr unsigned kCacheTypes = WEBKIT_WEBSITE_DATA_MEMORY_CACHE | WEBKIT_WEBSITE_DATA_DISK_CACHE |
                                 WEBKIT_WEBSITE_DATA_DOM_CACHE;

// Runs `done` on the main loop once every removal that was started has finished.
struct Removals {
    int left = 1; // held by perform itself until every removal has started
    std::function<void()> done;

    static void start(const std::shared_ptr<Removals>& self) { ++self->left; }
    static void finish(const std::shared_ptr<Removals>& self) {
        if (--self->left == 0) {
            Glib::signal_idle().connect_once([done = self->done] { done(); });
        }
    }
};

void clearData(WebKitWebsiteDataManager* manager, unsigned types, GTimeSpan timespan,
               const std::shared_ptr<Removals>& removals) {
    Removals::start(removals);
    webkit_website_data_manager_clear(
        manager, WebKitWebsiteDataTypes(types), timespan, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::shared_ptr<Removals>> removals(
                static_cast<std::shared_ptr<Removals>*>(data));
            // The removal reports no error worth showing: it ends either way.
            webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result,
                                                     nullptr);
            Removals::finish(*removals);
        },
        new std::shared_ptr<Removals>(removals));
}

// Every favicon goes, whatever the period.
void clearFavicons(const std::vector<WebKitNetworkSession*>& all) {
    for (WebKitNetworkSession* session : all) {
        auto* manager = webkit_network_session_get_website_data_manager(session);
        if (WebKitFaviconDatabase* icons =
                webkit_website_data_manager_get_favicon_database(manager)) {
            webkit_favicon_database_clear(icons);
        }
    }
    Favicons::shared().clear();
}

} // namespace

std::vector<WebKitNetworkSession*> sessions() {
    std::vector<WebKitNetworkSession*> all = {Profile::normal()->session()};
    for (const auto& store : oblet::Spaces::shared().separateStores()) {
        if (auto* own = dynamic_cast<SpaceSession*>(store.get())) {
            all.push_back(own->session());
        }
    }
    return all;
}

void perform(unsigned what, std::optional<oblet::Date> since, std::function<void()> done) {
    if (what & history) {
        oblet::History::shared().clear(since);
        oblet::ClosedTabs::shared().clear(since); // written at once
    }
    if (what & downloads) {
        DownloadManager::shared().engine().clearFinished(); // whatever the period
    }
    const auto all = sessions();
    if (what & cache) {
        clearFavicons(all);
    }
    unsigned types = 0;
    if (what & cookies) {
        types |= WEBKIT_WEBSITE_DATA_ALL & ~kCacheTypes;
    }
    if (what & cache) {
        types |= kCacheTypes;
    }
    if (types == 0) {
        done();
        return;
    }
    auto removals = std::make_shared<Removals>();
    removals->done = std::move(done);
    for (WebKitNetworkSession* session : all) {
        auto* manager = webkit_network_session_get_website_data_manager(session);
        if (!since) {
            clearData(manager, types, 0, removals);
            continue;
        }
        const auto span = std::chrono::duration_cast<std::chrono::microseconds>(
            oblet::LibraryDate::now() - *since);
        // WebKit keeps cookies and the disk cache on a ranged clear: the cache goes whole
        // (only speed is lost) and the cookies set in the period go by the cookie record.
        if (const unsigned ranged = types & ~kCacheTypes & ~WEBKIT_WEBSITE_DATA_COOKIES) {
            clearData(manager, ranged, std::max<GTimeSpan>(span.count(), 1), removals);
        }
        if (types & kCacheTypes) {
            clearData(manager, types & kCacheTypes, 0, removals);
        }
        if (types & WEBKIT_WEBSITE_DATA_COOKIES) {
            if (auto watch = CookieWatch::of(session)) {
                Removals::start(removals);
                watch->deleteSetSince(*since, [removals] { Removals::finish(removals); });
            }
        }
    }
    Removals::finish(removals);
}

} // namespace zezezir::ClearData
