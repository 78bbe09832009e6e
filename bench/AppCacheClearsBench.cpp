// What the disk-cache clears cost when the ad-block rules grow, in the app with its real
// network session and disk cache: the clears one growth sets off over a scripted stretch
// of browsing (a page every few seconds, a page from before the growth still open), against
// the one clear a growth can't do without; and the load time of a page visited again after
// that browsing, against the same browsing and visit when the rules did not grow.
// Needs a display (run under xvfb-run).
#include "ObletCore/library/Prefs.h"
#include "ObletCore/library/SupportDir.h"
#include "ZezezIR/adblock/AdBlock.h"
#include "ZezezIR/profile/Profile.h"
#include "ZezezIR/tabs/Tab.h"
#include "ZezezIR/window/BrowserWebView.h"
#include "ZezezIR/window/BrowserWindow.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/gui/GuiTest.h"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;
using oblet::test::Route;
using oblet::test::TestHttpServer;
using zezezir::AdBlock;
using zezezir::BrowserWindow;

constexpr int kPages = 6;                        // browsed after the first page
constexpr std::chrono::seconds kBetweenPages{6}; // as a reader moves on
constexpr int kScripts = 8;                      // cacheable, per page
constexpr std::size_t kScriptBytes = 256 * 1024;

// A page of `kScripts` scripts of its own that may be cached for an hour.
void servePage(TestHttpServer& server, const std::string& name) {
    std::string body = "<!doctype html><title>Page</title>";
    for (int k = 0; k < kScripts; ++k) {
        const std::string path = "/" + name + "/script-" + std::to_string(k) + ".js";
        Route script = Route::text("/*" + std::string(kScriptBytes, 'x') + "*/", "text/javascript");
        script.headers = {{"Cache-Control", "max-age=3600"}};
        server.setRoute(path, script);
        body += "<script src=\"" + path + "\"></script>";
    }
    server.setRoute("/" + name + ".html", Route::text(body, "text/html"));
}

// Loads the page in a new tab of the window; milliseconds until it has loaded.
double load(BrowserWindow& window, const std::string& url) {
    auto tab = window.newTab(std::nullopt);
    const auto start = Clock::now();
    window.load(url, tab);
    oblet::test::runUntil(
        [&] {
            WebKitWebView* view = tab->web().view();
            const char* title = webkit_web_view_get_title(view);
            return title && std::string(title) == "Page" && !webkit_web_view_is_loading(view);
        },
        std::chrono::minutes(1));
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Stretch {
    int clears = 0;     // started during it
    double revisit = 0; // ms
};

// The first page, then `kPages` more one after another, then the first page again.
Stretch browse(TestHttpServer& server, BrowserWindow& window, const std::string& run,
               bool growFirst) {
    auto& sweep = AdBlock::shared().cacheSweep();
    auto& prefs = oblet::Prefs::shared().d();
    const std::string before = run + "-before";
    servePage(server, before);
    prefs.set(oblet::Prefs::kAdBlock, !growFirst);
    AdBlock::shared().settingsChanged();
    load(window, server.url("/" + before + ".html"));
    const int clearsBefore = sweep.clears();
    prefs.set(oblet::Prefs::kAdBlock, true);
    AdBlock::shared().settingsChanged();
    Stretch stretch;
    for (int k = 0; k <= kPages; ++k) {
        const std::string name = run + "-" + std::to_string(k);
        servePage(server, name);
        load(window, server.url("/" + name + ".html"));
        oblet::test::runFor(kBetweenPages);
    }
    oblet::test::runUntil([&] { return sweep.idle(); }, std::chrono::minutes(1));
    stretch.clears = sweep.clears() - clearsBefore;
    stretch.revisit = load(window, server.url("/" + run + "-0.html"));
    return stretch;
}

} // namespace

int main() {
    oblet::test::TempDir folder("zezezir-cache-clears-bench");
    g_setenv(oblet::kTestDirVariable, folder.path().c_str(), TRUE);
    oblet::Prefs::shared().registerDefaults();
    if (!oblet::test::initGtk()) {
        std::fprintf(stderr, "no display: run under xvfb-run\n");
        return 1;
    }
    AdBlock::shared().start();
    oblet::test::runUntil([] { return AdBlock::shared().ready(); }, std::chrono::minutes(3));
    TestHttpServer server;
    auto window = std::make_unique<BrowserWindow>();
    window->present();
    const Stretch still = browse(server, *window, "still", false);
    const Stretch grown = browse(server, *window, "grown", true);
    std::printf("disk cache clears per growth ours=%d peer=1 ratio=%.3f\n", grown.clears,
                grown.clears / 1.0);
    std::printf("revisit after a growth, ms ours=%.1f peer=%.1f ratio=%.3f\n", grown.revisit,
                still.revisit, grown.revisit / still.revisit);
    window.reset();
    return 0;
}
