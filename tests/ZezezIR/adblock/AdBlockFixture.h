#pragma once

// What the ad-blocker tests share: a test server with the real filter lists on it, the
// app's filter lists pointed at that server, and windows of the real browser.

#include "ObletCore/adblock/FilterLists.h"
#include "ObletCore/base/AtomicFile.h"
#include "ZezezIR/adblock/AdBlock.h"
#include "ZezezIR/profile/Profile.h"
#include "ZezezIR/tabs/Tab.h"
#include "ZezezIR/window/BrowserWebView.h"
#include "ZezezIR/window/BrowserWindow.h"
#include "tests/ObletCore/adblock/RealLists.h"
#include "tests/ZezezIR/BrowserTestSupport.h"
#include "tests/ZezezIR/adblock/RecordFiles.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/gui/GuiTest.h"

#include <gtest/gtest.h>
#include <webkit/webkit.h>

#include <filesystem>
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

// How long a page may take to show here: longer than in other window tests, as loads go
// through the full filter lists.
inline constexpr std::chrono::seconds kPageDeadline{60};

inline std::unique_ptr<zezezir::BrowserWindow>
makeWindow(std::shared_ptr<zezezir::Profile> profile = zezezir::Profile::normal()) {
    auto window = std::make_unique<zezezir::BrowserWindow>(std::move(profile));
    window->present();
    return window;
}

} // namespace oblet::test
