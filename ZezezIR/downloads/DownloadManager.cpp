/*
 * Connects the download engine to WebKit, the desktop and the downloads window. Downloads come in
 * two ways: offer() asks the user and queues a job in the engine, or sends a playlist to the media
 * flow, while adopt() follows a transfer WebKit runs itself and adds it to the engine's list once
 * it ends well. The engine reports back through changed() and finished(), and asks for cookies
 * through answerCookies(). Callbacks that can outlive the manager hold a weak pointer to `self`
 * and do nothing to the manager once that has been reset.
 */
#include "ZezezIR/downloads/DownloadManager.h"
#include "ZezezIR/media/MediaFlow.h"

#include "ObletCore/download/DownloadPrefs.h"
#include "ObletCore/download/FileJob.h"
#include "ObletCore/download/FileName.h"
#include "ObletCore/hls/HlsJob.h"
#include "ObletCore/library/Log.h"
#include "ObletCore/library/Prefs.h"
#include "ObletCore/library/Spaces.h"
#include "ObletCore/library/SupportDir.h"
#include "ZezezIR/downloads/Desktop.h"
#include "ZezezIR/downloads/DownloadDialog.h"
#include "ZezezIR/downloads/DownloadNotice.h"
#include "ZezezIR/downloads/DownloadsWindow.h"
#include "ZezezIR/downloads/WebCookies.h"
#include "ZezezIR/profile/Profile.h"
#include "ZezezIR/profile/SpaceSessions.h"
#include "ZezezIR/profile/UserAgent.h"

#include <gio/gio.h>
#include <webkit/webkit.h>

#include <algorithm>

namespace zezezir {

using oblet::Download;
using oblet::DownloadEngine;

// What is remembered about a transfer WebKit runs itself, from adopt() until it finishes or fails.
// The engine doesn't know of it during that time.
struct DownloadManager::Native {
    std::string url;
    std::optional<std::string> page;
    bool isPrivate = false;
    std::optional<std::string> mime;
    // While set, it also reserves the file name against other transfers in flight; see
    // decideDestination(). If it is still empty at the end, nothing is added to the list.
    std::optional<std::filesystem::path> destination; // once WebKit asked for it
    // Signal ids, needed to disconnect from the download before its reference is dropped.
    std::vector<unsigned long> handlers;
};

namespace {

using Weak = std::weak_ptr<DownloadManager*>;

// Turns a signal's user data back into the manager, or null once the destructor has reset `self`.
// The callbacks must test the result before using it.
DownloadManager* alive(gpointer data) {
    auto strong = static_cast<Weak*>(data)->lock();
    return strong ? *strong : nullptr;
}

// GLib calls this when a signal's closure is released. Each connection gets its own heap-allocated
// Weak, so each is deleted exactly once.
void dropWeak(gpointer data, GClosure*) {
    delete static_cast<Weak*>(data);
}

// The unsigned char parameter matters: std::tolower is undefined for negative values, which bytes
// of UTF-8 text would be where char is signed.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// None for text that doesn't parse as a URI and for URIs without a host, such as "data:" ones. The
// host string belongs to the GUri, so it is copied before the unref.
std::optional<std::string> hostOf(const std::string& url) {
    GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!uri) {
        return std::nullopt;
    }
    std::optional<std::string> host;
    if (const char* h = g_uri_get_host(uri)) {
        host = h;
    }
    g_uri_unref(uri);
    return host;
}

// Leaves out the query and fragment, so that an extension is looked for in the path alone. An
// unparsable address gives an empty path.
std::string pathOf(const std::string& url) {
    GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!uri) {
        return {};
    }
    std::string path = g_uri_get_path(uri);
    g_uri_unref(uri);
    return path;
}

} // namespace

DownloadManager& DownloadManager::shared() {
    static DownloadManager* manager = [] {
        Config config;
        config.dir = oblet::supportDir();
        config.settings = settings(oblet::Prefs::shared());
        config.makeJob = jobs();
        return new DownloadManager(std::move(config)); // kept for the life of the process
    }();
    return *manager;
}

