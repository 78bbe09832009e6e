/*
 * Feeds short hosts and Adblock texts to RuleConverter and compares the rules and statistics that
 * come back with expected ones. Most tests go through rulesOf, which converts, parses the JSON and
 * checks the rule count on the way; filterMatches builds on it to run a url-filter against an
 * address. Expected filters are put together from kHostPrefix, the one value the tests share, so
 * each test can run alone and in any order. Later tests cover rule order, filters switched off
 * across lists, JSON escaping, the rule limit and the statistics as JSON.
 */
#include "ObletCore/adblock/RuleConverter.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <regex>
#include <string>
#include <tuple>
#include <vector>

namespace oblet {
namespace {

using nlohmann::json;
using RuleConverter::Format;

// Every caller gets the check of the array's size against totalRules for free. It is an EXPECT
// because the ASSERT macros return without a value and so can't stand in a function that returns
// json.
json rulesOf(std::string_view text, Format format, RuleConverter::Stats* stats = nullptr) {
    auto result = RuleConverter::convert(text, format);
    if (stats) {
        *stats = result.stats;
    }
    json rules = json::parse(result.json);
    EXPECT_EQ(rules.size(), static_cast<std::size_t>(result.stats.totalRules));
    return rules;
}

const std::string kHostPrefix = R"(^[^:]+://+([^:/]+\.)?)";

TEST(RuleConverterTest, HostsLinesBecomeOneBlockRulePerDistinctHost) {
    struct Case {
        std::string line;
        std::string host; // empty: no rule
    };
    // Names are lower-cased, stripped of outer dots and turned into Punycode. Of several names on
    // one line only the first gets a rule, and names without a dot or with an underscore get none.
    // The no-break space literal is split because a hex escape would otherwise swallow the "0"
    // behind it.
    const std::vector<Case> cases = {
        {"0.0.0.0 .Ads.Tracker.Test.", "ads.tracker.test"},
        {"127.0.0.1 ads.example.com # trailing comment", "ads.example.com"},
        {"ads.only-host.test", "ads.only-host.test"},
        {"::1 v6.tracker.test", "v6.tracker.test"},
        {"0.0.0.0\tads.tab.test\textra.second.test", "ads.tab.test"},
        {"0.0.0.0 localhost", ""},
        {"0.0.0.0 my_host.test", ""},
        {"0.0.0.0 intranet", ""},
        {"0.0.0.0", ""},
        {"# 0.0.0.0 commented.test", ""},
        {"   ", ""},
        {"0.0.0.0 bücher.test", "xn--bcher-kva.test"},
        {"\xC2\xA0"
         "0.0.0.0 nbsp.test\xC2\xA0",
         "nbsp.test"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        RuleConverter::Stats stats;
        json rules = rulesOf(c.line, Format::hosts, &stats);
        if (c.host.empty()) {
            EXPECT_TRUE(rules.empty());
            // A line without a usable host isn't counted at all, unlike a dropped Adblock rule,
            // which still counts as a line.
            EXPECT_EQ(stats.lines, 0);
            continue;
        }
        ASSERT_EQ(rules.size(), 1u);
        // Dots are escaped as the converter must do it: "ads.tab.test" becomes "ads\.tab\.test".
        // An unescaped dot would match any character.
        std::string escaped;
        for (char ch : c.host) {
            escaped += ch == '.' ? std::string("\\.") : std::string(1, ch);
        }
        // The closing class asks for a character that can follow a host in an address, so a longer
        // name that merely begins with this host doesn't match.
        EXPECT_EQ(rules[0]["trigger"]["url-filter"], kHostPrefix + escaped + "[/:?&=]");
        EXPECT_EQ(rules[0]["action"]["type"], "block");
        EXPECT_EQ(stats.blockRules, 1);
    }
}

TEST(RuleConverterTest, DuplicateHostCountsAsLineButAddsNoRule) {
    RuleConverter::Stats stats;
    // Four lines with three kinds of break: CR LF, a lone CR and U+2028. "A.TEST" equals "a.test"
    // once lower-cased, so four lines give three rules. The literal is split after \xA8 so that
    // the next "0" isn't read as part of the hex escape.
    json rules = rulesOf("0.0.0.0 a.test\r\n0.0.0.0 A.TEST\r0.0.0.0 b.test\xE2\x80\xA8"
                         "0.0.0.0 c.test",
                         Format::hosts, &stats);
    EXPECT_EQ(rules.size(), 3u);
    EXPECT_EQ(stats.lines, 4);
    EXPECT_EQ(stats.blockRules, 3);
    EXPECT_EQ(stats.totalRules, 3);
}

TEST(RuleConverterTest, PatternsTranslateIntoWebKitUrlFilters) {
    struct Case {
        std::string pattern;
        // Holds no value where the pattern can't be translated: a regular expression between
        // slashes, or non-ASCII text.
        std::optional<std::string> regex;
    };
    // The "^" has four translations. Right after a "||" host it is one of "/:?&="; inside a
    // pattern it is exactly one separator; at the end it is an optional group, so the end of the
    // address counts too; before a closing "|" it allows at most one separator. Outer stars add
    // nothing, so "*ad*" is "ad", and a pattern without any text becomes ".*".
    const std::vector<Case> cases = {
        {"||ads.tracker.test^", kHostPrefix + R"(ads\.tracker\.test[/:?&=])"},
        {"*ad*", "ad"},
        {"|https:", "^https:"},
        {"swf|", "swf$"},
        {"", ".*"},
        {"*", ".*"},
        {"|", ".*"},
        {"/banner/*/img^", R"(/banner/.*/img([^a-zA-Z0-9_.%-].*)?$)"},
        {"||example.com/analytics^",
         kHostPrefix + R"(example\.com/analytics([^a-zA-Z0-9_.%-].*)?$)"},
        {"/ad^x", R"(/ad[^a-zA-Z0-9_.%-]x)"},
        {"-ad^|", R"(-ad([^a-zA-Z0-9_.%-])?$)"},
        {"||host.test^path^", kHostPrefix + R"(host\.test[/:?&=]path([^a-zA-Z0-9_.%-].*)?$)"},
        {"a.b+c?d(e)[f]{g}\\h$i|j", R"(a\.b\+c\?d\(e\)\[f\]\{g\}\\h\$i\|j)"},
        {"/banner[0-9]+/", std::nullopt},
        {"/ümlaut", std::nullopt},
        {"||host.test^*.js|", kHostPrefix + R"(host\.test[/:?&=].*\.js$)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(RuleConverter::regexFromPattern(c.pattern), c.regex);
    }
}

// The url-filter read as the ECMAScript expression it is (WebKit's subset of it), case
// ignored as WebKit does by default.
bool filterMatches(const std::string& line, const std::string& url) {
    json rules = rulesOf(line, Format::abp);
    EXPECT_EQ(rules.size(), 1u);
    // The EXPECT above doesn't stop the function. Without this return, rules[0] on an empty array
    // would yield null and get<std::string>() would throw.
    if (rules.size() != 1) {
        return false;
    }
    const std::regex filter(rules[0]["trigger"]["url-filter"].get<std::string>(),
                            std::regex::ECMAScript | std::regex::icase);
    // A search rather than a full match, since a filter without "^" may begin anywhere in the
    // address.
    return std::regex_search(url, filter);
}

TEST(RuleConverterTest, UrlFiltersMatchTheAddressesTheirPatternsMean) {
    struct Case {
        std::string line;
        std::string url;
        bool matches;
    };
    const std::vector<Case> cases = {
        // A separator is any character but a letter, a digit or "_-.%", or the end.
        {"||example.com/analytics^", "http://example.com/analytics", true},
        {"||example.com/analytics^", "http://example.com/analytics?x=1", true},
        {"||example.com/analytics^", "http://example.com/analytics;jsessionid=1", true},
        {"||example.com/analytics^", "http://example.com/analytics,x", true},
        {"||example.com/analytics^", "http://example.com/analytics.js", false},
        {"||example.com/analytics^", "http://example.com/analytics_v2", false},
        {"||example.com/analytics^", "http://example.com/analytics-v2", false},
        {"||example.com/analytics^", "http://example.com/analytics%20", false},
        {"/ad^x", "http://a.test/ad;x", true},
        {"/ad^x", "http://a.test/adxx", false},
        {"-ad^|", "http://a.test/pre-ad", true},
        {"-ad^|", "http://a.test/pre-ad/", true},
        {"-ad^|", "http://a.test/pre-ad/x", false},
        {"||ads.test^", "https://ads.test/", true},
        {"||ads.test^", "https://sub.ads.test:8080/x", true},
        {"||ads.test^", "https://ads.test.evil.test/", false},
        // A bare host or address is that host and its subdomains, nothing else.
        {"1.1.104.12", "http://1.1.104.12/x", true},
        {"1.1.104.12", "http://1.1.104.123/x", false},
        {"1.1.104.12", "http://other.test/?h=1.1.104.12", false},
        {"bad.example$all", "https://cdn.bad.example/a.js", true},
        {"bad.example$all", "https://other.test/bad.example/", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line + " on " + c.url);
        EXPECT_EQ(filterMatches(c.line, c.url), c.matches);
    }
}

// Whole lists as rule arrays: which rules, with which triggers, in which order.
TEST(RuleConverterTest, ListsBecomeTheseRulesInThisOrder) {
    struct Case {
        std::string text;
        json rules;
        std::int64_t skipped = 0;
    };
    // The filter that "||ads.test^" gives, shared by the cases below, which differ in options and
    // order.
    const std::string host = kHostPrefix + R"(ads\.test[/:?&=])";
    const json block = {{"type", "block"}};
    const json undo = {{"type", "ignore-previous-rules"}};
    auto hide = [](const std::string& selector) {
        return json{{"type", "css-display-none"}, {"selector", selector}};
    };
    // Site hiding carries the site's own host filter besides its if-domain, and this builds it:
    // site("shop") stands for shop.test.
    auto site = [](const std::string& name) { return kHostPrefix + name + R"(\.test[/:?&=])"; };
    // In these brace lists a list of pairs that each start with a string becomes a JSON object,
    // while {"script"} becomes an array of one. Take care when adding a case: an array of exactly
    // such pairs would silently turn into an object.
    const std::vector<Case> cases = {
        // An important block stays after every exception, so none undoes it.
        {"||ads.test^$important\n@@||ads.test^\n||ads.test^$script\n",
         {{{"trigger", {{"url-filter", host}, {"resource-type", {"script"}}}}, {"action", block}},
          {{"trigger", {{"url-filter", host}}}, {"action", undo}},
          {{"trigger", {{"url-filter", host}}}, {"action", block}}}},
        // Pages and frames by load context, so a frame rule leaves the page alone.
        {"||ads.test^$document",
         {{{"trigger",
            {{"url-filter", host},
             {"resource-type", {"document"}},
             {"load-context", {"top-frame"}}}},
           {"action", block}}}},
        {"||ads.test^$subdocument",
         {{{"trigger",
            {{"url-filter", host},
             {"resource-type", {"document"}},
             {"load-context", {"child-frame"}}}},
           {"action", block}}}},
        {"||ads.test^$document,subdocument",
         {{{"trigger", {{"url-filter", host}, {"resource-type", {"document"}}}},
           {"action", block}}}},
        {"||ads.test^$script,subdocument,third-party",
         {{{"trigger",
            {{"url-filter", host}, {"load-type", {"third-party"}}, {"resource-type", {"script"}}}},
           {"action", block}},
          {{"trigger",
            {{"url-filter", host},
             {"load-type", {"third-party"}},
             {"resource-type", {"document"}},
             {"load-context", {"child-frame"}}}},
           {"action", block}}}},
        // An exception for a whole page lifts every rule on it.
        {"||ads.test^$script\n@@||ads.test^$document",
         {{{"trigger", {{"url-filter", host}, {"resource-type", {"script"}}}}, {"action", block}},
          {{"trigger", {{"url-filter", ".*"}, {"if-top-url", {host}}}}, {"action", undo}}}},
        // Every type, the page and pop-ups: no type condition at all.
        {"||ads.test^$all", {{{"trigger", {{"url-filter", host}}}, {"action", block}}}},
        {"ads.test", {{{"trigger", {{"url-filter", host}}}, {"action", block}}}},
        // Element-hiding exceptions and sites without generic hiding.
        {"##.ad\n##.other\nexample.test#@#.ad",
         {{{"trigger", {{"url-filter", ".*"}}}, {"action", hide(".other")}},
          {{"trigger",
            {{"url-filter", ".*"},
             {"unless-domain", {"*example.test"}},
             {"resource-type", {"document"}}}},
           {"action", hide(".ad")}}}},
        {"##.ad\n##.other\n#@#.ad",
         {{{"trigger", {{"url-filter", ".*"}}}, {"action", hide(".other")}}}},
        {"##.ad\n@@||example.test^$generichide\nshop.test##.promo",
         {{{"trigger", {{"url-filter", ".*"}}}, {"action", hide(".ad")}},
          {{"trigger", {{"url-filter", ".*"}, {"if-domain", {"*example.test"}}}}, {"action", undo}},
          {{"trigger", {{"url-filter", site("shop")}, {"if-domain", {"*shop.test"}}}},
           {"action", hide(".promo")}}}},
        {"a.test,b.test##.promo\na.test#@#.promo",
         {{{"trigger", {{"url-filter", site("b")}, {"if-domain", {"*b.test"}}}},
           {"action", hide(".promo")}}}},
        // A "name.*" entry goes, the other domains of its line stay.
        {"google.*,a.test##.ad",
         {{{"trigger", {{"url-filter", site("a")}, {"if-domain", {"*a.test"}}}},
           {"action", hide(".ad")}}}},
        {"google.*##.ad", json::array(), 1},
        {"a.test,~google.*##.ad", json::array(), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        RuleConverter::Stats stats;
        // Whole arrays are compared, so a rule too many or a changed order fails, while the order
        // of keys inside a trigger doesn't matter.
        EXPECT_EQ(rulesOf(c.text, Format::abp, &stats), c.rules);
        // Dropping one entry of a domain list isn't a skip: "google.*,a.test##.ad" still gives a
        // rule and counts 0. With "google.*" alone, or with "~google.*" among the domains, the
        // whole line goes and counts 1.
        EXPECT_EQ(stats.skipped(), c.skipped);
    }
}

TEST(RuleConverterTest, NetworkOptionsMapToTriggerFields) {
    struct Case {
        std::string rule;
        json trigger;                // expected trigger; null: the rule is dropped
        std::int64_t skippedOptions; // expected count
        std::int64_t skippedPatterns;
    };
    const std::string ad = "ad";
    // The option image stands for two WebKit types, "image" and "svg-document", so "~image" takes
    // both out of the set. Type names come out sorted and without repeats. With
    // "domain=a.test|~b.test" only the if-domain remains, as WebKit doesn't take if-domain and
    // unless-domain in one trigger. The important option leaves no mark in the trigger; it affects
    // only the rule's place.
    const std::vector<Case> cases = {
        {"ad$~image",
         {{"url-filter", ad},
          {"resource-type",
           {"document", "fetch", "font", "media", "other", "ping", "script", "style-sheet",
            "websocket"}}},
         0,
         0},
        {"ad$image,~script",
         {{"url-filter", ad}, {"resource-type", {"image", "svg-document"}}},
         0,
         0},
        {"ad$script,script,xmlhttprequest",
         {{"url-filter", ad}, {"resource-type", {"fetch", "script"}}},
         0,
         0},
        {"ad$domain=a.test|~b.test", {{"url-filter", ad}, {"if-domain", {"*a.test"}}}, 0, 0},
        {"ad$domain=~b.test", {{"url-filter", ad}, {"unless-domain", {"*b.test"}}}, 0, 0},
        {"ad$domain=Bücher.TEST",
         {{"url-filter", ad}, {"if-domain", {"*xn--bcher-kva.test"}}},
         0,
         0},
        {"ad$third-party", {{"url-filter", ad}, {"load-type", {"third-party"}}}, 0, 0},
        {"ad$~third-party", {{"url-filter", ad}, {"load-type", {"first-party"}}}, 0, 0},
        {"ad$match-case,important",
         {{"url-filter", ad}, {"url-filter-is-case-sensitive", true}},
         0,
         0},
        {"ad$popup", {{"url-filter", ad}, {"resource-type", {"popup"}}}, 0, 0},
        {"ad$,,script,", {{"url-filter", ad}, {"resource-type", {"script"}}}, 0, 0},
        {"ad$first-party", nullptr, 1, 0},
        {"ad$redirect=noop.js", nullptr, 1, 0},
        {"ad$csp=script-src 'none'", nullptr, 1, 0},
        {"ad$domain=", nullptr, 1, 0},
        {"ad$~", nullptr, 1, 0},
        {"ad$domain=google.*", nullptr, 1, 0},
        {"ad$domain=/regex\\.test/", nullptr, 1, 0},
        {"ad$domain=a.test,domain=~b.test", nullptr, 1, 0},
        {"/banner[0-9]+/", nullptr, 0, 1},
        {"/ads$/$script", nullptr, 0, 1},
        {"ümlaut$script", nullptr, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        RuleConverter::Stats stats;
        json rules = rulesOf(c.rule, Format::abp, &stats);
        // A dropped rule is still a line that was read, so this holds for every case, whatever the
        // outcome.
        EXPECT_EQ(stats.lines, 1);
        EXPECT_EQ(stats.skippedOptions, c.skippedOptions);
        // The two counters tell apart why a rule was dropped. "/ads$/$script" must count here:
        // were its first "$" taken as the start of the options, "/$script" would count as an
        // unknown option instead.
        EXPECT_EQ(stats.skippedPatterns, c.skippedPatterns);
        // A nullptr in the table becomes a JSON null, which marks the rules that must vanish.
        if (c.trigger.is_null()) {
            EXPECT_TRUE(rules.empty());
            continue;
        }
        ASSERT_EQ(rules.size(), 1u);
        EXPECT_EQ(rules[0]["trigger"], c.trigger);
        EXPECT_EQ(rules[0]["action"], json({{"type", "block"}}));
    }
}

TEST(RuleConverterTest, ExcludingEveryTypeDropsRuleWithoutCounting) {
    RuleConverter::Stats stats;
    // "~subdocument" is needed to empty the set: excluding other types alone leaves "document" in
    // it, as the "ad$~image" case shows.
    json rules = rulesOf("ad$~script,~image,~stylesheet,~font,~media,~xmlhttprequest,~websocket,"
                         "~ping,~other,~subdocument",
                         Format::abp, &stats);
    EXPECT_TRUE(rules.empty());
    // A rule left with no type could never match, so it goes without a trace in the skip counters.
    EXPECT_EQ(stats.skipped(), 0);
}

TEST(RuleConverterTest, OutputKeepsGenericHidingThenBlocksThenSiteHidingThenExceptions) {
    RuleConverter::Stats stats;
    json rules = rulesOf("[Adblock Plus 2.0]\n"
                         "! a comment\n"
                         "\n"
                         "@@||cdn.tracker.test^$script\n"
                         "||one.test^\n"
                         "example.test##.promo\n"
                         "##.ad-banner\n"
                         "||two.test^\n",
                         Format::abp, &stats);
    // The exception is written first and comes out last, because ignore-previous-rules acts only
    // on rules listed before it. The generic hiding moves from fourth filter to the front, and the
    // two blocks keep their order.
    ASSERT_EQ(rules.size(), 5u);
    // Eight lines go in; the header, the comment and the empty line are not counted.
    EXPECT_EQ(stats.lines, 5);
    EXPECT_EQ(rules[0], json::parse(R"({"trigger":{"url-filter":".*"},
        "action":{"type":"css-display-none","selector":".ad-banner"}})"));
    EXPECT_EQ(rules[1]["trigger"]["url-filter"], kHostPrefix + R"(one\.test[/:?&=])");
    EXPECT_EQ(rules[2]["trigger"]["url-filter"], kHostPrefix + R"(two\.test[/:?&=])");
    EXPECT_EQ(rules[3], json({{"trigger",
                               {{"url-filter", kHostPrefix + R"(example\.test[/:?&=])"},
                                {"if-domain", {"*example.test"}}}},
                              {"action", {{"type", "css-display-none"}, {"selector", ".promo"}}}}));
    EXPECT_EQ(rules[4]["action"]["type"], "ignore-previous-rules");
    EXPECT_EQ(rules[4]["trigger"]["resource-type"], json({"script"}));
    EXPECT_EQ(stats.blockRules, 2);
    EXPECT_EQ(stats.exceptionRules, 1);
    EXPECT_EQ(stats.cssSelectors, 2);
    EXPECT_EQ(stats.cssRules, 2);
}

TEST(RuleConverterTest, CosmeticLinesAreKeptGroupedOrSkipped) {
    struct Case {
        std::string line;
        std::size_t rules; // one per site it names, one for a generic line; 0: skipped
    };
    // A line is kept or dropped whole. An excluded site, as in "a.test,~b.a.test##.promo", drops
    // it even though a.test alone would be fine. A selector that isn't plain CSS, such as one with
    // has-text or style, drops it too, and so does one with non-ASCII text.
    const std::vector<Case> cases = {
        {"##.ad-banner", 1},
        {"a.test,b.test##.promo", 2},
        {"##div[id^=\"ad-\"] > a:not(.keep)", 1},
        {"##.sidebar:has(> .sponsored)", 1},
        {"##li:nth-child(2n+1 of .ad)", 1},
        {"a.test,~b.a.test##.promo", 0},
        {"~b.test##.promo", 0},

        {"##div:has-text(Ad)", 0},
        {"##.ad:style(display:block)", 0},
        {"example.test#?#.ad:-abp-has(.x)", 0},
        {"example.test#$#.ad { display: none }", 0},
        {"##.ad:unknown-pseudo", 0},
        {"##.ad[", 0},
        {"##", 0},
        {"##.rekláma", 0},
        {"google.*##.ad", 0},
        {"#@#.ad:has-text(Ad)", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        RuleConverter::Stats stats;
        json rules = rulesOf(c.line, Format::abp, &stats);
        EXPECT_EQ(rules.size(), c.rules);
        // Skips are counted by line, so a dropped line counts 1 however many sites it names.
        EXPECT_EQ(stats.skippedCosmetic, c.rules > 0 ? 0 : 1);
        // Selectors are counted once for each site they end up on: "a.test,b.test##.promo" holds
        // one selector and counts 2.
        EXPECT_EQ(stats.cssSelectors, static_cast<std::int64_t>(c.rules));
    }
}

TEST(RuleConverterTest, SiteHidingIsOneRulePerSiteUnderThatSitesAddresses) {
    // Selectors are gathered by site across lines. Both lines name a.test and b.test, but the
    // exception takes ".other" away from a.test, which leaves ".promo" there and ".promo, .other"
    // on b.test.
    json rules = rulesOf("a.test,b.test##.promo\nb.test,a.test##.other\nc.test##.x\n"
                         "a.test#@#.other\n",
                         Format::abp);
    ASSERT_EQ(rules.size(), 3u);
    const std::vector<std::tuple<std::string, std::string, std::string>> expected = {
        {"*a.test", R"(a\.test)", ".promo"},
        {"*b.test", R"(b\.test)", ".promo, .other"},
        {"*c.test", R"(c\.test)", ".x"},
    };
    for (std::size_t k = 0; k < expected.size(); ++k) {
        const auto& [site, host, selectors] = expected[k];
        SCOPED_TRACE(site);
        // The star makes the condition cover the site's subdomains as well. The condition looks at
        // the page's domain, the url-filter below at the address being loaded.
        EXPECT_EQ(rules[k]["trigger"]["if-domain"], json({site}));
        EXPECT_EQ(rules[k]["trigger"]["url-filter"], kHostPrefix + host + "[/:?&=]");
        EXPECT_EQ(rules[k]["action"]["selector"], selectors);
    }
}

TEST(RuleConverterTest, GenericHidingComesFirstAndGenerichideSitesTurnItOffBeforeAnyBlock) {
    RuleConverter::Stats stats;
    json rules = rulesOf("||ads.test^\n##.ad\n##.promo\nsite.test#@#.promo\n"
                         "@@||nohide.test^$generichide\n@@||b.nohide.test^$generichide\n"
                         "@@||ads.test/ok.js\n",
                         Format::abp, &stats);
    ASSERT_EQ(rules.size(), 5u);
    EXPECT_EQ(rules[0], json::parse(R"({"trigger":{"url-filter":".*"},
        "action":{"type":"css-display-none","selector":".ad"}})"));
    EXPECT_EQ(rules[1], json::parse(R"({"trigger":{"url-filter":".*",
        "if-domain":["*b.nohide.test","*nohide.test"]},"action":{"type":"ignore-previous-rules"}})"));
    // The block has to come after the rule for the "generichide" sites. Listed before it, the
    // block would be undone on those sites along with the hiding.
    EXPECT_EQ(rules[2]["action"]["type"], "block");
    // The exception for site.test takes ".promo" out of the leading group and gives it a rule of
    // its own behind the block. The rule at index 1 only undoes what precedes it, so this later
    // one has to name the two "generichide" sites itself, next to site.test.
    EXPECT_EQ(rules[3], json::parse(R"({"trigger":{"url-filter":".*",
        "unless-domain":["*b.nohide.test","*nohide.test","*site.test"],
        "resource-type":["document"]},
        "action":{"type":"css-display-none","selector":".promo"}})"));
    EXPECT_EQ(rules[4]["action"]["type"], "ignore-previous-rules");
    // Both "generichide" lines share one rule, so the count is that rule plus the ordinary
    // exception, not three.
    EXPECT_EQ(stats.exceptionRules, 2);
    EXPECT_EQ(stats.cssRules, 2);
    EXPECT_EQ(stats.blockRules + stats.exceptionRules + stats.cssRules, stats.totalRules);
    // Without generic selectors of its own the rule still goes with the list: merged, it
    // turns the other lists' generic hiding off.
    json alone = rulesOf("@@||nohide.test^$generichide\na.test##.x\n", Format::abp);
    ASSERT_EQ(alone.size(), 2u);
    EXPECT_EQ(alone[0], json::parse(R"({"trigger":{"url-filter":".*",
        "if-domain":["*nohide.test"]},"action":{"type":"ignore-previous-rules"}})"));
    EXPECT_EQ(alone[1]["action"]["type"], "css-display-none");
}

// A "$badfilter" line switches off the filter with the same pattern and options, in
// whatever order they come, before or after it in the list; it and what it switches off
// are counted, never skipped.
TEST(RuleConverterTest, BadfilterLinesSwitchOffTheFilterTheyName) {
    struct Case {
        std::string text;
        std::vector<std::string> kept; // url-filter and action of the rules left, in order
        std::int64_t switchedOff;
    };
    // Each expected entry is a url-filter, a space and an action type in one string, the form the
    // loop below builds from the rules that are left.
    const std::string a = kHostPrefix + R"(ads\.test/a\.js block)";
    const std::string b = kHostPrefix + R"(ads\.test/b\.js block)";
    const std::string aOk = kHostPrefix + R"(ads\.test/a\.js ignore-previous-rules)";
    // Options are compared as a set, without regard to case: "Script,~Image" and
    // "~image,BADFILTER,script" name the same filter once badfilter itself is set aside. The
    // pattern has to be the same text, so "|ads.test/a.js" doesn't reach "||ads.test/a.js".
    const std::vector<Case> cases = {
        {"||ads.test/a.js$script,third-party\n||ads.test/b.js\n"
         "||ads.test/a.js$third-party,script,badfilter\n",
         {b},
         1},
        {"||ads.test/a.js$badfilter\n||ads.test/a.js\n||ads.test/b.js\n", {b}, 1},
        {"||ads.test/a.js$Script,~Image\n||ads.test/a.js$~image,BADFILTER,script\n", {}, 1},
        // Other options, or another pattern, are another filter.
        {"||ads.test/a.js$script\n||ads.test/a.js$badfilter\n", {a}, 0},
        {"||ads.test/a.js$domain=x.test\n||ads.test/a.js$domain=y.test,badfilter\n", {a}, 0},
        {"||ads.test/a.js\n|ads.test/a.js$badfilter\n", {a}, 0},
        // An exception is switched off as an exception, a block as a block.
        {"||ads.test/a.js\n@@||ads.test/a.js\n@@||ads.test/a.js$badfilter\n", {a}, 1},
        {"||ads.test/a.js\n@@||ads.test/a.js\n||ads.test/a.js$badfilter\n", {aOk}, 1},
        // As EasyPrivacy writes it.
        {"||youtube.com/api/stats/qoe?*page&ns=yt&fexp=v1%*&event=streamingstats&\n"
         "||youtube.com/api/stats/qoe?*page&ns=yt&fexp=v1%*&event=streamingstats&$badfilter\n",
         {},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        RuleConverter::Stats stats;
        std::vector<std::string> kept;
        // The loop binds the returned array directly, which keeps it alive until the loop ends.
        // Iterating over a reference obtained from that temporary instead, as with
        // rulesOf(...)[0], would leave the reference dangling.
        for (const json& rule : rulesOf(c.text, Format::abp, &stats)) {
            kept.push_back(rule["trigger"]["url-filter"].get<std::string>() + " " +
                           rule["action"]["type"].get<std::string>());
        }
        EXPECT_EQ(kept, c.kept);
        // Each text holds exactly one such line, and it counts even when it finds nothing to
        // switch off.
        EXPECT_EQ(stats.badFilters, 1);
        EXPECT_EQ(stats.switchedOff, c.switchedOff);
        EXPECT_EQ(stats.skipped(), 0);
    }
}

TEST(RuleConverterTest, AnotherListsBadfilterSwitchesOffTheSameFilterHere) {
    const auto other = RuleConverter::convert(
        "||tracker.test/px$image,third-party,badfilter\n||other.test^\n", Format::abp);
    // The key is the filter with badfilter removed and the remaining options in a fixed order.
    // That is why the text below, which writes "third-party,image", meets the same key.
    EXPECT_EQ(other.badFilters, RuleConverter::FilterKeys{"||tracker.test/px$image,third-party"});
    // The separate badFilters call must give the very keys that convert reports; otherwise
    // collecting them beforehand would switch off other filters than a full conversion.
    EXPECT_EQ(
        RuleConverter::badFilters("||tracker.test/px$image,third-party,badfilter\n", Format::abp),
        other.badFilters);
    const std::string text = "||tracker.test/px$third-party,image\n||tracker.test/keep\n";
    const auto alone = RuleConverter::convert(text, Format::abp);
    // The keys of the other list come in as the third argument. The statistics then count the
    // filter switched off here, but no badfilter line, because this text has none.
    const auto merged = RuleConverter::convert(text, Format::abp, other.badFilters);
    EXPECT_EQ(alone.stats.blockRules, 2);
    EXPECT_EQ(merged.stats.blockRules, 1);
    EXPECT_EQ(merged.stats.switchedOff, 1);
    EXPECT_EQ(merged.stats.badFilters, 0);
    EXPECT_EQ(json::parse(merged.json)[0]["trigger"]["url-filter"],
              kHostPrefix + R"(tracker\.test/keep)");
    // A hosts list has no filters to switch off.
    EXPECT_EQ(RuleConverter::convert("0.0.0.0 tracker.test\n", Format::hosts, other.badFilters)
                  .stats.blockRules,
              1);
}

TEST(RuleConverterTest, BadSelectorNeverJoinsAGroupOfGoodOnes) {
    // WebKit drops a whole css-display-none rule for one selector it can't parse.
    json rules = rulesOf("##.good-one\n##.bad:nonsense\n##.good-two\n", Format::abp);
    // The bad selector is left out before grouping, and the good ones on either side of it still
    // join into one rule in list order.
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(rules[0]["action"]["selector"], ".good-one, .good-two");
}

TEST(RuleConverterTest, SelectorsAreEscapedInJson) {
    // Read as CSS, the selector is a[title="say \"hi\""], so its quotes and its backslashes both
    // need escaping in JSON. Parsing must give back exactly the same text.
    auto result = RuleConverter::convert("##a[title=\"say \\\"hi\\\"\"]", Format::abp);
    EXPECT_EQ(result.stats.cssSelectors, 1);
    json rules = json::parse(result.json);
    EXPECT_EQ(rules[0]["action"]["selector"], "a[title=\"say \\\"hi\\\"\"]");
    EXPECT_EQ(RuleConverter::jsonString("a\"b\\c\nd\re\tf\x01g"),
              "\"a\\\"b\\\\c\\nd\\re\\tf\\u0001g\"");
}

TEST(RuleConverterTest, ListsOverWebKitsLimitAreCutToFit) {
    std::string text;
    const std::size_t hosts = RuleConverter::kMaxRules + 5;
    // A line takes 15 characters plus the digits of its number, so 24 leaves room for nine digits
    // and spares the string from growing again and again.
    text.reserve(hosts * 24);
    // The number keeps the hosts distinct. Repeated hosts would be merged, and the list would
    // never reach the limit.
    for (std::size_t k = 0; k < hosts; ++k) {
        text += "0.0.0.0 h" + std::to_string(k) + ".test\n";
    }
    auto result = RuleConverter::convert(text, Format::hosts);
    EXPECT_EQ(result.stats.totalRules, static_cast<std::int64_t>(RuleConverter::kMaxRules));
    EXPECT_EQ(result.stats.blockRules, static_cast<std::int64_t>(RuleConverter::kMaxRules));
    EXPECT_EQ(result.stats.skippedOverLimit, 5);
    // Rules cut for the limit belong to the skipped total too, so the five surplus hosts show up
    // in both figures.
    EXPECT_EQ(result.stats.skipped(), 5);

    // Exceptions survive the cut: they only work listed after the rules they undo.
    std::string abp = "@@||keep.test^\n";
    // With the exception above this makes one rule more than the limit, so exactly one has to go,
    // and it must be a block.
    for (std::size_t k = 0; k < RuleConverter::kMaxRules; ++k) {
        abp += "||b" + std::to_string(k) + ".test^\n";
    }
    auto cut = RuleConverter::convert(abp, Format::abp);
    EXPECT_EQ(cut.stats.totalRules, static_cast<std::int64_t>(RuleConverter::kMaxRules));
    EXPECT_EQ(cut.stats.exceptionRules, 1);
    EXPECT_EQ(cut.stats.skippedOverLimit, 1);
    // Looks at the raw text to show that the exception is still the last rule of the array after
    // the cut.
    EXPECT_TRUE(cut.json.ends_with(R"("action":{"type":"ignore-previous-rules"}}])"));
}

TEST(RuleConverterTest, MalformedTextGivesEmptyList) {
    // The Adblock comment and header are read as hosts lines here, where they name no usable host.
    // The last entry isn't valid UTF-8 and must give an empty list too, not an error.
    for (std::string_view text :
         {"", "\n\n", "! only comments", "[Adblock Plus 2.0]", "\xFF\xFE"}) {
        SCOPED_TRACE(std::string(text));
        auto result = RuleConverter::convert(text, Format::hosts);
        // Compares the exact text, so an empty result has to be a valid empty array and not an
        // empty string.
        EXPECT_EQ(result.json, "[]");
    }
    EXPECT_EQ(RuleConverter::convert("! only comments", Format::abp).json, "[]");
}

TEST(RuleConverterTest, StatsRoundTripThroughJson) {
    // Designated initializers have to follow the order in which Stats declares its fields, so
    // moving a field there can break this line. Fields not named keep their defaults and are
    // compared below as well.
    RuleConverter::Stats stats{.lines = 9,
                               .blockRules = 4,
                               .skippedCosmetic = 2,
                               .badFilters = 1,
                               .switchedOff = 1,
                               .totalRules = 5};
    json j = stats;
    // Pins the key's spelling in the JSON. The round trip alone would still pass if writing and
    // reading shared the same wrong name.
    EXPECT_EQ(j["blockRules"], 4);
    EXPECT_EQ(j.get<RuleConverter::Stats>(), stats);
}

} // namespace
} // namespace oblet
