// A window that goes while a question made for it is open: the question is answered as
// cancelled and goes too, and the other windows still take clicks afterwards. A tab that
// closes itself under a question its page raised: the question is answered as cancelled
// and goes, the window stays.
#include "tests/support/CaseName.h"
#include "tests/support/HtmlPage.h"
#include "tests/support/SkipOutsideCi.h"

#include "ObletCore/hls/M3u8.h"
#include "ObletCore/library/Prefs.h"
#include "ObletCore/library/Spaces.h"
#include "ZezezIR/downloads/DownloadDialog.h"
#include "ZezezIR/downloads/DownloadManager.h"
#include "ZezezIR/media/AddLinksPanel.h"
#include "ZezezIR/media/MediaFlow.h"
#include "ZezezIR/profile/Profile.h"
#include "ZezezIR/tabs/TabListController.h"
#include "ZezezIR/tabs/TabRow.h"
#include "ZezezIR/tabs/TabsView.h"
#include "ZezezIR/window/BrowserWindow.h"
#include "ZezezIR/window/SpaceEditor.h"
#include "tests/ZezezIR/BrowserTestSupport.h"
#include "tests/ZezezIR/app/ClosingWindowRound.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/gui/GuiTest.h"
#include "tests/support/gui/RealInput.h"

#include <X11/keysym.h>
#include <glibmm/main.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace oblet::test;
using namespace std::chrono_literals;
using zezezir::BrowserWindow;
using zezezir::Profile;
using zezezir::Tab;
using zezezir::TabListController;
using TabRef = std::shared_ptr<Tab>;

// An app that opens "zezezir-test:" addresses, in a data folder of this test program's own,
// set up before GLib reads where that folder is: it notes each address it was given in
// "opened".
class SchemeHandlerEnvironment final : public ::testing::Environment {
public:
    SchemeHandlerEnvironment() : folder("zezezir-app-data") {
        const auto apps = folder.path() / "applications";
        std::filesystem::create_directories(apps);
        const auto script = folder.path() / "open.sh";
        std::ofstream(script) << "#!/bin/sh\necho \"$1\" >> '" << opened().string() << "'\n";
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        std::ofstream(apps / "zezezir-test-opener.desktop")
            << "[Desktop Entry]\nType=Application\nName=Test Opener\nExec=" << script.string()
            << " %u\nMimeType=x-scheme-handler/zezezir-test;\n";
        std::ofstream(apps / "mimeapps.list")
            << "[Default Applications]\n"
               "x-scheme-handler/zezezir-test=zezezir-test-opener.desktop\n";
        g_setenv("XDG_DATA_HOME", folder.path().c_str(), TRUE);
    }
    std::filesystem::path opened() const { return folder.path() / "opened"; }

private:
    TempDir folder;
};

auto* const kSchemeHandler = static_cast<SchemeHandlerEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new SchemeHandlerEnvironment));

