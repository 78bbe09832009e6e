// A real page under Xvfb plays a video and fetches a master playlist: the videos button
// counts both, the panel lists them with their facts, and its button starts the flow.
#include "ZezezIR/media/MediaPanel.h"
#include "ObletCore/library/Prefs.h"
#include "ZezezIR/adblock/AdBlock.h"
#include "ZezezIR/downloads/DownloadDialog.h"
#include "ZezezIR/downloads/DownloadManager.h"
#include "ZezezIR/media/MediaFinder.h"
#include "ZezezIR/media/MediaFlow.h"
#include "ZezezIR/media/MediaWiring.h"
#include "ZezezIR/tabs/Tab.h"
#include "ZezezIR/window/BrowserWebView.h"
#include "ZezezIR/window/BrowserWindow.h"
#include "tests/ZezezIR/BrowserTestSupport.h"
#include "tests/ZezezIR/downloads/Widgets.h"
#include "tests/ZezezIR/media/MediaFixtures.h"
#include "tests/ZezezIR/media/MediaTestEnvironment.h"
#include "tests/support/gui/GuiTest.h"
#include "tests/support/gui/RealInput.h"

#include <gtest/gtest.h>
#include <webkit/webkit.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace oblet::test;
using zezezir::BrowserWindow;
using zezezir::MediaFinder;
using zezezir::MediaPanel;

std::vector<std::string> labelsUnder(GtkWidget* root) {
    std::vector<std::string> texts;
    findWidget(root, [&](GtkWidget* w) {
        if (GTK_IS_LABEL(w)) {
            texts.emplace_back(gtk_label_get_text(GTK_LABEL(w)));
        }
        return false;
    });
    return texts;
}

// The icon names of the images under `root`; a file image shows as "file:<name>", and one
// whose file or icon is missing as GTK's "image-missing".
std::vector<std::string> iconsUnder(GtkWidget* root) {
    std::vector<std::string> names;
    findWidget(root, [&](GtkWidget* w) {
        if (GTK_IS_IMAGE(w)) {
            auto* image = GTK_IMAGE(w);
            const char* name = gtk_image_get_storage_type(image) == GTK_IMAGE_ICON_NAME
                                   ? gtk_image_get_icon_name(image)
                                   : nullptr;
            names.emplace_back(name ? name : "<not an icon name>");
        }
        return false;
    });
    return names;
}

bool anyContains(const std::vector<std::string>& texts, const std::string& part) {
    return std::any_of(texts.begin(), texts.end(),
                       [&](const std::string& t) { return t.find(part) != std::string::npos; });
}

// A page that plays a video and fetches a master playlist, titled "Media", at /media.html.
void serveMediaPage(TestHttpServer& server) {
    server.setRoute("/media.html",
                    Route::text("<!doctype html><html><head><title>Media</title></head><body>"
                                "<video src=\"/s/clip.mp4\" muted preload=auto></video><script>"
                                "var x = new XMLHttpRequest(); x.open('GET', '/s/master.m3u8');"
                                "x.send();</script></body></html>",
                                "text/html"));
}

// The toolbar's film button, which opens the media panel.
GtkWidget* videosButton(BrowserWindow& window) {
    return findWidget(GTK_WIDGET(window.gobj()), [](GtkWidget* w) {
        const char* tip = gtk_widget_get_tooltip_text(w);
        return GTK_IS_BUTTON(w) && tip && std::string(tip).starts_with("Download videos");
    });
}

