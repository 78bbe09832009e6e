// WebKit's side of the converted lists: compile time of each converted real list into a
// fresh store (cold), and load time of the already compiled list (warm), set against
// the goal for a warm load.
#include "ObletCore/adblock/RuleConverter.h"
#include "ObletCore/base/AtomicFile.h"
#include "tests/ObletCore/adblock/RealLists.h"
#include "tests/support/TempDir.h"

#include <webkit/webkit.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr double kWarmGoalMs = 50;

// Shared by one pending store call and the loop that waits for it. It lives on the caller's stack,
// so the caller must not return before done is set.
struct Wait {
    bool done = false;
    std::string error;
};

void spin(const Wait& wait) {
    while (!wait.done) {
        // TRUE lets the call block until a source is ready, so waiting does not burn CPU time that
        // WebKit could use.
        g_main_context_iteration(nullptr, TRUE);
    }
}

// Ends either kind of store call; save must match the call that was started, as each has its own
// finish function. Only success or failure matters here, so the filter is released at once.
void finish(GObject* source, GAsyncResult* result, gpointer data, bool save) {
    auto* wait = static_cast<Wait*>(data);
    GError* error = nullptr;
    auto* store = WEBKIT_USER_CONTENT_FILTER_STORE(source);
    WebKitUserContentFilter* filter =
        save ? webkit_user_content_filter_store_save_finish(store, result, &error)
             : webkit_user_content_filter_store_load_finish(store, result, &error);
    if (filter) {
        webkit_user_content_filter_unref(filter);
    }
    if (error) {
        wait->error = error->message;
        g_error_free(error);
    }
    // Set on failure as well as success, otherwise spin would never return.
    wait->done = true;
}

double compileMs(WebKitUserContentFilterStore* store, const char* id, const std::string& json,
                 std::string& error) {
    Wait wait;
    // The JSON is copied into the GBytes before the clock starts, so the copy is not part of the
    // compile time.
    GBytes* bytes = g_bytes_new(json.data(), json.size());
    auto start = std::chrono::steady_clock::now();
    webkit_user_content_filter_store_save(
        store, id, bytes, nullptr,
        [](GObject* s, GAsyncResult* r, gpointer d) { finish(s, r, d, true); }, &wait);
    spin(wait);
    auto ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    g_bytes_unref(bytes);
    // Left empty on success, which is what keeps the loops in main going.
    error = wait.error;
    return ms;
}

// Expects the list to have been saved under the same id in the store's folder; otherwise the load
// ends with an error.
double loadMs(WebKitUserContentFilterStore* store, const char* id, std::string& error) {
    Wait wait;
    auto start = std::chrono::steady_clock::now();
    webkit_user_content_filter_store_load(
        store, id, nullptr, [](GObject* s, GAsyncResult* r, gpointer d) { finish(s, r, d, false); },
        &wait);
    spin(wait);
    error = wait.error;
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// Sorts its own copy. The list must not be empty; main calls it only when no error occurred, with
// 3 cold and 15 warm times, taking the 2nd and the 8th in order.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main() {
    for (const auto& list : oblet::test::realLists()) {
        if (list.name == "URLhaus") {
            continue;
        }
        auto text = oblet::AtomicFile::read(list.file);
        if (!text) {
            std::printf("%s missing\n", list.name.c_str());
            // A list that is not on disk, or fails below, is reported and skipped, so the others
            // still get their figures.
            continue;
        }
        std::string json = oblet::RuleConverter::convert(*text, list.format).json;
        std::vector<double> cold;
        std::vector<double> warm;
        std::string error;
        // A new folder each round means nothing compiled earlier can be reused. An error in any
        // step ends both loops for this list.
        for (int k = 0; k < 3 && error.empty(); ++k) {
            oblet::test::TempDir dir("zezezir-bench");
            WebKitUserContentFilterStore* store =
                webkit_user_content_filter_store_new((dir.path() / "store").c_str());
            cold.push_back(compileMs(store, list.name.c_str(), json, error));
            g_object_unref(store);
            // Each warm load through a store of its own, as at the next start.
            for (int w = 0; w < 5 && error.empty(); ++w) {
                WebKitUserContentFilterStore* again =
                    webkit_user_content_filter_store_new((dir.path() / "store").c_str());
                warm.push_back(loadMs(again, list.name.c_str(), error));
                g_object_unref(again);
            }
        }
        if (!error.empty()) {
            std::printf("%s failed: %s\n", list.name.c_str(), error.c_str());
            continue;
        }
        double coldMs = median(cold);
        double warmMs = median(warm);
        // Here the ratio is cold to warm, the gain from keeping the compiled list. The next line
        // sets warm against the goal: 25 ms against 50 gives 0.50.
        std::printf("webkit_compile_cold_%s_ms ours=%.0f warm=%.1f ratio=%.1f\n", list.name.c_str(),
                    coldMs, warmMs, coldMs / warmMs);
        std::printf("webkit_load_warm_%s_ms ours=%.1f goal=%.0f ratio=%.2f\n", list.name.c_str(),
                    warmMs, kWarmGoalMs, warmMs / kWarmGoalMs);
    }
    return 0;
}