// Runs a script in the page without waiting for it: a question it asks holds it up.
void startScript(const TabRef& tab, const std::string& script) {
    webkit_web_view_evaluate_javascript(tab->web().view(), script.c_str(), -1, nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

// What a test keeps of the answers given while the window closed.
struct Answers {
    std::optional<bool> qualityChosen;
    bool spaceSaved = false;
};

class DialogsOfAClosingWindowTest;

struct DialogKind {
    const char* name;
    const char* page; // the closing window's one tab
    // The page can still close its window while the question is up: a script's own
    // question holds the page's script up until it is answered.
    bool pageCanClose;
    // Asked on behalf of the page: it goes with its tab.
    bool forThePage;
    // Opens it over the window; false when it could not.
    std::function<bool(DialogsOfAClosingWindowTest&, BrowserWindow&, const TabRef&)> open;
    // Once the window is gone: true when the question was answered as cancelled. None
    // where the answer leaves nothing to see.
    std::function<bool(DialogsOfAClosingWindowTest&, const TabRef&)> cancelled;
    // It holds its opener in a loop of its own until it is answered.
    bool holdsItsOpener = false;
};

std::ostream& operator<<(std::ostream& out, const DialogKind& kind) {
    return out << kind.name;
}

class DialogsOfAClosingWindowTest : public ::testing::TestWithParam<DialogKind> {
public:
    TestHttpServer server;
    Answers answers;
    std::string workSpace; // a second Space, which can be deleted

    // The query of the page's report of its answer, once it arrived: the page sends it
    // as a beacon, which outlives the page.
    std::optional<std::string> reported() {
        if (!runUntil([&] { return !server.requests("/answer").empty(); })) {
            return std::nullopt;
        }
        const std::string target = server.requests("/answer").front().target;
        const auto query = target.find('?');
        return query == std::string::npos ? "" : target.substr(query + 1);
    }

protected:
    void SetUp() override {
        if (!RealInput::ready()) {
            return;
        }
        openContentRuleGate();
        oblet::Prefs::shared().d().set(oblet::Prefs::kAskFileName, true);
        oblet::Prefs::shared().d().set(oblet::Prefs::kDefaultQuality, "ask");
        for (const char* name : {"a", "b", "page"}) {
            server.setRoute(std::string("/") + name + ".html",
                            Route::text(htmlPage(std::string("Page ") + name), "text/html"));
        }
        server.setRoute("/answer", Route::text(""));
        server.setRoute("/popup.html", Route::text(htmlPage("Popup"), "text/html"));
        // A link to another app's address over the page's top-left corner, where the test
        // clicks: opening one asks first.
        server.setRoute(
            "/opener.html",
            Route::text(htmlPage("Page opener", "<a href=\"zezezir-test:go\" style=\"display:block;"
                                                "width:300px;height:120px\">Open</a>"),
                        "text/html"));
        // A pop-up with no click anywhere near it.
        server.setRoute(
            "/popper.html",
            Route::text(htmlPage("Page popper", "<script>setTimeout(function () { window.open('" +
                                                    server.url("/popup.html") +
                                                    "'); }, 300);</script>"),
                        "text/html"));
        // A move to another site with no click.
        server.setRoute("/far.html", Route::text(htmlPage("Far"), "text/html"));
        server.setRoute("/leaver.html",
                        Route::text(htmlPage("Page leaver",
                                             "<script>setTimeout(function () { location.href = '" +
                                                 farUrl() + "'; }, 300);</script>"),
                                    "text/html"));
        Route vault;
        vault.handler = [](const Request&) {
            return Response{401, {{"WWW-Authenticate", "Basic realm=\"Vault\""}}, "locked"};
        };
        server.setRoute("/vault.html", vault);
        Route report = Route::text("report");
        report.contentDisposition = "attachment; filename=\"report.txt\"";
        server.setRoute("/report.txt", report);
        // A playlist of two qualities, asked about, and one of a single quality, which
        // goes straight to the name.
        const std::string media = "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10.0,\nseg0.ts\n"
                                  "#EXT-X-ENDLIST\n";
        for (const char* name : {"/show.m3u8", "/high.m3u8", "/low.m3u8"}) {
            server.setRoute(name, Route::text(media, "application/vnd.apple.mpegurl"));
        }
        server.setRoute("/master.m3u8",
                        Route::text("#EXTM3U\n"
                                    "#EXT-X-STREAM-INF:BANDWIDTH=4000000,RESOLUTION=1920x1080\n"
                                    "high.m3u8\n"
                                    "#EXT-X-STREAM-INF:BANDWIDTH=800000,RESOLUTION=640x360\n"
                                    "low.m3u8\n",
                                    "application/vnd.apple.mpegurl"));
        // A file field over the page's top-left corner, where the test clicks.
        server.setRoute(
            "/picker.html",
            Route::text(htmlPage("Page picker", "<input type=file style=\"display:block;"
                                                "width:300px;height:120px\">"),
                        "text/html"));
        workSpace = oblet::Spaces::shared().add("Work", "briefcase.fill").id;
        // A dialog ended twice, or a widget used after it went, fails the test where it
        // happens.
        fatalBefore = g_log_set_always_fatal(
            GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_ERROR | G_LOG_FATAL_MASK));
    }

    void TearDown() override {
        g_log_set_always_fatal(fatalBefore);
        TabListController::shared().close();
        auto& spaces = oblet::Spaces::shared();
        while (spaces.all().size() > 1) {
            spaces.remove(spaces.all().back().id);
        }
    }

    GLogLevelFlags fatalBefore{};

public:
    std::string farUrl() const {
        return "http://localhost:" + std::to_string(server.port()) + "/far.html";
    }
};

// No stream download was queued.
bool noStreamQueued() {
    return zezezir::DownloadManager::shared().engine().downloads().empty();
}

// The shown message dialog whose text is `text`; nullptr when none is shown.
GtkMessageDialog* shownMessage(const std::string& text) {
    GtkMessageDialog* dialog = openMessageDialog();
    if (!dialog) {
        return nullptr;
    }
    gchar* shown = nullptr;
    g_object_get(dialog, "text", &shown, nullptr);
    const bool same = shown && text == shown;
    g_free(shown);
    return same ? dialog : nullptr;
}

// The page's own script asks and reports the answer.
bool askInPage(const TabRef& tab, const std::string& question) {
    startScript(tab, "setTimeout(function () { navigator.sendBeacon('/answer?' + String(" +
                         question + ")); }, 0); 1");
    return true;
}

const DialogKind kQuestions[] = {
    {"the pop-up blocked sheet", "/popper.html", true, true,
     [](DialogsOfAClosingWindowTest&, BrowserWindow&, const TabRef&) { return true; },
     [](DialogsOfAClosingWindowTest& test, const TabRef&) {
         return test.server.requests("/popup.html").empty() && BrowserWindow::all().size() == 1;
     }},
    {"an alert", "/page.html", false, true,
     [](DialogsOfAClosingWindowTest&, BrowserWindow&, const TabRef& tab) {
         return askInPage(tab, "alert('Hello') === undefined");
     },
     [](DialogsOfAClosingWindowTest& test, const TabRef&) { return test.reported() == "true"; }},
    {"a confirm", "/page.html", false, true,
     [](DialogsOfAClosingWindowTest&, BrowserWindow&, const TabRef& tab) {
         return askInPage(tab, "confirm('Sure?')");
     },
     [](DialogsOfAClosingWindowTest& test, const TabRef&) { return test.reported() == "false"; }},
    {"a prompt", "/page.html", false, true,
     [](DialogsOfAClosingWindowTest&, BrowserWindow&, const TabRef& tab) {
         return askInPage(tab, "prompt('Name?', 'Ann')");
     },
     [](DialogsOfAClosingWindowTest& test, const TabRef&) { return test.reported() == "null"; }},
    {"a camera request", "/page.html", true, true,
     [](DialogsOfAClosingWindowTest&, BrowserWindow&, const TabRef& tab) {
         // WebKit's stand-in camera: this machine has none.
         WebKitSettings* settings = webkit_web_view_get_settings(tab->web().view());
         g_object_set(settings, "enable-media-stream", TRUE, "enable-mock-capture-devices", TRUE,
                      nullptr);
         startScript(tab, "navigator.mediaDevices.getUserMedia({video: true}).then("
                          "function () { navigator.sendBeacon('/answer?allowed'); },"
                          "function () { navigator.sendBeacon('/answer?denied'); }); 1");
         return true;
     },
     [](DialogsOfAClosingWindowTest& test, const TabRef&) { return test.reported() == "denied"; }},
    {"the leave-site question", "/leaver.html", true, true,
     [](DialogsOfAClosingWindowTest&, BrowserWindow&, const TabRef&) { return true; },
     [](DialogsOfAClosingWindowTest&, const TabRef& tab) {
         return tab->redirectsRefused.contains("localhost"); // as "Stay" answers
     }},
    {"the sign-in form", "/page.html", true, true,
     [](DialogsOfAClosingWindowTest& test, BrowserWindow& window, const TabRef&) {
         window.open(test.server.url("/vault.html"));
         return true;
     },
     [](DialogsOfAClosingWindowTest&, const TabRef& tab) {
         return tab->signInCancelled.contains("127.0.0.1");
     }},
    {"the download question", "/page.html", true, true,
     [](DialogsOfAClosingWindowTest&, BrowserWindow&, const TabRef& tab) {
         startScript(tab, "location.href = '/report.txt'; 1");
         return true;
     },
     [](DialogsOfAClosingWindowTest&, const TabRef&) {
         return zezezir::DownloadManager::shared().list().empty();
     }},
    {"the quality sheet of a playlist the page sent", "/page.html", true, true,
     [](DialogsOfAClosingWindowTest&, BrowserWindow&, const TabRef& tab) {
         startScript(tab, "location.href = '/master.m3u8'; 1");
         return true;
     },
     [](DialogsOfAClosingWindowTest&, const TabRef&) { return noStreamQueued(); }},
    {"the name question of a playlist the page sent", "/page.html", true, true,
     [](DialogsOfAClosingWindowTest&, BrowserWindow&, const TabRef& tab) {
         startScript(tab, "location.href = '/show.m3u8'; 1");
         return true;
     },
     [](DialogsOfAClosingWindowTest&, const TabRef&) { return noStreamQueued(); }},
    {"the name question after a playlist's quality was chosen", "/page.html", true, true,
     [](DialogsOfAClosingWindowTest&, BrowserWindow&, const TabRef& tab) {
         startScript(tab, "location.href = '/master.m3u8'; 1");
         GtkMessageDialog* sheet = nullptr;
         if (!runUntil(
                 [&] { return (sheet = shownMessage(zezezir::MediaFlow::kChooseQuality)); })) {
             return false;
         }
         gtk_dialog_response(GTK_DIALOG(sheet), 0); // Continue, with the best quality
         return runUntil([] { return shownMessage(zezezir::DownloadDialog::kTitle) != nullptr; });
     },
     [](DialogsOfAClosingWindowTest&, const TabRef&) { return noStreamQueued(); }},
    {"the file chooser", "/picker.html", true, true,
     [](DialogsOfAClosingWindowTest&, BrowserWindow&, const TabRef& tab) {
         GtkWidget* view = tab->web().widget();
         return runUntil([&] { return gtk_widget_get_width(view) > 300; }) &&
                RealInput::hover(view, 100, 60) && RealInput::click(view, 100, 60);
     },
     nullptr},
    {"the quality sheet", "/page.html", true, false,
     [](DialogsOfAClosingWindowTest& test, BrowserWindow& window, const TabRef&) {
         std::vector<oblet::M3u8::Variant> variants(2);
         variants[0].url = test.server.url("/high.m3u8");
         variants[0].bandwidth = 4'000'000;
         variants[0].height = 1080;
         variants[1].url = test.server.url("/low.m3u8");
         variants[1].bandwidth = 800'000;
         variants[1].height = 360;
         zezezir::MediaFlow::chooseVariant(
             variants, 60, GTK_WINDOW(window.gobj()),
             [&test](std::optional<zezezir::MediaFlow::Choice> choice) {
                 test.answers.qualityChosen = choice.has_value();
             });
         return true;
     },
     [](DialogsOfAClosingWindowTest& test, const TabRef&) {
         return test.answers.qualityChosen == false;
     }},
    {"the add-links panel", "/page.html", true, false,
     [](DialogsOfAClosingWindowTest&, BrowserWindow& window, const TabRef&) {
         zezezir::AddLinksPanel::show(GTK_WINDOW(window.gobj()));
         return true;
     },
     nullptr},
    {"the Space editor", "/page.html", true, false,
     [](DialogsOfAClosingWindowTest& test, BrowserWindow& window, const TabRef&) {
         zezezir::SpaceEditor::edit(std::nullopt, &window, [&test](const oblet::Space&) {
             test.answers.spaceSaved = true;
         });
         return true;
     },
     [](DialogsOfAClosingWindowTest& test, const TabRef&) {
         return !test.answers.spaceSaved && !zezezir::SpaceEditor::shown() &&
                oblet::Spaces::shared().all().size() == 2;
     }},
    {"the Space delete question", "/page.html", true, false,
     [](DialogsOfAClosingWindowTest& test, BrowserWindow& window, const TabRef&) {
         const auto work = oblet::Spaces::shared().get(test.workSpace);
         if (work) {
             zezezir::SpaceEditor::remove(*work, window);
         }
         return work.has_value();
     },
     [](DialogsOfAClosingWindowTest& test, const TabRef&) {
         return !zezezir::SpaceEditor::shownDelete() &&
                oblet::Spaces::shared().get(test.workSpace).has_value();
     }},
    {"the close-all question", "/page.html", true, false,
     [](DialogsOfAClosingWindowTest&, BrowserWindow& window, const TabRef&) {
         Gtk::Widget& button = window.tabCountButton();
         if (!RealInput::hover(button.gobj(), button.get_width() / 2.0,
                               button.get_height() / 2.0) ||
             !RealInput::click(button.gobj(), button.get_width() / 2.0,
                               button.get_height() / 2.0) ||
             !runUntil([] { return TabListController::shared().shown(); })) {
             return false;
         }
         TabListController::shared().closeAll();
         return true;
     },
     [](DialogsOfAClosingWindowTest&, const TabRef&) {
         return !TabListController::shared().closeAllAlert();
     }},
    {"the print dialog", "/page.html", true, false,
     [](DialogsOfAClosingWindowTest&, BrowserWindow& window, const TabRef&) {
         // From the main loop: the dialog holds its caller until it is answered.
         Glib::signal_idle().connect_once([&window] { window.activate_action("win.printPage"); });
         return true;
     },
     nullptr, true},
    {"the open-app question", "/opener.html", true, true,
     [](DialogsOfAClosingWindowTest&, BrowserWindow&, const TabRef& tab) {
         GtkWidget* view = tab->web().widget();
         return runUntil([&] { return gtk_widget_get_width(view) > 300; }) &&
                RealInput::hover(view, 100, 60) && RealInput::click(view, 100, 60);
     },
     [](DialogsOfAClosingWindowTest&, const TabRef&) {
         return !std::filesystem::exists(kSchemeHandler->opened());
     }},
};

struct WindowClosing {
    const char* name;
    bool byThePage;
    std::function<void(BrowserWindow&, const TabRef&)> close;
};

const WindowClosing kWindowClosings[] = {
    // As a sign-in pop-up ends itself: its page closes the window's one tab.
    {"the page's window.close()", true,
     [](BrowserWindow&, const TabRef& tab) { startScript(tab, "window.close(); 1"); }},
    // As the window manager's close button does.
    {"the window's own close", false, [](BrowserWindow& window, const TabRef&) { window.close(); }},
};

TEST_P(DialogsOfAClosingWindowTest, IsAnsweredAsCancelledAndOtherWindowsStillTakeClicks) {
    const DialogKind& kind = GetParam();
    for (const WindowClosing& closing : kWindowClosings) {
        if (closing.byThePage && !kind.pageCanClose) {
            continue;
        }
        SCOPED_TRACE(closing.name);
        server.clearLog();
        answers = {};
        ClosingRound round;
        round.page = kind.page;
        round.width = 900;
        round.height = 600;
        round.ready = [](const TabRef& tab) {
            return tab->webIfLoaded() && tab->title().starts_with("Page");
        };
        round.open = [&](BrowserWindow& window, const TabRef& tab) {
            return kind.open(*this, window, tab);
        };
        round.up = [](BrowserWindow& window) {
            return !shownToplevels(nullptr, GTK_WINDOW(window.gobj())).empty();
        };
        round.close = closing.close;
        round.holdsItsOpener = kind.holdsItsOpener;
        closeUnderIt(server, round, [&](WindowBeside& beside, const TabRef& tab) {
            EXPECT_TRUE(runUntil([&] {
                return shownToplevels(GTK_WINDOW(beside.window->gobj())).empty();
            })) << "no window is left but the live one";
            if (kind.cancelled) {
                EXPECT_TRUE(kind.cancelled(*this, tab)) << "answered as cancelled";
            }
        });
    }
}

INSTANTIATE_TEST_SUITE_P(EveryKindOfQuestion, DialogsOfAClosingWindowTest,
                         ::testing::ValuesIn(kQuestions),
                         [](const ::testing::TestParamInfo<DialogKind>& info) {
                             return caseName(info.param.name);
                         });

// The questions a page asks on its own behalf and can close its tab under.
std::vector<DialogKind> askedForThePage() {
    std::vector<DialogKind> kinds;
    for (const DialogKind& kind : kQuestions) {
        if (kind.forThePage && kind.pageCanClose) {
            kinds.push_back(kind);
        }
    }
    return kinds;
}

using SheetsOfAClosingTabTest = DialogsOfAClosingWindowTest;

TEST_P(SheetsOfAClosingTabTest, IsAnsweredAsCancelledAndGoesWhileItsWindowStays) {
    const DialogKind& kind = GetParam();
    auto window = std::make_unique<BrowserWindow>(Profile::normal());
    window->set_default_size(900, 600);
    window->present();
    GtkWindow* gtkWindow = GTK_WINDOW(window->gobj());
    TabRef stays = window->newTab(server.url("/a.html"));
    ASSERT_TRUE(waitForTitle(stays, "Page a"));
    // In front, as a tab that asks is.
    TabRef tab = window->newTab(server.url(kind.page));
    ASSERT_TRUE(runUntil([&] { return tab->webIfLoaded() && tab->title().starts_with("Page"); }));
    ASSERT_TRUE(waitForFrames(GTK_WIDGET(gtkWindow)));
    ASSERT_EQ(window->current(), tab);

    ASSERT_TRUE(kind.open(*this, *window, tab));
    ASSERT_TRUE(runUntil([&] { return !shownToplevels(nullptr, gtkWindow).empty(); }))
        << "it opens over the window";
    runFor(200ms);
    startScript(tab, "window.close(); 1");
    ASSERT_TRUE(runUntil([&] { return std::ranges::count(window->tabs(), tab) == 0; }))
        << "the tab closes";

    EXPECT_TRUE(shownToplevels(nullptr, gtkWindow).empty()) << "its question went with it";
    if (kind.cancelled) {
        EXPECT_TRUE(kind.cancelled(*this, tab)) << "answered as cancelled";
    }
    EXPECT_TRUE(window->get_visible());
    EXPECT_EQ(window->current(), stays);

    // Whatever the old code left open goes before the window does.
    for (GtkWindow* stray : shownToplevels(gtkWindow)) {
        gtk_window_close(stray);
    }
    runFor(200ms);
}

INSTANTIATE_TEST_SUITE_P(EveryQuestionOfAPage, SheetsOfAClosingTabTest,
                         ::testing::ValuesIn(askedForThePage()),
                         [](const ::testing::TestParamInfo<DialogKind>& info) {
                             return caseName(info.param.name);
                         });

// The questions a page asks from its script, each asked at a moment the test picks: the
// page's own timers of kQuestions' pop-up and leave-site pages become scripts run when the
// test says, and the open-app link a script's move to the link the user just clicked. With
// them the window's own close-all question, which is no tab's.
std::vector<DialogKind> askedByScript() {
    std::vector<DialogKind> kinds;
    for (DialogKind kind : kQuestions) {
        const std::string name = kind.name;
        if (name == "the close-all question") {
            // The window's own question, asked from its tab list: the list shows and its
            // "Close All…" is chosen in one turn, without a click, which would close the menu
            // that is up.
            kind.open = [](DialogsOfAClosingWindowTest&, BrowserWindow& window, const TabRef&) {
                auto& list = TabListController::shared();
                list.show(window, window.tabCountButton());
                list.closeAll();
                return list.closeAllAlert() != nullptr;
            };
            kinds.push_back(kind);
            continue;
        }
        if (!kind.forThePage) {
            continue;
        }
        if (name == "the file chooser" ||
            name == "the name question after a playlist's quality was chosen") {
            continue; // no question of the app's own; asked after another one
        }
        if (name == "the pop-up blocked sheet") {
            kind.page = "/page.html";
            kind.open = [](DialogsOfAClosingWindowTest& test, BrowserWindow&, const TabRef& tab) {
                startScript(tab, "window.open('" + test.server.url("/popup.html") + "'); 1");
                return true;
            };
            // Whatever other window is up.
            kind.cancelled = [](DialogsOfAClosingWindowTest& test, const TabRef&) {
                return test.server.requests("/popup.html").empty();
            };
        } else if (name == "the leave-site question") {
            kind.page = "/page.html";
            kind.open = [](DialogsOfAClosingWindowTest& test, BrowserWindow&, const TabRef& tab) {
                startScript(tab, "location.href = '" + test.farUrl() + "'; 1");
                return true;
            };
        } else if (name == "the open-app question") {
            kind.page = "/page.html";
            kind.open = [](DialogsOfAClosingWindowTest&, BrowserWindow&, const TabRef& tab) {
                // The user's click on the page's link a moment ago, as the click capture
                // notes it: a real click now would close the menu that is up.
                tab->lastClick = Tab::LinkClick{"zezezir-test:go", true, Tab::Clock::now(), true};
                startScript(tab, "location.href = 'zezezir-test:go'; 1");
                return true;
            };
        }
        kinds.push_back(kind);
    }
    return kinds;
}

// The dialog made for `window`, shown or still waiting to be; nullptr when there is none.
GtkWindow* askedFor(GtkWindow* window) {
    GListModel* toplevels = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
        auto* made = static_cast<GtkWindow*>(g_list_model_get_item(toplevels, i));
        g_object_unref(made);
        if (GTK_IS_DIALOG(made) && gtk_window_get_transient_for(made) == window) {
            return made;
        }
    }
    return nullptr;
}