DownloadManager::DownloadManager(Config config) : self(std::make_shared<DownloadManager*>(this)) {
    DownloadEngine::Services services;
    services.makeJob = std::move(config.makeJob);
    // Copied, not moved like the others, because the cookie callback below needs `config.post` as
    // well.
    services.post = config.post;
    downloadEngine = std::make_unique<DownloadEngine>(
        std::move(config.dir), std::move(config.settings), std::move(services));

    // The default choice of whose cookies a download sends; setSessions() replaces it. A private
    // download gets the private session or null and never falls through to the normal one, which
    // would mix the two cookie sets.
    sessions = [](const Download& d) -> WebKitNetworkSession* {
        if (d.isPrivate) {
            // Never made here: without a private window there are no private cookies.
            auto profile = Profile::cachedPrivate();
            return profile ? profile->session() : nullptr;
        }
        // A store id that names no store (never valid, or forgotten) falls back too.
        if (d.store) {
            if (WebKitNetworkSession* own =
                    SpaceSessions::ofStore(oblet::Spaces::shared(), *d.store)) {
                return own;
            }
        }
        return Profile::normal()->session();
    };

    Weak weak = self;
    oblet::Post post = config.post;
    downloadEngine->setCookies(
        [weak, post](const Download& d, DownloadEngine::CookieAnswer answer) {
            // Website data is touched on the main thread only.
            auto once = std::make_shared<std::unique_ptr<OnceAnswer>>(
                std::make_unique<OnceAnswer>(std::move(answer)));
            // The shared pointer lets copies of this closure refer to one single answer. If the
            // manager has gone by the time the closure runs, the engine still gets an answer, an
            // empty cookie list, and isn't left waiting.
            post([weak, d, once] {
                if (auto strong = weak.lock()) {
                    (*strong)->answerCookies(d, [once](std::vector<oblet::HttpCookie> cookies) {
                        (**once)(std::move(cookies));
                    });
                } else {
                    (**once)({});
                }
            });
        });
    downloadEngine->setOnChange([weak](const std::vector<Download>& list) {
        if (auto strong = weak.lock()) {
            (*strong)->changed(list);
        }
    });
    downloadEngine->setOnFinish([weak](const Download& d) {
        if (auto strong = weak.lock()) {
            (*strong)->finished(d);
        }
    });
    watchNetwork();
}

// `self` goes first, so that callbacks arriving during the teardown find no manager. Then the
// signals are disconnected and the references taken in adopt() are given back, while the members
// those handlers use still exist.
DownloadManager::~DownloadManager() {
    self.reset();
    if (monitor && monitorHandler) {
        g_signal_handler_disconnect(monitor, monitorHandler);
    }
    for (auto& [download, record] : native) {
        for (unsigned long handler : record->handlers) {
            g_signal_handler_disconnect(download, handler);
        }
        g_object_unref(download);
    }
    downloadEngine.reset(); // before the window its reports would reach
}

DownloadEngine::Settings DownloadManager::settings(const oblet::Prefs& prefs) {
    return oblet::DownloadPrefs::settings(prefs);
}

// Built on first use. changed() comes through here too, so the window object can exist before the
// user asks to see it.
DownloadsWindow& DownloadManager::downloadsWindow() {
    if (!window) {
        window = std::make_unique<DownloadsWindow>(*this);
    }
    return *window;
}

void DownloadManager::showDownloads() {
    downloadsWindow().show();
}

int DownloadManager::launcherCount() const {
    return DownloadNotice::launcherCount(lastList);
}

// An empty function is allowed: answerCookies() then passes a null session.
void DownloadManager::setSessions(SessionFor value) {
    sessions = std::move(value);
}

// A handler set here takes playlists over completely; offer() doesn't start the media flow as
// well.
void DownloadManager::setPlaylistHandler(PlaylistHandler handler) {
    playlists = std::move(handler);
}

void DownloadManager::watchNetwork() {
    monitor = g_network_monitor_get_default();
    if (!monitor) {
        return;
    }
    // The signal only tells of later changes, so the engine needs the present state first.
    downloadEngine->setOnline(g_network_monitor_get_network_available(monitor));
    monitorHandler =
        g_signal_connect_data(monitor, "network-changed",
                              G_CALLBACK(+[](GNetworkMonitor*, gboolean available, gpointer data) {
                                  if (DownloadManager* manager = alive(data)) {
                                      manager->downloadEngine->setOnline(available);
                                  }
                              }),
                              new Weak(self), dropWeak, GConnectFlags(0));
}

// The one place where a download is matched to a session. Wrapping the answer in OnceAnswer hands
// its ownership to the fetch, so nothing here may call it afterwards.
void DownloadManager::answerCookies(const Download& d, DownloadEngine::CookieAnswer answer) {
    WebKitNetworkSession* session = sessions ? sessions(d) : nullptr;
    WebCookies::fetchAll(session, std::make_unique<OnceAnswer>(std::move(answer)));
}

// The list is stored first because launcherCount() reads the stored copy. The launcher is told
// only when the number differs from the last one sent, while the window gets each new list, since
// other details may have changed.
void DownloadManager::changed(const std::vector<Download>& list) {
    lastList = list;
    const int count = launcherCount();
    if (count != lastCount) {
        lastCount = count;
        Desktop::setLauncherCount(count);
    }
    downloadsWindow().reload(lastList);
}

