/*
 * Checks the guards that decide whether a page may redirect the tab, open a popup or ask for a
 * sign-in. Tables of cases call the decisions directly, with a bare tab and a fixed time, so no
 * page loads and no clock runs. The dialogs are then driven by finding a visible GTK dialog by its
 * text and clicking its buttons, and two tests load pages from a local HTTP server in a web view.
 * Decisions read three kinds of state: fields of the tab, stored preferences, and choices kept for
 * private windows. The last two outlive a test, so they are cleared after it.
 */
#include "ObletCore/library/Prefs.h"
#include "ZezezIR/adblock/HttpAuth.h"
#include "ZezezIR/adblock/PopupPolicy.h"
#include "ZezezIR/adblock/RedirectGuard.h"
#include "ZezezIR/adblock/SiteChoices.h"
#include "ZezezIR/profile/Profile.h"
#include "tests/ZezezIR/adblock/AdBlockFixture.h"

#include <gtest/gtest.h>
#include <gtkmm/messagedialog.h>
#include <webkit/webkit.h>

namespace {

using namespace oblet::test;
using oblet::Prefs;
using zezezir::HttpAuth;
using zezezir::NavigationRequest;
using zezezir::PopupPolicy;
using zezezir::RedirectGuard;
using zezezir::SiteChoices;
using zezezir::Tab;
using Type = NavigationRequest::Type;
using Verdict = RedirectGuard::Verdict;
using namespace std::chrono_literals;

// A tab at a page without a web view.
std::shared_ptr<Tab> tabAt(const std::string& url) {
    // The decisions under test read the tab's address and fields, so the null view is enough.
    // Anything that depends on real history or page loads needs a tab from makeWindow instead.
    auto tab = std::make_shared<Tab>(nullptr);
    tab->startAsleep(url, "");
    return tab;
}

// The open message dialog whose text is `message`; nullptr when none shows.
GtkWidget* dialogWith(const std::string& message) {
    // GTK owns this list, so it is not released here.
    GListModel* windows = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(windows); ++i) {
        auto* window = static_cast<GtkWidget*>(g_list_model_get_item(windows, i));
        // g_list_model_get_item hands over a reference. It can be dropped at once because GTK
        // keeps its own on every open toplevel. The pointer returned below is therefore borrowed
        // and must not be used after the dialog is destroyed.
        g_object_unref(window);
        // A dialog that was answered but still exists hidden must not count as showing, or a later
        // search for the same text could find the old one.
        if (!GTK_IS_MESSAGE_DIALOG(window) || !gtk_widget_get_visible(window)) {
            continue;
        }
        char* text = nullptr;
        g_object_get(window, "text", &text, nullptr);
        // Compared before the free, since g_object_get returned a copy of the text that belongs to
        // this function. The null test comes first because comparing a std::string with a null
        // pointer is undefined.
        const bool match = text && message == text;
        g_free(text);
        if (match) {
            return window;
        }
    }
    return nullptr;
}

// Clicks the dialog's button with that label.
void press(GtkWidget* dialog, const std::string& label) {
    GtkWidget* button = findWidget(dialog, [&](GtkWidget* w) {
        // A button that holds an icon or another child instead of a label gives null here and is
        // passed over.
        const char* text = GTK_IS_BUTTON(w) ? gtk_button_get_label(GTK_BUTTON(w)) : nullptr;
        return text && label == text;
    });
    // A fatal assertion leaves this helper, not the test that called it, so the caller goes on and
    // its next check runs with the dialog unanswered.
    ASSERT_NE(button, nullptr) << label;
    // The signal is emitted directly, so no pointer event or focus is needed. Running the main
    // loop afterwards lets the dialog's answer be handled before the caller looks at the result.
    g_signal_emit_by_name(button, "clicked");
    runFor(100ms);
}

// GoogleTest builds a new object for each test, but the preferences and private site choices are
// shared by the whole process. A test that changes another preference has to add its key to
// TearDown.
class SiteGuardsTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so no test touches GTK without a
    // display.
    void SetUp() override { ASSERT_TRUE(initGtk()) << "no display: run under xvfb-run"; }
    void TearDown() override {
        // Removing a key, rather than writing a value, puts the preference back to its default. A
        // leftover permission for news.test would turn an expected Ask into Allow in another test.
        for (auto key : {Prefs::kPopupSites, Prefs::kRedirectSites, Prefs::kAskBeforeLeavingSite,
                         Prefs::kBlockPopups}) {
            Prefs::shared().d().remove(key);
        }
        // Private choices are held apart from the preferences, so removing the keys above does not
        // clear them.
        SiteChoices::discardPrivate();
    }
    // Taken once and passed to the decisions as the current time. A click at now - 500ms is then
    // exactly half a second old, however slowly the test runs.
    const Tab::Clock::time_point now = Tab::Clock::now();
};

