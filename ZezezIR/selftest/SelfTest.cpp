/*
 * Drives the running browser through a list of scripted steps and leaves a report and pictures in
 * an output folder. runIfAsked starts a run only when the process arguments name a folder. run
 * joins the step lists in order, gives them to a runner kept in State and leaves the start to the
 * ad blocker's ready callback. A step is an action with, where needed, a condition on live tabs or
 * downloads, and the download steps share one Run. record notes the state and takes pictures;
 * finish adds the closing checks, writes the report and quits.
 */
#include "ZezezIR/selftest/SelfTest.h"

#include "ZezezIR/adblock/AdBlock.h"
#include "ZezezIR/app/AppDelegate.h"
#include "ZezezIR/app/WidgetSnapshot.h"
#include "ZezezIR/downloads/DownloadManager.h"
#include "ZezezIR/downloads/DownloadsWindow.h"
#include "ZezezIR/profile/UserAgent.h"
#include "ZezezIR/scheme/HomePage.h"
#include "ZezezIR/selftest/SelfTestChecks.h"
#include "ZezezIR/selftest/SelfTestSteps.h"
#include "ZezezIR/tabs/Tab.h"
#include "ZezezIR/window/BrowserWebView.h"
#include "ZezezIR/window/BrowserWindow.h"

#include "ObletCore/download/DownloadEngine.h"

#include <glib.h>
#include <glibmm/main.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <memory>
#include <optional>
#include <system_error>

