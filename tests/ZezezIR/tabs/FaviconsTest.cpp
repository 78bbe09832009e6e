#include "ZezezIR/tabs/Favicons.h"

#include "ObletCore/base/AtomicFile.h"
#include "ZezezIR/profile/UserAgent.h"
#include "ZezezIR/window/BrowserWebView.h"
#include "tests/ZezezIR/BrowserTestSupport.h"
#include "tests/support/SkipOutsideCi.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/TmpfsMounts.h"
#include "tests/support/Watchdog.h"
#include "tests/support/gui/GuiTest.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk/gdk.h>
#include <gtest/gtest.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <sys/stat.h>

namespace {

using namespace oblet::test;
using zezezir::BrowserWebView;
using zezezir::Favicons;

// An image of `width` x `height` in a format gdk-pixbuf writes; noise when `noisy`, so it
// can't be compressed.
std::string imageBytes(int width, int height, const char* format = "png", bool noisy = false) {
    // Made without an alpha channel, so the RGBA that the tests ask for has to come from the
    // conversion.
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
    gdk_pixbuf_fill(pixbuf, 0x3366ccff);
    if (noisy) {
        // A fixed seed gives the same noise, and so the same file size, in each run.
        std::mt19937 random(7);
        guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
        // Rows may be padded, so the buffer is sized by the row stride, not by width * 3.
        const std::size_t size = std::size_t(gdk_pixbuf_get_rowstride(pixbuf)) * height;
        for (std::size_t i = 0; i < size; ++i) {
            pixels[i] = guchar(random());
        }
    }
    gchar* buffer = nullptr;
    gsize size = 0;
    EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, format, nullptr, nullptr));
    // The length is passed because image data contains zero bytes, at which a plain C string would
    // end.
    std::string bytes(buffer, size);
    g_free(buffer);
    g_object_unref(pixbuf);
    return bytes;
}

// Not square on purpose: its 100 x 60 still has to end as 32 x 32.
constexpr const char* kSvg = "<svg xmlns='http://www.w3.org/2000/svg' width='100' height='60'>"
                             "<rect width='100' height='60' fill='#c36'/></svg>";

// True when the bytes are a 32 x 32 PNG with 8-bit RGBA samples.
bool isStoredIcon(const std::string& png) {
    // The stream reads the caller's bytes without copying them; it is used up and released before
    // this function returns.
    GInputStream* stream =
        g_memory_input_stream_new_from_data(png.data(), gssize(png.size()), nullptr);
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_stream(stream, nullptr, nullptr);
    g_object_unref(stream);
    if (!pixbuf) {
        return false;
    }
    // The signature is checked as well, since gdk-pixbuf would decode a 32 x 32 image in another
    // format just as well.
    const bool ok = png.starts_with("\x89PNG") && gdk_pixbuf_get_width(pixbuf) == 32 &&
                    gdk_pixbuf_get_height(pixbuf) == 32 && gdk_pixbuf_get_has_alpha(pixbuf) &&
                    gdk_pixbuf_get_n_channels(pixbuf) == 4 &&
                    gdk_pixbuf_get_bits_per_sample(pixbuf) == 8;
    g_object_unref(pixbuf);
    return ok;
}

std::string base64(const std::string& bytes) {
    gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
    std::string out(text);
    g_free(text);
    return out;
}

