/*
 * Runs converted ad-block rules through WebKit's own content-filter compiler and, in some tests,
 * through a live page, so that the engine itself judges what the converter produces. Rule text
 * goes through RuleConverter to JSON, through the fixture's compile() to a filter, and from there
 * either into a lookup by identifier or into a content manager whose view loads a page from a
 * local server. What happened is read back from compile errors, computed styles or the server's
 * request counts. WebKit answers asynchronously, so the helpers start a call, run the main loop
 * until its callback has set a flag, and only then return.
 */
#include "ObletCore/adblock/RuleConverter.h"
#include "ObletCore/adblock/SharedExceptions.h"
#include "ObletCore/base/AtomicFile.h"
#include "tests/ObletCore/adblock/RealLists.h"
#include "tests/ZezezIR/adblock/ProxiedPage.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/gui/GuiTest.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <webkit/webkit.h>

#include <string>

namespace {

using namespace oblet;
using namespace oblet::test;
using nlohmann::json;

// Runs a script in the page; its result as a string ("" on failure, which fails the test).
std::string evaluateChecked(WebKitWebView* web, const std::string& script) {
    std::string value;
    bool done = false;
    // A lambda with captures can't become a C callback, so pointers to the two locals travel
    // through the user data argument instead.
    struct Call {
        std::string* value;
        bool* done;
    } call{&value, &done};
    webkit_web_view_evaluate_javascript(
        web, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* c = static_cast<Call*>(data);
            GError* error = nullptr;
            JSCValue* v =
                webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
            // The finish call gives either a value or an error. On an error the string stays
            // empty, which no caller here expects as a result, so their comparisons fail too.
            if (v) {
                // Both the string and the JSCValue belong to the caller: the string is released
                // with g_free, the value with g_object_unref.
                char* text = jsc_value_to_string(v);
                *c->value = text;
                g_free(text);
                g_object_unref(v);
            }
            if (error) {
                ADD_FAILURE() << error->message;
                g_error_free(error);
            }
            *c->done = true;
        },
        &call);
    EXPECT_TRUE(runUntil([&] { return done; }));
    return value;
}

// Loads the address and waits for that load's end: "not loading" alone may be seen
// before the load began.
bool loadPage(WebKitWebView* web, const std::string& url) {
    bool finished = false;
    // Connected before the load is requested, so its end can't be missed. The unary plus turns the
    // lambda into a plain function pointer, which G_CALLBACK can cast.
    const gulong id = g_signal_connect(
        web, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
            if (event == WEBKIT_LOAD_FINISHED) {
                *static_cast<bool*>(data) = true;
            }
        }),
        &finished);
    webkit_web_view_load_uri(web, url.c_str());
    // WebKit also reports the finished event after a failed load, so true means that the load
    // ended, not that the page arrived.
    const bool ended = runUntil([&] { return finished; });
    // The handler holds the address of a local, so it must be gone before this function returns; a
    // later load in the same view would otherwise write through a dangling pointer.
    g_signal_handler_disconnect(web, id);
    return ended;
}

class ContentRulesTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test touches WebKit
    // without a display.
    void SetUp() override { ASSERT_TRUE(initGtk()) << "no display: run under xvfb-run"; }

    // Compiles rule JSON with WebKit's own content-filter compiler.
    std::shared_ptr<CompiledRules> compile(const std::string& id, const std::string& rules) {
        // The result carries both outcomes: after success the error is empty and the filter is
        // set, after a refusal the error has text and the filter is null.
        return compileRules(store.get(), id, rules);
    }

    // GoogleTest builds a new fixture for each test, while all compile() calls within one test
    // share this store and therefore need distinct identifiers, such as "raw" and "ours".
    RuleStore store;
};

TEST_F(ContentRulesTest, RealListsCompileInWebKitAndLoadAgain) {
    for (const auto& list : realLists()) {
        SCOPED_TRACE(list.name);
        auto text = AtomicFile::read(list.file);
        ASSERT_TRUE(text) << "missing " << list.file << " (scripts/setup.sh test installs it)";
        auto result = RuleConverter::convert(*text, list.format);
        // Checked before compiling, so a list over the converter's limit shows up as that and not
        // as a compile error from WebKit.
        ASSERT_LE(result.stats.totalRules, static_cast<std::int64_t>(RuleConverter::kMaxRules));
        auto compiled = compile(list.name, result.json);
        EXPECT_EQ(compiled->error, "");
        EXPECT_NE(compiled->filter, nullptr);

        bool done = false;
        std::string error;
        struct Call {
            bool* done;
            std::string* error;
        } call{&done, &error};
        // Looks the filter up by the identifier it was just compiled under, which shows that the
        // store can hand it out again without the JSON.
        webkit_user_content_filter_store_load(
            store.get(), list.name.c_str(), nullptr,
            [](GObject* source, GAsyncResult* res, gpointer data) {
                auto* c = static_cast<Call*>(data);
                GError* e = nullptr;
                WebKitUserContentFilter* f = webkit_user_content_filter_store_load_finish(
                    WEBKIT_USER_CONTENT_FILTER_STORE(source), res, &e);
                if (f) {
                    // The finish call passes a reference to the caller. Only the success of the
                    // lookup matters here, so it is dropped at once.
                    webkit_user_content_filter_unref(f);
                }
                if (e) {
                    *c->error = e->message;
                    g_error_free(e);
                }
                *c->done = true;
            },
            &call);
        ASSERT_TRUE(runUntil([&] { return done; }, std::chrono::minutes(1)));
        EXPECT_EQ(error, "");
    }
}