TEST_F(SiteGuardsTest, RedirectJudgeAllowsWhatTheUserCausedAndAsksForTheRest) {
    struct Case {
        std::string name;
        NavigationRequest request;
        std::string source; // empty: the news page; "none": no source
        bool isRedirect = false;
        // A row that writes {} for this member gets an empty std::function, not this default. That
        // is why the loop tests it before calling: an empty one throws.
        std::function<void(Tab&)> prepare = [](Tab&) {};
        Verdict verdict;
        bool guardOpen; // the guard window is open afterwards
    };
    // Type::Other with no click on record stands for a navigation started by a script. Most rows
    // reuse it and change one circumstance, so the verdict can be put down to that circumstance.
    const auto away = NavigationRequest{"https://elsewhere.test/x", Type::Other};
    const std::vector<Case> cases = {
        {"a clicked link to another site",
         {away.url, Type::LinkClicked},
         {},
         false,
         {},
         Verdict::Allow,
         false},
        {"a script to another site", away, {}, false, {}, Verdict::Ask, false},
        {"a script within the site opens the guard window",
         {"https://www.news.test/b", Type::Other},
         {},
         false,
         {},
         Verdict::Allow,
         true},
        {"a script right after a click on that link",
         away,
         {},
         false,
         [&](Tab& tab) {
             // The clicked address equals the target, the link was visible and the click is 500 ms
             // old. The two click rows after this one each spoil one of these conditions, and both
             // end in Ask.
             tab.lastClick = Tab::LinkClick{*away.url, true, now - 500ms};
         },
         Verdict::Allow,
         false},
        {"a click reported from an invisible link",
         away,
         {},
         false,
         [&](Tab& tab) {
             tab.lastClick = Tab::LinkClick{*away.url, false, now - 500ms};
         },
         Verdict::Ask,
         false},
        {"a click too long ago",
         away,
         {},
         false,
         [&](Tab& tab) {
             // Together with the 500 ms row this places the age limit for a click somewhere
             // between half a second and two seconds.
             tab.lastClick = Tab::LinkClick{*away.url, true, now - 2s};
         },
         Verdict::Ask,
         false},
        {"back and forward", {away.url, Type::BackForward}, {}, false, {}, Verdict::Allow, false},
        {"the user's own load",
         away,
         {},
         false,
         [](Tab& tab) { tab.trustedLoad = true; },
         Verdict::Allow,
         false},
        {"a redirect long after the last unprompted navigation",
         away,
         {},
         true,
         {},
         Verdict::Allow,
         false},
        {"a redirect within 15 s of one",
         away,
         {},
         true,
         [&](Tab& tab) { tab.guardUntil = now + 10s; },
         Verdict::Ask,
         false},
        {"a site the user refused in this tab",
         away,
         {},
         false,
         [](Tab& tab) { tab.redirectsRefused.insert("elsewhere.test"); },
         Verdict::Block,
         false},
        {"a source site allowed to redirect",
         away,
         {},
         false,
         [](Tab&) { SiteChoices::setRedirects("news.test", true, false); },
         Verdict::Allow,
         true},
        {"from the blocked page",
         away,
         {},
         false,
         [](Tab& tab) { tab.blockedURL = "https://ads.test/"; },
         Verdict::Allow,
         true},
        {"no source", away, "none", false, {}, Verdict::Allow, true},
        {"not a web source", away, "zezezir://home", false, {}, Verdict::Allow, true},
        {"not a web target",
         {"mailto:x@news.test", Type::Other},
         {},
         false,
         {},
         Verdict::Allow,
         false},
        {"no target", {std::nullopt, Type::Other}, {}, false, {}, Verdict::Allow, false},
    };
    // A new tab per row keeps clicks, refusals and the guard time of one row from reaching the
    // next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<std::string> source =
            c.source == "none" ? std::nullopt
            : c.source.empty() ? std::optional<std::string>("https://news.test/a")
                               : c.source;
        auto tab = tabAt(source.value_or("about:blank"));
        if (c.prepare) {
            c.prepare(*tab);
        }
        // Besides returning a verdict, judge updates tab->guardUntil, so the check of that field
        // has to come after this call.
        EXPECT_EQ(RedirectGuard::judge(c.request, source, *tab, c.isRedirect, false, now),
                  c.verdict);
        // In the row that starts with guardUntil = now + 10s, the redirect is answered with Ask
        // and the window is expected closed afterwards, so asking ends it. An unprompted
        // navigation that is let through opens it instead, as the row within the site shows.
        EXPECT_EQ(tab->guardUntil > now, c.guardOpen);
        // One row stores a permission for news.test. If it stayed, the Ask and the empty
        // redirectSites() expected after the loop would both fail.
        Prefs::shared().d().remove(Prefs::kRedirectSites);
    }

    // A private window's permission is seen there only.
    SiteChoices::setRedirects("news.test", true, true);
    auto tab = tabAt("https://news.test/a");
    // The fifth argument says whether the window is private. The two calls differ in nothing else,
    // so Allow against Ask shows who sees the private permission.
    EXPECT_EQ(RedirectGuard::judge(away, "https://news.test/a", *tab, false, true, now),
              Verdict::Allow);
    EXPECT_EQ(RedirectGuard::judge(away, "https://news.test/a", *tab, false, false, now),
              Verdict::Ask);
    EXPECT_TRUE(Prefs::shared().redirectSites().empty());

    Prefs::shared().d().set(Prefs::kAskBeforeLeavingSite, false);
    // Starts the field from a known value. With the preference on, an Allow for an unprompted
    // navigation could move it past now; with it off, judge must return before writing it.
    tab->guardUntil = Tab::Clock::time_point::min();
    EXPECT_EQ(RedirectGuard::judge(away, "https://news.test/a", *tab, false, false, now),
              Verdict::Allow);
    EXPECT_EQ(tab->guardUntil, Tab::Clock::time_point::min()) << "guard window untouched";
}

