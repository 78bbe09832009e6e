/*
 * Checks what a profile gives its pages: the user agent, the network session, the content manager
 * and the ad-block rules. ProfilePageTest loads real pages from a local server into a view on
 * screen, while the ProfileTest cases need only configurations and profile objects. Preferences,
 * the cached private profile and the ad-block choices are shared by the whole process, so tests
 * that change them put them back or discard them before they end.
 */
#include "ZezezIR/profile/Profile.h"
#include "ObletCore/library/Prefs.h"
#include "ZezezIR/adblock/AdBlock.h"
#include "ZezezIR/adblock/SiteChoices.h"
#include "ZezezIR/downloads/DownloadManager.h"
#include "ZezezIR/media/AddLinksPanel.h"
#include "ZezezIR/media/MediaRequests.h"
#include "ZezezIR/profile/UserAgent.h"
#include "ZezezIR/tabs/Favicons.h"
#include "ZezezIR/window/BrowserWebView.h"
#include "tests/ZezezIR/AppTestEnvironment.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/gui/GuiTest.h"

#include <gtest/gtest.h>
#include <gtkmm/window.h>
#include <webkit/webkit.h>

#include <cmath>
#include <cstdint>
#include <sys/utsname.h>

namespace {

using namespace oblet::test;
using oblet::Prefs;
using zezezir::AdBlock;
using zezezir::BrowserWebView;
using zezezir::GRef;
using zezezir::Profile;

// Moves on by one character after each match, so overlapping matches count too: "aa" is found
// twice in "aaa".
std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// A WAV file of a 440 Hz tone: 16-bit mono PCM at 8 kHz, `seconds` long.
std::string toneWav(int seconds) {
    const std::uint32_t rate = 8000;
    const std::uint32_t samples = rate * std::uint32_t(seconds);
    std::string wav;
    // Writes the lowest byte first, as WAV requires: put(16, 4) appends 10 00 00 00 in hex.
    auto put = [&wav](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            wav.push_back(char((value >> (8 * i)) & 0xff));
        }
    };
    wav += "RIFF";
    // The size of all that follows this field: 36 bytes of remaining header plus two bytes per
    // sample. Two seconds are 16000 samples, so 32036.
    put(36 + samples * 2, 4);
    wav += "WAVEfmt ";
    put(16, 4);       // format chunk size
    put(1, 2);        // PCM
    put(1, 2);        // one channel
    put(rate, 4);     // samples per second
    put(rate * 2, 4); // bytes per second
    put(2, 2);        // bytes per frame
    put(16, 2);       // bits per sample
    wav += "data";
    put(samples * 2, 4);
    for (std::uint32_t i = 0; i < samples; ++i) {
        // The peak of 8000 is about a quarter of the 16-bit range, so no sample overflows the
        // conversion below.
        const double level = 8000 * std::sin(2 * M_PI * 440 * i / rate);
        // Going through int16_t gives negative levels their two's complement form: -2 is written
        // as fe ff.
        put(std::uint32_t(std::int16_t(level)) & 0xffff, 2);
    }
    return wav;
}

// A page of the profile in a window on screen.
class ProfilePageTest : public ::testing::Test {
protected:
    // When an assertion fails here, GoogleTest skips the test body but still runs TearDown(),
    // which copes with pointers that are still null.
    void SetUp() override {
        ASSERT_TRUE(initGtk()) << "no display: run under xvfb-run";
        web = BrowserWebView::create(Profile::normal()->makeConfiguration());
        window = std::make_unique<Gtk::Window>(); // once GTK is up
        window->set_child(*Glib::wrap(web->widget()));
        window->set_default_size(400, 300);
        window->present();
    }
    // The window goes before the web view whose widget it shows, the reverse of the order in which
    // they were made.
    void TearDown() override {
        window.reset();
        web.reset();
    }

