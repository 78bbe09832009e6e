// The media requests, probes and download flow against our test server with real
// streams made by ffmpeg; the saved files are checked with ffprobe.
#include "ZezezIR/media/MediaFlow.h"
#include "ObletCore/library/Prefs.h"
#include "ZezezIR/downloads/DownloadManager.h"
#include "ZezezIR/media/AddLinksPanel.h"
#include "ZezezIR/media/MediaFinder.h"
#include "ZezezIR/media/MediaWorkers.h"
#include "ZezezIR/profile/UserAgent.h"
#include "ZezezIR/tabs/Tab.h"
#include "tests/ZezezIR/media/MediaFixtures.h"
#include "tests/ZezezIR/media/MediaTestEnvironment.h"
#include "tests/support/SilentHost.h"
#include "tests/support/Watchdog.h"
#include "tests/support/gui/GuiTest.h"
#include "tests/support/lookup/HangingLookup.h"

#include <gdkmm/clipboard.h>
#include <gdkmm/display.h>
#include <gtest/gtest.h>
#include <gtkmm/dropdown.h>
#include <gtkmm/messagedialog.h>
#include <gtkmm/stringlist.h>
#include <gtkmm/textview.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <iterator>
#include <latch>

namespace {

using namespace oblet::test;
using zezezir::MediaFinder;
namespace MediaFlow = zezezir::MediaFlow;

// The server is new for each test, but the preferences and the download queue last for the whole
// process, and nothing here empties the queue. Tests therefore find a download by its address or
// compare the queue's size with a count taken earlier.
class MediaFlowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(initGtk()) << "no display: run under xvfb-run";
        // The first test to get here has ffmpeg make the streams; later ones only add the routes
        // to their own server.
        zezezir::test::MediaStreams::shared().serve(server);
        // With this off, a download is queued without a file name dialog that a test would have to
        // answer.
        oblet::Prefs::shared().d().set(oblet::Prefs::kAskFileName, false);
        zezezir::DownloadManager::shared().engine().start();
    }
    void TearDown() override {
        oblet::Prefs::shared().d().remove(oblet::Prefs::kAskFileName);
        // Several tests choose a quality. Removing the key returns the next test to the default,
        // whatever value was set.
        oblet::Prefs::shared().d().remove(oblet::Prefs::kDefaultQuality);
        closeDialogs();
    }

    // Open message dialogs whose message is `text`.
    static std::vector<Gtk::MessageDialog*> dialogs(const std::string& text) {
        std::vector<Gtk::MessageDialog*> found;
        for (Gtk::Window* window : Gtk::Window::list_toplevels()) {
            auto* dialog = dynamic_cast<Gtk::MessageDialog*>(window);
            // Hidden dialogs are passed over, so one that has been dismissed no longer counts even
            // if GTK still lists it.
            if (dialog && dialog->get_visible() &&
                dialog->property_text().get_value().raw() == text) {
                found.push_back(dialog);
            }
        }
        return found;
    }
    static void closeDialogs() {
        for (Gtk::Window* window : Gtk::Window::list_toplevels()) {
            if (auto* dialog = dynamic_cast<Gtk::MessageDialog*>(window);
                dialog && dialog->get_visible()) {
                // Answers each open dialog as if its window had been closed. The short run of the
                // loop afterwards lets the handlers finish before the caller looks at the result.
                dialog->response(Gtk::ResponseType::DELETE_EVENT);
            }
        }
        runFor(std::chrono::milliseconds(50));
    }
    // Counts each entry in the engine's list whatever its status, so only the difference between
    // two calls means anything.
    static std::size_t queued() {
        return zezezir::DownloadManager::shared().engine().downloads().size();
    }

    TestHttpServer server;
};

