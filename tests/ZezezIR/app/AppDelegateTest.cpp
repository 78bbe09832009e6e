/*
 * Runs the real application inside the test process and checks its life from launch to quit:
 * session restore, URL arguments, history, menus, private windows, tab upkeep, updates and
 * bookmark files. Most tests prepare the support directory or the shared stores first, then call
 * the fixture's run, whose body works on the open windows from within the main loop and ends with
 * quitNow. Page loads, window removal and dialogs finish later in that loop, so the bodies wait on
 * conditions before they look. What quitting leaves behind, such as the saved tab list or the exit
 * status, is checked inside or after run. One test starts the browser as a separate process,
 * because it measures whether that process ends.
 */
#include "ZezezIR/app/AppDelegate.h"

#include "ObletCore/library/Bookmarks.h"
#include "ObletCore/library/ClosedTabs.h"
#include "ObletCore/library/History.h"
#include "ObletCore/library/Prefs.h"
#include "ObletCore/library/Spaces.h"
#include "ObletCore/library/SupportDir.h"
#include "ObletCore/library/TabStore.h"
#include "ZezezIR/adblock/AdBlock.h"
#include "ZezezIR/adblock/SiteChoices.h"
#include "ZezezIR/app/MainMenu.h"
#include "ZezezIR/commandbar/CommandBar.h"
#include "ZezezIR/downloads/DownloadManager.h"
#include "ZezezIR/scheme/HomePage.h"
#include "ZezezIR/update/Updater.h"
#include "ZezezIR/window/BrowserWebView.h"
#include "ZezezIR/window/BrowserWindow.h"
#include "tests/ZezezIR/AppRun.h"
#include "tests/ZezezIR/AppTestEnvironment.h"
#include "tests/ZezezIR/downloads/Widgets.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/HtmlPage.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/gui/GuiTest.h"
#include "tests/support/lookup/HangingLookup.h"

#include <gio/gio.h>
#include <glibmm/main.h>
#include <gtest/gtest.h>
#include <gtkmm/filechoosernative.h>
#include <gtkmm/messagedialog.h>
#include <nlohmann/json.hpp>
#include <webkit/webkit.h>

#include <csignal>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/wait.h>
#include <thread>

namespace {

using namespace oblet::test;
using zezezir::AppDelegate;
using zezezir::BrowserWindow;
using zezezir::Tab;
using TabRef = std::shared_ptr<Tab>;
using namespace std::chrono_literals;

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Both halves are needed: the flag is what the tab claims, the web view is what it really holds.
bool awake(const TabRef& tab) {
    return !tab->asleep && tab->hasWebView();
}

// The title alone proves nothing, since a sleeping tab shows its saved title without a page. So a
// web view must exist, carry the title and have stopped loading.
bool shows(const TabRef& tab, const std::string& title) {
    auto web = tab->webIfLoaded();
    return web && tab->title() == title && !webkit_web_view_is_loading(web->view());
}

oblet::SavedTab savedTab(const std::string& url, const std::string& title,
                         const std::string& space = "home") {
    oblet::SavedTab tab;
    tab.url = url;
    tab.title = title;
    tab.space = space;
    return tab;
}

// Must be called before run, because the session is read at launch. The stream is a temporary that
// closes at the end of the statement, so the whole list is on disk by then.
void writeSavedWindows(const std::vector<oblet::SavedWindow>& windows) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& window : windows) {
        list.push_back(window.toJSON());
    }
    std::ofstream(oblet::supportDir() / oblet::TabStore::kFileName) << list.dump();
}

// The saved list as the file holds it now: the URLs of each window.
std::vector<std::vector<std::string>> savedUrls() {
    std::vector<std::vector<std::string>> windows;
    // Parsing is told not to throw. A missing file reads as empty text, which is no valid JSON, so
    // the result is not an array and the caller gets an empty list instead of an exception.
    auto json = nlohmann::json::parse(readFile(oblet::supportDir() / oblet::TabStore::kFileName),
                                      nullptr, false);
    if (!json.is_array()) {
        return windows;
    }
    for (const auto& window : json) {
        std::vector<std::string> urls;
        for (const auto& tab : window["tabs"]) {
            urls.push_back(tab["url"].get<std::string>());
        }
        windows.push_back(urls);
    }
    return windows;
}

// Holds the server and the application for one test. Members are destroyed in reverse order, so
// the application goes before the server its pages come from.
class AppDelegateTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(initGtk());
        for (const char* name : {"/a.html", "/b.html", "/c.html", "/d.html", "/e.html", "/f.html",
                                 "/g.html", "/h.html"}) {
            // The title is the capital of the letter after the slash: "/a.html" is served as a
            // page titled "A", which is what the tests wait for.
            std::string title(1, char(std::toupper(name[1])));
            server.setRoute(name, Route::text(htmlPage(title, title), "text/html"));
        }
    }

    // Runs the application with these arguments; `body` runs once it has launched, from its
    // loop, and ends it (quitNow) itself, here or in a later callback. False when it had to
    // be stopped after the deadline.
    bool run(std::vector<std::string> args, std::function<void(AppDelegate&)> body,
             Gio::Application::Flags flags = Gio::Application::Flags::NON_UNIQUE) {
        // The application is kept in the fixture, so it outlives its loop and the reference given
        // to the body stays valid for the whole run.
        app = AppDelegate::create(flags);
        return runApplication(
            app, [&] { body(*app); }, std::move(args), &status);
    }

    TestHttpServer server;
    Glib::RefPtr<AppDelegate> app;
    // Starts at -1 so that a run which sets no exit status cannot be mistaken for a clean exit
    // with 0.
    int status = -1;
};