    bool load(const std::string& path) {
        // Made before the load starts, so that it is already watching when the first load event
        // comes.
        LoadWatcher loads(web->view());
        webkit_web_view_load_uri(web->view(), server.url(path).c_str());
        return loads.waitForLoads() && loads.error().empty();
    }
    std::string title() const {
        // WebKit returns null while a page has no title, and a std::string can't be built from
        // null.
        const char* text = webkit_web_view_get_title(web->view());
        return text ? text : "";
    }

    TestHttpServer server;
    std::shared_ptr<BrowserWebView> web;
    std::unique_ptr<Gtk::Window> window;
};

TEST_F(ProfilePageTest, PagesSeeOneUserAgentEndingInOurVersionPair) {
    // The reply is the User-Agent header the server received, so the page's text shows what went
    // over the network, to be compared with what scripts are told.
    Route echo = Route::text("", "text/plain");
    echo.echoHeader = "User-Agent";
    server.setRoute("/ua.txt", echo);
    ASSERT_TRUE(load("/ua.txt"));
    const std::string script = evaluate(web->view(), "navigator.userAgent");
    const std::string sent = evaluate(web->view(), "document.body.textContent.trim()");
    for (const std::string& agent : {script, sent}) {
        SCOPED_TRACE(agent);
        EXPECT_TRUE(agent.ends_with(std::string(") ") + zezezir::UserAgent::kVersionPair));
        // Exactly one of each: an agent text to which the version pair had been added twice would
        // still pass the ending check above.
        EXPECT_EQ(occurrences(agent, "Version/"), 1u);
        EXPECT_EQ(occurrences(agent, "Safari/"), 1u);
    }
    EXPECT_EQ(script, sent) << "the page and its requests tell the same agent";
    EXPECT_EQ(script, zezezir::UserAgent::text());
}

// Every kind of request the browser makes, each to its own path of the page's server.
TEST_F(ProfilePageTest, EveryKindOfRequestTellsThePagesOwnAgent) {
    TempDir folder("zezezir-agent");
    server.setRoute("/page.html",
                    Route::text("<html><head><title>Page</title><link rel=icon href=/icon.png>"
                                "</head><body>page</body></html>",
                                "text/html"));
    // The bodies are not a real icon or video; only the headers of the requests matter here.
    for (const char* path : {"/icon.png", "/download.bin", "/added.bin", "/clip.mp4"}) {
        server.setRoute(path, Route::text("bytes"));
    }
    server.setRoute("/list.m3u8",
                    Route::text("#EXTM3U\n#EXTINF:1,\na.ts\n#EXT-X-ENDLIST\n", "text/plain"));

    // A page of the normal profile, and the agent it tells of itself.
    ASSERT_TRUE(load("/page.html"));
    const std::string agent = evaluate(web->view(), "navigator.userAgent");
    utsname name{};
    ASSERT_EQ(uname(&name), 0);
    // The machine name comes from the running system, so on a 64-bit PC the agent must contain
    // "Linux x86_64)".
    EXPECT_NE(agent.find(std::string("Linux ") + name.machine + ")"), std::string::npos) << agent;

    // Its icon.
    zezezir::Favicons icons(folder.path() / "icons");
    icons.pageLoaded(web->view(), false);
    // A download from the page, and one added by hand.
    Prefs::shared().d().set(Prefs::kAskFileName, false);
    Prefs::shared().d().set(Prefs::kDownloadFolder, folder.path().string());
    auto& engine = zezezir::DownloadManager::shared().engine();
    engine.start();
    // This download is given its headers explicitly, from pageHeaders(); the one submitted through
    // the panel below passes only an address, so the agent has to be supplied on the way.
    oblet::DownloadEngine::NewDownload fromPage;
    fromPage.url = server.url("/download.bin");
    fromPage.fileName = "download.bin";
    fromPage.headers = zezezir::DownloadManager::pageHeaders(server.url("/page.html"));
    fromPage.folder = folder.path();
    engine.add(std::move(fromPage));
    zezezir::AddLinksPanel::submit(server.url("/added.bin"), nullptr);
    // Media reads: a size probe and a playlist.
    const auto media = zezezir::MediaFlow::headers(server.url("/page.html"));
    EXPECT_TRUE(zezezir::MediaFlow::probeSize(server.url("/clip.mp4"), media));
    EXPECT_TRUE(zezezir::MediaFlow::fetchPlaylist(server.url("/list.m3u8"), media));

    for (const char* path :
         {"/page.html", "/icon.png", "/download.bin", "/added.bin", "/clip.mp4", "/list.m3u8"}) {
        SCOPED_TRACE(path);
        // Icons and downloads are fetched in the background, so each path is waited for; without
        // this the loop below could run over an empty list and check nothing.
        EXPECT_TRUE(runUntil([&] { return !server.requests(path).empty(); }));
        // Every request for the path is checked, so a repeated or follow-up request with another
        // agent fails too.
        for (const Request& request : server.requests(path)) {
            EXPECT_EQ(request.header("User-Agent"), agent);
        }
    }
    // No assertion since the preferences were set ends the test early, so a mismatch still gets
    // here and the settings don't leak into other tests.
    Prefs::shared().d().remove(Prefs::kAskFileName);
    Prefs::shared().d().remove(Prefs::kDownloadFolder);
}

