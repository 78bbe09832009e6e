// The ad blocker in the app, with EasyList and EasyPrivacy (and the shipped ad hosts) on:
// time from start() to "rule lists ready", cold (every list compiled into an empty store)
// and warm (every list found in the store), each against WebKit's own store doing the same
// work directly; and the load time of a local page with the rules attached against the
// same page without them. Each measurement of the app runs in a fresh process, since the
// ready gate opens once per process. Needs a display (run under xvfb-run).
//
//     AppAdBlockWebKitBench            prints the figures
//     AppAdBlockWebKitBench <mode>     one measurement, printed as milliseconds
#include "ObletCore/adblock/FilterLists.h"
#include "ObletCore/adblock/SharedExceptions.h"
#include "ObletCore/base/AtomicFile.h"
#include "ObletCore/library/Prefs.h"
#include "ObletCore/library/SupportDir.h"
#include "ZezezIR/adblock/AdBlock.h"
#include "tests/ObletCore/adblock/RealLists.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/gui/GuiTest.h"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace oblet;

constexpr int kRuns = 3;       // per cold or warm figure
constexpr int kPageLoads = 15; // per side of the page-load figure

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void spinUntil(const std::function<bool()>& done) {
    while (!done()) {
        g_main_context_iteration(nullptr, TRUE);
    }
}

// Ours: from start() until the first compile has finished.
double appReady() {
    auto& adBlock = zezezir::AdBlock::shared();
    const auto start = Clock::now();
    adBlock.start();
    spinUntil([&] { return adBlock.ready(); });
    const double ms = msSince(start);
    if (adBlock.compiledLists() != 1) {
        std::fprintf(stderr, "expected EasyList and EasyPrivacy in 1 compiled list, got %zu\n",
                     adBlock.compiledLists());
        std::exit(2);
    }
    return ms;
}

// One list compiled or loaded by the peer; a failure ends the run.
void counted(WebKitUserContentFilter* filter, gpointer pending) {
    if (!filter) {
        std::fprintf(stderr, "store refused a list\n");
        std::exit(2);
    }
    webkit_user_content_filter_unref(filter);
    --*static_cast<int*>(pending);
}

// Peer: WebKit's store itself, given the same rule files merged as the app merges them
// (merged before the clock starts), compiling (cold) or loading (warm) all of them at once,
// as the app does.
double storeReady(bool cold) {
    auto& lists = zezezir::AdBlock::shared().lists();
    const auto files = lists.ruleFiles();
    const auto folder = supportDir() / (cold ? "PeerStore" : "ContentRules");
    std::filesystem::remove_all(supportDir() / "PeerStore");
    WebKitUserContentFilterStore* store = webkit_user_content_filter_store_new(folder.c_str());
    std::vector<std::string> texts;
    std::vector<SharedExceptions::List> shared;
    for (const auto& file : files) {
        texts.push_back(AtomicFile::read(file.file).value_or("[]"));
    }
    for (std::size_t k = 0; k < files.size(); ++k) {
        shared.push_back({files[k].id + "@" + files[k].version, texts[k]});
    }
    const auto groups = SharedExceptions::groups(shared);
    std::vector<std::string> merged;
    for (const auto& group : groups) {
        merged.push_back(cold ? SharedExceptions::joined(shared, group).json : "");
    }
    const auto start = Clock::now();
    const auto ids = zezezir::AdBlock::storeIdentifiers(files);
    int pending = int(groups.size());
    for (std::size_t k = 0; k < groups.size(); ++k) {
        auto saved = [](GObject* source, GAsyncResult* result, gpointer data) {
            counted(webkit_user_content_filter_store_save_finish(
                        WEBKIT_USER_CONTENT_FILTER_STORE(source), result, nullptr),
                    data);
        };
        auto loaded = [](GObject* source, GAsyncResult* result, gpointer data) {
            counted(webkit_user_content_filter_store_load_finish(
                        WEBKIT_USER_CONTENT_FILTER_STORE(source), result, nullptr),
                    data);
        };
        const std::string& id = ids[k];
        if (cold) {
            GBytes* bytes = g_bytes_new_static(merged[k].data(), merged[k].size());
            webkit_user_content_filter_store_save(store, id.c_str(), bytes, nullptr, saved,
                                                  &pending);
            g_bytes_unref(bytes);
        } else {
            webkit_user_content_filter_store_load(store, id.c_str(), nullptr, loaded, &pending);
        }
    }
    spinUntil([&] { return pending == 0; });
    const double ms = msSince(start);
    g_object_unref(store);
    return ms;
}

// One page load in the view, from the request to the end of the load.
double pageLoad(WebKitWebView* view, const std::string& url) {
    bool finished = false;
    const gulong id = g_signal_connect(
        view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
            if (event == WEBKIT_LOAD_FINISHED) {
                *static_cast<bool*>(data) = true;
            }
        }),
        &finished);
    const auto start = Clock::now();
    webkit_web_view_load_uri(view, url.c_str());
    spinUntil([&] { return finished; });
    const double ms = msSince(start);
    g_signal_handler_disconnect(view, id);
    return ms;
}