// The two windows mix good and damaged entries. Which pages were loaded is checked twice: by the
// state of the tabs while running, and by the server's request counts afterwards.
TEST_F(AppDelegateTest, RestoresTheSavedWindowsWithOnlyTheFirstAndSelectedTabsLoaded) {
    oblet::SavedWindow first;
    first.tabs = {savedTab(server.url("/a.html"), "A"), savedTab(server.url("/b.html"), "B"),
                  savedTab(server.url("/c.html"), "C"), savedTab(server.url("/d.html"), "D")};
    // Index 2 is C, so A (first) and C (selected) load while B and D sleep.
    first.selected = 2;
    first.tabs[3].pinned = true;
    first.tabs[3].pinnedURL = server.url("/d.html");
    first.tabs[3].lastActive = oblet::LibraryDate::fromSeconds(5000);
    oblet::SavedWindow second;
    // One tab has no usable URL and one names a space that does not exist. The first is dropped,
    // which leaves E and F at indexes 0 and 1; the second is kept but moved to another space.
    second.tabs = {savedTab("no url at all", "X"),
                   savedTab(server.url("/e.html"), "E", "a-deleted-space"),
                   savedTab(server.url("/f.html"), "F")};
    // Out of range for the two remaining tabs, so the selection falls back to index 0. First and
    // selected are then the same tab, and E is the only page this window loads.
    second.selected = 7;
    writeSavedWindows({first, second});

    ASSERT_TRUE(run({}, [&](AppDelegate& app) {
        ASSERT_EQ(app.windows().size(), 2u);
        BrowserWindow& one = *app.windows()[0];
        BrowserWindow& two = *app.windows()[1];
        ASSERT_EQ(one.tabs().size(), 4u);
        ASSERT_EQ(two.tabs().size(), 2u) << "the tab without a URL is skipped";
        EXPECT_TRUE(runUntil([&] {
            return shows(one.tabs()[0], "A") && shows(one.tabs()[2], "C") &&
                   shows(two.tabs()[0], "E");
        }));
        EXPECT_EQ(one.current(), one.tabs()[2]);
        EXPECT_EQ(two.current(), two.tabs()[0]) << "an index out of range selects the first";
        for (const TabRef& tab : {one.tabs()[1], one.tabs()[3], two.tabs()[1]}) {
            EXPECT_TRUE(tab->asleep);
            EXPECT_FALSE(tab->hasWebView());
        }
        // A sleeping tab must answer from the saved entry, as it has no page to ask for its title.
        EXPECT_EQ(one.tabs()[1]->title(), "B");
        EXPECT_TRUE(one.tabs()[3]->pinned);
        EXPECT_EQ(one.tabs()[3]->pinnedURL, server.url("/d.html"));
        EXPECT_EQ(one.tabs()[3]->lastActive, oblet::LibraryDate::fromSeconds(5000));
        // The unknown space is replaced by the first one in the list, so the tab is not left in a
        // space that nobody can switch to.
        EXPECT_EQ(two.tabs()[0]->space, oblet::Spaces::shared().all().front().id);
        app.quitNow();
    }));
    // Checked after the run, so a request sent late, while the body was still waiting for other
    // pages, would be counted too.
    EXPECT_EQ(server.stats("/b.html").requests, 0) << "sleeping tabs load nothing";
    EXPECT_EQ(server.stats("/d.html").requests, 0);
    EXPECT_EQ(server.stats("/f.html").requests, 0);
}

TEST_F(AppDelegateTest, UrlArgumentsOpenOneWindowInArgumentOrder) {
    // Five arguments give two tabs: the flag, the local path and the plain words are passed over
    // without an error, and the exit status stays 0.
    ASSERT_TRUE(
        run({server.url("/a.html"), "--flag", "/a/folder", "plain words", server.url("/b.html")},
            [&](AppDelegate& app) {
                ASSERT_EQ(app.windows().size(), 1u);
                BrowserWindow& window = *app.windows()[0];
                ASSERT_EQ(window.tabs().size(), 2u) << "no home tab beside them";
                EXPECT_TRUE(runUntil(
                    [&] { return shows(window.tabs()[0], "A") && shows(window.tabs()[1], "B"); }));
                EXPECT_EQ(window.current(), window.tabs()[1]) << "the last is current";
                app.quitNow();
            }));
    EXPECT_EQ(status, 0);
}

// The history entry of `url`; none when there is none.
std::optional<oblet::HistoryEntry> visitOf(const std::string& url) {
    // Returns a copy of the first match, so the result stays usable when the history changes
    // during the next turn of the loop.
    for (const auto& entry : oblet::History::shared().entries()) {
        if (entry.url == url) {
            return entry;
        }
    }
    return std::nullopt;
}

// A page with nothing more to load is finished before WebKit announces its title; however
// it was reached, its visit is stored under that title, not the host.
TEST_F(AppDelegateTest, PagesWithoutSubresourcesGoIntoTheHistoryUnderTheirTitles) {
    const std::string launched = server.url("/quick-launched.html");
    const std::string typed = server.url("/quick-typed.html");
    const std::string linked = server.url("/quick-linked.html");
    server.setRoute("/quick-launched.html",
                    Route::text(htmlPage("Launched", "<a id=link href=/quick-linked.html>on</a>"),
                                "text/html"));
    server.setRoute("/quick-typed.html", Route::text(htmlPage("Typed"), "text/html"));
    server.setRoute("/quick-linked.html", Route::text(htmlPage("Linked"), "text/html"));

    ASSERT_TRUE(run({launched}, [&](AppDelegate& app) {
        ASSERT_EQ(app.windows().size(), 1u);
        BrowserWindow& window = *app.windows()[0];
        const TabRef tab = window.current();
        ASSERT_TRUE(tab);
        // The cases run in this order in a single tab, and each starts from the page the one
        // before left: the link exists only on the launch page, and the reload repeats the typed
        // address.
        const struct {
            const char* name;
            std::function<void()> go; // none: the launch itself
            std::string url;
            std::string title;
            std::int64_t visits;
        } cases[] = {
            {"a launch page", nullptr, launched, "Launched", 1},
            {"a link",
             [&] {
                 // Clicking through the page's own script makes WebKit start the navigation as it
                 // would for a link, instead of the application loading a URL itself.
                 webkit_web_view_evaluate_javascript(tab->web().view(),
                                                     "document.getElementById('link').click()", -1,
                                                     nullptr, nullptr, nullptr, nullptr, nullptr);
             },
             linked, "Linked", 1},
            {"a typed address",
             [&] {
                 // Setting the text and emitting "activate" takes the path of the Enter key
                 // through the address field, so the field's own handler decides what to load.
                 window.addressField().set_text(typed);
                 g_signal_emit_by_name(window.addressField().gobj(), "activate"); // Enter
             },
             typed, "Typed", 1},
            {"a reload", [&] { window.activate_action("win.reloadPage"); }, typed, "Typed", 2},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            if (c.go) {
                c.go();
            }
            // The load has ended, the title has come and the visit is stored.
            ASSERT_TRUE(runUntil([&] {
                const auto visit = visitOf(c.url);
                return shows(tab, c.title) && tab->url() == c.url && visit &&
                       visit->visits == c.visits;
            })) << "the tab shows "
                << tab->url().value_or("") << " \"" << tab->title() << "\"; visits "
                << (visitOf(c.url) ? visitOf(c.url)->visits : 0);
            EXPECT_EQ(visitOf(c.url)->title, c.title);
        }
        app.quitNow();
    }));
}