// The probe asks for a single byte and reads the total from the answer's head. The cases differ in
// what the server sends back: a range with a total, a range without one, or the whole body.
TEST_F(MediaFlowTest, SizeProbeReadsTheHeadAndEndsTheTransferThere) {
    // Shifting 50 left by 20 bits gives 52,428,800 bytes, large enough for a probe that read the
    // body to be noticed.
    constexpr std::uint64_t kBig = 50ull << 20;
    Route big = Route::pattern(kBig);
    // The server ignores the range and sends the full body, so the probe itself has to stop
    // reading.
    big.ranges = RangeMode::Ignored;
    server.setRoute("/big.bin", big);
    server.setRoute("/range", Route{.handler = [](const Request&) {
                        return Response{206, {{"Content-Range", "bytes 0-0/12345"}}, "x"};
                    }});
    server.setRoute("/star", Route{.handler = [](const Request&) {
                        return Response{206, {{"Content-Range", "bytes 0-0/*"}}, "x"};
                    }});
    Route whole = Route::text(std::string(500, 'a'), "video/mp4");
    whole.ranges = RangeMode::Ignored;
    server.setRoute("/whole", whole);
    server.setRoute("/list", Route::text("#EXTM3U\n", "application/vnd.apple.mpegurl"));
    // "/range" has its total after the slash, 12345. "/star" gives "*" there, so the size is
    // unknown, written -1. "/whole" ignores the range and its 500 byte length counts. "/list" is
    // the 8 bytes of "#EXTM3U" and its newline, recognised as a playlist.
    struct Case {
        const char* path;
        std::int64_t size;
        bool playlist;
    } cases[] = {
        {"/range", 12345, false},
        {"/star", -1, false},
        {"/whole", 500, false},
        {"/list", 8, true},
        {"/big.bin", std::int64_t(kBig), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto answer =
            MediaFlow::probeSize(server.url(c.path), MediaFlow::headers("https://p.test/"));
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->size, c.size);
        EXPECT_EQ(answer->isPlaylist, c.playlist);
        // The last request for the path is the probe's own. It must carry the page as referrer and
        // the browser's user agent, but no cookie.
        const auto request = server.requests(c.path).back();
        EXPECT_EQ(request.header("Range"), "bytes=0-0");
        EXPECT_EQ(request.header("Referer"), "https://p.test/");
        EXPECT_EQ(request.header("User-Agent"), zezezir::UserAgent::text());
        EXPECT_FALSE(request.header("Cookie"));
    }
    // The limit is half the file, not a few bytes, because the server can push data into the
    // socket buffers before it notices that the client has gone.
    EXPECT_LT(server.stats("/big.bin").bodyBytesSent, kBig / 2)
        << "the probe stopped reading once the head was in";
    // Nothing is expected to listen on port 1 of this machine, so the connection fails and the
    // result is empty.
    EXPECT_FALSE(MediaFlow::probeSize("http://127.0.0.1:1/none", {})) << "no answer: no size";
}