// The ad blocker merges the lists into as few compiled lists as WebKit takes: each group
// of the real lists, with the other groups' exceptions, compiles whole.
TEST_F(ContentRulesTest, RealListsMergedIntoGroupsCompileInWebKitWithEveryException) {
    std::vector<std::string> texts;
    std::vector<SharedExceptions::List> lists;
    for (const auto& list : realLists()) {
        auto text = AtomicFile::read(list.file);
        ASSERT_TRUE(text) << "missing " << list.file << " (scripts/setup.sh test installs it)";
        texts.push_back(RuleConverter::convert(*text, list.format).json);
    }
    // Starts only when texts is complete, so no later push_back can move a string that an entry
    // was made from. Index k means the same list in realLists(), texts and lists, and the groups
    // below refer to lists by that index.
    for (std::size_t k = 0; k < texts.size(); ++k) {
        lists.push_back({realLists()[k].name, texts[k]});
    }
    const auto groups = SharedExceptions::groups(lists);
    // Strictly fewer groups than lists means at least two lists share a group; with three lists,
    // three groups would fail.
    EXPECT_LT(groups.size(), lists.size()) << "no list merged";
    for (std::size_t k = 0; k < groups.size(); ++k) {
        SCOPED_TRACE(k);
        const auto joined = SharedExceptions::joined(lists, groups[k]);
        EXPECT_EQ(joined.dropped, 0u);
        std::size_t rules = 0;
        for (std::size_t member : groups[k]) {
            rules += SharedExceptions::rulesOf(texts[member]).size();
        }
        // Nothing may get lost or doubled in the join: members with 100 and 50 rules and 7 added
        // exceptions must give exactly 157 rules.
        EXPECT_EQ(SharedExceptions::rulesOf(joined.json).size(), rules + joined.added);
        auto compiled = compile("group" + std::to_string(k), joined.json);
        EXPECT_EQ(compiled->error, "");
        EXPECT_NE(compiled->filter, nullptr);
    }
}

TEST_F(ContentRulesTest, EveryKeptSelectorOfRealListsParsesInWebKit) {
    TestHttpServer server;
    server.setRoute("/blank.html", Route::text("<!doctype html><p>x</p>", "text/html"));
    GtkWidget* web = webkit_web_view_new();
    // A new widget has a floating reference. Sinking it makes the test the owner, as the view is
    // never put into a window, and the unref at the end releases it.
    g_object_ref_sink(web);
    ASSERT_TRUE(loadPage(WEBKIT_WEB_VIEW(web), server.url("/blank.html")));
    for (const auto& list : realLists()) {
        SCOPED_TRACE(list.name);
        auto text = AtomicFile::read(list.file);
        ASSERT_TRUE(text);
        json rules = json::parse(RuleConverter::convert(*text, list.format).json);
        json selectors = json::array();
        for (const json& rule : rules) {
            if (rule["action"]["type"] == "css-display-none") {
                // One entry is the whole selector list of a rule, so a single bad selector in it
                // makes the entire entry count as bad.
                selectors.push_back(rule["action"]["selector"]);
            }
        }
        // querySelectorAll throws for a selector list the CSS parser refuses.
        std::string bad =
            evaluateChecked(WEBKIT_WEB_VIEW(web), "(() => { const bad = [];"
                                                  "for (const s of " +
                                                      selectors.dump() +
                                                      ") { try { "
                                                      "document.querySelectorAll(s); } "
                                                      "catch (e) { bad.push(s); } }"
                                                      "return JSON.stringify(bad); })()");
        // An empty array means that nothing threw. A script that failed to run gives an empty
        // string instead, so it can't pass as success.
        EXPECT_EQ(bad, "[]") << selectors.size() << " groups";
    }
    g_object_unref(web);
}