TEST_F(ProfilePageTest, MediaPlaysWithoutAClick) {
    server.setRoute("/tone.wav", Route::text(toneWav(2), "audio/wav"));
    // The page reports through its title: it starts as "waiting" and becomes "playing" on the
    // event, or "refused: " and the error's name if play() is rejected.
    server.setRoute("/play.html",
                    Route::text("<!doctype html><title>waiting</title><audio id=a "
                                "src=\"/tone.wav\"></audio><script>"
                                "const a = document.getElementById('a');"
                                "a.addEventListener('playing', () => document.title = 'playing');"
                                "a.play().catch(e => document.title = 'refused: ' + e.name);"
                                "</script>",
                                "text/html"));
    ASSERT_TRUE(load("/play.html"));
    // Waits for either outcome, so a refusal shows its reason in the comparison below instead of
    // running into a timeout.
    ASSERT_TRUE(runUntil([&] { return title() != "waiting"; }));
    EXPECT_EQ(title(), "playing");
}

TEST(ProfileTest, NormalPagesShareThePersistentSessionUnlessTheirSpaceHasAStore) {
    const auto& normal = Profile::normal();
    EXPECT_FALSE(normal->isPrivate());
    EXPECT_FALSE(webkit_network_session_is_ephemeral(normal->session()));
    EXPECT_EQ(normal->makeConfiguration().session.get(), normal->session());

    // An ephemeral session serves as the Space's store, which leaves nothing on disk. The
    // constructor function hands over a reference, so it is adopted rather than taken a second
    // time.
    auto spaceStore = GRef<WebKitNetworkSession>::adopt(webkit_network_session_new_ephemeral());
    EXPECT_EQ(normal->makeConfiguration(spaceStore.get()).session.get(), spaceStore.get());

    auto privateProfile = Profile::privateProfile();
    EXPECT_TRUE(webkit_network_session_is_ephemeral(privateProfile->session()));
    // The same store is passed as for the normal profile, but here it must be ignored.
    EXPECT_EQ(privateProfile->makeConfiguration(spaceStore.get()).session.get(),
              privateProfile->session())
        << "private pages use the private session whatever their Space";
}

// The managers differ because content rules are attached to them page by page, as the next test
// relies on; the settings object is the same for both pages.
TEST(ProfileTest, EveryPageGetsAContentManagerOfItsOwn) {
    const auto one = Profile::normal()->makeConfiguration();
    const auto two = Profile::normal()->makeConfiguration();
    ASSERT_TRUE(one.contentManager);
    EXPECT_NE(one.contentManager.get(), two.contentManager.get());
    EXPECT_EQ(one.settings.get(), two.settings.get());
}