// Four addresses are reported for one tab: a file with a known size, a playlist known only by its
// type, a master playlist and one of its variants. The probes then fill in each item in the
// background.
TEST_F(MediaFlowTest, ProbesFillInTheItemsTheyWereStartedFor) {
    server.setRoute("/sized", Route{.handler = [](const Request&) {
                        return Response{206, {{"Content-Range", "bytes 0-0/777"}}, "x"};
                    }});
    server.setRoute("/feed", Route::text("#EXTM3U\n", "application/x-mpegURL"));
    MediaFinder finder([](std::string_view) { return false; }, MediaFinder::Probes::on);
    int changes = 0;
    finder.setChanged([&](const zezezir::Tab&) { ++changes; });
    auto tab = std::make_shared<zezezir::Tab>(nullptr);
    tab->startAsleep("https://p.test/", "");
    const std::string master = server.url("/s/master.m3u8");
    const std::string variant = server.url("/s/v240/index.m3u8");
    // The variant is reported before the master, so it stands as an item of its own until the
    // master has been read and lists it.
    for (const std::string& url : {server.url("/sized"), server.url("/feed"), variant, master}) {
        finder.report({{"url", url}}, tab);
    }
    // Looks the item up anew and returns a copy. No value means the address isn't listed, which
    // the wait below needs in order to see the variant go.
    auto item = [&](const std::string& url) -> std::optional<MediaFinder::Item> {
        for (const auto& i : finder.items(*tab)) {
            if (i.url == url) {
                return i;
            }
        }
        return std::nullopt;
    };
    ASSERT_TRUE(runUntil([&] {
        const auto sized = item(server.url("/sized"));
        const auto feed = item(server.url("/feed"));
        const auto stream = item(master);
        return sized && sized->size == 777 && feed && feed->kind == MediaFinder::Item::Kind::hls &&
               stream && !stream->variants.empty() && !item(variant);
    })) << "sizes, kinds and the master's qualities arrive; the listed variant goes";
    const auto stream = *item(master);
    ASSERT_EQ(stream.variants.size(), 2u);
    EXPECT_EQ(stream.variants[0].height, 360);
    EXPECT_EQ(stream.variants[1].height, 240);
    EXPECT_TRUE(stream.variants[0].audioURL);
    // The source is six seconds long; the margin of a second each way leaves room for how the
    // segments are cut.
    EXPECT_GT(stream.hlsDuration, 5) << "six seconds of stream";
    EXPECT_LT(stream.hlsDuration, 7);
    // 900000 is the bandwidth the master gives its first, 360 line variant, so the size shown is
    // an estimate for that quality.
    EXPECT_EQ(stream.size, MediaFlow::estimate(stream.hlsDuration, 900000));
    EXPECT_FALSE(stream.drmOrLive);
    // Four reports give four changes, and at least one more comes from the stream probes. The
    // exact number depends on how the answers arrive, so only the minimum is checked.
    EXPECT_GE(changes, 5) << "four new items and the stream probes";
    EXPECT_EQ(server.requests("/feed").size(), 1u) << "a kind learnt from the type starts no read";

    finder.forget(*tab);
    finder.report({{"url", server.url("/sized")}}, tab);
    // Read straight after the report, without running the loop. A size of 777 here could only have
    // come from the forgotten list.
    EXPECT_EQ(finder.items(*tab).front().size, -1) << "a new list starts unknown";
}

// Gives a copy of the first entry with this address. Its status does not follow the running
// download, so waits call this again on each turn.
std::optional<oblet::Download> download(const std::string& url) {
    for (const auto& d : zezezir::DownloadManager::shared().engine().downloads()) {
        if (d.url == url) {
            return d;
        }
    }
    return std::nullopt;
}

// With "smallest" set no quality sheet needs answering. The queued entry carries the address of
// the 240 line variant, not the master's, so that is the address to look for.
TEST_F(MediaFlowTest, SmallestQualityIsSavedWithItsSeparateAudio) {
    oblet::Prefs::shared().d().set(oblet::Prefs::kDefaultQuality, std::string("smallest"));
    const std::string small = server.url("/s/v240/index.m3u8");
    MediaFlow::downloadHLS(server.url("/s/master.m3u8"), MediaFlow::headers("https://p.test/"),
                           "https://p.test/", false, nullptr, std::nullopt);
    // Stops on failure as well as on success, so a failed download reports its own error below
    // instead of running out the wait.
    ASSERT_TRUE(runUntil([&] {
        const auto d = download(small);
        return d &&
               (d->status == oblet::DlStatus::completed || d->status == oblet::DlStatus::failed);
    }));
    const auto d = *download(small);
    ASSERT_EQ(d.status, oblet::DlStatus::completed) << d.error.value_or("");
    // The name joins the master playlist's name with the chosen height, while the file itself
    // comes from the variant's "index.m3u8".
    EXPECT_EQ(d.fileName, "master 240p.mp4");
    EXPECT_EQ(d.audioUrl, server.url("/s/aud/index.m3u8"));
    EXPECT_EQ(d.pageUrl, "https://p.test/");
    EXPECT_EQ(d.type, oblet::DlType::hls);
    ASSERT_TRUE(d.savedPath);
    const auto json = probe(*d.savedPath);
    ASSERT_TRUE(json.is_object());
    int height = 0;
    // The file also holds a sound stream, so the height is taken only from the stream marked as
    // video.
    for (const auto& s : json["streams"]) {
        if (s.value("codec_type", "") == "video") {
            height = s.value("height", 0);
        }
    }
    EXPECT_EQ(height, 240);
    const Probed p = probeFile(*d.savedPath);
    EXPECT_EQ(p.videoStreams, 1);
    EXPECT_EQ(p.audioStreams, 1) << "the separate rendition's sound is in the file";
    // The two start times may differ by at most the length of 1024 samples. A larger gap would
    // mean the separately loaded sound was shifted against the picture.
    EXPECT_LE(std::abs(p.videoStart - p.audioStart), 1024.0 / kSampleRate)
        << "sound and picture start together";
}

