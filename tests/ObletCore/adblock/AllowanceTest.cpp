/*
 * Checks the content-blocker rule that lifts blocking on chosen sites, the suffix derived from
 * those sites, and the rule's place in a joined group. The patterns are judged by their effect: a
 * helper runs them as regular expressions against page addresses, so their exact text may change.
 * The group test passes real converter output through SharedExceptions and reads the joined rules
 * back, since the order and the number of rules are what count there.
 */
#include "ObletCore/adblock/Allowance.h"

#include "ObletCore/adblock/RuleConverter.h"
#include "ObletCore/adblock/SharedExceptions.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <regex>
#include <string>
#include <vector>

namespace oblet {
namespace {

using nlohmann::json;

// Whether the rule's top-address condition takes the page at `url`, as WebKit reads it by
// default: any pattern, case ignored.
bool lifts(const std::string& rule, const std::string& url) {
    const json parsed = json::parse(rule);
    for (const json& pattern : parsed["trigger"]["if-top-url"]) {
        // The search may match anywhere in the address, so a pattern has to anchor itself. That is
        // what gives the cases with the site's name in a path or query their meaning.
        if (std::regex_search(url, std::regex(pattern.get<std::string>(), std::regex::icase))) {
            return true;
        }
    }
    return false;
}

TEST(AllowanceTest, TheRuleLiftsTheListOnPagesOfTheSitesAndTheirSubdomainsOnly) {
    // One site is given with a capital and one is an IP address, so both kinds are covered by a
    // single rule.
    const auto rule = Allowance::rule({"News.test", "127.0.0.1"});
    ASSERT_TRUE(rule);
    const json parsed = json::parse(*rule);
    // This action cancels only rules that stand before it in the list, which is why its place in a
    // group matters.
    EXPECT_EQ(parsed["action"]["type"], "ignore-previous-rules");
    EXPECT_EQ(parsed["trigger"]["url-filter"], ".*") << "every load of such a page";
    struct Case {
        const char* url;
        bool lifted;
    };
    const Case cases[] = {
        {"http://news.test/", true},
        {"https://WWW.NEWS.TEST:8443/a?b", true},
        {"http://127.0.0.1:8080/ads.html", true},
        {"http://deep.er.news.test/x", true},
        {"http://notnews.test/", false},
        {"http://news.test.evil.example/", false},
        {"http://evil.example/?to=news.test/", false},
        {"http://evil.example/news.test/", false},
        {"http://localhost:8080/ads.html", false},
        {"http://127.0.0.10/", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(lifts(*rule, c.url), c.lifted);
    }
}

TEST(AllowanceTest, NoSitesOrNoHostNamesMakeNoRule) {
    EXPECT_FALSE(Allowance::rule({}));
    // When no entry is a host name, the result is the same as for no sites at all.
    EXPECT_FALSE(Allowance::rule({"a/b", "x y"}));
    const auto some = Allowance::rule({"a/b", "ok.test"});
    ASSERT_TRUE(some);
    // The bad entry is left out and doesn't spoil the good one.
    EXPECT_EQ(json::parse(*some)["trigger"]["if-top-url"].size(), 1u);
}

TEST(AllowanceTest, TheSuffixNamesTheSitesWhateverTheirCase) {
    EXPECT_EQ(Allowance::suffix({}), "");
    const std::string one = Allowance::suffix({"news.test"});
    EXPECT_TRUE(one.starts_with("+a")) << one;
    EXPECT_EQ(Allowance::suffix({"NEWS.test"}), one);
    // A site repeated in another case counts once.
    EXPECT_EQ(Allowance::suffix({"news.test", "News.Test"}), one);
    EXPECT_NE(Allowance::suffix({"news.test", "other.test"}), one);
    EXPECT_NE(Allowance::suffix({"other.test"}), one);
}

// The allowance comes after every rule of the group, important blocks included, and
// counts within WebKit's limit: an exception of another list makes room for it.
TEST(AllowanceTest, AGroupCarriesTheRuleLastWithinWebKitsLimit) {
    const auto rule = *Allowance::rule({"news.test"});
    const auto own =
        RuleConverter::convert("aaa\n@@aaa-x\nbbb$important\n", RuleConverter::Format::abp).json;
    const auto other = RuleConverter::convert("@@aaa-y\n", RuleConverter::Format::abp).json;
    auto joined = SharedExceptions::joined({{"own@1", own}, {"other@1", other}}, {0}, rule);
    auto rules = SharedExceptions::rulesOf(joined.json);
    // Three rules come from the first list, one exception from the other, and the allowance comes
    // last: 3 + 1 + 1 = 5.
    ASSERT_EQ(rules.size(), 5u);
    EXPECT_EQ(rules.back(), rule);
    EXPECT_EQ(json::parse(rules[3])["trigger"]["url-filter"], "bbb");

    std::string full = "[";
    // Makes one rule fewer than the limit. The other list's exception and the allowance then bring
    // the total to one over, so exactly one must go, and it has to be the exception.
    for (std::size_t k = 0; k + 1 < RuleConverter::kMaxRules; ++k) {
        full += std::string(k ? "," : "") +
                R"({"trigger":{"url-filter":"a"},"action":{"type":"block"}})";
    }
    full += "]";
    joined = SharedExceptions::joined({{"full@1", full}, {"other@1", other}}, {0}, rule);
    rules = SharedExceptions::rulesOf(joined.json);
    EXPECT_EQ(rules.size(), RuleConverter::kMaxRules);
    EXPECT_EQ(rules.back(), rule);
    EXPECT_EQ(joined.dropped, 1u);
}

} // namespace
} // namespace oblet
