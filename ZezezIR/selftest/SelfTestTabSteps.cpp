// The tab steps: sleeping and waking, sound, pinning, Spaces, the sidebar, the command bar,
// split view, the link menu, peek, copying the address and archiving. They build on one
// another in this order, on the front window at the moment each callback runs.
#include "ZezezIR/app/Url.h"
#include "ZezezIR/commandbar/CommandBar.h"
#include "ZezezIR/scheme/HomePage.h"
#include "ZezezIR/selftest/SelfTestActions.h"
#include "ZezezIR/selftest/SelfTestSteps.h"
#include "ZezezIR/tabs/Tab.h"
#include "ZezezIR/window/BrowserWebView.h"

#include "ObletCore/library/ClosedTabs.h"
#include "ObletCore/library/Prefs.h"
#include "ObletCore/library/Spaces.h"

#include <gdk/gdk.h>
#include <glib.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>

namespace zezezir::SelfTest {
namespace {

// The sound page's base address: a reserved name no server answers.
constexpr const char* kSoundHost = "sound.test";

// A page that plays two seconds of silence in a loop, from a WAV file it builds itself
// (PCM, one channel, 8,000 samples per second, 16 bits).
constexpr const char* kSoundPage = R"HTML(<!doctype html>
<html><head><title>Sound</title></head><body><script>
(function () {
  var samples = 16000, dataLength = samples * 2;
  var bytes = new ArrayBuffer(44 + dataLength), v = new DataView(bytes);
  function put(at, s) { for (var i = 0; i < s.length; i++) v.setUint8(at + i, s.charCodeAt(i)); }
  put(0, 'RIFF'); v.setUint32(4, 36 + dataLength, true); put(8, 'WAVE');
  put(12, 'fmt '); v.setUint32(16, 16, true); v.setUint16(20, 1, true); v.setUint16(22, 1, true);
  v.setUint32(24, 8000, true); v.setUint32(28, 16000, true); v.setUint16(32, 2, true);
  v.setUint16(34, 16, true);
  put(36, 'data'); v.setUint32(40, dataLength, true);
  var audio = document.createElement('audio');
  audio.src = URL.createObjectURL(new Blob([bytes], {type: 'audio/wav'}));
  audio.loop = true;
  audio.volume = 1;
  document.body.appendChild(audio);
  audio.play();
})();
</script></body></html>)HTML";

// What the steps share; a holder still empty makes every condition on it false.
struct Holders {
    // The tab that was current when the first step ran. Later steps select it to push the others
    // into the background.
    TabRef first;
    // Added asleep by the first step, then woken, given the sound page, pinned, unpinned and moved
    // to the new Space, which is finally deleted.
    TabRef lazy;
    std::string newSpace; // a fresh identifier no Space has until step 11 makes one
    // The second page of the split view; the archiving step later reuses the field for its own
    // tab.
    TabRef split;
    TabRef peek;
    // The pasteboard's text as last read, and whether a read is under way.
    std::optional<std::string> pasted;
    // Set when a read starts and cleared by its callback, so repeated polls don't pile up reads.
    bool reading = false;
};

// The trailing slash matters: the result is compared as a whole with tab addresses and with the
// copied link.
std::string siteUrl(const char* host) {
    return std::string("https://") + host + "/";
}

// An absent address, or one without a host, stays nullopt, which compares unequal to any host
// name.
std::optional<std::string> hostOf(const std::optional<std::string>& url) {
    return url ? Url::host(*url) : std::nullopt;
}

// Reads the address from the web view itself rather than from the tab's record. A missing tab, web
// view or URI gives nullopt.
std::optional<std::string> pageUrl(const TabRef& tab) {
    auto web = tab ? tab->webIfLoaded() : nullptr;
    const char* uri = web ? webkit_web_view_get_uri(web->view()) : nullptr;
    return uri ? std::optional<std::string>(uri) : std::nullopt;
}

// An exact match on the title the web view reports. A page that has no title yet gives false, so a
// condition can simply be asked again later.
bool titled(const TabRef& tab, const char* title) {
    auto web = tab ? tab->webIfLoaded() : nullptr;
    const char* shown = web ? webkit_web_view_get_title(web->view()) : nullptr;
    return shown && std::string(shown) == title;
}

// Looks for the very same tab object, not one with an equal address; a null tab is never found.
bool inWindow(const BrowserWindow& window, const TabRef& tab) {
    const auto& tabs = window.tabs();
    return tab && std::find(tabs.begin(), tabs.end(), tab) != tabs.end();
}

// Only stores the preference. Steps that need the open window to change call applyLayout
// afterwards.
void setLayout(const char* layout) {
    oblet::Prefs::shared().d().set(oblet::Prefs::kTabLayout, layout);
}

// Shows the first tab, then runs tab upkeep under memory pressure.
void pressureBehind(const TabRef& first) {
    BrowserWindow* window = front();
    if (!window) {
        return;
    }
    if (first) {
        // Selecting the first tab is what puts the tab under test in the background, so this has
        // to come before the upkeep.
        window->selectTab(first);
    }
    // The same call with false, in the archiving step, runs upkeep without memory pressure.
    window->maintainTabs(true, Tab::Clock::now());
}

// Adds a tab that never loaded after the current one, without selecting it.
TabRef addAsleep(const std::string& url, const std::string& title) {
    BrowserWindow* window = front();
    // Without a front window the result is null, and the conditions that test the holder then fail
    // instead of crashing.
    return window ? window->addAsleepTab(url, title, window->space(), window->current()) : nullptr;
}

void selectIn(const TabRef& tab) {
    if (BrowserWindow* window = front(); window && tab) {
        window->selectTab(tab);
    }
}

void pickInTabMenu(const TabRef& tab, const char* title) {
    if (BrowserWindow* window = front()) {
        clickTabMenu(tab, *window, title);
    }
}

CommandBar* openBar() {
    // A bar that exists but isn't showing counts as none, so searches and checks only reach a
    // visible one.
    CommandBar* bar = CommandBar::shared();
    return bar && bar->showing() ? bar : nullptr;
}

std::string framesText(const std::set<std::string>& frames) {
    std::string text = "[";
    for (const std::string& frame : frames) {
        // A length above 1 means something already follows the bracket: frames a and b give "[a,
        // b]", and an empty set gives "[]".
        text += (text.size() > 1 ? ", " : "") + frame;
    }
    return text + "]";
}

// The link-menu check: WebKit's open-link-in-new-window item through the page's rewrite.
bool linkMenuOffersPeekAndSplit() {
    const TabRef tab = currentTab();
    auto web = tab ? tab->webIfLoaded() : nullptr;
    if (!web) {
        return false;
    }
    constexpr const char* kWebKitTitle = "Open Link in New Window";
    // The menu starts with this single item, standing in for what WebKit puts there on a link. The
    // title is attached through BrowserWebView::titled so that titleOf can be used on the menu's
    // items.
    GList* items = g_list_append(
        nullptr, BrowserWebView::titled(
                     webkit_context_menu_item_new_from_stock_action_with_label(
                         WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW, kWebKitTitle),
                     kWebKitTitle));
    WebKitContextMenu* menu = webkit_context_menu_new_with_items(items);
    // Frees only the list cells; the items themselves are held by the menu.
    g_list_free(items);
    web->rewriteMenu(menu, {});
    std::vector<std::string> titles;
    // This list belongs to the menu, so it isn't freed here, and the titles are copied out before
    // the menu is released.
    for (GList* item = webkit_context_menu_get_items(menu); item; item = item->next) {
        titles.push_back(BrowserWebView::titleOf(WEBKIT_CONTEXT_MENU_ITEM(item->data)));
    }
    g_object_unref(menu);
    // Comparing whole lists checks order and number as well: the one item must have become exactly
    // these three, with no leftover of the original.
    return titles == std::vector<std::string>{BrowserWebView::kNewTabTitle,
                                              BrowserWebView::kSplitTitle,
                                              BrowserWebView::kPeekTitle};
}

// Starts a read of the pasteboard's text unless one is under way; its answer lands in the
// holders for a later poll.
void readPasteboard(const std::shared_ptr<Holders>& held) {
    BrowserWindow* window = front();
    if (!window || held->reading) {
        return;
    }
    // Set before the call, since the answer arrives through the main loop after this function has
    // returned.
    held->reading = true;
    // The callback is a plain C function pointer and can't capture, so a heap copy of the shared
    // pointer travels as its data. That copy keeps the holders alive even if the steps are gone by
    // the time the answer comes.
    gdk_clipboard_read_text_async(
        window->get_clipboard()->gobj(), nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            // Takes the heap copy back, so it is deleted when the callback ends, whatever the read
            // gave.
            std::unique_ptr<std::shared_ptr<Holders>> held(
                static_cast<std::shared_ptr<Holders>*>(data));
            // Null when the read failed or there was no text; pasted then becomes nullopt and the
            // copy condition stays false.
            char* text = gdk_clipboard_read_text_finish(GDK_CLIPBOARD(source), result, nullptr);
            (*held)->pasted = text ? std::optional<std::string>(text) : std::nullopt;
            (*held)->reading = false;
            g_free(text);
        },
        new std::shared_ptr<Holders>(held));
}

