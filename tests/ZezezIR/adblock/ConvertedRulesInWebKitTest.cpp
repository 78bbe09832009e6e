// Converted rules compiled by WebKit itself and applied to pages whose loads reach the
// test server (through it as a proxy, under any host name): which requests arrive and
// what is hidden, class by class of the conversion.

#include "ObletCore/adblock/RuleConverter.h"
#include "tests/ZezezIR/adblock/ProxiedPage.h"

#include <gtest/gtest.h>
#include <webkit/webkit.h>

#include <cctype>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace oblet;
using namespace oblet::test;

// One page (or top-level navigation) and what must come of it.
struct Visit {
    // Used as it stands three times: as the route the server answers, as the address the view
    // loads, and as the trace printed with a failure.
    std::string url;
    std::string html; // served at `url`; empty: no route (a top-level navigation)
    // Compared as exact text with the logged request, so a query or parameter has to be spelled
    // just as the page asks for it.
    std::vector<std::pair<std::string, bool>> arrives;             // address, whether it reaches us
    std::vector<std::pair<std::string, std::string>> display;      // element id, its display
    // Set it only when the page holds a fetchAll script: the wait is for the title that script
    // writes, and a page without it fails the visit.
    bool settles = false;                                          // the page fetches
    std::vector<std::pair<std::string, std::string>> frameDisplay; // in the page's first frame
};

// The list is converted and compiled once; its visits then run in order, each in a new view but
// against the same compiled rules.
struct Case {
    std::string name;
    std::string list; // filter-list text
    std::vector<Visit> visits;
};

// ctest lists a case by its name.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

// Addresses go into single-quoted attributes without escaping, so none may hold a single quote.
std::string scripts(const std::vector<std::string>& urls) {
    std::string out;
    for (const auto& url : urls) {
        out += "<script src='" + url + "'></script>";
    }
    return out;
}

// A request sent through the proxy is logged under its full address, so `url` needs scheme and
// host; a bare path would count zero.
std::size_t arrivals(const TestHttpServer& server, const std::string& url) {
    std::size_t count = 0;
    for (const auto& request : server.requests()) {
        count += request.target == url ? 1 : 0;
    }
    return count;
}

// Divs show as "block" unless a rule hides them, so "block" in a visit means not hidden and "none"
// means hidden. It stands before kCases because that table copies it while being initialised.
const std::string kHidePage = "<!doctype html><div id=a class=ad>a</div>"
                              "<div id=p class=promo>p</div><div id=l class=local>l</div>";