TEST_F(SiteGuardsTest, LeaveSiteSheetAnswersStayOpenAndAlwaysAllow) {
    const std::string source = "https://news.test/a";
    const std::string target = "https://elsewhere.test/x";
    const NavigationRequest script{target, Type::Other};
    auto window = makeWindow();
    auto tab = tabAt(source);
    // Counts across all the blocks below: 0 after Stay, still 0 after an Open that came too late,
    // then 1, then 2 after Always Allow.
    int opened = 0;
    auto open = [&] { ++opened; };

    EXPECT_EQ(RedirectGuard::sheet(source, target)->detail,
              "news.test wants to send you to elsewhere.test.");
    RedirectGuard::ask(std::nullopt, target, tab, window.get(), false, open);
    EXPECT_FALSE(dialogWith("Leave this site?")) << "no sheet without a source site";

    {
        SCOPED_TRACE("Stay");
        RedirectGuard::ask(source, target, tab, window.get(), false, open);
        GtkWidget* sheet = dialogWith("Leave this site?");
        ASSERT_NE(sheet, nullptr);
        // The same navigation would get Ask if no sheet were up. Blocking it keeps a script from
        // piling up dialogs while the user decides.
        EXPECT_EQ(RedirectGuard::judge(script, source, *tab, false, false, now), Verdict::Block)
            << "one sheet at a time";
        press(sheet, "Stay");
        EXPECT_FALSE(RedirectGuard::sheetOpen());
        EXPECT_EQ(opened, 0);
        // The sheet is gone by now, so this Block comes from the refusal that Stay recorded on the
        // tab.
        EXPECT_EQ(RedirectGuard::judge(script, source, *tab, false, false, now), Verdict::Block)
            << "refused for this tab";
        // Cleared by hand because this tab has no view whose page load could do it.
        tab->redirectsRefused.clear(); // the tab's next page load
    }
    {
        SCOPED_TRACE("Open, after the tab went to a third site");
        RedirectGuard::ask(source, target, tab, window.get(), false, open);
        // The tab leaves the source page while the sheet is up. Open must then do nothing, or the
        // answer would pull the user away from a page the question was not about.
        tab->startAsleep("https://third.test/", "");
        press(dialogWith("Leave this site?"), "Open");
        EXPECT_EQ(opened, 0);
        // Back at the source, the same question and answer do run the callback, so the tab's
        // address is what made the difference above.
        tab->startAsleep(source, "");
        RedirectGuard::ask(source, target, tab, window.get(), false, open);
        press(dialogWith("Leave this site?"), "Open");
        EXPECT_EQ(opened, 1);
    }
    {
        SCOPED_TRACE("Always Allow in a private window");
        // Always Allow does two things: it opens the target, and it records the source site, not
        // the target. The private flag sends that record to the private set and leaves the stored
        // preference empty.
        RedirectGuard::ask(source, target, tab, window.get(), true, open);
        press(dialogWith("Leave this site?"), "Always Allow");
        EXPECT_EQ(opened, 2);
        EXPECT_EQ(SiteChoices::privateRedirects, std::set<std::string>{"news.test"});
        EXPECT_TRUE(Prefs::shared().redirectSites().empty());
        // Discarding the private profile has to take the private site choices along; TearDown
        // calls SiteChoices directly and would not show this.
        zezezir::Profile::discardPrivate();
        EXPECT_TRUE(SiteChoices::privateRedirects.empty());
    }
}