void DownloadManager::finished(const Download& d) {
    const DownloadNotice::Notice notice = DownloadNotice::of(d);
    GApplication* app = g_application_get_default();
    // Notifications need a registered application; without one this step is skipped, but the file
    // below is still added to the recent files.
    if (app && g_application_get_is_registered(app)) {
        GNotification* notification = g_notification_new(notice.title.c_str());
        g_notification_set_body(notification, notice.body.c_str());
        // The id ties the notification to its subject: sending another with the same id replaces
        // the earlier one.
        g_application_send_notification(app, notice.id.c_str(), notification);
        g_object_unref(notification);
    }
    if (auto file = DownloadNotice::announcedFile(d)) {
        Desktop::addRecent(*file);
    }
}

// Gives the request the browser's own user agent and, where there is one, the page it came from.
// Comparing four letters lets both "http:" and "https:" pages through, while "file:" or "about:"
// pages are never sent as a referrer.
std::map<std::string, std::string>
DownloadManager::pageHeaders(const std::optional<std::string>& pageUrl) {
    std::map<std::string, std::string> headers{{"User-Agent", UserAgent::text()}};
    if (pageUrl && lower(pageUrl->substr(0, 4)) == "http") {
        headers["Referer"] = *pageUrl;
    }
    return headers;
}

// The MIME type is tried first and matched in part, so "application/vnd.apple.mpegurl" and
// "audio/x-mpegurl" both count. Otherwise the path decides: one ending in "/List.M3U8" counts
// whatever its case or query. A different MIME type doesn't rule a playlist out.
bool DownloadManager::isPlaylist(const std::string& url, const std::optional<std::string>& mime) {
    if (mime && lower(*mime).find("mpegurl") != std::string::npos) {
        return true;
    }
    return lower(oblet::FileName::extensionOf(pathOf(url))) == "m3u8";
}

// Takes a download the engine is to fetch itself. The request headers are made up front, since
// both the playlist and the file branch need them. A playlist leaves early and never reaches the
// file dialog.
void DownloadManager::offer(PageDownload offered) {
    auto headers = pageHeaders(offered.pageUrl);
    if (isPlaylist(offered.url, offered.mime)) {
        if (playlists) {
            playlists(offered, std::move(headers));
            return;
        }
        // The media flow reads the playlist and asks for a quality.
        MediaFlow::downloadHLS(offered.url, std::move(headers), offered.pageUrl, offered.isPrivate,
                               offered.parent, offered.store);
        return;
    }
    // A suggested name wins and is only cleaned and matched to the MIME type; without one the name
    // is worked out from the address, the disposition and the type.
    const std::string name =
        offered.suggestedName
            ? oblet::FileName::withExtension(oblet::FileName::sanitize(*offered.suggestedName),
                                             offered.mime)
            : oblet::FileName::guess(offered.url, offered.disposition, offered.mime);
    // The dialog can stay open for long, so its answer holds the manager weakly and the offer by
    // value. A cancelled dialog or a manager that has gone adds nothing.
    Weak weak = self;
    DownloadDialog::show(
        name, offered.size, hostOf(offered.url), offered.parent,
        [weak, offered, headers](std::optional<DownloadDialog::Choice> choice) mutable {
            auto strong = weak.lock();
            if (!choice || !strong) {
                return;
            }
            DownloadEngine::NewDownload add;
            add.url = offered.url;
            add.fileName = choice->name;
            add.headers = std::move(headers);
            // A private window's page address stays out of the list.
            add.pageUrl = offered.isPrivate ? std::nullopt : offered.pageUrl;
            add.folder = choice->folder;
            add.isPrivate = offered.isPrivate;
            add.later = choice->later;
            add.store = offered.store;
            (*strong)->downloadEngine->add(std::move(add));
        });
}

// Starts following a WebKit download. A null pointer or one already followed is ignored;
// connecting twice would handle each signal twice. Must be called before WebKit asks for a
// destination, or the file name isn't chosen here.
void DownloadManager::adopt(WebKitDownload* download, std::optional<std::string> page,
                            bool isPrivate) {
    if (!download || native.count(download)) {
        return;
    }
    auto record = std::make_unique<Native>();
    WebKitURIRequest* request = webkit_download_get_request(download);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    // The request may have no address; the record then carries a placeholder, so `url` is never
    // empty.
    record->url = uri && *uri ? uri : "about:blank";
    record->page = std::move(page);
    record->isPrivate = isPrivate;

    record->handlers.push_back(g_signal_connect_data(
        download, "decide-destination",
        G_CALLBACK(+[](WebKitDownload* d, const char* suggested, gpointer data) -> gboolean {
            DownloadManager* manager = alive(data);
            if (!manager) {
                return FALSE;
            }
            // Returning TRUE tells WebKit that the destination is settled. WebKit may pass no
            // suggestion, hence the empty string instead of a null one.
            const std::string path = manager->decideDestination(d, suggested ? suggested : "");
            webkit_download_set_destination(d, path.c_str());
            return TRUE;
        }),
        new Weak(self), dropWeak, GConnectFlags(0)));
    record->handlers.push_back(g_signal_connect_data(
        download, "failed", G_CALLBACK(+[](WebKitDownload* d, GError* error, gpointer data) {
            if (DownloadManager* manager = alive(data)) {
                manager->nativeFailed(d, error ? error->message : "unknown error");
            }
        }),
        new Weak(self), dropWeak, GConnectFlags(0)));
    record->handlers.push_back(g_signal_connect_data(
        download, "finished", G_CALLBACK(+[](WebKitDownload* d, gpointer data) {
            if (DownloadManager* manager = alive(data)) {
                manager->nativeFinished(d);
            }
        }),
        new Weak(self), dropWeak, GConnectFlags(0)));
    // This reference is given back in exactly one of three places: nativeFinished(),
    // nativeFailed() or the destructor. It also keeps the map's pointer key valid.
    g_object_ref(download); // kept until it ends
    native.emplace(download, std::move(record));
}