// Ours: the page with the rules attached; peer: the same page without rules. Alternating,
// median of each; prints "ours peer".
void pageLoads(const std::string& url) {
    if (!test::initGtk()) {
        std::fprintf(stderr, "no display\n");
        std::exit(2);
    }
    auto& adBlock = zezezir::AdBlock::shared();
    adBlock.start();
    spinUntil([&] { return adBlock.ready(); });
    auto makeView = [](bool rules) {
        WebKitUserContentManager* manager = webkit_user_content_manager_new();
        zezezir::AdBlock::shared().set(manager, rules ? zezezir::AdBlock::State::On
                                                      : zezezir::AdBlock::State::Off);
        GtkWidget* view = GTK_WIDGET(
            g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", manager, nullptr));
        g_object_unref(manager);
        GtkWidget* window = gtk_window_new();
        gtk_window_set_default_size(GTK_WINDOW(window), 1000, 800);
        gtk_window_set_child(GTK_WINDOW(window), view);
        gtk_window_present(GTK_WINDOW(window));
        return WEBKIT_WEB_VIEW(view);
    };
    WebKitWebView* with = makeView(true);
    WebKitWebView* without = makeView(false);
    // Warm both web processes and the server's first connections.
    pageLoad(with, url);
    pageLoad(without, url);
    std::vector<double> ours, peer;
    for (int i = 0; i < kPageLoads; ++i) {
        ours.push_back(pageLoad(with, url + "?r=" + std::to_string(i)));
        peer.push_back(pageLoad(without, url + "?r=" + std::to_string(i)));
    }
    std::printf("%.3f %.3f\n", median(ours), median(peer));
}

// Runs this program in `mode` with the shared support folder; its printed numbers.
std::vector<double> child(const char* self, const std::string& mode, const std::string& arg = "") {
    const std::string command = std::string(self) + " " + mode + (arg.empty() ? "" : " " + arg);
    FILE* pipe = popen(command.c_str(), "r");
    std::vector<double> values;
    double value = 0;
    while (pipe && std::fscanf(pipe, "%lf", &value) == 1) {
        values.push_back(value);
    }
    if (!pipe || pclose(pipe) != 0 || values.empty()) {
        std::fprintf(stderr, "%s failed\n", command.c_str());
        std::exit(1);
    }
    return values;
}

void figure(const char* name, double ours, double peer) {
    std::printf("%s_ms ours=%.3f peer=%.3f ratio=%.3f\n", name, ours, peer, ours / peer);
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "app") {
        std::printf("%.3f\n", appReady());
        return 0;
    }
    if (mode == "store-cold" || mode == "store-warm") {
        std::printf("%.3f\n", storeReady(mode == "store-cold"));
        return 0;
    }
    if (mode == "page" && argc > 2) {
        pageLoads(argv[2]);
        return 0;
    }

    // The parent: a support folder of its own, the lists fetched from a local server and
    // converted once, as the settings would install them.
    test::TempDir folder("zezezir-adblock-bench");
    g_setenv(kTestDirVariable, folder.path().c_str(), TRUE);
    test::TestHttpServer server;
    FilterLists::Options options;
    for (auto& source : options.sources) {
        source.url =
            source.url ? std::optional(server.url("/lists/" + source.id + ".txt")) : std::nullopt;
    }
    for (const auto& list : test::realLists()) {
        if (list.name == "EasyList" || list.name == "EasyPrivacy") {
            const std::string id = list.name == "EasyList" ? "easylist" : "easyprivacy";
            server.setRoute("/lists/" + id + ".txt", test::Route::file(list.file));
        }
    }
    {
        FilterLists lists(supportDir() / "lists",
                          std::filesystem::path(ZEZEZIR_SOURCE_DIR) / "resources/adhosts.txt",
                          options);
        lists.setEnabled("hosts", false); // a list from the internet: not here
        lists.setEnabled("easylist", true);
        lists.setEnabled("easyprivacy", true);
        if (lists.update({"easylist", "easyprivacy"}).size() != 2) {
            std::fprintf(stderr, "lists not installed\n");
            return 1;
        }
    }

    std::vector<double> coldOurs, coldPeer, warmOurs, warmPeer;
    for (int i = 0; i < kRuns; ++i) {
        std::filesystem::remove_all(folder.path() / "ContentRules");
        coldOurs.push_back(child(argv[0], "app").front());
        coldPeer.push_back(child(argv[0], "store-cold").front());
        warmOurs.push_back(child(argv[0], "app").front());
        warmPeer.push_back(child(argv[0], "store-warm").front());
    }

    // A page of 60 images and 20 scripts, a quarter of them on paths EasyList blocks.
    std::string page = "<!doctype html><title>Page</title>";
    for (int i = 0; i < 80; ++i) {
        const bool ad = i % 4 == 0;
        const bool script = i % 4 == 1 || (ad && i % 8 == 0);
        const std::string path = (ad ? std::string("/ads/banners/") : std::string("/images/")) +
                                 std::to_string(i) + (script ? ".js" : ".png");
        server.setRoute(path, test::Route::text(std::string(4096, 'x'),
                                                script ? "text/javascript" : "image/png"));
        page += script ? "<script src=\"" + path + "\"></script>" : "<img src=\"" + path + "\">";
    }
    server.setRoute("/page.html", test::Route::text(page, "text/html"));
    const auto loads = child(argv[0], "page", server.url("/page.html"));

    figure("rules_ready_cold", median(coldOurs), median(coldPeer));
    figure("rules_ready_warm", median(warmOurs), median(warmPeer));
    figure("page_load_with_rules_vs_without", loads.at(0), loads.at(1));
    return 0;
}