TEST_F(AppDelegateTest, UrlArgumentsOpenInTheFrontWindowOfTheRestoredSession) {
    oblet::SavedWindow first;
    first.tabs = {savedTab(server.url("/a.html"), "A")};
    oblet::SavedWindow second;
    second.tabs = {savedTab(server.url("/b.html"), "B"), savedTab(server.url("/c.html"), "C")};
    // The selection decides where the new tabs go. With B current, D and E are placed after it and
    // before C, giving B, D, E, C; appending at the end would give another order.
    second.selected = 0;
    writeSavedWindows({first, second});

    ASSERT_TRUE(run({server.url("/d.html"), server.url("/e.html")}, [&](AppDelegate& app) {
        ASSERT_EQ(app.windows().size(), 2u) << "the saved session is not dropped";
        BrowserWindow& one = *app.windows()[0];
        BrowserWindow& two = *app.windows()[1];
        EXPECT_EQ(one.tabs().size(), 1u);
        ASSERT_EQ(two.tabs().size(), 4u);
        EXPECT_TRUE(runUntil([&] {
            return shows(two.tabs()[0], "B") && shows(two.tabs()[1], "D") &&
                   shows(two.tabs()[2], "E");
        }));
        EXPECT_TRUE(two.tabs()[3]->asleep) << "C stays asleep behind the new tabs";
        EXPECT_EQ(two.current(), two.tabs()[2]);
        app.quitNow();
    }));
    // The list on disk after quitting must show the same order, with the first window unchanged.
    const std::vector<std::vector<std::string>> expected = {
        {server.url("/a.html")},
        {server.url("/b.html"), server.url("/d.html"), server.url("/e.html"),
         server.url("/c.html")}};
    EXPECT_EQ(savedUrls(), expected);
}

// Needs the application's normal uniqueness, so run gets no flags here. The test process becomes
// the first instance, and the child finds it over the session bus and passes its URL on.
TEST_F(AppDelegateTest, ASecondLaunchHandsItsUrlToTheRunningInstance) {
    bool childDone = false;
    int childStatus = -1;
    ASSERT_TRUE(run(
        {server.url("/a.html")},
        [&](AppDelegate& app) {
            ASSERT_EQ(app.windows().size(), 1u);
            ASSERT_TRUE(app.is_registered());
            EXPECT_FALSE(app.is_remote()) << "the test is the first instance";
            // The strings own the text and the raw pointers refer into them, so this vector must
            // stay alive and unchanged until the spawn has returned. The pointer list ends with
            // null, as exec expects.
            std::vector<std::string> argv = {ZEZEZIR_APP_BINARY, server.url("/b.html")};
            std::vector<char*> raw;
            for (auto& arg : argv) {
                raw.push_back(arg.data());
            }
            raw.push_back(nullptr);
            GPid pid = 0;
            GError* error = nullptr;
            // The child must not be reaped automatically, because the watch below needs to collect
            // its exit status itself.
            ASSERT_TRUE(g_spawn_async(nullptr, raw.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD,
                                      nullptr, nullptr, &pid, &error))
                << (error ? error->message : "");
            // A C callback cannot capture, so the addresses of the two results travel in a heap
            // pair which the callback deletes. It fires once, from the main loop, while both
            // locals are still in scope.
            g_child_watch_add(
                pid,
                [](GPid child, int wait, gpointer data) {
                    auto* state = static_cast<std::pair<bool*, int*>*>(data);
                    *state->first = true;
                    *state->second = g_spawn_check_wait_status(wait, nullptr) ? 0 : 1;
                    g_spawn_close_pid(child);
                    delete state;
                },
                new std::pair<bool*, int*>(&childDone, &childStatus));
            BrowserWindow& window = *app.windows()[0];
            // Waiting turns the loop, which this process needs both to receive the handed-over URL
            // and to notice the child's end. These can come in either order, so they are one
            // condition.
            EXPECT_TRUE(runUntil([&] {
                return childDone && window.tabs().size() == 2 && shows(window.tabs()[1], "B");
            }));
            EXPECT_EQ(app.windows().size(), 1u) << "the link went into the open window";
            app.quitNow();
        },
        Gio::Application::Flags::NONE));
    EXPECT_TRUE(childDone);
    EXPECT_EQ(childStatus, 0) << "the second launch ends once it has handed over";
}

TEST_F(AppDelegateTest, QuitWritesTheTabListAndTheDownloadListAtOnce) {
    ASSERT_TRUE(run({server.url("/a.html")}, [&](AppDelegate& app) {
        BrowserWindow& window = *app.windows()[0];
        ASSERT_TRUE(runUntil([&] { return shows(window.tabs()[0], "A"); }));
        // A download marked for later gives the list something to store without waiting for a
        // transfer. Its URL is then looked for in the file.
        oblet::DownloadEngine::NewDownload later;
        later.url = server.url("/g.html");
        later.fileName = "later.html";
        later.later = true;
        zezezir::DownloadManager::shared().engine().add(later);
        const auto tabs = oblet::supportDir() / oblet::TabStore::kFileName;
        const auto downloads = oblet::supportDir() / "downloads.json";
        // Gives writes already scheduled time to happen before the files are removed. Otherwise
        // one of them could recreate a file and the check would pass without the quit having
        // written it.
        runFor(100ms);
        std::filesystem::remove(tabs);
        std::filesystem::remove(downloads);
        app.quitNow();
        // Before the loop turns again: only the quit itself can have written them.
        EXPECT_EQ(savedUrls(), std::vector<std::vector<std::string>>{{server.url("/a.html")}});
        EXPECT_NE(readFile(downloads).find(server.url("/g.html")), std::string::npos);
    }));
}

// The body returns without calling quitNow, so the run can end in time only if the signal is
// turned into a quit. With the default handling, SIGTERM would end the whole test process.
TEST_F(AppDelegateTest, SigtermQuitsThroughTheSamePath) {
    ASSERT_TRUE(run({server.url("/a.html")}, [&](AppDelegate& app) {
        BrowserWindow& window = *app.windows()[0];
        ASSERT_TRUE(runUntil([&] { return shows(window.tabs()[0], "A"); }));
        // Removed first, so that the list found after the run must have been written by the quit
        // that the signal caused.
        std::filesystem::remove(oblet::supportDir() / oblet::TabStore::kFileName);
        kill(getpid(), SIGTERM);
    }));
    // A normal exit status and a complete tab list show that the signal led to an orderly quit,
    // with its saving, and not to a bare end of the loop.
    EXPECT_EQ(status, 0);
    EXPECT_EQ(savedUrls(), std::vector<std::vector<std::string>>{{server.url("/a.html")}});
}

