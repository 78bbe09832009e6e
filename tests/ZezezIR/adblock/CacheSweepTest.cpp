#include "ZezezIR/adblock/CacheSweep.h"
#include "ObletCore/base/AtomicFile.h"
#include "tests/ZezezIR/adblock/AdBlockFixture.h"
#include "tests/support/PageImage.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/gui/GuiTest.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <memory>
#include <string>

namespace {

using namespace oblet::test;
using zezezir::CacheSweep;

const char* const kAdPaths[] = {"/ads/one.js", "/ads/two.png"};

// A page with two ads and one script of its own.
void servePage(TestHttpServer& server) {
    server.setRoute("/page.html",
                    Route::text("<!doctype html><title>Page</title><script src=\"/ads/one.js\">"
                                "</script><img src=\"/ads/two.png\"><script src=\"/app.js\">"
                                "</script>",
                                "text/html"));
    server.setRoute("/ads/one.js", Route::text("void 0;", "text/javascript"));
    server.setRoute("/ads/two.png", Route::text(pageImagePng(), "image/png"));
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

// Loads `url` in a new view on `session` in a window of its own, with `filter` attached
// when given, and waits until the whole page has loaded.
void load(WebKitNetworkSession* session, const std::string& url, WebKitUserContentFilter* filter) {
    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    if (filter) {
        webkit_user_content_manager_add_filter(manager, filter);
    }
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", session,
                                              "user-content-manager", manager, nullptr));
    g_object_unref(manager);
    GtkWidget* window = gtk_window_new();
    gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(view));
    gtk_window_present(GTK_WINDOW(window));
    webkit_web_view_load_uri(view, url.c_str());
    EXPECT_TRUE(runUntil(
        [&] {
            const char* title = webkit_web_view_get_title(view);
            return title && std::string(title) == "Page" && !webkit_web_view_is_loading(view);
        },
        std::chrono::minutes(1)));
    runFor(std::chrono::milliseconds(300));
    gtk_window_destroy(GTK_WINDOW(window));
}

std::size_t adRequests(const TestHttpServer& server) {
    std::size_t count = 0;
    for (const char* path : kAdPaths) {
        count += server.requests(path).size();
    }
    return count;
}

// The rules grow at a launch that never opens a session (a Space's website data not used
// that time): its cache still holds what an earlier launch recorded under the weaker rules,
// so the next launch that opens it clears it before any of its pages loads. A launch that
// opens it when the rules did not grow since keeps its cache.
TEST(CacheSweepTest, ASessionFirstOpenedAfterTheRulesGrewIsClearedAndOnlyThen) {
    ASSERT_TRUE(initGtk()) << "no display: run under xvfb-run";
    TempDir folder;
    const auto cache = folder.path() / "cache";
    const auto generation = folder.path() / "rules-generation";
    TestHttpServer server;
    servePage(server);
    WebKitNetworkSession* session =
        webkit_network_session_new((folder.path() / "data").c_str(), cache.c_str());

    {
        SCOPED_TRACE("a first launch: the page loads with nothing blocked and is recorded");
        CacheSweep first(generation);
        first.track(session, cache);
        ASSERT_TRUE(runUntil([&] { return first.idle(); }));
        load(session, server.url("/page.html"), nullptr);
        ASSERT_EQ(adRequests(server), 2u);
        ASSERT_TRUE(runUntil([&] { return recordedPages(cache) > 0; }, std::chrono::minutes(2)))
            << "the engine recorded nothing in " << cache;
    }
    const std::size_t recorded = recordedPages(cache);
    {
        SCOPED_TRACE("a launch after which the rules did not grow");
        CacheSweep same(generation);
        EXPECT_EQ(same.generation(), 0u);
        same.track(session, cache);
        EXPECT_TRUE(runUntil([&] { return same.idle(); }));
        EXPECT_EQ(recordedPages(cache), recorded) << "the cache stays";
    }
    // A launch that never opens the session.
    CacheSweep(generation).rulesGrew();
    {
        SCOPED_TRACE("the next launch that opens it");
        CacheSweep next(generation);
        EXPECT_EQ(next.generation(), 1u);
        next.track(session, cache);
        ASSERT_TRUE(runUntil([&] { return next.idle(); }));
        EXPECT_EQ(recordedPages(cache), 0u);
        EXPECT_EQ(oblet::AtomicFile::read(cache / CacheSweep::kStampName), "1");
        WebKitUserContentFilter* rules = compileAdRules(folder.path() / "rules");
        ASSERT_TRUE(rules);
        server.clearLog();
        load(session, server.url("/page.html"), rules);
        EXPECT_EQ(adRequests(server), 0u) << "the grown rules block both ads";
        EXPECT_EQ(server.requests("/app.js").size(), 1u);
        webkit_user_content_filter_unref(rules);
    }
    g_object_unref(session);
}

} // namespace