// The picture can be downloaded but its sound can't. The download must end as failed with a reason
// and without a saved file, rather than as a silent video.
TEST_F(MediaFlowTest, AQualityWhoseAudioCantBeReadFailsRatherThanSavingSilence) {
    oblet::Prefs::shared().d().set(oblet::Prefs::kDefaultQuality, std::string("best"));
    std::string deaf = zezezir::test::kMaster;
    // The 14 characters of "aud/index.m3u8" are swapped for an address with no route. The variants
    // are left alone, so only the sound is out of reach.
    deaf.replace(deaf.find("aud/index.m3u8"), 14, "aud/gone.m3u8");
    server.setRoute("/s/deaf.m3u8", Route::text(deaf, "application/vnd.apple.mpegurl"));
    MediaFlow::downloadHLS(server.url("/s/deaf.m3u8"), MediaFlow::headers(std::nullopt),
                           std::nullopt, false, nullptr, std::nullopt);
    const std::string big = server.url("/s/v360/index.m3u8");
    ASSERT_TRUE(runUntil([&] {
        const auto d = download(big);
        return d && d->audioUrl == server.url("/s/aud/gone.m3u8") &&
               (d->status == oblet::DlStatus::completed || d->status == oblet::DlStatus::failed);
    }));
    std::optional<oblet::Download> d;
    // Picked by the sound's address, which only this test uses, rather than by the video's
    // address, which an ordinary download of the same quality would share.
    for (const auto& each : zezezir::DownloadManager::shared().engine().downloads()) {
        if (each.audioUrl == server.url("/s/aud/gone.m3u8")) {
            d = each;
        }
    }
    ASSERT_TRUE(d);
    EXPECT_EQ(d->status, oblet::DlStatus::failed);
    EXPECT_FALSE(d->error.value_or("").empty()) << "the failure says why";
    EXPECT_FALSE(d->savedPath);
}

TEST_F(MediaFlowTest, AddedLinksOfAMasterPlaylistAreSavedWithTheirSound) {
    const std::string master = server.url("/s/master.m3u8");
    const std::string clip = server.url("/s/clip.mp4");
    // The text has a space before the first link and names the master twice. The lookups below use
    // the plain address, so the space must have been dropped.
    zezezir::AddLinksPanel::submit(" " + master + "\n" + clip + "\n" + master + "\n", nullptr);
    ASSERT_TRUE(runUntil([&] {
        const auto a = download(master);
        const auto b = download(clip);
        return a && b && a->status == oblet::DlStatus::completed &&
               b->status == oblet::DlStatus::completed;
    }));
    // Here the entry keeps the master's own address, unlike downloadHLS(), which queues the chosen
    // variant. The engine must still find both picture and sound from it.
    const auto stream = *download(master);
    EXPECT_EQ(stream.type, oblet::DlType::hls);
    EXPECT_EQ(stream.fileName.substr(0, 6), "master");
    EXPECT_EQ(stream.headers.size(), 1u);
    ASSERT_TRUE(stream.savedPath);
    const Probed p = probeFile(*stream.savedPath);
    EXPECT_EQ(p.videoStreams, 1);
    EXPECT_EQ(p.audioStreams, 1) << "the first quality's separate audio came along";
    EXPECT_EQ(download(clip)->fileName, "clip.mp4");
}

