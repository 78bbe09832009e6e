// Navigation policy, load events, pop-ups, page panels and page scripts through real
// WebKitGTK pages of the test server, with real clicks.
#include "ObletCore/adblock/FilterLists.h"
#include "ObletCore/library/History.h"
#include "ObletCore/library/Prefs.h"
#include "ObletCore/library/Spaces.h"
#include "ZezezIR/adblock/AdBlock.h"
#include "ZezezIR/adblock/SiteChoices.h"
#include "ZezezIR/downloads/DownloadManager.h"
#include "ZezezIR/profile/PageScripts.h"
#include "ZezezIR/profile/Profile.h"
#include "ZezezIR/profile/SpaceSessions.h"
#include "ZezezIR/window/BrowserWebView.h"
#include "ZezezIR/window/BrowserWindow.h"
#include "tests/ZezezIR/AppTestEnvironment.h"
#include "tests/ZezezIR/BrowserTestSupport.h"
#include "tests/support/FreePort.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/gui/GuiTest.h"
#include "tests/support/gui/RealInput.h"

#include <gtest/gtest.h>
#include <webkit/webkit.h>

#include <dirent.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <memory>

namespace {

using namespace oblet::test;
using zezezir::AdBlock;
using zezezir::BrowserWindow;
using zezezir::DownloadManager;
using zezezir::Profile;
using zezezir::Tab;
using TabRef = std::shared_ptr<Tab>;

// Title and body go in unescaped, so callers can pass markup. The zero margin puts the body's
// first element right in the view's corner, which the clicks at (100, 100) count on.
std::string pageWith(const std::string& title, const std::string& body = "") {
    return "<!doctype html><html><head><title>" + title +
           "</title></head><body style=\"margin:0\">" + body + "</body></html>";
}

// A link that fills the top-left corner of the page, where the tests click.
std::string bigLink(const std::string& href, const std::string& extra = "") {
    // `extra` is pasted straight after the closing quote of href and so has to begin with a space,
    // as in " target=_blank". The 400 by 200 px block covers the point that clickLink presses, and
    // the id lets page scripts find the link.
    return "<a id=link href=\"" + href + "\"" + extra +
           " style=\"display:block;width:400px;height:200px;background:#3a6\">go</a>";
}

// Starts the script and returns at once; its result and any exception are dropped. Scripts that
// call alert, confirm or prompt need this, because waiting for their result would hold the test
// back before it could answer the sheet.
void run(WebKitWebView* view, const std::string& script) {
    webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
}

// Returns null if no dialog turned up before runUntil gave up, so callers assert on the result
// before using it.
GtkMessageDialog* waitForSheet() {
    GtkMessageDialog* sheet = nullptr;
    runUntil([&] { return (sheet = openMessageDialog()) != nullptr; });
    return sheet;
}

std::string sheetText(GtkMessageDialog* sheet, const char* property) {
    char* text = nullptr;
    // g_object_get hands out a fresh copy of a string property, which has to be freed here. An
    // unset property comes back as null and is read as an empty string.
    g_object_get(sheet, property, &text, nullptr);
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

// Searches depth first and returns the first GtkEntry in the tree, or null. A GtkPasswordEntry is
// not a GtkEntry, so in the sign-in sheet this finds the user name field.
GtkEntry* sheetField(GtkWidget* widget) {
    if (GTK_IS_ENTRY(widget)) {
        return GTK_ENTRY(widget);
    }
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child;
         child = gtk_widget_get_next_sibling(child)) {
        if (GtkEntry* found = sheetField(child)) {
            return found;
        }
    }
    return nullptr;
}

// Answers the sheet with its button at `index` (in the order they were added).
void answer(GtkMessageDialog* sheet, int index) {
    // The sheets number their responses from 1000 in the order their buttons were added, so index
    // 2 is sent as 1002. The short run afterwards lets the handlers act before the caller looks at
    // the result.
    gtk_dialog_response(GTK_DIALOG(sheet), 1000 + index);
    runFor(std::chrono::milliseconds(50));
}

// Clicks the sheet's button with that label.
bool press(GtkMessageDialog* sheet, const std::string& label) {
    GtkWidget* button = findWidget(GTK_WIDGET(sheet), [&](GtkWidget* widget) {
        const char* text =
            GTK_IS_BUTTON(widget) ? gtk_button_get_label(GTK_BUTTON(widget)) : nullptr;
        return text && label == text;
    });
    if (!button) {
        return false;
    }
    // Goes through the button's own signal, so the label and not its position picks the answer.
    // The sheet may be gone once the loop has run, so callers look for a new one instead of using
    // the old pointer.
    g_signal_emit_by_name(button, "clicked");
    runFor(std::chrono::milliseconds(50));
    return true;
}

// Each test gets a new fixture and so a new server with two plain pages and request counts
// starting at zero. Prefs, History, Spaces, AdBlock and DownloadManager are reached through
// shared(), though, and outlive a test, which is why tests that change a setting put it back at
// their end.
class PageEventsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(initGtk()) << "no display: run under xvfb-run";
        openContentRuleGate();
        server.setRoute("/one.html", Route::text(pageWith("Page One"), "text/html"));
        server.setRoute("/two.html", Route::text(pageWith("Page Two"), "text/html"));
    }

    // The caller owns the window and can destroy it early with reset(), as some tests do to see
    // what outlives it. The default size leaves room for the 400 px link that clickLink presses.
    std::unique_ptr<BrowserWindow>
    makeWindow(std::shared_ptr<Profile> profile = Profile::normal()) {
        auto window = std::make_unique<BrowserWindow>(std::move(profile));
        window->set_default_size(1000, 700);
        window->present();
        return window;
    }

    // Clicks the page's big link for real, once the page is laid out.
    bool clickLink(const TabRef& tab, unsigned button, unsigned modifiers) {
        GtkWidget* view = tab->web().widget();
        // The view has no useful width until GTK has laid it out, and a real click sent before
        // that would miss. Past 400 px the whole width of the link fits. The 200 ms that follow
        // give the web process time to lay out and paint, which isn't signalled here.
        if (!runUntil([&] { return gtk_widget_get_width(view) > 400; })) {
            return false;
        }
        runFor(std::chrono::milliseconds(200));
        return RealInput::click(view, 100, 100, button, modifiers);
    }

    TestHttpServer server;
};