// Quitting never waits for an icon on its way: not for one that trickles in, nor for one
// whose host name never resolves (the program runs with a getaddrinfo that blocks for good
// on that name, preloaded).
TEST(AppProcessTest, QuittingWithAnIconInFlightEndsTheProcessWithoutWaitingForIt) {
    // `icon` is put into the page's link as it stands: a path leads back to the test server, a
    // full URL to the host whose lookup hangs. `lookupHangs` selects how the test notices that the
    // request is under way.
    struct Case {
        const char* name;
        std::string icon;
        bool lookupHangs;
    };
    const std::vector<Case> cases = {
        {"an icon trickling in", "/slow.png", false},
        {"an icon whose name lookup hangs",
         "http://" + std::string(HangingLookup::kHost) + "/favicon.png", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestHttpServer server;
        // Half an hour at 2 B/s, on any machine. A trickle, not a gate: a held body falls
        // silent, and the icon's own 10 s limit on silence would end it, hiding a quit
        // that waits for it.
        Route slow = Route::text(std::string(4000, 'x'), "image/png");
        // 4000 bytes at this rate take 2000 seconds, far more than the minute allowed for quitting
        // below.
        slow.bytesPerSecond = 2;
        server.setRoute("/slow.png", slow);
        server.setRoute(
            "/a.html",
            Route::text("<!doctype html><title>A</title><link rel=icon href=" + c.icon + ">",
                        "text/html"));
        // Each case gets its own directory for the browser's data, the lookup marks and the log,
        // so marks from one case cannot satisfy the next.
        TempDir state("zezezir-quit");
        const std::filesystem::path marks = state.path() / "hanging-lookups";
        const std::string dirVariable = std::string(oblet::kTestDirVariable) + "=";
        const std::string marksVariable = std::string(HangingLookup::kMarksVariable) + "=";
        // The child is pointed at the temporary directory, loaded with the hanging lookup and told
        // where to leave its marks. Its output goes to a log that the failure messages below
        // print.
        const pid_t browser =
            spawnLogged({ZEZEZIR_APP_BINARY, server.url("/a.html")},
                        environmentWith({dirVariable + state.path().string(),
                                         std::string("LD_PRELOAD=") + HANGING_LOOKUP_LIBRARY,
                                         marksVariable + marks.string()},
                                        {dirVariable, "LD_PRELOAD=", marksVariable}),
                        state.path() / "app.log");
        ASSERT_GT(browser, 0);
        // Polls without blocking until the child has ended or the time is up. A true result has
        // also reaped the child, so its pid must not be waited for or signalled after that; a
        // further call would find no such child and return false.
        auto ended = [browser](std::chrono::steady_clock::duration within) {
            const auto until = std::chrono::steady_clock::now() + within;
            int status = 0;
            while (std::chrono::steady_clock::now() < until) {
                if (::waitpid(browser, &status, WNOHANG) == browser) {
                    return true;
                }
                std::this_thread::sleep_for(10ms);
            }
            return false;
        };
        // The browser's own lookup (not a web process's) marks its pid.
        const std::string mark = "\n" + std::to_string(browser) + "\n";
        // A hanging lookup sends no request to any server, so its mark is the only sign of it. The
        // trickling icon is recognised by its one request at the test server.
        auto inFlight = [&] {
            return c.lookupHangs ? ("\n" + readAll(marks)).find(mark) != std::string::npos
                                 : server.requests("/slow.png").size() == 1;
        };
        // The 100 ms wait serves as the pause between polls, and it ends the wait early when the
        // browser has died, in which case the assertion below prints its log.
        waitUntil([&] { return inFlight() || ended(100ms); });
        ASSERT_TRUE(inFlight()) << readAll(state.path() / "app.log");

        ::kill(browser, SIGTERM);
        // Generous: a quit that waits for the icon waits half an hour, or for good.
        const bool quit = ended(60s);
        EXPECT_TRUE(quit) << "still running a minute after SIGTERM: "
                          << readAll(state.path() / "app.log");
        // A browser that did not quit is killed and then reaped, so neither a running process nor
        // a zombie is left for the next case.
        if (!quit) {
            ::kill(browser, SIGKILL);
            ::waitpid(browser, nullptr, 0);
        }
    }
}

// The second half runs from signal handlers after the body has returned, so the results are kept
// in flags outside it and judged when the run is over.
TEST_F(AppDelegateTest, ClosingTheLastWindowKeepsRunningAndActivatingOpensOne) {
    bool reopened = false;
    bool shutDown = false;
    ASSERT_TRUE(run({}, [&](AppDelegate& app) {
        ASSERT_EQ(app.windows().size(), 1u);
        EXPECT_TRUE(zezezir::HomePage::isHome(app.windows()[0]->current()->url().value_or("")))
            << "no saved tabs and no arguments: one home-page tab";
        // Records whether the application began to shut down, which is how the queued callback can
        // tell a running application from one that is ending.
        app.signal_shutdown().connect([&] { shutDown = true; });
        // An application that ended with its last window would leave its loop, and shut
        // down, before a callback queued as that window goes could run.
        app.signal_window_removed().connect([&](Gtk::Window*) {
            // The handler runs for each removed window, also for those that quitNow takes away;
            // just the removal that leaves none may queue the reopening.
            if (!app.windows().empty()) {
                return;
            }
            Glib::signal_idle().connect_once([&] {
                // During a shutdown the callback leaves the flag false and does not activate, so
                // the test fails on its own expectation instead of opening a window in an ending
                // application.
                if (shutDown) {
                    return;
                }
                // Activating again is what a second launch without URLs does. With no window open
                // it must create one holding a single tab.
                app.activate();
                EXPECT_EQ(app.windows().size(), 1u);
                reopened = app.windows().size() == 1 && app.windows()[0]->tabs().size() == 1;
                app.quitNow();
            });
        });
        app.windows()[0]->close();
    }));
    EXPECT_TRUE(reopened) << "the application ended with its last window";
}

TEST_F(AppDelegateTest, CommandBarKeyOpensAWindowFirstWhenNoneIsOpen) {
    bool shown = false;
    ASSERT_TRUE(run({}, [&](AppDelegate& app) {
        ASSERT_EQ(app.windows().size(), 1u);
        app.windows()[0]->close();
        // Closing completes in a later turn of the loop. Without this wait the command bar would
        // open over the window that is going away.
        ASSERT_TRUE(runUntil([&] { return app.windows().empty(); }));
        EXPECT_EQ(app.get_accels_for_action("app.showCommandBar"),
                  std::vector<Glib::ustring>{"<Control>k"});
        app.activate_action("showCommandBar");
        // The window must be there as soon as the action returns, with no turn of the loop
        // between, because the bar is shown on it in the same call.
        ASSERT_EQ(app.windows().size(), 1u);
        zezezir::CommandBar* bar = zezezir::CommandBar::shared();
        ASSERT_NE(bar, nullptr);
        // Read before the bar is closed and the application quits, since neither the bar's state
        // nor the window can be asked after that.
        shown = bar->showing() && bar->window() == app.windows()[0];
        bar->close();
        app.quitNow();
    }));
    EXPECT_TRUE(shown);
}

// Private windows share one private profile while any of them is open; closing the last
// one drops it with the private windows' site choices, so the next private window starts
// with an empty session.
TEST_F(AppDelegateTest, ClosingTheLastPrivateWindowDropsThePrivateProfileAndItsChoices) {
    using zezezir::AdBlock;
    using zezezir::Profile;
    using zezezir::SiteChoices;
    // An assertion that fails leaves just the body, not the test. This flag is set at the end of
    // the body, so the last expectation shows that every step was reached.
    bool checked = false;
    ASSERT_TRUE(run({}, [&](AppDelegate& app) {
        BrowserWindow* first = app.newWindow(true);
        BrowserWindow* second = app.newWindow(true);
        // Holding this reference keeps the old profile alive to the end of the body. The
        // comparison of sessions below therefore cannot be fooled by a new session created at the
        // old address.
        const auto shared = Profile::cachedPrivate();
        ASSERT_TRUE(shared);
        EXPECT_EQ(&first->profile(), shared.get());
        EXPECT_EQ(&second->profile(), shared.get()) << "private windows share one profile";
        AdBlock::shared().setAllowed("ads.test", true, true);
        SiteChoices::setPopups("pop.test", true, true);
        SiteChoices::setRedirects("away.test", true, true);

        first->close();
        // The launch opened one normal window, so the count goes from three to two and then to one
        // as the private windows close.
        ASSERT_TRUE(runUntil([&] { return app.windows().size() == 2; })) << "the first is gone";
        EXPECT_EQ(Profile::cachedPrivate(), shared) << "a private window is still open";
        EXPECT_TRUE(AdBlock::shared().isAllowed("ads.test", true));
        EXPECT_TRUE(SiteChoices::allowsPopups("pop.test", true));
        second->close();
        ASSERT_TRUE(runUntil([&] { return app.windows().size() == 1; })) << "the second too";
        // The cache must be empty although `shared` still holds the profile: the application has
        // to let go of it itself, not wait for the last reference to disappear.
        EXPECT_FALSE(Profile::cachedPrivate());
        EXPECT_FALSE(AdBlock::shared().isAllowed("ads.test", true));
        EXPECT_FALSE(SiteChoices::allowsPopups("pop.test", true));
        EXPECT_FALSE(SiteChoices::allowsRedirects("away.test", true));
        BrowserWindow* next = app.newWindow(true);
        EXPECT_NE(next->profile().session(), shared->session())
            << "the next private window gets a new, empty session";
        checked = true;
        app.quitNow();
    }));
    EXPECT_TRUE(checked);
}

TEST_F(AppDelegateTest, MenuActionsExistAndActOnTheFrontWindow) {
    ASSERT_TRUE(run({}, [&](AppDelegate& app) {
        // The new window comes last in the list and is in front, so the actions below must reach
        // it and leave the first window's tabs alone.
        app.activate_action("newWindowAction");
        ASSERT_EQ(app.windows().size(), 2u);
        BrowserWindow& first = *app.windows()[0];
        BrowserWindow& front = *app.windows()[1];
        EXPECT_EQ(app.front(), &front);
        EXPECT_EQ(app.mainMenu()->get_n_items(), 7);

        // These two are expected to exist but stay disabled; every other item outside the
        // validated table must be enabled.
        const std::set<std::string> disabled = {
            "app.hideOthers",
            "app.unhideAll",
        };
        // The menu validation's actions, as a new window's home page sets them.
        const std::map<std::string, bool> validated = {
            {"win.goBack", false},     {"win.goForward", false},      {"win.addBookmark", false},
            {"win.closeSplit", false}, {"win.switchSpaceItem", true}, {"win.closeOtherTabs", false},
            {"win.togglePin", false},
        };
        for (const auto& item : zezezir::MainMenu::items()) {
            if (item.action.empty()) {
                continue;
            }
            const std::string detailed = item.action;
            // For "win.selectTabNumber(9)" the bracket is at index 19, so 15 characters from index
            // 4 give "selectTabNumber". Without a bracket the length is huge and substr stops at
            // the end of the text.
            const std::string name = detailed.substr(4, detailed.find('(') - 4);
            const std::string scope = detailed.substr(0, 4);
            SCOPED_TRACE(detailed);
            // Application and window actions live in separate maps, so the prefix decides where to
            // look the bare name up.
            auto action = scope == "app." ? app.lookup_action(name) : front.lookup_action(name);
            ASSERT_TRUE(action) << "every item reaches an action";
            if (auto it = validated.find(scope + name); it != validated.end()) {
                EXPECT_EQ(action->get_enabled(), it->second);
                continue;
            }
            EXPECT_EQ(action->get_enabled(), !disabled.contains(scope + name));
            // The item's target must have the action's parameter type, or GTK greys it out.
            gchar* parsedName = nullptr;
            GVariant* target = nullptr;
            // Parsing starts behind the group prefix, because the action was looked up by its bare
            // name. The name and the target it returns belong to the test and are released below.
            ASSERT_TRUE(
                g_action_parse_detailed_name(detailed.c_str() + 4, &parsedName, &target, nullptr));
            const GVariantType* wanted = g_action_get_parameter_type(action->gobj());
            // An item with a target needs an action with a parameter of that type; an item without
            // one needs an action with no parameter.
            EXPECT_TRUE(target ? wanted && g_variant_is_of_type(target, wanted) : !wanted);
            g_free(parsedName);
            if (target) {
                g_variant_unref(target);
            }
        }
        // The first key listed is the one GTK shows in menus; the second lets the same physical
        // key zoom without Shift on many keyboards.
        EXPECT_EQ(app.get_accels_for_action("win.zoomIn"),
                  (std::vector<Glib::ustring>{"<Control>plus", "<Control>equal"}));
        EXPECT_EQ(app.get_accels_for_action("win.selectTabNumber(9)"),
                  std::vector<Glib::ustring>{"<Control>9"});
        EXPECT_TRUE(app.get_accels_for_action("app.copy").empty())
            << "text fields and pages keep their own copy key";

        app.activate_action("newTabAction");
        app.activate_action("newTabAction");
        // The front window had its home tab and now has three tabs, while the first window still
        // has one.
        EXPECT_EQ(first.tabs().size(), 1u);
        ASSERT_EQ(front.tabs().size(), 3u);
        // Tab numbers count from 1, so 1 selects index 0. Number 9 goes to the last tab even
        // though there are three, and moving on from there wraps to the first.
        front.activate_action("win.selectTabNumber", Glib::Variant<int>::create(1));
        EXPECT_EQ(front.current(), front.tabs()[0]);
        front.activate_action("win.selectTabNumber", Glib::Variant<int>::create(9));
        EXPECT_EQ(front.current(), front.visibleTabs().back()) << "9 is the last tab";
        front.activate_action("win.nextTab");
        EXPECT_EQ(front.current(), front.visibleTabs().front()) << "next wraps around";
        front.activate_action("win.closeCurrentTab");
        EXPECT_EQ(front.tabs().size(), 2u);
        // Two tabs are left after the first close, so these two calls empty the window. The window
        // itself goes in a later turn of the loop, hence the wait.
        front.activate_action("win.closeCurrentTab");
        front.activate_action("win.closeCurrentTab");
        EXPECT_TRUE(runUntil([&] { return app.windows().size() == 1; }))
            << "closing the last tab closes the window";
        app.quitNow();
    }));
}

TEST_F(AppDelegateTest, MemoryPressurePutsEveryBackgroundTabToSleep) {
    ASSERT_TRUE(run({server.url("/a.html"), server.url("/b.html"), server.url("/c.html")},
                    [&](AppDelegate& app) {
                        BrowserWindow& window = *app.windows()[0];
                        // All three pages must be loaded first, otherwise a tab that had not woken
                        // yet would look as if the warning had put it to sleep.
                        ASSERT_TRUE(runUntil([&] {
                            return shows(window.tabs()[0], "A") && shows(window.tabs()[1], "B") &&
                                   shows(window.tabs()[2], "C");
                        }));
                        ASSERT_TRUE(app.memoryMonitor());
                        testing::internal::CaptureStderr();
                        // The signal is emitted on the application's own monitor, so no real
                        // shortage is needed. Handlers run before the emit returns, which is why
                        // the log can be captured around this one call and the tabs checked right
                        // after it.
                        g_signal_emit_by_name(app.memoryMonitor(), "low-memory-warning",
                                              G_MEMORY_MONITOR_WARNING_LEVEL_CRITICAL);
                        const std::string logged = testing::internal::GetCapturedStderr();
                        EXPECT_NE(logged.find("memory pressure: putting background tabs to sleep"),
                                  std::string::npos);
                        EXPECT_TRUE(window.tabs()[0]->asleep);
                        EXPECT_TRUE(window.tabs()[1]->asleep);
                        EXPECT_TRUE(awake(window.tabs()[2])) << "the shown tab stays";
                        // The title must survive losing the page it came from.
                        EXPECT_EQ(window.tabs()[0]->title(), "A");
                        app.quitNow();
                    }));
}

// Ages are written into the tabs and the upkeep is called directly, so hours of idling are checked
// without waiting.
TEST_F(AppDelegateTest, UpkeepSleepsIdleTabsAndArchivesOldOnes) {
    std::vector<std::string> args;
    for (const char* name :
         {"/a.html", "/b.html", "/c.html", "/d.html", "/e.html", "/f.html", "/g.html", "/h.html"}) {
        args.push_back(server.url(name));
    }
    ASSERT_TRUE(run(args, [&](AppDelegate& app) {
        BrowserWindow& window = *app.windows()[0];
        // H was the last argument and is the current tab, so it is no candidate for sleep or the
        // archive, whatever its age.
        ASSERT_TRUE(runUntil([&] { return shows(window.tabs()[7], "H"); }));
        const auto now = Tab::Clock::now();
        // A copy of the list, so `tabs[6]` still means G after the archived tab has left the
        // window's own list.
        const auto tabs = window.tabs();
        tabs[0]->lastActive = now - 13h; // past the default 12 h: archived
        for (int i = 1; i < 7; ++i) {
            // B to F become 21 to 25 minutes old. G gets 26 here and is then set to 100 hours,
            // well past the archive limit, to show that being pinned protects it.
            tabs[std::size_t(i)]->lastActive = now - std::chrono::minutes(20 + i);
        }
        tabs[6]->pinned = true; // pinned tabs sleep but are never archived
        tabs[6]->lastActive = now - 100h;
        app.maintainTabs(false);
        ASSERT_EQ(window.tabs().size(), 7u) << "the 13-hour-old tab was archived";
        const auto& archived = oblet::ClosedTabs::shared().archive().items();
        ASSERT_FALSE(archived.empty());
        // The newest archive entry is at the back. It is marked automatic, which sets it apart
        // from a tab the user closed.
        EXPECT_EQ(archived.back().url, server.url("/a.html"));
        EXPECT_TRUE(archived.back().automatic);
        // Background candidates now: B..G (six); the five most recent stay awake.
        int asleep = 0;
        for (const TabRef& tab : window.tabs()) {
            asleep += tab->asleep ? 1 : 0;
        }
        EXPECT_EQ(asleep, 1);
        EXPECT_TRUE(tabs[6]->asleep) << "the least recently used one sleeps";
        app.quitNow();
    }));
}

// A build made without an update server says so when asked, rather than asking nobody.
TEST_F(AppDelegateTest, CheckForUpdatesAsksTheUpdaterAndShowsItsAnswer) {
    ASSERT_TRUE(run({}, [&](AppDelegate& app) {
        app.activate_action("checkForUpdates");
        GtkWidget* dialog = nullptr;
        // The search repeats because the answer arrives in a later turn of the loop; the pointer
        // found is kept for the checks below.
        EXPECT_TRUE(runUntil([&] {
            return (dialog = zezezir::test::findDialog("Couldn't check for updates")) != nullptr;
        }));
        // The dialog is answered before quitting, and skipped when it did not appear so that the
        // application still quits after the failed expectation.
        if (dialog) {
            EXPECT_EQ(zezezir::test::dialogDetail(dialog), zezezir::Updater::kNoServer);
            zezezir::test::press(dialog, "OK");
        }
        app.quitNow();
    }));
}

// Goes through the possible targets in turn: a normal window behind a private one, a private
// window alone, the small window when that preference is set, and no window at all.
TEST_F(AppDelegateTest, UrlsFromOtherApplicationsGoToTheLastNormalWindow) {
    ASSERT_TRUE(run({}, [&](AppDelegate& app) {
        BrowserWindow& normal = *app.windows()[0];
        app.newPrivateWindow();
        BrowserWindow& secret = *app.windows()[1];
        app.openFromOtherApp(server.url("/a.html"));
        EXPECT_EQ(normal.tabs().size(), 2u) << "not into the private window in front";
        EXPECT_EQ(secret.tabs().size(), 1u);
        // The private window is the only one left after the wait, so the next link tests the
        // fallback and not the preference for normal windows.
        normal.close();
        ASSERT_TRUE(runUntil([&] { return app.windows().size() == 1; }));
        app.openFromOtherApp(server.url("/b.html"));
        EXPECT_EQ(secret.tabs().size(), 2u) << "only a private window: it takes the link";

        // With the preference on, the tab count must stay at two, as the page appears in the peek
        // tab instead of a tab of its own.
        oblet::Prefs::shared().d().set(oblet::Prefs::kLinksInSmallWindow, true);
        app.openFromOtherApp(server.url("/c.html"));
        EXPECT_EQ(secret.tabs().size(), 2u);
        ASSERT_TRUE(secret.peekTab()) << "a link in the small window";
        EXPECT_TRUE(runUntil([&] { return shows(secret.peekTab(), "C"); }));
        // Taken back before the last step, which expects an ordinary tab, and because preferences
        // are shared by the whole process.
        oblet::Prefs::shared().d().remove(oblet::Prefs::kLinksInSmallWindow);

        secret.close();
        ASSERT_TRUE(runUntil([&] { return app.windows().empty(); }));
        app.openFromOtherApp(server.url("/d.html"));
        ASSERT_EQ(app.windows().size(), 1u);
        ASSERT_EQ(app.windows()[0]->tabs().size(), 1u) << "a new window with that page only";
        EXPECT_TRUE(runUntil([&] { return shows(app.windows()[0]->tabs()[0], "D"); }));
        app.quitNow();
    }));
}

TEST_F(AppDelegateTest, ReopeningAClosedTabFromAPrivateWindowUsesANormalOne) {
    ASSERT_TRUE(run({}, [&](AppDelegate& app) {
        auto& closed = oblet::ClosedTabs::shared();
        // The entry is put into the archive directly, with no tab closed for it. Its last value is
        // the automatic flag.
        closed.add({server.url("/e.html"), "E", "home", Tab::Clock::now(), false});
        app.windows()[0]->close();
        app.newPrivateWindow();
        // One window is being closed and one was opened, so a count of one means that the private
        // window alone is left.
        ASSERT_TRUE(runUntil([&] { return app.windows().size() == 1; }));
        const std::size_t before = closed.archive().items().size();
        // Valid indexes end at the size minus one, so the size itself is the first bad one. The
        // call must neither open a window nor change the archive.
        app.reopenClosed(int(before)); // out of range: nothing
        EXPECT_EQ(app.windows().size(), 1u);
        // The last index is the entry added above. As a private window is the only one open,
        // reopening has to create a normal window for it.
        app.reopenClosed(int(before) - 1);
        ASSERT_EQ(app.windows().size(), 2u);
        BrowserWindow& normal = *app.windows()[1];
        EXPECT_FALSE(normal.isPrivate());
        EXPECT_TRUE(runUntil([&] { return shows(normal.tabs()[0], "E"); }));
        // A reopened entry leaves the archive, so the same tab is not offered twice.
        EXPECT_EQ(closed.archive().items().size(), before - 1);
        app.quitNow();
    }));
}

// The message dialog now shown with that text, if any.
bool alertShown(const std::string& text) {
    // Searches all top-level windows, since the test has no pointer to the dialog. Finding it has
    // an effect too: the dialog is answered at once, so a second call with the same text would not
    // normally find it.
    for (Gtk::Window* window : Gtk::Window::list_toplevels()) {
        auto* dialog = dynamic_cast<Gtk::MessageDialog*>(window);
        if (dialog && dialog->get_visible() && dialog->property_text().get_value().raw() == text) {
            dialog->response(0);
            return true;
        }
    }
    return false;
}

TEST_F(AppDelegateTest, ImportsAndExportsBookmarkFilesThroughFileChoosers) {
    const auto folder = oblet::supportDir() / "bookmark-files";
    std::filesystem::create_directories(folder);
    const auto source = folder / "exported.html";
    // Three links: one at the top level, one inside a folder and one that is not a web address.
    // The last must be skipped, which makes the count two.
    std::ofstream(source) << "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n<DL><p>\n"
                             "<DT><A HREF=\"https://one.test/\">One</A>\n"
                             "<DT><H3>Folder</H3>\n<DL><p>\n"
                             "<DT><A HREF=\"https://two.test/\">Two</A>\n</DL><p>\n"
                             "<DT><A HREF=\"ftp://three.test/\">Not a web page</A>\n</DL><p>\n";
    // Bookmarked before the import, so the list must end with two entries, not three: the existing
    // one is counted but not added again.
    ASSERT_TRUE(oblet::Bookmarks::shared().toggle("https://one.test/", "Already here").ok());
    const auto target = folder / "ZezezIR bookmarks.html";

    ASSERT_TRUE(run({}, [&](AppDelegate& app) {
        app.importBookmarksFile();
        Gtk::FileChooserNative* chooser = app.bookmarkChooser();
        ASSERT_TRUE(chooser);
        EXPECT_EQ(chooser->get_title(),
                  "Choose a bookmarks file exported from Chrome, Safari, Firefox or Arc");
        chooser->set_file(Gio::File::create_for_path(source.string()));
        // The chooser takes the file over in its own time. Answering earlier would hand the
        // importer no file.
        ASSERT_TRUE(runUntil([&] { return bool(chooser->get_file()); }));
        // There is no user to press the button, so the response is emitted by hand and the
        // application's handler runs as for a real choice.
        g_signal_emit_by_name(chooser->gobj(), "response", GTK_RESPONSE_ACCEPT);
        EXPECT_TRUE(runUntil([] { return alertShown("Imported 2 bookmarks"); }))
            << "the count includes the page that was bookmarked already";
        const auto& list = oblet::Bookmarks::shared().list();
        EXPECT_TRUE(list.contains("https://two.test/"));
        EXPECT_EQ(list.items().size(), 2u);

        app.exportBookmarks();
        chooser = app.bookmarkChooser();
        ASSERT_TRUE(chooser);
        EXPECT_EQ(chooser->get_current_name(), "ZezezIR bookmarks.html");
        // The dialog changes folder on its own time, and once shown it may still go to the
        // folder it starts in: choose again until it shows ours, as a user would.
        ASSERT_TRUE(waitUntil([&] {
            chooser->set_current_folder(Gio::File::create_for_path(folder.string()));
            chooser->set_current_name("ZezezIR bookmarks.html");
            // Waits up to four seconds for this attempt. When it gives up it returns false, and
            // the outer wait sets folder and name again.
            return runUntil(
                [&] {
                    auto file = chooser->get_file();
                    return file && file->get_path() == target.string();
                },
                std::chrono::seconds(4)); // then choose again
        }));
        g_signal_emit_by_name(chooser->gobj(), "response", GTK_RESPONSE_ACCEPT);
        // The file is read straight after the response, so the export must have been written
        // before the handler returned.
        EXPECT_EQ(readFile(target), oblet::Bookmarks::shared().list().exportHTML());
        app.quitNow();
    }));
    // A file that cannot be read gives no count at all, which the caller can tell from an import
    // of zero bookmarks.
    EXPECT_EQ(AppDelegate::importBookmarksFrom((folder / "missing.html").string()), std::nullopt);
}

} // namespace