// Picks a path in the download folder and records it, so that the next call sees the name as used.
// The user isn't asked here.
std::string DownloadManager::decideDestination(WebKitDownload* download,
                                               const std::string& suggested) {
    const std::filesystem::path folder = oblet::Prefs::shared().downloadFolder();
    std::error_code error;
    std::filesystem::create_directories(folder, error); // a failure shows when WebKit writes

    std::optional<std::string> mime;
    if (WebKitURIResponse* response = webkit_download_get_response(download)) {
        if (const char* type = webkit_uri_response_get_mime_type(response); type && *type) {
            mime = type;
        }
    }
    // WebKit makes the file only once data arrives, so names given to other downloads
    // still in flight count as taken too: two downloads of "a.pdf" never share a path.
    std::set<std::string> taken;
    for (const auto& [other, record] : native) {
        // Only transfers into the same folder can clash. Names are collected in lower case, so
        // "A.pdf" in flight is entered as "a.pdf".
        if (other != download && record->destination &&
            record->destination->parent_path() == folder) {
            taken.insert(lower(record->destination->filename().string()));
        }
    }
    // The extension is settled before the search for a free name, because changing it afterwards
    // could lead back to a name in use.
    std::string name = oblet::FileName::withExtension(oblet::FileName::sanitize(suggested), mime);
    name = oblet::FileName::free(name, folder, taken);
    const std::filesystem::path destination = folder / name;
    if (auto it = native.find(download); it != native.end()) {
        it->second->mime = mime;
        it->second->destination = destination;
    }
    return destination.string();
}

// Lets go of the transfer and, if it had a destination, enters the file in the engine's list as
// already complete. An unknown download is ignored.
void DownloadManager::nativeFinished(WebKitDownload* download) {
    auto it = native.find(download);
    if (it == native.end()) {
        return;
    }
    // Moved out of the map first, because erasing the entry would destroy the record that the
    // lines below still read.
    std::unique_ptr<Native> record = std::move(it->second);
    native.erase(it);
    for (unsigned long handler : record->handlers) {
        g_signal_handler_disconnect(download, handler);
    }
    g_object_unref(download);
    if (!record->destination) {
        return;
    }
    // A "data:" address contains the whole file, so only its scheme is kept in the list. Taking
    // the first five letters is fine for shorter addresses too.
    const std::string url = lower(record->url.substr(0, 5)) == "data:" ? "data:" : record->url;
    std::optional<std::string> page = record->isPrivate ? std::nullopt : record->page;
    downloadEngine->addCompleted(record->destination->string(), url, std::move(page), record->mime,
                                 record->isPrivate);
}

// WebKit emits "finished" after "failed" as well. Disconnecting and erasing here keeps that second
// signal from listing a broken file as complete. The message is logged even when the download
// isn't in the map.
void DownloadManager::nativeFailed(WebKitDownload* download, const std::string& message) {
    auto it = native.find(download);
    if (it != native.end()) {
        for (unsigned long handler : it->second->handlers) {
            g_signal_handler_disconnect(download, handler);
        }
        native.erase(it);
        g_object_unref(download);
    }
    oblet::log("download failed: " + message);
}

// Chooses the kind of job by the download's type: HLS gets its own job, and other types go to the
// file factory. That factory is created once and kept inside the returned function, not made anew
// for each job.
oblet::JobFactory DownloadManager::jobs() {
    return
        [files = oblet::FileJob::factory()](oblet::JobStart start) -> std::unique_ptr<oblet::Job> {
            if (start.download.type == oblet::DlType::hls) {
                return oblet::HlsJob::make(std::move(start));
            }
            return files(std::move(start));
        };
}

} // namespace zezezir