TEST(FaviconsDecodingTest, EveryFormatBecomesA32PixelRgbaPng) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    // The sizes cover scaling down, scaling one pixel up, and sides of unequal length. 4096 is the
    // last side allowed; the next test refuses 4097.
    const Case cases[] = {
        {"PNG", imageBytes(64, 64)},
        {"ICO", imageBytes(48, 48, "ico")},
        {"SVG", kSvg},
        {"JPEG", imageBytes(20, 10, "jpeg")},
        {"one pixel", imageBytes(1, 1)},
        {"the largest side allowed", imageBytes(4096, 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto png = Favicons::toPng(c.bytes);
        ASSERT_TRUE(png);
        EXPECT_TRUE(isStoredIcon(*png));
    }
}

TEST(FaviconsDecodingTest, RefusesNothingNonImagesTooManyBytesAndHugeImages) {
    // 512 x 512 pixels of three bytes are 786,432 bytes, and noise hardly shrinks, so the file
    // stays above the limit of 524,288. The image itself is valid, which leaves its size as the
    // reason for refusing it.
    const std::string noisy = imageBytes(512, 512, "png", true);
    ASSERT_GT(noisy.size(), Favicons::kMaxBytes) << "a valid image over the limit";
    struct Case {
        const char* name;
        std::string bytes;
    };
    // The 4097 x 1 image is a small file, so its declared side is what rules it out. The cut one
    // keeps 40 bytes: the PNG signature and header chunk take 33, so it still declares a proper
    // size but lacks its pixels.
    const Case cases[] = {
        {"no bytes", ""},
        {"not an image", "<html>no icon here</html>"},
        {"over 512 KiB", noisy},
        {"declares 4097 pixels", imageBytes(4097, 1)},
        {"cut short", imageBytes(64, 64).substr(0, 40)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Favicons::toPng(c.bytes), std::nullopt);
    }
}

TEST(FaviconsDecodingTest, DataAddressesGiveTheirBytes) {
    EXPECT_EQ(Favicons::dataBytes("data:image/png;base64," + base64("\x89PNG!")), "\x89PNG!");
    // The scheme is matched in any case, and without the base64 mark the data is percent-decoded:
    // %3C and %3E become the angle brackets.
    EXPECT_EQ(Favicons::dataBytes("DATA:image/svg+xml,%3Csvg%3E"), "<svg>");
    EXPECT_EQ(Favicons::dataBytes("data:no-comma"), std::nullopt);
    EXPECT_EQ(Favicons::dataBytes("https://a.test/x.png"), std::nullopt);
}

class FaviconsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(initGtk()) << "no display: run under xvfb-run";
        openContentRuleGate();
        web = BrowserWebView::create(zezezir::WebConfiguration());
        icons = std::make_unique<Favicons>(folder.path() / "icons");
        // Collects a host for each stored icon. Tests wait on this list, so its length tells how
        // many times an icon was stored.
        changed =
            icons->changed().connect([this](const std::string& key) { stored.push_back(key); });
    }

    // The handler writes to stored, which is declared after icons and so destroyed before it.
    // Disconnecting first keeps a late signal from reaching a list that is gone.
    void TearDown() override { changed.disconnect(); }

    // Serves a page whose head holds `links` and loads it.
    void showPage(const std::string& links, const std::string& path = "/page.html") {
        server.setRoute(path, Route::text("<html><head><title>Icons</title>" + links +
                                              "</head><body>page</body></html>",
                                          "text/html"));
        // Made before the load starts, so that a quick load can't finish unseen.
        LoadWatcher watcher(web->view());
        webkit_web_view_load_uri(web->view(), server.url(path).c_str());
        ASSERT_TRUE(watcher.waitForLoads());
    }

    void serveImage(const std::string& path, const std::string& bytes, const char* type) {
        server.setRoute(path, Route::text(bytes, type));
    }

    // A cache of its own over the same folder whose fetches are bounded by `timing`.
    void useTiming(zezezir::IconFetches::Timing timing) {
        // The new cache has its own signal, so the old connection is dropped and the handler
        // connected again. Call this before pageLoaded(): a fetch begun by the old cache does not
        // carry over.
        changed.disconnect();
        icons = std::make_unique<Favicons>(folder.path() / "icons", timing);
        changed =
            icons->changed().connect([this](const std::string& key) { stored.push_back(key); });
    }

    std::filesystem::path file() const { return icons->fileOf("127.0.0.1"); }
    // True once no fetch is under way, whether it succeeded or failed, so callers still have to
    // check the outcome.
    bool waitUntilSettled() {
        return runUntil([&] { return !icons->isLoading("127.0.0.1"); });
    }

    // Declared first and so destroyed last: the folder and the server are still there when the
    // cache and the web view end.
    TempDir folder{"zezezir-favicons"};
    TestHttpServer server;
    std::shared_ptr<BrowserWebView> web;
    std::unique_ptr<Favicons> icons;
    std::vector<std::string> stored;
    sigc::connection changed;
};

