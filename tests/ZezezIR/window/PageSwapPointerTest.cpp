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

// A link over the page's top-left corner, where the pointer rests.
std::string linkPage(const std::string& title, const std::string& href, const char* target) {
    return htmlPage(title, "<a href='" + href + "' target='" + target +
                               "' style='display:block;width:400px;height:300px;"
                               "background:#ddd'>" +
                               title + "</a>");
}

TEST(PageSwapPointerTest, TheClickAfterANewTabUnderAStillPointerReachesTheNewPage) {
    if (!RealInput::ready()) {
        return;
    }
    openContentRuleGate();
    TestHttpServer server;
    server.setRoute("/opener.html",
                    Route::text(linkPage("Opener", "/opened.html", "_blank"), "text/html"));
    server.setRoute("/opened.html",
                    Route::text(linkPage("Opened", "/after.html", "_self"), "text/html"));
    server.setRoute("/after.html", Route::text(htmlPage("After"), "text/html"));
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

} // namespace
} // namespace zezezir