// Blocked addresses stand beside near misses that must arrive, so a rule that is too wide fails as
// surely as one that does nothing. In the first case `^` has to match the end, ";" and "," but
// neither "." nor "_". The badfilter line names its options in another order than the line it
// cancels and must still match it. The frames case asks for the same two addresses twice, in a
// frame and as the page, with opposite results.
const std::vector<Case> kCases = {
    {"separator at the end matches the end of the address and any non-word character",
     "||ads.test/analytics^\n",
     {{"http://site.test/sep.html",
       "<!doctype html>" + scripts({"http://ads.test/analytics", "http://ads.test/analytics;v=1",
                                    "http://ads.test/analytics,v1", "http://ads.test/analytics.js",
                                    "http://ads.test/analytics_v2"}),
       {{"http://ads.test/analytics", false},
        {"http://ads.test/analytics;v=1", false},
        {"http://ads.test/analytics,v1", false},
        {"http://ads.test/analytics.js", true},
        {"http://ads.test/analytics_v2", true}}}}},
    {"an important block outlives an exception written after it",
     "||ads.test/imp.js$important\n@@||ads.test/imp.js\n||ads.test/plain.js\n"
     "@@||ads.test/plain.js\n",
     {{"http://site.test/imp.html",
       "<!doctype html>" + scripts({"http://ads.test/imp.js", "http://ads.test/plain.js"}),
       {{"http://ads.test/imp.js", false}, {"http://ads.test/plain.js", true}}}}},
    {"a badfilter line lets through what the filter it names blocked",
     "||ads.test/a.js$script,third-party\n||ads.test/b.js\n"
     "||ads.test/a.js$third-party,script,badfilter\n",
     {{"http://site.test/bad.html",
       "<!doctype html>" + scripts({"http://ads.test/a.js", "http://ads.test/b.js"}),
       {{"http://ads.test/a.js", true}, {"http://ads.test/b.js", false}}}}},
    {"document rules stop pages and subdocument rules only frames",
     "||ads.test/framed^$subdocument\n||ads.test/landing^$document\n",
     {{"http://site.test/frames.html",
       "<!doctype html><iframe src='http://ads.test/framed'></iframe>"
       "<iframe src='http://ads.test/landing'></iframe>",
       {{"http://ads.test/framed", false}, {"http://ads.test/landing", true}}},
      {"http://ads.test/framed", "", {{"http://ads.test/framed", true}}},
      {"http://ads.test/landing", "", {{"http://ads.test/landing", false}}}}},
    {"a page exception lifts every rule on that page only",
     "||ads.test/track.js\n@@||trusted.test^$document\n",
     {{"http://trusted.test/p.html",
       "<!doctype html>" + scripts({"http://ads.test/track.js"}),
       {{"http://ads.test/track.js", true}}},
      {"http://site.test/p.html",
       "<!doctype html>" + scripts({"http://ads.test/track.js"}),
       {{"http://ads.test/track.js", false}}}}},
    {"all blocks every kind of load and the page",
     "||bad.test^$all\n",
     {{"http://site.test/all.html",
       "<!doctype html>" + scripts({"http://bad.test/s.js"}) +
           "<img src='http://bad.test/i.png'><iframe src='http://bad.test/f.html'></iframe>" +
           fetchAll({"http://bad.test/x.json"}),
       {{"http://bad.test/s.js", false},
        {"http://bad.test/i.png", false},
        {"http://bad.test/f.html", false},
        {"http://bad.test/x.json", false}},
       {},
       true},
      {"http://bad.test/", "", {{"http://bad.test/", false}}}}},
    {"a bare host or address blocks that host and its subdomains only",
     "1.1.104.12\nbad.example\n",
     {{"http://site.test/hosts.html",
       "<!doctype html>" +
           scripts({"http://1.1.104.12/a.js", "http://1.1.104.123/a.js",
                    "http://site.test/q.js?h=1.1.104.12", "http://cdn.bad.example/x.js",
                    "http://site.test/bad.example/x.js"}),
       {{"http://1.1.104.12/a.js", false},
        {"http://1.1.104.123/a.js", true},
        {"http://site.test/q.js?h=1.1.104.12", true},
        {"http://cdn.bad.example/x.js", false},
        {"http://site.test/bad.example/x.js", true}}}}},
    {"hiding exceptions generichide and name-star domains hide where the list means",
     "##.ad\n##.promo\nsite.test#@#.ad\n@@||nohide.test^$generichide\n"
     "google.*,site.test##.local\n",
     {{"http://site.test/hide.html", kHidePage, {}, {{"a", "block"}, {"p", "none"}, {"l", "none"}}},
      {"http://nohide.test/hide.html",
       kHidePage,
       {},
       {{"a", "block"}, {"p", "block"}, {"l", "block"}}},
      {"http://other.test/hide.html",
       kHidePage,
       {},
       {{"a", "none"}, {"p", "none"}, {"l", "block"}}},
      // A frame's own load hides in it what its page would hide.
      {"http://other.test/framed.html",
       "<!doctype html><iframe src='http://other.test/hide.html'></iframe>",
       {},
       {},
       false,
       {{"a", "none"}, {"p", "none"}, {"l", "block"}}}}},
    {"generichide turns generic hiding off but no block and site hiding covers subdomains",
     "##.ad\n||ads.test/x.js\n@@||nohide.test^$generichide\nsite.test##.local\n",
     {{"http://nohide.test/p.html",
       kHidePage + scripts({"http://ads.test/x.js"}),
       {{"http://ads.test/x.js", false}},
       {{"a", "block"}, {"l", "block"}}},
      {"http://www.site.test/p.html",
       kHidePage + scripts({"http://ads.test/x.js"}),
       {{"http://ads.test/x.js", false}},
       {{"a", "none"}, {"l", "none"}}}}},
};

