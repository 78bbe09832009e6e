/*
 * Drives the downloads window, its dialogs and the engine behind it with real GTK widgets, a local
 * HTTP server and files in a temporary folder. The fixture gives a test its own DownloadManager,
 * which runs one transfer at a time. A test sets up server routes, starts a download through an
 * offer, the engine or WebKit, and then runs the main loop until a record, row or dialog shows the
 * expected state. Results arrive through that loop, so a check made straight after an action may
 * come too early. Gates on the server hold a transfer midway where a state has to last. Some tests
 * also touch objects shared by the whole process, such as Spaces or the default GApplication.
 */
#include "ZezezIR/downloads/DownloadsWindow.h"
#include "ObletCore/download/Checksum.h"
#include "ObletCore/download/FileName.h"
#include "ObletCore/library/Spaces.h"
#include "ZezezIR/app/Application.h"
#include "ZezezIR/app/MainMenu.h"
#include "ZezezIR/downloads/DownloadManager.h"
#include "ZezezIR/profile/Profile.h"
#include "ZezezIR/profile/SpaceSessions.h"
#include "ZezezIR/profile/UserAgent.h"
#include "ZezezIR/tabs/Tab.h"
#include "ZezezIR/window/BrowserWindow.h"
#include "tests/ZezezIR/downloads/DownloadsTestEnvironment.h"
#include "tests/ZezezIR/downloads/SessionBusWatch.h"
#include "tests/ZezezIR/downloads/Widgets.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/gui/GuiTest.h"
#include "tests/support/gui/RealInput.h"

#include <gtkmm/application.h>
#include <gtkmm/window.h>
#include <webkit/webkit.h>

#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <fstream>
#include <map>
#include <memory>
#include <sstream>

namespace zezezir {
namespace {

using namespace oblet::test;
using namespace zezezir::test;
using oblet::DlStatus;
using oblet::Download;
using oblet::DownloadEngine;
namespace fs = std::filesystem;

// A file that can't be opened gives an empty string, so wait loops may call this before the file
// exists.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Owns what a test needs and finds records and rows for it. Tests keep ids rather than row
// pointers, since a refresh of the window may replace the widgets.
class DownloadsWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed assertion here ends SetUp and GoogleTest skips the test body, but TearDown
        // still runs; resetting the empty manager then does nothing.
        ASSERT_TRUE(initGtk()) << "no display: run under xvfb-run";
        folder = dir.path() / "Downloads";
        fs::create_directories(folder);
        // The folder is given both as a preference and as an engine setting below, so code that
        // reads either one saves into the temporary folder.
        oblet::Prefs::shared().d().set(oblet::Prefs::kDownloadFolder, folder.string());
        // The dialog tests depend on this: they wait for an offer to ask for the name before
        // anything is added.
        oblet::Prefs::shared().d().set(oblet::Prefs::kAskFileName, true);
        DownloadManager::Config config;
        config.dir = dir.path() / "support";
        // With one slot, a transfer held at a gate keeps later downloads queued, which the
        // snapshot test needs. With one connection, a held file is one held request, so tests can
        // wait for heldNow to be 1.
        config.settings.maxConcurrent = 1;
        config.settings.connections = 1;
        config.settings.defaultFolder = folder;
        config.makeJob = DownloadManager::jobs(); // the real file and stream jobs
        manager = std::make_unique<DownloadManager>(std::move(config));
        manager->engine().start();
    }
    void TearDown() override {
        // The manager goes first, while the server and the folder its downloads use still exist.
        manager.reset();
        runFor(std::chrono::milliseconds(50)); // let dialogs that answered go away
    }

    // Returns a copy of the record as it is now, so a later status needs another call. The answer
    // is nullopt for an id that isn't listed, which is also how a test sees that a record was
    // removed.
    std::optional<Download> record(std::int64_t id) {
        for (const Download& d : manager->list()) {
            if (d.id == id) {
                return d;
            }
        }
        return std::nullopt;
    }
    // Looks the record up again on each check, so one that isn't listed yet counts as not there
    // yet rather than as a failure. Use it for states that last: a brief one can pass between two
    // checks, which is why tests that wait for running hold the transfer at a gate.
    bool reaches(std::int64_t id, DlStatus status,
                 std::chrono::milliseconds deadline = kHangGuard) {
        return runUntil([&] { return record(id) && record(id)->status == status; }, deadline);
    }
    // Goes straight to the engine and asks nothing. With later set, the download is listed but
    // doesn't start until it is resumed.
    std::int64_t add(const std::string& path, const std::string& name, bool later = false) {
        DownloadEngine::NewDownload add;
        add.url = server.url(path);
        add.fileName = name;
        add.later = later;
        return manager->engine().add(add);
    }
    // The row widget showing `id` in the window, nullptr when none shows it.
    DownloadRow* rowOf(std::int64_t id) {
        // The match goes through the shown name: a row is taken when its text equals the file name
        // of the record with this id. Downloads shown together therefore need different names.
        // Look the row up again after the main loop has run, as the widget may have been replaced.
        DownloadsWindow& window = manager->downloadsWindow();
        const auto rows = window.rows();
        for (GtkWidget* w : widgetsOfType(GTK_WIDGET(window.list().gobj()), GTK_TYPE_BOX)) {
            // Other boxes inside the list have the same GTK type; the cast keeps those that are
            // rows.
            auto* row = dynamic_cast<DownloadRow*>(Glib::wrap(w));
            if (!row) {
                continue;
            }
            for (const Download& d : rows) {
                if (d.id == id && row->nameText().raw() == d.fileName) {
                    return row;
                }
            }
        }
        return nullptr;
    }

    // Members are destroyed in reverse order, so the manager goes before the server, and the
    // server before the folder.
    TempDir dir;
    fs::path folder;
    TestHttpServer server;
    std::unique_ptr<DownloadManager> manager;
};

