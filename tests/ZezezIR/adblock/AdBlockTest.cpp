#include "ZezezIR/adblock/AdBlock.h"
#include "ObletCore/adblock/RuleConverter.h"
#include "ObletCore/base/AtomicFile.h"
#include "ObletCore/library/Prefs.h"
#include "ObletCore/library/Spaces.h"
#include "ZezezIR/adblock/BlockedLoad.h"
#include "ZezezIR/profile/SpaceSessions.h"
#include "ZezezIR/scheme/HomePage.h"
#include "tests/ZezezIR/AppTestEnvironment.h"
#include "tests/ZezezIR/adblock/AdBlockFixture.h"
#include "tests/ZezezIR/adblock/ProxiedPage.h"
#include "tests/support/PageImage.h"
#include "tests/support/Watchdog.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <webkit/webkit.h>

#include <algorithm>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <sstream>

namespace {

using namespace oblet::test;
using oblet::FilterLists;
using oblet::Prefs;
using zezezir::AdBlock;
using zezezir::BrowserWindow;
using zezezir::Profile;
using zezezir::Tab;
using TabRef = std::shared_ptr<Tab>;

// Paths EasyList blocks on any site (generic rules, first party included), and paths it
// leaves alone.
const std::vector<std::string> kBlockedPaths = {"/ads.bundle.js", "/ads/cbr.js",
                                                "/ads/banners/top.png"};
const std::vector<std::string> kKeptPaths = {"/scripts/app.js", "/images/logo.png"};

// A page that loads each path once, and the first blocked script a second time, at
// `page`.
// `more`: added at the end of the page. `adOrigin`: where the ads come from, the page's own
// origin when empty. `stored`: false for a page whose HTML is never stored. `adQuery`: added
// to the ads' addresses, so that they are the page's own (the server answers by path).
void servePageWithAds(TestHttpServer& server, const std::string& page = "/ads.html",
                      const std::string& more = "", const std::string& adOrigin = "",
                      bool stored = true, const std::string& adQuery = "") {
    std::string body = "<!doctype html><title>Ads</title><h1>Ads</h1>";
    auto tag = [](const std::string& path) {
        return path.ends_with(".js") ? "<script src=\"" + path + "\"></script>"
                                     : "<img src=\"" + path + "\">";
    };
    for (const auto& path : kBlockedPaths) {
        body += tag(adOrigin + path + adQuery);
    }
    body += tag(adOrigin + kBlockedPaths.front() + adQuery);
    for (const auto& path : kKeptPaths) {
        body += tag(path);
    }
    Route html = Route::text(body + more, "text/html");
    if (!stored) {
        html.headers = {{"Cache-Control", "no-store"}};
    }
    server.setRoute(page, html);
    for (const auto* paths : {&kBlockedPaths, &kKeptPaths}) {
        for (const auto& path : *paths) {
            server.setRoute(path, path.ends_with(".js") ? Route::text("void 0;", "text/javascript")
                                                        : Route::text(pageImagePng(), "image/png"));
        }
    }
}

// In place of EasyList, a list of a few filters that block exactly the page's ads: it
// compiles at once, where EasyList takes many seconds.
void serveSmallList(TestHttpServer& server) {
    std::string filters = "[Adblock Plus 2.0]\n";
    for (const auto& path : kBlockedPaths) {
        filters += path + "\n";
    }
    server.setRoute("/lists/easylist.txt", Route::text(filters));
}

std::size_t requestsFor(const TestHttpServer& server, const std::string& path) {
    return server.requests(path).size();
}

// Every request of the page reached the server (`blocked` false) or only the kept ones.
void expectRequests(const TestHttpServer& server, bool blocked) {
    for (const auto& path : kBlockedPaths) {
        if (blocked) {
            EXPECT_EQ(requestsFor(server, path), 0u) << path;
        } else {
            EXPECT_GE(requestsFor(server, path), 1u) << path;
        }
    }
    for (const auto& path : kKeptPaths) {
        EXPECT_GE(requestsFor(server, path), 1u) << path;
    }
}

// The store's identifiers.
std::set<std::string> storedIdentifiers() {
    WebKitUserContentFilterStore* store =
        webkit_user_content_filter_store_new(AdBlock::shared().storeFolder().c_str());
    struct Answer {
        bool done = false;
        std::set<std::string> ids;
    } answer;
    webkit_user_content_filter_store_fetch_identifiers(
        store, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* answer = static_cast<Answer*>(data);
            gchar** ids = webkit_user_content_filter_store_fetch_identifiers_finish(
                WEBKIT_USER_CONTENT_FILTER_STORE(source), result);
            for (gchar** id = ids; id && *id; ++id) {
                answer->ids.insert(*id);
            }
            g_strfreev(ids);
            answer->done = true;
        },
        &answer);
    EXPECT_TRUE(runUntil([&] { return answer.done; }));
    g_object_unref(store);
    return answer.ids;
}

// What the window's shield button shows on screen: its icon's name, and its text.
struct ShieldShows {
    std::string icon;
    std::string text;
};
ShieldShows shieldShows(BrowserWindow& window) {
    GtkWidget* shield = findWidget(GTK_WIDGET(window.gobj()), [](GtkWidget* widget) {
        const char* tip = gtk_widget_get_tooltip_text(widget);
        return GTK_IS_BUTTON(widget) && tip && std::string(tip) == "Ad blocking on this site";
    });
    ShieldShows shows;
    if (!shield) {
        return {"<no shield>", ""};
    }
    findWidget(shield, [&](GtkWidget* widget) {
        if (!gtk_widget_get_mapped(widget)) {
            return false;
        }
        if (GTK_IS_IMAGE(widget) &&
            gtk_image_get_storage_type(GTK_IMAGE(widget)) == GTK_IMAGE_ICON_NAME) {
            shows.icon = gtk_image_get_icon_name(GTK_IMAGE(widget));
        } else if (GTK_IS_LABEL(widget)) {
            shows.text += gtk_label_get_text(GTK_LABEL(widget));
        }
        return false;
    });
    return shows;
}

// The identifiers the store names the compiled lists by.
std::set<std::string> versionedIds(const std::vector<oblet::FilterLists::RuleFile>& files) {
    const auto ids = AdBlock::storeIdentifiers(files);
    return {ids.begin(), ids.end()};
}

class AdBlockTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(initGtk()) << "no display: run under xvfb-run";
        // The test preferences outlive the process: start from no total.
        Prefs::shared().d().remove(Prefs::kAdsBlockedTotal);
        AdBlock::shared().total = 0;
        serveRealLists(server);
        servePageWithAds(server);
    }
    void TearDown() override {
        Prefs::shared().d().remove(Prefs::kAllowedSites);
        Prefs::shared().d().remove(Prefs::kAdsBlockedTotal);
        AdBlock::shared().privateAllowed.clear();
    }

    // EasyList fetched from the test server and converted, as the settings would turn it
    // on; the lists become the ad blocker's.
    void useEasyList() {
        auto lists = localLists(server);
        lists->setEnabled("easylist", true);
        ASSERT_EQ(lists->update({"easylist"}), std::vector<std::string>{"easylist"});
        AdBlock::shared().useLists(std::move(lists));
    }

    // The local lists become the ad blocker's, with only the shipped ad hosts compiled and
    // in the store, so that later compiles find them there.
    void useListsWithAdHostsCompiled() {
        auto lists = localLists(server);
        std::promise<void> prepared;
        lists->prepare([&](std::vector<std::string>) { prepared.set_value(); });
        prepared.get_future().wait();
        AdBlock::shared().useLists(std::move(lists));
        bool first = false;
        AdBlock::shared().compile([&] { first = true; });
        ASSERT_TRUE(runUntil([&] { return first; }, std::chrono::minutes(1)));
    }

    // Starts a compile, does `meanwhile`, starts a second compile and waits for both: the
    // newer one must finish first.
    static void newerCompileFinishesFirst(const std::function<void()>& meanwhile) {
        int finished = 0;
        int staleDone = 0;
        int freshDone = 0;
        AdBlock::shared().compile([&] { staleDone = ++finished; });
        meanwhile();
        AdBlock::shared().compile([&] { freshDone = ++finished; });
        ASSERT_TRUE(runUntil([&] { return staleDone && freshDone; }, std::chrono::minutes(3)));
        EXPECT_LT(freshDone, staleDone) << "the newer compile finished first";
    }

    // The tab's rules set as the window sets them for a page at `url`.
    static void setRulesFor(const BrowserWindow& window, const TabRef& tab,
                            const std::string& url) {
        AdBlock::shared().set(webkit_web_view_get_user_content_manager(tab->web().view()),
                              AdBlock::shared().blocks(url, window.isPrivate())
                                  ? AdBlock::State::On
                                  : AdBlock::State::Off);
    }

    // Loads the page in the tab with the rules set as the window sets them for a page.
    void loadWithRulesFor(BrowserWindow& window, const TabRef& tab,
                          const std::string& page = "/ads.html") {
        const std::string url = server.url(page);
        setRulesFor(window, tab, url);
        server.clearLog();
        window.load(url, tab);
        ASSERT_TRUE(waitForTitle(tab, "Ads", kPageDeadline));
        runFor(std::chrono::milliseconds(500));
    }

    TestHttpServer server;
};