// A menu shown in the window; nullptr when none is.
GtkWidget* menuIn(BrowserWindow& window) {
    return findWidget(GTK_WIDGET(window.gobj()), [](GtkWidget* w) {
        return GTK_IS_POPOVER_MENU(w) && gtk_widget_get_mapped(w);
    });
}

// Opens the page's menu as a hand does, holding the right button until it is up.
bool openPageMenu(BrowserWindow& window, const TabRef& tab) {
    GtkWidget* view = tab->web().widget();
    return runUntil([&] { return gtk_widget_get_width(view) > 300; }) && waitForFrames(view) &&
           RealInput::hover(view, 150, 200) &&
           RealInput::clickHolding(view, 150, 200, 3, [&] { return menuIn(window) != nullptr; }) &&
           waitForFrames(menuIn(window));
}

// Where the user's hand is while a page asks, and what becomes of the page meanwhile.
enum class While {
    thisWindowsMenu,    // the asking page's own menu is up; Escape closes it
    anotherWindowsMenu, // another window's page menu is up; Escape closes it
    tabClosed,          // another window's menu is up and the asking tab closes (a
                        // window's question stays, for the tabs left)
    windowClosed,       // another window's menu is up and the asking window closes
    noMenu,             // nothing is up; Escape answers the question
};

