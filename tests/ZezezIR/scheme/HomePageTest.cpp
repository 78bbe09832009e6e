/*
 * Checks the HTML of the home and error pages by searching the returned strings for exact
 * fragments, without loading them in a browser. The home page tests build their input with
 * contentWith(), which supplies numbered bookmarks and a fixed locale, then change single fields
 * before rendering. Address checks for the internal scheme need no page at all.
 */
#include "ZezezIR/scheme/HomePage.h"
#include "tests/ZezezIR/AppTestEnvironment.h"

#include <gtest/gtest.h>

#include <locale>
#include <regex>
#include <string>

namespace {

namespace HomePage = zezezir::HomePage;

// Each search resumes one character after the last hit, so overlapping matches count: "aa" in
// "aaa" gives 2. An empty piece matches at each position and at the end, giving the text's length
// plus one.
int count(const std::string& text, const std::string& piece) {
    int n = 0;
    for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) {
        ++n;
    }
    return n;
}

struct CommaGrouping : std::numpunct<char> {
    char do_thousands_sep() const override { return ','; }
    // Group sizes are character values, not digits: "\3" is one byte of value 3, so digits are
    // grouped in threes from the right.
    std::string do_grouping() const override { return "\3"; }
};

HomePage::Content contentWith(int bookmarks) {
    HomePage::Content content;
    // The locale owns the facet and deletes it with the last locale that refers to it, so the bare
    // new needs no delete. Starting from the classic locale keeps the output independent of the
    // machine's settings.
    content.locale = std::locale(std::locale::classic(), new CommaGrouping);
    for (int i = 0; i < bookmarks; ++i) {
        content.bookmarks.push_back(
            {"https://site" + std::to_string(i) + ".example/", "Site " + std::to_string(i)});
    }
    return content;
}

TEST(HomePageTest, RecognisesOnlyItsOwnSchemeAndHome) {
    EXPECT_TRUE(HomePage::isHome("zezezir://home"));
    EXPECT_FALSE(HomePage::isHome("zezezir://search?q=x"));
    EXPECT_FALSE(HomePage::isHome("https://home"));
    EXPECT_FALSE(HomePage::isHome("ZEZEZIR://home"));
    // isInternal goes by the scheme, so an address other than home passes, while the next one has
    // the word only in its host.
    EXPECT_TRUE(HomePage::isInternal("zezezir://remove?url=x"));
    EXPECT_FALSE(HomePage::isInternal("https://zezezir.example/"));
}

TEST(HomePageTest, ErrorPageShowsMessageAndHostAsText) {
    auto page =
        HomePage::errorHTML("<script>alert(1)</script> refused", "https://bad.example/<x>?a='1'");
    // Fatal on an empty result, because the lines below dereference page.
    ASSERT_TRUE(page);
    EXPECT_EQ(page->find("<script>"), std::string::npos);
    EXPECT_NE(page->find("&lt;script&gt;alert(1)&lt;/script&gt; refused"), std::string::npos);
    // The apostrophe is escaped in the title but raw in the heading, so the two searches need
    // different text.
    EXPECT_NE(page->find("<title>Can&#39;t open this page</title>"), std::string::npos);
    EXPECT_NE(page->find("<h1>Can't open this page</h1>"), std::string::npos);
    EXPECT_NE(page->find("<p class=muted>bad.example</p>"), std::string::npos);
    // The retry link keeps the whole address, with its angle brackets and quotes escaped for the
    // attribute, where the line above shows the host alone.
    EXPECT_NE(
        page->find("class=btn href=\"https://bad.example/&lt;x&gt;?a=&#39;1&#39;\">Try again"),
        std::string::npos);
}

TEST(HomePageTest, ErrorPageIsOnlyForWebAddresses) {
    EXPECT_FALSE(HomePage::errorHTML("gone", "file:///tmp/x"));
    EXPECT_FALSE(HomePage::errorHTML("gone", "zezezir://home"));
    EXPECT_FALSE(HomePage::errorHTML("gone", "not a url"));
    EXPECT_TRUE(HomePage::errorHTML("gone", "http://127.0.0.1:9/"));
}

