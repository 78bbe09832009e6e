/*
 * Checks the rules of a single Boost value, without a store or a file: how typed text becomes a
 * site, which hosts that site covers, and how the value passes through JSON. The site rules are
 * tables of inputs and results, with the input traced so that a failure names its row.
 */
#include "ObletCore/library/Boost.h"

#include <gtest/gtest.h>

namespace oblet {
namespace {

TEST(Boost, CleanTurnsTypedTextIntoABareHost) {
    struct Case {
        std::string typed, clean;
    } cases[] = {
        {"  HTTPS://WWW.Example.COM:8443/path/x?q  ", "example.com"},
        {"example.com/", "example.com"},
        {"https://", ""},
        {"", ""},
        {" \t\n ", ""},
        {"www.www.example.com", "www.example.com"},
        {"//example.com//a", "example.com"},
        {"example.com:80", "example.com"},
        {"ÉXAMPLE.de", "éxample.de"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(Boost::clean(c.typed), c.clean);
    }
}

TEST(Boost, AppliesToTheSiteAndEveryHostBelowIt) {
    Boost boost = Boost::make("1", "Dark", "https://www.example.com/", "body{}", "", true);
    EXPECT_EQ(boost.site, "example.com");
    // A subdomain must end in a dot plus the site, so "badexample.com" is refused although it ends
    // in "example.com". The host's letter case is ignored, but a trailing dot makes it a different
    // host.
    struct Case {
        std::string host;
        bool applies;
    } cases[] = {
        {"example.com", true},
        {"WWW.EXAMPLE.COM", true},
        {"a.b.example.com", true},
        {"badexample.com", false},
        {"example.com.evil", false},
        {"example.com.", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(boost.appliesTo(c.host), c.applies);
    }

    Boost disabled = boost;
    disabled.enabled = false;
    EXPECT_FALSE(disabled.appliesTo("example.com"));
    // An empty site matches nothing, not even an empty host.
    Boost noSite = Boost::make("2", "x", "", "", "", true);
    EXPECT_FALSE(noSite.appliesTo(""));
    Boost capitals = boost;
    capitals.site = "Example.com"; // only a hand-edited file can hold this
    EXPECT_FALSE(capitals.appliesTo("example.com"));
}

TEST(Boost, MatchingKeepsListOrder) {
    auto site = Boost::make("1", "site", "example.com", "", "", true);
    auto sub = Boost::make("2", "sub", "news.example.com", "", "", true);
    auto other = Boost::make("3", "other", "other.org", "", "", true);
    EXPECT_TRUE(Boost::matching({}, "example.com").empty());
    // `sub` stays ahead of `site` because the input had it first. The next check shows that
    // matching only goes downwards: a Boost for "news.example.com" doesn't apply to "example.com".
    EXPECT_EQ(Boost::matching({sub, other, site}, "news.example.com"),
              (std::vector<Boost>{sub, site}));
    EXPECT_EQ(Boost::matching({sub, other, site}, "example.com"), std::vector<Boost>{site});
}

TEST(Boost, JsonKeepsTheSiteAsWrittenAndNeedsAllSixKeys) {
    auto json = nlohmann::json::parse(
        R"j({"id":"1","name":"N","site":"WWW.Example.com","css":"","js":"x()","enabled":false})j");
    // Unlike `make`, reading JSON does not clean the site, so writing the value out again gives
    // the same JSON.
    auto boost = Boost::fromJSON(json);
    ASSERT_TRUE(boost);
    EXPECT_EQ(boost->site, "WWW.Example.com");
    EXPECT_EQ(boost->toJSON(), json);
    for (const char* key : {"id", "name", "site", "css", "js", "enabled"}) {
        SCOPED_TRACE(key);
        auto missing = json;
        missing.erase(key);
        EXPECT_FALSE(Boost::fromJSON(missing));
    }
    auto wrong = json;
    wrong["enabled"] = "yes";
    EXPECT_FALSE(Boost::fromJSON(wrong));
}

} // namespace
} // namespace oblet