class ConvertedRulesInWebKitTest : public ::testing::TestWithParam<Case> {
protected:
    // A fatal failure here keeps the test body from running.
    void SetUp() override { ASSERT_TRUE(initGtk()) << "no display: run under xvfb-run"; }

    // Each test gets a store in a folder of its own, so all cases can compile under the same id,
    // "case".
    RuleStore store;
    TestHttpServer server;
};

// Converts the list, compiles it, sets up the routes, then loads each visit and compares the
// server's log and the computed styles with the table.
TEST_P(ConvertedRulesInWebKitTest, LoadsAndHidingFollowTheList) {
    const Case& c = GetParam();
    const auto converted = RuleConverter::convert(c.list, RuleConverter::Format::abp);
    // A skipped line would leave an address unblocked for the wrong reason, and a visit that
    // expects it to arrive would still pass. The JSON is printed to show what was converted.
    EXPECT_EQ(converted.stats.skipped(), 0) << converted.json;
    auto compiled = compileRules(store.get(), "case", converted.json);
    // Fatal, since a refused list leaves the filter null and page.add below passes it straight to
    // WebKit.
    ASSERT_EQ(compiled->error, "") << converted.json;
    // All routes are set before the first load because a page may frame the address of another
    // visit, as framed.html does with hide.html; the order of the visits then does not matter.
    for (const Visit& visit : c.visits) {
        if (!visit.html.empty()) {
            // The key is the whole address, so /hide.html can be served under three host names at
            // once.
            server.setRoute(visit.url, Route::text(visit.html, "text/html"));
        }
    }
    for (const Visit& visit : c.visits) {
        SCOPED_TRACE(visit.url);
        // Visits can share an address: track.js arrives for trusted.test and must not for
        // site.test, so an entry left from the first would fail the second.
        server.clearLog();
        // A fresh view each time, so no cache stands in for a request.
        ProxiedPage page(server);
        // Has to come before the load, or the first requests would go out without the rules.
        page.add(*compiled);
        // True for a blocked page too, since its load also ends; only a load that never finishes
        // fails here.
        ASSERT_TRUE(page.load(visit.url));
        // The load can finish while fetches are still going. Without this wait, x.json could count
        // as blocked merely because its request had not been sent yet.
        if (visit.settles) {
            ASSERT_TRUE(page.settled());
        }
        for (const auto& [url, arrives] : visit.arrives) {
            // Only whether it arrived matters, so a repeated request changes nothing.
            EXPECT_EQ(arrivals(server, url) > 0, arrives) << url;
        }
        // The computed style is read, so it shows the effect of the rules on the element and not
        // merely that a rule exists.
        for (const auto& [id, display] : visit.display) {
            EXPECT_EQ(evaluate(page.web(),
                               "getComputedStyle(document.getElementById('" + id + "')).display"),
                      display)
                << id;
        }
        // Reaching into frames[0].document works only when the frame has the page's own origin, so
        // the framed address must share its scheme and host.
        for (const auto& [id, display] : visit.frameDisplay) {
            EXPECT_EQ(evaluate(page.web(), "getComputedStyle(frames[0].document.getElementById('" +
                                               id + "')).display"),
                      display)
                << "frame " << id;
        }
    }
}

// GoogleTest takes only letters, digits and underscores in these names and needs them to differ,
// so two cases must not differ in spaces or punctuation alone.
INSTANTIATE_TEST_SUITE_P(Classes, ConvertedRulesInWebKitTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             std::string name;
                             // Starts true so that the first letter is raised: "all blocks every
                             // kind of load and the page" becomes
                             // AllBlocksEveryKindOfLoadAndThePage.
                             bool upper = true;
                             for (char c : info.param.name) {
                                 // A hyphen parts words as a space does: "name-star" gives
                                 // NameStar. Other punctuation is dropped without starting a new
                                 // word.
                                 if (c == ' ' || c == '-') {
                                     upper = true;
                                 } else if (std::isalnum(static_cast<unsigned char>(c))) {
                                     name += upper ? char(std::toupper(c)) : c;
                                     upper = false;
                                 }
                             }
                             return name;
                         });

} // namespace
