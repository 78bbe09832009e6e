/*
 * Pins down the rules by which a download request is built, judged and followed, from plain values
 * rather than a live server. A request is made from an address, caller headers and a cookie list;
 * the answer's status and headers then decide how long to wait, whether the failure is final, and
 * which address comes next. Time-dependent rules take the current time as an argument, so kNow
 * gives the same result on any day. Several tests run a table of rows through one call, with a
 * trace naming the row that failed. Cookie choice ties the parts together: it fills the first
 * request and is worked out again after a redirect.
 */
#include "ObletCore/download/Http.h"
#include "ObletCore/download/HttpUrl.h"

#include <gtest/gtest.h>

namespace oblet {
namespace {

using Clock = Http::Clock;
// Passed wherever a rule compares against the present, so boundary rows can sit exactly one second
// before or after it.
const Clock::time_point kNow = Clock::from_time_t(1717200000); // 2024-06-01 00:00:00 UTC

// The defaults give a cookie valid for the whole host, over http or https, with no end date, so a
// row spells out only the attribute it is about.
HttpCookie cookie(std::string name, std::string value, std::string domain, std::string path = "/",
                  bool secure = false, std::optional<Clock::time_point> expires = std::nullopt) {
    // Positional initialisation: the order here must match the field order of HttpCookie. Name,
    // value, domain and path are the same type here, so swapping two of them would still compile.
    return HttpCookie{std::move(name), std::move(value), std::move(domain),
                      std::move(path), secure,           expires};
}

TEST(HttpRequestTest, DroppedAndParenthesisedHeadersAreNotSent) {
    // Of these eleven only Referer and X-Custom may survive. The odd spellings of COOKIE and host
    // show that the match on dropped names ignores case. A name with a space isn't a valid field
    // name, and a value holding CR LF would start a second header line on the wire.
    const Http::Headers headers = {
        {"Range", "bytes=5-"},
        {"Accept-Encoding", "gzip"},
        {"COOKIE", "stale=1"},
        {"host", "evil.example"},
        {"Content-Length", "3"},
        {"Connection", "close"},
        {"(internal)", "x"},
        {"Referer", "https://page.example/a"},
        {"X-Custom", "Value Case"},
        {"Bad Name", "x"},
        {"X-Injected", "a\r\nHost: evil"},
    };
    const HttpRequest request = Http::request("https://files.example/f.bin", headers, {}, 40);
    EXPECT_EQ(request.url, "https://files.example/f.bin");
    EXPECT_EQ(request.timeout, 40);
    // The exact count is what proves the other nine are gone; the lookups below only show that the
    // two wanted ones stayed.
    ASSERT_EQ(request.headers.size(), 2u);
    EXPECT_EQ(request.header("referer"), "https://page.example/a");
    EXPECT_EQ(request.header("X-Custom"), "Value Case");
    // The cookie list passed in was empty, so a Cookie header could only have come from the
    // caller's stale one.
    EXPECT_FALSE(request.header("Cookie"));
}

TEST(HttpRequestTest, MatchingCookiesBecomeTheCookieHeader) {
    const std::vector<HttpCookie> cookies = {cookie("a", "1", ".files.example"),
                                             cookie("b", "2", "other.example")};
    // The caller's own Cookie header is replaced, not merged: the result is "a=1" with no trace of
    // "old=1". The cookie for other.example is left out because its domain doesn't match.
    const HttpRequest request =
        Http::request("https://files.example/f.bin", {{"Cookie", "old=1"}}, cookies, 20);
    EXPECT_EQ(request.header("Cookie"), "a=1");
    // With no matching cookie the header is absent altogether, not present with an empty value.
    EXPECT_FALSE(Http::request("https://none.example/", {}, cookies, 20).header("Cookie"));
}

TEST(HttpRequestTest, SetHeaderReplacesWhateverTheCase) {
    HttpRequest request;
    request.setHeader("Range", "bytes=0-0");
    // A second spelling of the same name must overwrite the first entry, or the request would
    // carry two contradictory ranges.
    request.setHeader("range", "bytes=1-");
    ASSERT_EQ(request.headers.size(), 1u);
    EXPECT_EQ(request.header("RANGE"), "bytes=1-");
    request.removeHeader("rAnGe");
    EXPECT_TRUE(request.headers.empty());
}

TEST(HttpCookieTest, MatchingFollowsDomainSecurePathAndExpiry) {
    const auto past = kNow - std::chrono::seconds(1);
    const auto future = kNow + std::chrono::hours(1);
    // A leading dot opens a domain to its subdomains, but only at a label boundary, so
    // xexample.com fails against .example.com. Without the dot the host must be equal. The path is
    // a plain prefix of the URL's path: /a covers /ab as well as /a/b. Expiry is inclusive, so a
    // cookie ending exactly at kNow still goes out, while one that ended a second earlier doesn't.
    const struct {
        const char* name;
        HttpCookie cookie;
        const char* url;
        bool sent;
    } cases[] = {
        {"dotted domain, same host", cookie("c", "v", ".example.com"), "http://example.com/", true},
        {"dotted domain, subdomain", cookie("c", "v", ".example.com"), "http://a.b.example.com/x",
         true},
        {"dotted domain, string suffix only", cookie("c", "v", ".example.com"),
         "http://xexample.com/", false},
        {"host-only, same host", cookie("c", "v", "example.com"), "http://example.com/", true},
        {"host-only, subdomain", cookie("c", "v", "example.com"), "http://www.example.com/", false},
        {"domain in upper case", cookie("c", "v", ".EXAMPLE.com"), "http://WWW.Example.COM/", true},
        {"other domain", cookie("c", "v", ".example.org"), "http://example.com/", false},
        {"secure over https", cookie("c", "v", "example.com", "/", true), "https://example.com/",
         true},
        {"secure over http", cookie("c", "v", "example.com", "/", true), "http://example.com/",
         false},
        {"expired", cookie("c", "v", "example.com", "/", false, past), "http://example.com/",
         false},
        {"expires now", cookie("c", "v", "example.com", "/", false, kNow), "http://example.com/",
         true},
        {"not yet expired", cookie("c", "v", "example.com", "/", false, future),
         "http://example.com/", true},
        {"path /a for /a/b", cookie("c", "v", "example.com", "/a"), "http://example.com/a/b", true},
        {"path /a for /ab", cookie("c", "v", "example.com", "/a"), "http://example.com/ab", true},
        {"path /a for /b", cookie("c", "v", "example.com", "/a"), "http://example.com/b", false},
        {"path /a for the root", cookie("c", "v", "example.com", "/a"), "http://example.com",
         false},
        {"empty path everywhere", cookie("c", "v", "example.com", ""), "http://example.com/x/y",
         true},
        {"URL without a host", cookie("c", "v", "example.com"), "file:///etc/passwd", false},
        {"not a URL", cookie("c", "v", "example.com"), "example.com/x", false},
        {"value with a line break", cookie("c", "v\r\nHost: evil", "example.com"),
         "http://example.com/", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One cookie at a time, so a refused cookie must give no header at all, whether the cause
        // is the cookie or an address without a usable host.
        const auto header = Http::cookieHeader({c.cookie}, c.url, kNow);
        EXPECT_EQ(header.has_value(), c.sent);
        if (c.sent) {
            EXPECT_EQ(header, "c=v");
        }
    }
}

TEST(HttpCookieTest, HeaderKeepsInputOrder) {
    // B has the longest path and C a wider domain, yet neither moves: cookies are joined in list
    // order. The one for other.com is skipped without leaving an empty slot between separators.
    const std::vector<HttpCookie> cookies = {
        cookie("A", "1", "example.com", "/"), cookie("skip", "x", "other.com"),
        cookie("B", "2", "example.com", "/deep/path"), cookie("C", "3", ".example.com")};
    EXPECT_EQ(Http::cookieHeader(cookies, "https://example.com/deep/path/file", kNow),
              "A=1; B=2; C=3");
    EXPECT_EQ(Http::cookieHeader({}, "https://example.com/", kNow), std::nullopt);
}

TEST(HttpRetryAfterTest, NumbersAndDatesGiveSecondsToWait) {
    // The field is either a number of seconds or a date whose distance from kNow is taken. Results
    // are held between 0 and 31536000, so a past date or "-5" gives 0 and "1e300" gives the cap.
    // Dates are converted by zone: 18:00:30 CST is six hours behind UTC, which is 00:00:30 on 1
    // June and so 30 seconds. Surrounding blanks are allowed, but trailing text, hex, "inf" and
    // "nan" make the field unreadable, which is reported as no value rather than 0.
    const struct {
        const char* field; // null: no header
        std::optional<double> seconds;
    } cases[] = {
        {"120", 120},
        {"  -5\t", 0},
        {"1.5", 1.5},
        {"+7", 7},
        {"0", 0},
        {"2e2", 200},
        {"Sat, 01 Jun 2024 00:02:00 GMT", 120},
        {"31536000", 31536000}, // a year
        {"99999999999", 31536000},
        {"1e300", 31536000},
        {"Fri, 31 Dec 9999 23:59:59 GMT", 31536000},
        {"sat, 01 jun 2024 00:00:30 UTC", 30},
        {"Fri, 31 May 2024 23:00:00 GMT", 0}, // past
        {"Fri, 31 May 2024 18:00:30 CST", 30},
        {"Sat, 01 Jun 2024 01:00:10 GMT+01:00", 10},
        {nullptr, std::nullopt},
        {"soon", std::nullopt},
        {"", std::nullopt},
        {"12 s", std::nullopt},
        {"0x10", std::nullopt},
        {"inf", std::nullopt},
        {"nan", std::nullopt},
        {"1,5", std::nullopt},
        {"Sat, 01 Jun 2024 00:02:00", std::nullopt},      // no zone
        {"Sat, 31 Feb 2024 00:02:00 GMT", std::nullopt},  // no such day
        {"Sat, 01 Jun 2024 25:02:00 GMT", std::nullopt},  // no such hour
        {"Sunday, 06-Nov-94 08:49:37 GMT", std::nullopt}, // not the pattern we read
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field ? c.field : "(none)");
        HttpResponse response;
        response.status = 503;
        if (c.field) {
            // Added in lower case, as header lookup has to work for any spelling a server uses.
            response.headers.emplace_back("retry-after", c.field);
        }
        const auto seconds = Http::retryAfter(response, kNow);
        // Stops the test on a mismatch, so the expected value is dereferenced below only when it
        // exists.
        ASSERT_EQ(seconds.has_value(), c.seconds.has_value());
        if (seconds) {
            EXPECT_DOUBLE_EQ(*seconds, *c.seconds);
        }
    }
}

TEST(HttpStatusTest, FatalStatusesAndTheirTexts) {
    // Among these rows, 4xx codes are fatal except 408 and 429, which may pass with time; 5xx
    // codes aren't fatal either. The texts matter beyond display: linkExpired recognises the 401,
    // 404 and 410 wordings, so a change here has to be matched there.
    const struct {
        int status;
        bool fatal;
        const char* text;
    } cases[] = {
        {200, false, "Server error (HTTP 200)"},
        {301, false, "Server error (HTTP 301)"},
        {399, false, "Server error (HTTP 399)"},
        {400, true, "Server error (HTTP 400)"},
        {401, true, "Access denied (HTTP 401). The link may have expired."},
        {403, true, "Access denied (HTTP 403). The link may have expired."},
        {404, true, "File not found (HTTP 404)"},
        {407, true, "The proxy needs a sign-in (HTTP 407)"},
        {408, false, "Server error (HTTP 408)"},
        {410, true, "File not found (HTTP 410)"},
        {416, true, "Server error (HTTP 416)"},
        {429, false, "The site is limiting downloads (HTTP 429)"},
        {499, true, "Server error (HTTP 499)"},
        {500, false, "Server error (HTTP 500)"},
        {503, false, "Server error (HTTP 503)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        EXPECT_EQ(Http::isFatal(c.status), c.fatal);
        EXPECT_EQ(Http::errorText(c.status), c.text);
    }
}

// Two sources are consulted, the stored error text and the query of the link. A telling text is
// enough by itself, even when the address is "not a url". Otherwise the query decides: 10 digits
// are read as seconds and 13 as milliseconds, so 1717199999000 is one second past, while 12 digits
// or a sign leave the item undecided. The first item that does decide ends the search, even if a
// later one has expired.
TEST(HttpLinkExpiredTest, ErrorTextsAndSignedLinks) {
    // kNow is 1717200000; 1717199999 is one second before, 1717200001 one after.
    const struct {
        const char* name;
        const char* url;
        // No value means there is no stored error, so only the query can mark the link as expired.
        std::optional<std::string> error;
        bool expired;
    } cases[] = {
        {"404 text whatever the URL", "not a url", "File not found (HTTP 404)", true},
        {"401 text", "https://a.example/f", "Access denied (HTTP 401). The link may have expired.",
         true},
        {"410 text", "https://a.example/f", "File not found (HTTP 410)", true},
        {"word expired in any case", "https://a.example/f", "Token EXPIRED", true},
        {"web-page text", "https://a.example/f",
         "The link now opens a web page. It may have expired: refresh the link.", true},
        {"500 text, no query", "https://a.example/f", "Server error (HTTP 500)", false},
        {"HTTP 4010 is not 401", "https://a.example/f", "Server error (HTTP 4010)", false},
        {"no error, no query", "https://a.example/f", std::nullopt, false},
        {"expires in the past", "https://a.example/f?expires=1717199999", std::nullopt, true},
        {"expires in the future", "https://a.example/f?Expires=1717200001", std::nullopt, false},
        {"milliseconds in the future", "https://a.example/f?exp=1717200001000", std::nullopt,
         false},
        {"milliseconds in the past", "https://a.example/f?e=1717199999000", std::nullopt, true},
        {"12 digits decide nothing", "https://a.example/f?expires=171720000100", std::nullopt,
         false},
        {"a letter decides nothing, later item does",
         "https://a.example/f?expires=17172000a1&deadline=1717199999", std::nullopt, true},
        {"signed number is no epoch", "https://a.example/f?expiry=+717199999", std::nullopt, false},
        {"first deciding item wins", "https://a.example/f?expire=1717200001&expiration=1717199999",
         std::nullopt, false},
        {"percent-encoded name", "https://a.example/f?%65xpires=1717199999", std::nullopt, true},
        {"token with exp inside", "https://a.example/f?token=st%3D1%7Eexp%3D1717199999%7Eacl%3D*",
         std::nullopt, true},
        {"hdnts with future exp", "https://a.example/f?hdnts=exp=1717200001~hmac=ab", std::nullopt,
         false},
        {"token without exp", "https://a.example/f?__token__=abc", std::nullopt, false},
        {"amz date last year", "https://a.example/f?X-Amz-Date=20230601T000000Z&X-Amz-Expires=3600",
         std::nullopt, true},
        {"amz date just signed",
         "https://a.example/f?X-Amz-Date=20240531T235959Z&X-Amz-Expires=3600", std::nullopt, false},
        {"amz names in lower case",
         "https://a.example/f?x-amz-date=20230601T000000Z&x-amz-expires=3600", std::nullopt, false},
        {"amz without expires", "https://a.example/f?X-Amz-Date=20230601T000000Z", std::nullopt,
         false},
        {"amz bad date", "https://a.example/f?X-Amz-Date=2023-06-01&X-Amz-Expires=3600",
         std::nullopt, false},
        {"amz bad expires", "https://a.example/f?X-Amz-Date=20230601T000000Z&X-Amz-Expires=soon",
         std::nullopt, false},
        {"unparsable URL", "https://a.example/f g?expires=1717199999", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Worked through for the signed-date rows: 20240531T235959Z plus 3600 seconds ends at
        // 00:59:59 on 1 June, after kNow, so the link is still good; the same hour counted from
        // June 2023 is long over. Those two names must match in case, unlike "Expires", and both
        // must be present and readable.
        EXPECT_EQ(Http::linkExpired(c.url, c.error, kNow), c.expired);
    }
}

TEST(HttpUrlTest, QueryItemsAreSplitAndDecodedInOrder) {
    // The input is the query alone, without the question mark. An item splits at its first equals
    // sign, so "d=e=f" has the value "e=f". A bare "b" has no value, which differs from an empty
    // one, and "=v" is kept with an empty name. Percent codes are decoded but a plus sign stays a
    // plus.
    const auto items = HttpUrl::queryItems("a=1&b&c=x%20y+z&=v&d=e=f");
    ASSERT_EQ(items.size(), 5u);
    EXPECT_EQ(items[0].name, "a");
    EXPECT_EQ(items[0].value, "1");
    EXPECT_EQ(items[1].name, "b");
    EXPECT_EQ(items[1].value, std::nullopt);
    EXPECT_EQ(items[2].value, "x y+z");
    EXPECT_EQ(items[3].name, "");
    EXPECT_EQ(items[4].value, "e=f");
}

TEST(HttpRedirectTest, NextHopRebuildsCookiesForItsOwnAddress) {
    // Both cookies are host-only, so which one appears shows which host the header was built for.
    const std::vector<HttpCookie> cookies = {cookie("first", "1", "a.example"),
                                             cookie("second", "2", "b.example")};
    HttpRequest request = Http::request(
        "https://a.example/dl/start?x=1",
        {{"Referer", "https://page.example/"}, {"Authorization", "Bearer t"}}, cookies, 40);
    // Has to be set after the request is built, because Http::request drops a Range found in the
    // caller's headers.
    request.setHeader("Range", "bytes=0-0");
    ASSERT_EQ(request.header("Cookie"), "first=1");

    const struct {
        int status;
        const char* location;
        std::optional<std::string> url; // none: not followed
        std::optional<std::string> cookie;
        bool keepsAuthorization;
    } cases[] = {
        {302, "https://b.example/file", "https://b.example/file", "second=2", false},
        {301, "/other", "https://a.example/other", "first=1", true},
        {307, "next", "https://a.example/dl/next", "first=1", true},
        {308, "//c.example/f", "https://c.example/f", std::nullopt, false},
        {303, "http://a.example:8080/f", "http://a.example:8080/f", "first=1", false},
        {302, "ftp://a.example/f", std::nullopt, std::nullopt, false},
        {200, "https://b.example/file", std::nullopt, std::nullopt, false},
        {304, "https://b.example/file", std::nullopt, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.location);
        HttpResponse response;
        response.status = c.status;
        response.headers = {{"Location", c.location}};
        // Every row starts from the same first request, so hops don't build on each other. The
        // full cookie list is handed in again because the request holds only the cookies that
        // matched its own host.
        const auto next = Http::redirect(request, response, cookies);
        ASSERT_EQ(next.has_value(), c.url.has_value());
        if (!next) {
            continue;
        }
        EXPECT_EQ(next->url, *c.url);
        EXPECT_EQ(next->header("Cookie"), c.cookie);
        EXPECT_EQ(next->header("Authorization").has_value(), c.keepsAuthorization);
        // Range, Referer and timeout must outlive the hop; without the range, a one-byte request
        // would turn into one for the whole file.
        EXPECT_EQ(next->header("Range"), "bytes=0-0");
        EXPECT_EQ(next->header("Referer"), "https://page.example/");
        EXPECT_EQ(next->timeout, 40);
    }
}

TEST(HttpResponseTest, RepeatedFieldsAreJoined) {
    HttpResponse response;
    // Two spellings of one name count as the same field, and their values are joined in order of
    // arrival with a comma and a space. A field that never came gives no value instead of an empty
    // string.
    response.headers = {{"Vary", "a"}, {"Content-Type", "text/plain"}, {"vary", "b"}};
    EXPECT_EQ(response.header("VARY"), "a, b");
    EXPECT_EQ(response.header("Retry-After"), std::nullopt);
}

} // namespace
} // namespace oblet