TEST_F(AdBlockTest, FirstLoadWaitsForTheCompileThenEasyListKeepsAdsFromTheServerAndCountsThem) {
    useEasyList();
    auto window = makeWindow();
    auto tab = window->newTab(server.url("/ads.html"));
    runFor(std::chrono::milliseconds(300));
    EXPECT_EQ(requestsFor(server, "/ads.html"), 0u) << "the page waits for the first compile";
    EXPECT_FALSE(AdBlock::shared().ready());

    AdBlock::shared().start();
    ASSERT_TRUE(waitForTitle(tab, "Ads", std::chrono::minutes(3)));
    EXPECT_TRUE(AdBlock::shared().ready());
    EXPECT_EQ(AdBlock::shared().compiledLists(), 1u) << "the shipped ad hosts and EasyList, merged";
    runFor(std::chrono::milliseconds(500));
    expectRequests(server, true);

    // Three resources blocked, one of them asked for twice: counted once per page load.
    const int blocked = int(kBlockedPaths.size());
    EXPECT_TRUE(runUntil([&] { return tab->blockedCount == blocked; })) << tab->blockedCount;
    runFor(std::chrono::milliseconds(500));
    EXPECT_EQ(tab->blockedCount, blocked);
    EXPECT_EQ(AdBlock::shared().total, blocked);
    // The toolbar's shield shows its icon and, beside it, what the tab blocked.
    const ShieldShows shield = shieldShows(*window);
    EXPECT_EQ(shield.icon, "security-high-symbolic");
    EXPECT_EQ(shield.text, std::to_string(blocked));
    savePng(snapshotWidget(GTK_WIDGET(window->gobj())), snapshotDir() / "shield-count.png");
    // The new total waits to be saved, unless the 10 s save already took it.
    EXPECT_TRUE(AdBlock::shared().totalDirty ||
                Prefs::shared().d().integer(Prefs::kAdsBlockedTotal) == blocked);

    // A new load of the same page counts its blocks again, in the tab and the total.
    webkit_web_view_reload(tab->web().view());
    ASSERT_TRUE(runUntil([&] { return AdBlock::shared().total == 2 * blocked; }))
        << AdBlock::shared().total;
    ASSERT_TRUE(waitForTitle(tab, "Ads", kPageDeadline));
    runFor(std::chrono::milliseconds(500));
    EXPECT_EQ(tab->blockedCount, blocked);
    EXPECT_EQ(AdBlock::shared().total, 2 * blocked);

    AdBlock::shared().saveTotalIfChanged();
    EXPECT_EQ(Prefs::shared().d().integer(Prefs::kAdsBlockedTotal), 2 * blocked);
    EXPECT_FALSE(AdBlock::shared().totalDirty);
    // Unchanged since: nothing is written over what is stored.
    Prefs::shared().d().set(Prefs::kAdsBlockedTotal, 1);
    AdBlock::shared().saveTotalIfChanged();
    EXPECT_EQ(Prefs::shared().d().integer(Prefs::kAdsBlockedTotal), 1);
}

TEST_F(AdBlockTest, APagesOwnConsoleLinesInTheBlockersWordsCountNothing) {
    // Five lines in the content blocker's own words, one per console call, each naming a
    // resource of its own; and one load that the lists really stop.
    std::string script;
    for (const char* call : {"log", "info", "warn", "error", "debug"}) {
        script += std::string("console.") + call +
                  "('Content blocker prevented frame displaying ' + location.href + "
                  "' from loading a resource from https://forged.test/" +
                  call + ".js');";
    }
    server.setRoute("/forged.html", Route::text("<!doctype html><title>Forged</title><script>" +
                                                    script + "</script><script src=\"" +
                                                    kBlockedPaths.front() + "\"></script>",
                                                "text/html"));
    useEasyList();
    AdBlock::shared().start();
    ASSERT_TRUE(runUntil([] { return AdBlock::shared().ready(); }, std::chrono::minutes(3)));
    auto window = makeWindow();
    auto tab = window->newTab(server.url("/forged.html"));
    ASSERT_TRUE(waitForTitle(tab, "Forged", kPageDeadline));
    EXPECT_TRUE(runUntil([&] { return tab->blockedCount >= 1; })) << "the real block counts";
    runFor(std::chrono::milliseconds(700));
    EXPECT_EQ(tab->blockedCount, 1) << "the page's own lines count nothing";
    EXPECT_EQ(AdBlock::shared().total, 1);
    EXPECT_EQ(requestsFor(server, kBlockedPaths.front()), 0u);
}

TEST_F(AdBlockTest, AllowedSitesLoadEverythingAndAPrivateAllowanceStaysInPrivateWindows) {
    useEasyList();
    AdBlock::shared().start();
    ASSERT_TRUE(runUntil([] { return AdBlock::shared().ready(); }, std::chrono::minutes(3)));
    const std::string site = "127.0.0.1";
    auto normal = makeWindow();
    auto privateWindow = makeWindow(Profile::privateProfile());

    {
        SCOPED_TRACE("allowed in a normal window");
        AdBlock::shared().setAllowed(site, true, false);
        auto tab = normal->newTab(std::nullopt);
        loadWithRulesFor(*normal, tab);
        expectRequests(server, false);
        EXPECT_EQ(tab->blockedCount, 0);
        const ShieldShows shield = shieldShows(*normal);
        EXPECT_EQ(shield.icon, "security-low-symbolic") << "the shield is off for the site";
        EXPECT_EQ(shield.text, "");
        AdBlock::shared().setAllowed(site, false, false);
        EXPECT_TRUE(Prefs::shared().allowedSites().empty());
    }
    {
        SCOPED_TRACE("allowed in a private window: the private window loads everything");
        AdBlock::shared().setAllowed(site, true, true);
        EXPECT_TRUE(Prefs::shared().allowedSites().empty()) << "nothing stored";
        auto tab = privateWindow->newTab(std::nullopt);
        loadWithRulesFor(*privateWindow, tab);
        expectRequests(server, false);
    }
    {
        // Another page: what this checks is that the private allowance stays private, not
        // what the engine recorded of the allowed load above (the test below covers that).
        SCOPED_TRACE("the normal window still blocks");
        servePageWithAds(server, "/ads-again.html");
        auto tab = normal->newTab(std::nullopt);
        loadWithRulesFor(*normal, tab, "/ads-again.html");
        expectRequests(server, true);
    }
    {
        SCOPED_TRACE("blocking back on in a private window: blocked there again");
        AdBlock::shared().setAllowed(site, false, true);
        auto tab = privateWindow->newTab(std::nullopt);
        loadWithRulesFor(*privateWindow, tab);
        expectRequests(server, true);
    }
}

// An origin of the test server that is another site than the pages': the engine asks for a
// recorded load's third-party subresources as soon as the load starts, before its response.
std::string adHost(const TestHttpServer& server) {
    return "http://localhost:" + std::to_string(server.port());
}

// The ads as most are served: cached, but asked for again (with their validator) before each
// use. So a record that names them makes the engine send a request for each, which the
// server sees; a fresh one it would take from its cache in silence.
void revalidatedAds(TestHttpServer& server) {
    for (const auto& path : kBlockedPaths) {
        Route ad = path.ends_with(".js") ? Route::text("void 0;", "text/javascript")
                                         : Route::text(pageImagePng(), "image/png");
        ad.headers = {{"Cache-Control", "no-cache"}};
        server.setRoute(path, ad);
    }
}

// A page with ads of its own from another site, and a link to itself; its HTML is never
// stored, as most dynamic pages are. The engine keeps what it fetched for a record a while
// and gives it to any load that asks, so another page's ads would come from there unseen. `tick`:
// while the server answers it, the page asks for it again every second, so the engine keeps the
// page's load open (it makes a frame's record only about 5 s after the frame's last request
// started) until the test lets it stop. `adOrigin`: where its ads come from, adHost when empty.
// It runs what its parent posts to it.
void serveOwnPage(TestHttpServer& server, const std::string& page, const std::string& tick = "",
                  const std::string& adOrigin = "") {
    std::string more = "<a id=\"self\" href=\"" + page +
                       "\">again</a>"
                       "<script>addEventListener('message', event => eval(event.data));</script>";
    if (!tick.empty()) {
        more += "<script>function tick() { const image = new Image(); image.onload = () => "
                "setTimeout(tick, 1000); image.src = '" +
                tick + "?' + Date.now(); } addEventListener('load', tick);</script>";
        server.setRoute(tick, Route::text(pageImagePng(), "image/png"));
    }
    servePageWithAds(server, page, more, adOrigin.empty() ? adHost(server) : adOrigin, false,
                     "?for=" + page);
    revalidatedAds(server);
}