TEST_F(PageEventsTest, LinkClickMiddleClickAndCtrlClickOpenTheRightWay) {
    ASSERT_TRUE(RealInput::available()) << "needs XTest on the X display";
    server.setRoute("/links.html",
                    Route::text(pageWith("Links", bigLink(server.url("/two.html"))), "text/html"));
    auto window = makeWindow();
    SnapshotOnFailure snapshot(GTK_WIDGET(window->gobj()), "PageEventsClicks");
    auto source = window->newTab(server.url("/links.html"));
    ASSERT_TRUE(waitForTitle(source, "Links"));

    struct Case {
        const char* name;
        unsigned button;
        unsigned modifiers;
        bool newTab;
        bool selected;
    };
    // The plain click comes last because it is the one that takes the source tab away from its
    // page; the rows before it leave the page where it was.
    const Case cases[] = {
        {"ctrl-click: background tab", 1, RealInput::Control, true, false},
        {"middle click: background tab", 2, RealInput::None, true, false},
        {"ctrl-shift-click: selected tab", 1, RealInput::Control | RealInput::Shift, true, true},
        {"plain click: same tab", 1, RealInput::None, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The clicks are real pointer input and land on whatever is shown, so the source tab has
        // to be in front again, also after a row that selected the new tab.
        window->selectTab(source);
        if (source->title() != "Links") {
            window->open(server.url("/links.html"));
            ASSERT_TRUE(waitForTitle(source, "Links"));
        }
        // A copy and not a reference: the new tab is found afterwards as the one entry of the live
        // list that is not in this one.
        const auto before = window->tabs();
        ASSERT_TRUE(clickLink(source, c.button, c.modifiers));
        if (c.newTab) {
            ASSERT_TRUE(runUntil([&] { return window->tabs().size() == before.size() + 1; }));
            TabRef opened;
            for (const auto& tab : window->tabs()) {
                if (std::find(before.begin(), before.end(), tab) == before.end()) {
                    opened = tab;
                }
            }
            ASSERT_TRUE(opened);
            EXPECT_EQ(opened->opener.lock(), source);
            EXPECT_EQ(opened->space, source->space);
            ASSERT_TRUE(waitForTitle(opened, "Page Two"));
            EXPECT_EQ(source->title(), "Links") << "the page itself stays";
            EXPECT_EQ(window->current() == opened, c.selected);
            const auto& tabs = window->tabs();
            const auto at = std::find(tabs.begin(), tabs.end(), source);
            // Checked before the next line reads the following entry, which doesn't exist if the
            // source is still the last tab.
            ASSERT_NE(at + 1, tabs.end());
            EXPECT_EQ(*(at + 1), opened) << "right after the tab it came from";
            window->closeTab(opened);
        } else {
            ASSERT_TRUE(waitForTitle(source, "Page Two"));
            EXPECT_EQ(window->tabs().size(), before.size());
            // The click stays recorded on the tab after the page it led to has been shown; loading
            // that page does not clear it.
            ASSERT_TRUE(source->lastClick);
            EXPECT_EQ(source->lastClick->href, server.url("/two.html"));
            EXPECT_TRUE(source->lastClick->visible);
        }
    }
}

// Once the rules grew since a page began loading, the window loads the page's own address
// itself when the page asks for it; a click that asks for a new tab still opens one.
TEST_F(PageEventsTest, MiddleClickAndCtrlClickOnALinkToThePageItselfOpenANewTab) {
    ASSERT_TRUE(RealInput::available()) << "needs XTest on the X display";
    server.setRoute("/self.html",
                    Route::text(pageWith("Self", bigLink(server.url("/self.html"))), "text/html"));
    auto window = makeWindow();
    auto source = window->newTab(server.url("/self.html"));
    ASSERT_TRUE(waitForTitle(source, "Self"));
    // From here the shown page counts as loaded under older rules, so a request for its own
    // address becomes the window's to make. Only in that state can the rule get in the way of a
    // click that asks for a new tab.
    AdBlock::shared().cacheSweep().rulesGrew();
    struct Case {
        const char* name;
        unsigned button;
        unsigned modifiers;
    };
    for (const Case& c :
         {Case{"ctrl-click", 1, RealInput::Control}, Case{"middle click", 2, RealInput::None}}) {
        SCOPED_TRACE(c.name);
        const auto before = window->tabs();
        // Forgets the first load of the page, so the requests counted below all come from this
        // click.
        server.clearLog();
        ASSERT_TRUE(clickLink(source, c.button, c.modifiers));
        // A new tab, or the page loaded again in its own.
        ASSERT_TRUE(runUntil([&] {
            // Waits for either outcome. If the page were loaded again in its own tab, the wait
            // would still end and the next assertion would name the failure, instead of the wait
            // running out.
            return window->tabs().size() > before.size() ||
                   (!server.requests("/self.html").empty() &&
                    !webkit_web_view_is_loading(source->web().view()));
        }));
        ASSERT_EQ(window->tabs().size(), before.size() + 1) << "no new tab";
        TabRef opened;
        for (const auto& tab : window->tabs()) {
            if (std::find(before.begin(), before.end(), tab) == before.end()) {
                opened = tab;
            }
        }
        ASSERT_TRUE(opened);
        ASSERT_TRUE(runUntil([&] {
            return opened->title() == "Self" && !webkit_web_view_is_loading(opened->web().view());
        }));
        // One request is the new tab's own load. A second one would mean that the source tab had
        // loaded the page again as well.
        EXPECT_EQ(server.requests("/self.html").size(), 1u) << "the tab loaded the page again";
        EXPECT_EQ(source->title(), "Self");
        window->closeTab(opened);
    }
}

TEST_F(PageEventsTest, ClickInsideAFrameNavigatesTheFrame) {
    ASSERT_TRUE(RealInput::available()) << "needs XTest on the X display";
    server.setRoute("/inner.html",
                    Route::text(pageWith("Inner", bigLink(server.url("/two.html"))), "text/html"));
    server.setRoute("/outer.html",
                    Route::text(pageWith("Outer", "<iframe src=\"/inner.html\" style=\"border:0;"
                                                  "width:600px;height:400px\"></iframe>"),
                                "text/html"));
    auto window = makeWindow();
    auto tab = window->newTab(server.url("/outer.html"));
    ASSERT_TRUE(waitForTitle(tab, "Outer"));
    // The outer page can have its title before the frame has any content, so the inner page's
    // request is awaited before the click.
    ASSERT_TRUE(runUntil([&] { return server.stats("/inner.html").requests == 1; }));
    // The frame sits in the page's corner without a border, so the point (100, 100) falls on the
    // link inside it. Ctrl is held on purpose: the same click on a link of the top frame would
    // open a tab.
    ASSERT_TRUE(clickLink(tab, 1, RealInput::Control));
    ASSERT_TRUE(runUntil([&] { return server.stats("/two.html").requests == 1; }));
    // A tab opened by mistake might arrive late, and its absence can only be shown by waiting a
    // little first.
    runFor(std::chrono::milliseconds(300));
    EXPECT_EQ(window->tabs().size(), 1u) << "a Ctrl-click in a frame stays in the frame";
    EXPECT_EQ(tab->title(), "Outer");
    // Both pages come from the same server, so the outer page may read the title inside its frame.
    // It shows that the click moved the frame and nothing else.
    EXPECT_EQ(evaluate(tab->web().view(), "frames[0].document.title"), "Page Two");
}

TEST_F(PageEventsTest, AttachmentAndPlaylistResponsesReachTheDownloadSide) {
    TempDir folder("page-downloads");
    oblet::Prefs::shared().d().set(oblet::Prefs::kDownloadFolder, folder.path().string());
    // With the name question off, the download starts without a dialog that somebody would have to
    // answer.
    oblet::Prefs::shared().d().set(oblet::Prefs::kAskFileName, false);
    Route attachment = Route::text("file body", "application/octet-stream");
    // Capitals on purpose: the disposition type is case-insensitive in HTTP, so this must count as
    // an attachment like the lower-case form.
    attachment.headers.push_back({"Content-Disposition", "ATTACHMENT; filename=\"report.bin\""});
    server.setRoute("/report", attachment);
    server.setRoute("/list.m3u8",
                    Route::text("#EXTM3U\n#EXT-X-ENDLIST\n", "application/vnd.apple.mpegurl"));
    std::vector<std::string> playlists;
    DownloadManager::shared().setPlaylistHandler(
        [&](const DownloadManager::PageDownload& offer, std::map<std::string, std::string>) {
            playlists.push_back(offer.url);
        });

    auto window = makeWindow();
    auto tab = window->newTab(server.url("/one.html"));
    ASSERT_TRUE(waitForTitle(tab, "Page One"));
    window->open(server.url("/report"));
    auto offered = [&] {
        for (const auto& d : DownloadManager::shared().engine().downloads()) {
            if (d.url == server.url("/report")) {
                return true;
            }
        }
        return false;
    };
    ASSERT_TRUE(runUntil(offered)) << "the attachment went to the download manager";
    runFor(std::chrono::milliseconds(300));
    EXPECT_EQ(tab->url(), server.url("/one.html")) << "the page stays";
    EXPECT_EQ(tab->title(), "Page One");

    window->open(server.url("/list.m3u8"));
    // The playlist handler fills the list instead of a download starting, so the wait is on the
    // list and not on the engine.
    ASSERT_TRUE(runUntil([&] { return !playlists.empty(); }));
    EXPECT_EQ(playlists.front(), server.url("/list.m3u8"));
    EXPECT_EQ(tab->title(), "Page One");
    // The handler refers to `playlists`, a local of this test, while the manager lives on. It has
    // to be taken out before the list is gone.
    DownloadManager::shared().setPlaylistHandler(nullptr);
    oblet::Prefs::shared().d().remove(oblet::Prefs::kAskFileName);
}

TEST_F(PageEventsTest, DownloadLinkIsOfferedWithTheWebsiteDataOfItsTabsSpace) {
    TempDir folder("link-downloads");
    oblet::Prefs::shared().d().set(oblet::Prefs::kDownloadFolder, folder.path().string());
    oblet::Prefs::shared().d().set(oblet::Prefs::kAskFileName, false);
    const std::string file = server.url("/files/notes.txt");
    server.setRoute("/files/notes.txt", Route::text("the notes", "text/plain"));
    server.setRoute("/get.html",
                    Route::text(pageWith("Get", bigLink(file, " download")), "text/html"));
    auto& spaces = oblet::Spaces::shared();
    spaces.useDataStores(zezezir::SpaceSessions::inProfileFolders());
    const oblet::Space work = spaces.add("Work", "briefcase.fill");
    spaces.setSeparate(work.id, oblet::Spaces::Separate::on);
    // Read back from the Spaces object, because `work` is a copy made before the Space was set
    // apart and wouldn't show the store it got since.
    const auto store = spaces.get(work.id)->dataStore;
    ASSERT_TRUE(store);

    auto window = makeWindow();
    auto tab = window->newTab(server.url("/get.html"), nullptr, work.id);
    ASSERT_TRUE(waitForTitle(tab, "Get"));
    // A link with "download" makes WebKit start a download of its own; the window hands a
    // web address to the download manager instead, with the cookies of the tab's Space.
    run(tab->web().view(), "document.getElementById('link').click()");
    std::optional<oblet::Download> offered;
    ASSERT_TRUE(runUntil([&] {
        for (const auto& d : DownloadManager::shared().engine().downloads()) {
            if (d.url == file) {
                // Copied out of the engine's list, so the facts checked below stay valid whatever
                // happens to the list while the loop runs on.
                offered = d;
            }
        }
        return offered.has_value();
    }));
    EXPECT_EQ(offered->store, store) << "not the default website data";
    EXPECT_EQ(offered->pageUrl, server.url("/get.html"));
    EXPECT_FALSE(offered->isPrivate);
    EXPECT_EQ(tab->url(), server.url("/get.html")) << "the page stays";
    // The window goes first, so that no tab is still using the Space when it is removed.
    window.reset();
    spaces.remove(work.id);
    oblet::Prefs::shared().d().remove(oblet::Prefs::kAskFileName);
}

// The dialog for a link with "download" proposes the page's name for the file, and the
// size and type the server answered with; WebKit's own download of it saves nothing.
TEST_F(PageEventsTest, DownloadLinkKeepsThePagesNameAndTheResponsesFacts) {
    TempDir folder("named-links");
    oblet::Prefs::shared().d().set(oblet::Prefs::kDownloadFolder, folder.path().string());
    oblet::Prefs::shared().d().set(oblet::Prefs::kAskFileName, true);
    // Exactly 300,000 bytes, which the dialog shows as "300.0 kB": it counts in thousands. Counted
    // by 1024 it would be 293.0.
    Route pdf = Route::pattern(300'000, 5);
    pdf.contentType = "application/pdf";
    server.setRoute("/get", pdf);
    Route sheet = Route::pattern(2'000, 6);
    sheet.contentType = "text/csv";
    sheet.contentDisposition = "attachment; filename=\"sheet.csv\"";
    server.setRoute("/sheet", sheet);
    server.setRoute("/paper", pdf);
    struct Case {
        const char* link;
        const char* name; // the dialog's proposal
        const char* size; // how the dialog's details begin
    };
    // The rows take the file name from three places. The first has a name in the link's download
    // attribute. The second leaves the attribute empty, so the name in the server's header is
    // used. The third has neither: the last part of the path, "paper", gets an ending from the
    // type application/pdf, and the query "?id=7" is no part of it.
    const Case cases[] = {
        {"<a id=link download=\"Report 5.pdf\" href=\"/get?id=5\">a</a>", "Report 5.pdf",
         "300.0\u00A0kB · "},
        {"<a id=link download href=\"/sheet?id=6\">b</a>", "sheet.csv", "2.0\u00A0kB · "},
        {"<a id=link download href=\"/paper?id=7\">c</a>", "paper.pdf", "300.0\u00A0kB · "},
    };
    auto window = makeWindow();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        server.setRoute("/links.html", Route::text(pageWith("Links", c.link), "text/html"));
        auto tab = window->newTab(server.url("/links.html"));
        ASSERT_TRUE(waitForTitle(tab, "Links"));
        run(tab->web().view(), "document.getElementById('link').click()");
        GtkMessageDialog* dialog = waitForSheet();
        ASSERT_TRUE(dialog);
        EXPECT_EQ(sheetText(dialog, "text"), "Download file");
        GtkEntry* name = sheetField(GTK_WIDGET(dialog));
        ASSERT_TRUE(name);
        EXPECT_EQ(std::string(gtk_editable_get_text(GTK_EDITABLE(name))), c.name);
        EXPECT_TRUE(sheetText(dialog, "secondary-text").starts_with(c.size))
            << sheetText(dialog, "secondary-text");
        ASSERT_TRUE(press(dialog, "Cancel"));
        // The dialog must really be gone before the next row starts, or waitForSheet would return
        // this one again.
        ASSERT_TRUE(runUntil([] { return !openMessageDialog(); }));
    }
    // WebKit would write its file in the background, so an empty folder proves something only
    // after a pause.
    runFor(std::chrono::milliseconds(300));
    EXPECT_TRUE(std::filesystem::is_empty(folder.path())) << "WebKit's own download saved nothing";
    oblet::Prefs::shared().d().remove(oblet::Prefs::kAskFileName);
}

TEST_F(PageEventsTest, PageCannotForgeTheUsersClick) {
    ASSERT_TRUE(RealInput::available()) << "needs XTest on the X display";
    const std::string target = server.url("/two.html");
    server.setRoute("/forge.html", Route::text(pageWith("Forge", bigLink(target)), "text/html"));
    auto window = makeWindow();
    auto tab = window->newTab(server.url("/forge.html"));
    ASSERT_TRUE(waitForTitle(tab, "Forge"));
    WebKitWebView* view = tab->web().view();

    // Everything a page's own script can reach.
    const std::string forged = "{click: '" + target + "', visible: true, main: true, target: true}";
    // Tries both ways by which a page script could send a message. The first is in a try block
    // because it throws where the handler isn't there, and the second must run all the same.
    run(view, "try { webkit.messageHandlers.oblet.postMessage(" + forged +
                  "); } catch (e) {} __obletPost(JSON.stringify(" + forged + "));");
    // The double negation turns a missing handler into a plain false, so evaluate has a definite
    // text to compare.
    EXPECT_EQ(evaluate(view, "String(!!(window.webkit && webkit.messageHandlers.obletUser))"),
              "false")
        << "the click handler lives in a world of its own";
    // preventDefault keeps the page in place. Without it the script's click would follow the link,
    // and the rest of the test would have no page to work on.
    run(view, "document.getElementById('link').addEventListener('click', function (e) { "
              "e.preventDefault(); }); document.getElementById('link').click();");
    runFor(std::chrono::milliseconds(500));
    EXPECT_FALSE(tab->lastClick) << "neither a forged message nor a script click counts";

    // The listener that prevents navigation is still in place, so this click doesn't leave the
    // page either. It is recorded all the same: what counts is that the user clicked, not that a
    // load followed.
    ASSERT_TRUE(clickLink(tab, 1, RealInput::None));
    ASSERT_TRUE(runUntil([&] { return tab->lastClick.has_value(); }));
    EXPECT_EQ(tab->lastClick->href, target) << "the user's real click does";
}

TEST_F(PageEventsTest, FailedLoadShowsTheErrorPageAndIsNoVisit) {
    auto window = makeWindow();
    auto tab = window->newTab(server.url("/one.html"));
    ASSERT_TRUE(waitForTitle(tab, "Page One"));
    const auto visitsBefore = oblet::History::shared().entries().size();
    // A port that nothing listens on makes the connection fail at once, without waiting for a
    // timeout.
    const std::string failing = "http://127.0.0.1:" + std::to_string(freePort()) + "/gone.html";
    window->open(failing);
    ASSERT_TRUE(waitForTitle(tab, "Can't open this page"));
    EXPECT_EQ(tab->url(), failing);
    // The visit could be recorded some time after the title arrives, so the history gets a moment
    // before it is searched.
    runFor(std::chrono::milliseconds(300));
    for (const auto& entry : oblet::History::shared().entries()) {
        EXPECT_NE(entry.url, failing) << "the failed address is no visit";
    }
    EXPECT_EQ(oblet::History::shared().entries().size(), visitsBefore);
    // The tab itself reports the failed address while the saved list keeps the last page that
    // loaded. The two differ on purpose after a failure.
    const auto saved = window->snapshot();
    ASSERT_EQ(saved.tabs.size(), 1u);
    EXPECT_EQ(saved.tabs[0].address, server.url("/one.html"))
        << "the tab list keeps the last page, not the error page";

    // The next good page is a visit again.
    window->open(server.url("/two.html"));
    ASSERT_TRUE(waitForTitle(tab, "Page Two"));
    ASSERT_TRUE(runUntil([&] {
        const auto& entries = oblet::History::shared().entries();
        // The newest visit is at the front. It may be recorded after the title has changed, hence
        // the wait around it.
        return !entries.empty() && entries.front().url == server.url("/two.html");
    }));
}

// Every web process this test process started.
std::vector<pid_t> webProcesses() {
    std::vector<pid_t> found;
    DIR* proc = opendir("/proc");
    // If /proc couldn't be opened, the loop doesn't run at all and the result is empty, which the
    // caller asserts against.
    while (dirent* entry = proc ? readdir(proc) : nullptr) {
        const pid_t pid = atoi(entry->d_name);
        // atoi gives 0 for entries that don't start with a number, such as "self", so only process
        // directories go on.
        if (pid <= 0) {
            continue;
        }
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        // The name stands in parentheses and may contain spaces and parentheses itself, so it runs
        // from the first opening one to the last closing one.
        const auto open = line.find('(');
        const auto close = line.rfind(')');
        // A process can end between listing the directory and reading its file. The line is then
        // empty, neither parenthesis is found, and the entry is skipped.
        if (open == std::string::npos || close == std::string::npos) {
            continue;
        }
        const std::string name = line.substr(open + 1, close - open - 1);
        pid_t parent = 0;
        char state = 0;
        // Skips the closing parenthesis and the space after it; the state and the parent's number
        // come next. From "42 (WebKitWebProces) S 17" this reads state S and parent 17.
        std::istringstream rest(line.substr(close + 2));
        rest >> state >> parent;
        // Linux keeps 15 characters of a process name, so the 16 of "WebKitWebProcess" lose the
        // last one. Checking the parent leaves out the web processes of other programs and of
        // other test processes.
        if (name.starts_with("WebKitWebProces") && parent == getpid()) {
            found.push_back(pid);
        }
    }
    if (proc) {
        closedir(proc);
    }
    return found;
}

TEST_F(PageEventsTest, KilledWebProcessReloadsItsPage) {
    Route fresh = Route::text(pageWith("Page One"), "text/html");
    fresh.headers.push_back({"Cache-Control", "no-store"}); // the reload must reach us
    server.setRoute("/one.html", fresh);
    auto window = makeWindow();
    auto tab = window->newTab(server.url("/one.html"));
    ASSERT_TRUE(waitForTitle(tab, "Page One"));
    // Exactly one request before the kill, so a count of two afterwards can only come from a
    // reload.
    ASSERT_EQ(server.stats("/one.html").requests, 1);
    const auto processes = webProcesses();
    ASSERT_FALSE(processes.empty());
    // Nothing here tells which process serves the tab, so every one that was found is killed.
    for (pid_t pid : processes) {
        kill(pid, SIGKILL);
    }
    ASSERT_TRUE(runUntil([&] { return server.stats("/one.html").requests == 2; }))
        << "the page loads again by itself";
    EXPECT_TRUE(waitForTitle(tab, "Page One"));
}

TEST_F(PageEventsTest, AlertConfirmAndPromptAreAnsweredFromTheirSheets) {
    auto window = makeWindow();
    auto tab = window->newTab(server.url("/one.html"));
    ASSERT_TRUE(waitForTitle(tab, "Page One"));
    WebKitWebView* view = tab->web().view();
    const std::string host = "127.0.0.1";

    // alert holds the script until it is answered. The title is set after it in the same script,
    // so the new title proves that the answer got back to the page.
    run(view, "alert('Hello'); document.title = 'after alert';");
    GtkMessageDialog* sheet = waitForSheet();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheetText(sheet, "text"), host + " says");
    EXPECT_EQ(sheetText(sheet, "secondary-text"), "Hello");
    answer(sheet, 0);
    ASSERT_TRUE(waitForTitle(tab, "after alert"));

    struct Case {
        const char* script;
        int button;
        const char* typed; // for a prompt; none keeps the default
        const char* message;
        const char* result;
    };
    // Index 0 accepts and index 1 cancels. A cancelled confirm gives false and a cancelled prompt
    // gives null, which String() turns into the text "null". With nothing typed, the prompt
    // returns its default, "Ann". A prompt's own message heads the sheet, while for a confirm the
    // host does.
    const Case cases[] = {
        {"String(confirm('Sure?'))", 0, nullptr, "127.0.0.1 asks", "true"},
        {"String(confirm('Sure?'))", 1, nullptr, "127.0.0.1 asks", "false"},
        {"String(prompt('Name?', 'Ann'))", 0, nullptr, "Name?", "Ann"},
        {"String(prompt('Name?', 'Ann'))", 0, "Bob", "Name?", "Bob"},
        {"String(prompt('Name?'))", 1, nullptr, "Name?", "null"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        run(view, std::string("document.title = ") + c.script + ";");
        sheet = waitForSheet();
        ASSERT_TRUE(sheet);
        EXPECT_EQ(sheetText(sheet, "text"), c.message);
        if (c.typed) {
            GtkEntry* field = sheetField(GTK_WIDGET(sheet));
            ASSERT_TRUE(field);
            gtk_editable_set_text(GTK_EDITABLE(field), c.typed);
        }
        answer(sheet, c.button);
        // Neighbouring rows expect different titles, so the wait can't be satisfied by the title
        // that the row before left behind.
        ASSERT_TRUE(waitForTitle(tab, c.result));
    }
}

TEST_F(PageEventsTest, PopupTabHasItsOwnContentManager) {
    ASSERT_TRUE(RealInput::available()) << "needs XTest on the X display";
    const std::string target = server.url("/two.html");
    server.setRoute(
        "/opener.html",
        Route::text(pageWith("Opener", bigLink(target, " target=_blank")), "text/html"));
    auto window = makeWindow();
    auto opener = window->newTab(server.url("/opener.html"));
    ASSERT_TRUE(waitForTitle(opener, "Opener"));
    WebKitUserContentManager* openerRules =
        webkit_web_view_get_user_content_manager(opener->web().view());
    ASSERT_TRUE(AdBlock::shared().isOn(openerRules));

    // The pop-up's site has ad blocking turned off.
    oblet::Prefs::shared().setAllowedSites({"127.0.0.1"});
    // The site was allowed only after the opener had loaded with blocking on. Only so can the two
    // tabs differ: allowed earlier, the opener would have blocking off as well and nothing could
    // be told apart.
    ASSERT_TRUE(clickLink(opener, 1, RealInput::None));
    ASSERT_TRUE(runUntil([&] { return window->tabs().size() == 2; }));
    // A pop-up from a plain click is selected at once, so it is the current tab. The following
    // check makes sure it isn't the opener.
    TabRef popup = window->current();
    ASSERT_NE(popup, opener);
    EXPECT_EQ(popup->opener.lock(), opener);
    ASSERT_TRUE(waitForTitle(popup, "Page Two"));
    WebKitUserContentManager* popupRules =
        webkit_web_view_get_user_content_manager(popup->web().view());
    // Blocking is switched per content manager. If the pop-up shared its opener's, preparing the
    // pop-up's page would switch blocking off in the opener too.
    EXPECT_NE(popupRules, openerRules);
    EXPECT_FALSE(AdBlock::shared().isOn(popupRules)) << "the pop-up's page was prepared";
    EXPECT_TRUE(AdBlock::shared().isOn(openerRules)) << "the opener's rules are untouched";
    EXPECT_TRUE(zezezir::PageScripts::hidesAds(openerRules));
    // The allowed sites are shared by the whole process, so later tests on this host would run
    // without blocking if the entry stayed.
    oblet::Prefs::shared().setAllowedSites({});
}

TEST_F(PageEventsTest, PrivateTabNeverFallsBackToThePersistentStore) {
    auto window = makeWindow(Profile::privateProfile());
    auto tab = window->newTab(server.url("/one.html"));
    ASSERT_TRUE(waitForTitle(tab, "Page One"));
    // A sleeping tab that outlives its window makes its view without the window's factory.
    auto second = window->newTab(server.url("/two.html"));
    ASSERT_TRUE(waitForTitle(second, "Page Two"));
    // The second tab was opened last and took the selection, so the first one is in the background
    // when it is put to sleep.
    ASSERT_TRUE(window->sleepTab(tab));
    window.reset();
    // The shared pointer held here keeps the tab alive after its window is gone. Calling web() on
    // the sleeping tab is what builds the view anew, and the session must then still be a private
    // one.
    WebKitNetworkSession* session = webkit_web_view_get_network_session(tab->web().view());
    ASSERT_TRUE(session);
    EXPECT_TRUE(webkit_network_session_is_ephemeral(session));
    // The default session is the one WebKit falls back on when a view is made without a session,
    // so it is ruled out by name too.
    EXPECT_NE(session, webkit_network_session_get_default());
}

TEST_F(PageEventsTest, AdHidingStyleFollowsTheUsersChoice) {
    server.setRoute(
        "/ads.html",
        Route::text(pageWith("Ads", "<div class=adsbygoogle id=ad>ad</div>"), "text/html"));
    auto window = makeWindow();
    auto hidden = [&](const TabRef& tab) {
        // The computed style takes in rules from outside the page's own markup, so it shows the
        // hiding style at work. A div that nothing hides reports "block".
        return evaluate(tab->web().view(),
                        "getComputedStyle(document.getElementById('ad')).display");
    };
    auto tab = window->newTab(server.url("/ads.html"));
    ASSERT_TRUE(waitForTitle(tab, "Ads"));
    EXPECT_EQ(hidden(tab), "none") << "blocking on: ad boxes are hidden";

    oblet::Prefs::shared().setAllowedSites({"127.0.0.1"});
    // The added query makes this a different address and so a real load, while the server still
    // answers from the same route.
    window->open(server.url("/ads.html?again"));
    // Both loads have the title "Ads", so waiting for the title alone would be met by the old
    // page. The second request shows that the new load is under way.
    ASSERT_TRUE(runUntil([&] { return server.stats("/ads.html").requests == 2; }));
    ASSERT_TRUE(waitForTitle(tab, "Ads"));
    EXPECT_EQ(hidden(tab), "block") << "an allowed site keeps its ad boxes";
    oblet::Prefs::shared().setAllowedSites({});

    oblet::Prefs::shared().d().set(oblet::Prefs::kAdBlock, false);
    auto off = window->newTab(server.url("/ads.html"));
    ASSERT_TRUE(waitForTitle(off, "Ads"));
    EXPECT_EQ(hidden(off), "block") << "blocking off: nothing is hidden";
    // Removing the key, instead of setting it to true, brings the default back and leaves no
    // stored choice behind.
    oblet::Prefs::shared().d().remove(oblet::Prefs::kAdBlock);
}

TEST_F(PageEventsTest, PlaybackAndMediaMessagesReachTheTabAndTheMediaSink) {
    std::vector<std::string> media;
    // The sink holds a reference to `media`, a local of this test, so it is taken out again at the
    // end. Bodies are kept as text, since the test only looks for the clip's name in them.
    zezezir::PageScripts::setMediaSink(
        [&](const nlohmann::json& body, Tab&, BrowserWindow*) { media.push_back(body.dump()); });
    server.setRoute(
        "/media.html",
        Route::text(pageWith("Media", "<video src=\"/clip.mp4\"></video>"), "text/html"));
    // The content can't be played, and needn't be: the page reports the address of its video even
    // so.
    server.setRoute("/clip.mp4", Route::text("not a real video", "video/mp4"));
    auto window = makeWindow();
    auto tab = window->newTab(server.url("/media.html"));
    ASSERT_TRUE(waitForTitle(tab, "Media"));
    ASSERT_TRUE(runUntil([&] { return !media.empty(); }));
    EXPECT_NE(media.front().find("clip.mp4"), std::string::npos) << media.front();
    zezezir::PageScripts::setMediaSink(nullptr);
}

} // namespace

namespace {

TEST_F(PageEventsTest, PopupWithoutAClickAsksAndOpenOpensIt) {
    // The page's own script, with no user gesture anywhere near it.
    server.setRoute(
        "/popper.html",
        Route::text(pageWith("Popper", "<script>setTimeout(function () { window.open('" +
                                           server.url("/two.html") + "'); }, 200);</script>"),
                    "text/html"));
    auto window = makeWindow();
    auto tab = window->newTab(server.url("/popper.html"));
    // The script opens its window 200 ms after it runs. No title is awaited first, as the sheet
    // itself shows that the page was loaded and its script ran.
    GtkMessageDialog* sheet = waitForSheet();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheetText(sheet, "text"), "Pop-up blocked");
    EXPECT_EQ(sheetText(sheet, "secondary-text"), "127.0.0.1 wanted to open in a new window.");
    EXPECT_EQ(window->tabs().size(), 1u);
    EXPECT_EQ(server.stats("/two.html").requests, 0) << "nothing loads before the answer";
    // Index 0 is Open. Nothing was loaded until now, so the tab and its request both follow from
    // this answer.
    answer(sheet, 0);
    ASSERT_TRUE(runUntil([&] { return window->tabs().size() == 2; }));
    // Opening after the question must keep the tie to the page that asked, as a pop-up opened
    // straight away would have it.
    EXPECT_EQ(window->current()->opener.lock(), tab);
    EXPECT_TRUE(waitForTitle(window->current(), "Page Two"));
}

TEST_F(PageEventsTest, SignInCancelledInOneTabOutlivesAnotherTabsNavigation) {
    auto window = makeWindow();
    auto one = window->newTab(server.url("/one.html"));
    auto two = window->newTab(server.url("/two.html"));
    ASSERT_TRUE(waitForTitle(one, "Page One"));
    ASSERT_TRUE(waitForTitle(two, "Page Two"));
    // Written straight into the tab, as if the user had cancelled a sign-in sheet there, so no
    // protected page is needed.
    one->signInCancelled.insert("127.0.0.1");
    // The window opens addresses in its current tab, which is `two`, as it was made last. The
    // first tab is not touched.
    window->open(server.url("/one.html"));
    // The count reaches 2 because the first tab loaded this page once already.
    ASSERT_TRUE(runUntil([&] { return server.stats("/one.html").requests == 2; }));
    ASSERT_TRUE(waitForTitle(two, "Page One"));
    EXPECT_EQ(one->signInCancelled, std::set<std::string>{"127.0.0.1"});
    window->selectTab(one);
    window->open(server.url("/two.html"));
    ASSERT_TRUE(waitForTitle(one, "Page Two"));
    EXPECT_TRUE(one->signInCancelled.empty()) << "its own next page starts afresh";
}

} // namespace

