// Timings with 100 tabs and 20,000 history entries; every step adds a "perf ms" entry with
// all the figures taken so far.
#include "ZezezIR/selftest/SelfTest.h"
#include "ZezezIR/selftest/SelfTestActions.h"
#include "ZezezIR/selftest/SelfTestSteps.h"

#include "ObletCore/library/ClosedTabs.h"
#include "ObletCore/library/History.h"
#include "ZezezIR/commandbar/CommandBar.h"
#include "ZezezIR/tabs/Tab.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zezezir::SelfTest {
namespace {

constexpr int kTabs = 100;
constexpr int kPages = 20'000;
// Pages whose numbers differ by 900 share a host: site42 gets pages 42, 942 and so on up to 19842,
// 23 in total.
constexpr int kHosts = 900;

struct Perf {
    // The tabs step 1 opened, in creation order; weak, so closed ones go with their pages.
    std::vector<std::weak_ptr<Tab>> tabs;
    std::map<std::string, double> ms; // milliseconds by figure
};

// Milliseconds that `work` took.
template <typename Work> double timed(Work&& work) {
    // The steady clock isn't moved by changes to the system time. Just what `work` does before
    // returning is counted, not what it leaves for later turns of the main loop.
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// Whether the figure was taken and is below the bound.
bool under(const Perf& perf, const std::string& key, double bound) {
    // A figure that was not taken fails the check instead of reading as 0, and one equal to the
    // bound fails too.
    auto found = perf.ms.find(key);
    return found != perf.ms.end() && found->second < bound;
}

void report(const Perf& perf) {
    note({{"perf ms", perf.ms}});
}

std::vector<oblet::HistoryEntry> manyPages() {
    const auto now = oblet::LibraryDate::now();
    std::vector<oblet::HistoryEntry> pages;
    pages.reserve(kPages);
    for (int i = 0; i < kPages; ++i) {
        // Page 1000, for example, gets the host site100, the number 1000 % 7 + 1 = 7 and a time
        // 1000 minutes back. The oldest, page 19999, lies almost 14 days back.
        pages.push_back(
            {"https://site" + std::to_string(i % kHosts) + ".example/page/" + std::to_string(i),
             "Page number " + std::to_string(i), i % 7 + 1,
             now - std::chrono::seconds(std::int64_t(i) * 60)});
    }
    return pages;
}

void openSleepingTabs(Perf& perf) {
    BrowserWindow* window = front();
    perf.ms["restore 100 tabs"] = timed([&] {
        for (int i = 0; window && i < kTabs; ++i) {
            perf.tabs.push_back(window->addAsleepTab("https://example.com/" + std::to_string(i),
                                                     "Tab " + std::to_string(i), window->space(),
                                                     window->current()));
        }
    });
    report(perf);
}

void redrawTabs(Perf& perf) {
    BrowserWindow* window = front();
    if (!window) {
        report(perf);
        return;
    }
    perf.ms["strip"] = timed([&] { window->tabsView().rebuild(); });
    // Changing the layout stays outside the timing; "top" is set again below for the steps that
    // follow.
    setTabLayout(*window, "sidebar");
    perf.ms["sidebar"] = timed([&] { window->tabsView().rebuild(); });
    setTabLayout(*window, "top");
    // Guards the index 50 when fewer tabs were opened. The figure covers two selections and has no
    // bound in the checks.
    if (perf.tabs.size() > 50) {
        perf.ms["select"] = timed([&] {
            window->selectTab(perf.tabs[50].lock());
            window->selectTab(perf.tabs[0].lock());
        });
    }
    report(perf);
}

void searchHistory(Perf& perf) {
    auto& history = oblet::History::shared();
    history.merge(manyPages());
    // An untimed first search, so that one-time work after the merge doesn't count in the figure
    // below.
    history.search("warm", 6);
    perf.ms["history search"] = timed([&] { history.search("site42 page", 6); });
    if (BrowserWindow* window = front()) {
        perf.ms["command bar"] = timed([&] {
            CommandBar::show(*window);
            CommandBar* bar = CommandBar::shared();
            if (bar && bar->showing()) {
                // Apart from case, this text begins eleven of the made-up titles: 1999 and 19990
                // to 19999.
                bar->search("page number 1999");
                if (bar->showing()) {
                    bar->close(); // out of the window on the next turn
                }
            }
        });
    }
    report(perf);
}

void closeTabs(Perf& perf) {
    if (BrowserWindow* window = front()) {
        perf.ms["close 100"] = timed([&] {
            // Walks the step's own list, which closing doesn't change, and skips tabs that are
            // already gone.
            for (const auto& weak : perf.tabs) {
                if (auto tab = weak.lock()) {
                    window->closeTab(tab, false);
                }
            }
        });
    }
    // Takes the made-up pages out of the shared history again, outside the timing.
    oblet::History::shared().clear();
    // The closed tabs went into the archive; clearing it writes the file at once.
    oblet::ClosedTabs::shared().clear();
    report(perf);
}

} // namespace

// The steps build on each other: the first opens the tabs that the second redraws and the last
// closes, and the figures gather in one `Perf` that the callbacks keep alive.
std::vector<SelfTestStep> perfSteps() {
    auto perf = std::make_shared<Perf>();
    return {
        {"100 restored tabs open in under 1 s", 3, [perf] { openSleepingTabs(*perf); },
         [perf] {
             // Speed alone isn't enough: each opened tab must still exist, be asleep and have no
             // web view.
             return under(*perf, "restore 100 tabs", 1000) &&
                    std::all_of(perf->tabs.begin(), perf->tabs.end(), [](const auto& weak) {
                        auto tab = weak.lock();
                        return tab && tab->asleep && !tab->hasWebView();
                    });
         }},
        {"tab strip with 100 tabs redraws in under 60 ms", 2, [perf] { redrawTabs(*perf); },
         [perf] { return under(*perf, "strip", 60) && under(*perf, "sidebar", 60); }},
        {"address-bar search over 20,000 pages in under 30 ms", 3, [perf] { searchHistory(*perf); },
         [perf] { return under(*perf, "history search", 30) && under(*perf, "command bar", 150); }},
        {"closing 100 tabs", 3, [perf] { closeTabs(*perf); },
         [perf] {
             BrowserWindow* window = front();
             if (!window) {
                 return false;
             }
             const auto& open = window->tabs();
             // An expired pointer counts as closed; a tab that something else still holds passes
             // as well, provided the window no longer lists it.
             return under(*perf, "close 100", 1500) &&
                    std::none_of(perf->tabs.begin(), perf->tabs.end(), [&](const auto& weak) {
                        auto tab = weak.lock();
                        return tab && std::find(open.begin(), open.end(), tab) != open.end();
                    });
         }},
    };
}

} // namespace zezezir::SelfTest