std::vector<SelfTestStep> sleepAndSoundSteps(const std::shared_ptr<Holders>& held) {
    const std::string second = siteUrl(kSecondSiteHost);
    // The order carries state: each step leaves the lazy tab in the condition the next one
    // expects, from asleep to awake, asleep again, awake, playing and finally paused.
    return {
        {"restored tabs start asleep, loading nothing", 1,
         [held, second] {
             setLayout("top");
             // Taken inside the callback, because the list is built before any step runs and the
             // current tab may differ by then.
             held->first = currentTab();
             held->lazy = addAsleep(second, "Lazy");
         },
         [held, second] {
             const TabRef& lazy = held->lazy;
             // Label and address must be known while there is no web view at all, which shows that
             // they come from what the tab was given and not from a loaded page.
             return lazy && lazy->asleep && !lazy->hasWebView() && lazy->label() == "Lazy" &&
                    lazy->url() == second;
         }},
        {"tabs along the top are on screen, whole", 2, [] {}, [] { return tabsVisible(); }},
        {"an asleep tab loads when shown", 8, [held] { selectIn(held->lazy); },
         [held] {
             // Losing the asleep flag isn't enough: the title shows that the page really arrived.
             return held->lazy && !held->lazy->asleep && titled(held->lazy, "Example Domain");
         }},
        {"memory pressure puts background tabs to sleep", 2,
         [held] { pressureBehind(held->first); },
         [held] {
             const TabRef& lazy = held->lazy;
             // The address must survive the loss of the web view, and the selected tab must stay
             // awake under the same pressure.
             return lazy && lazy->asleep && !lazy->hasWebView() &&
                    hostOf(lazy->savedAddress()) == kSecondSiteHost && held->first &&
                    !held->first->asleep;
         }},
        {"a woken tab comes back with its page", 8, [held] { selectIn(held->lazy); },
         [held] {
             const TabRef& lazy = held->lazy;
             // Asks the web view for its address, so a tab that woke without loading its page
             // fails.
             return lazy && !lazy->asleep && hostOf(pageUrl(lazy)) == kSecondSiteHost &&
                    titled(lazy, "Example Domain");
         }},
        {"a tab playing sound is marked", 6,
         [held] {
             if (auto web = held->lazy ? held->lazy->webIfLoaded() : nullptr) {
                 // The base address becomes the page's address without anything being fetched from
                 // it. The pin step relies on this when it looks for the sound host in the saved
                 // address.
                 webkit_web_view_load_html(web->view(), kSoundPage, siteUrl(kSoundHost).c_str());
             }
         },
         [held] { return held->lazy && !held->lazy->playingFrames.empty(); }},
        {"a tab playing sound doesn't sleep", 1, [held] { pressureBehind(held->first); },
         [held] {
             const TabRef& lazy = held->lazy;
             if (!lazy) {
                 return false;
             }
             // Both halves are needed: a tab that stayed awake after its sound had stopped would
             // prove nothing about sound keeping it awake.
             const bool playing = !lazy->playingFrames.empty();
             note({{"sound tab", std::string("asleep ") + (lazy->asleep ? "true" : "false") +
                                     " playing " + (playing ? "true" : "false") + " frames " +
                                     framesText(lazy->playingFrames)}});
             return !lazy->asleep && playing;
         }},
        // WebKitGTK has no call that pauses all of a page's media: the tab menu's Pause Media
        // does it from the page scripts' world.
        {"Pause Media stops it", 4,
         [held] {
             // Success is judged by playingFrames becoming empty, the same set that marked the tab
             // as playing.
             if (BrowserWindow* window = front()) {
                 window->pauseMedia(held->lazy);
             }
         },
         [held] { return held->lazy && held->lazy->playingFrames.empty(); }},
    };
}