// The engine records the subresources each load of a frame asked for (see recordedPages),
// and when the address loads again it fetches on its own, where the content rules never see
// it, what the record names as seen in two loads in a row. The app keeps no record: each one
// goes as soon as the engine writes it. So whichever way the rules grow after a page loaded
// twice under weaker ones, its next load sends nothing they block, whatever frame it is in and
// however it got there.
// The table's rows are split over tests that ctest runs side by side, each starting from the
// lists its rows need.
enum class Revisit {
    NewTab,       // typed in a new tab
    Script,       // another page's script sets its location
    Redirect302,  // a link to an address that answers 302 with the page
    Redirect301,  // the same, moved permanently
    Iframe,       // in an iframe of another page
    NestedIframe, // in an iframe of an iframe
    BackForward,  // back in the tab that left it, from the network (no page cache)
};
struct Moment {
    const char* name;
    std::function<void()> blockLess; // before the first load
    std::function<void()> grow;      // between the loads under the weaker rules and the revisit
    Revisit revisit = Revisit::NewTab;
    std::string space; // of every load; empty: the window's first one
};

class RevisitAdBlockTest : public AdBlockTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(AdBlockTest::SetUp());
        serveSmallList(server);
        // Only the shipped ad hosts at first: the page's ads load.
        ASSERT_NO_FATAL_FAILURE(useListsWithAdHostsCompiled());
        window = makeWindow();
        home = window->space(); // the default session's
        oblet::Spaces::shared().useDataStores(zezezir::SpaceSessions::inProfileFolders());
        server.setRoute(kAway, Route::text("<!doctype html><title>Away</title>", "text/html"));
    }
    void TearDown() override {
        window.reset();
        if (ownSpace) {
            oblet::Spaces::shared().remove(*ownSpace);
        }
        AdBlockTest::TearDown();
    }

    static zezezir::CacheSweep& sweep() { return AdBlock::shared().cacheSweep(); }

    // A Space with its own website data, removed when the test ends.
    std::string spaceWithItsOwnData() {
        auto& spaces = oblet::Spaces::shared();
        const oblet::Space own = spaces.add("Own data", "briefcase.fill");
        ownSpace = own.id;
        spaces.setSeparate(own.id, oblet::Spaces::Separate::on);
        EXPECT_TRUE(spaces.get(own.id)->dataStore);
        return own.id;
    }

    // EasyList (the small list here) fetched, turned on and compiled for the first time.
    static void turnOnEasyList() {
        auto& lists = AdBlock::shared().lists();
        lists.setEnabled("easylist", true);
        ASSERT_EQ(lists.update({"easylist"}), std::vector<std::string>{"easylist"});
        bool compiled = false;
        AdBlock::shared().compile([&] { compiled = true; });
        ASSERT_TRUE(runUntil([&] { return compiled; }));
    }
    // A refresh of the lists to what the server has now, as "Update Lists Now" makes it.
    static void refreshTo() {
        bool done = false;
        AdBlock::shared().updateNow([&] { done = true; });
        ASSERT_TRUE(runUntil([&] { return done; }));
    }
    void allow(bool allowed) { AdBlock::shared().setAllowed(site, allowed, false); }
    // A row whose page loads on an allowed site that is then blocked again.
    Moment blockedAgain(const char* name, Revisit revisit) {
        return {name, [this] { allow(true); }, [this] { allow(false); }, revisit};
    }
    static void blocking(bool on) {
        Prefs::shared().d().set(Prefs::kAdBlock, on);
        AdBlock::shared().settingsChanged();
    }

    // The page, loaded under the rules in force in a new tab, which then goes to another
    // page: the engine makes the page's record at once. Until the watch has taken it, and no
    // record of the page is on disk. The tab stays on the other page.
    TabRef loadAndLeave(const std::string& page, const std::optional<std::string>& space) {
        const std::string url = server.url(page);
        const std::size_t before = sweep().recordsOf(url);
        auto tab = window->newTab(std::nullopt, nullptr, space);
        // A page the page cache does not keep: going back loads it again.
        webkit_settings_set_enable_page_cache(webkit_web_view_get_settings(tab->web().view()),
                                              FALSE);
        loadWithRulesFor(*window, tab, page);
        window->load(server.url(kAway), tab);
        // Shown, so going back returns to the page.
        EXPECT_TRUE(waitForTitle(tab, "Away", kPageDeadline));
        EXPECT_TRUE(runUntil([&] { return sweep().recordsOf(url) > before; }))
            << "the engine made no record of " << page;
        EXPECT_FALSE(recorded(Profile::cacheFolder(), url)) << "a record of " << page << " stays";
        return tab;
    }

    // The rows one after another, in the given order.
    void revisitAfter(const std::vector<Moment>& moments) {
        for (const Moment& moment : moments) {
            SCOPED_TRACE(moment.name);
            ASSERT_NO_FATAL_FAILURE(revisitAfter(moment));
        }
    }

    const std::string site = "127.0.0.1";
    static inline const std::string kAway = "/away.html";
    std::unique_ptr<BrowserWindow> window;
    std::string home;

private:
    void revisitAfter(const Moment& moment) {
        const std::string number = std::to_string(++index);
        const std::string page = "/ads-" + number + ".html";
        servePageWithAds(server, page, "", adHost(server));
        revalidatedAds(server);
        ASSERT_NO_FATAL_FAILURE(moment.blockLess());
        // Named each time: a new tab goes to the Space of the window's current tab.
        const auto space = std::optional(moment.space.empty() ? home : moment.space);
        // Twice under the weaker rules: a second load that found the first's record would
        // have the engine fetch the ads of both on its own at the next load.
        TabRef left;
        for (int weak = 1; weak <= 2; ++weak) {
            SCOPED_TRACE("load under the weaker rules " + std::to_string(weak));
            left = loadAndLeave(page, space);
            ASSERT_FALSE(HasFatalFailure());
        }
        ASSERT_NO_FATAL_FAILURE(moment.grow());
        server.clearLog();
        ASSERT_NO_FATAL_FAILURE(comeBack(moment.revisit, number, page, left, space));
        // What the page keeps may come from the cache, with no request.
        for (const auto& path : kBlockedPaths) {
            EXPECT_EQ(requestsFor(server, path), 0u) << path;
        }
        EXPECT_EQ(recordedPages(Profile::cacheFolder()), 0u);
    }

    // Loads the page again the way the row says, and waits until it has loaded.
    void comeBack(Revisit revisit, const std::string& number, const std::string& page,
                  const TabRef& left, const std::optional<std::string>& space) {
        auto tab = window->newTab(std::nullopt, nullptr, space);
        const std::string url = server.url(page);
        auto framing = [&](std::string inner) {
            return Route::text("<!doctype html><title>Framed</title><iframe src=\"" +
                                   std::move(inner) + "\"></iframe>",
                               "text/html");
        };
        std::string start = page;
        switch (revisit) {
        case Revisit::NewTab:
            break;
        case Revisit::Script:
            start = "/mover-" + number + ".html";
            server.setRoute(start, Route::text("<!doctype html><title>Mover</title><script>"
                                               "setTimeout(() => { location.href = '" +
                                                   url + "'; }, 0);</script>",
                                               "text/html"));
            break;
        case Revisit::Redirect302:
        case Revisit::Redirect301:
            start = "/jump-" + number;
            server.setRoute(start,
                            Route::redirectTo(url, revisit == Revisit::Redirect302 ? 302 : 301));
            break;
        case Revisit::Iframe:
            start = "/frame-" + number + ".html";
            server.setRoute(start, framing(url));
            break;
        case Revisit::NestedIframe:
            start = "/outer-" + number + ".html";
            server.setRoute("/inner-" + number + ".html", framing(url));
            server.setRoute(start, framing(server.url("/inner-" + number + ".html")));
            break;
        case Revisit::BackForward: {
            WebKitWebView* view = left->web().view();
            setRulesFor(*window, left, url);
            webkit_web_view_go_back(view);
            ASSERT_TRUE(runUntil(
                [&] {
                    const char* uri = webkit_web_view_get_uri(view);
                    return uri && uri == url && left->title() == "Ads" &&
                           !webkit_web_view_is_loading(view);
                },
                kPageDeadline))
                << "never back on the page";
            runFor(std::chrono::milliseconds(500));
            return;
        }
        }
        if (start == page) {
            ASSERT_NO_FATAL_FAILURE(loadWithRulesFor(*window, tab, page));
            return;
        }
        setRulesFor(*window, tab, url);
        server.clearLog();
        window->load(server.url(start), tab);
        WebKitWebView* view = tab->web().view();
        ASSERT_TRUE(runUntil(
            [&] { return requestsFor(server, page) > 0 && !webkit_web_view_is_loading(view); },
            kPageDeadline))
            << "the page never loaded again from " << start;
        runFor(std::chrono::milliseconds(500));
    }

    int index = 0;
    std::optional<std::string> ownSpace;
};

