// A page that comes to the front under a pointer that has not moved takes the next click
// there: GTK picks the new page as the widget under the pointer.
#include "ZezezIR/profile/Profile.h"
#include "ZezezIR/window/BrowserWindow.h"
#include "tests/ZezezIR/BrowserTestSupport.h"
#include "tests/support/HtmlPage.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/gui/GuiTest.h"
#include "tests/support/gui/RealInput.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <memory>
#include <string>

namespace zezezir {
namespace {

using namespace oblet::test;

// A link over the whole page, so the pointer rests on it wherever the page is shown.
std::string linkPage(const std::string& title, const std::string& href, const char* target) {
    return htmlPage(title, "<a href='" + href + "' target='" + target +
                               "' style='display:block;width:100%;height:90vh;"
                               "background:#ddd'>" +
                               title + "</a>");
}

// The opener's link opens "Opened" in a new tab; its link leads on to "After".
void serveLinkPages(TestHttpServer& server) {
    server.setRoute("/opener.html",
                    Route::text(linkPage("Opener", "/opened.html", "_blank"), "text/html"));
    server.setRoute("/opened.html",
                    Route::text(linkPage("Opened", "/after.html", "_self"), "text/html"));
    server.setRoute("/after.html", Route::text(htmlPage("After"), "text/html"));
}

TEST(PageSwapPointerTest, TheClickAfterANewTabUnderAStillPointerReachesTheNewPage) {
    if (!RealInput::ready()) {
        return;
    }
    openContentRuleGate();
    TestHttpServer server;
    serveLinkPages(server);
    auto browser = std::make_unique<BrowserWindow>(Profile::normal());
    browser->set_default_size(900, 600);
    browser->present();
    auto opener = browser->newTab(server.url("/opener.html"));
    ASSERT_TRUE(waitForTitle(opener, "Opener"));
    GtkWidget* first = opener->web().widget();
    ASSERT_TRUE(waitForFrames(first));
    ASSERT_TRUE(RealInput::focus(first));
    ASSERT_TRUE(RealInput::hover(first, 200, 150));
    // The pointer stays here from now on.
    ASSERT_TRUE(RealInput::clickNow(1));
    ASSERT_TRUE(runUntil([&] { return browser->current() != opener; })) << "a new tab opens";
    const auto opened = browser->current();
    ASSERT_TRUE(waitForTitle(opened, "Opened"));
    GtkWidget* second = opened->web().widget();
    ASSERT_TRUE(waitForFrames(second));
    EXPECT_FALSE(gtk_widget_get_parent(first)) << "the opener's page left the page area";
    ASSERT_TRUE(gtk_widget_get_state_flags(second) & GTK_STATE_FLAG_PRELIGHT)
        << "the new page is picked as the widget under the pointer";
    ASSERT_TRUE(RealInput::clickNow(1));
    EXPECT_TRUE(waitForTitle(opened, "After")) << "the click follows the new page's link";
}

// The same from either side of a split: the new tab's page takes the whole page area at
// once, and the split's pages leave it together.
TEST(PageSwapPointerTest, TheClickAfterANewTabFromASplitReachesTheNewPage) {
    if (!RealInput::ready()) {
        return;
    }
    openContentRuleGate();
    TestHttpServer server;
    serveLinkPages(server);
    server.setRoute("/beside.html", Route::text(htmlPage("Beside"), "text/html"));
    for (const bool openerLeft : {true, false}) {
        SCOPED_TRACE(openerLeft ? "the link in the left page" : "the link in the right page");
        auto browser = std::make_unique<BrowserWindow>(Profile::normal());
        browser->set_default_size(1200, 600);
        browser->present();
        auto opener = browser->newTab(server.url("/opener.html"));
        auto beside = browser->newTab(server.url("/beside.html"));
        ASSERT_TRUE(waitForTitle(opener, "Opener"));
        ASSERT_TRUE(waitForTitle(beside, "Beside"));
        if (openerLeft) {
            browser->showSplit(opener, beside);
        } else {
            browser->showSplit(beside, opener);
        }
        GtkWidget* first = opener->web().widget();
        ASSERT_TRUE(waitForFrames(first));
        ASSERT_TRUE(RealInput::focus(first));
        ASSERT_TRUE(RealInput::hover(first, 200, 150));
        // The pointer stays here from now on.
        ASSERT_TRUE(RealInput::clickNow(1));
        ASSERT_TRUE(runUntil([&] {
            return browser->current() != opener && browser->current() != beside;
        })) << "a new tab opens";
        const auto opened = browser->current();
        ASSERT_TRUE(waitForTitle(opened, "Opened"));
        GtkWidget* second = opened->web().widget();
        ASSERT_TRUE(waitForFrames(second));
        EXPECT_FALSE(browser->splitView().get_parent()) << "the split left the page area";
        ASSERT_TRUE(gtk_widget_get_state_flags(second) & GTK_STATE_FLAG_PRELIGHT)
            << "the new page is picked as the widget under the pointer";
        ASSERT_TRUE(RealInput::clickNow(1));
        EXPECT_TRUE(waitForTitle(opened, "After")) << "the click follows the new page's link";
    }
}

} // namespace
} // namespace zezezir
