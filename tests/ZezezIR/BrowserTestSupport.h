#pragma once

// Waits the browser-window tests share.

#include "ZezezIR/adblock/AdBlock.h"
#include "ZezezIR/tabs/Tab.h"
#include "ZezezIR/window/BrowserWebView.h"
#include "tests/support/gui/GuiTest.h"

#include <gtest/gtest.h>
#include <webkit/webkit.h>

#include <chrono>
#include <memory>
#include <string>

namespace oblet::test {

// Waits until the tab shows a page with that title and has stopped loading.
inline bool waitForTitle(const std::shared_ptr<zezezir::Tab>& tab, const std::string& title,
                         std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
    return runUntil(
        [&] {
            auto web = tab->webIfLoaded();
            return web && tab->title() == title && !webkit_web_view_is_loading(web->view());
        },
        deadline);
}

// The content-rule gate opens once per process; most tests want it open from the start.
inline void openContentRuleGate() {
    if (!zezezir::AdBlock::shared().ready()) {
        zezezir::AdBlock::shared().compile();
        ASSERT_TRUE(runUntil([] { return zezezir::AdBlock::shared().ready(); }));
    }
}

} // namespace oblet::test