std::vector<SelfTestStep> pinAndSpaceSteps(const std::shared_ptr<Holders>& held) {
    return {
        {"Pin Tab puts it first; closing goes back to its page", 3,
         [held] {
             // Pinning has to come before closing: the close is expected to put a pinned tab to
             // sleep and keep it in the window, where an ordinary tab would go away.
             pickInTabMenu(held->lazy, "Pin Tab");
             if (BrowserWindow* window = front(); window && held->lazy) {
                 window->closeTab(held->lazy, false);
             }
         },
         [held] {
             BrowserWindow* window = front();
             const TabRef& lazy = held->lazy;
             if (!window || !lazy) {
                 return false;
             }
             const auto visible = window->visibleTabs();
             // The tab was added after the first one, so finding it at the front shows that
             // pinning moved it. The saved host is the sound page's, as that was the page it held
             // when pinned.
             return !visible.empty() && visible.front() == lazy && lazy->pinned &&
                    inWindow(*window, lazy) && lazy->asleep &&
                    hostOf(lazy->savedAddress()) == kSoundHost;
         }},
        {"Unpin Tab", 1, [held] { pickInTabMenu(held->lazy, "Unpin Tab"); },
         [held] { return held->lazy && !held->lazy->pinned && !held->lazy->pinnedURL; }},
        {"a new Space has its own tabs", 3,
         [held] {
             // Replaces the random identifier with the real one; the switching, moving and
             // deleting steps all use it.
             held->newSpace = oblet::Spaces::shared().add("Work", "briefcase.fill").id;
             if (BrowserWindow* window = front()) {
                 window->switchSpace(held->newSpace);
             }
         },
         [held] {
             BrowserWindow* window = front();
             const auto url = window && window->current() ? window->current()->url() : std::nullopt;
             // visibleTabs covers the current Space only, so the first Space's two tabs don't
             // count here and the single one must be the home page.
             return window && window->space() == held->newSpace &&
                    window->visibleTabs().size() == 1 && url && HomePage::isHome(*url);
         }},
        {"back to the first Space shows its tabs", 2,
         [] {
             if (BrowserWindow* window = front()) {
                 // Assumes that the first Space in the list is the one the run started in, since
                 // the holder's tabs live there.
                 window->switchSpace(oblet::Spaces::shared().all().front().id);
             }
         },
         [held] {
             BrowserWindow* window = front();
             // The two are the first tab and the lazy one. The first must be current again, as it
             // was the last one selected before the switch.
             return window && window->space() == oblet::Spaces::shared().all().front().id &&
                    window->visibleTabs().size() == 2 && held->first &&
                    window->current() == held->first;
         }},
        {"Move to Space", 2,
         [held] {
             if (BrowserWindow* window = front(); window && held->lazy) {
                 window->move(held->lazy, held->newSpace);
             }
         },
         [held] {
             BrowserWindow* window = front();
             // The window stays in the first Space, so moving one of its two tabs away leaves one
             // visible.
             return window && held->lazy && held->lazy->space == held->newSpace &&
                    window->visibleTabs().size() == 1;
         }},
        {"deleting a Space closes its tabs", 2, [held] { deleteSpace(held->newSpace); },
         [] {
             BrowserWindow* window = front();
             // Deleting the Space also takes the lazy tab with it; later steps that need the
             // second site open tabs of their own.
             return window && onlyOneSpace(*window);
         }},
    };
}