TEST_F(RevisitAdBlockTest, ARevisitSendsNothingAListThatGrewBlocks) {
    ASSERT_NO_FATAL_FAILURE(revisitAfter({
        {"a list turned on for the first time, typed in a new tab", [] {},
         [] { turnOnEasyList(); }},
        {"a list refreshed to rules that block more, by another page's script",
         [&] {
             server.setRoute("/lists/easylist.txt", Route::text("||blocks-nothing.invalid^\n"));
             refreshTo();
         },
         [&] {
             serveSmallList(server);
             refreshTo();
         },
         Revisit::Script},
    }));
}

TEST_F(RevisitAdBlockTest, ARevisitOfASiteBlockedAgainSendsNothingWhateverFrameItIsIn) {
    ASSERT_NO_FATAL_FAILURE(turnOnEasyList());
    ASSERT_NO_FATAL_FAILURE(revisitAfter({
        blockedAgain("through a 302", Revisit::Redirect302),
        blockedAgain("through a 301", Revisit::Redirect301),
        blockedAgain("in an iframe", Revisit::Iframe),
        blockedAgain("in a nested iframe", Revisit::NestedIframe),
        blockedAgain("back in the tab that left it", Revisit::BackForward),
    }));
}

TEST_F(RevisitAdBlockTest, ARevisitSendsNothingOnceBlockingResumedAlsoInASpaceWithItsOwnData) {
    ASSERT_NO_FATAL_FAILURE(turnOnEasyList());
    const std::string own = spaceWithItsOwnData();
    ASSERT_NO_FATAL_FAILURE(revisitAfter({
        {"blocking turned off, then on", [] { blocking(false); }, [] { blocking(true); }},
        {"a site allowed, then blocked again, in a Space with its own website data",
         [&] { allow(true); }, [&] { allow(false); }, Revisit::NewTab, own},
    }));
}

// Whether the server saw `later` after the last request for `first`.
bool sawAfter(const TestHttpServer& server, const std::string& first, const std::string& later) {
    const auto requests = server.requests();
    const auto last = std::find_if(requests.rbegin(), requests.rend(),
                                   [&](const auto& request) { return request.path == first; });
    return last != requests.rend() &&
           std::any_of(requests.rbegin(), last,
                       [&](const auto& request) { return request.path == later; });
}

// A page still loading (it keeps asking for something) loads its own address again, by a
// link to itself or by its script, after the rules grew: a load the engine registers would
// end the one under way, make its record and read it at once, from memory, fetching the ads
// the page asked for. The engine names the record by the load's first address, before
// redirects and without its fragment, so a page entered through a redirect or at a fragment
// reads it by that address. The window loads the address itself instead, which the engine
// does not register.
TEST_F(RevisitAdBlockTest, APageLoadingItsOwnAddressAgainSendsNothingTheGrownRulesBlock) {
    ASSERT_NO_FATAL_FAILURE(turnOnEasyList());
    enum class Entry {
        Itself,   // typed
        Redirect, // through an address that answers 302 with it
        Fragment, // at an address with a fragment
    };
    struct Row {
        const char* name;
        Entry entry;
        // What the page does, given the address it was entered by, as a path.
        std::function<std::string(const std::string& entered)> again;
        bool beforeToo; // done under the weaker rules first, which keeps the entry's form
    };
    const auto script = [](const std::string&) { return "location.href = location.href"; };
    const auto scriptTo = [](const std::string& entered) {
        return "location.href = '" + entered + "'";
    };
    const auto selfLink = [](const std::string&) {
        return "document.getElementById('self').click()";
    };
    const auto linkTo = [](const std::string& entered) {
        return "const a = document.createElement('a'); a.href = '" + entered +
               "'; document.body.append(a); a.click()";
    };
    const Row rows[] = {
        {"its script", Entry::Itself, script, true},
        {"a link to itself", Entry::Itself, selfLink, true},
        {"entered through a redirect, its script to that address", Entry::Redirect, scriptTo, true},
        {"entered through a redirect, a link to that address", Entry::Redirect, linkTo, true},
        {"entered at a fragment, its script to the address without it", Entry::Fragment,
         [](const std::string& entered) {
             return "location.href = '" + entered.substr(0, entered.find('#')) + "'";
         },
         false},
        {"entered at a fragment, a link to the address without it", Entry::Fragment, selfLink,
         false},
    };
    int number = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string page = "/own-" + std::to_string(++number) + ".html";
        const std::string tick = "/tick-" + std::to_string(number) + ".png";
        serveOwnPage(server, page, tick);
        std::string entered = page;
        if (row.entry == Entry::Redirect) {
            entered = "/into-" + std::to_string(number);
            server.setRoute(entered, Route::redirectTo(server.url(page), 302));
        } else if (row.entry == Entry::Fragment) {
            entered = page + "#top";
        }
        allow(true);
        auto tab = window->newTab(std::nullopt);
        WebKitWebView* view = tab->web().view();
        ASSERT_NO_FATAL_FAILURE(loadWithRulesFor(*window, tab, entered));
        expectRequests(server, false);
        // The tab's loads that finished; the count goes with the handler.
        auto* finished = new int(0);
        const gulong counting = g_signal_connect_data(
            view, "load-changed",
            G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, int* count) {
                *count += event == WEBKIT_LOAD_FINISHED ? 1 : 0;
            }),
            finished, +[](gpointer count, GClosure*) { delete static_cast<int*>(count); },
            GConnectFlags(0));
        // Loaded whole again: its own address, and the page's last script once more.
        int before = 0;
        auto againLoaded = [&] {
            return *finished > before && tab->title() == "Ads" && sawAfter(server, page, tick);
        };
        if (row.beforeToo) {
            server.clearLog();
            before = *finished;
            evaluate(view, row.again(entered));
            ASSERT_TRUE(runUntil(againLoaded, kPageDeadline)) << "not loaded again";
        }
        allow(false);
        setRulesFor(*window, tab, server.url(page));
        server.clearLog();
        before = *finished;
        evaluate(view, row.again(entered));
        // The engine asks for what a record names as the load starts, before the page.
        ASSERT_TRUE(runUntil(againLoaded, kPageDeadline)) << "not loaded again after the growth";
        for (const auto& path : kBlockedPaths) {
            EXPECT_EQ(requestsFor(server, path), 0u) << path;
        }
        g_signal_handler_disconnect(view, counting);
        // The page goes quiet.
        Route gone = Route::text("gone");
        gone.failure = StatusFault{.status = 404};
        server.setRoute(tick, gone);
    }
}

// An ad slot (an iframe whose ads come from another site, still loading: it keeps asking for
// something) of the page's own site or of another, on a page left open through the growth,
// loads its own address again: a load the engine registers would make the frame's record of
// the load under way at once and read it from memory. The web process makes it a load the
// engine does not register. The engine names the record by the load's first address, before
// redirects and without its fragment.
TEST_F(RevisitAdBlockTest, AnIframeLoadingItsOwnAddressAgainSendsNothingTheGrownRulesBlock) {
    ASSERT_NO_FATAL_FAILURE(turnOnEasyList());
    enum class Entry {
        Itself,   // its own address
        Redirect, // through an address that answers 302 with it
        Fragment, // at an address with a fragment
    };
    struct Row {
        const char* name;
        bool otherSite;
        std::string again; // run by the page holding the slot; FIRST: its first address
        Entry entry = Entry::Itself;
    };
    const std::string post = "frames[0].postMessage(";
    const std::vector<Row> rows = {
        {"its script sets location.href", false, post + "'location.href = location.href', '*')"},
        {"its script calls location.assign", false,
         post + "'location.assign(location.href)', '*')"},
        {"its parent sets its src again", false,
         "const f = document.querySelector('iframe'); f.src = f.src"},
        {"a click on its link to itself", false,
         post + "'document.getElementById(\\'self\\').click()', '*')"},
        {"of another site, a click on its link to itself", true,
         post + "'document.getElementById(\\'self\\').click()', '*')"},
        {"of another site, its script sets location.href", true,
         post + "'location.href = location.href', '*')"},
        {"of another site, its script calls location.assign", true,
         post + "'location.assign(location.href)', '*')"},
        {"of another site, its parent sets its src again", true,
         "const f = document.querySelector('iframe'); f.src = f.src"},
        {"entered through a redirect, its script to that address", false,
         post + "'location.href = \\'FIRST\\'', '*')", Entry::Redirect},
        {"of another site, entered through a redirect, its parent sets its src again", true,
         "const f = document.querySelector('iframe'); f.src = f.src", Entry::Redirect},
        {"entered at a fragment, its script to the address without it", false,
         post + "'location.href = \\'FIRST\\'', '*')", Entry::Fragment},
    };
    int number = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string n = std::to_string(++number);
        const std::string slot = "/slot-" + n + ".html";
        const std::string tick = "/slot-tick-" + n + ".png";
        // Its ads from a site other than its own.
        serveOwnPage(server, slot, tick, row.otherSite ? server.baseUrl() : adHost(server));
        const std::string origin = row.otherSite ? adHost(server) : server.baseUrl();
        std::string first = origin + slot;
        std::string src = first;
        if (row.entry == Entry::Redirect) {
            first = origin + "/into-slot-" + n;
            src = first;
            server.setRoute("/into-slot-" + n, Route::redirectTo(origin + slot, 302));
        } else if (row.entry == Entry::Fragment) {
            src = first + "#top";
        }
        std::string again = row.again;
        if (const auto at = again.find("FIRST"); at != std::string::npos) {
            again.replace(at, 5, first);
        }
        const std::string page = "/holder-" + n + ".html";
        server.setRoute(page, Route::text("<!doctype html><title>Ads</title><iframe src=\"" + src +
                                              "\"></iframe>",
                                          "text/html"));
        allow(true);
        auto tab = window->newTab(std::nullopt);
        ASSERT_NO_FATAL_FAILURE(loadWithRulesFor(*window, tab, page));
        ASSERT_TRUE(runUntil([&] { return requestsFor(server, tick) > 0; }, kPageDeadline));
        expectRequests(server, false);
        allow(false);
        setRulesFor(*window, tab, server.url(page));
        server.clearLog();
        evaluate(tab->web().view(), again);
        // The engine asks for what a record names as the load starts: before the slot's
        // document, so before the slot's next tick.
        ASSERT_TRUE(runUntil([&] { return sawAfter(server, slot, tick); }, kPageDeadline))
            << "the slot never loaded again";
        for (const auto& path : kBlockedPaths) {
            EXPECT_EQ(requestsFor(server, path), 0u) << path;
        }
        // The slot goes quiet.
        Route gone = Route::text("gone");
        gone.failure = StatusFault{.status = 404};
        server.setRoute(tick, gone);
    }
}

