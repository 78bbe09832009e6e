/*
 * Checks the download manager's rules that can be tested without downloading: engine settings from
 * preferences, request headers, playlist detection, notices and cookie hand-over. Most are plain
 * functions fed with tables of cases. The cookie tests also cover lifetime, since an answer must
 * be given exactly once even when its holder is destroyed unused, and the libsoup cookies they
 * create have to be freed by hand.
 */
#include "ObletCore/base/ClockTime.h"
#include "ZezezIR/downloads/DownloadManager.h"
#include "ZezezIR/downloads/DownloadNotice.h"
#include "ZezezIR/downloads/WebCookies.h"
#include "ZezezIR/profile/UserAgent.h"
#include "tests/ZezezIR/downloads/DownloadsTestEnvironment.h"

#include <libsoup/soup.h>

#include <gtest/gtest.h>

namespace zezezir {
namespace {

using oblet::DlStatus;
using oblet::Download;
using oblet::Prefs;

TEST(DownloadManagerRulesTest, SettingsFromThePreferences) {
    oblet::test::TempDir dir;
    // Preferences of their own in a temporary folder, so the user's file is neither read nor
    // changed.
    Prefs prefs(dir.path() / "prefs.json");
    prefs.registerDefaults();
    prefs.d().set(Prefs::kDownloadFolder, (dir.path() / "Here").string());
    struct Case {
        std::int64_t connections;
        std::int64_t kbps;
        int expectedConnections;
        std::int64_t expectedBytes;
    };
    // Connections are held between 1 and 16, so 0 and -3 give 1 and 64 gives 16. The speed limit
    // is turned from KB into bytes, 512 * 1024 = 524,288, and a negative one becomes 0. The
    // largest possible value must not overflow in that step: it is cut to the biggest multiple of
    // 1024 that fits.
    const std::vector<Case> cases = {
        {0, -5, 1, 0},
        {64, 512, 16, 524'288},
        {8, 0, 8, 0},
        {-3, 1, 1, 1024},
        {16, std::numeric_limits<std::int64_t>::max(), 16,
         std::numeric_limits<std::int64_t>::max() / 1024 * 1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.connections);
        prefs.d().set(Prefs::kMaxConnections, c.connections);
        prefs.d().set(Prefs::kSpeedLimitKBps, c.kbps);
        const auto settings = DownloadManager::settings(prefs);
        // The same in each case, since neither preference varied here affects it.
        EXPECT_EQ(settings.maxConcurrent, 1);
        EXPECT_EQ(settings.connections, c.expectedConnections);
        EXPECT_EQ(settings.speedLimitBytes, c.expectedBytes);
        EXPECT_EQ(settings.defaultFolder, dir.path() / "Here");
    }
}

TEST(DownloadManagerRulesTest, PageHeadersCarryTheUserAgentAndAWebReferer) {
    const auto plain = DownloadManager::pageHeaders(std::nullopt);
    // Without a page there is no Referer entry at all, not an empty one.
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_EQ(plain.at("User-Agent"), zezezir::UserAgent::text());
    const auto fromPage = DownloadManager::pageHeaders("https://example.org/a");
    EXPECT_EQ(fromPage.at("Referer"), "https://example.org/a");
    // The scheme is compared without regard to case. Pages of the application itself and local
    // files are not web pages, so their addresses stay out of the request.
    EXPECT_EQ(DownloadManager::pageHeaders("HTTP://example.org/").count("Referer"), 1u);
    EXPECT_EQ(DownloadManager::pageHeaders("zezezir://home").count("Referer"), 0u);
    EXPECT_EQ(DownloadManager::pageHeaders("file:///tmp/a.html").count("Referer"), 0u);
}

TEST(DownloadManagerRulesTest, PlaylistsByMimeTypeOrExtension) {
    struct Case {
        std::string url;
        std::optional<std::string> mime;
        bool playlist;
    };
    // Either sign is enough, and both ignore case: a generic type such as application/octet-stream
    // does not overrule the extension. The extension is that of the path, so "?token=1" after it
    // does no harm and "?name=x.m3u8" does not count. In "list.m3u8.zip" the last extension
    // decides.
    const std::vector<Case> cases = {
        {"https://a.org/video", "application/VND.Apple.MPEGURL", true},
        {"https://a.org/video", "audio/x-mpegURL", true},
        {"https://a.org/LIST.M3U8", "application/octet-stream", true},
        {"https://a.org/list.m3u8?token=1", std::nullopt, true},
        {"https://a.org/list.m3u8.zip", std::nullopt, false},
        {"https://a.org/file.zip", "application/zip", false},
        {"https://a.org/?name=x.m3u8", std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(DownloadManager::isPlaylist(c.url, c.mime), c.playlist);
    }
}

TEST(DownloadManagerRulesTest, NoticesAndLauncherCount) {
    Download done;
    done.id = 12;
    done.fileName = "a.zip";
    done.status = DlStatus::completed;
    done.savedPath = "/tmp/a.zip";
    // Each variant is a copy with one or two fields changed, so a different result can be traced
    // to those fields.
    Download failed = done;
    failed.status = DlStatus::failed;
    failed.savedPath.reset();
    Download failedWithText = failed;
    failedWithText.error = "Disk full";
    Download doneNoPath = done;
    doneNoPath.savedPath.reset();

    const auto ok = DownloadNotice::of(done);
    EXPECT_EQ(ok.id, "dl-12");
    EXPECT_EQ(ok.title, "Downloaded");
    EXPECT_EQ(ok.body, "a.zip");
    EXPECT_EQ(DownloadNotice::of(failed).title, "Download failed");
    EXPECT_EQ(DownloadNotice::of(failed).body, "a.zip: ");
    EXPECT_EQ(DownloadNotice::of(failedWithText).body, "a.zip: Disk full");
    // There is a file to announce when a completed download knows its path; the two downloads
    // without a saved path give none.
    EXPECT_EQ(DownloadNotice::announcedFile(done), "/tmp/a.zip");
    EXPECT_EQ(DownloadNotice::announcedFile(doneNoPath), std::nullopt);
    EXPECT_EQ(DownloadNotice::announcedFile(failed), std::nullopt);

    std::vector<Download> list;
    for (DlStatus s :
         {DlStatus::queued, DlStatus::queued, DlStatus::queued, DlStatus::running,
          DlStatus::merging, DlStatus::paused, DlStatus::paused, DlStatus::completed}) {
        Download d;
        d.status = s;
        list.push_back(d);
    }
    // Not every download in the list counts: these eight give 4.
    EXPECT_EQ(DownloadNotice::launcherCount(list), 4);
    EXPECT_EQ(DownloadNotice::launcherCount({}), 0);
}

TEST(DownloadManagerRulesTest, CookieAnswerRunsExactlyOnce) {
    int answers = 0;
    std::vector<oblet::HttpCookie> got;
    {
        // The inner block ends the answer's life before the checks, so they also cover its
        // destructor, which must not answer again after a call. The first call wins: the empty
        // list passed second does not replace the cookie.
        OnceAnswer answer([&](std::vector<oblet::HttpCookie> cookies) {
            ++answers;
            got = std::move(cookies);
        });
        answer({oblet::HttpCookie{.name = "a", .value = "1"}});
        answer({});
    }
    EXPECT_EQ(answers, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].name, "a");

    // Dropped without an answer (a lost callback): answered with none, once.
    int dropped = 0;
    // Optional, so that an answer with no cookies, size 0, can be told from no answer.
    std::optional<size_t> size;
    {
        OnceAnswer answer(
            [&](std::vector<oblet::HttpCookie> cookies) { ++dropped, size = cookies.size(); });
    }
    EXPECT_EQ(dropped, 1);
    EXPECT_EQ(size, 0u);

    // No website data (a private download with no private window): none, at once.
    int none = 0;
    // Ownership of the answer passes to fetchAll. The callback adds 1 plus the number of cookies,
    // so a total of 1 proves a single call with an empty list; one call with one cookie would give
    // 2.
    WebCookies::fetchAll(nullptr,
                         std::make_unique<OnceAnswer>([&](std::vector<oblet::HttpCookie> cookies) {
                             none += 1 + static_cast<int>(cookies.size());
                         }));
    EXPECT_EQ(none, 1);
}

TEST(DownloadManagerRulesTest, SoupCookiesKeepTheirScope) {
    // The lifetime is 3600 seconds from now. The range checked below leaves room for the time the
    // test takes and for rounding.
    SoupCookie* cookie = soup_cookie_new("sid", "abc", ".example.org", "/files", 3600);
    soup_cookie_set_secure(cookie, TRUE);
    const oblet::HttpCookie converted = WebCookies::fromSoup(cookie);
    EXPECT_EQ(converted.name, "sid");
    EXPECT_EQ(converted.value, "abc");
    // The leading dot has to be kept, as it marks a cookie that also applies to subdomains; the
    // session cookie below has none and belongs to its host alone.
    EXPECT_EQ(converted.domain, ".example.org");
    EXPECT_EQ(converted.path, "/files");
    EXPECT_TRUE(converted.secure);
    ASSERT_TRUE(converted.expires);
    const auto in = *converted.expires - std::chrono::system_clock::now();
    EXPECT_GT(in, std::chrono::minutes(58));
    EXPECT_LT(in, std::chrono::minutes(61));
    soup_cookie_free(cookie);

    // A maximum age of -1 makes a session cookie in libsoup, which has no expiry date and must not
    // be given one.
    SoupCookie* session = soup_cookie_new("s", "v", "host.example.org", "/", -1);
    const oblet::HttpCookie hostOnly = WebCookies::fromSoup(session);
    EXPECT_EQ(hostOnly.domain, "host.example.org");
    EXPECT_FALSE(hostOnly.expires);
    EXPECT_FALSE(hostOnly.secure);
    soup_cookie_free(session);

    // Sites set cookies to expire in the year 9999, past what the clock's nanoseconds hold.
    SoupCookie* lasting = soup_cookie_new("keep", "1", "example.org", "/", 3600);
    GDateTime* far = g_date_time_new_utc(9999, 12, 31, 23, 59, 59);
    soup_cookie_set_expires(lasting, far);
    // The cookie holds its own reference to the date, so this one can be released.
    g_date_time_unref(far);
    const oblet::HttpCookie kept = WebCookies::fromSoup(lasting);
    ASSERT_TRUE(kept.expires);
    // The date is held at the latest representable time. A plain conversion would overflow and
    // could turn a lasting cookie into an expired one.
    EXPECT_EQ(*kept.expires, oblet::ClockTime::kLatest) << "the latest time a date may stand for";
    soup_cookie_free(lasting);
}

} // namespace
} // namespace zezezir