// Thirty links are the most one batch may hold. With 31 nothing at all is queued, not even the
// first 30.
TEST_F(MediaFlowTest, AddLinksQueuesUpToThirtyAndRefusesMore) {
    // Sets up a route for each link and returns the links one to a line, so the addresses for
    // "fit" run from "/fit0.txt" to "/fit29.txt". A separate prefix for each batch keeps the
    // refused links from being mistaken for accepted ones.
    auto links = [&](const std::string& prefix, int count) {
        std::string text;
        for (int i = 0; i < count; ++i) {
            const std::string path = "/" + prefix + std::to_string(i) + ".txt";
            server.setRoute(path, Route::text("file " + std::to_string(i)));
            text += server.url(path) + "\n";
        }
        return text;
    };
    // Taken first because the queue still holds downloads of earlier tests. The refusal must leave
    // it unchanged, so the same number also serves for the second batch.
    std::size_t before = queued();
    zezezir::AddLinksPanel::submit(links("over", 31), nullptr);
    ASSERT_TRUE(runUntil([&] { return !dialogs("Too many links").empty(); }));
    EXPECT_EQ(dialogs("Too many links").front()->property_secondary_text().get_value().raw(),
              "Add at most 30 at a time.");
    closeDialogs();
    EXPECT_EQ(queued(), before) << "the whole batch is refused";

    zezezir::AddLinksPanel::submit(links("fit", 30), nullptr);
    // Checked without running the loop: plain file links are in the queue by the time submit()
    // returns.
    EXPECT_EQ(queued(), before + 30);
    for (int i = 0; i < 30; ++i) {
        const auto d = download(server.url("/fit" + std::to_string(i) + ".txt"));
        ASSERT_TRUE(d) << i;
        EXPECT_EQ(d->fileName, "fit" + std::to_string(i) + ".txt");
        // Links typed in by hand belong to no page, are not private and are not put off for later.
        EXPECT_FALSE(d->pageUrl || d->isPrivate || d->later);
    }
}

TEST_F(MediaFlowTest, AddLinksPanelIsPrefilledFromTheClipboardAndQueuesItsOneLink) {
    server.setRoute("/one.zip", Route::text("zip bytes"));
    // Text that starts with a link is taken over whole, second line included. Text that only
    // contains a link further on leaves the panel empty.
    struct Case {
        std::string clipboard;
        std::string prefill;
    } cases[] = {
        {server.url("/one.zip") + "\nsecond line", server.url("/one.zip") + "\nsecond line"},
        {"see " + server.url("/one.zip"), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.clipboard);
        Gdk::Display::get_default()->get_clipboard()->set_text(c.clipboard);
        zezezir::AddLinksPanel::show(nullptr);
        ASSERT_TRUE(runUntil([&] { return !dialogs("Add download links").empty(); }));
        Gtk::MessageDialog* panel = dialogs("Add download links").front();
        EXPECT_EQ(panel->property_secondary_text().get_value().raw(),
                  "One link per line, up to 30.");
        GtkWidget* found =
            findWidget(GTK_WIDGET(panel->gobj()), [](GtkWidget* w) { return GTK_IS_TEXT_VIEW(w); });
        ASSERT_TRUE(found);
        // Glib::wrap gives the C++ object for the widget just found, so its buffer can be read and
        // set through gtkmm.
        auto* view = dynamic_cast<Gtk::TextView*>(Glib::wrap(found));
        EXPECT_TRUE(view->get_monospace());
        EXPECT_TRUE(view->is_focus()) << "the text view takes the typing";
        if (!c.prefill.empty()) {
            // The clipboard answers on the loop.
            EXPECT_TRUE(
                runUntil([&] { return view->get_buffer()->get_text().raw() == c.prefill; }));
        } else {
            // An empty buffer can't be waited for, since it is empty from the start. The pause
            // gives the clipboard time to answer, so a wrong prefill would show.
            runFor(std::chrono::milliseconds(200));
            EXPECT_EQ(view->get_buffer()->get_text().raw(), "");
            panel->response(1); // Cancel
            continue;
        }
        // Only the first case gets this far. The space and the tab around the link must be
        // dropped, as the download is looked up without them.
        view->get_buffer()->set_text(" " + server.url("/one.zip") + "\t");
        panel->response(0); // Download
        ASSERT_TRUE(runUntil([&] { return download(server.url("/one.zip")).has_value(); }))
            << "one link goes through the download dialog (answered at once here)";
        EXPECT_EQ(download(server.url("/one.zip"))->fileName, "one.zip");
    }
    closeDialogs();
}