// How WebKit treats a css-display-none rule whose selector list holds one selector it
// can't parse: it still compiles the list but the whole rule hides nothing. The
// converter keeps such a selector out of every group.
TEST_F(ContentRulesTest, OneBadSelectorSilencesItsWholeGroupSoConverterDropsIt) {
    TestHttpServer server;
    server.setRoute("/page.html",
                    Route::text("<!doctype html><div id=a class=good-a>a</div>"
                                "<div id=b class=good-b>b</div><div id=c class=good-c>c</div>",
                                "text/html"));
    // The first rule would hide a but also names a selector that doesn't parse; the second would
    // hide b. Neither mentions c, so what happens to c comes from the converted list alone.
    const std::string raw = R"([
        {"trigger":{"url-filter":".*"},
         "action":{"type":"css-display-none","selector":".good-a, .bad:nonsense"}},
        {"trigger":{"url-filter":".*"},
         "action":{"type":"css-display-none","selector":".good-b"}}])";
    auto rawCompiled = compile("raw", raw);
    ASSERT_EQ(rawCompiled->error, "") << "WebKit refused the whole list";

    auto converted =
        RuleConverter::convert("##.good-c\n##.bad:nonsense\n", RuleConverter::Format::abp);
    // Of the two lines given, the unparsable one is counted as skipped and .good-c remains.
    EXPECT_EQ(converted.stats.skippedCosmetic, 1);
    auto ours = compile("ours", converted.json);
    ASSERT_EQ(ours->error, "");

    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    webkit_user_content_manager_add_filter(manager, rawCompiled->filter);
    webkit_user_content_manager_add_filter(manager, ours->filter);
    // The manager can be set only while the view is constructed, hence g_object_new with the
    // property instead of the plain constructor.
    GtkWidget* web =
        GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", manager, nullptr));
    g_object_ref_sink(web);
    ASSERT_TRUE(loadPage(WEBKIT_WEB_VIEW(web), server.url("/page.html")));
    // A div computes to "block" by default, so "none" shows that a rule hid it.
    auto display = [&](const char* id) {
        return evaluateChecked(WEBKIT_WEB_VIEW(web),
                               std::string("getComputedStyle(document.getElementById('") + id +
                                   "')).display");
    };
    EXPECT_EQ(display("b"), "none");  // a rule with good selectors only hides
    EXPECT_EQ(display("a"), "block"); // one bad selector silences its whole group
    EXPECT_EQ(display("c"), "none");  // the converter left the bad one out
    g_object_unref(web);
    g_object_unref(manager);
}

// WebKit refuses a whole list for one trigger with both "if-domain" and "unless-domain";
// a rule with two domain options must not produce one.
TEST_F(ContentRulesTest, TwoDomainOptionsNeverCostTheWholeList) {
    auto raw = compile("raw", R"([{"trigger":{"url-filter":"ad","if-domain":["*a.test"],)"
                              R"("unless-domain":["*b.test"]},"action":{"type":"block"}}])");
    // Establishes the premise with hand-written JSON: if WebKit came to accept both keys in one
    // trigger, this would fail and the check below would lose its point.
    EXPECT_NE(raw->error, "");
    EXPECT_EQ(raw->filter, nullptr);

    auto converted = RuleConverter::convert("ad$domain=a.test,domain=~b.test\n||ok.test^\n",
                                            RuleConverter::Format::abp);
    // Two lines go in and one rule is counted: a filter that can't be expressed costs itself, not
    // its neighbours.
    EXPECT_EQ(converted.stats.totalRules, 1);
    auto ours = compile("ours", converted.json);
    EXPECT_EQ(ours->error, "");
    EXPECT_NE(ours->filter, nullptr);
}

TEST_F(ContentRulesTest, ConvertedRulesBlockAndExceptionsUndoThem) {
    TestHttpServer server;
    server.setRoute("/page.html", Route::text("<!doctype html><script src='/ads/x.js'></script>"
                                              "<script src='/ads/allowed.js'></script>"
                                              "<script src='/ok.js'></script>",
                                              "text/html"));
    for (const char* path : {"/ads/x.js", "/ads/allowed.js", "/ok.js"}) {
        server.setRoute(path, Route::text("void 0;", "text/javascript"));
    }
    // The blocking pattern matches both scripts under /ads/, and the exception then lifts the
    // block for allowed.js alone. /ok.js matches neither line.
    auto converted =
        RuleConverter::convert("/ads/*$script\n@@/ads/allowed.js\n", RuleConverter::Format::abp);
    auto compiled = compile("net", converted.json);
    ASSERT_EQ(compiled->error, "");
    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    webkit_user_content_manager_add_filter(manager, compiled->filter);
    GtkWidget* web =
        GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", manager, nullptr));
    g_object_ref_sink(web);
    ASSERT_TRUE(loadPage(WEBKIT_WEB_VIEW(web), server.url("/page.html")));
    // Leaves time for a late request to reach the server, as the zero expected below would
    // otherwise only show that nothing had come yet.
    runFor(std::chrono::milliseconds(300));
    EXPECT_EQ(server.stats("/ads/x.js").requests, 0);
    EXPECT_EQ(server.stats("/ads/allowed.js").requests, 1);
    // Serves as the control: it shows that the page did fetch its scripts, so the zero for x.js
    // comes from the block and not from a page that never ran.
    EXPECT_EQ(server.stats("/ok.js").requests, 1);
    g_object_unref(web);
    g_object_unref(manager);
}

} // namespace
