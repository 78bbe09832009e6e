// The ad blocker in the app, with EasyList and EasyPrivacy (and the shipped ad hosts) on:
// time from start() to "rule lists ready", cold (every list compiled into an empty store)
// and warm (every list found in the store), each against WebKit's own store doing the same
// work directly; and the load time of a local page with the rules attached against the
// same page without them. Each measurement of the app runs in a fresh process, since the
// ready gate opens once per process. Needs a display (run under xvfb-run).
//
// Two more page-load figures show where the time under the rules goes: the same page with
// only the lists' blocking rules (element hiding left out), and a page with no
// subresources, whose whole extra time is what WebKit spends per document on the hiding.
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
#include <nlohmann/json.hpp>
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
constexpr int kPageLoads = 21; // per view of a page-load figure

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

// The enabled lists' rule texts and the lists made of them, named as the app names them.
// Neither copied nor moved: the lists look into the texts.
struct RuleTexts {
    explicit RuleTexts(const std::vector<FilterLists::RuleFile>& files) {
        for (const auto& file : files) {
            texts.push_back(AtomicFile::read(file.file).value_or("[]"));
        }
        for (std::size_t k = 0; k < files.size(); ++k) {
            shared.push_back({files[k].id + "@" + files[k].version, texts[k]});
        }
    }
    RuleTexts(const RuleTexts&) = delete;
    RuleTexts& operator=(const RuleTexts&) = delete;

    std::vector<std::string> texts;
    std::vector<SharedExceptions::List> shared;
};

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
    const RuleTexts rules(files);
    const auto& shared = rules.shared;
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

// The app's compiled groups without their element hiding, compiled by WebKit's store
// before any clock starts.
std::vector<WebKitUserContentFilter*> blockingOnlyFilters() {
    const RuleTexts lists(zezezir::AdBlock::shared().lists().ruleFiles());
    const auto& shared = lists.shared;
    WebKitUserContentFilterStore* store =
        webkit_user_content_filter_store_new((supportDir() / "BlockingOnly").c_str());
    std::vector<WebKitUserContentFilter*> filters;
    for (const auto& group : SharedExceptions::groups(shared)) {
        nlohmann::json rules = nlohmann::json::array();
        for (auto& rule : nlohmann::json::parse(SharedExceptions::joined(shared, group).json)) {
            if (rule["action"]["type"] != "css-display-none") {
                rules.push_back(std::move(rule));
            }
        }
        const std::string text = rules.dump();
        GBytes* bytes = g_bytes_new(text.data(), text.size());
        const std::string id = "blocking-" + std::to_string(filters.size());
        WebKitUserContentFilter* filter = nullptr;
        bool done = false;
        struct Wait {
            WebKitUserContentFilter** filter;
            bool* done;
        } wait{&filter, &done};
        webkit_user_content_filter_store_save(
            store, id.c_str(), bytes, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                auto* wait = static_cast<Wait*>(data);
                *wait->filter = webkit_user_content_filter_store_save_finish(
                    WEBKIT_USER_CONTENT_FILTER_STORE(source), result, nullptr);
                *wait->done = true;
            },
            &wait);
        spinUntil([&] { return done; });
        g_bytes_unref(bytes);
        if (!filter) {
            std::fprintf(stderr, "store refused the blocking rules\n");
            std::exit(2);
        }
        filters.push_back(filter);
    }
    g_object_unref(store);
    return filters;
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

// Ours: the page with the rules attached; peer: the same page without rules; third: the
// page with the blocking rules only. Alternating, median of each; prints "ours peer third".
void pageLoads(const std::string& url) {
    if (!test::initGtk()) {
        std::fprintf(stderr, "no display\n");
        std::exit(2);
    }
    auto& adBlock = zezezir::AdBlock::shared();
    adBlock.start();
    spinUntil([&] { return adBlock.ready(); });
    const auto blocking = blockingOnlyFilters();
    enum class Rules { All, None, BlockingOnly };
    auto makeView = [&](Rules rules) {
        WebKitUserContentManager* manager = webkit_user_content_manager_new();
        zezezir::AdBlock::shared().set(manager, rules == Rules::All ? zezezir::AdBlock::State::On
                                                                    : zezezir::AdBlock::State::Off);
        if (rules == Rules::BlockingOnly) {
            for (auto* filter : blocking) {
                webkit_user_content_manager_add_filter(manager, filter);
            }
        }
        GtkWidget* view = GTK_WIDGET(
            g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", manager, nullptr));
        g_object_unref(manager);
        GtkWidget* window = gtk_window_new();
        gtk_window_set_default_size(GTK_WINDOW(window), 1000, 800);
        gtk_window_set_child(GTK_WINDOW(window), view);
        gtk_window_present(GTK_WINDOW(window));
        return WEBKIT_WEB_VIEW(view);
    };
    WebKitWebView* views[] = {makeView(Rules::All), makeView(Rules::None),
                              makeView(Rules::BlockingOnly)};
    // Warm the web processes and the server's first connections.
    for (auto* view : views) {
        pageLoad(view, url);
    }
    // Each round starts at the next view, so no view always follows the same one.
    std::vector<double> times[3];
    for (int i = 0; i < kPageLoads; ++i) {
        const std::string address = url + "?r=" + std::to_string(i);
        for (int k = 0; k < 3; ++k) {
            const int view = (i + k) % 3;
            times[view].push_back(pageLoad(views[view], address));
        }
    }
    const double ours = median(times[0]), peer = median(times[1]), third = median(times[2]);
    std::printf("%.3f %.3f %.3f\n", ours, peer, third);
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
    server.setRoute(
        "/empty.html",
        test::Route::text("<!doctype html><title>Empty</title><p>Text</p>", "text/html"));
    const auto loads = child(argv[0], "page", server.url("/page.html"));
    const auto emptyLoads = child(argv[0], "page", server.url("/empty.html"));

    figure("rules_ready_cold", median(coldOurs), median(coldPeer));
    figure("rules_ready_warm", median(warmOurs), median(warmPeer));
    figure("page_load_with_rules_vs_without", loads.at(0), loads.at(1));
    figure("page_load_blocking_rules_only_vs_without", loads.at(2), loads.at(1));
    figure("empty_page_load_with_rules_vs_without", emptyLoads.at(0), emptyLoads.at(1));
    return 0;
}