struct Moment {
    const char* name;
    While hand;
};

const Moment kMoments[] = {
    {"this window's page menu up", While::thisWindowsMenu},
    {"another window's page menu up", While::anotherWindowsMenu},
    {"its tab closed while it waits", While::tabClosed},
    {"its window closed while it waits", While::windowClosed},
    {"no menu up", While::noMenu},
};

using QuestionsAndMenusTest = DialogsOfAClosingWindowTest;

// A page's question comes up only once no menu of the app is up: the keys the user meant
// for a menu never answer it. It is its tab's from the moment it is asked: it goes with its
// tab and its window, answered as cancelled, also while it waits, and never shows after.
// The window's own question waits the same way and goes with its window; a tab closed
// meanwhile leaves it asking.
TEST_P(QuestionsAndMenusTest, WaitsForEveryMenuAndGoesWithItsTabAndWindow) {
    const DialogKind& kind = GetParam();
    for (const Moment& moment : kMoments) {
        SCOPED_TRACE(moment.name);
        server.clearLog();
        answers = {};
        auto window = std::make_unique<BrowserWindow>(Profile::normal());
        window->set_default_size(900, 600);
        window->present();
        GtkWindow* asking = GTK_WINDOW(window->gobj());
        TabRef stays = window->newTab(server.url("/a.html"));
        ASSERT_TRUE(waitForTitle(stays, "Page a"));
        TabRef tab = window->newTab(server.url(kind.page));
        ASSERT_TRUE(
            runUntil([&] { return tab->webIfLoaded() && tab->title().starts_with("Page"); }));
        std::unique_ptr<BrowserWindow> other;
        BrowserWindow* withMenu = nullptr;
        if (moment.hand == While::thisWindowsMenu) {
            ASSERT_TRUE(openPageMenu(*window, tab)) << "the page's menu never came";
            withMenu = window.get();
        } else if (moment.hand != While::noMenu) {
            other = std::make_unique<BrowserWindow>(Profile::normal());
            other->set_default_size(700, 500);
            other->present();
            TabRef page = other->newTab(server.url("/b.html"));
            ASSERT_TRUE(waitForTitle(page, "Page b"));
            ASSERT_TRUE(openPageMenu(*other, page)) << "the other window's menu never came";
            withMenu = other.get();
        }

        ASSERT_TRUE(kind.open(*this, *window, tab));
        GtkWindow* question = nullptr;
        ASSERT_TRUE(runUntil([&] { return (question = askedFor(asking)) != nullptr; }))
            << "the page never asked";
        if (!withMenu) {
            ASSERT_TRUE(runUntil([&] { return gtk_widget_get_visible(GTK_WIDGET(question)); }))
                << "with no menu up it never came up";
            ASSERT_TRUE(waitForFrames(GTK_WIDGET(question)));
            ASSERT_TRUE(RealInput::key(GTK_WIDGET(question), XK_Escape));
            ASSERT_TRUE(runUntil([&] { return askedFor(asking) == nullptr; }))
                << "Escape did not answer it";
            if (kind.cancelled) {
                EXPECT_TRUE(kind.cancelled(*this, tab)) << "answered as cancelled";
            }
            continue;
        }
        ASSERT_TRUE(waitForFrames(menuIn(*withMenu)));
        ASSERT_FALSE(gtk_widget_get_visible(GTK_WIDGET(question))) << "it came up over the menu";

        // Whether the moment takes the question with it: a window's question stays when
        // one of its tabs closes.
        const bool goesNow = moment.hand == While::windowClosed ||
                             (moment.hand == While::tabClosed && kind.forThePage);
        if (moment.hand == While::tabClosed) {
            window->closeTab(tab);
        } else if (moment.hand == While::windowClosed) {
            window->close();
        }
        if (goesNow) {
            ASSERT_TRUE(runUntil([&] { return askedFor(asking) == nullptr; }))
                << "it stayed for a page that was gone";
            if (kind.cancelled) {
                EXPECT_TRUE(kind.cancelled(*this, tab)) << "answered as cancelled";
            }
        }
        // The user's key for the menu closes the menu.
        ASSERT_TRUE(RealInput::press(XK_Escape));
        ASSERT_TRUE(runUntil([&] { return menuIn(*withMenu) == nullptr; }))
            << "Escape never reached the menu";
        if (goesNow) {
            // The question ended above, its dialog gone: nothing comes once the menu went.
            ASSERT_TRUE(waitForFrames(GTK_WIDGET(withMenu->gobj())));
            EXPECT_EQ(openMessageDialog(), nullptr) << "a question came for a page that was gone";
            continue;
        }
        ASSERT_TRUE(runUntil([&] { return gtk_widget_get_visible(GTK_WIDGET(question)); }))
            << "it never came once the menu went";
        EXPECT_EQ(askedFor(asking), question) << "the menu's key answered it";
        // A page's question is its tab's: it goes with it. The window's goes with the window.
        if (kind.forThePage) {
            window->closeTab(tab);
        } else {
            window->close();
        }
        ASSERT_TRUE(runUntil([&] { return askedFor(asking) == nullptr; }))
            << "it stayed over another page";
        if (kind.cancelled) {
            EXPECT_TRUE(kind.cancelled(*this, tab)) << "answered as cancelled";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryQuestionOfAPage, QuestionsAndMenusTest,
                         ::testing::ValuesIn(askedByScript()),
                         [](const ::testing::TestParamInfo<DialogKind>& info) {
                             return caseName(info.param.name);
                         });

} // namespace