std::vector<SelfTestStep> layoutAndBarSteps(const std::shared_ptr<Holders>& held) {
    const std::string second = siteUrl(kSecondSiteHost);
    return {
        {"tabs in the sidebar", 2,
         [] {
             setLayout("sidebar");
             if (BrowserWindow* window = front()) {
                 // The stored preference alone is not relied on to rearrange a window that is
                 // already open.
                 window->applyLayout();
             }
         },
         [held] { return sidebarShowsTabs(held->first); }},
        {"command bar finds commands", 2,
         [] {
             if (BrowserWindow* window = front()) {
                 CommandBar::show(*window);
             }
             if (CommandBar* bar = openBar()) {
                 // Only typed into the bar if showing it worked; otherwise the condition finds no
                 // bar and fails.
                 bar->search("clear data");
             }
         },
         [] {
             CommandBar* bar = openBar();
             // The command must be the top result, not merely somewhere in the list.
             return bar && !bar->items().empty() &&
                    bar->items().front().title == "Clear Browsing Data";
         }},
        {"command bar finds open tabs", 2,
         [second] {
             if (BrowserWindow* window = front()) {
                 // Gives the bar an open tab to find, now that the lazy tab has gone with its
                 // Space. The split view step uses this same tab.
                 window->addTab(second, nullptr, window->space(), window->current(), false);
             }
             if (CommandBar* bar = openBar()) {
                 bar->search(kSecondSiteHost);
             }
         },
         [] {
             CommandBar* bar = openBar();
             return bar &&
                    std::any_of(bar->items().begin(), bar->items().end(), [](const auto& item) {
                        return item.detail.starts_with("Switch to tab");
                    });
         }},
        {"split view shows two pages", 8,
         [held, second] {
             if (CommandBar* bar = openBar()) {
                 // The bar is closed and the top layout restored before splitting, so neither
                 // overlay nor sidebar is left over from the earlier steps.
                 bar->close();
             }
             setLayout("top");
             BrowserWindow* window = front();
             if (!window) {
                 return;
             }
             window->applyLayout();
             // Cleared first, so a tab left from before can't satisfy the condition when the
             // search below finds nothing.
             held->split = nullptr;
             for (const TabRef& tab : window->tabs()) {
                 // Finds the tab added by the command bar step through its exact address, and
                 // takes the first match.
                 if (tab->url() == second) {
                     held->split = tab;
                     break;
                 }
             }
             pickInTabMenu(held->split, "Open in Split View");
         },
         [held] {
             BrowserWindow* window = front();
             if (!window || !window->split() || !titled(held->split, "Example Domain")) {
                 return false;
             }
             const auto pages = window->shownPages();
             // Both the window and the pages are measured: in a window 900 wide, two equal halves
             // come to about 450 each, well above the 300 limit, while a collapsed page fails.
             return pages.size() == 2 && window->get_width() >= 900 &&
                    std::all_of(pages.begin(), pages.end(), [](WebKitWebView* page) {
                        return gtk_widget_get_width(GTK_WIDGET(page)) > 300;
                    });
         }},
        {"Close Split View", 2,
         [] {
             if (BrowserWindow* window = front()) {
                 window->closeSplit();
             }
         },
         [] {
             BrowserWindow* window = front();
             // The split state and the number of shown pages are checked separately, so a page
             // left behind after closing is noticed.
             return window && !window->split() && window->shownPages().size() == 1;
         }},
        {"link menu offers Peek and Split View", 1, [] {},
         [] { return linkMenuOffersPeekAndSplit(); }},
    };
}

