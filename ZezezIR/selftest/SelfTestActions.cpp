/*
 * Gives the step lists their page loads, scripts, layout changes and Space clean-up. Loads and
 * scripts finish after the call may have returned: a load waits for the ad blocker's whenReady
 * callback, a script for WebKit's answer, so a step has to look for the effect later. The Space
 * helpers work directly on the shared Space store and a window's tab list.
 */
#include "ZezezIR/selftest/SelfTestActions.h"
#include "ZezezIR/selftest/SelfTestSteps.h"

#include "ObletCore/library/Prefs.h"
#include "ObletCore/library/Spaces.h"
#include "ZezezIR/adblock/AdBlock.h"
#include "ZezezIR/tabs/Tab.h"
#include "ZezezIR/window/BrowserWebView.h"

#include <webkit/webkit.h>

#include <algorithm>
#include <memory>

namespace zezezir::SelfTest {

void loadPage(BrowserWindow& window, const BrowserWindow::TabRef& tab, const std::string& html,
              const std::string& url) {
    if (!tab) {
        return;
    }
    if (tab == window.current()) {
        window.addressField().set_text(url);
    }
    // As the window's own loads: trusted, and known to be the top frame's.
    tab->trustedLoad = true;
    // The callback can run after the tab or the window has gone, so it holds both weakly and then
    // does nothing.
    std::weak_ptr<Tab> weakTab = tab;
    std::weak_ptr<bool> alive = window.lifetime();
    AdBlock::shared().whenReady([weakTab, alive, html, url] {
        auto tab = weakTab.lock();
        if (tab && !alive.expired()) {
            tab->ownLoad = url;
            webkit_web_view_load_html(tab->web().view(), html.c_str(), url.c_str());
        }
    });
}

void evaluate(WebKitWebView* view, const std::string& script,
              std::function<void(const std::optional<std::string>&)> done) {
    using Done = std::function<void(const std::optional<std::string>&)>;
    webkit_web_view_evaluate_javascript(
        view, script.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            // Takes over the heap copy made with new below, so it is freed whether or not the
            // script gave text.
            std::unique_ptr<Done> done(static_cast<Done*>(data));
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source),
                                                                         result, nullptr);
            std::optional<std::string> text;
            // A number, a boolean or undefined leaves the text unset, just like a failed script,
            // whose value is null.
            if (value && jsc_value_is_string(value)) {
                gchar* chars = jsc_value_to_string(value);
                text = chars;
                g_free(chars);
            }
            if (value) {
                g_object_unref(value);
            }
            (*done)(text);
        },
        new Done(std::move(done)));
}

void setTabLayout(BrowserWindow& window, const char* layout) {
    oblet::Prefs::shared().d().set(oblet::Prefs::kTabLayout, std::string(layout));
    window.applyLayout();
}

void deleteSpace(const std::string& space) {
    if (BrowserWindow* window = front()) {
        const auto tabs = window->tabs(); // a copy: closing changes the list
        for (const auto& tab : tabs) {
            if (tab->space == space) {
                window->closeTab(tab, false);
            }
        }
    }
    // Comes last, so the tabs are closed while their Space still exists.
    oblet::Spaces::shared().remove(space);
}

bool onlyOneSpace(const BrowserWindow& window) {
    const auto& spaces = oblet::Spaces::shared().all();
    // The size is tested first because front() on an empty list is undefined. A window without
    // tabs passes.
    return spaces.size() == 1 &&
           std::all_of(window.tabs().begin(), window.tabs().end(),
                       [&](const auto& tab) { return tab->space == spaces.front().id; });
}

} // namespace zezezir::SelfTest