// Follows one attachment all the way: WebKit reports the response, the handler offers it to the
// manager, the dialog asks for a name, the engine fetches the file and the window lists it.
TEST_F(DownloadsWindowTest, LinkClickedInAPageGoesThroughTheDialogIntoTheWindow) {
    const std::string page = R"(<!doctype html><html><body>
        <a id="get" href="/files/get?id=7">Get the report</a></body></html>)";
    server.setRoute("/page.html", Route::text(page, "text/html"));
    Route file = Route::pattern(300'000, 3);
    file.contentDisposition = "attachment; filename=\"quarterly report.pdf\"";
    file.contentType = "application/pdf";
    server.setRoute("/files/get", file);

    Gtk::Window browser;
    WebKitWebView* web = WEBKIT_WEB_VIEW(webkit_web_view_new());
    browser.set_child(*Glib::wrap(GTK_WIDGET(web)));
    browser.set_default_size(600, 400);
    browser.present();
    // What the browser window does with a main-frame response it won't show.
    struct Context {
        DownloadManager* manager;
        GtkWindow* parent;
    } context{manager.get(), browser.gobj()};
    // The signal takes a C function and one data pointer. The unary plus turns the lambda, which
    // captures nothing, into such a function, and the address of context carries what it needs.
    // context must live as long as the main loop can raise the signal.
    g_signal_connect(
        web, "decide-policy",
        G_CALLBACK(+[](WebKitWebView* view, WebKitPolicyDecision* decision,
                       WebKitPolicyDecisionType type, gpointer data) -> gboolean {
            // FALSE leaves the decision to WebKit, so ordinary navigation and pages load as usual.
            if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
                return FALSE;
            }
            auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
            WebKitURIResponse* response =
                webkit_response_policy_decision_get_response(response_decision);
            SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
            // A response may come without HTTP headers, hence the null check.
            const char* disposition =
                headers ? soup_message_headers_get_one(headers, "Content-Disposition") : nullptr;
            // Compares the first ten characters, the length of "attachment", without regard to
            // case, so a header that goes on with "; filename=..." matches too.
            if (!disposition || g_ascii_strncasecmp(disposition, "attachment", 10) != 0) {
                return FALSE;
            }
            auto* context = static_cast<Context*>(data);
            // Ignoring the decision stops WebKit from loading the response, and the TRUE returned
            // below tells it that the decision has been made here. The engine then requests the
            // address itself.
            webkit_policy_decision_ignore(decision);
            DownloadManager::PageDownload offer;
            offer.url = webkit_uri_response_get_uri(response);
            offer.disposition = disposition;
            offer.mime = webkit_uri_response_get_mime_type(response);
            offer.size =
                static_cast<std::int64_t>(webkit_uri_response_get_content_length(response));
            // The response was never shown, so the view still has the address of the page with the
            // link.
            offer.pageUrl = webkit_web_view_get_uri(view);
            offer.parent = context->parent;
            context->manager->offer(offer);
            return TRUE;
        }),
        &context);
    // Created before the load starts, so that the load can't finish unnoticed.
    LoadWatcher loads(web);
    webkit_web_view_load_uri(web, server.url("/page.html").c_str());
    ASSERT_TRUE(loads.waitForLoads());
    // The script runs asynchronously and its result isn't asked for; the dialog that appears is
    // the sign that the click worked.
    webkit_web_view_evaluate_javascript(web, "document.getElementById('get').click()", -1, nullptr,
                                        nullptr, nullptr, nullptr, nullptr);

    GtkWidget* dialog = nullptr;
    ASSERT_TRUE(runUntil([&] { return (dialog = findDialog("Download file")) != nullptr; }));
    const std::string detail = dialogDetail(dialog);
    // Sizes use decimal units, 300,000 bytes being 300.0 kB, with a no-break space before the
    // unit. An ordinary space in the expected text would not match.
    EXPECT_NE(detail.find("300.0\u00A0kB · 127.0.0.1 · "), std::string::npos) << detail;
    EXPECT_NE(detail.find(" free"), std::string::npos) << detail;
    GtkWidget* name = firstEntry(dialog);
    ASSERT_TRUE(name);
    // The suggested name comes from the Content-Disposition header; the address itself ends in
    // "get".
    EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(name)), "quarterly report.pdf");
    // A colon typed by the user doesn't reach the disk: "report: Q3.pdf" is saved as "report
    // Q3.pdf".
    gtk_editable_set_text(GTK_EDITABLE(name), "report: Q3.pdf");
    ASSERT_TRUE(press(dialog, "Download"));

    ASSERT_TRUE(runUntil([&] {
        return !manager->list().empty() && manager->list().front().status == DlStatus::completed;
    })) << (manager->list().empty() ? "nothing added" : manager->list().front().error.value_or(""));
    const Download done = manager->list().front();
    EXPECT_EQ(done.fileName, "report Q3.pdf"); // sanitized
    ASSERT_TRUE(done.savedPath);
    EXPECT_EQ(fs::path(*done.savedPath), folder / "report Q3.pdf");
    EXPECT_EQ(readFile(*done.savedPath), server.expectedBytes("/files/get", 0, 300'000));
    EXPECT_EQ(done.pageUrl, server.url("/page.html"));
    const auto requests = server.requests("/files/get");
    ASSERT_FALSE(requests.empty());
    // The click made WebKit request the same path earlier, so the last request is the one the
    // engine sent.
    EXPECT_EQ(requests.back().header("Referer"), server.url("/page.html"));
    EXPECT_EQ(requests.back().header("User-Agent"), zezezir::UserAgent::text());

    manager->showDownloads();
    DownloadsWindow& window = manager->downloadsWindow();
    ASSERT_EQ(window.rows().size(), 1u);
    DownloadRow* row = nullptr;
    ASSERT_TRUE(runUntil([&] { return (row = rowOf(done.id)) != nullptr; }));
    // Nine bytes, not characters: five for "300.0", two for the no-break space in UTF-8 and two
    // for "kB".
    EXPECT_EQ(row->statusText().raw().substr(0, 9), "300.0\u00A0kB");
    EXPECT_EQ(window.summaryText(), "1 downloads");
    window.hide();
}

// Offers the same address twice and answers differently, so a single record at the end must come
// from the second answer.
TEST_F(DownloadsWindowTest, CancelledDialogAddsNothingAndLaterAddsPaused) {
    for (const char* answer : {"Cancel", "Download Later"}) {
        SCOPED_TRACE(answer);
        DownloadManager::PageDownload offer;
        offer.url = server.url("/later.bin");
        offer.size = -1;
        manager->offer(offer);
        GtkWidget* dialog = nullptr;
        ASSERT_TRUE(runUntil([&] { return (dialog = findDialog("Download file")) != nullptr; }));
        ASSERT_TRUE(press(dialog, answer));
        // The next round looks for a dialog with the same title, so this one has to be gone first
        // or it would be found again.
        runUntil([&] { return !findDialog("Download file"); });
    }
    // The dialogs were answered one after the other: once the later one is listed,
    // anything the cancelled one added would be listed too.
    ASSERT_TRUE(runUntil([&] {
        const auto list = manager->engine().downloads();
        return !list.empty() && list.front().later;
    }));
    const auto list = manager->engine().downloads();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].status, DlStatus::paused);
    EXPECT_TRUE(list[0].later);
    // The offer carries no Content-Disposition, so the name comes from the end of the address.
    EXPECT_EQ(list[0].fileName, "later.bin");
}

// The offer goes to the fixture's manager, but the result is read from the shared one, so the
// count of one below needs that shared engine to be empty when the test starts.
TEST_F(DownloadsWindowTest, PlaylistFromAPrivatePageIsQueuedPrivateAndKeepsNoPage) {
    server.setRoute("/streams/Show.M3U8",
                    Route::text("#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\nseg0.ts\n"
                                "#EXT-X-ENDLIST\n",
                                "application/vnd.apple.mpegurl"));
    DownloadManager::PageDownload offer;
    offer.url = server.url("/streams/Show.M3U8");
    // A generic MIME type says nothing about a playlist. The stream has to be recognized without
    // it, from an address whose extension is in capitals.
    offer.mime = "application/octet-stream";
    offer.pageUrl = "https://example.org/watch";
    offer.isPrivate = true;
    manager->offer(offer);
    // The media flow reads the playlist, takes its quality, then asks for the name.
    GtkWidget* dialog = nullptr;
    ASSERT_TRUE(runUntil([&] { return (dialog = findDialog("Download file")) != nullptr; }));
    ASSERT_TRUE(press(dialog, "Download"));
    // The media flow queues on the application's own engine.
    auto& engine = DownloadManager::shared().engine();
    runUntil([&] { return !engine.downloads().empty(); });
    const auto list = engine.downloads();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].type, oblet::DlType::hls);
    EXPECT_EQ(list[0].fileName, "Show.mp4");
    EXPECT_TRUE(list[0].isPrivate);
    // A private record doesn't keep the page address, yet the Referer header checked below still
    // holds it, because the server may need it to hand out the stream.
    EXPECT_EQ(list[0].pageUrl, std::nullopt);
    EXPECT_EQ(list[0].headers.at("Referer"), "https://example.org/watch");
}