std::vector<SelfTestStep> peekSteps(const std::shared_ptr<Holders>& held) {
    const std::string second = siteUrl(kSecondSiteHost);
    return {
        {"Peek shows a page over the window", 8,
         [held, second] {
             if (BrowserWindow* window = front()) {
                 // The returned tab is kept because the window's tab list can't supply it: the
                 // condition below requires that it isn't in there.
                 held->peek = window->showPeek(nullptr, nullptr, second);
             }
         },
         [held] {
             BrowserWindow* window = front();
             auto web = held->peek ? held->peek->webIfLoaded() : nullptr;
             GtkRoot* root = web ? gtk_widget_get_root(web->widget()) : nullptr;
             // The panel lies inside the window: its page must be on screen there.
             return window && titled(held->peek, "Example Domain") && root &&
                    gtk_widget_get_visible(GTK_WIDGET(root)) &&
                    gtk_widget_get_mapped(web->widget()) && !inWindow(*window, held->peek);
         }},
        {"Open in Tab keeps it as a tab", 2,
         [] {
             if (BrowserWindow* window = front()) {
                 window->adoptPeek();
             }
         },
         [held] {
             BrowserWindow* window = front();
             auto web = held->peek ? held->peek->webIfLoaded() : nullptr;
             // The very tab that was peeked at must now be current, and its page must have the
             // browser window as its root, which shows that it was moved over and not opened a
             // second time.
             return window && web && window->current() == held->peek && !window->hasPeek() &&
                    GTK_WIDGET(gtk_widget_get_root(web->widget())) == GTK_WIDGET(window->gobj());
         }},
    };
}