// A return to the page the tab came from is no redirect to guard.
TEST_F(SiteGuardsTest, GoingBackToTheSiteOfTheBackItemIsAllowed) {
    // The back item comes from the web view's history, so this test needs two real page loads.
    TestHttpServer server;
    server.setRoute("/a.html", Route::text("<title>A</title>", "text/html"));
    server.setRoute("/b.html", Route::text("<title>B</title>", "text/html"));
    zezezir::AdBlock::shared().compile();
    // Compiling ends later, on the main loop, so the test waits for it before it opens a tab.
    ASSERT_TRUE(runUntil([] { return zezezir::AdBlock::shared().ready(); }));
    auto window = makeWindow();
    const std::string first = server.url("/a.html");
    // The same server under another site.
    const std::string second = "http://localhost:" + std::to_string(server.port()) + "/b.html";
    auto tab = window->newTab(first);
    ASSERT_TRUE(waitForTitle(tab, "A", kPageDeadline));
    // Loading in the same tab after the first page has finished is what makes that page the back
    // item.
    window->load(second, tab);
    ASSERT_TRUE(waitForTitle(tab, "B", kPageDeadline));
    // A trusted load is allowed whatever its target, so with the flag still set the Ask expected
    // below would come out as Allow.
    tab->trustedLoad = false;
    EXPECT_EQ(RedirectGuard::judge({first, Type::Other}, second, *tab, false, false, now),
              Verdict::Allow);
    // Same source, tab and moment with an unrelated target: the allowance covers the back item's
    // site and does not open the way to others.
    EXPECT_EQ(
        RedirectGuard::judge({"https://third.test/", Type::Other}, second, *tab, false, false, now),
        Verdict::Ask);
}

