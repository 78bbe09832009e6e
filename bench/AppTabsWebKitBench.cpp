// The tab strip and tab upkeep in the app, against goals (no peer program does this work):
// a rebuild of 100 rows made anew in the strip and in the sidebar (goal 6 ms, bound 60),
// a rebuild that reuses the 100 rows, putting 100 awake tabs to sleep at once (goal 100 ms,
// bound 1000) and closing 100 tabs one by one (goal 150 ms, bound 1500). Each figure is the
// median of a few runs; "peer" is the goal. Needs a display (run under xvfb-run).
#include "ObletCore/library/Prefs.h"
#include "ObletCore/library/SupportDir.h"
#include "ZezezIR/tabs/TabsView.h"
#include "ZezezIR/window/BrowserWindow.h"
#include "tests/support/TempDir.h"
#include "tests/support/gui/GuiTest.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using zezezir::BrowserWindow;

constexpr int kTabs = 100;
constexpr int kRuns = 5;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double timeMs(const std::function<void()>& work) {
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void print(const char* figure, double ours, double goal) {
    std::printf("%s ours=%.3f peer=%.3f ratio=%.3f\n", figure, ours, goal, ours / goal);
}

std::unique_ptr<BrowserWindow> windowWithTabs() {
    auto window = std::make_unique<BrowserWindow>();
    window->present();
    for (int i = 0; i < kTabs; ++i) {
        window->addRestoredTab("https://site" + std::to_string(i) + ".test/page",
                               "Page " + std::to_string(i), window->space());
    }
    oblet::test::runFor(std::chrono::milliseconds(200));
    return window;
}

// Every run switches the layout first, so all 100 rows are made anew.
double freshRebuild(BrowserWindow& window, bool vertical) {
    std::vector<double> runs;
    auto& view = window.tabsView();
    for (int i = 0; i < kRuns; ++i) {
        view.setVertical(!vertical);
        view.rebuild();
        view.setVertical(vertical);
        runs.push_back(timeMs([&] { view.rebuild(); }));
    }
    return median(runs);
}

double reusedRebuild(BrowserWindow& window) {
    std::vector<double> runs;
    for (int i = 0; i < kRuns; ++i) {
        runs.push_back(timeMs([&] { window.tabsView().rebuild(); }));
    }
    return median(runs);
}

double sleepAll() {
    std::vector<double> runs;
    for (int i = 0; i < kRuns; ++i) {
        auto window = windowWithTabs();
        // Awake tabs with their web views made (no page loaded: no web process each).
        for (const auto& tab : window->tabs()) {
            tab->asleep = false;
            tab->web();
        }
        window->newTabAction();
        runs.push_back(timeMs([&] { window->maintainTabs(true, zezezir::Tab::Clock::now()); }));
        window->close();
    }
    return median(runs);
}

double closeAll() {
    std::vector<double> runs;
    for (int i = 0; i < kRuns; ++i) {
        auto window = windowWithTabs();
        window->newTabAction(); // kept, so the window stays open
        const auto tabs = window->tabs();
        runs.push_back(timeMs([&] {
            for (const auto& tab : tabs) {
                if (tab != window->current()) {
                    window->closeTab(tab, false);
                }
            }
            window->tabsView().rebuild();
        }));
        window->close();
    }
    return median(runs);
}

} // namespace

int main() {
    oblet::test::TempDir folder("zezezir-tabs-bench");
    g_setenv(oblet::kTestDirVariable, folder.path().c_str(), TRUE);
    oblet::Prefs::shared().registerDefaults();
    if (!oblet::test::initGtk()) {
        std::fprintf(stderr, "no display: run under xvfb-run\n");
        return 1;
    }
    {
        auto window = windowWithTabs();
        print("rebuild of 100 new rows, strip", freshRebuild(*window, false), 6);
        print("rebuild of 100 new rows, sidebar", freshRebuild(*window, true), 6);
        print("rebuild of 100 reused rows, sidebar", reusedRebuild(*window), 6);
        window->close();
    }
    print("100 tabs to sleep", sleepAll(), 100);
    print("closing 100 tabs", closeAll(), 150);
    return 0;
}
