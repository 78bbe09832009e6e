// A page's own video plays in the browser: files made by ffmpeg here, in the formats the
// web serves most (H.264 with AAC in MP4, VP9 with Opus in WebM), reach "playing" in a tab
// and their time moves on.
#include "ZezezIR/adblock/AdBlock.h"
#include "ZezezIR/tabs/Tab.h"
#include "ZezezIR/window/BrowserWebView.h"
#include "ZezezIR/window/BrowserWindow.h"
#include "tests/ObletCore/hls/HlsStreams.h"
#include "tests/ZezezIR/BrowserTestSupport.h"
#include "tests/ZezezIR/media/MediaTestEnvironment.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/gui/GuiTest.h"

#include <gtest/gtest.h>
#include <webkit/webkit.h>

#include <cstdlib>
#include <string>

namespace {

using namespace oblet::test;
using zezezir::BrowserWindow;

// The page plays its video muted (so no gesture is needed) and in a loop; `played` turns
// true at the "playing" event.
std::string videoPage(const std::string& file, const std::string& type) {
    // The script stands after the element, or querySelector would find nothing. `v` and
    // `window.played` are globals on purpose, because the test reads them later through scripts of
    // its own.
    return "<!doctype html><title>Video</title><body><video muted autoplay loop playsinline>"
           "<source src=\"/" +
           file + "\" type=\"" + type +
           "\"></video><script>var v = document.querySelector('video'); window.played = false;"
           "v.addEventListener('playing', function () { window.played = true; });</script>";
}

// Each format goes the whole way: encode, serve, open in a new tab, then poll the element until it
// plays. The rows share one window and one server, and the file's name keeps their routes apart.
TEST(PagePlaybackTest, PageVideoInMp4AndWebMPlaysAndItsTimeAdvances) {
    ASSERT_TRUE(initGtk()) << "no display: run under xvfb-run";
    openContentRuleGate();
    TempDir dir;
    TestHttpServer server;
    struct Case {
        const char* file;
        const char* type;
        std::string encode; // ffmpeg's codec arguments
    };
    // Picture and tone are generated, so no sample file is needed. Both sources are endless and
    // "-t 4" ends them. The 320x240 comes back in the last check.
    const std::string source = "-f lavfi -i testsrc=size=320x240:rate=25 "
                               "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 4 ";
    // The generated picture is RGB, and without "yuv420p" the H.264 encoder could choose a chroma
    // format that many decoders refuse. "+faststart" moves the MP4 index to the front, so playback
    // can begin before the end of the file has been read. The VP9 options trade quality for speed.
    const Case cases[] = {
        {"clip.mp4", "video/mp4",
         "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -movflags +faststart"},
        {"clip.webm", "video/webm", "-c:v libvpx-vp9 -deadline realtime -cpu-used 8 -c:a libopus"},
    };
    auto window = std::make_unique<BrowserWindow>();
    window->present();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // The clip has to be encoded before the route that serves it is made and the page is
        // opened.
        ffmpeg(source + c.encode + " " + quoted(dir.path() / c.file));
        Route file = Route::file(dir.path() / c.file);
        file.contentType = c.type;
        server.setRoute(std::string("/") + c.file, file);
        const std::string page = std::string("/") + c.file + ".html";
        server.setRoute(page, Route::text(videoPage(c.file, c.type), "text/html"));

        auto tab = window->newTab(server.url(page));
        // The title comes from the page's own markup, so it shows that the right document has
        // arrived before scripts are run in it.
        ASSERT_TRUE(waitForTitle(tab, "Video"));
        WebKitWebView* view = tab->web().view();
        // atof() gives 0 for text that is no number, so an answer without a time counts as not
        // started.
        const auto time = [&] { return std::atof(evaluate(view, "v.currentTime").c_str()); };
        // The event alone is not enough: the element must also be running without an error, with
        // its clock past 0.2 s.
        const bool playing = runUntil([&] {
            return evaluate(view, "window.played && !v.paused && !v.error") == "true" &&
                   time() > 0.2;
        });
        // The streamed details are evaluated only when the assertion fails, so the extra scripts
        // cost nothing in a passing run.
        ASSERT_TRUE(playing) << "error " << evaluate(view, "v.error ? v.error.code : 'none'")
                             << ", ready state " << evaluate(view, "v.readyState") << ", time "
                             << time() << ", network state " << evaluate(view, "v.networkState")
                             << ", can play \""
                             << evaluate(view, std::string("v.canPlayType('") + c.type + "')")
                             << "\", source \"" << evaluate(view, "v.currentSrc") << "\"";
        const double first = time();
        EXPECT_TRUE(runUntil([&] { return time() > first + 0.5; }))
            << "the time stays at " << first;
        // The element knows these dimensions from the video track, so a clip of which only the
        // sound was usable would not pass.
        EXPECT_EQ(evaluate(view, "v.videoWidth + 'x' + v.videoHeight"), "320x240");
        // The tab stays open, and a looping clip would go on decoding while the next one is
        // encoded and timed.
        evaluate(view, "v.pause()");
    }
}

} // namespace