namespace zezezir::SelfTest {
namespace {

// Hosts of the ad steps: all three are on the built-in host list.
constexpr const char* kAdHost = "doubleclick.net";
constexpr const char* kSecondAdHost = "adnxs.com";
constexpr const char* kAnalyticsHost = "google-analytics.com";
// Serves only as the base address of HTML made in memory, so the ad test page itself is not
// fetched from a server. The ".test" ending is reserved for testing.
constexpr const char* kAdTestUrl = "https://adtest.test/";

// Kept for the whole process, since the steps, timers and snapshot callbacks still need the folder
// and the report after run has returned.
struct State {
    std::string dir;
    SelfTestReport report;
    std::unique_ptr<SelfTestRunner> runner;
    int shot = 0;
};

State& state() {
    static State s;
    return s;
}

// Values one run shares between its steps and its closing checks.
struct Run {
    std::string fileUrl;
    // Set by the "start a download" step, so the pause and resume steps must come after it.
    std::int64_t download = 0;
    // The highest connection count seen by the sampler in run. It is kept apart because the
    // download's own count changes as it goes on.
    int maxThreads = 0;
};

// Empty when there is no default application or it is of another type, so the result has to be
// tested before use.
Glib::RefPtr<AppDelegate> app() {
    return std::dynamic_pointer_cast<AppDelegate>(Gio::Application::get_default());
}

std::optional<std::string> currentUrl() {
    TabRef tab = currentTab();
    if (!tab || !tab->hasWebView()) {
        return std::nullopt;
    }
    const char* uri = webkit_web_view_get_uri(tab->web().view());
    return uri ? std::optional<std::string>(uri) : std::nullopt;
}

// Looks the download up afresh by its id and returns a copy, so each condition sees the current
// numbers. Gives none before the download is added.
std::optional<oblet::Download> testDownload(const Run& run) {
    for (oblet::Download& d : DownloadManager::shared().engine().downloads()) {
        if (d.id == run.download) {
            return d;
        }
    }
    return std::nullopt;
}

std::string path(const std::string& file) {
    return state().dir + "/" + file;
}

// Takes over the caller's reference to the texture and releases it after saving. A null texture,
// from a snapshot that failed, is skipped.
void savePicture(GdkTexture* texture, const std::string& file) {
    if (texture) {
        gdk_texture_save_to_png(texture, path(file).c_str()); // best effort
        g_object_unref(texture);
    }
}

// A window's picture is made from its last drawing, and there is none while a redraw is
// pending (a page painting, a tab row changing): it is tried again after the next frames.
void pictureWindow(BrowserWindow& window, const std::string& file, int tries) {
    if (GdkTexture* texture = snapshotWidget(GTK_WIDGET(window.gobj()))) {
        savePicture(texture, file);
        return;
    }
    // With 8 tries, as record passes, there is one attempt at once and up to eight more about 50
    // ms apart, so roughly 400 ms before the picture is given up without an error. The window may
    // close in between, so its reference is used only after the lifetime token shows that it still
    // exists.
    if (tries > 0) {
        Glib::signal_timeout().connect_once(
            [alive = window.lifetime(), &window, file, tries] {
                if (!alive.expired()) {
                    pictureWindow(window, file, tries - 1);
                }
            },
            50);
    }
}

// Asks for three things from three listed ad hosts, two images and a script. The step's condition
// wants a blocked count above 1, so it still passes when one of the three isn't counted.
std::string adTestPage() {
    return std::string("<!doctype html><html><head><title>Ad test</title></head><body>\n"
                       "<h1>Ad test</h1>\n<img src=\"https://") +
           kAdHost + "/pixel.gif\">\n<img src=\"https://" + kSecondAdHost +
           "/pixel.gif\">\n<script src=\"https://" + kAnalyticsHost +
           "/analytics.js\"></script>\n</body></html>";
}

std::vector<SelfTestStep> openingSteps() {
    const std::string site = std::string("https://") + kSiteHost + "/";
    return {
        {"home page", 3, [] {},
         [] {
             // The step has no action of its own: it waits for the home page that the app is
             // expected to show by itself.
             auto url = currentUrl();
             return url && HomePage::isHome(*url);
         }},
        {std::string("open ") + kSiteHost, 8,
         [site] {
             if (BrowserWindow* window = front()) {
                 window->open(site);
             }
         },
         [] {
             TabRef tab = currentTab();
             if (!tab || !tab->hasWebView()) {
                 return false;
             }
             const char* title = webkit_web_view_get_title(tab->web().view());
             return title && std::string(title) == "Example Domain";
         }},
    };
}

// The order is part of the test: the blocked page loads in the tab that the ad test page opened,
// and pause and resume act on the download started before them.
std::vector<SelfTestStep> closingSteps(const std::shared_ptr<Run>& run) {
    return {
        {"ad test page", 8,
         [] {
             BrowserWindow* window = front();
             if (!window) {
                 return;
             }
             window->newTabAction();
             TabRef tab = window->current();
             if (!tab) {
                 return;
             }
             WebKitWebView* view = tab->web().view();
             AdBlock& blocker = AdBlock::shared();
             // The rules are set on the view's content manager before the HTML is loaded, so they
             // already apply when the page asks for its images and script.
             blocker.set(webkit_web_view_get_user_content_manager(view),
                         blocker.blocks(std::string(kAdTestUrl), false) ? AdBlock::State::On
                                                                        : AdBlock::State::Off);
             webkit_web_view_load_html(view, adTestPage().c_str(), kAdTestUrl);
         },
         [] {
             TabRef tab = currentTab();
             return tab && tab->blockedCount > 1;
         }},
        {"ad host page is blocked", 6,
         [] {
             BrowserWindow* window = front();
             if (window && window->current()) {
                 // Loads an ad host as the page itself, not as a part of one; the condition then
                 // looks for the stopped address in the tab's blockedURL.
                 window->load(std::string("https://") + kAdHost + "/", window->current());
             }
         },
         [] {
             TabRef tab = currentTab();
             return tab && tab->blockedURL.has_value();
         }},
        {"new tab and switch",
         1,
         [] {
             if (BrowserWindow* window = front()) {
                 window->newTabAction();
                 window->previousTab();
             }
         },
         {}},
        {"start a download", 20,
         [run] {
             oblet::DownloadEngine::NewDownload request;
             request.url = run->fileUrl;
             request.fileName = "selftest.bin";
             request.type = oblet::DlType::file;
             request.headers = {{"User-Agent", UserAgent::text()}};
             request.folder = std::filesystem::path(state().dir);
             run->download = DownloadManager::shared().engine().add(std::move(request));
         },
         [run] {
             auto d = testDownload(*run);
             // Both must hold at the same reading: more than 1 MiB (1,048,576 bytes) received and
             // at least two connections, which shows that the file is being fetched in parallel.
             return d && d->downloaded > 1'048'576 && d->threads > 1;
         }},
        {"pause", 3, [run] { DownloadManager::shared().engine().pause(run->download); },
         [run] {
             auto d = testDownload(*run);
             return d && d->status == oblet::DlStatus::paused;
         }},
        {"resume", 120,
         [run] {
             DownloadManager::shared().engine().resume(run->download,
                                                       oblet::DownloadEngine::Resume::inTurn);
         },
         [run] {
             auto d = testDownload(*run);
             // A failed download also ends the wait, as it won't get any further. finish hands its
             // state to the closing checks.
             return d && (d->status == oblet::DlStatus::completed ||
                          d->status == oblet::DlStatus::failed);
         }},
        {"downloads window", 1, [] { DownloadsWindow::shared().show(); }, {}},
    };
}

// The closing checks go into the report before it is written. The app quits a second later, which
// leaves time for pictures still being made to reach the folder.
void finish(const std::shared_ptr<Run>& run) {
    SelfTestChecks::finalChecks(state().report, testDownload(*run), run->maxThreads,
                                AdBlock::shared().compiledLists());
    state().report.write(path("selftest.json"));
    Glib::signal_timeout().connect_once(
        [] {
            if (auto delegate = app()) {
                delegate->quitNow();
            }
        },
        1000);
}

} // namespace

void runIfAsked() {
    if (auto dir = SelfTestChecks::outputDir(SelfTestChecks::processArguments())) {
        std::error_code ignored;
        // An error here is ignored, so a folder that already exists or can't be made doesn't stop
        // the run.
        std::filesystem::create_directories(*dir, ignored);
        run(*dir);
    }
}

void run(const std::string& dir) {
    // Set before anything else, because path builds the names of the pictures, the report and the
    // download folder from it.
    state().dir = dir;
    auto shared = std::make_shared<Run>();
    shared->fileUrl = SelfTestChecks::serverBase(g_getenv("OBLET_TEST_SERVER")) + "/50mb.bin";

    // The opening steps come first and the closing steps last; the lists between them keep the
    // order in which they are added here.
    std::vector<SelfTestStep> steps = openingSteps();
    std::ranges::move(libraryAndMenuSteps(), std::back_inserter(steps));
    std::ranges::move(tabSteps(), std::back_inserter(steps));
    std::ranges::move(arcSteps(), std::back_inserter(steps));
    std::ranges::move(perfSteps(), std::back_inserter(steps));
    std::ranges::move(updateSteps(), std::back_inserter(steps));
    for (auto& step : closingSteps(shared)) {
        steps.push_back(std::move(step));
    }

    // The connection sampler lives as long as the process.
    Glib::signal_timeout().connect(
        [shared] {
            auto d = testDownload(*shared);
            // Keeps the peak of samples taken every 500 ms: counts of 1, 4 and 2 leave 4. A
            // download that isn't found counts as 0, and returning true keeps the timer going.
            shared->maxThreads = std::max(shared->maxThreads, d ? d->threads : 0);
            return true;
        },
        500);

    // The runner must be stored before whenReady is called, because the callback reaches it
    // through state(). Being kept there, it also outlives this function.
    state().runner = std::make_unique<SelfTestRunner>(
        std::move(steps), state().report, [](const std::string& name) { record(name); },
        [shared] { finish(shared); }, SelfTestRunner::Timing{});
    AdBlock::shared().whenReady([] { state().runner->start(); });
}

void note(nlohmann::json entry) {
    state().report.note(std::move(entry));
}

const std::string& outputDir() {
    return state().dir;
}

void check(const std::string& name, bool ok, const std::string& detail) {
    state().report.check(name, ok, detail);
}

// Both pictures of one call share a number, such as window-3.png and page-3.png. They may be saved
// after this returns, while the tab labels, address and blocked count are noted at once. Without a
// window or a web view the entry is still made, with empty values.
void record(const std::string& name) {
    const int n = ++state().shot;
    BrowserWindow* window = front();
    std::vector<std::string> labels;
    TabRef tab;
    if (window) {
        pictureWindow(*window, "window-" + std::to_string(n) + ".png", 8);
        tab = window->current();
        for (const TabRef& each : window->tabs()) {
            labels.push_back(each->label());
        }
    }
    if (tab && tab->hasWebView()) {
        // The file name has to outlive this call, so it travels as the callback's user data; the
        // unique_ptr there takes it back and frees it.
        auto* file = new std::string("page-" + std::to_string(n) + ".png");
        webkit_web_view_get_snapshot(
            tab->web().view(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE,
            nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<std::string> file(static_cast<std::string*>(data));
                savePicture(
                    webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr),
                    *file);
            },
            file);
    }
    state().report.state(name, labels, currentUrl().value_or(""), tab ? tab->blockedCount : 0);
}

} // namespace zezezir::SelfTest
