// What keeping no subresource record costs. WebKit revalidates what a page's record names as
// soon as the page loads again, ahead of the page's own requests; removing each record as it
// is written (CacheSweep) gives that head start up. Figures, side by side in one run on the
// same engine: a revisit of a page with 20 subresources (half of them from another site),
// each answered 50 ms late and revalidated on every use, in a session whose records go
// (ours) and one that keeps them (peer); and what a growth of the rules costs with a full
// cache: ours counts it, the earlier design cleared the disk cache (peer).
// Needs a display (run under xvfb-run).
#include "ObletCore/library/SupportDir.h"
#include "ZezezIR/adblock/CacheSweep.h"
#include "tests/ZezezIR/adblock/RecordFiles.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/gui/GuiTest.h"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using oblet::test::Request;
using oblet::test::Response;
using oblet::test::Route;
using oblet::test::TestHttpServer;

constexpr int kSubresources = 20;
constexpr std::chrono::milliseconds kLatency{50};
constexpr int kRevisits = 5;

// Answered kLatency late, with a validator, to be revalidated before each use.
Route late(std::string body, std::string type) {
    Route route;
    route.handler = [body = std::move(body), type = std::move(type)](const Request& request) {
        std::this_thread::sleep_for(kLatency);
        Response response;
        const std::string tag = "\"" + request.path + "\"";
        response.headers = {{"ETag", tag}, {"Cache-Control", "no-cache"}, {"Content-Type", type}};
        if (request.header("If-None-Match") == tag) {
            response.status = 304;
        } else {
            response.body = body;
        }
        return response;
    };
    return route;
}

void servePage(TestHttpServer& server) {
    const std::string other = "http://localhost:" + std::to_string(server.port());
    std::string body = "<!doctype html><title>Page</title>";
    for (int k = 0; k < kSubresources; ++k) {
        const std::string path = "/sub/" + std::to_string(k) + ".js";
        server.setRoute(path, late("/*" + std::string(2048, 'x') + "*/", "text/javascript"));
        body += "<script src=\"" + (k % 2 ? other : "") + path + "\"></script>";
    }
    server.setRoute("/page.html", late(body, "text/html"));
    server.setRoute("/away.html", Route::text("<!doctype html><title>Away</title>", "text/html"));
}

// A view in a window of its own on `session`.
struct View {
    explicit View(WebKitNetworkSession* session)
        : view(WEBKIT_WEB_VIEW(
              g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", session, nullptr))),
          window(gtk_window_new()) {
        gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(view));
        gtk_window_present(GTK_WINDOW(window));
    }
    ~View() { gtk_window_destroy(GTK_WINDOW(window)); }
    // Milliseconds until the page at `url` has loaded whole.
    double load(const std::string& url) {
        const auto start = Clock::now();
        webkit_web_view_load_uri(view, url.c_str());
        oblet::test::runUntil([&] {
            const char* uri = webkit_web_view_get_uri(view);
            return uri && url == uri && !webkit_web_view_is_loading(view);
        });
        return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }
    WebKitWebView* view;
    GtkWidget* window;
};

// The median revisit, in ms, on a session whose records go when `sweep` is given.
double revisits(const TestHttpServer& server, const std::filesystem::path& folder,
                zezezir::CacheSweep* sweep, WebKitNetworkSession*& kept) {
    const auto cache = folder / "cache";
    kept = webkit_network_session_new((folder / "data").c_str(), cache.c_str());
    if (sweep) {
        sweep->track(cache);
    }
    std::vector<double> times;
    for (int visit = 0; visit <= kRevisits; ++visit) {
        View view(kept);
        const double ms = view.load(server.url("/page.html"));
        if (visit > 0) {
            times.push_back(ms); // the first load only fills the cache
        }
        // Leaving makes the page's record at once (when the network saw any of its
        // subresources); its file follows within a second.
        const auto seen = sweep ? sweep->recordsSeen() : 0;
        view.load(server.url("/away.html"));
        oblet::test::runUntil(
            [&] {
                return sweep ? sweep->recordsSeen() > seen : oblet::test::recordedPages(cache) > 0;
            },
            std::chrono::seconds(3));
        oblet::test::runFor(std::chrono::milliseconds(1500));
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int main() {
    oblet::test::TempDir folder("zezezir-revisit-bench");
    g_setenv(oblet::kTestDirVariable, folder.path().c_str(), TRUE);
    if (!oblet::test::initGtk()) {
        std::fprintf(stderr, "no display: run under xvfb-run\n");
        return 1;
    }
    TestHttpServer server;
    servePage(server);
    zezezir::CacheSweep sweep(folder.path() / "rules-generation");
    WebKitNetworkSession* ours = nullptr;
    WebKitNetworkSession* peer = nullptr;
    const double keptNone = revisits(server, folder.path() / "ours", &sweep, ours);
    const double keptAll = revisits(server, folder.path() / "peer", nullptr, peer);
    std::printf("revisit of 20 subresources at 50 ms, ms ours=%.1f peer=%.1f ratio=%.3f\n",
                keptNone, keptAll, keptNone / keptAll);

    // A growth with the cache full: counted (ours), against a clear of that cache (peer).
    auto start = Clock::now();
    sweep.rulesGrew();
    const double counted = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    bool cleared = false;
    start = Clock::now();
    webkit_website_data_manager_clear(
        webkit_network_session_get_website_data_manager(peer), WEBKIT_WEBSITE_DATA_DISK_CACHE, 0,
        nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result,
                                                     nullptr);
            *static_cast<bool*>(data) = true;
        },
        &cleared);
    oblet::test::runUntil([&] { return cleared; });
    const double clear = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    std::printf("a growth with a full cache, ms ours=%.3f peer=%.1f ratio=%.4f\n", counted, clear,
                counted / clear);
    g_object_unref(ours);
    g_object_unref(peer);
    return 0;
}