// A page loaded under weaker rules goes quiet; the rules grow; the page opens again in new
// tabs as the engine makes its record, which waits in memory up to a second (the record is
// made about 5 s after the page's last request, and its file written up to a second later).
// A lookup then would read it and fetch the ads the page asked for. The new tabs wait until
// the watch took the record.
TEST_F(RevisitAdBlockTest, ANewTabOfAPageOpenedAsItsRecordIsMadeSendsNothingTheGrownRulesBlock) {
    ASSERT_NO_FATAL_FAILURE(turnOnEasyList());
    const std::string page = "/quiet.html";
    const std::string tick = "/quiet-tick.png";
    const std::string url = server.url(page);
    serveOwnPage(server, page, tick);
    allow(true);
    // Ready beforehand, each with its web process, so each load starts when asked.
    std::vector<TabRef> tabs;
    for (int made = 0; made < 6; ++made) {
        tabs.push_back(window->newTab(server.url(kAway)));
        ASSERT_TRUE(waitForTitle(tabs.back(), "Away", kPageDeadline));
    }
    auto tab = window->newTab(std::nullopt);
    ASSERT_NO_FATAL_FAILURE(loadWithRulesFor(*window, tab, page));
    expectRequests(server, false);
    const std::size_t before = sweep().recordsOf(url);
    // The page's last request: its tick, refused.
    Route gone = Route::text("gone");
    gone.failure = StatusFault{.status = 404};
    server.clearLog();
    server.setRoute(tick, gone);
    ASSERT_TRUE(runUntil([&] { return requestsFor(server, tick) > 0; }, kPageDeadline));
    const auto quiet = std::chrono::steady_clock::now();
    allow(false);
    for (const auto& opened : tabs) {
        setRulesFor(*window, opened, url);
    }
    server.clearLog();
    // One new load every 300 ms from 4.5 s after that request: on any machine, some start
    // while the record is in memory.
    for (std::size_t k = 0; k < tabs.size(); ++k) {
        const auto at = quiet + std::chrono::milliseconds(4500 + 300 * k);
        runFor(std::max(
            std::chrono::ceil<std::chrono::milliseconds>(at - std::chrono::steady_clock::now()),
            std::chrono::milliseconds(0)));
        window->load(url, tabs[k]);
    }
    ASSERT_TRUE(runUntil(
        [&] {
            return sweep().recordsOf(url) > before &&
                   std::all_of(tabs.begin(), tabs.end(), [](const TabRef& opened) {
                       return opened->title() == "Ads" &&
                              !webkit_web_view_is_loading(opened->web().view());
                   });
        },
        kPageDeadline))
        << "the record was never taken, or a tab never loaded the page";
    for (const auto& path : kBlockedPaths) {
        EXPECT_EQ(requestsFor(server, path), 0u) << path;
    }
    EXPECT_EQ(recordedPages(Profile::cacheFolder()), 0u);
}

// No record stays on disk, whether the rules block the page's ads or not, in the profile's
// cache and a Space's.
TEST_F(RevisitAdBlockTest, NoRecordStaysOnDiskWithBlockingOnOrOffInTheProfileAndASpace) {
    ASSERT_NO_FATAL_FAILURE(turnOnEasyList());
    const std::string own = spaceWithItsOwnData();
    int number = 0;
    for (const bool on : {false, true}) {
        for (const auto& space : {home, own}) {
            SCOPED_TRACE(std::string(on ? "blocking on" : "blocking off") +
                         (space == home ? ", the profile" : ", a Space"));
            blocking(on);
            const std::string page = "/kept-" + std::to_string(++number) + ".html";
            servePageWithAds(server, page, "", adHost(server));
            loadAndLeave(page, space);
            ASSERT_FALSE(HasFatalFailure());
        }
    }
    EXPECT_EQ(recordedPages(Profile::cacheFolder()), 0u);
    EXPECT_EQ(sweep().removals(), sweep().recordsSeen());
}

// What a growth costs: nothing. A cacheable script a page loaded before it is answered from
// the cache after it, and its ads stay blocked.
TEST_F(RevisitAdBlockTest, AGrowthClearsNothingAndCachedScriptsStay) {
    ASSERT_NO_FATAL_FAILURE(turnOnEasyList());
    Route script = Route::text("void 0;", "text/javascript");
    script.headers = {{"Cache-Control", "max-age=3600"}};
    server.setRoute("/kept/script.js", script);
    servePageWithAds(server, "/cached.html", "<script src=\"/kept/script.js\"></script>",
                     adHost(server));
    const std::filesystem::path cache = Profile::cacheFolder();
    const auto cacheFiles = [&] {
        std::size_t count = 0;
        std::error_code error;
        for (std::filesystem::recursive_directory_iterator it(cache, error), end;
             !error && it != end; it.increment(error)) {
            count += it->is_regular_file(error) ? 1 : 0;
        }
        return count;
    };
    blocking(false);
    ASSERT_NO_FATAL_FAILURE(
        loadWithRulesFor(*window, window->newTab(std::nullopt), "/cached.html"));
    ASSERT_EQ(requestsFor(server, "/kept/script.js"), 1u);
    const std::size_t before = cacheFiles();
    const auto grown = sweep().generation();
    blocking(true);
    EXPECT_EQ(sweep().generation(), grown + 1);
    ASSERT_NO_FATAL_FAILURE(
        loadWithRulesFor(*window, window->newTab(std::nullopt), "/cached.html"));
    EXPECT_EQ(requestsFor(server, "/kept/script.js"), 0u) << "the script's cache was lost";
    for (const auto& path : kBlockedPaths) {
        EXPECT_EQ(requestsFor(server, path), 0u) << path;
    }
    EXPECT_GE(cacheFiles(), before) << "the growth cleared the cache";
}

// Compiles that overlap: the newest wins even when an older one finishes after it, and
// the store keeps exactly the lists in use.
TEST_F(AdBlockTest, ASupersededCompileNeverBringsBackADisabledList) {
    ASSERT_NO_FATAL_FAILURE(useListsWithAdHostsCompiled());
    ASSERT_EQ(AdBlock::shared().compiledLists(), 1u) << "the shipped ad hosts";
    const auto adhostsOnly = storedIdentifiers();
    ASSERT_EQ(adhostsOnly.size(), 1u);

    auto& filterLists = AdBlock::shared().lists();
    filterLists.setEnabled("easylist", true);
    ASSERT_EQ(filterLists.update({"easylist"}), std::vector<std::string>{"easylist"});
    // EasyList takes seconds to compile; the ad hosts are found in the store at once.
    ASSERT_NO_FATAL_FAILURE(
        newerCompileFinishesFirst([&] { filterLists.setEnabled("easylist", false); }));
    EXPECT_EQ(AdBlock::shared().compiledLists(), 1u) << "the disabled list came back";
    EXPECT_TRUE(runUntil([&] { return storedIdentifiers() == adhostsOnly; }))
        << "the superseded compile's list stays in the store";
}