TEST(MediaPanelTest, VideosButtonCountsWhatThePageLoadedAndThePanelDownloadsIt) {
    ASSERT_TRUE(initGtk()) << "no display: run under xvfb-run";
    openContentRuleGate();
    zezezir::installMedia();
    zezezir::DownloadManager::shared().engine().start();
    TestHttpServer server;
    zezezir::test::MediaStreams::shared().serve(server);
    serveMediaPage(server);
    auto window = std::make_unique<BrowserWindow>();
    window->set_default_size(1000, 700);
    window->present();
    auto tab = window->newTab(server.url("/media.html"));
    ASSERT_TRUE(waitForTitle(tab, "Media"));
    const std::string master = server.url("/s/master.m3u8");
    const std::string clip = server.url("/s/clip.mp4");
    ASSERT_TRUE(runUntil([&] {
        const auto items = MediaFinder::shared().items(*tab);
        bool stream = false;
        bool file = false;
        for (const auto& i : items) {
            stream = stream || (i.url == master && !i.variants.empty() && i.size >= 1);
            file = file || (i.url == clip && i.size >= 1);
        }
        return items.size() == 2 && stream && file;
    })) << "the video and the playlist are found and probed";

    GtkWidget* button = videosButton(*window);
    ASSERT_TRUE(button);
    EXPECT_TRUE(gtk_widget_get_visible(button));
    EXPECT_TRUE(anyContains(labelsUnder(button), "2")) << "the button counts the items";
    EXPECT_EQ(iconsUnder(button), std::vector<std::string>{"video-x-generic-symbolic"})
        << "the button's icon is the theme's, not a missing image";

    g_signal_emit_by_name(button, "clicked");
    ASSERT_TRUE(
        runUntil([] { return MediaPanel::current() && MediaPanel::current()->get_visible(); }));
    MediaPanel& panel = *MediaPanel::current();
    ASSERT_EQ(panel.items().size(), 2u);
    const auto texts = labelsUnder(GTK_WIDGET(panel.gobj()));
    EXPECT_TRUE(anyContains(texts, "Found on this page"));
    EXPECT_TRUE(anyContains(texts, "Double-click to download"));
    EXPECT_TRUE(anyContains(texts, "Stream \u00b7 up to 360p \u00b7 0:0"));
    EXPECT_TRUE(anyContains(texts, " \u00b7 ~")) << "the stream's estimated size";
    EXPECT_TRUE(anyContains(texts, "Media.mp4")) << "a generic playlist name takes the title";
    EXPECT_TRUE(anyContains(texts, "clip.mp4"));
    std::vector<std::string> rowIcons;
    for (const std::string& name : iconsUnder(GTK_WIDGET(panel.gobj()))) {
        if (name != "folder-download-symbolic") { // the rows' download buttons
            rowIcons.push_back(name);
        }
    }
    EXPECT_EQ(rowIcons, (std::vector<std::string>(2, "video-x-generic-symbolic")))
        << "each video row shows the theme's video icon";
    runFor(std::chrono::milliseconds(300));
    if (GdkTexture* shot = snapshotWidget(GTK_WIDGET(panel.gobj()))) {
        savePng(shot, snapshotDir() / "MediaPanel.png");
        g_object_unref(shot);
    }

    oblet::Prefs::shared().d().set(oblet::Prefs::kDefaultQuality, std::string("smallest"));
    oblet::Prefs::shared().d().set(oblet::Prefs::kAskFileName, false);
    const int row = panel.items()[0].url == master ? 0 : 1;
    panel.start(row);
    const std::string small = server.url("/s/v240/index.m3u8");
    std::optional<oblet::Download> queued;
    ASSERT_TRUE(runUntil([&] {
        for (const auto& d : zezezir::DownloadManager::shared().engine().downloads()) {
            if (d.url == small) {
                queued = d;
            }
        }
        return queued.has_value();
    }));
    EXPECT_EQ(queued->fileName, "Media 240p.mp4");
    EXPECT_EQ(queued->pageUrl, server.url("/media.html"));
    EXPECT_EQ(queued->audioUrl, server.url("/s/aud/index.m3u8"));
    EXPECT_EQ(queued->headers.at("Referer"), server.url("/media.html"));
    EXPECT_FALSE(MediaPanel::current() && MediaPanel::current()->get_visible())
        << "the panel closed";
    oblet::Prefs::shared().d().remove(oblet::Prefs::kDefaultQuality);
    oblet::Prefs::shared().d().remove(oblet::Prefs::kAskFileName);

    // A new page of the tab forgets what the old one had.
    server.setRoute("/plain.html", Route::text("<title>Plain</title>", "text/html"));
    window->open(server.url("/plain.html"));
    ASSERT_TRUE(runUntil([&] { return MediaFinder::shared().items(*tab).empty(); }));
    EXPECT_FALSE(gtk_widget_get_visible(button));
}