TEST_F(SiteGuardsTest, PopupsNeedAClickOnThatLinkOrAPermission) {
    struct Case {
        std::string name;
        NavigationRequest request;
        std::optional<Tab::LinkClick> click;
        bool allowed;
    };
    const std::string other = "https://other.test/p";
    const std::vector<Case> cases = {
        {"blank 1 s after a click",
         {"about:blank", Type::Other},
         Tab::LinkClick{"https://x.test/", true, now - 1s},
         true},
        {"blank 2 s after a click",
         {"about:blank", Type::Other},
         Tab::LinkClick{"https://x.test/", true, now - 2s},
         false},
        {"empty address after a click",
         {"", Type::Other},
         Tab::LinkClick{"https://x.test/", true, now - 1s},
         true},
        {"same site after a click",
         {"https://www.news.test/p", Type::Other},
         Tab::LinkClick{"https://x.test/", true, now - 1s},
         true},
        {"same site without a click",
         {"https://www.news.test/p", Type::Other},
         std::nullopt,
         false},
        {"another site after a click elsewhere",
         {other, Type::Other},
         Tab::LinkClick{"https://x.test/", true, now - 1s},
         false},
        {"another site, its link clicked",
         {other, Type::Other},
         Tab::LinkClick{other, true, now - 1s},
         true},
        {"another site by link activation", {other, Type::LinkClicked}, std::nullopt, true},
        {"no address", {std::nullopt, Type::LinkClicked}, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto opener = tabAt("https://news.test/");
        opener->lastClick = c.click;
        EXPECT_EQ(PopupPolicy::allows(c.request, *opener, false, now), c.allowed);
    }

    auto opener = tabAt("https://news.test/");
    const NavigationRequest popup{other, Type::Other};
    SiteChoices::setPopups("news.test", true, false);
    EXPECT_TRUE(PopupPolicy::allows(popup, *opener, false, now));
    // Turned off in a private window: only the private set changes, the stored one stays.
    SiteChoices::setPopups("news.test", false, true);
    // A private window honours stored permissions as well as its own, so the stored one still lets
    // the popup through.
    EXPECT_TRUE(PopupPolicy::allows(popup, *opener, true, now));
    // The stored permission goes first, so that the private one alone can explain the next result.
    SiteChoices::setPopups("news.test", false, false);
    SiteChoices::setPopups("news.test", true, true);
    EXPECT_TRUE(PopupPolicy::allows(popup, *opener, true, now));
    EXPECT_FALSE(PopupPolicy::allows(popup, *opener, false, now)) << "private stays private";
    Prefs::shared().d().set(Prefs::kBlockPopups, false);
    // No click, and news.test has just a private permission that this window does not see, so the
    // preference alone lets the popup through.
    EXPECT_TRUE(PopupPolicy::allows(popup, *opener, false, now));
}

TEST_F(SiteGuardsTest, SignInIsAskedOnlyForThePagesOwnHost) {
    // The false marks a connection that is not secure, which brings the warning into the detail
    // text. The last value is the number of failed attempts so far.
    HttpAuth::Challenge challenge{"site.test", "Members", false, 0};
    std::set<std::string> cancelled;
    EXPECT_TRUE(HttpAuth::shouldAsk(challenge, "site.test", cancelled));
    EXPECT_FALSE(HttpAuth::shouldAsk(challenge, std::nullopt, cancelled));
    EXPECT_FALSE(HttpAuth::shouldAsk(challenge, "other.test", cancelled));
    EXPECT_FALSE(HttpAuth::shouldAsk(challenge, "SITE.test", cancelled)) << "hosts compare exactly";
    // Two failures still lead to another question and three do not, which ends the prompts for a
    // password that keeps being wrong.
    challenge.previousFailures = 3;
    EXPECT_FALSE(HttpAuth::shouldAsk(challenge, "site.test", cancelled));
    challenge.previousFailures = 2;
    EXPECT_TRUE(HttpAuth::shouldAsk(challenge, "site.test", cancelled));
    EXPECT_EQ(HttpAuth::message(challenge), "Sign in to site.test");
    EXPECT_EQ(HttpAuth::detail(challenge),
              "\u201CMembers\u201D. This connection isn't secure: the password is sent "
              "unencrypted.");
    // With no realm to quote and a secure connection there is nothing to add, so the text is
    // empty.
    EXPECT_EQ(HttpAuth::detail({"site.test", std::nullopt, true, 0}), "");
    // Cancelled on a tab's page: that tab is not asked again until its next page load.
    auto tab = tabAt("http://site.test/");
    HttpAuth::finished("site.test", false, tab.get());
    EXPECT_EQ(tab->signInCancelled, std::set<std::string>{"site.test"});
    EXPECT_FALSE(HttpAuth::shouldAsk({"site.test", std::nullopt, true, 0}, "site.test",
                                     tab->signInCancelled));
    // A successful sign-in leaves the set as it was: the host cancelled before stays in it, and
    // the size remains 1.
    HttpAuth::finished("site.test", true, tab.get());
    EXPECT_EQ(tab->signInCancelled.size(), 1u) << "signing in adds nothing";
    // The same challenge passes with the empty set, so the refusal above came from the tab's own
    // record.
    EXPECT_TRUE(HttpAuth::shouldAsk({"site.test", std::nullopt, true, 0}, "site.test", cancelled));
}

// A real 401 through a web view: the page's own host gets the sheet, and what the user
// types reaches the server; another host's challenge is cancelled without one.
TEST_F(SiteGuardsTest, SignInSheetSendsTheCredentialsAndCancelsOtherHosts) {
    TestHttpServer server;
    Route members;
    members.handler = [](const Request& request) {
        Response response;
        // "ann:secret" in Base64.
        if (request.header("Authorization") == "Basic YW5uOnNlY3JldA==") {
            response.headers = {{"Content-Type", "text/html"}};
            response.body = "<title>Welcome</title>";
        } else {
            // The 401 status with a Basic challenge is what makes WebKit ask for credentials; the
            // realm named here returns in the sheet's detail text.
            response.status = 401;
            response.headers = {{"WWW-Authenticate", "Basic realm=\"Members\""},
                                {"Content-Type", "text/html"}};
            response.body = "<title>Refused</title>";
        }
        return response;
    };
    server.setRoute("/members.html", members);
    server.setRoute("/page.html",
                    Route::text("<title>Page</title><iframe src=\"http://localhost:" +
                                    std::to_string(server.port()) + "/members.html\"></iframe>",
                                "text/html"));
    zezezir::AdBlock::shared().compile();
    ASSERT_TRUE(runUntil([] { return zezezir::AdBlock::shared().ready(); }));
    auto window = makeWindow();
    auto tab = window->newTab(std::nullopt);
    ASSERT_TRUE(waitForTitle(tab, "New Tab", kPageDeadline));
    // The window's own "authenticate" handler answers.
    {
        SCOPED_TRACE("a sub-resource of another host");
        window->load(server.url("/page.html"), tab);
        ASSERT_TRUE(waitForTitle(tab, "Page", kPageDeadline));
        // Until the frame's request has reached the server there can be no challenge, and a
        // missing sheet would prove nothing.
        ASSERT_TRUE(runUntil([&] { return !server.requests("/members.html").empty(); }));
        // A sheet that should not appear cannot be waited for, so the main loop gets half a second
        // in which a wrong one would show.
        runFor(500ms);
        EXPECT_FALSE(dialogWith("Sign in to localhost"));
    }
    {
        SCOPED_TRACE("Cancel: remembered on the tab's page");
        window->load(server.url("/members.html"), tab);
        ASSERT_TRUE(runUntil([] { return dialogWith("Sign in to 127.0.0.1") != nullptr; }));
        press(dialogWith("Sign in to 127.0.0.1"), "Cancel");
        // WebKitGTK stops the load of a cancelled challenge.
        ASSERT_TRUE(waitForTitle(tab, "Page", kPageDeadline));
        // Just the host whose sheet was cancelled is listed; localhost, turned down without a
        // sheet, is not.
        EXPECT_EQ(tab->signInCancelled, std::set<std::string>{"127.0.0.1"});
    }
    {
        SCOPED_TRACE("Sign In: the tab's next page load asks again");
        // Drops the requests of the blocks above, so the one read back at the end belongs to this
        // load.
        server.clearLog();
        window->load(server.url("/members.html"), tab);
        ASSERT_TRUE(runUntil([] { return dialogWith("Sign in to 127.0.0.1") != nullptr; }));
        GtkWidget* sheet = dialogWith("Sign in to 127.0.0.1");
        char* detail = nullptr;
        g_object_get(sheet, "secondary-text", &detail, nullptr);
        EXPECT_STREQ(detail, "\u201CMembers\u201D. This connection isn't secure: the password "
                             "is sent unencrypted.");
        g_free(detail);
        // An entry placed directly inside a password entry is passed over, so the search ends at
        // the user name field whichever of the two comes first.
        GtkWidget* user = findWidget(sheet, [](GtkWidget* w) {
            return GTK_IS_ENTRY(w) && !GTK_IS_PASSWORD_ENTRY(gtk_widget_get_parent(w));
        });
        GtkWidget* password =
            findWidget(sheet, [](GtkWidget* w) { return GTK_IS_PASSWORD_ENTRY(w); });
        ASSERT_TRUE(user && password);
        gtk_editable_set_text(GTK_EDITABLE(user), "ann");
        gtk_editable_set_text(GTK_EDITABLE(password), "secret");
        press(sheet, "Sign In");
        // The server sends this title only when the credentials match, so it already shows that
        // they arrived.
        ASSERT_TRUE(waitForTitle(tab, "Welcome", kPageDeadline));
        // The first request of a load may go out without credentials and be answered with 401, so
        // the last one is examined.
        EXPECT_EQ(server.requests("/members.html").back().header("Authorization"),
                  "Basic YW5uOnNlY3JldA==");
    }
}

} // namespace