// With "ask" set, the sheet must offer both heights of the master, the taller one first and
// already chosen, and cancelling must leave the queue as it was.
TEST_F(MediaFlowTest, AskListsEveryQualityWithItsEstimate) {
    oblet::Prefs::shared().d().set(oblet::Prefs::kDefaultQuality, std::string("ask"));
    const std::size_t before = queued();
    MediaFlow::downloadHLS(server.url("/s/master.m3u8"), MediaFlow::headers(std::nullopt),
                           std::nullopt, false, nullptr, std::nullopt);
    ASSERT_TRUE(runUntil([&] { return !dialogs(MediaFlow::kChooseQuality).empty(); }));
    Gtk::MessageDialog* sheet = dialogs(MediaFlow::kChooseQuality).front();
    GtkWidget* found =
        findWidget(GTK_WIDGET(sheet->gobj()), [](GtkWidget* w) { return GTK_IS_DROP_DOWN(w); });
    ASSERT_TRUE(found);
    auto* menu = dynamic_cast<Gtk::DropDown*>(Glib::wrap(found));
    auto list = std::dynamic_pointer_cast<Gtk::StringList>(menu->get_model());
    ASSERT_TRUE(list);
    ASSERT_EQ(list->get_n_items(), 2u);
    // Only the height and the start of the estimate are compared, because the number after the "~"
    // depends on the measured length of the stream.
    EXPECT_TRUE(list->get_string(0).raw().starts_with("360p  \u2014  ~")) << list->get_string(0);
    EXPECT_TRUE(list->get_string(1).raw().starts_with("240p  \u2014  ~")) << list->get_string(1);
    EXPECT_EQ(menu->get_selected(), 0u);
    // Lets the sheet finish drawing before its picture is taken. The picture is only an aid: if
    // none can be made, the test goes on.
    runFor(std::chrono::milliseconds(300));
    if (GdkTexture* shot = snapshotWidget(GTK_WIDGET(sheet->gobj()))) {
        savePng(shot, snapshotDir() / "MediaQualitySheet.png");
        g_object_unref(shot);
    }
    sheet->response(1); // Cancel
    // A download wrongly started by the cancel would need the loop to run before it appeared in
    // the queue.
    runFor(std::chrono::milliseconds(100));
    EXPECT_EQ(queued(), before) << "a cancelled sheet queues nothing";
}

