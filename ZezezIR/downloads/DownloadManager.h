#pragma once

#include "ObletCore/base/MainContext.h"
#include "ObletCore/download/DownloadEngine.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitDownload WebKitDownload;
typedef struct _WebKitNetworkSession WebKitNetworkSession;
typedef struct _GNetworkMonitor GNetworkMonitor;

namespace oblet {
class Prefs;
}

namespace zezezir {

class DownloadsWindow;

// The application's one owner of the download engine, and the way downloads enter it:
// downloads that pages ask for (offer: the download dialog, then the engine) and those
// WebKit performs itself (adopt: recorded when they finish). It answers the engine's
// cookie requests from the right website data, tells it when the network comes and goes,
// and tells the desktop about finished downloads and the count still to do. Main thread
// only, except where noted.
class DownloadManager final {
public:
    // The website data whose cookies a download sends: the private session for a
    // private download (none while no private window is open), the Space's own store
    // when it has one, else the normal profile's session. Answers nullptr for "no
    // cookies". The default follows the profiles; setSessions replaces it.
    using SessionFor = std::function<WebKitNetworkSession*(const oblet::Download&)>;

    // A page response the browser window turned into a download (it has already
    // cancelled the navigation).
    struct PageDownload {
        std::string url;                        // the response's address (http or https)
        std::optional<std::string> disposition; // its Content-Disposition
        std::optional<std::string> mime;        // its MIME type
        std::int64_t size = -1;                 // bytes; below 1: unknown
        // The name the page gave the file (a link's "download" value), as WebKit tells it.
        std::optional<std::string> suggestedName;
        std::optional<std::string> pageUrl; // the tab's address, sent as "Referer"
        bool isPrivate = false;             // from a private window
        std::optional<std::string> store;   // the data-store id of the tab's Space
        GtkWindow* parent = nullptr;        // the dialog's parent window
    };

    // Takes a playlist offered by a page; `headers` are the ones a download sends.
    using PlaylistHandler =
        std::function<void(const PageDownload& offer, std::map<std::string, std::string> headers)>;

    struct Config {
        std::filesystem::path dir; // the list and the work folders
        oblet::DownloadEngine::Settings settings;
        oblet::JobFactory makeJob;
        oblet::Post post = oblet::postToMainContext();
    };

    // Made on first use from the support folder and the preferences; kept for the life
    // of the process. The application starts its engine once it has launched.
    static DownloadManager& shared();

    explicit DownloadManager(Config config);
    ~DownloadManager();
    DownloadManager(const DownloadManager&) = delete;
    DownloadManager& operator=(const DownloadManager&) = delete;

    // The engine settings the preferences call for: one download at a time,
    // "maxConnections" within 1 to 16, "speedLimitKBps" (negative: none) in bytes.
    static oblet::DownloadEngine::Settings settings(const oblet::Prefs& prefs);
    // Stream jobs for playlists, file jobs for everything else.
    static oblet::JobFactory jobs();

    oblet::DownloadEngine& engine() { return *downloadEngine; }
    // The list of the engine's last change report; empty before the first.
    const std::vector<oblet::Download>& list() const { return lastList; }

    // The downloads window of this manager, made on first use (the first change).
    DownloadsWindow& downloadsWindow();
    // Shows the downloads window, up to date.
    void showDownloads();

    // A page's download: a playlist goes to the playlist handler, anything else asks
    // the download dialog and, unless cancelled, enters the engine.
    void offer(PageDownload download);
    // The request headers a download from `pageUrl` sends.
    static std::map<std::string, std::string>
    pageHeaders(const std::optional<std::string>& pageUrl);
    // True when the response is an HLS playlist: its MIME type holds "mpegurl" (any
    // case), or the URL's path ends in ".m3u8".
    static bool isPlaylist(const std::string& url, const std::optional<std::string>& mime);

    // Takes over a download WebKit performs itself (a link with "download", a page that
    // can't be shown): saved under a free name in the download folder and recorded as
    // finished when it ends. `page` is the web view's address.
    void adopt(WebKitDownload* download, std::optional<std::string> page, bool isPrivate);

    void setSessions(SessionFor sessions);
    // Until one is set (and after a reset to none), playlists go to the media flow.
    void setPlaylistHandler(PlaylistHandler handler);

    // Downloads still to do, as the launcher shows them.
    int launcherCount() const;

private:
    struct Native; // one WebKit download in flight

    void changed(const std::vector<oblet::Download>& list);
    void finished(const oblet::Download& d);
    void answerCookies(const oblet::Download& d, oblet::DownloadEngine::CookieAnswer answer);
    void watchNetwork();
    std::string decideDestination(WebKitDownload* download, const std::string& suggested);
    void nativeFinished(WebKitDownload* download);
    void nativeFailed(WebKitDownload* download, const std::string& message);

    SessionFor sessions;
    PlaylistHandler playlists;
    std::vector<oblet::Download> lastList;
    int lastCount = -1;                 // the count last sent to the launcher
    GNetworkMonitor* monitor = nullptr; // not owned: GIO's default monitor
    unsigned long monitorHandler = 0;
    std::map<WebKitDownload*, std::unique_ptr<Native>> native; // WebKit downloads in flight
    // Lets callbacks that outlive the manager (engine posts, WebKit signals) tell it is gone.
    std::shared_ptr<DownloadManager*> self;
    std::unique_ptr<DownloadsWindow> window;
    // Last: stopped first, so no report arrives while the fields above go away.
    std::unique_ptr<oblet::DownloadEngine> downloadEngine;
};

} // namespace zezezir