// Puts a cookie of the same name for the same host into two sessions with different values, so the
// value the server receives shows which session a download used.
TEST_F(DownloadsWindowTest, DownloadsSendTheCookiesOfTheirOwnWebsiteData) {
    auto addCookie = [](WebKitNetworkSession* session,
                        const char* value) -> ::testing::AssertionResult {
        // Shared with the callback, which may land after the wait gave up.
        struct Answer {
            bool done = false;
            std::string error; // empty when the cookie was added
        };
        // One reference stays with the lambda and another travels on the heap with the request, so
        // the answer outlives whichever side finishes first.
        auto answer = std::make_shared<Answer>();
        SoupCookie* cookie = soup_cookie_new("sid", value, "127.0.0.1", "/", 3600);
        webkit_cookie_manager_add_cookie(
            webkit_network_session_get_cookie_manager(session), cookie, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                // Takes over the heap-allocated reference passed as user data, so it is freed when
                // the callback returns, even if nobody waits any longer.
                std::unique_ptr<std::shared_ptr<Answer>> answer(
                    static_cast<std::shared_ptr<Answer>*>(data));
                GError* error = nullptr;
                if (!webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result,
                                                             &error)) {
                    (*answer)->error = error ? error->message : "refused without a reason";
                    g_clear_error(&error);
                }
                (*answer)->done = true;
            },
            new std::shared_ptr<Answer>(answer));
        // The test made this cookie and still owns it after the call.
        soup_cookie_free(cookie);
        if (!runUntil([&] { return answer->done; })) {
            return ::testing::AssertionFailure() << "the cookie store never answered";
        }
        if (!answer->error.empty()) {
            return ::testing::AssertionFailure() << "the cookie was refused: " << answer->error;
        }
        return ::testing::AssertionSuccess();
    };
    auto& spaces = oblet::Spaces::shared();
    spaces.useDataStores(SpaceSessions::inProfileFolders());
    const oblet::Space work = spaces.add("Work", "briefcase.fill");
    // Separating the space gives it a data store. The store id is read below without a check, so
    // this has to come first.
    spaces.setSeparate(work.id, oblet::Spaces::Separate::on);
    const std::string storeId = *spaces.get(work.id)->dataStore;
    ASSERT_TRUE(addCookie(Profile::normal()->session(), "s3cret"));
    ASSERT_TRUE(addCookie(SpaceSessions::ofStore(spaces, storeId), "work"));

    struct Case {
        const char* path;
        bool isPrivate;
        std::optional<std::string> store;
        std::optional<std::string> cookie;
    };
    // Each case has its own path, so its requests can be told apart. The last one passes a store
    // id as well as isPrivate, and being private wins over the store.
    const Case cases[] = {
        {"/normal.bin", false, std::nullopt, "sid=s3cret"},
        {"/space.bin", false, storeId, "sid=work"},
        {"/not-a-store.bin", false, "not-a-uuid", "sid=s3cret"}, // falls back to the default
        {"/private.bin", true, storeId, std::nullopt}, // no private window: no cookies at all
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        server.setRoute(c.path, Route::pattern(2000));
        DownloadEngine::NewDownload one;
        one.url = server.url(c.path);
        one.fileName = std::string(c.path).substr(1);
        one.isPrivate = c.isPrivate;
        one.store = c.store;
        const std::int64_t id = manager->engine().add(one);
        ASSERT_TRUE(reaches(id, DlStatus::completed));
        ASSERT_FALSE(server.requests(c.path).empty());
        // Looks at all requests for the path, so if a download makes more than one, none may carry
        // the wrong cookie.
        for (const Request& r : server.requests(c.path)) {
            EXPECT_EQ(r.header("Cookie"), c.cookie);
        }
    }
    // Spaces is shared by the process, so the space would otherwise remain for later tests.
    spaces.remove(work.id);
}

// Goes offline, adds a download and comes back online, checking the engine's state and the
// server's requests on the way.
TEST_F(DownloadsWindowTest, NetworkStateFromTheDesktopReachesTheEngine) {
    GNetworkMonitor* monitor = g_network_monitor_get_default();
    ASSERT_TRUE(monitor);
    server.setRoute("/offline.bin", Route::pattern(2000));
    // GIO reports a change of the network with this signal; the test raises it as GIO would.
    g_signal_emit_by_name(monitor, "network-changed", FALSE);
    // Emitting a signal runs its handlers before it returns, so the engine must know already,
    // without a turn of the main loop.
    EXPECT_FALSE(manager->engine().online());
    const std::int64_t id = add("/offline.bin", "offline.bin");
    EXPECT_TRUE(reaches(id, DlStatus::waitingNetwork)) << "offline, a queued download waits";
    // Waiting must mean that the server wasn't contacted, not that a request failed and will be
    // repeated.
    EXPECT_TRUE(server.requests("/offline.bin").empty());
    // The monitor is the process-wide default, so going back online also leaves it that way for
    // later tests.
    g_signal_emit_by_name(monitor, "network-changed", TRUE);
    EXPECT_TRUE(manager->engine().online());
    EXPECT_TRUE(reaches(id, DlStatus::completed)) << "back online, it starts by itself";
}

