// Ctrl+K as a hand presses it, in the running application: the key reaches the command bar
// through the application's key table, not through a call the test makes.
#include "ZezezIR/app/AppDelegate.h"
#include "ZezezIR/commandbar/CommandBar.h"
#include "ZezezIR/window/BrowserWindow.h"
#include "tests/ZezezIR/AppRun.h"
#include "tests/ZezezIR/adblock/AdBlockFixture.h"
#include "tests/support/SkipOutsideCi.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/gui/GuiTest.h"
#include "tests/support/gui/RealInput.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>

namespace {

using namespace oblet::test;
using namespace std::chrono_literals;
using zezezir::AppDelegate;
using zezezir::CommandBar;

// Quitting the application shuts the download engine down: this test runs in a process of
// its own, as ctest runs every test.
TEST(CommandBarKeyTest, ControlKInAWindowTogglesTheBarOverThatWindow) {
    ASSERT_TRUE(initGtk()) << "no display: run under xvfb-run";
    if (!RealInput::available()) {
        GTEST_SKIP() << skipOutsideCi("no XTest");
    }
    TestHttpServer lists;
    if (!zezezir::AdBlock::shared().ready()) {
        zezezir::AdBlock::shared().useLists(localLists(lists));
    }
    auto app = AppDelegate::create(Gio::Application::Flags::NON_UNIQUE);
    bool opened = false, closed = false;
    ASSERT_TRUE(runApplication(app, [&] {
        ASSERT_EQ(app->windows().size(), 1u);
        zezezir::BrowserWindow* window = app->windows()[0];
        ASSERT_TRUE(runUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(window->gobj())); }));
        ASSERT_TRUE(RealInput::key(GTK_WIDGET(window->gobj()), XK_k, RealInput::Control));
        opened = runUntil([&] {
            CommandBar* bar = CommandBar::shared();
            return bar && bar->showing() && bar->window() == window && bar->typing();
        });
        // The second press goes to the bar's own field, which has the focus now.
        ASSERT_TRUE(RealInput::press(XK_k, RealInput::Control));
        closed = runUntil([&] { return !CommandBar::shared()->showing(); });
        app->quitNow();
    }));
    EXPECT_TRUE(opened) << "Ctrl+K opened no bar over the window";
    EXPECT_TRUE(closed) << "a second Ctrl+K left the bar open";
}

} // namespace
