/*
 * Answers for a tab from one of two sources: the live web view while it is awake, or the address
 * and title that sleep() or startAsleep() stored. The asleep flag decides between them, not the
 * presence of a view, because web() can make a view without clearing the flag. The saved session
 * state is handed over once, for waking. Choices from the page's menu are numbered, so a late end
 * of an earlier choice cannot cancel a newer one.
 */
#include "ZezezIR/tabs/Tab.h"

#include "ObletCore/library/PageKey.h"
#include "ZezezIR/app/Url.h"
#include "ZezezIR/scheme/HomePage.h"
#include "ZezezIR/window/BrowserWebView.h"

#include <webkit/webkit.h>

#include <atomic>

namespace zezezir {

namespace {

std::uint64_t nextId() {
    // Atomic, so tabs made on different threads would still get different numbers; the first is 1.
    static std::atomic<std::uint64_t> counter{0};
    return ++counter;
}

} // namespace

Tab::Tab(std::shared_ptr<BrowserWebView> web) : id(nextId()), loaded(std::move(web)) {}

Tab::~Tab() {
    // The watches point at this tab: end them before the view can outlive us.
    observers.clear();
}

std::optional<std::string> Tab::url() const {
    if (asleep) {
        return savedURL;
    }
    if (!loaded) {
        return std::nullopt;
    }
    const char* uri = webkit_web_view_get_uri(loaded->view());
    return uri && *uri ? std::optional<std::string>(uri) : std::nullopt;
}

std::string Tab::title() const {
    if (asleep) {
        return savedTitle.value_or("");
    }
    if (!loaded) {
        return {};
    }
    const char* text = webkit_web_view_get_title(loaded->view());
    return text ? text : "";
}

std::string Tab::label() const {
    const std::optional<std::string> address = url();
    // Tested before the title, so a title of the home page itself never shows.
    if (address && HomePage::isHome(*address)) {
        return "New Tab";
    }
    if (std::string text = title(); !text.empty()) {
        return text;
    }
    if (address) {
        if (auto host = Url::host(*address)) {
            return *host;
        }
    }
    if (!address || *address == "about:blank") {
        return "New Tab";
    }
    return *address;
}

std::optional<std::string> Tab::host() const {
    const std::optional<std::string> address = url();
    if (!address || HomePage::isInternal(*address)) {
        return std::nullopt;
    }
    auto host = Url::host(*address);
    if (!host) {
        return std::nullopt;
    }
    char* lower = g_utf8_strdown(host->c_str(), -1);
    std::string result(lower);
    g_free(lower);
    return result;
}

// Unlike url(), this does not look at the asleep flag: a view made while the tab still counts as
// asleep is read too.
std::optional<std::string> Tab::pendingHost() const {
    if (!loaded) {
        return std::nullopt;
    }
    const char* uri = webkit_web_view_get_uri(loaded->view());
    return uri ? Url::host(uri) : std::nullopt;
}

bool Tab::busy() const {
    if (!loaded || asleep) {
        return false;
    }
    WebKitWebView* view = loaded->view();
    return !playingFrames.empty() ||
           webkit_web_view_get_camera_capture_state(view) == WEBKIT_MEDIA_CAPTURE_STATE_ACTIVE ||
           webkit_web_view_get_microphone_capture_state(view) == WEBKIT_MEDIA_CAPTURE_STATE_ACTIVE;
}

BrowserWebView& Tab::web() {
    if (!loaded) {
        // The new view is kept for later calls; the asleep flag and the saved values stay as they
        // were.
        loaded = makeWeb ? makeWeb(*this) : BrowserWebView::create(WebConfiguration());
    }
    return *loaded;
}

void Tab::startAsleep(std::string url, std::string title) {
    savedURL = std::move(url);
    savedTitle = std::move(title);
    savedState.reset();
    asleep = true;
}

std::shared_ptr<WebKitWebViewSessionState> Tab::takeSavedState() {
    // The exchange leaves null behind, so a second call gets nothing.
    return std::exchange(savedState, nullptr);
}

unsigned Tab::choseMenuOpen(std::optional<std::string> target) {
    menuOpen = MenuOpen{std::move(target), ++menuChoices};
    return menuChoices;
}

void Tab::endMenuOpen(unsigned number) {
    if (menuOpen && menuOpen->number == number) {
        menuOpen.reset();
    }
}

bool Tab::takeMenuOpen(const std::optional<std::string>& url) {
    if (!menuOpen) {
        return false;
    }
    const auto& target = menuOpen->target;
    // A choice without a target matches any request; a choice with one does not match a request
    // that names no address.
    if (target && (!url || oblet::PageKey::of(*target) != oblet::PageKey::of(*url))) {
        // Another address: the choice stays for the window it names (an item that opened
        // in place, such as Open Link on an ordinary link, never asks for one).
        return false;
    }
    menuOpen.reset();
    return true;
}

bool Tab::clicked(const std::string& url, std::chrono::duration<double> within,
                  Clock::time_point now) const {
    if (!lastClick || lastClick->href.empty()) {
        return false;
    }
    // The limit itself is too late: with `within` at 1 s, a click 0.9 s old counts and one exactly
    // 1 s old does not.
    if (!(now - lastClick->at < within)) {
        return false;
    }
    return oblet::PageKey::of(lastClick->href) == oblet::PageKey::of(url);
}

void Tab::sleep() {
    // A tab already asleep keeps what it saved before, even if web() has since given it a blank
    // view.
    if (!asleep && loaded) {
        WebKitWebView* view = loaded->view();
        // A view without an address leaves the earlier saved address standing, while the title
        // below is overwritten even by none.
        if (const char* uri = webkit_web_view_get_uri(view); uri && *uri) {
            savedURL = uri;
        }
        const char* text = webkit_web_view_get_title(view);
        savedTitle = text ? std::optional<std::string>(text) : std::nullopt;
        if (WebKitWebViewSessionState* state = webkit_web_view_get_session_state(view)) {
            // The call returned a reference of our own; the shared pointer takes it over and
            // releases it with the last holder.
            savedState.reset(state, webkit_web_view_session_state_unref);
        } else {
            savedState.reset();
        }
    }
    // The watches end before the load is stopped, so the signals that stopping raises do not reach
    // them.
    observers.clear();
    if (loaded) {
        webkit_web_view_stop_loading(loaded->view());
        loaded->removeFromParent();
        loaded.reset();
    }
    playingFrames.clear();
    asleep = true;
}

} // namespace zezezir
