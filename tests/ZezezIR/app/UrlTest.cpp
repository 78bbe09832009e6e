/*
 * Pins down what Url accepts as an absolute address, how it splits one into parts and how it reads
 * a form value from the query, using fixed texts with no network or window.
 */
#include "ZezezIR/app/Url.h"

#include <gtest/gtest.h>

namespace {

namespace Url = zezezir::Url;

// Only the scheme is lowered; the host and the full text stay as typed. An IPv6 host comes back
// without its brackets.
TEST(UrlTest, ParsesAbsoluteUrlsAndKeepsTheHostAsWritten) {
    auto parts = Url::parse("HTTPS://Example.COM:8080/a?b#c");
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->scheme, "https");
    EXPECT_EQ(parts->host, "Example.COM");
    EXPECT_EQ(parts->text, "HTTPS://Example.COM:8080/a?b#c");
    EXPECT_EQ(Url::host("about:blank"), std::nullopt);
    EXPECT_EQ(Url::host("file:///tmp/x"), std::nullopt) << "an empty authority has no host";
    EXPECT_EQ(Url::host("https://[::1]:80/"), "::1");
}

TEST(UrlTest, RefusesWhatIsNoUrl) {
    for (const char* text : {"", "example.com", "https://a b", "https://x\t", "http://%zz",
                             "https://[::1", "https://x:port"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(Url::parse(text));
    }
}

// A plus is read as a space before percent codes are decoded: "a%2Bb" gives "a+b", not "a b". A
// bare "q" has no value, while "q=" has an empty one.
TEST(UrlTest, ReadsFormQueryItemsAsAFormSendsThem) {
    EXPECT_EQ(Url::queryItem("zezezir://search?q=two+words", "q"), "two words");
    EXPECT_EQ(Url::queryItem("zezezir://search?q=a%2Bb%26c", "q"), "a+b&c");
    EXPECT_EQ(Url::queryItem("zezezir://search?x=1&q=first&q=second", "q"), "first");
    EXPECT_EQ(Url::queryItem("zezezir://search?q", "q"), std::nullopt) << "no value";
    EXPECT_EQ(Url::queryItem("zezezir://search?q=", "q"), "");
    EXPECT_EQ(Url::queryItem("zezezir://search?query=x", "q"), std::nullopt);
    EXPECT_EQ(Url::queryItem("zezezir://search", "q"), std::nullopt);
    EXPECT_EQ(Url::queryItem("zezezir://search?q=a#q=b", "q"), "a") << "the fragment is no query";
}

} // namespace