// A link that downloads starts a load that never commits: the page stays, and so do the
// videos found on it, its film button and the count of what the rules blocked on it.
TEST(MediaPanelTest, ALinkThatDownloadsLeavesThePagesVideosAndBlockedCount) {
    ASSERT_TRUE(initGtk()) << "no display: run under xvfb-run";
    openContentRuleGate();
    zezezir::installMedia();
    auto& engine = zezezir::DownloadManager::shared().engine();
    engine.start();
    TempDir folder;
    oblet::Prefs::shared().d().set(oblet::Prefs::kDownloadFolder, folder.path().string());
    oblet::Prefs::shared().d().set(oblet::Prefs::kAskFileName, false);
    TestHttpServer server;
    zezezir::test::MediaStreams::shared().serve(server);
    Route attachment = Route::text("file body", "application/octet-stream");
    attachment.headers.push_back({"Content-Disposition", "attachment; filename=\"notes.bin\""});
    server.setRoute("/notes", attachment);
    server.setRoute("/media.html",
                    Route::text("<!doctype html><html><head><title>Media</title></head><body>"
                                "<video src=\"/s/clip.mp4\" muted preload=auto></video>"
                                "<a id=notes href=\"/notes\">notes</a></body></html>",
                                "text/html"));
    auto window = std::make_unique<BrowserWindow>();
    window->set_default_size(1000, 700);
    window->present();
    auto tab = window->newTab(server.url("/media.html"));
    ASSERT_TRUE(waitForTitle(tab, "Media"));
    const std::string clip = server.url("/s/clip.mp4");
    auto found = [&] {
        const auto items = MediaFinder::shared().items(*tab);
        return items.size() == 1 && items.front().url == clip;
    };
    ASSERT_TRUE(runUntil(found)) << "the video is found";
    GtkWidget* button = videosButton(*window);
    ASSERT_TRUE(button);
    ASSERT_TRUE(runUntil([&] { return gtk_widget_get_visible(button); }));
    tab->blockedCount = 3; // what the shield showed for the page

    evaluate(tab->web().view(), "document.getElementById('notes').click()");
    ASSERT_TRUE(runUntil([&] {
        const auto list = engine.downloads();
        return std::any_of(list.begin(), list.end(),
                           [&](const auto& d) { return d.url == server.url("/notes"); });
    })) << "the link's file went to the download manager";
    runFor(std::chrono::milliseconds(500));
    EXPECT_EQ(tab->title(), "Media");
    EXPECT_TRUE(found()) << "the page's video was forgotten";
    EXPECT_TRUE(gtk_widget_get_visible(button)) << "the film button went";
    EXPECT_EQ(tab->blockedCount, 3);
    oblet::Prefs::shared().d().remove(oblet::Prefs::kAskFileName);
    oblet::Prefs::shared().d().remove(oblet::Prefs::kDownloadFolder);
}

// The master playlist at /s/held.m3u8: its first read (the page load's) is answered at once,
// or once the test lets it go while `firstHeld`; every later one (the media flow's) once the
// test lets it go.
struct HeldPlaylist {
    explicit HeldPlaylist(TestHttpServer& server) {
        Route held;
        held.handler = [reads = reads, letGo = letGo, answered = answered,
                        firstHeld = firstHeld](const Request&) {
            const auto waitWhile = [](const std::function<bool()>& held) {
                for (int k = 0; k < 6000 && held(); ++k) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
            };
            if ((*reads)++ > 0) {
                waitWhile([&] { return !*letGo; });
                *answered = true;
            } else {
                waitWhile([&] { return firstHeld->load(); });
            }
            Response answer;
            answer.headers = {{"Content-Type", "application/vnd.apple.mpegurl"}};
            answer.body = zezezir::test::kMaster;
            return answer;
        };
        server.setRoute(path, held);
    }
    static constexpr const char* path = "/s/held.m3u8";
    // Shared with the server's thread.
    std::shared_ptr<std::atomic<int>> reads = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<bool>> letGo = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> answered = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> firstHeld = std::make_shared<std::atomic<bool>>(false);
};