namespace {

// The first plain menu of the main menu (sections and submenus searched) holding an item of
// that action; with its index there.
std::pair<GMenuModel*, int> itemOf(GMenuModel* menu, const std::string& action) {
    // Searches depth first: each item's own action is compared before its section and submenu, so
    // the first match in menu order wins. The pair is needed because an index means something only
    // within its own menu.
    for (int i = 0; i < g_menu_model_get_n_items(menu); ++i) {
        gchar* name = nullptr;
        // The "s" format hands out a copy of the string, so it is freed on both outcomes.
        if (g_menu_model_get_item_attribute(menu, i, G_MENU_ATTRIBUTE_ACTION, "s", &name)) {
            const bool found = action == name;
            g_free(name);
            if (found) {
                return {menu, i};
            }
        }
        for (const char* link : {G_MENU_LINK_SECTION, G_MENU_LINK_SUBMENU}) {
            if (GMenuModel* inner = g_menu_model_get_item_link(menu, i, link)) {
                auto found = itemOf(inner, action);
                g_object_unref(inner); // the bar keeps it
                if (found.first) {
                    return found;
                }
            }
        }
    }
    return {nullptr, -1};
}

std::string labelOf(GMenuModel* menu, const std::string& action) {
    auto [where, index] = itemOf(menu, action);
    gchar* label = nullptr;
    // A missing item or label gives a placeholder text instead of an error. The tests can thus
    // call this again and again while the menu is still being rebuilt, and simply go on waiting.
    if (!where ||
        !g_menu_model_get_item_attribute(where, index, G_MENU_ATTRIBUTE_LABEL, "s", &label)) {
        return "<none>";
    }
    std::string text = label;
    g_free(label);
    return text;
}

} // namespace