std::vector<SelfTestStep> copyAndArchiveSteps(const std::shared_ptr<Holders>& held) {
    const std::string second = siteUrl(kSecondSiteHost);
    const std::string third = siteUrl(kThirdSiteHost);
    return {
        {"⇧⌘C copies the link, with a note", 1,
         [held] {
             // Forgets any earlier text, so only a read made after the copy can satisfy the
             // condition.
             held->pasted.reset();
             if (BrowserWindow* window = front()) {
                 window->activate_action("win.copyPageAddress");
             }
         },
         [held, second] {
             // Each poll starts a read if none is running and tests what earlier reads brought, so
             // the first poll normally fails. The expected link is the second site's, the page of
             // the tab just adopted from the peek.
             readPasteboard(held);
             BrowserWindow* window = front();
             return window && window->lastToast() == "Link copied" && held->pasted == second;
         }},
        {"unused tabs are archived", 2,
         [held, third] {
             held->split = addAsleep(third, "Old");
             // One time value serves both for ageing the tab and for the upkeep, so the tab is
             // exactly 48 hours old when judged.
             const auto now = Tab::Clock::now();
             if (held->split) {
                 held->split->lastActive = now - std::chrono::hours(48);
             }
             if (BrowserWindow* window = front()) {
                 // No memory pressure here: the tab must go because of its age alone.
                 window->maintainTabs(false, now);
             }
         },
         [held, third] {
             BrowserWindow* window = front();
             const auto& items = oblet::ClosedTabs::shared().archive().items();
             // The newest entry is the last one. Its automatic flag tells upkeep's archiving from
             // a tab closed by hand, and the address ties it to this tab.
             return window && held->split && !inWindow(*window, held->split) && !items.empty() &&
                    items.back().automatic && items.back().url == third;
         }},
    };
}

} // namespace

std::vector<SelfTestStep> tabSteps() {
    auto held = std::make_shared<Holders>();
    gchar* placeholder = g_uuid_string_random();
    // A random identifier matches no existing Space, so if the Space was never added, the deleting
    // step can't hit a real one by accident.
    held->newSpace = placeholder;
    g_free(placeholder);
    std::vector<SelfTestStep> steps;
    // The order here is the order of the run and must not change: later groups count on the tabs,
    // Spaces and layout left by earlier ones. All of them capture the same holders, which live as
    // long as any step does.
    for (auto list : {sleepAndSoundSteps, pinAndSpaceSteps, layoutAndBarSteps, peekSteps,
                      copyAndArchiveSteps}) {
        for (SelfTestStep& step : list(held)) {
            steps.push_back(std::move(step));
        }
    }
    return steps;
}

} // namespace zezezir::SelfTest
