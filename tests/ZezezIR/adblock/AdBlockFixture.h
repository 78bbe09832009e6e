#pragma once

// What the ad-blocker tests share: a test server with the real filter lists on it, the
// app's filter lists pointed at that server, and windows of the real browser.

#include "ObletCore/adblock/FilterLists.h"
#include "ZezezIR/adblock/AdBlock.h"
#include "ZezezIR/profile/Profile.h"
#include "ZezezIR/tabs/Tab.h"
#include "ZezezIR/window/BrowserWebView.h"
#include "ZezezIR/window/BrowserWindow.h"
#include "tests/ObletCore/adblock/RealLists.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/gui/GuiTest.h"

#include <gtest/gtest.h>
#include <webkit/webkit.h>

#include <memory>
#include <string>

namespace oblet::test {

// The app's filter lists in the support folder, with EasyList and EasyPrivacy fetched from
// the test server; every other list with an address is off, so nothing leaves the machine.
inline std::unique_ptr<FilterLists> localLists(const TestHttpServer& server) {
    FilterLists::Options options;
    for (auto& source : options.sources) {
        if (source.id == "easylist") {
            source.url = server.url("/lists/easylist.txt");
        } else if (source.id == "easyprivacy") {
            source.url = server.url("/lists/easyprivacy.txt");
        } else if (source.url) {
            source.url = server.url("/lists/missing-" + source.id + ".txt");
        }
    }
    auto lists = std::make_unique<FilterLists>(
        zezezir::AdBlock::shared().lists().folder(),
        std::filesystem::path(ZEZEZIR_SOURCE_DIR) / "resources/adhosts.txt", options);
    for (const auto& source : FilterLists::known()) {
        if (source.url) {
            lists->setEnabled(source.id, false);
        }
    }
    return lists;
}

inline void serveRealLists(TestHttpServer& server) {
    for (const auto& list : realLists()) {
        if (list.name == "EasyList") {
            server.setRoute("/lists/easylist.txt", Route::file(list.file));
        } else if (list.name == "EasyPrivacy") {
            server.setRoute("/lists/easyprivacy.txt", Route::file(list.file));
        }
    }
}

inline bool waitForTitle(const std::shared_ptr<zezezir::Tab>& tab, const std::string& title,
                         std::chrono::milliseconds deadline = std::chrono::seconds(60)) {
    return runUntil(
        [&] {
            auto web = tab->webIfLoaded();
            return web && tab->title() == title && !webkit_web_view_is_loading(web->view());
        },
        deadline);
}

inline std::unique_ptr<zezezir::BrowserWindow>
makeWindow(std::shared_ptr<zezezir::Profile> profile = zezezir::Profile::normal()) {
    auto window = std::make_unique<zezezir::BrowserWindow>(std::move(profile));
    window->present();
    return window;
}

// Runs a script in the page; its result as text ("" on failure).
inline std::string evaluate(WebKitWebView* view, const std::string& script) {
    struct Answer {
        bool done = false;
        std::string text;
    } answer;
    webkit_web_view_evaluate_javascript(
        view, script.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* answer = static_cast<Answer*>(data);
            if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(
                    WEBKIT_WEB_VIEW(source), result, nullptr)) {
                char* text = jsc_value_to_string(value);
                answer->text = text;
                g_free(text);
                g_object_unref(value);
            }
            answer->done = true;
        },
        &answer);
    runUntil([&] { return answer.done; });
    return answer.text;
}

} // namespace oblet::test