TEST_F(AppDelegateTest, MainMenuFollowsTheActiveWindowAndItsHistoryReopensWhatItShowed) {
    // Entries left in the shared archive would take places in the History menu and change the
    // positions checked below.
    oblet::ClosedTabs::shared().clear();
    ASSERT_TRUE(run({server.url("/a.html")}, [&](AppDelegate& app) {
        GMenuModel* bar = G_MENU_MODEL(app.mainMenu()->gobj());
        BrowserWindow& window = *app.windows().front();
        ASSERT_TRUE(runUntil([&] { return shows(window.tabs()[0], "A"); }));
        // The menu model is updated after the page has changed, not in the same call, so the label
        // is waited for here and after each later change.
        EXPECT_TRUE(
            runUntil([&] { return labelOf(bar, "win.addBookmark") == "Bookmark This Page"; }));
        ASSERT_TRUE(oblet::Bookmarks::shared().toggle(server.url("/a.html"), "A").ok());
        EXPECT_TRUE(runUntil([&] { return labelOf(bar, "win.addBookmark") == "Remove Bookmark"; }));
        const auto& spaces = oblet::Spaces::shared().all();
        ASSERT_FALSE(spaces.empty());
        EXPECT_EQ(labelOf(bar, "win.switchSpaceItem"), spaces.front().name);
        auto spaceState = window.lookup_action("switchSpaceItem")->get_state_variant();
        // The action's state is the number of the current space, counted from 1, so the first
        // space gives 1 and its item is the one marked.
        EXPECT_EQ(Glib::VariantBase::cast_dynamic<Glib::Variant<int>>(spaceState).get(), 1);

        // A tab closed after an older entry: the menu shows it at position 1.
        oblet::ArchivedTab older;
        older.url = server.url("/h.html");
        older.title = "H";
        older.at = oblet::LibraryDate::now();
        oblet::ClosedTabs::shared().add(older);
        auto tab = window.newTab(server.url("/b.html"));
        ASSERT_TRUE(runUntil([&] { return shows(tab, "B"); }));
        // The new tab shows a page that is not bookmarked, so the label changes back. Closing it
        // returns to the first page and changes it once more, which proves that the menu follows
        // the active tab.
        EXPECT_TRUE(
            runUntil([&] { return labelOf(bar, "win.addBookmark") == "Bookmark This Page"; }));
        window.closeTab(tab, false);
        EXPECT_TRUE(runUntil([&] { return labelOf(bar, "win.addBookmark") == "Remove Bookmark"; }))
            << "after the tab switch the model holds the current page's titles";

        // Stands for opening the History menu: the state change is what fills in its rows, so the
        // items searched for below need not exist before it.
        app.lookup_action("historyMenu")->change_state(Glib::Variant<bool>::create(true));
        auto [row, index] = itemOf(bar, "app.reopenClosedItem");
        ASSERT_TRUE(row);
        // Returns a reference of our own, which keeps the target valid even if the menu is
        // rebuilt; it is released after the activation.
        GVariant* target =
            g_menu_model_get_item_attribute_value(row, index, G_MENU_ATTRIBUTE_TARGET, nullptr);
        ASSERT_TRUE(target);
        gchar* text = g_variant_print(target, FALSE);
        // The target holds the position and the URL together. The position may be out of date by
        // the time the row is chosen, and the URL still identifies the page.
        EXPECT_EQ(std::string(text), "(1, '" + server.url("/b.html") + "')");
        g_free(text);
        auto [visited, at] = itemOf(bar, "app.openPage");
        EXPECT_TRUE(visited) << "the History menu lists the pages just visited";

        // The archive changes while the menu is open; the chosen row still opens its page.
        oblet::ClosedTabs::shared().remove(older.url);
        // The wrapper takes a reference of its own, so the one obtained above is still ours to
        // release.
        app.activate_action("reopenClosedItem", Glib::wrap(target, true));
        g_variant_unref(target);
        EXPECT_TRUE(runUntil(
            [&] { return window.current() && window.current()->url() == server.url("/b.html"); }));
        // One entry was removed by hand and the other by reopening it, so nothing may be left.
        EXPECT_TRUE(oblet::ClosedTabs::shared().archive().items().empty());
        // The bookmark was made in a store shared by the whole process, so it is taken out again
        // before quitting.
        oblet::Bookmarks::shared().remove(server.url("/a.html"));
        app.quitNow();
    }));
}