TEST(ProfileTest, ContentRulesFollowTheAdBlockPreferenceWhenThePageIsMade) {
    auto& prefs = oblet::Prefs::shared().d();
    prefs.set(oblet::Prefs::kAdBlock, false);
    const auto off = Profile::normal()->makeConfiguration();
    prefs.set(oblet::Prefs::kAdBlock, true);
    const auto on = Profile::normal()->makeConfiguration();
    prefs.remove(oblet::Prefs::kAdBlock);
    // Checked only after the preference has changed again, so this also shows that a configuration
    // already made keeps the rules it was made with.
    EXPECT_FALSE(AdBlock::shared().isOn(off.contentManager.get()));
    EXPECT_TRUE(AdBlock::shared().isOn(on.contentManager.get()));
}

TEST(ProfileTest, DiscardingThePrivateProfileStartsAFreshOne) {
    // Held until the end: while the first profile and its session are alive, the new ones can't
    // reuse their addresses, so the inequality checks below mean something.
    auto first = Profile::privateProfile();
    EXPECT_EQ(Profile::privateProfile(), first) << "private windows share one profile";
    AdBlock::shared().privateAllowed = {"example.com"};
    Profile::discardPrivate();
    // cachedPrivate() only looks, whereas privateProfile() would make a new profile and hide
    // whether the old one was let go.
    EXPECT_FALSE(Profile::cachedPrivate());
    EXPECT_TRUE(AdBlock::shared().privateAllowed.empty());
    auto second = Profile::privateProfile();
    EXPECT_NE(second, first);
    EXPECT_NE(second->session(), first->session());
    EXPECT_TRUE(first->isPrivate()) << "a window still holding the old one keeps it working";
}

// The private windows' pop-up, redirect and ad-block choices go when the last private
// window lets the profile go, and only then: an older private profile that outlives its
// windows takes nothing of the private windows opened since.
TEST(ProfileTest, PrivateChoicesLastUntilTheLastPrivateWindowCloses) {
    using zezezir::SiteChoices;
    // This reference keeps the older profile alive past the discard, as a slow-closing window
    // would, so two private profiles exist at once.
    auto old = Profile::privateProfile();
    Profile::discardPrivate();
    auto current = Profile::privateProfile();
    SiteChoices::setPopups("pop.test", true, true);
    SiteChoices::setRedirects("away.test", true, true);
    AdBlock::shared().setAllowed("ads.test", true, true);
    // Destroys the older profile after the choices were made; its destruction must not clear them.
    old.reset();
    EXPECT_EQ(SiteChoices::privatePopups, std::set<std::string>{"pop.test"});
    EXPECT_EQ(SiteChoices::privateRedirects, std::set<std::string>{"away.test"});
    EXPECT_EQ(AdBlock::shared().privateAllowed, std::set<std::string>{"ads.test"});
    // The current profile is still held here, so it is the discard that clears the choices, not
    // the profile's destruction.
    Profile::discardPrivate();
    EXPECT_TRUE(SiteChoices::privatePopups.empty());
    EXPECT_TRUE(SiteChoices::privateRedirects.empty());
    EXPECT_TRUE(AdBlock::shared().privateAllowed.empty());
    // Asks the lookup as well as the set, so no leftover copy may still allow the site.
    EXPECT_FALSE(AdBlock::shared().isAllowed("ads.test", true));
}

TEST(ProfileTest, AllowedSitesCoverTheirSubdomainsAndPrivateChoicesOnlyPrivateWindows) {
    oblet::Prefs::shared().setAllowedSites({"example.com"});
    AdBlock::shared().privateAllowed = {"private.test"};
    EXPECT_TRUE(AdBlock::shared().isAllowed("example.com", false));
    EXPECT_TRUE(AdBlock::shared().isAllowed("WWW.Example.com", false));
    // Ends in the allowed name but with no dot before it, so a plain suffix comparison would
    // wrongly accept it.
    EXPECT_FALSE(AdBlock::shared().isAllowed("notexample.com", false));
    EXPECT_FALSE(AdBlock::shared().isAllowed("private.test", false));
    EXPECT_TRUE(AdBlock::shared().isAllowed("a.private.test", true));
    // Both lists are shared by the process and would otherwise carry over into later tests.
    oblet::Prefs::shared().setAllowedSites({});
    AdBlock::shared().privateAllowed.clear();
}

} // namespace
