#include "ZezezIR/adblock/CacheSweep.h"
#include "ObletCore/base/AtomicFile.h"
#include "tests/ZezezIR/adblock/AdBlockFixture.h"
#include "tests/support/PageImage.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/gui/GuiTest.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit/webkit.h>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace {

using namespace oblet::test;
using zezezir::CacheSweep;

const char* const kAdPaths[] = {"/ads/one.js", "/ads/two.png"};

// A page with two ads from another site (the engine fetches a record's third-party entries
// as soon as the load starts) and one script of its own.
void servePage(TestHttpServer& server) {
    const std::string ads = "http://localhost:" + std::to_string(server.port());
    server.setRoute("/page.html",
                    Route::text("<!doctype html><title>Page</title><script src=\"" + ads +
                                    "/ads/one.js\"></script><img src=\"" + ads +
                                    "/ads/two.png\"><script src=\"/app.js\"></script>",
                                "text/html"));
    // Cached, but asked for again before each use: a replay of them reaches the server.
    for (Route ad :
         {Route::text("void 0;", "text/javascript"), Route::text(pageImagePng(), "image/png")}) {
        ad.headers = {{"Cache-Control", "no-cache"}};
        server.setRoute(ad.contentType == "image/png" ? "/ads/two.png" : "/ads/one.js", ad);
    }
    server.setRoute("/app.js", Route::text("void 0;", "text/javascript"));
}

// The rules that block the ads, compiled into a store of their own.
WebKitUserContentFilter* compileAdRules(const std::filesystem::path& folder) {
    WebKitUserContentFilterStore* store = webkit_user_content_filter_store_new(folder.c_str());
    static const char kRules[] =
        R"([{"trigger":{"url-filter":"/ads/"},"action":{"type":"block"}}])";
    GBytes* rules = g_bytes_new_static(kRules, sizeof kRules - 1);
    struct Answer {
        bool done = false;
        WebKitUserContentFilter* filter = nullptr;
    } answer;
    webkit_user_content_filter_store_save(
        store, "ads", rules, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* answer = static_cast<Answer*>(data);
            answer->filter = webkit_user_content_filter_store_save_finish(
                WEBKIT_USER_CONTENT_FILTER_STORE(source), result, nullptr);
            answer->done = true;
        },
        &answer);
    EXPECT_TRUE(runUntil([&] { return answer.done; }, std::chrono::minutes(1)));
    g_bytes_unref(rules);
    g_object_unref(store);
    return answer.filter;
}