// The media flow on, with the questions a playlist raises: its name, and its quality as
// `quality` says ("smallest" by default: taken without asking). Prefs restored when it goes.
class AskedPlaylists final {
public:
    explicit AskedPlaylists(const std::string& quality = "smallest") {
        zezezir::installMedia();
        zezezir::DownloadManager::shared().engine().start();
        oblet::Prefs::shared().d().set(oblet::Prefs::kDefaultQuality, quality);
        oblet::Prefs::shared().d().set(oblet::Prefs::kAskFileName, true);
    }
    ~AskedPlaylists() {
        oblet::Prefs::shared().d().remove(oblet::Prefs::kAskFileName);
        oblet::Prefs::shared().d().remove(oblet::Prefs::kDefaultQuality);
    }
    AskedPlaylists(const AskedPlaylists&) = delete;
    AskedPlaylists& operator=(const AskedPlaylists&) = delete;
};

// A page opened by a link that targets a new tab, and a page it opens by script, post their
// messages to the opener's handlers: each one's media and playing state are still its own,
// never its opener's.
TEST(MediaPanelTest, MediaOfAPageOpenedFromAnotherAreItsOwn) {
    ASSERT_TRUE(initGtk()) << "no display: run under xvfb-run";
    ASSERT_TRUE(RealInput::available()) << "needs XTest on the X display";
    openContentRuleGate();
    zezezir::installMedia();
    TestHttpServer server;
    zezezir::test::MediaStreams::shared().serve(server);
    server.setRoute("/opener.html",
                    Route::text("<!doctype html><title>Opener</title><a href='/video.html' "
                                "target=_blank style='display:block;position:absolute;left:0;"
                                "top:0;width:400px;height:200px;background:#ddd'>video</a>",
                                "text/html"));
    server.setRoute("/video.html",
                    Route::text("<!doctype html><title>Video</title><video src='/s/clip.mp4' "
                                "muted autoplay loop></video><a href='/more.html' target=_blank "
                                "style='display:block;position:absolute;left:0;top:0;"
                                "width:400px;height:200px;background:#ddd'>more</a>",
                                "text/html"));
    server.setRoute("/more.html",
                    Route::text("<!doctype html><title>More</title><script>"
                                "var x = new XMLHttpRequest(); x.open('GET', '/s/master.m3u8');"
                                "x.send();</script>",
                                "text/html"));
    auto window = std::make_unique<BrowserWindow>();
    window->set_default_size(1000, 700);
    window->present();
    auto opener = window->newTab(server.url("/opener.html"));
    ASSERT_TRUE(waitForTitle(opener, "Opener"));
    // Each page's link opens the next, by a click of the user's.
    auto follow = [&](const std::shared_ptr<zezezir::Tab>& from, const char* title) {
        GtkWidget* view = from->web().widget();
        std::shared_ptr<zezezir::Tab> opened;
        if (!runUntil([&] { return gtk_widget_get_width(view) > 400; }) || !waitForFrames(view) ||
            !RealInput::click(view, 100, 100) ||
            !runUntil([&] { return (opened = window->current()) != from; }) ||
            !waitForTitle(opened, title)) {
            return std::shared_ptr<zezezir::Tab>();
        }
        return opened;
    };
    auto video = follow(opener, "Video");
    ASSERT_TRUE(video) << "the link opened no tab";
    const std::string clip = server.url("/s/clip.mp4");
    const auto has = [&](const std::shared_ptr<zezezir::Tab>& tab, const std::string& url) {
        const auto items = MediaFinder::shared().items(*tab);
        return std::any_of(items.begin(), items.end(), [&](const auto& i) { return i.url == url; });
    };
    ASSERT_TRUE(runUntil([&] { return has(video, clip) || has(opener, clip); }))
        << "the video was never found";
    EXPECT_TRUE(has(video, clip)) << "the video is not listed under its own tab";
    EXPECT_TRUE(MediaFinder::shared().items(*opener).empty()) << "the opener lists it";
    ASSERT_TRUE(runUntil([&] {
        return !video->playingFrames.empty() || !opener->playingFrames.empty();
    })) << "the video never played";
    EXPECT_FALSE(video->playingFrames.empty()) << "its playing is not its tab's";
    EXPECT_TRUE(opener->playingFrames.empty());

    auto more = follow(video, "More");
    ASSERT_TRUE(more) << "the second link opened no tab";
    const std::string master = server.url("/s/master.m3u8");
    ASSERT_TRUE(runUntil([&] {
        return has(more, master) || has(video, master) || has(opener, master);
    })) << "the playlist was never found";
    EXPECT_TRUE(has(more, master)) << "the playlist is not listed under its own tab";
    EXPECT_FALSE(has(video, master));
    EXPECT_TRUE(MediaFinder::shared().items(*opener).empty());
}