TEST_F(AdBlockTest, ALaunchAttachesTheListsTheLastRunInstalledAndWaitsWhenOneIsGone) {
    ASSERT_NO_FATAL_FAILURE(useListsWithAdHostsCompiled());
    // A second list, merged with the ad hosts into one compiled list.
    auto& filterLists = AdBlock::shared().lists();
    ASSERT_TRUE(oblet::AtomicFile::write(
        filterLists.folder() / "easyprivacy.json",
        R"([{"trigger":{"url-filter":"small"},"action":{"type":"block"}}])"));
    filterLists.setEnabled("easyprivacy", true);
    bool compiled = false;
    AdBlock::shared().compile([&] { compiled = true; });
    ASSERT_TRUE(runUntil([&] { return compiled; }, std::chrono::minutes(1)));
    EXPECT_TRUE(runUntil([] { return storedIdentifiers().size() == 1; }));
    const auto installed = storedIdentifiers();
    ASSERT_EQ(installed.size(), 1u);
    EXPECT_NE(installed.begin()->find("+easyprivacy@"), std::string::npos) << *installed.begin();
    const auto remembered = oblet::AtomicFile::read(AdBlock::shared().installedFile());
    ASSERT_TRUE(remembered);
    EXPECT_EQ(nlohmann::json::parse(*remembered),
              nlohmann::json(std::vector<std::string>(installed.begin(), installed.end())));
    {
        AdBlock next; // the next run, before its lists are read
        next.resumeInstalled();
        EXPECT_TRUE(runUntil([&] { return next.ready(); }));
        EXPECT_EQ(next.compiledLists(), 1u) << "both lists, straight from the store";
        EXPECT_EQ(next.compiledIdentifiers(), AdBlock::shared().compiledIdentifiers());
    }
    // A list the store no longer holds: the gate stays shut until a compile.
    ASSERT_TRUE(
        oblet::AtomicFile::write(AdBlock::shared().installedFile(),
                                 nlohmann::json({*installed.begin(), "adhosts@gone"}).dump()));
    AdBlock next;
    next.resumeInstalled();
    runFor(std::chrono::milliseconds(500));
    EXPECT_FALSE(next.ready()) << "its pages would load with a list missing";
    EXPECT_EQ(next.compiledLists(), 0u);
}

// The other way round: the older compile holds fewer new lists than the newer one and
// finishes last. It must neither install its lists over the newer ones nor take the
// newer compile's lists out of the store.
TEST_F(AdBlockTest, AnOlderCompileFinishingLastNeverRemovesTheNewerOnesLists) {
    ASSERT_NO_FATAL_FAILURE(useListsWithAdHostsCompiled());
    auto& filterLists = AdBlock::shared().lists();
    filterLists.setEnabled("easylist", true);
    ASSERT_EQ(filterLists.update({"easylist"}), std::vector<std::string>{"easylist"});

    // The first compile has the ad hosts and EasyList: EasyList takes seconds to compile.
    // Meanwhile EasyList goes and two small lists come: compiled at once.
    std::set<std::string> wanted;
    ASSERT_NO_FATAL_FAILURE(newerCompileFinishesFirst([&] {
        filterLists.setEnabled("easylist", false);
        for (const char* id : {"easyprivacy", "adguard-cookies"}) {
            ASSERT_TRUE(oblet::AtomicFile::write(
                filterLists.folder() / (std::string(id) + ".json"),
                R"([{"trigger":{"url-filter":"small"},"action":{"type":"block"}}])"));
            filterLists.setEnabled(id, true);
        }
        wanted = versionedIds(filterLists.ruleFiles());
        ASSERT_EQ(wanted.size(), 1u) << "the three lists merged";
    }));
    EXPECT_EQ(std::set<std::string>(AdBlock::shared().compiledIdentifiers().begin(),
                                    AdBlock::shared().compiledIdentifiers().end()),
              wanted)
        << "the older compile's lists were installed";
    EXPECT_TRUE(runUntil([&] { return storedIdentifiers() == wanted; }))
        << "the store lost a list in use or kept the disabled one";
}

TEST_F(AdBlockTest, OnlyAChangedListsGroupCompilesAndItsOldVersionLeavesTheStore) {
    auto lists = localLists(server);
    lists->setEnabled("adhosts", false);
    lists->setEnabled("easylist", true);
    lists->setEnabled("easyprivacy", true);
    const auto folder = lists->folder();
    ASSERT_TRUE(oblet::AtomicFile::write(
        folder / "easylist.json",
        R"([{"trigger":{"url-filter":"one"},"action":{"type":"block"}}])"));
    ASSERT_TRUE(oblet::AtomicFile::write(
        folder / "easyprivacy.json",
        R"([{"trigger":{"url-filter":"two"},"action":{"type":"block"}}])"));
    AdBlock::shared().useLists(std::move(lists));
    auto compile = [] {
        bool done = false;
        testing::internal::CaptureStderr();
        AdBlock::shared().compile([&] { done = true; });
        EXPECT_TRUE(runUntil([&] { return done; }, std::chrono::minutes(1)));
        return testing::internal::GetCapturedStderr();
    };
    const std::string firstLog = compile();
    EXPECT_NE(firstLog.find("compiled easylist+easyprivacy in "), std::string::npos) << firstLog;
    EXPECT_NE(firstLog.find("rule lists ready in "), std::string::npos) << firstLog;
    const auto before = AdBlock::shared().compiledIdentifiers();
    const std::string unchangedLog = compile();
    EXPECT_EQ(unchangedLog.find("compiled "), std::string::npos) << unchangedLog;
    EXPECT_EQ(AdBlock::shared().compiledIdentifiers(), before);

    ASSERT_TRUE(oblet::AtomicFile::write(
        folder / "easyprivacy.json",
        R"([{"trigger":{"url-filter":"three"},"action":{"type":"block"}}])"));
    const std::string secondLog = compile();
    EXPECT_NE(secondLog.find("compiled easylist+easyprivacy in "), std::string::npos) << secondLog;
    EXPECT_EQ(AdBlock::shared().compiledLists(), 1u);

    const std::set<std::string> expected = versionedIds(AdBlock::shared().lists().ruleFiles());
    ASSERT_EQ(before.size(), 1u);
    EXPECT_EQ(expected.count(before.front()), 0u);
    EXPECT_TRUE(runUntil([&] { return storedIdentifiers() == expected; }));
}

// What came of one page load under the ad blocker's rules.
struct PageOutcome {
    std::set<std::string> arrived;              // addresses that reached the server
    std::map<std::string, std::string> display; // element id -> its computed display
};

// Loads `html` at `url` in a fresh proxied view with the compiled lists attached.
PageOutcome loadUnderRules(TestHttpServer& server, const std::string& url, const std::string& html,
                           const std::vector<std::string>& ids) {
    server.setRoute(url, Route::text(html, "text/html"));
    ProxiedPage page(server);
    AdBlock::shared().set(page.manager(), AdBlock::State::On);
    server.clearLog();
    PageOutcome out;
    EXPECT_TRUE(page.load(url)) << url;
    for (const auto& request : server.requests()) {
        out.arrived.insert(request.target);
    }
    for (const auto& id : ids) {
        out.display[id] =
            evaluate(page.web(), "getComputedStyle(document.getElementById('" + id + "')).display");
    }
    AdBlock::shared().set(page.manager(), AdBlock::State::Off);
    return out;
}

// Gives the ad blocker three of the real lists, enabled, whose rules are these Adblock
// texts converted.
void useThreeLists(const TestHttpServer& server, const char* easylist, const char* easyprivacy,
                   const char* cookies) {
    auto lists = localLists(server);
    lists->setEnabled("adhosts", false);
    const std::pair<const char*, const char*> texts[] = {
        {"easylist", easylist}, {"easyprivacy", easyprivacy}, {"adguard-cookies", cookies}};
    for (const auto& [name, text] : texts) {
        lists->setEnabled(name, true);
        ASSERT_TRUE(oblet::AtomicFile::write(
            lists->folder() / (std::string(name) + ".json"),
            oblet::RuleConverter::convert(text, oblet::RuleConverter::Format::abp).json));
    }
    AdBlock::shared().useLists(std::move(lists));
}

// Compiles the rule files of the ad blocker's lists and waits for it.
void compileNow() {
    bool done = false;
    AdBlock::shared().compile([&] { done = true; });
    ASSERT_TRUE(runUntil([&] { return done; }, std::chrono::minutes(1)));
}

