#pragma once

#include "ZezezIR/tabs/TabRow.h"
#include "ZezezIR/tabs/TabsView.h"
#include "ZezezIR/window/BrowserWindow.h"
#include "tests/ZezezIR/BrowserTestSupport.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/gui/GuiTest.h"
#include "tests/support/gui/RealInput.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <memory>

namespace oblet::test {

// A popover shown now under `root`; nullptr when none is.
inline GtkWidget* shownPopover(GtkWidget* root) {
    return findWidget(root,
                      [](GtkWidget* w) { return GTK_IS_POPOVER(w) && gtk_widget_get_mapped(w); });
}

// The window a test keeps while another one closes under something it opened: two tabs,
// the server's "/a.html" and "/b.html" (titled "Page a" and "Page b"), b in front.
struct WindowBeside {
    std::unique_ptr<zezezir::BrowserWindow> window;
    std::shared_ptr<zezezir::Tab> a, b;

    // False, with the failure recorded, when the tabs do not load.
    bool open(const TestHttpServer& server) {
        window = std::make_unique<zezezir::BrowserWindow>(zezezir::Profile::normal());
        window->present();
        a = window->newTab(server.url("/a.html"));
        b = window->newTab(server.url("/b.html"));
        const bool loaded = waitForTitle(a, "Page a") && waitForTitle(b, "Page b");
        EXPECT_TRUE(loaded) << "the window beside loads its two tabs";
        EXPECT_EQ(window->current(), b);
        return loaded && window->current() == b;
    }

    // Its tab rows take real clicks: a left click on a's row selects it, a right click on
    // b's opens the row's menu, which Escape closes.
    void expectTabRowsTakeClicks() {
        GtkWidget* root = GTK_WIDGET(window->gobj());
        zezezir::TabRow* rowA = window->tabsView().rowOf(*a);
        ASSERT_TRUE(rowA);
        EXPECT_TRUE(RealInput::hover(GTK_WIDGET(rowA->gobj()), 20, rowA->get_height() / 2.0));
        EXPECT_TRUE(RealInput::click(GTK_WIDGET(rowA->gobj()), 20, rowA->get_height() / 2.0));
        EXPECT_TRUE(runUntil([&] { return window->current() == a; }))
            << "a left click on a row selects its tab";

        zezezir::TabRow* rowB = window->tabsView().rowOf(*b);
        ASSERT_TRUE(rowB);
        EXPECT_TRUE(RealInput::hover(GTK_WIDGET(rowB->gobj()), 20, rowB->get_height() / 2.0));
        EXPECT_TRUE(RealInput::click(GTK_WIDGET(rowB->gobj()), 20, rowB->get_height() / 2.0, 3));
        EXPECT_TRUE(runUntil([&] { return shownPopover(root) != nullptr; }))
            << "a right click on a row opens its menu";
        RealInput::press(XK_Escape);
        runUntil([&] { return shownPopover(root) == nullptr; });
    }
};

} // namespace oblet::test