// Two kinds of refusal with different messages: playlists that were read but are live or
// protected, and ones that could not be read at all.
TEST_F(MediaFlowTest, LiveProtectedAndUnreadablePlaylistsAreRefused) {
    // The 8 byte first line plus kMaxPlaylistBytes of filler puts the list 8 bytes over the limit.
    server.setRoute("/huge.m3u8",
                    Route::text("#EXTM3U\n" + std::string(MediaFlow::kMaxPlaylistBytes, '#')));
    struct Case {
        const char* path;
        const char* message;
    } cases[] = {
        {"/s/v240/live.m3u8", MediaFlow::kRefused},
        {"/s/v240/locked.m3u8", MediaFlow::kRefused},
        {"/missing.m3u8", MediaFlow::kCantRead},
        {"/huge.m3u8", MediaFlow::kCantRead},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const std::size_t before = queued();
        MediaFlow::downloadHLS(server.url(c.path), MediaFlow::headers(std::nullopt), std::nullopt,
                               false, nullptr, std::nullopt);
        ASSERT_TRUE(runUntil([&] { return !dialogs(c.message).empty(); }));
        // The next case may wait for the same message, so a dialog left open here would satisfy it
        // without any new refusal.
        closeDialogs();
        EXPECT_EQ(queued(), before);
    }
}

// Every probe thread is first tied up on a host that never answers. A playlist the user asks for
// must still be read, and forgetting the tab must end the running probes and drop the waiting
// ones.
TEST_F(MediaFlowTest, TheUsersPlaylistGoesFirstAndAForgottenTabsProbesEnd) {
    SilentHost silent;
    // Probes that only a cancel ends: none of them gives its thread back by itself.
    MediaFinder finder([](std::string_view) { return false; }, MediaFinder::Probes::on,
                       MediaFinder::ProbeTiming{.silence = 3600, .deadline = 3600});
    auto tab = std::make_shared<zezezir::Tab>(nullptr);
    tab->startAsleep("https://p.test/", "");
    // Nine probes, streams and files, all on a host that never answers.
    for (int i = 0; i < 9; ++i) {
        const std::string path = "/m" + std::to_string(i) + (i % 2 ? ".mp4" : ".m3u8");
        finder.report({{"url", silent.url(path)}}, tab);
    }
    ASSERT_EQ(finder.items(*tab).size(), 9u);
    std::vector<int> open;
    ASSERT_TRUE(runUntil([&] {
        // Connections are gathered over several turns and kept, since each must later be seen to
        // close.
        std::ranges::copy(silent.take(), std::back_inserter(open));
        return open.size() >= std::size_t(zezezir::MediaWorkers::kProbeThreads);
    })) << "every probe thread waits on the silent host";

    const std::string mine = server.url("/s/v240/index.m3u8");
    // Started only once the probe threads are known to be stuck, so it can succeed only by not
    // needing one of them.
    MediaFlow::downloadHLS(mine, MediaFlow::headers(std::nullopt), std::nullopt, false, nullptr,
                           std::nullopt);
    EXPECT_TRUE(runUntil([&] { return download(mine).has_value(); }))
        << "the user's read did not wait behind the probes";

    // Forgetting the list ends the probes under way and drops the ones still waiting.
    finder.forget(*tab);
    // Checks the closing from the host's side: the client has to hang up, not merely ignore the
    // answer.
    for (int c : open) {
        EXPECT_TRUE(SilentHost::closedByClient(c, std::chrono::seconds(60)))
            << "a forgotten list's probe still waits on its host";
    }
    // Once every probe thread runs one of these at the same time, nothing queued before
    // them is running or waiting.
    constexpr int kThreads = zezezir::MediaWorkers::kProbeThreads;
    // Each job blocks until all kThreads of them have arrived, so one thread can't run two of them
    // in turn. The latch and the counter are shared pointers because jobs may still hold them if
    // the test stops early.
    auto together = std::make_shared<std::latch>(kThreads);
    auto passed = std::make_shared<int>(0);
    for (int i = 0; i < kThreads; ++i) {
        zezezir::MediaWorkers::shared().run<bool>(
            zezezir::MediaWorkers::Lane::probe,
            [together] {
                together->arrive_and_wait();
                return true;
            },
            [passed](bool) { ++*passed; });
    }
    ASSERT_TRUE(runUntil([&] { return *passed == kThreads; }));
    // Asked last, when a waiting probe would already have had its turn and connected to the silent
    // host.
    EXPECT_TRUE(silent.take().empty()) << "no waiting probe of the forgotten list started";
}

