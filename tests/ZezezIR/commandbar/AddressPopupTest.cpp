/*
 * Drives the address field and its suggestion popup with real key events, in a browser window with
 * two pages of a local test server. The keys take effect through the main loop, so their results
 * are awaited before they are checked. The order matters: the tab picked with Return becomes the
 * current one, and its address is what Escape later restores.
 */
#include "ZezezIR/commandbar/AddressPopup.h"
#include "tests/support/SkipOutsideCi.h"

#include "ZezezIR/tabs/AddressField.h"
#include "ZezezIR/window/BrowserWebView.h"
#include "ZezezIR/window/BrowserWindow.h"
#include "tests/ZezezIR/BrowserTestSupport.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/gui/GuiTest.h"
#include "tests/support/gui/RealInput.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>

namespace {

using namespace oblet::test;
using zezezir::BrowserWindow;

TEST(AddressPopupTest, RealKeysMoveThroughSuggestionsPickATabAndEscapeRestoresTheAddress) {
    ASSERT_TRUE(initGtk()) << "no display: run under xvfb-run";
    if (!RealInput::available()) {
        GTEST_SKIP() << skipOutsideCi("no XTest");
    }
    openContentRuleGate();
    TestHttpServer server;
    for (const char* name : {"One", "Two"}) {
        server.setRoute(std::string("/") + name,
                        Route::text("<title>Page " + std::string(name) + "</title>", "text/html"));
    }
    BrowserWindow window;
    window.present();
    auto two = window.newTab(server.url("/Two"));
    // Opened last, which makes it the current tab and leaves "Page Two" as the one match.
    auto one = window.newTab(server.url("/One"));
    ASSERT_TRUE(waitForTitle(two, "Page Two"));
    ASSERT_TRUE(waitForTitle(one, "Page One"));
    auto& field = window.addressField();
    auto& popup = field.suggestions();
    GtkWidget* widget = GTK_WIDGET(field.gobj());
    field.grab_focus();
    // Emptied so that the typed letters are the whole query and not an addition to the page's
    // address.
    field.set_text("");
    ASSERT_TRUE(runUntil([&] { return field.editing(); }));

    // "p" matches both titles, but the current tab is never offered.
    for (unsigned long key : {XK_p, XK_a}) {
        ASSERT_TRUE(RealInput::key(widget, key));
    }
    // The popup may already be up after the first letter. Waiting for "pa" as well keeps the
    // checks from reading the list too early.
    ASSERT_TRUE(runUntil([&] { return popup.shown() && field.get_text() == "pa"; }));
    ASSERT_EQ(popup.suggestions().size(), 1u);
    EXPECT_EQ(popup.suggestions()[0].title, "Page Two");
    EXPECT_EQ(popup.suggestions()[0].detail, "Switch to tab · 127.0.0.1");
    ASSERT_TRUE(runUntil([&] { return popup.panel().get_mapped(); }));
    savePng(snapshotWidget(GTK_WIDGET(popup.panel().gobj())),
            snapshotDir() / "address-suggestions.png");

    ASSERT_TRUE(RealInput::key(widget, XK_Down));
    // Moving onto a row only previews its address in the field; the tab is not switched yet.
    ASSERT_TRUE(runUntil([&] { return field.get_text().raw() == server.url("/Two"); }));
    EXPECT_EQ(popup.selected(), 0);
    ASSERT_TRUE(RealInput::key(widget, XK_Up));
    // Up from the first row leaves the list: the typed text returns and the selection is -1, with
    // the popup still open.
    ASSERT_TRUE(runUntil([&] { return field.get_text() == "pa"; }));
    EXPECT_EQ(popup.selected(), -1);
    EXPECT_TRUE(popup.shown());
    ASSERT_TRUE(RealInput::key(widget, XK_Down));
    ASSERT_TRUE(runUntil([&] { return popup.selected() == 0; }));
    ASSERT_TRUE(RealInput::key(widget, XK_Return));
    // Return switches to the tab that is already open instead of loading its address in the
    // current one.
    ASSERT_TRUE(runUntil([&] { return window.current() == two; }));
    EXPECT_FALSE(popup.shown());

    field.grab_focus();
    ASSERT_TRUE(runUntil([&] { return field.editing(); }));
    // Changes the field first, so that Escape has something to undo.
    ASSERT_TRUE(RealInput::key(widget, XK_q));
    ASSERT_TRUE(RealInput::key(widget, XK_Escape));
    ASSERT_TRUE(runUntil([&] { return !field.editing(); }));
    EXPECT_EQ(field.get_text().raw(), server.url("/Two"));
}

} // namespace