namespace {

using namespace std::chrono_literals;

// The test server under a second site: "localhost" and "127.0.0.1" are different sites.
std::string otherSite(const TestHttpServer& server, const std::string& path) {
    return "http://localhost:" + std::to_string(server.port()) + path;
}

TEST_F(PageEventsTest, CrossSiteNavigationAsksWithoutAClickAndGoesWithOne) {
    ASSERT_TRUE(RealInput::available()) << "needs XTest on the X display";
    const std::string far = otherSite(server, "/far.html");
    server.setRoute("/far.html", Route::text(pageWith("Far"), "text/html"));
    server.setRoute("/hop", Route::redirectTo(far));
    // The delay lets the page be shown first, so the move leaves a finished page. No user input
    // comes before it, so nothing excuses the move to another site.
    auto script = [](const std::string& to) {
        return "<script>setTimeout(function () { location.href = '" + to + "'; }, 300);</script>";
    };
    server.setRoute("/leaver.html", Route::text(pageWith("Leaver", script(far)), "text/html"));
    // A script move within the site whose answer is a server redirect to another site.
    server.setRoute("/hopper.html",
                    Route::text(pageWith("Hopper", script(server.url("/hop"))), "text/html"));
    server.setRoute("/link.html", Route::text(pageWith("Link", bigLink(far)), "text/html"));
    auto window = makeWindow();
    SnapshotOnFailure snapshot(GTK_WIDGET(window->gobj()), "PageEventsRedirects");
    TabRef tab;

    for (const char* path : {"/leaver.html", "/hopper.html"}) {
        SCOPED_TRACE(path);
        server.clearLog();
        // A tab of its own: going back to the site of the back item never asks.
        tab = window->newTab(server.url(path));
        GtkMessageDialog* sheet = waitForSheet();
        ASSERT_TRUE(sheet);
        EXPECT_EQ(sheetText(sheet, "text"), "Leave this site?");
        EXPECT_EQ(sheetText(sheet, "secondary-text"), "127.0.0.1 wants to send you to localhost.");
        ASSERT_TRUE(press(sheet, "Stay"));
        // The title and address are checked after a pause, so a page of the other site that still
        // got through would be noticed.
        runFor(300ms);
        EXPECT_EQ(tab->url(), server.url(path)) << "the other site's page is not shown";
        EXPECT_EQ(tab->title(),
                  std::string(path == std::string("/leaver.html") ? "Leaver" : "Hopper"));
        // The refusal is kept on the tab by host. Opening the page anew below brings the question
        // back, so a refusal lasts for the page it was given on.
        EXPECT_TRUE(tab->redirectsRefused.contains("localhost"));

        // The same page again: a new page load, so the tab asks again; this time Open.
        window->open(server.url(path));
        sheet = waitForSheet();
        ASSERT_TRUE(sheet);
        // As a person would: the answer comes once the stopped load has ended.
        ASSERT_TRUE(runUntil([&] { return !webkit_web_view_is_loading(tab->web().view()); }));
        // Cleared after the stopped load has ended, so the single request counted below is the one
        // that Open made.
        server.clearLog();
        ASSERT_TRUE(press(sheet, "Open"));
        ASSERT_TRUE(waitForTitle(tab, "Far"));
        EXPECT_EQ(tab->url(), far);
        const auto requests = server.requests("/far.html");
        ASSERT_EQ(requests.size(), 1u);
        // For "/hopper.html" the redirect came from "/hop", yet the page that was left is the one
        // named: a redirect's hop is never shown and is no page to come from.
        EXPECT_EQ(requests[0].header("Referer"), server.url(path)) << "sent from the page left";
    }

    {
        SCOPED_TRACE("the user's click");
        // The link leads to the same other site that the scripts above were questioned about, so
        // the click is what makes the difference.
        tab = window->newTab(server.url("/link.html"));
        ASSERT_TRUE(waitForTitle(tab, "Link"));
        ASSERT_TRUE(clickLink(tab, 1, RealInput::None));
        ASSERT_TRUE(waitForTitle(tab, "Far"));
        EXPECT_FALSE(openMessageDialog()) << "a link the user clicked goes without asking";
    }
}

// A page that loads its own address again once the rules grew since it began loading (the
// window carries that load out in its place) is judged as the page: its server's redirect to
// another site asks, and the request names the page as its Referer.
TEST_F(PageEventsTest, APageLoadingItsOwnAddressAgainAfterTheRulesGrewStillAsksBeforeLeaving) {
    const std::string far = otherSite(server, "/far.html");
    server.setRoute("/far.html", Route::text(pageWith("Far"), "text/html"));
    server.setRoute("/again.html", Route::text(pageWith("Again"), "text/html"));
    auto window = makeWindow();
    auto tab = window->newTab(server.url("/again.html"));
    ASSERT_TRUE(waitForTitle(tab, "Again"));
    AdBlock::shared().cacheSweep().rulesGrew();
    // The route changes after the page has loaded, so the same address that gave a page now
    // answers with a redirect to the other site.
    server.setRoute("/again.html", Route::redirectTo(far));
    server.clearLog();
    // An address without a fragment set to itself is a real load, so it reaches the rule for a
    // page's own address.
    run(tab->web().view(), "location.href = location.href");
    GtkMessageDialog* sheet = nullptr;
    // Also ends when the other site's page is shown, so leaving without a question fails at the
    // next assertion with its message and not by running out of time.
    ASSERT_TRUE(runUntil(
        [&] { return (sheet = openMessageDialog()) != nullptr || tab->title() == "Far"; }));
    ASSERT_TRUE(sheet) << "left for the other site without asking";
    EXPECT_EQ(sheetText(sheet, "text"), "Leave this site?");
    ASSERT_TRUE(press(sheet, "Stay"));
    EXPECT_TRUE(server.requests("/far.html").empty());
    const auto requests = server.requests("/again.html");
    // One request: the page's own load was stopped before it reached the server, and the window's
    // load in its place was sent once.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("Referer"), server.url("/again.html"));
}

// The engine lets a frame show its top's address, once: the page loads once, with its frame,
// also when it loads its own address again after the rules grew.
TEST_F(PageEventsTest, APageThatShowsItselfInAFrameLoadsOnce) {
    // Only the copy inside the frame has a parent other than itself, so only that one sets the
    // outer title. "Shown" therefore means that the frame loaded and ran its script.
    server.setRoute("/mirror.html",
                    Route::text(pageWith("Mirror", "<iframe src=\"/mirror.html\"></iframe><script>"
                                                   "if (parent !== window) "
                                                   "parent.document.title = 'Shown';</script>"),
                                "text/html"));
    auto window = makeWindow();
    // An empty tab, so that the first round's load goes through window->load like an address that
    // was typed.
    auto tab = window->newTab(std::nullopt);
    WebKitWebView* view = tab->web().view();
    // The order matters: the second round needs the page that the first one left in the tab.
    for (const bool grown : {false, true}) {
        SCOPED_TRACE(grown ? "its own address again after the rules grew" : "typed");
        server.clearLog();
        if (grown) {
            AdBlock::shared().cacheSweep().rulesGrew();
            run(view, "location.href = location.href");
        } else {
            window->load(server.url("/mirror.html"), tab);
        }
        ASSERT_TRUE(runUntil(
            [&] {
                // In the second round the title is still "Shown" from the first. The emptied
                // request log is what makes this wait for the new load.
                return server.requests("/mirror.html").size() >= 2 && tab->title() == "Shown" &&
                       !webkit_web_view_is_loading(view);
            },
            10s))
            << "the frame never showed";
        // The wait accepts two or more, and this demands exactly two: one for the page and one for
        // its frame. A load carried out twice would add to the count.
        EXPECT_EQ(server.requests("/mirror.html").size(), 2u) << "the page and its frame";
    }
}

TEST_F(PageEventsTest, AlwaysAllowOnThisSiteLetsTheSitesNextPopupsThrough) {
    server.setRoute(
        "/popper.html",
        Route::text(pageWith("Popper", "<script>setTimeout(function () { window.open('" +
                                           server.url("/two.html") + "'); }, 200);</script>"),
                    "text/html"));
    oblet::Prefs::shared().setPopupSites({});
    for (const bool isPrivate : {false, true}) {
        SCOPED_TRACE(isPrivate ? "private window" : "normal window");
        auto window = makeWindow(isPrivate ? Profile::privateProfile() : Profile::normal());
        auto tab = window->newTab(server.url("/popper.html"));
        GtkMessageDialog* sheet = waitForSheet();
        ASSERT_TRUE(sheet);
        EXPECT_EQ(sheetText(sheet, "text"), "Pop-up blocked");
        EXPECT_EQ(window->tabs().size(), 1u);
        // A stored choice and not a single permission: the second visit below has no sheet and no
        // click, and its pop-up still opens.
        answer(sheet, 2); // Always Allow on This Site
        ASSERT_TRUE(runUntil([&] { return window->tabs().size() == 2; }));
        ASSERT_TRUE(waitForTitle(window->current(), "Page Two"));
        if (isPrivate) {
            EXPECT_TRUE(oblet::Prefs::shared().popupSites().empty()) << "private stays private";
            EXPECT_TRUE(zezezir::SiteChoices::privatePopups.contains("127.0.0.1"));
        } else {
            EXPECT_EQ(oblet::Prefs::shared().popupSites(), std::set<std::string>{"127.0.0.1"});
        }

        // The site's next pop-up, again without a click, opens at once.
        window->selectTab(tab);
        // The query makes it a new address, so the page loads again and its script asks for
        // another pop-up.
        window->open(server.url("/popper.html?again"));
        // Three tabs: the page, the pop-up allowed through the sheet and the one that needed no
        // question.
        ASSERT_TRUE(runUntil([&] { return window->tabs().size() == 3; }));
        EXPECT_FALSE(openMessageDialog());
        EXPECT_EQ(window->current()->opener.lock(), tab);
        EXPECT_TRUE(waitForTitle(window->current(), "Page Two"));
        // Cleared within the loop, so the private round starts from an empty list and its check
        // that nothing was stored means something.
        oblet::Prefs::shared().setPopupSites({});
    }
    // Private choices are held outside the window, and discarding the private profile is what
    // empties them. Otherwise the site would stay allowed for the next private window.
    Profile::discardPrivate();
    EXPECT_TRUE(zezezir::SiteChoices::privatePopups.empty());
}

TEST_F(PageEventsTest, AdHostPageShowsTheBlockedPage) {
    ASSERT_TRUE(RealInput::available()) << "needs XTest on the X display";
    // An ad list of our own; "*.localhost" names resolve to the loopback by themselves.
    TempDir folder("ad-hosts");
    const auto hosts = folder.write("adhosts.txt", "0.0.0.0 ads.localhost\n");
    oblet::FilterLists::Options options;
    // Sources with an address are pointed at this server, where no such route is set, so nothing
    // is fetched from the network.
    for (auto& source : options.sources) {
        if (source.url) {
            source.url = server.url("/lists/missing-" + source.id + ".txt");
        }
    }
    auto lists = std::make_unique<oblet::FilterLists>(folder.path() / "lists", hosts, options);
    for (const auto& source : oblet::FilterLists::known()) {
        // Turns on the sources without an address and turns off those that would be downloaded,
        // which leaves the list written above to decide.
        lists->setEnabled(source.id, !source.url);
    }
    // Atomic because the callback may come from another thread while the loop below keeps reading
    // it. The lists are handed over only once they are ready.
    std::atomic<bool> prepared = false;
    lists->prepare([&](std::vector<std::string>) { prepared = true; });
    ASSERT_TRUE(runUntil([&] { return prepared.load(); }));
    AdBlock::shared().useLists(std::move(lists));

    // The host resolves to this very server, so the ad page could load. If blocking failed, the
    // title "Ad Page" would show up, not a network error.
    const std::string ad = "http://ads.localhost:" + std::to_string(server.port()) + "/ad.html";
    server.setRoute("/ad.html", Route::text(pageWith("Ad Page"), "text/html"));
    server.setRoute("/clicker.html", Route::text(pageWith("Clicker", bigLink(ad)), "text/html"));
    server.setRoute(
        "/mover.html",
        Route::text(pageWith("Mover", "<script>setTimeout(function () { location.href = '" + ad +
                                          "'; }, 200);</script>"),
                    "text/html"));
    auto window = makeWindow();
    auto tab = window->newTab(server.url("/mover.html"));
    ASSERT_TRUE(waitForTitle(tab, "Mover"));
    ASSERT_TRUE(runUntil([&] { return tab->blockedCount == 1; }))
        << "a script's move to an ad page is stopped and counted";
    // Read after the first stop has been counted, so the later comparison adds exactly the one
    // stop caused by the click.
    const auto totalBefore = AdBlock::shared().total;
    runFor(300ms);
    EXPECT_EQ(tab->title(), "Mover") << "quietly: no blocked page without the user";
    EXPECT_FALSE(tab->blockedURL);

    window->open(server.url("/clicker.html"));
    ASSERT_TRUE(waitForTitle(tab, "Clicker"));
    ASSERT_TRUE(clickLink(tab, 1, RealInput::None));
    ASSERT_TRUE(waitForTitle(tab, "Blocked"));
    EXPECT_EQ(tab->url(), ad) << "shown in place of the stopped page";
    EXPECT_EQ(tab->blockedURL, ad);
    // It was 1 on the previous page too. Had the count run on it would be 2 here, so a new page
    // starts again from zero.
    EXPECT_EQ(tab->blockedCount, 1) << "counted on the page it was stopped for";
    EXPECT_EQ(AdBlock::shared().total, totalBefore + 1);
    EXPECT_NE(evaluate(tab->web().view(), "document.querySelector('code').textContent"), "");

    // "Open this time" on the blocked page loads the stopped page, once.
    server.clearLog();
    // Run inside the blocked page, to follow its own link as a user would. The log was emptied
    // just before, so the single request below belongs to this load.
    run(tab->web().view(), "document.querySelector('a.s').click()");
    ASSERT_TRUE(waitForTitle(tab, "Ad Page"));
    // The pass is still there after the page has loaded, and blockedURL is cleared because the
    // page was let through.
    EXPECT_EQ(tab->openOnce, ad);
    EXPECT_FALSE(tab->blockedURL);
    EXPECT_EQ(server.requests("/ad.html").size(), 1u);
}

TEST_F(PageEventsTest, BasicSignInIsAnsweredFromTheSheetAndCancelStaysWithItsTab) {
    Route members;
    // A handler instead of a fixed answer, because the same address has to give different results
    // with and without credentials.
    members.handler = [](const Request& request) {
        oblet::test::Response response;
        response.headers = {{"Content-Type", "text/html"}};
        // "ann:secret" in Base64.
        if (request.header("Authorization") == "Basic YW5uOnNlY3JldA==") {
            response.body = pageWith("Welcome");
        } else {
            response.status = 401;
            // This header is what makes the 401 a request to sign in. Without it the browser would
            // simply show the body and no sheet would come.
            response.headers.push_back({"WWW-Authenticate", "Basic realm=\"Members\""});
            response.body = pageWith("Refused");
        }
        return response;
    };
    server.setRoute("/members.html", members);
    // A page of the same host that asks for the protected page from a script; each probe's
    // outcome comes as the title, numbered, since the sheet may show before the title of an
    // earlier moment reached the tab.
    server.setRoute("/app.html",
                    Route::text(pageWith("App", "<script>var probes = 0; function probe() { "
                                                "var n = ++probes; fetch('/members.html')"
                                                ".then(function (r) { return 'status ' + "
                                                "r.status; }, function () { return 'failed'; })"
                                                ".then(function (t) { document.title = t + ' #' "
                                                "+ n; }); }</script>"),
                                "text/html"));
    auto window = makeWindow();
    auto one = window->newTab(server.url("/app.html"));
    ASSERT_TRUE(waitForTitle(one, "App"));

    // The protected page is fetched by a script, so the tab stays on the same page. A navigation
    // would clear the cancelled host and the second probe could not test it.
    run(one->web().view(), "probe()");
    GtkMessageDialog* sheet = waitForSheet();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheetText(sheet, "text"), "Sign in to 127.0.0.1");
    ASSERT_TRUE(press(sheet, "Cancel"));
    // The outcome of the page's `n`th probe, once it came.
    const auto probed = [&](int n) -> std::string {
        const std::string mark = " #" + std::to_string(n);
        if (!runUntil([&] { return one->title().ends_with(mark); })) {
            return "no outcome, title " + one->title();
        }
        const std::string title = one->title();
        // Cuts the number off again, so the outcomes of different probes can be compared: "status
        // 401 #1" becomes "status 401".
        return title.substr(0, title.size() - mark.size());
    };
    const std::string cancelled = probed(1);
    // Either outcome is accepted for a cancelled sign-in. What matters is that the second probe,
    // which gets no sheet, ends in the same way.
    EXPECT_TRUE(cancelled == "failed" || cancelled == "status 401") << cancelled;
    EXPECT_EQ(one->signInCancelled, std::set<std::string>{"127.0.0.1"});