// A playlist opened in a new tab (a link that targets one, a middle click) leaves that tab
// with nothing to show, and it closes; the questions about the playlist belong to the tab
// the user acted in. The flow's read of the playlist is held until the new tab has gone.
TEST(MediaPanelTest, APlaylistOpenedInANewTabAsksInTheTabTheUserActedIn) {
    ASSERT_TRUE(initGtk()) << "no display: run under xvfb-run";
    ASSERT_TRUE(RealInput::available()) << "needs XTest on the X display";
    openContentRuleGate();
    AskedPlaylists asked;
    TestHttpServer server;
    zezezir::test::MediaStreams::shared().serve(server);
    server.setRoute("/opener.html",
                    Route::text("<!doctype html><title>Opener</title><a href='/s/held.m3u8' "
                                "target=_blank style='display:block;position:absolute;left:0;"
                                "top:0;width:400px;height:200px;background:#ddd'>playlist</a>",
                                "text/html"));
    auto window = std::make_unique<BrowserWindow>();
    window->set_default_size(1000, 700);
    window->present();
    struct Row {
        const char* name;
        unsigned button;
    };
    for (const Row& row : {Row{"a link that targets a new tab", 1}, Row{"a middle click", 2}}) {
        SCOPED_TRACE(row.name);
        HeldPlaylist playlist(server);
        auto opener = window->newTab(server.url("/opener.html"));
        ASSERT_TRUE(waitForTitle(opener, "Opener"));
        GtkWidget* view = opener->web().widget();
        ASSERT_TRUE(runUntil([&] { return gtk_widget_get_width(view) > 400; }));
        ASSERT_TRUE(waitForFrames(view));
        const auto before = window->tabs().size();
        // The new tab's own read waits until the tab was seen: once answered, the tab that
        // only led to a playlist may go before the next look.
        *playlist.firstHeld = true;
        ASSERT_TRUE(RealInput::click(view, 100, 100, row.button));
        ASSERT_TRUE(runUntil([&] { return window->tabs().size() == before + 1; })) << "no new tab";
        *playlist.firstHeld = false;
        ASSERT_TRUE(runUntil([&] { return *playlist.reads >= 2; }))
            << "the flow never read the playlist";
        ASSERT_TRUE(runUntil([&] { return window->tabs().size() == before; }))
            << "the tab that only led to a playlist stays";
        *playlist.letGo = true;
        GtkWidget* dialog = nullptr;
        ASSERT_TRUE(runUntil([&] {
            return (dialog = zezezir::test::findDialog("Download file")) != nullptr;
        })) << "nothing asked about the playlist";
        gtk_window_close(GTK_WINDOW(dialog));
        ASSERT_TRUE(runUntil([] { return zezezir::test::findDialog("Download file") == nullptr; }));
    }
}

