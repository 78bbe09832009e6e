/*
 * Exercises the navigation rules as plain function calls, with no window and no page loaded: where
 * a rule needs a tab, the test builds one on a null argument, sets the fields the rule reads and
 * compares the answer. The tests cover the questions in turn: is this load for the top frame, is
 * the page asking for its own address again, what to do with an action, whether an ad or redirect
 * check stops it, and what becomes of a response. The table tests build fresh state for every row,
 * while the ad and redirect test carries one tab through its calls, so its steps depend on their
 * order.
 */
#include "ZezezIR/window/NavigationPolicy.h"

#include <gtest/gtest.h>

namespace {

using namespace zezezir::NavigationPolicy;
using zezezir::Tab;

// Taken once, so a click's age is exactly the offset given to clickOn, however long the tests run.
// The same value is handed to loadsInMainFrame and plan as the present moment.
const Tab::Clock::time_point kNow = Tab::Clock::now();

// Builds a click that happened `ago` before kNow. The default of 100 ms counts as recent; the
// stale row passes 2 s instead. targetsMain has three states: true for a link that loads in the
// top frame, false for one inside a frame, and nullopt when the click doesn't tell.
Tab::LinkClick clickOn(const std::string& href, std::optional<bool> targetsMain,
                       std::chrono::milliseconds ago = std::chrono::milliseconds(100)) {
    Tab::LinkClick click{href, true, kNow - ago};
    click.targetsMain = targetsMain;
    return click;
}

TEST(NavigationPolicyTest, TellsTopFrameLoadsFromWhatTheTabKnows) {
    const std::string url = "https://b.test/page";
    // setUp may be left empty, and the loop checks for that, since calling an empty std::function
    // throws. main is the expected answer, where nullopt means "can't tell" and differs from
    // false.
    struct Case {
        const char* name;
        Action action;
        std::function<void(Tab&)> setUp;
        std::optional<bool> main;
    };
    const Case cases[] = {
        {"a new window is the top of its own page", {url, NavType::Other, true}, {}, true},
        {"the window's own load", {url}, [&](Tab& t) { t.ownLoad = url + "/"; }, true},
        {"a click whose link loads in the top frame",
         {url, NavType::LinkClicked},
         [&](Tab& t) { t.lastFrameClick = clickOn(url, true); },
         true},
        {"a click inside a frame",
         {url, NavType::LinkClicked},
         [&](Tab& t) { t.lastFrameClick = clickOn(url, false); },
         false},
        {"a click on a link to a named frame",
         {url, NavType::LinkClicked},
         [&](Tab& t) { t.lastFrameClick = clickOn(url, std::nullopt); },
         std::nullopt},
        {"a stale click tells nothing",
         {url, NavType::LinkClicked},
         [&](Tab& t) { t.lastFrameClick = clickOn(url, true, std::chrono::seconds(2)); },
         std::nullopt},
        {"a click on another link tells nothing",
         {url, NavType::LinkClicked},
         [&](Tab& t) { t.lastFrameClick = clickOn("https://c.test/", true); },
         std::nullopt},
        {"a redirect of a provisional top load",
         {url, NavType::Other, false, false, false, 0, true},
         [](Tab& t) { t.provisional = true; },
         true},
        {"a script moving some frame of a shown page", {url}, {}, std::nullopt},
        {"a form in some frame", {url, NavType::FormSubmitted}, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tab tab(nullptr);
        if (c.setUp) {
            c.setUp(tab);
        }
        // Both sides are optionals, so a row that expects nullopt fails on an answer of false as
        // well as on true.
        EXPECT_EQ(loadsInMainFrame(c.action, tab, kNow), c.main);
    }
}

// The page's own load of the address its top frame's load was named by (the first address,
// without fragment, or the one shown), once the rules grew since that load began, is the one
// the window loads itself instead; every other load goes as WebKit asked.
TEST(NavigationPolicyTest, APagesOwnLoadOfItsAddressIsTheWindowsToMake) {
    const std::string url = "https://b.test/page";
    // Static, so the lambdas that capture nothing can name it. The tabs start at 3 - 1 = 2, one
    // growth behind; a row that sets loadGrowths to 3 stands for a page that already began loading
    // under the present rules.
    static constexpr std::uint64_t kGrowths = 3; // now
    struct Case {
        const char* name;
        NavType type;
        // Changes the action (at the tab's address) or the tab (showing that address).
        std::function<void(Action&, Tab&)> setUp;
        bool again;
    };
    // Every row starts from one base: the tab shows `url`, the action asks for the same `url`, and
    // the rules have grown once since. With a link click, script or form type that base answers
    // true, so a false row shows the one condition that switches the rule off.
    const Case cases[] = {
        {"a link to itself", NavType::LinkClicked, {}, true},
        {"its script", NavType::Other, {}, true},
        {"a form sent to it by GET", NavType::FormSubmitted, {}, true},
        {"a form sent to it by POST", NavType::FormSubmitted,
         [](Action& a, Tab&) { a.get = false; }, false},
        {"a reload", NavType::Reload, {}, false},
        {"back or forward", NavType::BackForward, {}, false},
        {"the window's own load of it", NavType::Other, [&](Action&, Tab& t) { t.ownLoad = url; },
         false},
        {"another address", NavType::Other, [](Action& a, Tab&) { a.url = "https://b.test/other"; },
         false},
        {"a place within the page", NavType::Other,
         [&](Action& a, Tab& t) {
             a.url = url + "#part";
             t.committedURL = a.url;
         },
         false},
        {"a redirect's hop", NavType::Other, [](Action& a, Tab&) { a.redirect = true; }, false},
        {"a new window", NavType::LinkClicked, [](Action& a, Tab&) { a.newWindow = true; }, false},
        {"while another load of the tab is under way", NavType::LinkClicked,
         [](Action&, Tab& t) { t.provisional = true; }, false},
        {"a link to itself with the rules as they were when the page began loading",
         NavType::LinkClicked, [](Action&, Tab& t) { t.loadGrowths = kGrowths; }, false},
        {"its script setting its address with the rules as they were", NavType::Other,
         [](Action&, Tab& t) { t.loadGrowths = kGrowths; }, false},
        {"a middle-click on a link to itself", NavType::LinkClicked,
         [](Action& a, Tab&) { a.button = 2; }, false},
        {"a Ctrl+click on a link to itself", NavType::LinkClicked,
         [](Action& a, Tab&) { a.command = true; }, false},
        {"a link to the address it was entered by, which redirected", NavType::LinkClicked,
         [&](Action& a, Tab& t) {
             // The tab still shows "/page" while the action asks for "/r/page", so only the match
             // with committedFirstURL can make this true.
             a.url = "https://b.test/r/page";
             t.committedFirstURL = a.url;
         },
         true},
        {"its script, to the address it was entered by, which redirected", NavType::Other,
         [&](Action& a, Tab& t) {
             a.url = "https://b.test/r/page";
             t.committedFirstURL = a.url;
         },
         true},
        {"entered at a fragment, its script to the address without it", NavType::Other,
         [&](Action&, Tab& t) {
             // The reverse of the "#part" row: the page is shown at "/page#top" and "/page" is
             // asked for. Going to an address without a fragment is a real load in a browser, not
             // a scroll, so the rule applies.
             t.committedURL = url + "#top";
             t.committedFirstURL = t.committedURL;
         },
         true},
        {"entered at a fragment, a link to the address without it", NavType::LinkClicked,
         [&](Action&, Tab& t) {
             t.committedURL = url + "#top";
             t.committedFirstURL = t.committedURL;
         },
         true},
        {"entered through a redirect, a link to another fragment of its first address",
         NavType::LinkClicked,
         [&](Action& a, Tab& t) {
             // The fragment is dropped before the comparison with the first address:
             // "/r/page#part" becomes "/r/page". The shown address is "/page", so the fragment
             // cannot turn this into a move within the page.
             a.url = "https://b.test/r/page#part";
             t.committedFirstURL = "https://b.test/r/page";
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Action action;
        action.url = url;
        action.type = c.type;
        Tab tab(nullptr);
        tab.committedURL = url;
        tab.committedFirstURL = url;
        // This base has to be in place before setUp runs, because some rows overwrite the
        // addresses or the growth count set here.
        tab.loadGrowths = kGrowths - 1;
        if (c.setUp) {
            c.setUp(action, tab);
        }
        EXPECT_EQ(registersOwnAddressAgain(action, tab, kGrowths), c.again);
    }
}

TEST(NavigationPolicyTest, PlansActionsByFrameSchemeAndClick) {
    struct Case {
        const char* name;
        Action action;
        std::optional<bool> main;
        bool clickedJustNow;
        Plan plan;
        // Compared only in rows whose plan is NewTab, which is why the other rows may leave it
        // out.
        bool background = false;
    };
    // `main` is given directly, as loadsInMainFrame would answer it. An app address is acted on
    // from any frame, except the home page, which loads. A mailto address leaves the browser only
    // with a click behind it, either as the action's own type or as a recent lastClick. The same
    // web address goes three ways: MainChecks in the top frame, Allow in a sub-frame and Unjudged
    // when the frame is unknown.
    const Case cases[] = {
        {"no scheme", {"/relative"}, true, false, Plan::Allow},
        {"app action", {"zezezir://history", NavType::LinkClicked}, true, false, Plan::AppAction},
        {"app action from a frame too", {"zezezir://history"}, false, false, Plan::AppAction},
        {"home page loads", {"zezezir://home"}, true, false, Plan::Allow},
        {"mail link clicked",
         {"mailto:a@b.test", NavType::LinkClicked},
         true,
         false,
         Plan::External},
        {"mail link set by a script after a click",
         {"mailto:a@b.test"},
         true,
         true,
         Plan::External},
        {"mail link set by a script alone", {"mailto:a@b.test"}, true, false, Plan::Refuse},
        {"ctrl-click",
         {"https://b.test/", NavType::LinkClicked, false, true},
         true,
         false,
         Plan::NewTab,
         true},
        {"ctrl-shift-click",
         {"https://b.test/", NavType::LinkClicked, false, true, true},
         true,
         false,
         Plan::NewTab,
         false},
        {"middle click",
         {"https://b.test/", NavType::LinkClicked, false, false, false, 2},
         true,
         false,
         Plan::NewTab,
         true},
        {"ctrl-click on a new-window link",
         {"https://b.test/", NavType::LinkClicked, true, true},
         true,
         false,
         Plan::NewTab,
         true},
        {"ctrl-click inside a frame",
         {"https://b.test/", NavType::LinkClicked, false, true},
         false,
         false,
         Plan::Allow},
        {"plain click", {"https://b.test/", NavType::LinkClicked}, true, false, Plan::MainChecks},
        {"top-frame data URL", {"data:text/html,hi"}, true, false, Plan::Allow},
        {"unknown frame, web address", {"https://b.test/"}, std::nullopt, false, Plan::Unjudged},
        {"unknown frame, about:blank", {"about:blank"}, std::nullopt, false, Plan::Allow},
        {"sub-frame web address", {"https://b.test/"}, false, false, Plan::Allow},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tab tab(nullptr);
        if (c.clickedJustNow) {
            // Sets lastClick, not the lastFrameClick that the top-frame test fills: this one tells
            // plan that the user has just acted.
            tab.lastClick = clickOn(c.action.url, true);
        }
        // The fourth argument says that the window has a current tab. It has to be true for a
        // Ctrl+click to open in the background; the check after the loop repeats the Ctrl+click
        // with false and expects background to be off.
        const ActionPlan planned = plan(c.action, c.main, tab, true, kNow);
        EXPECT_EQ(planned.plan, c.plan);
        if (c.plan == Plan::NewTab) {
            EXPECT_EQ(planned.background, c.background);
        }
    }
    Tab tab(nullptr);
    EXPECT_FALSE(
        plan({"https://b.test/", NavType::LinkClicked, false, true}, true, tab, false, kNow)
            .background)
        << "without a current tab the new tab is selected";
}

TEST(NavigationPolicyTest, TopFrameChecksPassBlockAndAsk) {
    const std::string ad = "https://ads.test/x";
    Guards guards;
    // Matches one exact address, so ad + "/redirected" is no ad to this guard. The step that loads
    // it matters for what it leaves behind: the pass in openOnce must still hold for the load
    // after it.
    guards.isAdPage = [&](const std::string& url, const std::optional<std::string>&) {
        return url == ad;
    };
    // The verdict depends on the host text alone: far.test asks, never.test blocks and the rest
    // pass. That keeps the test independent of how sites are really compared.
    guards.judgeRedirect = [](const std::string& url, const std::optional<std::string>&, Tab&,
                              NavType, bool) {
        return url.find("far.test") != std::string::npos     ? Guards::Verdict::Ask
               : url.find("never.test") != std::string::npos ? Guards::Verdict::Block
                                                             : Guards::Verdict::Allow;
    };
    const std::optional<std::string> page = "https://a.test/";

    Tab tab(nullptr);
    tab.blockedURL = "https://old.test/";
    Checks checks = mainFrameChecks("https://a.test/next", page, page, false, NavType::Other, false,
                                    tab, guards);
    EXPECT_TRUE(checks.allow && checks.prepare);
    EXPECT_FALSE(tab.blockedURL) << "a page let through clears the blocked one";

    checks = mainFrameChecks(ad, page, page, false, NavType::Other, false, tab, guards);
    EXPECT_FALSE(checks.allow);
    EXPECT_TRUE(checks.countAd);
    EXPECT_FALSE(checks.showBlocked) << "a script's ad load is cancelled quietly";

    // The call differs from the previous one only in its fourth argument, false before and true
    // now. That turns a quiet cancel into a blocked page put in front of the user.
    checks = mainFrameChecks(ad, page, page, true, NavType::Other, false, tab, guards);
    EXPECT_TRUE(checks.countAd && checks.showBlocked);
    EXPECT_EQ(tab.blockedURL, ad);
    EXPECT_EQ(tab.showingBlocked, ad);
    // The blocked page is loaded at the very address that was stopped, so this load must pass
    // although isAdPage still answers true. showingBlocked lets it through and is used up by it.
    checks = mainFrameChecks(ad, page, page, false, NavType::Other, false, tab, guards);
    EXPECT_TRUE(checks.allow) << "the blocked page itself loads";
    EXPECT_FALSE(tab.showingBlocked);

    tab.openOnce = ad;
    checks = mainFrameChecks(ad, page, page, false, NavType::Other, false, tab, guards);
    EXPECT_TRUE(checks.allow && checks.prepare) << "opened this time";
    checks =
        mainFrameChecks(ad + "/redirected", page, page, false, NavType::Other, true, tab, guards);
    EXPECT_TRUE(checks.allow) << "and its redirects";
    checks = mainFrameChecks(ad, page, page, false, NavType::Other, false, tab, guards);
    EXPECT_TRUE(checks.allow) << "the same address again";
    checks = mainFrameChecks("https://a.test/other", page, page, false, NavType::Other, false, tab,
                             guards);
    EXPECT_FALSE(tab.openOnce) << "another load ends the pass";
    checks = mainFrameChecks(ad, page, page, false, NavType::Other, false, tab, guards);
    EXPECT_FALSE(checks.allow);

    // Ask leaves allow false, so a caller that looks at allow alone still holds the load back.
    // Block is told apart by ask being false too.
    checks =
        mainFrameChecks("https://far.test/", page, page, false, NavType::Other, true, tab, guards);
    EXPECT_TRUE(checks.ask);
    EXPECT_FALSE(checks.allow);
    checks = mainFrameChecks("https://never.test/", page, page, false, NavType::Other, true, tab,
                             guards);
    EXPECT_FALSE(checks.allow || checks.ask);
}

TEST(NavigationPolicyTest, ResponsesBecomeDownloadsOnlyInTheTopFrame) {
    struct Case {
        const char* name;
        zezezir::NavigationPolicy::Response response;
        bool hasTab;
        ResponsePlan plan;
    };
    const std::string url = "https://b.test/f";
    // A response is filled by position: address, disposition, type, whether it is for the top
    // frame and whether WebKit can show it. An offer needs a tab, a web address, the top frame and
    // one reason: an attachment in any letter case, a playlist type or a type WebKit can't show. A
    // blob: address lives inside the web engine and can't be fetched from outside, so WebKit keeps
    // that download.
    const Case cases[] = {
        {"a page", {url, std::nullopt, "text/html", true, true}, true, ResponsePlan::Allow},
        {"an attachment in capitals",
         {url, "ATTACHMENT; filename=a.pdf", "application/pdf", true, true},
         true,
         ResponsePlan::Offer},
        {"an attachment in a frame",
         {url, "attachment", "text/plain", false, true},
         true,
         ResponsePlan::Allow},
        {"a playlist WebKit could show",
         {url, std::nullopt, "application/x-mpegURL", true, true},
         true,
         ResponsePlan::Offer},
        {"a type WebKit can't show",
         {url, std::nullopt, "application/x-thing", true, false},
         true,
         ResponsePlan::Offer},
        {"inline disposition",
         {url, "inline", "text/plain", true, true},
         true,
         ResponsePlan::Allow},
        {"a blob download",
         {"blob:https://b.test/1", "attachment", "", true, false},
         true,
         ResponsePlan::WebKitDownload},
        {"no tab", {url, "attachment", "", true, false}, false, ResponsePlan::WebKitDownload},
        {"no address",
         {std::nullopt, "attachment", "", true, false},
         true,
         ResponsePlan::WebKitDownload},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(plan(c.response, c.hasTab), c.plan);
    }
}

} // namespace
