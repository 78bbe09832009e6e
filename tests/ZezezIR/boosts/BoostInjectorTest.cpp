// Boost scripts in real WebKitGTK pages of the test server: the strict policy, other hosts,
// redirects, reloads after a change and the cost of preparing a page.
#include "ZezezIR/boosts/BoostInjector.h"

#include "ObletCore/library/Boosts.h"
#include "ObletCore/library/Prefs.h"
#include "ZezezIR/profile/PageScripts.h"
#include "ZezezIR/profile/Profile.h"
#include "ZezezIR/scheme/HomePage.h"
#include "ZezezIR/window/BrowserWebView.h"
#include "ZezezIR/window/BrowserWindow.h"
#include "tests/ZezezIR/AppTestEnvironment.h"
#include "tests/ZezezIR/BrowserTestSupport.h"
#include "tests/ZezezIR/boosts/BoostPages.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/gui/GuiTest.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <webkit/webkit.h>

namespace {

using namespace oblet::test;
using oblet::Boost;
using oblet::Boosts;
using zezezir::BrowserWindow;
using zezezir::Profile;
using zezezir::BoostInjector::js;
using TabRef = std::shared_ptr<zezezir::Tab>;

// A literal must parse back to the very text it was made from. One bad byte empties the whole
// literal: "a\x80z" loses its valid letters too.
TEST(BoostScriptText, LiteralsCarryAnyTextAndBadBytesBecomeTheEmptyLiteral) {
    struct Case {
        std::string name, text;
        bool kept; // false: the empty literal
    } cases[] = {
        {"quotes", R"(a "b" 'c')", true},
        {"backslashes", R"(\ \\ \n)", true},
        {"line breaks", "a\nb\r\nc\t", true},
        {"line separator", "a\u2028b\u2029c", true},
        {"script end tag", "</script><!--", true},
        {"empty", "", true},
        {"lone continuation byte", "a\x80z", false},
        {"cut sequence", "caf\xc3", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string literal = js(c.text);
        // Fatal, because front() and back() on an empty string are undefined.
        ASSERT_GE(literal.size(), 2u);
        EXPECT_EQ(literal.front(), '"');
        EXPECT_EQ(literal.back(), '"');
        // A raw line break inside a quoted JavaScript string is a syntax error, so breaks must be
        // escaped.
        EXPECT_EQ(literal.find('\n'), std::string::npos) << "one line of source";
        // With false as the last argument a malformed literal gives a discarded value instead of
        // an exception, and the next check then fails cleanly.
        const auto back = nlohmann::json::parse(literal, nullptr, false);
        ASSERT_TRUE(back.is_string());
        EXPECT_EQ(back.get<std::string>(), c.kept ? c.text : std::string());
    }
}

TEST(BoostScriptText, SourcesWrapTheBoostAndLabelErrorsWithNameOrSite) {
    auto boost =
        Boost::make("id-1", "", "example.com", "a{content:\"x\"}", "go(\"y\");\nz()", true);
    const std::string css = zezezir::BoostInjector::cssSource(boost);
    EXPECT_TRUE(
        css.starts_with(R"JS((function(){ try { var css = "a{content:\"x\"}", id = "id-1";)JS"));
    EXPECT_TRUE(css.ends_with("} catch(e) {} })();"));
    EXPECT_EQ(std::count(css.begin(), css.end(), '\n'), 6) << "seven lines";

    // The Boost's code stands on lines of its own, so a trailing // comment in it cannot swallow
    // the closing brace. With an empty name the site labels the error.
    EXPECT_EQ(zezezir::BoostInjector::jsSource(boost),
              "(function(){ try {\ngo(\"y\");\nz()\n} catch(e) { console.error('Boost ' + "
              "\"example.com\" + ':', e) } })();");
    boost.name = "Mine";
    EXPECT_NE(zezezir::BoostInjector::jsSource(boost).find(R"(+ "Mine" +)"), std::string::npos);
}

class BoostInjectorTest : public BoostPagesTest {};

// The title proves that the Boost's script ran and the colour that its style applied, although the
// page forbids both. The second tab gets the same page from the same server under another host
// name, so only the host can make the difference.
TEST_F(BoostInjectorTest, ABoostActsOnItsSiteUnderAStrictPolicyAndOnNoOtherHost) {
    // Saved before a tab exists, so the first load already has to carry the Boost.
    zezezir::BoostInjector::save(boostFor("127.0.0.1"));
    auto window = makeWindow();
    SnapshotOnFailure snapshot(GTK_WIDGET(window->gobj()), "BoostStrictPolicy");
    auto boosted = window->newTab(server.url("/csp.html"));
    ASSERT_TRUE(waitForTitle(boosted, kBoosted));
    EXPECT_EQ(colour(boosted), kColour);

    auto other = window->newTab(onLocalhost("/csp.html"));
    ASSERT_TRUE(waitForTitle(other, kPlain)) << "the page's own script is refused";
    EXPECT_NE(colour(other), kColour) << "localhost is another site";
    EXPECT_NE(colour(other), "rgb(9, 9, 9)") << "the page's own style is refused";
}

TEST_F(BoostInjectorTest, SavingReloadsTheOpenPagesOfTheOldAndNewSiteOnly) {
    auto window = makeWindow();
    auto local = window->newTab(server.url("/a.html"));
    ASSERT_TRUE(waitForTitle(local, kPlain));
    auto named = window->newTab(onLocalhost("/b.html"));
    ASSERT_TRUE(waitForTitle(named, kPlain));
    // Its address is on the boosted host, so only being asleep keeps this tab from being loaded by
    // the save.
    auto sleeper = window->addRestoredTab(server.url("/c.html"), "Asleep", local->space);
    ASSERT_TRUE(sleeper->asleep);
    auto requests = [&](const char* path) { return server.stats(path).requests; };

    auto boost = boostFor("127.0.0.1");
    zezezir::BoostInjector::save(boost);
    ASSERT_TRUE(waitForTitle(local, kBoosted)) << "the open page reloads with its Boost";
    EXPECT_EQ(requests("/a.html"), 2);
    EXPECT_EQ(requests("/b.html"), 1) << "another site's page stays";
    EXPECT_EQ(requests("/c.html"), 0) << "a sleeping tab is not woken";

    // The same Boost, with its id unchanged, moves to another site. Pages of both hosts have to
    // reload, or the old one would go on showing the Boost.
    boost.site = "localhost";
    zezezir::BoostInjector::save(boost);
    ASSERT_TRUE(waitForTitle(named, kBoosted)) << "the new site's page gains it";
    ASSERT_TRUE(waitForTitle(local, kPlain)) << "the old site's page loses it";
    EXPECT_EQ(requests("/a.html"), 3);
    EXPECT_EQ(requests("/b.html"), 2);

    boost.enabled = false;
    zezezir::BoostInjector::save(boost);
    // /b.html has been asked for twice by now, so a third request can only come from this save.
    // /a.html stays at 3, as the Boost no longer belongs to its host.
    ASSERT_TRUE(runUntil([&] { return requests("/b.html") == 3; })) << "disabling reloads";
    ASSERT_TRUE(waitForTitle(named, kPlain));
    EXPECT_NE(colour(named), kColour);
    EXPECT_EQ(requests("/a.html"), 3);
    EXPECT_EQ(requests("/c.html"), 0);
    EXPECT_TRUE(sleeper->asleep);
}

// Both directions are needed: /away starts on the boosted host and ends off it, /back does the
// reverse. Scripts chosen for the requested address instead of the final one would fail both.
TEST_F(BoostInjectorTest, ARedirectIsPreparedForTheHostItEndsOn) {
    zezezir::BoostInjector::save(boostFor("127.0.0.1"));
    server.setRoute("/away", Route::redirectTo(onLocalhost("/csp.html")));
    server.setRoute("/back", Route::redirectTo(server.url("/a.html")));
    auto window = makeWindow();
    auto tab = window->newTab(server.url("/away"));
    ASSERT_TRUE(waitForTitle(tab, kPlain)) << "redirected to another host: no Boost";
    EXPECT_NE(colour(tab), kColour);

    auto back = window->newTab(onLocalhost("/back"));
    ASSERT_TRUE(waitForTitle(back, kBoosted)) << "redirected onto the site: its Boost";
    EXPECT_EQ(colour(back), kColour);
}

// Follows one tab through five pages and counts how often the Boost scripts of its content manager
// are rebuilt: 1 after the first page, still 1 on the same host, 2 on the home page, and 2 on both
// localhost pages.
TEST_F(BoostInjectorTest, PreparingLeavesThePageScriptsAndRebuildsOnlyOnChange) {
    zezezir::BoostInjector::save(boostFor("127.0.0.1"));
    auto window = makeWindow();
    auto tab = window->newTab(server.url("/a.html"));
    ASSERT_TRUE(waitForTitle(tab, kBoosted));
    // The web view owns the manager and this pointer takes no reference, so it is valid only while
    // the tab's view lives.
    WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(tab->web().view());
    EXPECT_EQ(zezezir::BoostInjector::rebuilds(manager), 1);

    window->open(server.url("/c.html"));
    // The title is "Boosted" before and after this step, so it cannot show by itself that a new
    // page was requested; the count does.
    ASSERT_TRUE(runUntil([&] { return server.stats("/c.html").requests == 1; }));
    ASSERT_TRUE(waitForTitle(tab, kBoosted));
    EXPECT_EQ(zezezir::BoostInjector::rebuilds(manager), 1) << "same host, same Boosts";

    window->open(std::string(zezezir::HomePage::kUrl));
    LoadWatcher home(tab->web().view());
    ASSERT_TRUE(home.waitForLoads());
    ASSERT_EQ(tab->url(), zezezir::HomePage::kUrl);
    EXPECT_EQ(zezezir::BoostInjector::rebuilds(manager), 2)
        << "the app's own page is no site: its scripts were taken out";

    // Whether ads are hidden is read rather than assumed, so the checks below hold with either
    // setting. They ask only that taking out the Boost left it as it was.
    const bool hides = zezezir::PageScripts::hidesAds(manager);
    window->open(onLocalhost("/b.html"));
    ASSERT_TRUE(runUntil([&] { return server.stats("/b.html").requests == 1; }));
    ASSERT_TRUE(waitForTitle(tab, kPlain));
    EXPECT_EQ(zezezir::BoostInjector::rebuilds(manager), 2) << "nothing left to take out";
    EXPECT_EQ(zezezir::PageScripts::hidesAds(manager), hides);
    EXPECT_EQ(evaluate(tab->web().view(), "typeof window.__mscn"), "number")
        << "the page scripts still run";
    EXPECT_EQ(
        evaluate(tab->web().view(), "getComputedStyle(document.getElementById('ad')).display"),
        hides ? "none" : "block")
        << "the ad-hiding style is still there";

    window->open(onLocalhost("/a.html"));
    // The first request for /a.html came through 127.0.0.1. One server answers for both names, so
    // the count goes on from 1.
    ASSERT_TRUE(runUntil([&] { return server.stats("/a.html").requests == 2; }));
    ASSERT_TRUE(waitForTitle(tab, kPlain));
    EXPECT_EQ(zezezir::BoostInjector::rebuilds(manager), 2)
        << "a host without Boosts leaves the scripts alone";
}

} // namespace