TEST(HomePageTest, HomeLinksUseTheAppsOwnScheme) {
    const std::string page = HomePage::homeHTML(contentWith(0));
    for (const char* link : {"zezezir://add-link", "zezezir://downloads", "zezezir://bookmarks",
                             "zezezir://history", "zezezir://import", "zezezir://search"}) {
        SCOPED_TRACE(link);
        EXPECT_NE(page.find(std::string("\"") + link + "\""), std::string::npos);
    }
    // Every link and form target names a scheme the app serves or the web.
    const std::regex target(R"re((href|action)="([a-z-]+):)re");
    // Group 2 is the scheme before the colon: href="zezezir: gives "zezezir", and a target without
    // a scheme is not matched. With no bookmarks there are no tiles to add web addresses, so a
    // single https target fails here. The regex is a named object because the iterator keeps a
    // pointer to it.
    for (auto it = std::sregex_iterator(page.begin(), page.end(), target);
         it != std::sregex_iterator(); ++it) {
        EXPECT_EQ((*it)[2].str(), "zezezir") << (*it)[0].str();
    }
}

TEST(HomePageTest, WelcomeCardOnlyWithoutBookmarksAndPrivateCardOnlyInPrivate) {
    auto empty = contentWith(0);
    const std::string first = HomePage::homeHTML(empty);
    EXPECT_NE(first.find("Welcome to ZezezIR."), std::string::npos);
    EXPECT_EQ(first.find("Private window."), std::string::npos);
    // The closing bracket matters: without it the search would also hit the container,
    // "class=tiles>".
    EXPECT_EQ(count(first, "class=tile>"), 0);
    EXPECT_NE(first.find("<div class=tiles></div>"), std::string::npos);

    auto privateOne = contentWith(2);
    privateOne.isPrivate = true;
    const std::string page = HomePage::homeHTML(privateOne);
    EXPECT_EQ(page.find("Welcome to ZezezIR."), std::string::npos);
    EXPECT_NE(page.find("Private window."), std::string::npos);
    EXPECT_NE(page.find("--bg:#1e1a29"), std::string::npos) << "the private palette";
    EXPECT_EQ(first.find("--bg:#1e1a29"), std::string::npos);
}

TEST(HomePageTest, ShowsAtMost24TilesCountingUnparsableOnes) {
    EXPECT_EQ(count(HomePage::homeHTML(contentWith(30)), "class=tile>"), 24);
    auto content = contentWith(30);
    // The limit comes before the parsing: the first 24 bookmarks are taken and the broken one
    // among them is dropped, leaving 23. The 25th does not move up to fill the gap.
    content.bookmarks[0].url = "not a url";
    EXPECT_EQ(count(HomePage::homeHTML(content), "class=tile>"), 23);
}

TEST(HomePageTest, TilesEscapeTextAndEncodeTheRemoveLink) {
    HomePage::Content content = contentWith(0);
    content.bookmarks.push_back({"https://www.example.com/a?b=1&c=2", "<b>Bold</b> & more"});
    const std::string page = HomePage::homeHTML(content);
    EXPECT_NE(page.find("href=\"https://www.example.com/a?b=1&amp;c=2\""), std::string::npos);
    EXPECT_NE(page.find("<div class=t>&lt;b&gt;Bold&lt;/b&gt; &amp; more</div>"),
              std::string::npos);
    // The address travels as one query value, so its own ?, = and & become %3F, %3D and %26. A raw
    // & would end the url parameter at "b=1". Dots are encoded too, as %2E.
    EXPECT_NE(
        page.find("zezezir://remove?url=https%3A%2F%2Fwww%2Eexample%2Ecom%2Fa%3Fb%3D1%26c%3D2"),
        std::string::npos);
    EXPECT_NE(page.find(",55%,52%)\">E</div>"), std::string::npos) << "letter after www.";
}

TEST(HomePageTest, UsesTheFaviconWhenThereIsOne) {
    HomePage::Content content = contentWith(1);
    // Looked up by host, not by full address; site0.example is the host of the one bookmark
    // contentWith(1) makes.
    content.iconBase64 = [](const std::string& host) -> std::optional<std::string> {
        if (host == "site0.example") {
            return "iVBORw0KGgo=";
        }
        return std::nullopt;
    };
    const std::string page = HomePage::homeHTML(content);
    EXPECT_NE(page.find("src=\"data:image/png;base64,iVBORw0KGgo=\""), std::string::npos);
}

TEST(HomePageTest, BlockedTotalLineIsGroupedAndAbsentAtZero) {
    auto content = contentWith(0);
    EXPECT_EQ(HomePage::homeHTML(content).find("ads and trackers blocked"), std::string::npos);
    // The comma comes from content.locale; the classic locale alone would print 1234 without a
    // separator.
    content.blockedTotal = 1234;
    EXPECT_NE(HomePage::homeHTML(content).find("1,234 ads and trackers blocked"),
              std::string::npos);
}

} // namespace
