#include "ZezezIR/window/BrowserWindow.h"
#include "ZezezIR/app/Application.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/gui/GuiTest.h"

#include <glibmm/main.h>
#include <gtest/gtest.h>
#include <webkit/webkit.h>

#include <memory>

namespace {

using namespace oblet::test;
using zezezir::Application;
using zezezir::BrowserWindow;

constexpr const char* kPage = R"(<!doctype html>
<html><head><title>Smoke Page</title></head>
<body style="background:#2a6;margin:0">
<h1 style="color:#fff;font-size:64px">Hello from the test server</h1>
</body></html>)";

bool finishedLoading(WebKitWebView* web) {
    return !webkit_web_view_is_loading(web) && webkit_web_view_get_title(web) &&
           *webkit_web_view_get_title(web);
}

class BrowserWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(initGtk()) << "no display: run under xvfb-run";
        server.setRoute("/page.html", Route::text(kPage, "text/html"));
    }

    TestHttpServer server;
};

TEST_F(BrowserWindowTest, LoadsPageShowsItsTitleAndPaintsIt) {
    auto window = std::make_unique<BrowserWindow>();
    SnapshotOnFailure snapshot(GTK_WIDGET(window->gobj()), "BrowserWindowLoadsPage");
    window->present();
    LoadWatcher loads(window->webView());
    window->load(server.url("/page.html"));

    ASSERT_TRUE(loads.waitForLoads());
    ASSERT_EQ(loads.error(), "");
    // The title can reach the UI process just after the load's end.
    runUntil([&] { return finishedLoading(window->webView()); }, std::chrono::seconds(5));
    ASSERT_STREQ(webkit_web_view_get_uri(window->webView()), server.url("/page.html").c_str());
    EXPECT_STREQ(webkit_web_view_get_title(window->webView()), "Smoke Page");
    EXPECT_EQ(window->get_title(), "Smoke Page");
    EXPECT_EQ(server.stats("/page.html").requests, 1);

    // The first frames can lag the load event; give painting a moment.
    int colours = 0;
    runUntil([&] {
        if (GdkTexture* texture = snapshotWebView(window->webView())) {
            colours = distinctColours(texture);
            g_object_unref(texture);
        }
        return colours > 2;
    });
    EXPECT_GT(colours, 2) << "the page area looks blank";
}

TEST(ApplicationTest, KeepsOnlyArgumentsThatAreUrlsWithAScheme) {
    const std::vector<std::string> args = {
        "--selftest",
        "https://example.org/a?b=c",
        "example.org",
        "not a url",
        "file:///tmp/x.html",
        "",
        "-x",
        "zezezir://home",
        "/usr/share",
    };
    const std::vector<std::string> expected = {"https://example.org/a?b=c", "file:///tmp/x.html",
                                               "zezezir://home"};
    EXPECT_EQ(Application::urlArguments(args), expected);
}

TEST(ApplicationTest, OpensCommandLineUrlAndQuitsWhenItsWindowCloses) {
    ASSERT_TRUE(initGtk());
    TestHttpServer server;
    server.setRoute("/page.html", Route::text(kPage, "text/html"));
    auto app = Application::create(Gio::Application::Flags::NON_UNIQUE);

    std::string seenTitle;
    bool timedOut = false;
    auto poll = Glib::signal_timeout().connect(
        [&] {
            if (app->windows().empty()) {
                return true;
            }
            BrowserWindow* window = app->windows().front();
            if (!finishedLoading(window->webView())) {
                return true;
            }
            seenTitle = window->get_title();
            window->close();
            return false;
        },
        50);
    auto deadline = Glib::signal_timeout().connect(
        [&] {
            timedOut = true;
            app->quit();
            return false;
        },
        30000);

    std::string url = server.url("/page.html");
    std::vector<char*> argv = {const_cast<char*>("ZezezIR"), const_cast<char*>("--flag"),
                               const_cast<char*>("plain words"), url.data()};
    const int status = app->run(int(argv.size()), argv.data());
    poll.disconnect();
    deadline.disconnect();

    EXPECT_FALSE(timedOut) << "the application didn't quit after its window closed";
    EXPECT_EQ(status, 0);
    EXPECT_EQ(seenTitle, "Smoke Page");
    EXPECT_TRUE(app->windows().empty());
}

} // namespace
