#pragma once

// The pages, Boost and window the Boost tests share.

#include "ObletCore/library/Boosts.h"
#include "ObletCore/library/Prefs.h"
#include "ZezezIR/profile/Profile.h"
#include "ZezezIR/window/BrowserWindow.h"
#include "tests/ZezezIR/BrowserTestSupport.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/gui/GuiTest.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace oblet::test {

inline constexpr const char* kPlain = "Plain";
inline constexpr const char* kBoosted = "Boosted";
inline constexpr const char* kColour = "rgb(1, 2, 3)";
inline constexpr const char* kStrict = "style-src 'none'; script-src 'none'";

// A page titled "Plain" with an ad box; `strict` adds a policy forbidding styles and
// scripts as a meta element (the route adds it as a header), and a style and a script of
// its own that it then refuses.
inline std::string plainPage(bool strict) {
    const std::string meta =
        strict ? std::string("<meta http-equiv=\"Content-Security-Policy\" content=\"") + kStrict +
                     "\">"
               : "";
    const std::string own = strict ? "<style>body{color:rgb(9,9,9)}</style>"
                                     "<script>document.title='Scripted'</script>"
                                   : "";
    return "<!doctype html><html><head>" + meta + "<title>" + kPlain + "</title>" + own +
           "</head><body><p>text</p><div class=adsbygoogle id=ad>ad</div></body></html>";
}

// Paints the page's text and renames it.
inline Boost boostFor(const std::string& site) {
    auto boost = Boosts::blank(site);
    boost.name = "Test";
    boost.css = "body { color: rgb(1, 2, 3) !important; }";
    boost.js = std::string("document.title = \"") + kBoosted + "\";";
    return boost;
}

class BoostPagesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(initGtk()) << "no display: run under xvfb-run";
        openContentRuleGate();
        // The guard would ask before a script or redirect leaves the site.
        Prefs::shared().d().set(Prefs::kAskBeforeLeavingSite, false);
        for (const auto& boost : std::vector<Boost>(Boosts::shared().all())) {
            Boosts::shared().remove(boost.id);
        }
        auto strict = Route::text(plainPage(true), "text/html");
        strict.headers = {{"Content-Security-Policy", kStrict}};
        server.setRoute("/csp.html", strict);
        for (const char* path : {"/a.html", "/b.html", "/c.html"}) {
            server.setRoute(path, Route::text(plainPage(false), "text/html"));
        }
    }
    void TearDown() override { Prefs::shared().d().remove(Prefs::kAskBeforeLeavingSite); }

    std::unique_ptr<zezezir::BrowserWindow> makeWindow() {
        auto window = std::make_unique<zezezir::BrowserWindow>(zezezir::Profile::normal());
        window->set_default_size(1000, 700);
        window->present();
        return window;
    }

    // The same server under the name "localhost": another host for the Boosts.
    std::string onLocalhost(const std::string& path) const {
        return "http://localhost:" + std::to_string(server.port()) + path;
    }

    static std::string colour(const std::shared_ptr<zezezir::Tab>& tab) {
        return evaluate(tab->web().view(), "getComputedStyle(document.body).color");
    }

    TestHttpServer server;
};

} // namespace oblet::test
