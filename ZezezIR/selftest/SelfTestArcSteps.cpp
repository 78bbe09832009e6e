// Site icons, dropping tabs, a Space with its own cookies, Boosts and the all-tabs list.
#include "ZezezIR/selftest/SelfTest.h"
#include "ZezezIR/selftest/SelfTestActions.h"
#include "ZezezIR/selftest/SelfTestSteps.h"

#include "ObletCore/library/Boosts.h"
#include "ObletCore/library/SpaceID.h"
#include "ObletCore/library/Spaces.h"
#include "ZezezIR/boosts/BoostInjector.h"
#include "ZezezIR/boosts/BoostsWindow.h"
#include "ZezezIR/tabs/Favicons.h"
#include "ZezezIR/tabs/Tab.h"
#include "ZezezIR/tabs/TabCountIcon.h"
#include "ZezezIR/tabs/TabListController.h"
#include "ZezezIR/window/BrowserWebView.h"

#include <glibmm/main.h>
#include <gtkmm/image.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

namespace zezezir::SelfTest {
namespace {

// The reserved test hosts of these steps: the Boost's site, another site it must leave
// alone, and the host of the tabs that are dragged.
constexpr const char* kBoostHost = "boost.test";
constexpr const char* kOtherHost = "other.test";
constexpr const char* kTabsHost = "tabs.test";
// Evaluates to a string, which evaluate() needs in order to hand back text.
constexpr const char* kColourQuery = "getComputedStyle(document.getElementById('p')).color";
// Compared character for character with the computed style, so it has to stay in step with the
// colour in the CSS that boostSteps saves.
constexpr const char* kBoostColour = "rgb(1, 2, 3)";

// The page's own policy forbids styles and scripts, so a changed colour or title has to come from
// the Boost. The icon is a data URL and needs no network. The title "Boost test" and the id "p"
// are what the Boost steps look for.
std::string testPage() {
    // An 8 x 8 PNG, solid blue.
    return "<!doctype html><html><head>"
           "<meta http-equiv=\"Content-Security-Policy\" content=\"style-src 'none'; "
           "script-src 'none'\">"
           "<link rel=\"icon\" href=\"data:image/png;base64,"
           "iVBORw0KGgoAAAANSUhEUgAAAAgAAAAICAYAAADED76LAAAAEklEQVR42mPQqnr0Hx9mGBkKAM32oUHhSKJhAAA"
           "A"
           "AElFTkSuQmCC\">"
           "<title>Boost test</title></head><body><p id=\"p\">hello</p></body></html>";
}

// What the twelve steps share. Tabs are held weakly: a tab a step closed goes with its
// web view and, for the Space tab, its Space's session.
struct Arc {
    std::string boostUrl = std::string("https://") + kBoostHost + "/";
    std::string page = testPage();
    // tabC has two uses: first the tab dragged to the front of the strip, later the tab picked
    // from the tab list.
    std::weak_ptr<Tab> testTab, tabB, tabC, spaceTab;
    // Holds a fresh id with empty texts at first, and is replaced whole by the Space that the
    // store returns.
    oblet::Space separate{oblet::SpaceID::make(), "", "", std::nullopt}; // until step 5
    struct Cookies {
        bool shared = false; // the test tab saw the shared cookie
        bool space = false;  // the Space tab saw it
    };
    // Stays empty until both tabs have been read, which is how the cookie steps know that the
    // comparison has finished.
    std::optional<Cookies> cookies;
    std::optional<std::string> colour; // the last colour read
    unsigned colourRound = 0;          // answers of an earlier round are dropped
};

// Position among the window's visible tabs, or none for a null or hidden tab. The steps compare
// the optional directly with a number, and none equals no number.
std::optional<std::size_t> visibleIndex(BrowserWindow& window, const TabRef& tab) {
    const auto visible = window.visibleTabs();
    auto found = std::find(visible.begin(), visible.end(), tab);
    if (!tab || found == visible.end()) {
        return std::nullopt;
    }
    return std::size_t(found - visible.begin());
}

// A sleeping tab right after the current one, never loaded.
TabRef sleepingTab(BrowserWindow& window, const std::string& path, const std::string& title) {
    return window.addAsleepTab(std::string("https://") + kTabsHost + path, title, window.space(),
                               window.current());
}

// Starts a colour query in the test tab; its answer becomes the last colour read.
void askColour(const std::shared_ptr<Arc>& arc) {
    auto tab = arc->testTab.lock();
    if (!tab || !tab->hasWebView()) {
        return;
    }
    // The answer comes back after this call, perhaps once a later step has begun. A query started
    // in round 0 is dropped if the round is 1 by the time it answers.
    const unsigned round = arc->colourRound;
    evaluate(tab->web().view(), kColourQuery,
             [arc, round](const std::optional<std::string>& answer) {
                 if (arc->colourRound == round) {
                     arc->colour = answer;
                 }
             });
}

// A tab that has gone or has no web view gives an empty string, which matches none of the titles
// the steps expect.
std::string titleOf(const std::weak_ptr<Tab>& weak) {
    auto tab = weak.lock();
    return tab && tab->hasWebView() ? tab->title() : std::string();
}

// These four steps build on each other: the first remembers the test tab, the second creates B and
// C, and the last two pin and unpin B. Each action looks up the front window again instead of
// keeping a pointer to it.
std::vector<SelfTestStep> iconAndDropSteps(const std::shared_ptr<Arc>& arc) {
    return {
        {"site icon from the page's link", 5,
         [arc] {
             BrowserWindow* window = front();
             arc->testTab = currentTab();
             if (window && currentTab()) {
                 loadPage(*window, currentTab(), arc->page, arc->boostUrl);
             }
         },
         [] { return bool(Favicons::shared().image(kBoostHost)); }},
        {"dragging a tab reorders the strip", 2,
         [arc] {
             BrowserWindow* window = front();
             if (!window) {
                 return;
             }
             arc->tabB = sleepingTab(*window, "/b", "B");
             arc->tabC = sleepingTab(*window, "/c", "C");
             window->tabsView().rebuild();
             // Dropping C at the test tab's own index should push the test tab back. With the test
             // tab at 0 and C at 1, C ends at 0 and the test tab at 1.
             if (auto at = visibleIndex(*window, arc->testTab.lock())) {
                 window->drop(arc->tabC.lock(), int(*at), std::nullopt);
             }
         },
         [arc] {
             BrowserWindow* window = front();
             auto c = arc->tabC.lock();
             if (!window || !c) {
                 return false;
             }
             auto at = visibleIndex(*window, c);
             auto test = visibleIndex(*window, arc->testTab.lock());
             return at && test && *at < *test && !c->pinned;
         }},
        {"dragging into the sidebar's pinned area pins it", 2,
         [arc] {
             if (BrowserWindow* window = front()) {
                 // The layout changes before the drop, because the pinned area being tested is the
                 // sidebar's.
                 setTabLayout(*window, "sidebar");
                 window->drop(arc->tabB.lock(), 0, true);
             }
         },
         [arc] {
             BrowserWindow* window = front();
             auto b = arc->tabB.lock();
             return window && b && b->pinned && visibleIndex(*window, b) == 0;
         }},
        {"dragging it back out unpins it", 2,
         [arc] {
             if (BrowserWindow* window = front()) {
                 // The target is one past the last index: with three visible tabs it is 3, and B
                 // is then expected at index 2, which is the size minus 1.
                 window->drop(arc->tabB.lock(), int(window->visibleTabs().size()), false);
                 // Puts the top layout back for the steps that follow.
                 setTabLayout(*window, "top");
             }
         },
         [arc] {
             BrowserWindow* window = front();
             auto b = arc->tabB.lock();
             return window && b && !b->pinned &&
                    visibleIndex(*window, b) == window->visibleTabs().size() - 1;
         }},
    };
}

// Reads "document.cookie" in a tab; a tab without a page, or an answer that is no text,
// saw no cookie.
void readCookie(const std::weak_ptr<Tab>& weak, std::function<void(bool)> done) {
    // Calls done at once when there is no page, otherwise when the script answers, so callers must
    // cope with both.
    auto tab = weak.lock();
    if (!tab || !tab->hasWebView()) {
        done(false);
        return;
    }
    evaluate(tab->web().view(), "document.cookie",
             [done](const std::optional<std::string>& answer) {
                 // Searches for the pair anywhere in the text, as document.cookie joins all the
                 // page's cookies into one string.
                 done(answer && answer->find("who=shared") != std::string::npos);
             });
}

// The pointer is borrowed from the web view and serves only for comparing identities; it is null
// without a web view.
WebKitNetworkSession* sessionOf(const std::weak_ptr<Tab>& weak) {
    auto tab = weak.lock();
    return tab && tab->hasWebView() ? webkit_web_view_get_network_session(tab->web().view())
                                    : nullptr;
}

// After the shared cookie is set: the Space tab reads, then the test tab, and the findings
// are kept.
void compareCookies(const std::shared_ptr<Arc>& arc) {
    BrowserWindow* window = front();
    if (!window) {
        return;
    }
    window->switchSpace(arc->separate.id);
    // After the switch, the window's current tab is taken as the Space's tab.
    arc->spaceTab = window->current();
    if (auto tab = arc->spaceTab.lock()) {
        // Uses the same address as the test tab, so host and path would let the cookie through and
        // only a separate session can hide it.
        loadPage(*window, tab, "<title>Second</title>", arc->boostUrl);
    }
    // Leaves the page 1.5 seconds to load before its cookies are read. The two reads are then
    // chained, the second starting from the first one's answer.
    Glib::signal_timeout().connect_once(
        [arc] {
            readCookie(arc->spaceTab, [arc](bool spaceSaw) {
                if (BrowserWindow* window = front();
                    window && !oblet::Spaces::shared().all().empty()) {
                    // Returns to the first Space before the test tab is read, so the steps that
                    // follow find the window there.
                    window->switchSpace(oblet::Spaces::shared().all().front().id);
                }
                readCookie(arc->testTab, [arc, spaceSaw](bool sharedSaw) {
                    // Both findings are stored together, so a check never sees half a result.
                    arc->cookies = Arc::Cookies{sharedSaw, spaceSaw};
                });
            });
        },
        1500);
}

std::vector<SelfTestStep> spaceSteps(const std::shared_ptr<Arc>& arc) {
    return {
        {"a Space with its own cookies doesn't see the others'", 10,
         [arc] {
             auto& spaces = oblet::Spaces::shared();
             arc->separate = spaces.add("Second account", "person.fill");
             // Set before the window switches to the Space: a WebKit view gets its network session
             // at construction and keeps it, so the setting has to be in place before the Space's
             // first view is made.
             spaces.setSeparate(arc->separate.id, oblet::Spaces::Separate::on);
             BrowserWindow* window = front();
             auto tab = arc->testTab.lock();
             if (!window || !tab) {
                 return;
             }
             window->selectTab(tab);
             // The comparison starts from the script's callback, so the cookie has been written
             // before either tab is read.
             evaluate(tab->web().view(), "document.cookie = 'who=shared; path=/'",
                      [arc](const std::optional<std::string>&) { compareCookies(arc); });
         },
         [arc] {
             // Waits for the findings, then wants two different sessions. If the Space's tab has
             // already gone there is nothing to compare, and the next step judges by the stored
             // findings alone.
             return arc->cookies && (arc->spaceTab.expired() ||
                                     sessionOf(arc->spaceTab) != sessionOf(arc->testTab));
         }},
        {"\u2026its pages keep apart from the shared cookies", 1, [] {},
         [arc] {
             if (!arc->cookies) {
                 return false;
             }
             note({{"cookies", std::string("shared ") + (arc->cookies->shared ? "true" : "false") +
                                   ", own space sees shared " +
                                   (arc->cookies->space ? "true" : "false")}});
             // The test tab must have seen the cookie too; otherwise its absence in the Space
             // could just mean that it was never set.
             return arc->cookies->shared && !arc->cookies->space;
         }},
        {"deleting that Space", 2, [arc] { deleteSpace(arc->separate.id); },
         [] {
             BrowserWindow* window = front();
             return window && onlyOneSpace(*window);
         }},
    };
}

std::vector<SelfTestStep> boostSteps(const std::shared_ptr<Arc>& arc) {
    return {
        {"a Boost restyles its site, despite the page's CSP", 8,
         [arc] {
             BrowserWindow* window = front();
             auto tab = arc->testTab.lock();
             if (!window || !tab) {
                 return;
             }
             window->selectTab(tab);
             BoostsWindow& boosts = BoostsWindow::shared();
             boosts.show(std::string(kBoostHost));
             boosts.siteField().set_text(kBoostHost);
             boosts.cssView().get_buffer()->set_text("#p { color: rgb(1, 2, 3) !important }");
             boosts.jsView().get_buffer()->set_text("document.title = 'Boosted'");
             // Saved before the page is loaded below, so the Boost already exists when that load
             // starts. The colour then shows that its CSS was applied, and the title that its
             // script ran.
             boosts.saveBoost();
             boosts.close();
             window->present();
             loadPage(*window, tab, arc->page, arc->boostUrl);
         },
         [arc] {
             // The query answers after this check has returned, so the comparison uses an earlier
             // answer and can succeed only on a later call.
             askColour(arc);
             return arc->colour == kBoostColour && titleOf(arc->testTab) == "Boosted";
         }},
        {"a Boost leaves other sites alone", 8,
         [arc] {
             // Starts a new round and forgets the last colour, so neither a stored nor a late
             // answer from the boosted page can count for the other site.
             ++arc->colourRound;
             arc->colour.reset();
             BrowserWindow* window = front();
             if (auto tab = arc->testTab.lock(); window && tab) {
                 loadPage(*window, tab, arc->page, std::string("https://") + kOtherHost + "/");
             }
         },
         [arc] {
             askColour(arc);
             // An unread colour doesn't pass. The original title shows that the new page has
             // replaced the boosted one and that the Boost's script left it alone.
             return arc->colour && *arc->colour != kBoostColour &&
                    titleOf(arc->testTab) == "Boost test";
         }},
        {"Boost removed", 1,
         [] {
             // A copy, since removing changes the store. The loop takes every Boost there, not
             // just the one saved above, and the check expects an empty store.
             const auto all = oblet::Boosts::shared().all();
             for (const auto& boost : all) {
                 BoostInjector::remove(boost.id);
             }
         },
         [] { return oblet::Boosts::shared().all().empty(); }},
    };
}

// Whether the window's tab-count button shows the very image made for `count` tabs.
bool countShown(BrowserWindow& window, std::size_t count) {
    // Gives null when the button's child is no image, which counts as not shown. The paintables
    // are compared by address, so TabCountIcon has to return the same object for the same count.
    auto* image = dynamic_cast<Gtk::Image*>(window.tabCountButton().get_child());
    return image && gtk_image_get_paintable(image->gobj()) == TabCountIcon::image(int(count)).get();
}

std::vector<SelfTestStep> tabListSteps(const std::shared_ptr<Arc>& arc) {
    return {
        {"tab-count button and tab list", 2,
         [] {
             if (BrowserWindow* window = front()) {
                 TabListController::shared().show(*window, window->tabCountButton());
             }
         },
         [] {
             BrowserWindow* window = front();
             auto& list = TabListController::shared();
             if (!window || !list.shown()) {
                 return false;
             }
             // One count serves for both comparisons: the rows of the list and the number on the
             // button have to agree with the window's visible tabs.
             const std::size_t visible = window->visibleTabs().size();
             return list.listed().size() == visible && countShown(*window, visible);
         }},
        {"tab list search and switch", 2,
         [arc] {
             auto& list = TabListController::shared();
             BrowserWindow* window = front();
             BrowserWindow* listed = list.window();
             if (!list.shown() || !window || !listed || list.listed().empty()) {
                 return;
             }
             // Falls back to the first row, then prefers the first tab that isn't current. With A
             // current and the rows A, B, C, it picks B; with A alone, it stays at A.
             TabRef kept = list.listed().front();
             for (const TabRef& tab : list.listed()) {
                 if (tab != window->current()) {
                     kept = tab;
                     break;
                 }
             }
             arc->tabC = kept;
             // The tab and its window were both read from the list beforehand, so the switch
             // doesn't depend on what the list keeps once closed.
             list.close();
             listed->selectTab(kept);
         },
         [arc] {
             BrowserWindow* window = front();
             auto kept = arc->tabC.lock();
             return !TabListController::shared().shown() && window && kept &&
                    window->current() == kept;
         }},
    };
}

} // namespace

// The step functions all capture the same state, which lives as long as any step or pending
// callback holds it. The order matters: later steps use the test tab that the first one remembers.
std::vector<SelfTestStep> arcSteps() {
    auto arc = std::make_shared<Arc>();
    std::vector<SelfTestStep> steps = iconAndDropSteps(arc);
    for (auto list : {spaceSteps(arc), boostSteps(arc), tabListSteps(arc)}) {
        steps.insert(steps.end(), list.begin(), list.end());
    }
    return steps;
}

} // namespace zezezir::SelfTest