    // Another tab navigating leaves the first tab's cancel alone.
    auto two = window->newTab(server.url("/app.html"));
    ASSERT_TRUE(waitForTitle(two, "App"));
    window->selectTab(one);
    run(one->web().view(), "probe()");
    // A sheet would hold the probe back until answered.
    EXPECT_EQ(probed(2), cancelled);
    EXPECT_FALSE(openMessageDialog()) << "cancelled on this page: not asked again";

    // The other tab still asks, and the right credentials load the page.
    window->selectTab(two);
    window->open(server.url("/members.html"));
    sheet = waitForSheet();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheetText(sheet, "text"), "Sign in to 127.0.0.1");
    // The first GtkEntry is the user name. The password sits in a GtkPasswordEntry, a different
    // widget type that sheetField passes over.
    GtkEntry* user = sheetField(GTK_WIDGET(sheet));
    ASSERT_TRUE(user);
    gtk_editable_set_text(GTK_EDITABLE(user), "ann");
    GtkWidget* password = nullptr;
    // Walks from the user field through the widgets after it, so it relies on both fields having
    // the same parent, with the password second.
    for (GtkWidget* w = GTK_WIDGET(user); w && !password; w = gtk_widget_get_next_sibling(w)) {
        if (GTK_IS_PASSWORD_ENTRY(w)) {
            password = w;
        }
    }
    ASSERT_TRUE(password);
    gtk_editable_set_text(GTK_EDITABLE(password), "secret");
    ASSERT_TRUE(press(sheet, "Sign In"));
    ASSERT_TRUE(waitForTitle(two, "Welcome"));
    // The last request is the one sent after signing in; the earlier ones were answered with 401.
    EXPECT_EQ(server.requests("/members.html").back().header("Authorization"),
              "Basic YW5uOnNlY3JldA==");
}

TEST_F(PageEventsTest, ErrorPageOfAnotherSiteIsNotJudgedAsARedirect) {
    auto window = makeWindow();
    auto tab = window->newTab(server.url("/one.html"));
    ASSERT_TRUE(waitForTitle(tab, "Page One"));
    // A failing address on another site: the error page stands in at that address.
    const std::string failing = "http://localhost:" + std::to_string(freePort()) + "/gone.html";
    window->open(failing);
    ASSERT_TRUE(waitForTitle(tab, "Can't open this page"));
    // The question, if there were one, could come after the error page's title, so the test waits
    // before it looks for a dialog.
    runFor(500ms);
    EXPECT_FALSE(openMessageDialog()) << "no \"Leave this site?\" for the error page";
    EXPECT_EQ(tab->url(), failing);
    // No refusal was noted either, so the judgement wasn't made and silently answered with no.
    EXPECT_TRUE(tab->redirectsRefused.empty());
}

} // namespace