// A question about a playlist raised for a tab the user then closed never comes: the flow's
// read of the playlist is held until the tab has gone.
TEST(MediaPanelTest, APlaylistsQuestionGoesWithTheTabTheUserClosed) {
    ASSERT_TRUE(initGtk()) << "no display: run under xvfb-run";
    openContentRuleGate();
    AskedPlaylists asked;
    TestHttpServer server;
    zezezir::test::MediaStreams::shared().serve(server);
    HeldPlaylist playlist(server);
    server.setRoute("/one.html", Route::text("<!doctype html><title>One</title>", "text/html"));
    auto window = std::make_unique<BrowserWindow>();
    window->set_default_size(1000, 700);
    window->present();
    auto kept = window->newTab(server.url("/one.html"));
    auto tab = window->newTab(server.url("/one.html"));
    ASSERT_TRUE(waitForTitle(tab, "One"));
    window->load(server.url(HeldPlaylist::path), tab);
    ASSERT_TRUE(runUntil([&] { return *playlist.reads >= 2; }))
        << "the flow never read the playlist";
    window->closeTab(tab);
    // The flow holds its window until its answer has run on the main loop, after any
    // question it asks: one reference fewer says that the flow ended.
    ASSERT_TRUE(waitForFrames(GTK_WIDGET(window->gobj())));
    const guint held = G_OBJECT(window->gobj())->ref_count;
    *playlist.letGo = true;
    ASSERT_TRUE(runUntil([&] { return G_OBJECT(window->gobj())->ref_count < held; }))
        << "the flow never ended";
    EXPECT_EQ(zezezir::test::findDialog("Download file"), nullptr)
        << "the closed tab's question came";
}

// A question the panel raised about one of a tab's videos goes when that tab closes, at
// each step of its flow: the quality sheet, the name question after a quality, a file's
// name question. The tab's page and its headers went with it.
TEST(MediaPanelTest, ThePanelsQuestionsGoWithTheirTab) {
    ASSERT_TRUE(initGtk()) << "no display: run under xvfb-run";
    openContentRuleGate();
    AskedPlaylists asked("ask");
    TestHttpServer server;
    zezezir::test::MediaStreams::shared().serve(server);
    serveMediaPage(server);
    server.setRoute("/one.html", Route::text("<!doctype html><title>One</title>", "text/html"));
    const std::string master = server.url("/s/master.m3u8");
    struct Case {
        const char* step;
        const char* row;    // the address of the panel's row started
        bool pickQuality;   // the quality sheet answered first
        const char* asking; // the question left up when the tab closes
    };
    const Case cases[] = {
        {"the quality sheet", "/s/master.m3u8", false, zezezir::MediaFlow::kChooseQuality},
        {"the name after a quality", "/s/master.m3u8", true, zezezir::DownloadDialog::kTitle},
        {"a file's name", "/s/clip.mp4", false, zezezir::DownloadDialog::kTitle},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        auto window = std::make_unique<BrowserWindow>();
        window->set_default_size(1000, 700);
        window->present();
        window->newTab(server.url("/one.html")); // kept: the window stays when the tab goes
        auto tab = window->newTab(server.url("/media.html"));
        ASSERT_TRUE(waitForTitle(tab, "Media"));
        ASSERT_TRUE(runUntil([&] {
            const auto items = MediaFinder::shared().items(*tab);
            return items.size() == 2 && std::all_of(items.begin(), items.end(), [&](const auto& i) {
                       return i.size >= 1 && (i.url != master || i.variants.size() >= 2);
                   });
        })) << "the video and the playlist are found and probed";
        GtkWidget* button = videosButton(*window);
        ASSERT_TRUE(button);
        g_signal_emit_by_name(button, "clicked");
        ASSERT_TRUE(
            runUntil([] { return MediaPanel::current() && MediaPanel::current()->get_visible(); }));
        MediaPanel& panel = *MediaPanel::current();
        const int row = panel.items()[0].url == server.url(c.row) ? 0 : 1;
        ASSERT_EQ(panel.items()[static_cast<std::size_t>(row)].url, server.url(c.row));
        panel.start(row);
        if (c.pickQuality) {
            GtkWidget* sheet = nullptr;
            ASSERT_TRUE(runUntil([&] {
                return (sheet = zezezir::test::findDialog(zezezir::MediaFlow::kChooseQuality)) !=
                       nullptr;
            })) << "no quality sheet";
            gtk_dialog_response(GTK_DIALOG(sheet), 0);
        }
        ASSERT_TRUE(runUntil([&] { return zezezir::test::findDialog(c.asking) != nullptr; }))
            << "the panel asked nothing";
        // A tab's close answers its sheets before it returns.
        window->closeTab(tab);
        ASSERT_EQ(zezezir::test::findDialog(c.asking), nullptr)
            << "the question stayed after its tab closed";
        EXPECT_EQ(window->tabs().size(), 1u);
    }
}

} // namespace