TEST_F(FaviconsTest, PicksTheLinkNearest64AndStoresIt) {
    serveImage("/16.png", imageBytes(16, 16), "image/png");
    serveImage("/32.png", imageBytes(32, 32), "image/png");
    serveImage("/apple.png", imageBytes(180, 180), "image/png");
    // From 64, the declared sizes are 48 and 32 away, so 32 x 32 wins. The touch icon declares no
    // size, and the requests checked below show that it isn't fetched to find out.
    showPage("<link rel=icon sizes=16x16 href=/16.png>"
             "<link rel='icon' sizes='32x32' href='32.png'>"
             "<link rel=apple-touch-icon href=/apple.png>");
    icons->pageLoaded(web->view(), false);
    ASSERT_TRUE(runUntil([&] { return !stored.empty(); }));
    EXPECT_EQ(stored, std::vector<std::string>{"127.0.0.1"});
    EXPECT_EQ(server.requests("/32.png").size(), 1u) << "a relative href, resolved";
    EXPECT_TRUE(server.requests("/16.png").empty());
    EXPECT_TRUE(server.requests("/apple.png").empty());
    const auto request = server.requests("/32.png").front();
    EXPECT_EQ(request.header("User-Agent"), zezezir::UserAgent::text());
    EXPECT_EQ(request.header("Cookie"), std::nullopt);
    // The signal can come before the file is there. The result is not checked here because the
    // read that follows fails if the file never came.
    runUntil([&] { return std::filesystem::exists(file()); });
    auto png = oblet::AtomicFile::read(file());
    ASSERT_TRUE(png);
    EXPECT_TRUE(isStoredIcon(*png));
    auto texture = icons->image("127.0.0.1");
    ASSERT_TRUE(texture);
    EXPECT_EQ(gdk_texture_get_width(texture.get()), 32);

    // Another cache over the same folder reads the file.
    Favicons again(folder.path() / "icons");
    // This cache has fetched nothing, so its icon can only come from the file. A host without a
    // file gives none.
    EXPECT_TRUE(again.image("127.0.0.1"));
    EXPECT_FALSE(again.image("other.test"));
}

TEST_F(FaviconsTest, AMaskIconAloneFallsBackToTheOriginsFaviconIco) {
    serveImage("/favicon.ico", imageBytes(48, 48, "ico"), "image/x-icon");
    serveImage("/mask.svg", kSvg, "image/svg+xml");
    // A mask icon is no candidate, although it is the page's one link and its image could be
    // decoded. The cache has to go on as if the page had named no icon.
    showPage("<link rel=mask-icon href=/mask.svg>");
    icons->pageLoaded(web->view(), false);
    ASSERT_TRUE(runUntil([&] { return !stored.empty(); }));
    EXPECT_EQ(server.requests("/favicon.ico").size(), 1u);
    EXPECT_TRUE(server.requests("/mask.svg").empty());
}