TEST_F(DownloadsWindowTest, PauseAndResumeWithTheRowButton) {
    // The transfer stops a quarter of the way until the pause ends it; the resumed one
    // goes through the open gate.
    Route held = Route::pattern(400'000, 5);
    held.gate = Gate{.afterBodyBytes = 100'000};
    server.setRoute("/slow.bin", held);
    manager->showDownloads();
    const std::int64_t id = add("/slow.bin", "slow.bin");
    // One held request means that the first 100,000 bytes have been sent and the transfer now
    // stands at the gate, so it can't finish before the pause.
    ASSERT_TRUE(runUntil([&] { return server.stats("/slow.bin").heldNow == 1; }));
    ASSERT_TRUE(reaches(id, DlStatus::running));
    // Once a sample of the transfer has reached the row, its figures stay through the pause.
    const std::string ofTotal = " of 400.0\u00A0kB";
    // Finds the row afresh on each call. A missing row gives an empty text, which lacks the total
    // and so doesn't match. An empty start accepts any beginning, leaving the total as the sole
    // condition.
    auto shows = [&](const std::string& start) {
        const DownloadRow* row = rowOf(id);
        const std::string text = row ? row->statusText().raw() : "";
        return text.starts_with(start) && text.find(ofTotal) != std::string::npos;
    };
    ASSERT_TRUE(runUntil([&] { return shows(""); }));
    EXPECT_EQ(rowOf(id)->actionButton().get_tooltip_text(), "Pause");
    // Clicked now: a button's own activation clicks it from a timer, by when the row may
    // have been refreshed.
    g_signal_emit_by_name(rowOf(id)->actionButton().gobj(), "clicked");
    ASSERT_TRUE(reaches(id, DlStatus::paused));
    // Waits until the held connection is dropped before the gate opens. Otherwise the first
    // transfer could run to its end, and a complete file would say nothing about resuming.
    EXPECT_TRUE(runUntil([&] { return server.stats("/slow.bin").leftWhileHeld == 1; }))
        << "pausing ends the transfer";
    server.openGate("/slow.bin");
    ASSERT_TRUE(runUntil([&] { return shows("Paused · "); }));
    EXPECT_EQ(rowOf(id)->actionButton().get_tooltip_text(), "Resume");
    g_signal_emit_by_name(rowOf(id)->actionButton().gobj(), "clicked");
    ASSERT_TRUE(reaches(id, DlStatus::completed));
    // Comparing the whole file would reveal a gap or a repeated stretch where the resumed part
    // joins the first.
    EXPECT_EQ(readFile(folder / "slow.bin"), server.expectedBytes("/slow.bin", 0, 400'000));
    ASSERT_TRUE(runUntil([&] {
        return rowOf(id) && rowOf(id)->actionButton().get_tooltip_text() == "Show in Folder";
    }));
    manager->downloadsWindow().hide();
}

// Hands lists directly to the window instead of going through the engine, so the test decides
// exactly what changes between two reloads.
TEST_F(DownloadsWindowTest, SelectionSurvivesRefreshesAndRebuilds) {
    DownloadsWindow& window = manager->downloadsWindow();
    window.present();
    // The creation time follows the id, so with equal statuses the rows sort from the highest id
    // down: 3, 2, 1.
    auto make = [](std::int64_t id, DlStatus status) {
        Download d;
        d.id = id;
        d.fileName = "f" + std::to_string(id) + ".bin";
        d.status = status;
        d.createdAt = Download::Time(std::chrono::seconds(id));
        return d;
    };
    std::vector<Download> list = {make(3, DlStatus::paused), make(2, DlStatus::paused),
                                  make(1, DlStatus::paused)};
    window.reload(list);
    ASSERT_EQ(window.rows().size(), 3u);
    // The argument is a position among the sorted rows, and true drops any earlier selection.
    window.selection()->select_item(1, true); // id 2
    list[1].downloaded = 500;
    list[0].total = 1000;
    window.reload(list); // same records, same order: refreshed in place
    ASSERT_EQ(window.selected().size(), 1u);
    EXPECT_EQ(window.selected()[0].id, 2);
    // The new figure must have reached the row; keeping the selection by skipping the update would
    // fail here.
    EXPECT_EQ(window.rows()[1].downloaded, 500);

    list.insert(list.begin(), make(4, DlStatus::paused));
    window.reload(list); // a new record first: rebuilt, the same record still selected
    ASSERT_EQ(window.rows().size(), 4u);
    EXPECT_EQ(window.rows()[0].id, 4);
    ASSERT_EQ(window.selected().size(), 1u);
    // Record 2 moved from position 1 to position 2 when 4 came in above it, so the selection
    // follows the record and not the position.
    EXPECT_EQ(window.selected()[0].id, 2);

    window.setQuery("F4");
    ASSERT_EQ(window.rows().size(), 1u);
    EXPECT_EQ(window.rows()[0].id, 4);
    window.setQuery("");
    window.setFilter(DownloadsList::Filter::finished);
    EXPECT_TRUE(window.rows().empty());
    // The summary describes the whole list, so it still counts four while the filter shows no row.
    EXPECT_EQ(window.summaryText(), "4 downloads");
    window.setFilter(DownloadsList::Filter::all);
    EXPECT_EQ(window.rows().size(), 4u);
    window.hide();
}

// The item of the open context menu that reads `title`; nullptr when there is none.
GtkWidget* menuItem(DownloadsWindow& window, const std::string& title) {
    return findWidget(GTK_WIDGET(window.menu().gobj()), [&](GtkWidget* w) {
        // GTK doesn't publish the type of its menu buttons, so there is no macro to check with and
        // the type name has to do.
        if (std::string_view(G_OBJECT_TYPE_NAME(w)) != "GtkModelButton") {
            return false;
        }
        gchar* text = nullptr;
        // g_object_get returns a new copy of the text, which must be freed; it stays null if the
        // button has none.
        g_object_get(w, "text", &text, nullptr);
        const bool same = text && title == text;
        g_free(text);
        return same;
    });
}

// Declared ahead because the two types need each other: MenuCommand has a callback taking the
// test, and the test is parameterized by MenuCommand.
class MenuCommandTest;

// One context-menu command and how to see which record it reached.
struct MenuCommand {
    // The title exactly as the menu shows it, ellipsis included. The name of the test instance is
    // built from it too.
    const char* item;
    // Whether the command reached `clicked` and left `chosen` alone; runs the main loop.
    std::function<bool(MenuCommandTest& test, const Download& clicked, const Download& chosen)>
        reachedClicked;
};

// The fixture's record() is protected. Making it public here lets the callbacks in the parameter
// list, which aren't members, look records up.
class MenuCommandTest : public DownloadsWindowTest,
                        public ::testing::WithParamInterface<MenuCommand> {
public:
    using DownloadsWindowTest::record;
};

// A download starting or finishing while the menu is open re-sorts the rows and moves
// the selection; the command still reaches the row that was right-clicked, not the
// selection of the moment it runs.
TEST_P(MenuCommandTest, ActsOnTheRowsTheMenuWasOpenedFor) {
    // The menu is opened with a real right click through the X server, so the test can't run
    // without that support.
    ASSERT_TRUE(RealInput::available()) << "needs XTest on the X display";
    // Held after its first bytes: the download stays running while the menu is open.
    Route held = Route::pattern(1'000'000, 11);
    held.gate = Gate{.afterBodyBytes = 10'000};
    server.setRoute("/slow.bin", held);
    DownloadsWindow& window = manager->downloadsWindow();
    // Finds an id by file name, since the completed files are added without keeping one. It gives
    // -1 until the record is listed, which the wait below relies on.
    auto idOf = [&](const std::string& name) -> std::int64_t {
        for (const Download& d : manager->list()) {
            if (d.fileName == name) {
                return d.id;
            }
        }
        return -1;
    };
    // Gives the current position of a record among the shown rows, which is what the selection
    // model takes; -1 when the row is filtered out or not there yet.
    auto rowIndex = [&](std::int64_t id) -> int {
        for (std::size_t i = 0; i < window.rows().size(); ++i) {
            if (window.rows()[i].id == id) {
                return int(i);
            }
        }
        return -1;
    };
    // Added without starting, so that the test can choose the moment it starts, while the menu is
    // open.
    const std::int64_t waiting = add("/slow.bin", "waiting.bin", true);
    // The files really exist, because the checksum command has to read the one it is given.
    for (const std::string name : {"chosen.txt", "clicked.txt"}) {
        std::ofstream(folder / name) << name;
        manager->engine().addCompleted((folder / name).string(), server.url("/" + name),
                                       std::nullopt, std::nullopt, false);
    }
    ASSERT_TRUE(runUntil([&] { return idOf("clicked.txt") >= 0; }));
    // These are copies, so their ids and names stay usable after the rows are rebuilt or a record
    // is removed.
    const Download chosen = *record(idOf("chosen.txt"));
    const Download clicked = *record(idOf("clicked.txt"));
    manager->showDownloads();
    ASSERT_TRUE(runUntil([&] { return rowOf(clicked.id) && rowIndex(chosen.id) >= 0; }));
    ASSERT_TRUE(waitForFrames(GTK_WIDGET(window.gobj()))); // laid out where the pointer goes

    // Selects one row and right-clicks another. If both were the same, a command that wrongly used
    // the selection would pass too.
    window.selection()->select_item(rowIndex(chosen.id), true);
    // Button 3 is the right mouse button.
    ASSERT_TRUE(RealInput::click(GTK_WIDGET(rowOf(clicked.id)->gobj()), 40, 20, 3));
    ASSERT_TRUE(runUntil([&] { return window.menu().get_visible(); }));
    ASSERT_EQ(window.menuRecords().size(), 1u);
    EXPECT_EQ(window.menuRecords()[0].id, clicked.id) << "the clicked row, not the selection";

    // A download starts while the menu is open: it goes first, the rows are rebuilt.
    manager->engine().resume(waiting, DownloadEngine::Resume::now);
    ASSERT_TRUE(runUntil([&] { return !window.rows().empty() && window.rows()[0].id == waiting; }));
    // The rebuild must not have moved the selection to the clicked row, or the outcome below would
    // no longer tell the two apart.
    ASSERT_EQ(window.selected().size(), 1u);
    ASSERT_EQ(window.selected()[0].id, chosen.id) << "the selection of this moment";

    GtkWidget* item = menuItem(window, GetParam().item);
    ASSERT_TRUE(item);
    ASSERT_TRUE(window.menu().get_visible()) << "still open after the rebuild";
    gtk_widget_activate(item); // chosen as a click on it chooses it
    EXPECT_TRUE(GetParam().reachedClicked(*this, clicked, chosen));
    EXPECT_TRUE(runUntil([&] { return window.menuRecords().empty(); }))
        << "forgotten once the menu closed";
    // Ends the transfer still held at the gate, so it doesn't outlast the part of the test that
    // needs it.
    manager->engine().remove(waiting, DownloadEngine::SavedFile::keep);
    window.hide();
}

// Each command shows its target in a different way: a record disappears, a dialog bears the file's
// name, or an entry is filled with it. Those that open a dialog also close it, so the next test
// doesn't find it.
INSTANTIATE_TEST_SUITE_P(
    DownloadsWindowTest, MenuCommandTest,
    ::testing::Values(
        MenuCommand{"Remove from List",
                    [](MenuCommandTest& test, const Download& clicked, const Download& chosen) {
                        // The second condition matters as much as the first: a command that
                        // removed both rows would fail on it.
                        return runUntil([&] { return !test.record(clicked.id); }) &&
                               test.record(chosen.id).has_value();
                    }},
        MenuCommand{"Checksum…",
                    [](MenuCommandTest&, const Download& clicked, const Download& chosen) {
                        GtkWidget* digests = nullptr;
                        const bool shown = runUntil(
                            [&] { return (digests = findDialog(clicked.fileName)) != nullptr; });
                        // Looked up after the first search has ended, so a dialog for the selected
                        // row that opened alongside is noticed.
                        const bool other = findDialog(chosen.fileName) != nullptr;
                        if (digests) {
                            press(digests, "Close");
                        }
                        return shown && !other;
                    }},
        MenuCommand{"Rename…",
                    [](MenuCommandTest&, const Download& clicked, const Download&) {
                        GtkWidget* rename = nullptr;
                        // Returning here avoids reading the entry of a dialog that never appeared.
                        if (!runUntil([&] { return (rename = findDialog("Rename")) != nullptr; })) {
                            return false;
                        }
                        const std::string field =
                            gtk_editable_get_text(GTK_EDITABLE(firstEntry(rename)));
                        // The text was copied into a string before this, since the entry may go
                        // away with the dialog.
                        press(rename, "Cancel");
                        return field == clicked.fileName;
                    }}),
    [](const ::testing::TestParamInfo<MenuCommand>& info) {
        // GoogleTest accepts no spaces or punctuation in instance names, so letters alone are
        // kept: "Remove from List" becomes RemovefromList and "Checksum…" becomes Checksum.
        std::string name;
        for (char c : std::string(info.param.item)) {
            // The ellipsis consists of bytes above 127, which can be negative as char, and passing
            // a negative value to isalpha is undefined. Hence the cast.
            if (std::isalpha(static_cast<unsigned char>(c))) {
                name += c;
            }
        }
        return name;
    });

// A completed download with a page offers nine items in three sections; the menu opens tall
// enough for all of them, the last ("Move File to Trash") included, with nothing to scroll.
TEST_F(DownloadsWindowTest, TheContextMenuOfACompletedRowShowsEveryItemWithoutScrolling) {
    ASSERT_TRUE(RealInput::available()) << "needs XTest on the X display";
    for (const std::string name : {"first.txt", "second.txt", "third.txt"}) {
        std::ofstream(folder / name) << name;
        manager->engine().addCompleted((folder / name).string(), server.url("/" + name),
                                       server.url("/page"), std::nullopt, false);
    }
    ASSERT_TRUE(runUntil([&] { return manager->list().size() == 3; }));
    manager->showDownloads();
    DownloadsWindow& window = manager->downloadsWindow();
    const std::int64_t id = manager->list()[1].id;
    ASSERT_TRUE(runUntil([&] { return rowOf(id) != nullptr; }));
    ASSERT_TRUE(waitForFrames(GTK_WIDGET(window.gobj()))); // laid out where the pointer goes
    ASSERT_TRUE(RealInput::click(GTK_WIDGET(rowOf(id)->gobj()), 40, 20, 3));
    GtkWidget* menu = GTK_WIDGET(window.menu().gobj());
    // Waits for the menu to be on screen, since what fits into it can't be judged before that.
    ASSERT_TRUE(runUntil([&] { return gtk_widget_get_mapped(menu); }));
    for (const char* title :
         {"Open", "Show in Folder", "Rename…", "Checksum…", "Copy Link", "Copy Page Address",
          "Open Page", "Remove from List", "Move File to Trash"}) {
        // This shows that the item exists. One scrolled out of sight would be found here as well,
        // so visibility is checked separately below.
        EXPECT_TRUE(menuItem(window, title)) << title;
    }
    // A menu opened too short stays so: only a failure waits the whole guard.
    runUntil([&] { return hiddenMenuItems(menu).empty(); });
    // Comparing with an empty list makes a failure print the titles that were hidden.
    EXPECT_EQ(hiddenMenuItems(menu), std::vector<std::string>{});
    window.menu().popdown();
    window.hide();
}

// The downloads window belongs to the application: its keys reach the "app." actions
// while this window has the keyboard.
TEST_F(DownloadsWindowTest, ApplicationKeysWorkWhileTheDownloadsWindowHasTheKeyboard) {
    ASSERT_TRUE(RealInput::available()) << "needs XTest on the X display";
    // A non-unique application doesn't hand its work over to another instance on the session bus,
    // so the windows open in this process.
    auto app = Application::create(Gio::Application::Flags::NON_UNIQUE);
    ASSERT_TRUE(app->register_application());
    MainMenu::installAccels(*app);
    manager->showDownloads();
    DownloadsWindow& window = manager->downloadsWindow();
    ASSERT_TRUE(runUntil([&] { return window.get_mapped(); }));
    ASSERT_TRUE(waitForFrames(GTK_WIDGET(window.gobj())));

    struct Case {
        const char* keys;
        unsigned long keysym;
        unsigned modifiers;
        std::function<bool()> done;
    };
    // The cases build on one another: the second expects the window opened by the first, and the
    // third counts that window plus its own. Their order must stay.
    const Case cases[] = {
        {"Ctrl+N: a new window", XK_n, RealInput::Control,
         [&] { return app->windows().size() == 1 && app->windows()[0]->tabs().size() == 1; }},
        {"Ctrl+T: a new tab in the front browser window", XK_t, RealInput::Control,
         [&] { return app->windows().size() == 1 && app->windows()[0]->tabs().size() == 2; }},
        {"Shift+Ctrl+N: a private window", XK_n, RealInput::Control | RealInput::Shift,
         [&] { return app->windows().size() == 2 && app->windows()[1]->isPrivate(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        // The keys go to the downloads window every time, even after a case has opened a browser
        // window that may have taken the focus.
        ASSERT_TRUE(RealInput::key(GTK_WIDGET(window.gobj()), c.keysym, c.modifiers));
        EXPECT_TRUE(runUntil(c.done));
    }
    // Closing a window can change the application's list, so the loop runs over a copy.
    for (BrowserWindow* browser : std::vector<BrowserWindow*>(app->windows())) {
        browser->close();
    }
    // Gives the closed windows time to go away before the application does.
    runFor(std::chrono::milliseconds(50));
    window.hide();
}

TEST_F(DownloadsWindowTest, NotifiesTheDesktopWhenADownloadEnds) {
    // Set up before any download, so that no notification or launcher count is missed.
    SessionBusWatch desktop;
    ASSERT_TRUE(desktop.ready()) << "no session bus: run under dbus-run-session";
    auto app = Gtk::Application::create("org.zezezir.ZezezIR.DownloadsTest",
                                        Gio::Application::Flags::NON_UNIQUE);
    ASSERT_TRUE(app->register_application());
    // The manager isn't handed this application, so it has to be the process default to be found.
    g_application_set_default(G_APPLICATION(app->gobj()));

    server.setRoute("/ok.bin", Route::pattern(50'000, 1));
    auto failing = Route::text("nope");
    failing.failure = StatusFault{.status = 404};
    server.setRoute("/missing.bin", failing);

    const std::int64_t ok = add("/ok.bin", "ok.bin");
    // The first download is finished before the second is added. This fixes the order of the
    // notifications, which are checked by index below.
    ASSERT_TRUE(reaches(ok, DlStatus::completed));
    const std::int64_t bad = add("/missing.bin", "missing.bin");
    ASSERT_TRUE(reaches(bad, DlStatus::failed));
    ASSERT_TRUE(runUntil([&] { return desktop.notifications().size() >= 2; }));
    EXPECT_EQ(desktop.notifications()[0].summary, "Downloaded");
    EXPECT_EQ(desktop.notifications()[0].body, "ok.bin");
    EXPECT_EQ(desktop.notifications()[1].summary, "Download failed");
    EXPECT_EQ(desktop.notifications()[1].body, "missing.bin: " + record(bad)->error.value_or(""));

    // The launcher count went up to 1 for each download and back to 0 after it.
    ASSERT_TRUE(runUntil([&] {
        const auto counts = desktop.counts();
        // back() is reached only when at least two entries were counted, so it isn't called on an
        // empty list.
        return std::count(counts.begin(), counts.end(), 1) >= 2 && counts.back() == 0;
    })) << desktop.counts().size();
    // The downloads run one after the other, so a count of 2 would mean that the first was never
    // taken off.
    for (long count : desktop.counts()) {
        EXPECT_TRUE(count == 0 || count == 1) << count;
    }
    EXPECT_EQ(desktop.launcherUris().front(), "application://org.zezezir.ZezezIR.desktop");

    // The finished file joins the recent files, the failed one doesn't; the row's button
    // asks the file manager to show the file.
    char* okUri = g_filename_to_uri(record(ok)->savedPath->c_str(), nullptr, nullptr);
    // The address the failed download would have had, to show that it is missing from the list.
    char* badUri = g_filename_to_uri((folder / "missing.bin").c_str(), nullptr, nullptr);
    // GTK writes the list on its own time; read it as the desktop would.
    const fs::path recent = fs::path(g_get_user_data_dir()) / "recently-used.xbel";
    // The file may not exist yet; readFile then gives an empty text and the wait goes on.
    EXPECT_TRUE(runUntil([&] { return readFile(recent).find(okUri) != std::string::npos; }))
        << recent;
    // Checked after the list has been written, as a missing or empty file would pass without
    // proving anything.
    EXPECT_EQ(readFile(recent).find(badUri), std::string::npos);
    manager->showDownloads();
    ASSERT_TRUE(runUntil([&] {
        return rowOf(ok) && rowOf(ok)->actionButton().get_tooltip_text() == "Show in Folder";
    }));
    rowOf(ok)->actionButton().activate();
    EXPECT_TRUE(runUntil([&] { return !desktop.shownItems().empty(); }));
    // Compares the whole list, so a second request or another file would fail too.
    EXPECT_EQ(desktop.shownItems(), std::vector<std::string>{okUri});
    g_free(okUri);
    g_free(badUri);
    manager->downloadsWindow().hide();
    // Later tests must not find this test's application as the default.
    g_application_set_default(nullptr);
}

// Uses a text whose MD5 and SHA-256 digests are widely known, so the expected values don't depend
// on the code being tested.
TEST_F(DownloadsWindowTest, ChecksumMatchesAndMismatchesAPastedDigest) {
    const std::string content = "The quick brown fox jumps over the lazy dog";
    const fs::path file = folder / "fox.txt";
    std::ofstream(file) << content;
    manager->engine().addCompleted(file.string(), "https://example.org/fox.txt", std::nullopt,
                                   "text/plain", false);
    DownloadsWindow& window = manager->downloadsWindow();
    manager->showDownloads();
    ASSERT_TRUE(runUntil([&] {
        manager->showDownloads();
        return window.rows().size() == 1;
    }));
    window.selection()->select_item(0, true);

    const std::string sha = "d7a8fbb307d7809469ca9abcb0082e4f8d5651e46d3cdb762d02d0bf37c9e592";
    // Tries a SHA-256 digest with a label in front, a bare MD5 digest, and the first 32 digits of
    // the SHA-256 one. The last has the length of an MD5 digest but another value, so a matching
    // beginning must not be accepted.
    for (const auto& [pasted, verdict] : std::vector<std::pair<std::string, std::string>>{
             {"SHA256: " + sha, "✓ The checksum matches"},
             {"9e107d9d372bb6826bd81d3542a419d6", "✓ The checksum matches"},
             {sha.substr(0, 32), "✗ The checksum doesn't match"}}) {
        SCOPED_TRACE(pasted);
        // Runs the window's action on the selected row without opening a menu. The dialog is
        // opened again in each round, as Compare closes the previous one.
        ASSERT_TRUE(gtk_widget_activate_action(GTK_WIDGET(window.gobj()), "dl.checksum", nullptr));
        GtkWidget* digests = nullptr;
        ASSERT_TRUE(runUntil([&] { return (digests = findDialog("fox.txt")) != nullptr; }));
        EXPECT_EQ(dialogDetail(digests),
                  "MD5\n9e107d9d372bb6826bd81d3542a419d6\n\nSHA-256\n" + sha);
        gtk_editable_set_text(GTK_EDITABLE(firstEntry(digests)), pasted.c_str());
        ASSERT_TRUE(press(digests, "Compare"));
        GtkWidget* answer = nullptr;
        ASSERT_TRUE(runUntil([&] { return (answer = findDialog(verdict)) != nullptr; }));
        ASSERT_TRUE(press(answer, "OK"));
        // Both dialogs must be gone before the next round, which searches for the same titles
        // again.
        runUntil([&] { return !findDialog(verdict) && !findDialog("fox.txt"); });
    }
    window.hide();
}

TEST_F(DownloadsWindowTest, ChecksumReadErrorShowsAnErrorNotADigest) {
    // A folder opens but can't be read: the read fails on the first chunk.
    const fs::path odd = folder / "odd.bin";
    fs::create_directories(odd);
    // Recorded as a completed download, so the window lists it and the checksum command has a row
    // to act on.
    manager->engine().addCompleted(odd.string(), "https://example.org/odd.bin", std::nullopt,
                                   std::nullopt, false);
    DownloadsWindow& window = manager->downloadsWindow();
    ASSERT_TRUE(runUntil([&] {
        manager->showDownloads();
        return window.rows().size() == 1;
    }));
    window.selection()->select_item(0, true);
    ASSERT_TRUE(gtk_widget_activate_action(GTK_WIDGET(window.gobj()), "dl.checksum", nullptr));
    GtkWidget* error = nullptr;
    ASSERT_TRUE(runUntil([&] {
        return (error = findDialog("The checksum of “odd.bin” could not be computed")) != nullptr;
    }));
    // This is the system's own text for reading a folder, so the dialog passes the real cause on.
    EXPECT_NE(dialogDetail(error).find("Is a directory"), std::string::npos) << dialogDetail(error);
    // The error dialog is still open and its title contains this name, so the check relies on
    // findDialog comparing whole titles. A digest dialog would have the bare file name as its
    // title.
    EXPECT_FALSE(findDialog("odd.bin"));
    press(error, "OK");
    window.hide();
}

// Starts two WebKit downloads of one address and checks that neither overwrites the other, even
// though no file exists yet when the names are chosen.
TEST_F(DownloadsWindowTest, WebKitDownloadsWithTheSameNameGetTheirOwnFiles) {
    // Both bodies wait at the gate until both downloads are named and under way.
    Route same = Route::pattern(120'000, 9);
    same.gate = Gate{.afterBodyBytes = 40'000};
    same.contentDisposition = "attachment; filename=\"same.bin\"";
    server.setRoute("/same", same);
    WebKitNetworkSession* session = webkit_network_session_get_default();
    WebKitDownload* first =
        webkit_network_session_download_uri(session, server.url("/same").c_str());
    WebKitDownload* second =
        webkit_network_session_download_uri(session, server.url("/same").c_str());
    // The two differ in page and privacy, so the loop below can check that each record kept its
    // own values.
    manager->adopt(first, server.url("/page"), false);
    manager->adopt(second, std::nullopt, true);
    // WebKit returns each download with a reference owned by the caller. The test gives its own up
    // after the manager has adopted them.
    g_object_unref(first);
    g_object_unref(second);
    ASSERT_TRUE(runUntil([&] { return server.stats("/same").heldNow == 2; }));
    server.openGate("/same");

    // Adopted downloads are listed when they end, so two records mean that both are done and the
    // status can be checked without a further wait.
    ASSERT_TRUE(runUntil([&] { return manager->list().size() == 2; }));
    // Equal paths would collapse into one entry and fail the comparison below. A set also leaves
    // open which of the two got the plain name.
    std::set<std::string> paths;
    for (const Download& d : manager->list()) {
        SCOPED_TRACE(d.fileName);
        EXPECT_EQ(d.status, DlStatus::completed);
        ASSERT_TRUE(d.savedPath);
        paths.insert(*d.savedPath);
        EXPECT_EQ(readFile(*d.savedPath), server.expectedBytes("/same", 0, 120'000));
        EXPECT_EQ(d.url, server.url("/same"));
        EXPECT_EQ(d.pageUrl, d.isPrivate ? std::nullopt : std::optional(server.url("/page")));
    }
    // The second gets the free name the first would leave, though neither file
    // existed when both were named.
    const std::string freeName = oblet::FileName::free("same.bin", dir.path(), {"same.bin"});
    EXPECT_NE(freeName, "same.bin");
    EXPECT_EQ(paths, (std::set<std::string>{(folder / "same.bin").string(),
                                            (folder / freeName).string()}));
}

// The other road from a page: a link WebKit downloads itself, handed to the manager
// as the browser window hands over its pages' downloads.
TEST_F(DownloadsWindowTest, DownloadLinkSavedByWebKitIsRecordedWhenItEnds) {
    // One link is a file on the server, the other carries its content in the address. Both have
    // the download attribute, which makes WebKit save them rather than show them.
    const std::string page = R"(<!doctype html><html><body>
        <a id="file" download href="/files/notes.txt">Notes</a>
        <a id="inline" download="hello.txt" href="data:text/plain,hello%20there">Hello</a>
        </body></html>)";
    server.setRoute("/page.html", Route::text(page, "text/html"));
    server.setRoute("/files/notes.txt", Route::text("the notes", "text/plain"));

    Gtk::Window browser;
    WebKitWebView* web = WEBKIT_WEB_VIEW(webkit_web_view_new());
    browser.set_child(*Glib::wrap(GTK_WIDGET(web)));
    browser.present();
    // The page address is read from the view when a download starts, so the callback needs the
    // view as well as the manager.
    struct Context {
        DownloadManager* manager;
        WebKitWebView* web;
    } context{manager.get(), web};
    const gulong handler = g_signal_connect(
        webkit_web_view_get_network_session(web), "download-started",
        G_CALLBACK(+[](WebKitNetworkSession*, WebKitDownload* download, gpointer data) {
            auto* context = static_cast<Context*>(data);
            context->manager->adopt(download, webkit_web_view_get_uri(context->web), false);
        }),
        &context);
    LoadWatcher loads(web);
    webkit_web_view_load_uri(web, server.url("/page.html").c_str());
    ASSERT_TRUE(loads.waitForLoads());
    // Clicks the second link after the first download is listed: one record is expected for
    // "file", two for "inline".
    for (const char* id : {"file", "inline"}) {
        const std::string click = std::string("document.getElementById('") + id + "').click()";
        webkit_web_view_evaluate_javascript(web, click.c_str(), -1, nullptr, nullptr, nullptr,
                                            nullptr, nullptr);
        ASSERT_TRUE(runUntil([&] { return manager->list().size() == (id[0] == 'f' ? 1u : 2u); }))
            << id;
    }
    // The view uses the default network session, which outlives this test, while context lives on
    // its stack. A handler left connected would be called with a dangling pointer by a later
    // download.
    g_signal_handler_disconnect(webkit_web_view_get_network_session(web), handler);
    EXPECT_FALSE(findDialog("Download file")) << "WebKit's own downloads ask nothing";

    // Sorts the records out by name, so the test doesn't depend on the order of the list.
    std::map<std::string, Download> byName;
    for (const Download& d : manager->list()) {
        byName[d.fileName] = d;
    }
    ASSERT_EQ(byName.count("notes.txt"), 1u);
    ASSERT_EQ(byName.count("hello.txt"), 1u);
    const Download& notes = byName["notes.txt"];
    EXPECT_EQ(notes.status, DlStatus::completed);
    EXPECT_EQ(notes.url, server.url("/files/notes.txt"));
    EXPECT_EQ(notes.pageUrl, server.url("/page.html"));
    ASSERT_TRUE(notes.savedPath);
    EXPECT_EQ(fs::path(*notes.savedPath), folder / "notes.txt");
    EXPECT_EQ(readFile(*notes.savedPath), "the notes");
    const Download& hello = byName["hello.txt"];
    EXPECT_EQ(hello.url, "data:") << "the data itself is never kept in the list";
    ASSERT_TRUE(hello.savedPath);
    // The %20 in the address must be decoded to a space in the saved file.
    EXPECT_EQ(readFile(*hello.savedPath), "hello there");
}

TEST_F(DownloadsWindowTest, OpenPageUsesTheFrontBrowserWindowElseANewOne) {
    server.setRoute("/page.html",
                    Route::text("<!doctype html><title>Source</title>Source", "text/html"));
    auto app = Application::create(Gio::Application::Flags::NON_UNIQUE);
    ASSERT_TRUE(app->register_application());
    const fs::path file = folder / "notes.txt";
    std::ofstream(file) << "x";
    const std::string page = server.url("/page.html");
    manager->engine().addCompleted(file.string(), server.url("/notes.txt"), page, std::nullopt,
                                   false);
    manager->showDownloads();
    DownloadsWindow& window = manager->downloadsWindow();
    ASSERT_TRUE(runUntil([&] { return window.rows().size() == 1; }));
    // The command called below acts on the selected row, as no menu is open.
    window.selection()->select_item(0, true);
    // The title arrives with the loaded document, so waiting for it shows that the page was really
    // loaded and not merely entered as an address.
    auto shows = [&](BrowserWindow* browser) {
        return runUntil([&] {
            const auto& tab = browser->current();
            return tab && tab->url() == page && tab->title() == "Source";
        });
    };

    window.run(DownloadsWindow::MenuItem::openPage);
    ASSERT_EQ(app->windows().size(), 1u) << "no browser window yet: a new one";
    BrowserWindow* browser = app->windows().front();
    EXPECT_EQ(browser->tabs().size(), 1u) << "the page is its only tab";
    EXPECT_TRUE(shows(browser));

    browser->newTab(std::nullopt);
    // Going back to the first of two tabs makes the position meaningful: the page must go to index
    // 1, between them, whereas adding it at the end would give index 2.
    browser->selectTab(browser->tabs().front());
    window.run(DownloadsWindow::MenuItem::openPage);
    ASSERT_EQ(app->windows().size(), 1u) << "the front window takes it";
    ASSERT_EQ(browser->tabs().size(), 3u);
    EXPECT_EQ(browser->tabs()[1], browser->current()) << "right after the current tab";
    EXPECT_TRUE(shows(browser));
    browser->close();
    // Gives the closed window time to go away before the application does.
    runFor(std::chrono::milliseconds(50));
    window.hide();
}

// Builds one list with a completed, a failed, a missing, a running, two queued and one postponed
// download, checks the text of the rows and saves a picture of the window.
TEST_F(DownloadsWindowTest, SnapshotOfDownloadsInEveryState) {
    // Every transfer of the image stops at the gate: the first stays running with a
    // figure to show, the others wait their turn behind it.
    Route big = Route::pattern(20'000'000, 2);
    big.gate = Gate{.afterBodyBytes = 2'000'000};
    server.setRoute("/big.iso", big);
    server.setRoute("/song.mp3", Route::pattern(80'000, 4));
    auto failing = Route::text("no");
    failing.failure = StatusFault{.status = 403};
    server.setRoute("/private.zip", failing);

    // The song and the refused file have to end before the image is added, as the image keeps the
    // single slot from then on.
    const std::int64_t song = add("/song.mp3", "song.mp3");
    ASSERT_TRUE(reaches(song, DlStatus::completed));
    const std::int64_t refused = add("/private.zip", "private.zip");
    ASSERT_TRUE(reaches(refused, DlStatus::failed));
    const fs::path gone = folder / "old-notes.txt";
    std::ofstream(gone) << "x";
    manager->engine().addCompleted(gone.string(), "https://example.org/old-notes.txt", std::nullopt,
                                   std::nullopt, false);
    ASSERT_TRUE(runUntil([&] { return manager->list().size() == 3; })) << "listed, then deleted";
    fs::remove(gone);
    const std::int64_t image = add("/big.iso", "desktop-image-24.04-amd64.iso");
    // The image must hold the slot before the others are added; this fixes which one runs and
    // which ones queue.
    ASSERT_TRUE(runUntil([&] { return server.stats("/big.iso").heldNow == 1; }));
    add("/big.iso", "queued-first.iso");
    add("/big.iso", "queued-second.iso");
    add("/big.iso", "for-later.iso", true);

    manager->showDownloads();
    DownloadsWindow& window = manager->downloadsWindow();
    window.set_default_size(760, 520);
    ASSERT_TRUE(runUntil([&] { return window.rows().size() == 7 && rowOf(image); }));
    // Selects a row so that the picture also shows what a selection looks like.
    window.selection()->select_item(1, true);

    std::vector<std::string> lines;
    // Fills lines anew on each call and leaves the last reading there for the checks below. A
    // record without a widget is skipped, so seven lines mean that all seven rows were built.
    auto readRows = [&] {
        lines.clear();
        for (const Download& d : window.rows()) {
            if (DownloadRow* row = rowOf(d.id)) {
                lines.push_back(row->nameText().raw() + " | " + row->statusText().raw());
            }
        }
        return lines;
    };
    // The running row shows what has arrived once a sample of the transfer reached it.
    const std::string running = "desktop-image-24.04-amd64.iso | ";
    const std::string figure = " of 20.0\u00A0MB";
    ASSERT_TRUE(runUntil([&] {
        // The image is third: it is the oldest of the three active downloads. The size is checked
        // first, so the index is valid.
        return readRows().size() == 7 && lines[2].find(figure) != std::string::npos;
    })) << testing::PrintToString(lines);
    EXPECT_EQ(window.get_title(), "Downloads (3)") << "one running and two queued";
    GtkWidget* search = widgetsOfType(GTK_WIDGET(window.gobj()), GTK_TYPE_SEARCH_ENTRY).at(0);
    gchar* placeholder = nullptr;
    g_object_get(search, "placeholder-text", &placeholder, nullptr);
    EXPECT_STREQ(placeholder, "Search downloads");
    g_free(placeholder);
    // Active ones first, newest first within each group.
    EXPECT_EQ(lines[0], "queued-second.iso | Queued · #2");
    EXPECT_EQ(lines[1], "queued-first.iso | Queued · #1");
    EXPECT_EQ(lines[2].substr(0, running.size()), running);
    EXPECT_NE(lines[2].find(figure), std::string::npos) << lines[2];
    // Added last, yet below the three active ones, because a postponed download is paused and
    // sorts with the ended ones.
    EXPECT_EQ(lines[3], "for-later.iso | Waiting to start");
    EXPECT_EQ(lines[4], "old-notes.txt | Moved or deleted");
    // A failed row shows the error of its own record.
    EXPECT_EQ(lines[5], "private.zip | " + record(refused)->error.value_or("Failed"));
    // Compares the eleven bytes of the name and separator and leaves the status text open.
    EXPECT_EQ(lines[6].substr(0, 11), "song.mp3 | ");
    for (const std::string& line : lines) {
        std::cout << line << "\n";
    }
    // On a busy display the window may not have drawn its first frame yet.
    GdkTexture* texture = nullptr;
    ASSERT_TRUE(runUntil([&] {
        texture = snapshotWidget(GTK_WIDGET(window.gobj()));
        return texture != nullptr;
    }));
    // A window that was captured blank would have fewer colours than this.
    EXPECT_GT(distinctColours(texture), 3);
    fs::create_directories(snapshotDir());
    EXPECT_TRUE(savePng(texture, snapshotDir() / "DownloadsWindow.png"));
    // The texture belongs to the test, which releases it once the picture is saved.
    g_object_unref(texture);
    window.hide();
}

} // namespace
} // namespace zezezir
