/*
 * Checks what clearing browsing data removes and what it leaves, through the dialog and through
 * ClearData::perform. Cookies are followed from outside: a local server sets them on /set-… pages,
 * and the Cookie header of the next /echo request tells what a session still holds. Clearing by
 * period depends on CookieWatch, which notes when a cookie was seen, so a test moves its clock
 * back to make an old cookie. Profiles, Spaces, history and the download engine are shared by the
 * process, so tests empty or restore what they use.
 */
#include "ZezezIR/settings/ClearData.h"

#include "ObletCore/library/ClosedTabs.h"
#include "ObletCore/library/History.h"
#include "ObletCore/library/Spaces.h"
#include "ObletCore/library/SupportDir.h"
#include "ZezezIR/downloads/DownloadManager.h"
#include "ZezezIR/profile/Profile.h"
#include "ZezezIR/profile/SpaceSessions.h"
#include "ZezezIR/settings/CookieWatch.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/gui/GuiTest.h"

#include <gtest/gtest.h>
#include <gtkmm/button.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/dropdown.h>
#include <gtkmm/messagedialog.h>
#include <gtkmm/stringobject.h>
#include <nlohmann/json.hpp>
#include <webkit/webkit.h>

#include <fstream>

namespace {

using namespace oblet::test;
using namespace zezezir;
using namespace std::chrono_literals;

// A web view of its own on one network session.
struct View {
    // g_object_new returns a floating reference for a widget. Sinking it makes this struct the
    // owner, and the destructor gives that reference back. The session has to be passed here
    // because a web view's network session can be set only at construction.
    explicit View(WebKitNetworkSession* session)
        : view(WEBKIT_WEB_VIEW(g_object_ref_sink(
              g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", session, nullptr)))) {}
    ~View() { g_object_unref(view); }
    // Loads the address and waits for the load to finish.
    void load(const std::string& url) {
        // The watcher is attached before the load starts, so that a quick load can't finish
        // unseen.
        LoadWatcher watcher(view);
        webkit_web_view_load_uri(view, url.c_str());
        EXPECT_TRUE(watcher.waitForLoads()) << url;
    }
    WebKitWebView* view;
};

// The Cookie header of the newest request for `path`; none without one.
std::optional<std::string> lastCookie(const TestHttpServer& server, const std::string& path) {
    // No request at all and a request without cookies both give nullopt. The added failure tells
    // them apart, so a test expecting no cookie can't pass just because the page was never
    // fetched.
    const auto requests = server.requests(path);
    if (requests.empty()) {
        ADD_FAILURE() << "no request for " << path;
        return std::nullopt;
    }
    return requests.back().header("Cookie");
}

bool recorded(WebKitNetworkSession* session, const std::string& name) {
    auto watch = CookieWatch::of(session);
    return watch && watch->record().toJSON().contains(name + "\t127.0.0.1\t/");
}

// A check button may have no label, hence the null test before comparing. The whole title must
// match, and callers check the result before using it.
Gtk::CheckButton* box(Gtk::Window& dialog, const std::string& title) {
    return Glib::wrap(GTK_CHECK_BUTTON(findWidget(GTK_WIDGET(dialog.gobj()), [&](GtkWidget* w) {
        const char* label =
            GTK_IS_CHECK_BUTTON(w) ? gtk_check_button_get_label(GTK_CHECK_BUTTON(w)) : nullptr;
        return label && title == label;
    })));
}

bool showsText(Gtk::Window& dialog, const std::string& text) {
    return findWidget(GTK_WIDGET(dialog.gobj()), [&](GtkWidget* w) {
        return GTK_IS_LABEL(w) && text == gtk_label_get_text(GTK_LABEL(w));
    });
}

class ClearDataTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(initGtk()) << "no display: run under xvfb-run";
        for (const char* name : {"old", "new", "space", "private"}) {
            Route route = Route::text("<!doctype html><title>set</title>", "text/html");
            // Every cookie carries its route's name, so a header shows which page set it. A
            // Max-Age of 86400 seconds is one day, longer than any time shift used here, so no
            // cookie expires by itself during a test.
            route.headers = {{"Set-Cookie", std::string(name) + "=1; Path=/; Max-Age=86400"}};
            server.setRoute(std::string("/set-") + name, route);
        }
        // This page sets no cookie, so loading it reports a session's cookies without changing
        // them.
        server.setRoute("/echo", Route::text("<!doctype html><title>echo</title>", "text/html"));
    }
    void TearDown() override {
        // The clock is static, so a shifted one would otherwise carry over into later tests.
        CookieWatch::clock = [] { return oblet::LibraryDate::now(); };
    }

    // Clears and waits for `done`, which must run exactly once.
    void clear(unsigned what, std::optional<oblet::Date> since) {
        int done = 0;
        ClearData::perform(what, since, [&] { ++done; });
        ASSERT_TRUE(runUntil([&] { return done > 0; }, 1min));
        // Keeps the main loop running a little longer, so that a second call of the callback would
        // be counted.
        runFor(200ms);
        EXPECT_EQ(done, 1);
    }

    TestHttpServer server;
};

TEST_F(ClearDataTest, DialogEnablesClearExactlyWhenABoxIsOn) {
    auto& engine = DownloadManager::shared().engine();
    // The download engine is shared, and one finished record left by another test would enable the
    // fourth box. The removal is not immediate, hence the wait.
    engine.clearFinished();
    ASSERT_TRUE(runUntil([&] {
        const auto list = engine.downloads();
        return std::none_of(list.begin(), list.end(), [](const oblet::Download& d) {
            return d.status == oblet::DlStatus::completed;
        });
    }));
    ClearData::ask(nullptr);
    Gtk::Window* dialog = ClearData::dialog();
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(showsText(*dialog, ClearData::kDetail));
    EXPECT_TRUE(showsText(*dialog, "You'll be signed out of websites"));
    EXPECT_TRUE(showsText(*dialog, "No finished downloads in the list"));
    auto* period = Glib::wrap(GTK_DROP_DOWN(
        findWidget(GTK_WIDGET(dialog->gobj()), [](GtkWidget* w) { return GTK_IS_DROP_DOWN(w); })));
    ASSERT_TRUE(period);
    EXPECT_EQ(
        std::dynamic_pointer_cast<Gtk::StringObject>(period->get_selected_item())->get_string(),
        "all time");

    // Response 0 belongs to the Clear button; response 1, sent at the end, closes the dialog
    // without clearing.
    auto* clearButton = dynamic_cast<Gtk::MessageDialog*>(dialog)->get_widget_for_response(0);
    ASSERT_TRUE(clearButton);
    const char* titles[] = {"Browsing history", "Cookies and site data", "Cached images and files",
                            "Finished downloads list"};
    std::vector<Gtk::CheckButton*> boxes;
    for (const char* title : titles) {
        boxes.push_back(box(*dialog, title));
        ASSERT_TRUE(boxes.back()) << title;
    }
    EXPECT_TRUE(boxes[0]->get_active() && boxes[1]->get_active() && boxes[2]->get_active());
    EXPECT_FALSE(boxes[3]->get_active()) << "no finished downloads";
    EXPECT_FALSE(boxes[3]->is_sensitive());
    EXPECT_TRUE(clearButton->is_sensitive());
    // The fourth box is off already, so Clear must stay enabled while i is 0 or 1 and go grey at i
    // = 2, when the last box is switched off.
    for (int i = 0; i < 3; ++i) {
        boxes[i]->set_active(false);
        EXPECT_EQ(clearButton->is_sensitive(), i < 2) << titles[i];
    }
    boxes[1]->set_active(true);
    EXPECT_TRUE(clearButton->is_sensitive());
    dynamic_cast<Gtk::Dialog*>(dialog)->response(1);
    EXPECT_TRUE(runUntil([] { return ClearData::dialog() == nullptr; }));
}

TEST_F(ClearDataTest, AllTimeEmptiesTheNormalAndSpaceSessionsButNotThePrivateOne) {
    auto& spaces = oblet::Spaces::shared();
    // The data stores are set before the Space is added and made separate, so that it has a folder
    // for a session of its own, apart from the normal profile's.
    spaces.useDataStores(SpaceSessions::inProfileFolders());
    const oblet::Space work = spaces.add("Work", "briefcase.fill");
    spaces.setSeparate(work.id, oblet::Spaces::Separate::on);
    WebKitNetworkSession* spaceSession = SpaceSessions::ofSpace(spaces, work.id);
    ASSERT_TRUE(spaceSession);

    struct Case {
        const char* name;
        WebKitNetworkSession* session;
        bool kept;
    };
    const Case cases[] = {
        {"old", Profile::normal()->session(), false},
        {"space", spaceSession, false},
        {"private", Profile::privateProfile()->session(), true},
    };
    std::vector<std::unique_ptr<View>> views;
    for (const auto& c : cases) {
        views.push_back(std::make_unique<View>(c.session));
        views.back()->load(server.url(std::string("/set-") + c.name));
        views.back()->load(server.url("/echo"));
        // Comparing the whole header also proves the sessions apart: a shared cookie store would
        // send more than the one cookie set here.
        EXPECT_EQ(lastCookie(server, "/echo"), std::string(c.name) + "=1") << c.name;
    }
    // Three sessions are open, but the private one must not be among those that clearing works on.
    EXPECT_EQ(ClearData::sessions().size(), 2u) << "the normal and the Space's session";

    // No date means all time. Only the normal and the Space's cookies may go; the private session
    // must still send "private=1".
    clear(ClearData::cookies | ClearData::cache, std::nullopt);
    for (std::size_t i = 0; i < views.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        views[i]->load(server.url("/echo"));
        const auto cookie = lastCookie(server, "/echo");
        if (cases[i].kept) {
            EXPECT_EQ(cookie, std::string(cases[i].name) + "=1");
        } else {
            EXPECT_EQ(cookie, std::nullopt);
        }
    }
    spaces.remove(work.id);
    Profile::discardPrivate();
}

TEST_F(ClearDataTest, TheLastHourRemovesANewCookieAndKeepsOneSetTwoHoursEarlier) {
    WebKitNetworkSession* session = Profile::normal()->session();
    View view(session);
    const oblet::Date now = oblet::LibraryDate::now();
    // The time of a cookie comes from this clock when the watch sees it, not from the server. Two
    // hours back puts "old" before the one-hour limit used below.
    CookieWatch::clock = [now] { return now - 2h; };
    view.load(server.url("/set-old"));
    // The cookie must be in the record before the clock is put right, or it could be noted with
    // the present time and count as new.
    ASSERT_TRUE(runUntil([&] { return recorded(session, "old"); }));
    CookieWatch::clock = [] { return oblet::LibraryDate::now(); };
    view.load(server.url("/set-new"));
    ASSERT_TRUE(runUntil([&] { return recorded(session, "new"); }));
    const auto file = Profile::dataFolder() / CookieWatch::kFileName;
    EXPECT_TRUE(runUntil([&] {
        std::ifstream in(file);
        // Parsing without exceptions gives a discarded value for a file that is missing or half
        // written. is_object() is then false and the wait goes on.
        const auto saved = nlohmann::json::parse(in, nullptr, false);
        return saved.is_object() && saved.contains("new\t127.0.0.1\t/");
    })) << "the record is kept in the session's data folder";
    view.load(server.url("/echo"));
    // The order of cookies in the header isn't settled, so each is searched for rather than
    // comparing the whole text.
    const auto both = lastCookie(server, "/echo").value_or("");
    EXPECT_NE(both.find("old=1"), std::string::npos) << both;
    EXPECT_NE(both.find("new=1"), std::string::npos) << both;

    // The limit lies between the two: "old" was noted at two hours before now and stays, "new" at
    // about now and goes.
    clear(ClearData::cookies, now - 1h);
    view.load(server.url("/echo"));
    EXPECT_EQ(lastCookie(server, "/echo"), "old=1");
    EXPECT_TRUE(runUntil([&] { return !recorded(session, "new"); }))
        << "the record forgets the deleted cookie";

    // Removes the remaining "old" cookie from the shared normal session.
    clear(ClearData::cookies, std::nullopt);
}

TEST_F(ClearDataTest, HistoryAndArchiveGoByDateAndFinishedRecordsGoWithTheirFilesKept) {
    const oblet::Date now = oblet::LibraryDate::now();
    auto& history = oblet::History::shared();
    history.clear();
    // One entry on each side of the one-hour limit, at 3 hours and at 10 minutes; the closed tabs
    // below follow the same pattern.
    history.merge(
        {{"http://old.test/", "Old", 1, now - 3h}, {"http://new.test/", "New", 1, now - 10min}});
    auto& closed = oblet::ClosedTabs::shared();
    closed.clear();
    closed.add({"http://old-tab.test/", "Old tab", "home", now - 3h, false});
    closed.add({"http://new-tab.test/", "New tab", "home", now - 10min, true});

    auto& engine = DownloadManager::shared().engine();
    const auto file = oblet::supportDir() / "finished.bin";
    std::ofstream(file) << "done";
    engine.addCompleted(file.string(), "http://files.test/finished.bin", std::nullopt, std::nullopt,
                        false);
    // The record reaches the engine's list with a delay. Clearing before it is there would find
    // nothing to remove.
    ASSERT_TRUE(runUntil([&] {
        const auto list = engine.downloads();
        return std::any_of(list.begin(), list.end(), [](const oblet::Download& d) {
            return d.status == oblet::DlStatus::completed;
        });
    }));

    int done = 0;
    // Called directly instead of through clear(), which waits: here the callback must have run by
    // the time perform returns.
    ClearData::perform(ClearData::history | ClearData::downloads, now - 1h, [&] { ++done; });
    EXPECT_EQ(done, 1) << "no website data: done at once";
    ASSERT_EQ(history.entries().size(), 1u);
    EXPECT_EQ(history.entries()[0].url, "http://old.test/");
    ASSERT_EQ(closed.archive().items().size(), 1u);
    EXPECT_EQ(closed.archive().items()[0].url, "http://old-tab.test/");
    EXPECT_TRUE(runUntil([&] { return engine.downloads().empty(); }))
        << "every finished record goes, whatever the period";
    EXPECT_TRUE(std::filesystem::exists(file)) << "the file stays";
    runFor(100ms);
    EXPECT_EQ(done, 1);
}

} // namespace