// WebKit's exceptions act only inside their own compiled list, so each compiled list
// carries the other ones' exceptions: one list's exception undoes another list's block,
// never its important block; each list's generic hiding stays.
// Pages that share a manager and disagree get the lists again with the allow list inside,
// stored under their own identifiers: a change of the allow list compiles only those, and
// the store keeps no lists of an allow list gone.
TEST_F(AdBlockTest, AnAllowListChangeCompilesOnlyTheListsThatCarryIt) {
    ASSERT_NO_FATAL_FAILURE(useListsWithAdHostsCompiled());
    auto& filterLists = AdBlock::shared().lists();
    filterLists.setEnabled("easylist", true);
    ASSERT_EQ(filterLists.update({"easylist"}), std::vector<std::string>{"easylist"});
    bool done = false;
    AdBlock::shared().compile([&] { done = true; });
    ASSERT_TRUE(runUntil([&] { return done; }, std::chrono::minutes(3)));
    const auto files = filterLists.ruleFiles();
    const std::set<std::string> plain = versionedIds(files);
    ASSERT_TRUE(runUntil([&] { return storedIdentifiers() == plain; }));

    testing::internal::CaptureStderr();
    AdBlock::shared().setAllowed("News.test", true, false);
    std::set<std::string> wanted = plain;
    for (const auto& id : AdBlock::storeIdentifiers(files, {"news.test"})) {
        wanted.insert(id);
    }
    const bool stored =
        runUntil([&] { return storedIdentifiers() == wanted; }, std::chrono::minutes(3));
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(stored) << log;
    EXPECT_EQ(wanted.size(), 2 * plain.size()) << "no lists of their own: " << log;
    std::istringstream lines(log);
    std::size_t compiled = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.find("compiled ") != std::string::npos) {
            ++compiled;
            EXPECT_NE(line.find(" with its allowance in "), std::string::npos) << line;
        }
    }
    EXPECT_EQ(compiled, plain.size()) << log;

    AdBlock::shared().setAllowed("News.test", false, false);
    EXPECT_TRUE(runUntil([&] { return storedIdentifiers() == plain; }, std::chrono::minutes(1)))
        << "the store kept the lists of an allow list gone";
}

TEST_F(AdBlockTest, OneListsExceptionsUndoAnotherListsBlocksButNotItsImportantOnes) {
    ASSERT_NO_FATAL_FAILURE(
        useThreeLists(server, "@@||site.test/own/analytics.js\n@@||ads.test/imp.js\n##.one\n",
                      "/analytics.js\n||ads.test/imp.js$important\n##.two\n", "##.three\n"));
    ASSERT_NO_FATAL_FAILURE(compileNow());
    EXPECT_EQ(AdBlock::shared().compiledLists(), 1u);
    const auto files = AdBlock::shared().lists().ruleFiles();
    EXPECT_TRUE(runUntil([&] { return storedIdentifiers() == versionedIds(files); }));

    const std::vector<std::pair<std::string, bool>> loads = {
        {"http://site.test/own/analytics.js", true},
        {"http://cdn.test/analytics.js", false},
        {"http://ads.test/imp.js", false},
    };
    std::string html = "<!doctype html><div id=one class=one>1</div>"
                       "<div id=two class=two>2</div><div id=three class=three>3</div>";
    for (const auto& [url, arrives] : loads) {
        html += "<script src='" + url + "'></script>";
    }
    const auto page =
        loadUnderRules(server, "http://site.test/page.html", html, {"one", "two", "three"});
    for (const auto& [url, arrives] : loads) {
        EXPECT_EQ(page.arrived.contains(url), arrives) << url;
    }
    for (const auto& [id, shown] : page.display) {
        EXPECT_EQ(shown, "none") << id;
    }
}

// A site with "generichide" in any enabled list gets no generic hiding from any of them
// (with exceptions of its own or not), while their blocks and site hiding stay; two lists
// with such sites share one compiled list.
TEST_F(AdBlockTest, AGenerichideSiteOfAnyListGetsNoGenericHidingFromAnyList) {
    ASSERT_NO_FATAL_FAILURE(
        useThreeLists(server,
                      "##.one\n##.cond\nexcept.test#@#.cond\n"
                      "@@||aetv.test^$generichide\naetv.test##.local\n"
                      "||ads.test/x.js\n",
                      "###cxense-recs-in-article\n@@||other.test^$generichide\n", "##.three\n"));
    ASSERT_NO_FATAL_FAILURE(compileNow());
    EXPECT_EQ(AdBlock::shared().compiledLists(), 1u);

    const std::string html = "<!doctype html><div id=one class=one>1</div>"
                             "<div id=cond class=cond>c</div>"
                             "<div id=cxense-recs-in-article>x</div>"
                             "<div id=three class=three>3</div><div id=local class=local>l</div>"
                             "<script src='http://ads.test/x.js'></script>";
    const std::vector<std::string> generic = {"one", "cond", "cxense-recs-in-article", "three"};
    struct Visit {
        std::string url;
        std::string genericDisplay;
        std::string localDisplay;
    };
    const std::vector<Visit> visits = {
        {"http://www.aetv.test/page.html", "block", "none"},
        {"http://other.test/page.html", "block", "block"},
        {"http://site.test/page.html", "none", "block"},
    };
    for (const Visit& visit : visits) {
        SCOPED_TRACE(visit.url);
        std::vector<std::string> ids = generic;
        ids.push_back("local");
        const auto page = loadUnderRules(server, visit.url, html, ids);
        EXPECT_FALSE(page.arrived.contains("http://ads.test/x.js"));
        for (const auto& id : generic) {
            EXPECT_EQ(page.display.at(id), visit.genericDisplay) << id;
        }
        EXPECT_EQ(page.display.at("local"), visit.localDisplay);
    }
}

// A "$badfilter" line of one list lets through what the same filter of another list
// blocked: fetched, converted, compiled and applied as the app does.
TEST_F(AdBlockTest, ABadfilterOfOneListLetsThroughWhatAnotherListBlocked) {
    server.setRoute("/lists/easylist.txt",
                    Route::text("||ads.test/x.js$script,third-party\n||ads.test/y.js\n"));
    server.setRoute("/lists/easyprivacy.txt",
                    Route::text("||ads.test/x.js$third-party,script,badfilter\n"
                                "||ads.test/z.js\n"));
    auto lists = localLists(server);
    lists->setEnabled("adhosts", false);
    lists->setEnabled("easylist", true);
    lists->setEnabled("easyprivacy", true);
    ASSERT_EQ(lists->update({"easylist", "easyprivacy"}),
              (std::vector<std::string>{"easylist", "easyprivacy"}));
    AdBlock::shared().useLists(std::move(lists));
    ASSERT_NO_FATAL_FAILURE(compileNow());

    std::string html = "<!doctype html>";
    for (const char* name : {"x", "y", "z"}) {
        html += std::string("<script src='http://ads.test/") + name + ".js'></script>";
    }
    const auto page = loadUnderRules(server, "http://site.test/bad.html", html, {});
    EXPECT_TRUE(page.arrived.contains("http://ads.test/x.js"));
    EXPECT_FALSE(page.arrived.contains("http://ads.test/y.js"));
    EXPECT_FALSE(page.arrived.contains("http://ads.test/z.js"));
}

// The settings' list switch: a list never fetched is fetched, converted and compiled; a
// list turned off leaves the attached rules and the store.
TEST_F(AdBlockTest, ListSwitchFetchesANewListAndDropsADisabledOne) {
    AdBlock::shared().useLists(localLists(server));
    AdBlock::shared().start();
    ASSERT_TRUE(runUntil([] { return AdBlock::shared().ready(); }));
    ASSERT_EQ(AdBlock::shared().compiledLists(), 1u);
    auto window = makeWindow();
    auto tab = window->newTab(server.url("/ads.html"));
    ASSERT_TRUE(waitForTitle(tab, "Ads", kPageDeadline));
    runFor(std::chrono::milliseconds(300));
    expectRequests(server, false);
    auto reload = [&] {
        server.clearLog();
        webkit_web_view_reload(tab->web().view());
        ASSERT_TRUE(runUntil([&] { return requestsFor(server, "/ads.html") == 1; }));
        ASSERT_TRUE(waitForTitle(tab, "Ads", kPageDeadline));
        runFor(std::chrono::milliseconds(500));
    };

    const auto adHostsOnly = AdBlock::shared().compiledIdentifiers();
    AdBlock::shared().setList("easylist", true);
    ASSERT_TRUE(runUntil([&] { return AdBlock::shared().compiledIdentifiers() != adHostsOnly; },
                         std::chrono::minutes(3)));
    ASSERT_EQ(AdBlock::shared().compiledLists(), 1u) << "the ad hosts and EasyList, merged";
    EXPECT_TRUE(AdBlock::shared().lists().state("easylist")->updated);
    ASSERT_NO_FATAL_FAILURE(reload());
    expectRequests(server, true);

    AdBlock::shared().setList("easylist", false);
    ASSERT_TRUE(runUntil([&] { return AdBlock::shared().compiledIdentifiers() == adHostsOnly; }));
    EXPECT_TRUE(runUntil([] { return storedIdentifiers().size() == 1; }));
    ASSERT_NO_FATAL_FAILURE(reload());
    expectRequests(server, false);
}

