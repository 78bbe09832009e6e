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

#include <functional>
#include <memory>
#include <set>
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

// The rules grow at a launch that never opens a session (a Space's website data not used
// that time): its cache still holds what an earlier launch recorded under the weaker rules,
// so the next launch that opens it clears it before any of its pages loads. A launch that
// opens it when the rules did not grow since keeps its cache.
TEST(CacheSweepTest, ASessionFirstOpenedAfterTheRulesGrewIsClearedAndOnlyThen) {
    ASSERT_TRUE(initGtk()) << "no display: run under xvfb-run";
    TempDir folder;
    const auto cache = folder.path() / "cache";
    const auto generation = folder.path() / "rules-generation";
    const auto weakPages = folder.path() / "weak-pages.json";
    TestHttpServer server;
    servePage(server);
    WebKitNetworkSession* session =
        webkit_network_session_new((folder.path() / "data").c_str(), cache.c_str());

    {
        SCOPED_TRACE("a first launch: the page loads with nothing blocked and is recorded");
        CacheSweep first(generation, weakPages);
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
        CacheSweep same(generation, weakPages);
        EXPECT_EQ(same.generation(), 0u);
        same.track(session, cache);
        EXPECT_TRUE(runUntil([&] { return same.idle(); }));
        EXPECT_EQ(recordedPages(cache), recorded) << "the cache stays";
    }
    // A launch that never opens the session.
    CacheSweep(generation, weakPages).rulesGrew();
    {
        SCOPED_TRACE("the next launch that opens it");
        CacheSweep next(generation, weakPages);
        EXPECT_EQ(next.generation(), 1u);
        next.track(session, cache);
        ASSERT_TRUE(runUntil([&] { return next.idle(); }));
        EXPECT_EQ(recordedPages(cache), 0u);
        const auto stamp = oblet::AtomicFile::read(cache / CacheSweep::kStampName);
        EXPECT_TRUE(stamp && stamp->starts_with("1 ")) << stamp.value_or("no stamp");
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

// A session with its sweep, in a folder of its own.
struct SweptSession {
    TempDir folder;
    std::filesystem::path cache = folder.path() / "cache";
    WebKitNetworkSession* session =
        webkit_network_session_new((folder.path() / "data").c_str(), cache.c_str());
    CacheSweep sweep{folder.path() / "rules-generation", folder.path() / "weak-pages.json"};
    std::vector<std::function<void()>> held; // clears WebKit did, waiting to end

    SweptSession() {
        sweep.track(session, cache);
        EXPECT_TRUE(runUntil([&] { return sweep.idle(); }));
    }
    ~SweptSession() { g_object_unref(session); }
    void holdClears() {
        sweep.holdClears([this](std::function<void()> end) { held.push_back(std::move(end)); });
    }
};

// A clear that never ends holds a load only for the longest wait, and the load then goes.
TEST(CacheSweepTest, ALoadWaitsForAClearOnlyUpToTheLongestWait) {
    ASSERT_TRUE(initGtk()) << "no display: run under xvfb-run";
    SweptSession swept;
    swept.holdClears();
    swept.sweep.setLongestWait(std::chrono::milliseconds(200));
    swept.sweep.rulesGrew();
    bool loaded = false;
    testing::internal::CaptureStderr();
    swept.sweep.whenIdle([&] { loaded = true; });
    EXPECT_FALSE(loaded) << "the load did not wait";
    EXPECT_TRUE(runUntil([&] { return loaded; })) << "the load waits for good";
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(swept.sweep.idle()) << "the clear has not ended";
    EXPECT_NE(log.find("loading pages anyway"), std::string::npos) << log;
    ASSERT_TRUE(runUntil([&] { return swept.held.size() == 1; }));
    swept.held.front()();
    EXPECT_TRUE(runUntil([&] { return swept.sweep.idle(); }));
}

// A Space's cache folder removed while its clear was under way (WebKit did it, the end
// reaches the sweep only later) stays removed.
TEST(CacheSweepTest, AClearEndingAfterItsCacheFolderWentLeavesNothingThere) {
    ASSERT_TRUE(initGtk()) << "no display: run under xvfb-run";
    SweptSession swept;
    ASSERT_TRUE(std::filesystem::is_directory(swept.cache));
    swept.holdClears();
    swept.sweep.rulesGrew();
    ASSERT_TRUE(runUntil([&] { return swept.held.size() == 1; }));
    std::filesystem::remove_all(swept.cache);
    swept.held.front()();
    ASSERT_TRUE(runUntil([&] { return swept.sweep.idle(); }));
    EXPECT_FALSE(std::filesystem::exists(swept.cache)) << "the cache folder came back";
}

// Sends every top-frame load of the view through the sweep, as the window's policy does.
void followLoads(WebKitWebView* view, CacheSweep& sweep) {
    g_signal_connect(view, "decide-policy",
                     G_CALLBACK(+[](WebKitWebView* view, WebKitPolicyDecision* decision,
                                    WebKitPolicyDecisionType type, gpointer data) -> gboolean {
                         if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
                             return FALSE;
                         }
                         auto* action = webkit_navigation_policy_decision_get_navigation_action(
                             WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                         const char* uri = webkit_uri_request_get_uri(
                             webkit_navigation_action_get_request(action));
                         g_object_ref(decision);
                         static_cast<CacheSweep*>(data)->beforeLoad(view, uri, [decision] {
                             webkit_policy_decision_use(decision);
                             g_object_unref(decision);
                         });
                         return TRUE;
                     }),
                     &sweep);
}

// A record names its page by its whole address: a page loaded under weaker rules whose
// address begins another recorded page's sets off no clear when it loads again (its own
// record does: the revisit table in AdBlockTest).
TEST(CacheSweepTest, OnlyARecordOfExactlyThePageLoadedUnderWeakerRulesIsCleared) {
    ASSERT_TRUE(initGtk()) << "no display: run under xvfb-run";
    TestHttpServer server;
    servePage(server);
    server.setRoute("/", Route::text("<!doctype html><title>Page</title>", "text/html"));
    SweptSession swept;
    auto follow = [&](WebKitWebView* view) { followLoads(view, swept.sweep); };
    {
        // Gone a moment before the growth: its load may still be recorded after it.
        WebViewWindow root(swept.session, follow);
        ASSERT_TRUE(root.load(server.url("/")));
    }
    swept.sweep.setRecordDelay(std::chrono::seconds(2));
    swept.sweep.rulesGrew();
    ASSERT_TRUE(runUntil([&] { return swept.sweep.idle(); }));
    ASSERT_EQ(swept.sweep.weakPages(swept.cache), std::set<std::string>{server.url("/")});

    WebViewWindow page(swept.session, follow);
    ASSERT_TRUE(page.load(server.url("/page.html")));
    ASSERT_TRUE(runUntil([&] { return recorded(swept.cache, server.url("/page.html")); }));
    ASSERT_FALSE(recorded(swept.cache, server.url("/"))) << "a page of no subresources recorded";
    // Past the record delay, which /page.html's record took longer than.
    const int clears = swept.sweep.clears();
    WebViewWindow again(swept.session, follow);
    ASSERT_TRUE(again.load(server.url("/")));
    EXPECT_EQ(swept.sweep.clears(), clears) << "another page's record set off a clear";
    EXPECT_EQ(swept.sweep.removals(), 0) << "another page's record was taken";
    EXPECT_TRUE(recorded(swept.cache, server.url("/page.html")));
}

// A quit while a page loaded under weaker rules is open: the next launch takes the record
// WebKit wrote of it before any load, then forgets the address.
TEST(CacheSweepTest, AnAddressKeptAtAQuitHasItsRecordClearedAtTheNextLaunch) {
    ASSERT_TRUE(initGtk()) << "no display: run under xvfb-run";
    TestHttpServer server;
    servePage(server);
    TempDir folder;
    const auto cache = folder.path() / "cache";
    const auto generation = folder.path() / "rules-generation";
    const auto weakPages = folder.path() / "weak-pages.json";
    WebKitNetworkSession* session =
        webkit_network_session_new((folder.path() / "data").c_str(), cache.c_str());
    const std::string page = server.url("/page.html");
    {
        CacheSweep first(generation, weakPages);
        first.track(session, cache);
        ASSERT_TRUE(runUntil([&] { return first.idle(); }));
        // The page is still loading when the rules grow, so WebKit records it only after
        // the growth's clear.
        Route image = Route::text(pageImagePng(), "image/png");
        image.gate = Gate{};
        server.setRoute("/ads/two.png", image);
        WebViewWindow view(session, [&](WebKitWebView* view) { followLoads(view, first); });
        view.start(page);
        ASSERT_TRUE(runUntil([&] { return server.stats("/ads/two.png").heldNow > 0; }));
        first.rulesGrew();
        ASSERT_TRUE(runUntil([&] { return first.idle(); }));
        server.openGate("/ads/two.png");
        ASSERT_TRUE(runUntil([&] { return recorded(cache, page); }));
        EXPECT_EQ(first.weakPages(cache), std::set<std::string>{page});
    }
    CacheSweep next(generation, weakPages);
    EXPECT_EQ(next.weakPages(cache), std::set<std::string>{page}) << "the quit lost the page";
    next.track(session, cache);
    // Its file alone: no process that could write it again is left.
    EXPECT_EQ(next.removals(), 1);
    EXPECT_EQ(next.clears(), 0);
    ASSERT_TRUE(runUntil([&] { return next.idle(); }));
    EXPECT_FALSE(recorded(cache, page));
    EXPECT_TRUE(next.weakPages(cache).empty());
    EXPECT_TRUE(CacheSweep(generation, weakPages).weakPages(cache).empty()) << "not saved";
    g_object_unref(session);
}

} // namespace