TEST_F(FaviconsTest, EachFormatAndDataAddressIsStoredAs32PixelFile) {
    struct Case {
        const char* name;
        std::string href;
    };
    serveImage("/i.ico", imageBytes(64, 64, "ico"), "image/x-icon");
    serveImage("/i.png", imageBytes(100, 50), "image/png");
    serveImage("/i.svg", kSvg, "image/svg+xml");
    const Case cases[] = {
        {"ICO", "/i.ico"},
        {"PNG", "/i.png"},
        {"SVG", "/i.svg"},
        {"data", "data:image/png;base64," + base64(imageBytes(8, 8))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one host, and a fresh icon from the case before would keep pageLoaded()
        // from fetching the next.
        icons->clear();
        // Otherwise the wait below would end at once on the entry of the previous case.
        stored.clear();
        showPage("<link rel=icon href='" + c.href + "'>");
        icons->pageLoaded(web->view(), false);
        ASSERT_TRUE(runUntil([&] { return !stored.empty(); }));
        ASSERT_TRUE(runUntil([&] { return std::filesystem::exists(file()); }));
        auto png = oblet::AtomicFile::read(file());
        ASSERT_TRUE(png);
        EXPECT_TRUE(isStoredIcon(*png));
    }
}

TEST_F(FaviconsTest, RefusedAnswersLeaveNoIcon) {
    Route missing = Route::text("gone", "text/plain");
    missing.failure = StatusFault{404};
    server.setRoute("/missing.png", missing);
    serveImage("/big.png", imageBytes(512, 512, "png", true), "image/png");
    serveImage("/huge.png", imageBytes(4097, 1), "image/png");
    // Three ways to be refused: by status, by file size and by the declared side. They share a
    // host, so this also shows that one refusal doesn't block the next attempt.
    for (const char* href : {"/missing.png", "/big.png", "/huge.png"}) {
        SCOPED_TRACE(href);
        showPage(std::string("<link rel=icon href=") + href + ">");
        icons->pageLoaded(web->view(), false);
        // Waits for the request first. Without it, the empty list below could just mean that
        // nothing had been tried yet.
        ASSERT_TRUE(runUntil([&] { return server.requests(href).size() == 1; }));
        ASSERT_TRUE(waitUntilSettled());
        EXPECT_TRUE(stored.empty());
        EXPECT_FALSE(icons->image("127.0.0.1"));
        EXPECT_FALSE(std::filesystem::exists(file()));
    }
}

TEST_F(FaviconsTest, PrivatePagesKeepIconsInMemoryOnly) {
    serveImage("/i.png", imageBytes(32, 32), "image/png");
    showPage("<link rel=icon href=/i.png>");
    icons->pageLoaded(web->view(), true);
    ASSERT_TRUE(runUntil([&] { return stored.size() == 1; }));
    EXPECT_TRUE(icons->image("127.0.0.1")) << "shown";
    // The icon in memory is enough for a private page. isLoading() can be asked right away because
    // a fetch would show there as soon as the call returns.
    icons->pageLoaded(web->view(), true);
    EXPECT_FALSE(icons->isLoading("127.0.0.1")) << "a private window keeps what it has";
    // Something that must not happen can't be waited for, so a wrong write gets this long to show
    // up.
    runFor(std::chrono::milliseconds(300));
    EXPECT_FALSE(std::filesystem::exists(file())) << "but writes nothing";

    // For a normal page the icon in memory is not enough, as there is no file behind it, so it is
    // fetched and stored a second time.
    icons->pageLoaded(web->view(), false);
    ASSERT_TRUE(runUntil([&] { return stored.size() == 2; })) << "a normal window fetches again";
    EXPECT_EQ(server.requests("/i.png").size(), 2u);
    EXPECT_TRUE(runUntil([&] { return std::filesystem::exists(file()); }));
    icons->pageLoaded(web->view(), false);
    EXPECT_FALSE(icons->isLoading("127.0.0.1")) << "a fresh file: nothing to fetch";
}

TEST_F(FaviconsTest, TwoLoadsOfAHostStartOneFetch) {
    serveImage("/i.png", imageBytes(32, 32), "image/png");
    showPage("<link rel=icon href=/i.png>");
    icons->pageLoaded(web->view(), false);
    // The main loop doesn't run between the two calls, so the first fetch is still under way when
    // the second one asks.
    icons->pageLoaded(web->view(), false);
    ASSERT_TRUE(runUntil([&] { return !stored.empty(); }));
    // Lets any further fetch end before the requests are counted.
    ASSERT_TRUE(waitUntilSettled());
    EXPECT_EQ(server.requests("/i.png").size(), 1u);
}

TEST_F(FaviconsTest, AnIconOnItsWayHoldsBackNoOtherHostsIconAndNeverTheCachesEnd) {
    // Its fetch never ends by itself here: a cache that waited for it would wait for good.
    useTiming(zezezir::IconFetches::Timing{.silence = 3600, .deadline = 3600});
    // An icon on 127.0.0.1 whose body is held until its client leaves.
    Route held = Route::text(imageBytes(32, 32), "image/png");
    // The server stops after ten bytes of the body, which leaves the fetch begun but unfinished.
    held.gate = Gate{.afterBodyBytes = 10};
    server.setRoute("/held.png", held);
    showPage("<link rel=icon href=/held.png>");
    icons->pageLoaded(web->view(), false);
    ASSERT_TRUE(runUntil([&] { return server.stats("/held.png").heldNow == 1; }));

    // Another host ("localhost"), another server, with an icon that comes at once.
    TestHttpServer other;
    other.setRoute("/i.png", Route::text(imageBytes(32, 32), "image/png"));
    other.setRoute("/page.html", Route::text("<html><head><title>Other</title>"
                                             "<link rel=icon href=/i.png></head></html>",
                                             "text/html"));
    auto second = BrowserWebView::create(zezezir::WebConfiguration());
    LoadWatcher loads(second->view());
    const std::string page = "http://localhost:" + std::to_string(other.port()) + "/page.html";
    webkit_web_view_load_uri(second->view(), page.c_str());
    ASSERT_TRUE(loads.waitForLoads());
    icons->pageLoaded(second->view(), false);
    EXPECT_TRUE(runUntil([&] {
        return std::count(stored.begin(), stored.end(), "localhost") == 1;
    })) << "the other host's icon does not wait for the held one";
    EXPECT_TRUE(icons->image("localhost"));
    EXPECT_TRUE(icons->isLoading("127.0.0.1")) << "the held icon is still on its way";
    EXPECT_EQ(server.stats("/held.png").heldNow, 1);

    // The cache ends (as at exit) with the icon in flight: nothing waits for it, and its
    // transfer ends with it.
    {
        // Destroying the cache blocks this thread, so runUntil() couldn't notice a hang; the
        // watchdog can. Its scope covers nothing but the reset.
        Watchdog watchdog("ending the icon cache");
        icons.reset();
    }
    // The client has to leave while the gate is still shut, which proves that the transfer was
    // ended and not left to run. From here on icons is null, so file() and waitUntilSettled() must
    // not be called.
    EXPECT_TRUE(
        server.waitFor("/held.png", [](const RouteStats& s) { return s.leftWhileHeld == 1; }));
    EXPECT_EQ(server.stats("/held.png").requests, 1);
}

// An icon file's time is a stored date like any other: one far off either way must
// neither overflow its age nor keep the icon from ever being fetched again.
TEST_F(FaviconsTest, AnIconFileDatedFarOffIsFetchedAgain) {
    // A tmpfs keeps any file time; ext4 stops at 1901.
    TmpfsMounts tmpfs;
    const auto far = folder.path() / "far";
    if (auto refused = tmpfs.mount(far, "size=1m")) {
        GTEST_SKIP() << skipOutsideCi("no tmpfs can be mounted here", *refused);
    }
    serveImage("/i.png", imageBytes(32, 32), "image/png");
    showPage("<link rel=icon href=/i.png>");
    const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    constexpr std::int64_t kDay = 86400;
    // An icon stays fresh with a file time one day off either way and is fetched again at eight.
    // The last two rows test the arithmetic: in nanoseconds since 1970 they are about -1.48e19 and
    // 1.04e19, and a signed 64-bit number ends near 9.22e18.
    const struct {
        const char* name;
        std::int64_t modified; // seconds since 1970
        bool fetched;
    } cases[] = {
        {"a day old", now - kDay, false},
        {"eight days old", now - 8 * kDay, true},
        {"a day ahead of the clock", now + kDay, false},
        {"eight days ahead", now + 8 * kDay, true},
        {"in 1500", -14'831'769'600, true},
        {"in 2300", 10'413'792'000, true},
    };
    const auto png = Favicons::toPng(imageBytes(32, 32));
    ASSERT_TRUE(png);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new cache for each case has nothing in memory, so the date of the file alone decides.
        Favicons cache(far);
        const auto file = cache.fileOf("127.0.0.1");
        ASSERT_TRUE(oblet::AtomicFile::write(file, *png));
        // Sets both the access and the modification time, and after the write, which would have
        // set them to now.
        const timespec times[2] = {{c.modified, 0}, {c.modified, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
        cache.pageLoaded(web->view(), false);
        // Asked before the main loop runs again, so a quick fetch can't have ended yet.
        EXPECT_EQ(cache.isLoading("127.0.0.1"), c.fetched);
        // Lets the fetch end before this cache goes and the next case writes the same file.
        EXPECT_TRUE(runUntil([&] { return !cache.isLoading("127.0.0.1"); }));
    }
}

TEST_F(FaviconsTest, ClearEmptiesTheFolderAndDropsAFetchUnderWay) {
    serveImage("/i.png", imageBytes(32, 32), "image/png");
    showPage("<link rel=icon href=/i.png>");
    icons->pageLoaded(web->view(), false);
    ASSERT_TRUE(runUntil([&] { return !stored.empty(); }));
    ASSERT_TRUE(runUntil([&] { return std::filesystem::exists(file()); }));

    icons->clear();
    // clear() empties the folder but leaves it in place.
    EXPECT_TRUE(std::filesystem::is_directory(icons->folder()));
    EXPECT_TRUE(std::filesystem::is_empty(icons->folder()));
    EXPECT_FALSE(icons->image("127.0.0.1"));

    // An icon held on its way: clear() comes while its body is still arriving, then the
    // body arrives whole.
    const std::string bytes = imageBytes(40, 40);
    Route held = Route::text(bytes, "image/png");
    // The body has to be longer than these 100 bytes, or there would be nothing left to hold back.
    held.gate = Gate{.afterBodyBytes = 100};
    server.setRoute("/held.png", held);
    showPage("<link rel=icon href=/held.png>", "/held.html");
    stored.clear();
    icons->pageLoaded(web->view(), false);
    ASSERT_TRUE(runUntil([&] { return server.stats("/held.png").heldNow == 1; }));
    // Comes between the held body and the opened gate: the fetch began before the clearing and
    // ends after it, so its result belongs to what was cleared.
    icons->clear();
    server.openGate("/held.png");
    ASSERT_TRUE(waitUntilSettled());
    // Shows that the missing icon is not due to a broken transfer: all bytes were sent, and the
    // cache dropped them.
    EXPECT_EQ(server.stats("/held.png").bodyBytesSent, bytes.size()) << "the icon came whole";
    // Gives a late store or write time to appear before the checks that nothing came.
    runFor(std::chrono::milliseconds(200));
    EXPECT_TRUE(stored.empty()) << "the fetch finished but stored nothing";
    EXPECT_FALSE(icons->image("127.0.0.1"));
    EXPECT_TRUE(std::filesystem::is_empty(icons->folder()));
}

} // namespace