// "Update now" fetches on the lists' own queue: an ad blocker that goes away while a list
// is still arriving stops the refresh and waits for it, so nothing of it (its `done`
// included) outlives the lists it works on.
TEST_F(AdBlockTest, UpdateNowEndsWithTheAdBlockerThatStartedIt) {
    // The list stops at the gate until its client leaves, and no silence ends its transfer
    // within the test: only the ad blocker's end can.
    Route list = Route::text(std::string(400'000, '#'));
    list.gate = Gate{.afterBodyBytes = 4096};
    server.setRoute("/lists/slow.txt", list);
    FilterLists::Options options;
    options.timeout = std::chrono::hours(1);
    for (auto& source : options.sources) {
        if (source.url) {
            source.url = server.url("/lists/slow.txt");
        }
    }
    TempDir folder("update-now");
    auto lists = std::make_unique<FilterLists>(folder.path(), std::nullopt, options);
    for (const auto& source : FilterLists::known()) {
        lists->setEnabled(source.id, source.id == "easylist");
    }
    auto adBlock = std::make_unique<AdBlock>();
    adBlock->useLists(std::move(lists));
    auto token = std::make_shared<int>(0);
    const std::weak_ptr<int> held = token;
    bool done = false;
    adBlock->updateNow([token, &done] { done = true; });
    token.reset();
    ASSERT_TRUE(runUntil([&] { return server.stats("/lists/slow.txt").heldNow == 1; }));
    {
        Watchdog watchdog("ending the ad blocker during a refresh");
        adBlock.reset();
    }
    EXPECT_TRUE(held.expired()) << "the refresh ended with the ad blocker";
    EXPECT_TRUE(server.waitFor("/lists/slow.txt", [](const RouteStats& s) {
        return s.leftWhileHeld == 1;
    })) << "and so did its transfer";
    runFor(std::chrono::milliseconds(100));
    EXPECT_FALSE(done) << "a refresh cut off compiles nothing";
}

TEST_F(AdBlockTest, AllowListsCoverSubdomainsAndPrivateEntriesStayPrivate) {
    auto& adBlock = AdBlock::shared();
    adBlock.setAllowed("zorblat.com", true, false);
    struct Case {
        std::string host;
        bool isPrivate;
        bool allowed;
    };
    adBlock.setAllowed("private.test", true, true);
    for (const Case& c : std::vector<Case>{
             {"zorblat.com", false, true},
             {"a.zorblat.com", false, true},
             {"ZORBLAT.COM", false, true},
             {"badzorblat.com", false, false},
             {"zorblat.com", true, true}, // a private window sees the stored list too
             {"private.test", false, false},
             {"www.private.test", true, true},
         }) {
        SCOPED_TRACE(c.host + (c.isPrivate ? " (private)" : ""));
        EXPECT_EQ(adBlock.isAllowed(c.host, c.isPrivate), c.allowed);
        EXPECT_EQ(adBlock.blocks("https://" + c.host + "/page", c.isPrivate), !c.allowed);
    }
    EXPECT_EQ(Prefs::shared().allowedSites(), std::set<std::string>{"zorblat.com"});

    // Blocking back on in a private window takes the site off the stored list too.
    adBlock.setAllowed("zorblat.com", false, true);
    EXPECT_TRUE(Prefs::shared().allowedSites().empty());
    EXPECT_FALSE(adBlock.isAllowed("zorblat.com", true));

    EXPECT_TRUE(adBlock.blocks(std::nullopt, false));
    EXPECT_TRUE(adBlock.blocks("about:blank", false));
    Prefs::shared().d().set(Prefs::kAdBlock, false);
    EXPECT_FALSE(adBlock.blocks(std::nullopt, false));
    EXPECT_FALSE(adBlock.blocks("https://example.com/", false));
    Prefs::shared().d().remove(Prefs::kAdBlock);
}

TEST_F(AdBlockTest, AdPagesAreHostsOfTheAdListOffEveryAllowList) {
    auto lists = localLists(server);
    std::promise<void> prepared;
    lists->prepare([&](std::vector<std::string>) { prepared.set_value(); });
    prepared.get_future().wait();
    AdBlock::shared().useLists(std::move(lists));
    auto& adBlock = AdBlock::shared();
    const std::string ad = "https://ad.doubleclick.net/x"; // in the shipped ad-host list
    struct Case {
        std::string name;
        std::string url;
        std::optional<std::string> from;
        bool adPage;
    };
    adBlock.setAllowed("friendly.test", true, false);
    adBlock.setAllowed("googlesyndication.com", true, false);
    for (const Case& c : std::vector<Case>{
             {"ad host, no page", ad, std::nullopt, true},
             {"ad host from an ordinary page", ad, "https://news.test/", true},
             {"ad host from a page without host", ad, "about:blank", true},
             {"ad host from an allowed page", ad, "https://www.friendly.test/", false},
             {"allowed ad host", "https://pagead2.googlesyndication.com/a", std::nullopt, false},
             {"ordinary host", "https://news.test/", std::nullopt, false},
             {"no host", "about:blank", std::nullopt, false},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(adBlock.isAdPage(c.url, c.from, false), c.adPage);
    }
    Prefs::shared().d().set(Prefs::kAdBlock, false);
    EXPECT_FALSE(adBlock.isAdPage(ad, std::nullopt, false));
    Prefs::shared().d().remove(Prefs::kAdBlock);
}

TEST_F(AdBlockTest, BlockedPageEscapesTheHostAndEncodesTheOpenLink) {
    const std::string page = AdBlock::blockedPage("https://x.test/a?b=1");
    EXPECT_TRUE(page.starts_with("<!doctype html><meta charset=utf-8><meta name=viewport "
                                 "content=\"width=device-width\"><title>Blocked</title>\n<style>"));
    EXPECT_NE(page.find("because <code>x.test</code> is on your ad-block list.</p>\n"),
              std::string::npos);
    EXPECT_TRUE(page.ends_with(
        "<p><a class=b href=\"javascript:history.back()\">Go back</a>\n<a class=s "
        "href=\"zezezir://open-anyway?url=https%3A%2F%2Fx%2Etest%2Fa%3Fb%3D1\">Open this "
        "time</a></p>"));
    // No host: the whole address shows, escaped.
    const std::string noHost = AdBlock::blockedPage("data:text/html,<b>'x'&\"y\"</b>");
    EXPECT_NE(noHost.find("<code>data:text/html,&lt;b&gt;&#39;x&#39;&amp;&quot;y&quot;&lt;/b&gt;"
                          "</code>"),
              std::string::npos);
}

// The blocked page in a tab, and its "Open this time" link: it opens the stopped page
// once, but only from the blocked page and only for a web address.
TEST_F(AdBlockTest, BlockedPageOpensItsOwnWebAddressOnly) {
    AdBlock::shared().compile();
    ASSERT_TRUE(runUntil([] { return AdBlock::shared().ready(); }));
    server.setRoute("/two.html",
                    Route::text("<!doctype html><title>Page Two</title>", "text/html"));
    auto window = makeWindow();
    auto tab = window->newTab(std::nullopt);
    auto clickOpen = [&] {
        evaluate(tab->web().view(), "document.querySelector('a.s').click()");
        runFor(std::chrono::milliseconds(700));
    };

    {
        SCOPED_TRACE("not a web address");
        const std::string local = "file:///etc/hostname";
        AdBlock::shared().showBlocked(*tab, local);
        ASSERT_TRUE(waitForTitle(tab, "Blocked", kPageDeadline));
        EXPECT_EQ(tab->blockedURL, local);
        EXPECT_NE(evaluate(tab->web().view(), "document.body.innerText").find("/etc/hostname"),
                  std::string::npos);
        clickOpen();
        EXPECT_EQ(tab->title(), "Blocked");
        EXPECT_FALSE(tab->openOnce);
    }
    {
        SCOPED_TRACE("the tab's stopped page");
        const std::string stopped = server.url("/two.html");
        AdBlock::shared().showBlocked(*tab, stopped);
        ASSERT_TRUE(runUntil([&] {
            return tab->url() == stopped && // shown in place of the stopped page
                   tab->title() == "Blocked" && !webkit_web_view_is_loading(tab->web().view());
        }));
        EXPECT_NE(evaluate(tab->web().view(), "document.querySelector('code').textContent")
                      .find("127.0.0.1"),
                  std::string::npos);
        clickOpen();
        ASSERT_TRUE(waitForTitle(tab, "Page Two", kPageDeadline));
        EXPECT_EQ(tab->openOnce, stopped);
        EXPECT_EQ(requestsFor(server, "/two.html"), 1u);
    }
}

TEST(BlockedLoadTest, ReadsOnlyContentBlockerLines) {
    struct Case {
        std::string line;
        std::optional<std::string> page, resource;
    };
    for (const Case& c : std::vector<Case>{
             {"Content blocker prevented frame displaying http://a.test/p from loading a "
              "resource from http://b.test/ads.js",
              "http://a.test/p", "http://b.test/ads.js"},
             {"Content blocker prevented frame displaying http://a.test/ from loading a resource "
              "from http://b.test/x?y=1\n",
              "http://a.test/", "http://b.test/x?y=1"},
             {"Content blocker prevented frame displaying http://a.test/ from loading a resource "
              "from ",
              std::nullopt, std::nullopt},
             {"Refused to load http://b.test/ads.js", std::nullopt, std::nullopt},
             {"", std::nullopt, std::nullopt},
         }) {
        SCOPED_TRACE(c.line);
        auto report = zezezir::BlockedLoad::parse(c.line);
        ASSERT_EQ(report.has_value(), c.page.has_value());
        if (report) {
            EXPECT_EQ(report->page, *c.page);
            EXPECT_EQ(report->resource, *c.resource);
        }
    }
}

} // namespace
