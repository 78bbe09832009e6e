/*
 * Checks how a host name is cut down to its site: the public suffix plus one label, or the host
 * itself when it is a suffix, a single label or an IP address. The rules are state shared by the
 * whole process, so the fixture puts the built-in ones back around each test, and tests that need
 * others load them first. Most checks run through one table helper; the rest cover URLs, failed
 * loading and host membership.
 */
#include "ObletCore/adblock/Site.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace oblet {
namespace {

// A host and the site expected for it. The site is optional because Site::of answers nullopt when
// there is none.
struct SiteCase {
    std::string host;
    std::optional<std::string> site;
};

void expectSites(const std::vector<SiteCase>& cases) {
    for (const SiteCase& c : cases) {
        // Adds the host to a failure's message, since the line number is the same for every row.
        // EXPECT_EQ then lets the remaining rows run.
        SCOPED_TRACE(c.host);
        EXPECT_EQ(Site::of(c.host), c.site);
    }
}

// Resets the rules on both sides of a test: before it, so that it doesn't depend on what ran
// earlier, and after it, so that a loaded list doesn't leak into other tests of the process.
class SiteTest : public ::testing::Test {
protected:
    void SetUp() override { Site::useBuiltInRules(); }
    void TearDown() override { Site::useBuiltInRules(); }
};

TEST_F(SiteTest, BuiltInRulesCoverCommonHosts) {
    expectSites({
        {"A.Zorblat.CO.UK.", "zorblat.co.uk"},
        {"co.uk", "co.uk"},
        {"zorblat.com", "zorblat.com"},
        {"a.b.zorblat.com", "zorblat.com"},
        {"a.b.c", "b.c"},
        {"192.168.0.1", "192.168.0.1"},
        {"[::1]", "[::1]"},
        {"localhost", "localhost"},
        {"...", ""},
        {"a..zorblat.com", "zorblat.com"},
        {"me.github.io", "me.github.io"},
        {"x.me.github.io", "me.github.io"},
        {"a.b.zorblat.kawasaki.jp", "kawasaki.jp"},
    });
    EXPECT_EQ(Site::of(std::string("")), std::nullopt);
    EXPECT_EQ(Site::of(std::nullopt), std::nullopt);
}

// The public suffix list's own test cases (tests/test_psl.txt of the list's project),
// with this browser's reading of a public suffix: it is its own site, not "none".
TEST_F(SiteTest, FollowsPublicSuffixListTestCases) {
    auto path = Site::systemListPath();
    // Must be an ASSERT: the next line dereferences the path.
    ASSERT_TRUE(path) << "Debian's publicsuffix package is missing";
    ASSERT_TRUE(Site::loadFile(*path));
    expectSites({
        {"COM", "com"},
        {"example.COM", "example.com"},
        {"WwW.example.COM", "example.com"},
        {"example", "example"},
        {"example.example", "example.example"},
        {"b.example.example", "example.example"},
        {"a.b.example.example", "example.example"},
        {"biz", "biz"},
        {"domain.biz", "domain.biz"},
        {"b.domain.biz", "domain.biz"},
        {"a.b.domain.biz", "domain.biz"},
        {"uk.com", "uk.com"},
        {"example.uk.com", "example.uk.com"},
        {"b.example.uk.com", "example.uk.com"},
        {"a.b.example.uk.com", "example.uk.com"},
        {"test.ac", "test.ac"},
        {"c.mm", "c.mm"},
        {"b.c.mm", "b.c.mm"},
        {"a.b.c.mm", "b.c.mm"},
        {"test.jp", "test.jp"},
        {"www.test.jp", "test.jp"},
        {"ac.jp", "ac.jp"},
        {"test.ac.jp", "test.ac.jp"},
        {"www.test.ac.jp", "test.ac.jp"},
        {"kyoto.jp", "kyoto.jp"},
        {"test.kyoto.jp", "test.kyoto.jp"},
        {"ide.kyoto.jp", "ide.kyoto.jp"},
        {"b.ide.kyoto.jp", "b.ide.kyoto.jp"},
        {"a.b.ide.kyoto.jp", "b.ide.kyoto.jp"},
        {"c.kobe.jp", "c.kobe.jp"},
        {"b.c.kobe.jp", "b.c.kobe.jp"},
        {"a.b.c.kobe.jp", "b.c.kobe.jp"},
        {"city.kobe.jp", "city.kobe.jp"},
        {"www.city.kobe.jp", "city.kobe.jp"},
        {"test.ck", "test.ck"},
        {"b.test.ck", "b.test.ck"},
        {"a.b.test.ck", "b.test.ck"},
        {"www.ck", "www.ck"},
        {"www.www.ck", "www.ck"},
        {"test.us", "test.us"},
        {"www.test.us", "test.us"},
        {"ak.us", "ak.us"},
        {"test.ak.us", "test.ak.us"},
        {"www.test.ak.us", "test.ak.us"},
        {"k12.ak.us", "k12.ak.us"},
        {"test.k12.ak.us", "test.k12.ak.us"},
        {"www.test.k12.ak.us", "test.k12.ak.us"},
        // International names: Unicode in, punycode out; punycode in, the same out.
        {"食狮.com.cn", "xn--85x722f.com.cn"},
        {"食狮.公司.cn", "xn--85x722f.xn--55qx5d.cn"},
        {"www.食狮.公司.cn", "xn--85x722f.xn--55qx5d.cn"},
        {"shishi.公司.cn", "shishi.xn--55qx5d.cn"},
        {"公司.cn", "xn--55qx5d.cn"},
        {"食狮.中国", "xn--85x722f.xn--fiqs8s"},
        {"www.食狮.中国", "xn--85x722f.xn--fiqs8s"},
        {"shishi.中国", "shishi.xn--fiqs8s"},
        {"中国", "xn--fiqs8s"},
        {"xn--85x722f.com.cn", "xn--85x722f.com.cn"},
        {"xn--85x722f.xn--55qx5d.cn", "xn--85x722f.xn--55qx5d.cn"},
        {"www.xn--85x722f.xn--55qx5d.cn", "xn--85x722f.xn--55qx5d.cn"},
        {"shishi.xn--55qx5d.cn", "shishi.xn--55qx5d.cn"},
        {"xn--55qx5d.cn", "xn--55qx5d.cn"},
        {"xn--85x722f.xn--fiqs8s", "xn--85x722f.xn--fiqs8s"},
        {"www.xn--85x722f.xn--fiqs8s", "xn--85x722f.xn--fiqs8s"},
        {"shishi.xn--fiqs8s", "shishi.xn--fiqs8s"},
    });
}

TEST_F(SiteTest, LoadedListReplacesBuiltInRules) {
    // Only the full list knows kawasaki.jp's wildcard.
    EXPECT_EQ(Site::of(std::string("shop.zorblat.kawasaki.jp")), "kawasaki.jp");
    // Covers the list's syntax: comment lines, also indented ones, a wildcard, an exception, and a
    // rule that ends at the first white space.
    Site::load("// comment\n"
               "  // indented comment\n"
               "*.zz\n"
               "!city.zz\n"
               "*.kawasaki.jp\n"
               "co.uk some trailing text\n");
    expectSites({
        {"a.b.zz", "a.b.zz"},
        {"b.zz", "b.zz"},
        {"city.zz", "city.zz"},
        {"www.city.zz", "city.zz"},
        {"shop.zorblat.kawasaki.jp", "shop.zorblat.kawasaki.jp"},
        {"x.co.uk", "x.co.uk"},
        {"www.x.co.uk", "x.co.uk"},
        // "com" is gone with the built-in rules: the last two labels serve.
        {"a.b.zorblat.com", "zorblat.com"},
    });
    // The words after co.uk on its line make no rules: a lone label stays as it is, and a longer
    // host gets its last two labels.
    EXPECT_EQ(Site::of(std::string("trailing")), "trailing");
    EXPECT_EQ(Site::of(std::string("some.trailing.text")), "trailing.text");
}

TEST_F(SiteTest, UnreadableListKeepsRules) {
    test::TempDir dir;
    EXPECT_FALSE(Site::loadFile(dir.path() / "missing.dat"));
    // This answer needs the co.uk rule. Had the failed load emptied the rules, the last two labels
    // would give co.uk instead.
    EXPECT_EQ(Site::of(std::string("a.zorblat.co.uk")), "zorblat.co.uk");
}

TEST_F(SiteTest, SameComparesSitesOfUrls) {
    // Scheme, port, path and subdomain don't count, only the site does.
    EXPECT_TRUE(Site::same("https://a.zorblat.com/x", "http://b.zorblat.com:8080/y"));
    EXPECT_FALSE(Site::same("https://a.zorblat.com/", "https://a.zorblat.org/"));
    EXPECT_FALSE(Site::same("https://a.zorblat.com/", std::nullopt));
    // Two URLs without a site are not the same site, even though both lack one in the same way.
    EXPECT_FALSE(Site::same("file:///tmp/x", "file:///tmp/y"));
    // The port goes, but the brackets of an IPv6 host stay.
    EXPECT_EQ(Site::ofUrl("https://[::1]:8080/"), "[::1]");
    EXPECT_EQ(Site::ofUrl("not a url"), std::nullopt);
}

TEST_F(SiteTest, HostIsInMatchesSiteAndSubdomainsOnly) {
    EXPECT_TRUE(Site::hostIsIn("Cart.Zorblat.com", "zorblat.com"));
    EXPECT_TRUE(Site::hostIsIn("zorblat.com", "Zorblat.com"));
    // The match has to start at a label boundary; a plain suffix comparison would accept this
    // host.
    EXPECT_FALSE(Site::hostIsIn("badzorblat.com", "zorblat.com"));
    EXPECT_FALSE(Site::hostIsIn("com", "zorblat.com"));
}

} // namespace
} // namespace oblet