// A web view on a session in a window of its own, shown until destroyed.
class WebViewWindow final {
public:
    // `prepare` sees the view before anything loads in it.
    WebViewWindow(WebKitNetworkSession* session, const std::function<void(WebKitWebView*)>& prepare)
        : view(WEBKIT_WEB_VIEW(
              g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", session, nullptr))),
          window(gtk_window_new()) {
        prepare(view);
        gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(view));
        gtk_window_present(GTK_WINDOW(window));
    }
    ~WebViewWindow() { gtk_window_destroy(GTK_WINDOW(window)); }
    WebViewWindow(const WebViewWindow&) = delete;
    WebViewWindow& operator=(const WebViewWindow&) = delete;

    void start(const std::string& url) { webkit_web_view_load_uri(view, url.c_str()); }
    // Whether the page titled "Page" at `url` loaded whole.
    bool load(const std::string& url) {
        start(url);
        return runUntil([&] {
            const char* title = webkit_web_view_get_title(view);
            const char* uri = webkit_web_view_get_uri(view);
            return title && std::string(title) == "Page" && uri && url == uri &&
                   !webkit_web_view_is_loading(view);
        });
    }

private:
    WebKitWebView* view; // owned by the window
    GtkWidget* window;
};

// Loads `url` in a new view on `session` in a window of its own, with `filter` attached
// when given, and waits until the whole page has loaded.
void load(WebKitNetworkSession* session, const std::string& url, WebKitUserContentFilter* filter) {
    WebViewWindow window(session, [&](WebKitWebView* view) {
        if (filter) {
            webkit_user_content_manager_add_filter(webkit_web_view_get_user_content_manager(view),
                                                   filter);
        }
    });
    EXPECT_TRUE(window.load(url));
    runFor(std::chrono::milliseconds(300));
}

std::size_t adRequests(const TestHttpServer& server) {
    std::size_t count = 0;
    for (const char* path : kAdPaths) {
        count += server.requests(path).size();
    }
    return count;
}

// A page's load under the given filter (none: everything loads) in a view of its own, then
// the view goes to another page: the engine makes the page's record at once. Waits until
// `recordWritten` says the record is there.
void loadAndLeave(WebKitNetworkSession* session, const TestHttpServer& server,
                  WebKitUserContentFilter* filter, const std::function<bool()>& recordWritten) {
    WebViewWindow window(session, [&](WebKitWebView* view) {
        if (filter) {
            webkit_user_content_manager_add_filter(webkit_web_view_get_user_content_manager(view),
                                                   filter);
        }
    });
    ASSERT_TRUE(window.load(server.url("/page.html")));
    window.start(server.url("/away.html"));
    ASSERT_TRUE(runUntil(recordWritten)) << "the engine made no record of the page";
}

// Each record the engine writes is gone at once: after a page loaded twice under weaker
// rules, no record is on disk, and the next load of the page under rules that block the ads
// sends nothing they block. A session nobody watches keeps its records (the revisit table in
// AdBlockTest shows what they replay).
TEST(CacheSweepTest, NoRecordStaysOnDiskOfAWatchedSession) {
    ASSERT_TRUE(initGtk()) << "no display: run under xvfb-run";
    TempDir folder;
    TestHttpServer server;
    servePage(server);
    server.setRoute("/away.html", Route::text("<!doctype html><title>Away</title>", "text/html"));
    WebKitUserContentFilter* filter = compileAdRules(folder.path() / "rules");
    ASSERT_TRUE(filter);
    for (const bool watched : {false, true}) {
        SCOPED_TRACE(watched ? "watched" : "not watched");
        const auto cache = folder.path() / (watched ? "watched" : "not-watched");
        WebKitNetworkSession* session = webkit_network_session_new(
            (folder.path() / (watched ? "data-watched" : "data")).c_str(), cache.c_str());
        CacheSweep sweep(folder.path() / "rules-generation");
        if (watched) {
            sweep.track(cache);
        }
        const std::string page = server.url("/page.html");
        std::size_t taken = 0; // watched: the page's records seen so far
        std::string last;      // not watched: the bytes of its record at the last look
        // The record of the page, written anew since the last look.
        auto written = [&] {
            if (watched) {
                return sweep.recordsOf(page) > taken;
            }
            const auto bytes = recordOf(cache, page);
            if (!bytes || *bytes == last) {
                return false;
            }
            last = *bytes;
            return true;
        };
        for (int weak = 1; weak <= 2; ++weak) {
            SCOPED_TRACE("load under the weaker rules " + std::to_string(weak));
            ASSERT_NO_FATAL_FAILURE(loadAndLeave(session, server, nullptr, written));
            taken = sweep.recordsOf(page);
            EXPECT_EQ(recordedPages(cache) == 0, watched);
        }
        if (watched) {
            server.clearLog();
            load(session, page, filter);
            EXPECT_EQ(adRequests(server), 0u) << "a record of the weaker rules was replayed";
            EXPECT_EQ(recordedPages(cache), 0u);
        }
        g_object_unref(session);
    }
    g_object_unref(filter);
}

// The records a cache held when its session opens (written while nothing watched, by a
// launch before) are gone before any load the window lets go. The engine goes on with the
// records folder that took the old one's place: its cached script is used again, and the
// page's next record is made there and taken.
TEST(CacheSweepTest, LoadsWaitUntilTheRecordsThereWhenTheSessionOpenedAreGone) {
    ASSERT_TRUE(initGtk()) << "no display: run under xvfb-run";
    TempDir folder;
    TestHttpServer server;
    servePage(server);
    Route script = Route::text("void 0;", "text/javascript");
    script.headers = {{"Cache-Control", "max-age=3600"}};
    server.setRoute("/app.js", script);
    server.setRoute("/away.html", Route::text("<!doctype html><title>Away</title>", "text/html"));
    const auto cache = folder.path() / "cache";
    WebKitNetworkSession* session =
        webkit_network_session_new((folder.path() / "data").c_str(), cache.c_str());
    ASSERT_NO_FATAL_FAILURE(
        loadAndLeave(session, server, nullptr, [&] { return recordedPages(cache) > 0; }));
    CacheSweep sweep(folder.path() / "rules-generation");
    sweep.track(cache);
    std::optional<std::size_t> left;
    sweep.whenIdle([&] { left = recordedPages(cache); });
    ASSERT_TRUE(runUntil([&] { return left.has_value(); }));
    EXPECT_EQ(*left, 0u);
    ASSERT_TRUE(runUntil([&] { return sweep.removals() >= 1; }));

    server.clearLog();
    const std::string page = server.url("/page.html");
    ASSERT_NO_FATAL_FAILURE(
        loadAndLeave(session, server, nullptr, [&] { return sweep.recordsOf(page) > 0; }));
    EXPECT_TRUE(server.requests("/app.js").empty()) << "the cached script was not used again";
    EXPECT_EQ(recordedPages(cache), 0u);
    g_object_unref(session);
}

// A session's loads wait for its own cache's sweep, however long it takes (a disk that never
// answers: here a record that is a pipe nobody writes, whose head the listing reads), and the
// user is told once it took the longest wait; another session's loads go meanwhile.
TEST(CacheSweepTest, OnlyTheLoadsOfTheSessionWhoseCacheIsSweptWaitAndTheyWaitUntilItIsDone) {
    TempDir folder;
    const auto stuck = folder.path() / "stuck";
    const auto other = folder.path() / "other";
    CacheSweep sweep(folder.path() / "rules-generation");
    sweep.setLongestWait(std::chrono::milliseconds(100));
    sweep.track(stuck);
    sweep.track(other);
    ASSERT_TRUE(runUntil([&] { return sweep.idle(); }));
    const StuckRecord record(stuck);
    ASSERT_TRUE(record.ready());
    sweep.track(stuck); // listed again, as the engine runs: the pipe's head is read
    bool stuckLoaded = false;
    bool otherLoaded = false;
    bool notLoad = false;
    sweep.whenIdle(CacheSweep::Load{stuck, "http://127.0.0.1/page.html", 1},
                   [&] { stuckLoaded = true; });
    sweep.whenIdle(CacheSweep::Load{other, "http://127.0.0.1/page.html", 2},
                   [&] { otherLoaded = true; });
    // Without file events each load waits for a listing of its session's cache, which the
    // one thread listing them all can't give while the disk holds it.
    EXPECT_EQ(otherLoaded, sweep.watching()) << "another session's load waited";
    sweep.whenIdle([&] { notLoad = true; });
    ASSERT_TRUE(runUntil([&] { return sweep.slow(); })) << "the user was never told";
    EXPECT_TRUE(notLoad) << "work that is no load went on waiting";
    EXPECT_FALSE(stuckLoaded) << "a load went with the sweep of its session under way";
    // The disk answers: each time the listing opens the pipe, a writer comes and goes.
    ASSERT_TRUE(runUntil([&] {
        record.answer();
        return stuckLoaded && record.gone();
    }));
    EXPECT_FALSE(sweep.slow());
}

// The count of growths outlives a launch; a lost counter starts a new lineage.
TEST(CacheSweepTest, TheGrowthsAreCountedAcrossLaunches) {
    TempDir folder;
    const auto file = folder.path() / "rules-generation";
    std::string lineage;
    {
        CacheSweep sweep(file);
        EXPECT_EQ(sweep.generation(), 0u);
        sweep.rulesGrew();
        sweep.rulesGrew();
        const auto text = oblet::AtomicFile::read(file);
        ASSERT_TRUE(text && text->starts_with("2 ")) << text.value_or("<none>");
        lineage = text->substr(2);
    }
    EXPECT_EQ(CacheSweep(file).generation(), 2u);
    std::filesystem::remove(file);
    CacheSweep fresh(file);
    EXPECT_EQ(fresh.generation(), 0u);
    const auto text = oblet::AtomicFile::read(file);
    ASSERT_TRUE(text);
    EXPECT_NE(text->substr(2), lineage);
}

} // namespace
