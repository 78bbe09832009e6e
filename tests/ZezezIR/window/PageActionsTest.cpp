/*
 * Drives a real browser window against a local server to check bookmarking by the star, copying a
 * link from the share menu and naming print jobs. Results are read where they end up: the toast,
 * the bookmark list and the print settings. The commands finish some time after they are started,
 * so the tests wait for a condition before going on.
 */
#include "ObletCore/library/Bookmarks.h"
#include "ZezezIR/window/BrowserWebView.h"
#include "ZezezIR/window/BrowserWindow.h"
#include "ZezezIR/window/PrintJob.h"
#include "tests/ZezezIR/BrowserTestSupport.h"
#include "tests/support/SkipOutsideCi.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/gui/GuiTest.h"
#include "tests/support/gui/RealInput.h"

#include <gtest/gtest.h>
#include <gtkmm/button.h>
#include <gtkmm/popover.h>
#include <webkit/webkit.h>

namespace {

using namespace oblet::test;

// Finds a button by its exact label. A button may have no label, and comparing a std::string with
// a null pointer is undefined, so the getter is checked first.
GtkWidget* buttonLabelled(GtkWidget* root, const std::string& text) {
    return findWidget(root, [&](GtkWidget* w) {
        return GTK_IS_BUTTON(w) && gtk_button_get_label(GTK_BUTTON(w)) &&
               text == gtk_button_get_label(GTK_BUTTON(w));
    });
}

TEST(PageActionsTest, TheStarBookmarksAndShareOffersCopyLinkUnderMore) {
    ASSERT_TRUE(initGtk()) << "no display: run under xvfb-run";
    if (!RealInput::available()) {
        GTEST_SKIP() << skipOutsideCi("no XTest");
    }
    openContentRuleGate();
    TestHttpServer server;
    server.setRoute("/shared", Route::text("<title>Shared</title>", "text/html"));
    zezezir::BrowserWindow window;
    window.present();
    auto tab = window.newTab(server.url("/shared"));
    ASSERT_TRUE(waitForTitle(tab, "Shared"));

    // The tooltip is matched by its beginning only, and tested for null before a std::string is
    // built from it.
    GtkWidget* star = findWidget(GTK_WIDGET(window.gobj()), [](GtkWidget* w) {
        const char* tip = gtk_widget_get_tooltip_text(w);
        return GTK_IS_BUTTON(w) && tip && std::string(tip).starts_with("Bookmark this page");
    });
    ASSERT_NE(star, nullptr);
    ASSERT_TRUE(RealInput::click(star, 8, 8));
    ASSERT_TRUE(runUntil([&] { return window.lastToast() == "Bookmark added"; }));
    EXPECT_TRUE(oblet::Bookmarks::shared().list().contains(server.url("/shared")));

    window.activate_action("win.sharePage");
    GtkWidget* copy = nullptr;
    // Finding the button isn't enough: it can be in the widget tree before its popover is on
    // screen, so the wait also asks for it to be mapped.
    ASSERT_TRUE(runUntil([&] {
        copy = buttonLabelled(GTK_WIDGET(window.gobj()), "Copy Link");
        return copy && gtk_widget_get_mapped(copy);
    }));
    EXPECT_NE(buttonLabelled(GTK_WIDGET(window.gobj()), "Email Link…"), nullptr);
    // The popover is a surface of its own, which the real pointer input does not place.
    ASSERT_TRUE(gtk_widget_activate(copy));
    ASSERT_TRUE(runUntil([&] { return window.lastToast() == "Link copied"; }));
}

TEST(PageActionsTest, PrintNamesItsJobAfterThePageElseItsHost) {
    ASSERT_TRUE(initGtk()) << "no display: run under xvfb-run";
    openContentRuleGate();
    TestHttpServer server;
    server.setRoute("/titled", Route::text("<title>Quarterly Report</title>", "text/html"));
    server.setRoute("/untitled", Route::text("<p>no title</p>", "text/html"));
    zezezir::BrowserWindow window;
    window.present();
    auto titled = window.newTab(server.url("/titled"));
    ASSERT_TRUE(waitForTitle(titled, "Quarterly Report"));
    auto untitled = window.newTab(server.url("/untitled"));
    // This page gives no title to wait for. The address is awaited first, because a view whose
    // load hasn't begun also reports that it isn't loading.
    ASSERT_TRUE(runUntil([&] { return untitled->url() == server.url("/untitled"); }));
    ASSERT_TRUE(runUntil([&] { return !webkit_web_view_is_loading(untitled->web().view()); }));

    const std::vector<std::pair<std::shared_ptr<zezezir::Tab>, std::string>> cases = {
        {titled, "Quarterly Report"}, {untitled, "127.0.0.1"}};
    for (const auto& [tab, name] : cases) {
        SCOPED_TRACE(name);
        auto operation = zezezir::PrintJob::operation(*tab);
        ASSERT_TRUE(operation);
        GtkPrintSettings* settings = webkit_print_operation_get_print_settings(operation.get());
        ASSERT_NE(settings, nullptr);
        EXPECT_STREQ(gtk_print_settings_get(settings, "job-name"), name.c_str());
        // GTK takes this base name for the file when the user prints to one, so it has to follow
        // the job name.
        EXPECT_STREQ(gtk_print_settings_get(settings, GTK_PRINT_SETTINGS_OUTPUT_BASENAME),
                     name.c_str());
        // The getter gives no reference of its own: nothing to drop.
        WebKitWebView* view = nullptr;
        g_object_get(operation.get(), "web-view", &view, nullptr);
        EXPECT_EQ(view, tab->web().view());
    }
}

} // namespace