TEST_F(MediaFlowTest, AProbesReadEndsAtItsDeadlineEvenWhileBytesTrickle) {
    // Never silent, and hours in all: only the deadline ends the read, however slow the
    // machine; a read that ignored it would still be going when the watchdog ends the test.
    const std::string playlist = "#EXTM3U\n" + std::string(400'000, '#');
    // The list is 400,008 bytes long. At 50 bytes a second it would take about 8,000 seconds, over
    // two hours, while the deadline is 0.3.
    Route trickle = Route::text(playlist, "application/x-mpegURL");
    trickle.bytesPerSecond = 50;
    server.setRoute("/trickle.m3u8", trickle);
    MediaFlow::Bounds bounds;
    bounds.deadline = 0.3;
    Watchdog watchdog("a playlist read with a deadline");
    EXPECT_FALSE(MediaFlow::fetchPlaylist(server.url("/trickle.m3u8"), {}, bounds));
    // Sending the whole list would mean that the read had run to its end.
    EXPECT_LT(server.stats("/trickle.m3u8").bodyBytesSent, playlist.size());
}

// A probe whose host name never resolves (a real getaddrinfo that blocks for good on that
// name): cancelled, or at its deadline, it ends without waiting for the lookup, and its
// thread goes on to the next probe.
TEST_F(MediaFlowTest, AProbeStuckInItsNameLookupEndsWhenCancelledOrAtItsDeadline) {
    // The two flags give four cases: a size probe and a playlist read, each ended once by
    // cancelling and once by its deadline.
    struct Case {
        const char* name;
        bool playlist;
        bool byDeadline;
    };
    for (const Case& c : {Case{"a size probe cancelled", false, false},
                          Case{"a playlist read cancelled", true, false},
                          Case{"a size probe at its deadline", false, true},
                          Case{"a playlist read at its deadline", true, true}}) {
        SCOPED_TRACE(c.name);
        // Generous: the probe ends at once or never.
        Watchdog watchdog(c.name, std::chrono::seconds(60));
        const std::string url = "http://" + std::string(HangingLookup::kHost) +
                                (c.playlist ? "/index.m3u8" : "/video.mp4");
        // Shared with the callback in the bounds, so the flag stays valid for as long as anything
        // still holds that callback.
        auto cancelled = std::make_shared<std::atomic<bool>>(false);
        MediaFlow::Bounds bounds;
        // Only one way out is open in each case: 0.3 lets the deadline end the call, while 600
        // puts it out of reach so that only the cancel can.
        bounds.deadline = c.byDeadline ? 0.3 : 600;
        bounds.cancelled = [cancelled] { return cancelled->load(); };
        // The count runs on across the cases, so each compares it with its own starting value.
        const int before = HangingLookup::count();
        std::thread canceller([&] {
            // The probe blocks the test's own thread, so the cancel has to come from another. It
            // waits until the lookup has begun; cancelling earlier could end the probe before it
            // ever got stuck. In the deadline cases the thread returns at once.
            if (!c.byDeadline && HangingLookup::waitFor(before + 1, std::chrono::seconds(60))) {
                *cancelled = true;
            }
        });
        const bool answered = c.playlist ? MediaFlow::fetchPlaylist(url, {}, bounds).has_value()
                                         : MediaFlow::probeSize(url, {}, bounds).has_value();
        // Joined before anything is checked: a std::thread destroyed while still joinable ends the
        // process.
        canceller.join();
        EXPECT_FALSE(answered);
        EXPECT_EQ(HangingLookup::count(), before + 1) << "one lookup of the probe's host";
        // Run on the same thread with default bounds, against a host given as an address the
        // server really answers on. A thread still held by the stuck lookup would never get here.
        EXPECT_TRUE(MediaFlow::probeSize(server.url("/s/v240/index.m3u8"), {}, {}))
            << "the thread's next probe, to another host";
    }
}

} // namespace
