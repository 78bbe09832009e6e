/*
 * Opens the command bar over real browser windows, sends it keys and clicks, and checks which rows
 * it lists, what running a row does and what closes it. The fixture serves three small pages from
 * a local server and loads one in the first window and two in the second, so a search from the
 * first has another window's tabs to find. A test opens the bar with CommandBar::show, takes the
 * shared instance after that call, and waits for typing() before it sends keys. Input takes effect
 * while the main loop runs, so its results are polled with runUntil.
 */
#include "ZezezIR/commandbar/CommandBar.h"

#include "ZezezIR/window/BrowserWebView.h"
#include "ZezezIR/window/BrowserWindow.h"
#include "tests/ZezezIR/AppTestEnvironment.h"
#include "tests/ZezezIR/BrowserTestSupport.h"
#include "tests/support/HtmlPage.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/gui/GuiTest.h"
#include "tests/support/gui/RealInput.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

using namespace oblet::test;
using zezezir::BrowserWindow;
using zezezir::CommandBar;
using Kind = zezezir::CommandSearch::Kind;

class CommandBarTest : public ::testing::Test {
protected:
    // The early return leaves both windows null, so a test body must not run after it. GoogleTest
    // leaves the body out when SetUp has recorded a skip or a fatal failure, which also covers the
    // asserts below.
    void SetUp() override {
        if (!RealInput::ready()) {
            return;
        }
        openContentRuleGate();
        for (const char* name : {"One", "Two", "Three"}) {
            server.setRoute(std::string("/") + name,
                            Route::text(htmlPage(std::string("Page ") + name), "text/html"));
        }
        first = std::make_unique<BrowserWindow>();
        first->present();
        second = std::make_unique<BrowserWindow>();
        second->present();
        // Two is opened before Three, so it is tabs()[0] of the second window and Three ends up
        // current there. The switching test relies on both.
        auto one = first->newTab(server.url("/One"));
        auto two = second->newTab(server.url("/Two"));
        auto three = second->newTab(server.url("/Three"));
        // The rows are recognised by page title, so no test may start before the titles have
        // arrived.
        ASSERT_TRUE(waitForTitle(one, "Page One"));
        ASSERT_TRUE(waitForTitle(two, "Page Two"));
        ASSERT_TRUE(waitForTitle(three, "Page Three"));
        // The second window was presented last. Presenting the first again makes it the one the
        // tests act from, and the pause lets the main loop work through the change.
        first->present();
        runFor(std::chrono::milliseconds(200));
    }

    // Sends one key press per character. X11 keysyms of printable Latin-1 characters equal their
    // codes, so a plain cast is enough. A failed ASSERT leaves this helper but not the calling
    // test, which notices it when it checks the field or the rows.
    void type(GtkWidget* widget, const std::string& text) {
        for (char c : text) {
            ASSERT_TRUE(
                RealInput::key(widget, c == ' ' ? XK_space : static_cast<unsigned char>(c)));
        }
    }

    // Runs before the fixture's members are destroyed, so a bar that a test left open is closed
    // while the window under it still exists.
    void TearDown() override {
        if (CommandBar* bar = CommandBar::shared()) {
            bar->close();
        }
    }

    // Declared before the windows because members are destroyed in reverse order: the windows go
    // first, while the server of their pages is still there.
    TestHttpServer server;
    std::unique_ptr<BrowserWindow> first;
    std::unique_ptr<BrowserWindow> second;
};

TEST_F(CommandBarTest, TypingFindsATabOfAnotherWindowAndReturnSwitchesToIt) {
    CommandBar::show(*first);
    CommandBar* bar = CommandBar::shared();
    ASSERT_NE(bar, nullptr);
    ASSERT_TRUE(bar->showing());
    // An empty field lists the other tabs, most recent first, never the current one.
    ASSERT_EQ(bar->items().size(), 2u);
    // Which of the two was active last depends on how the setup went, so the expected order is
    // worked out from the tabs themselves. On equal times Two is expected first, as in the window.
    const bool twoLatest = second->tabs()[0]->lastActive >= second->tabs()[1]->lastActive;
    EXPECT_EQ(bar->items()[0].title, twoLatest ? "Page Two" : "Page Three");
    EXPECT_EQ(bar->items()[1].title, twoLatest ? "Page Three" : "Page Two");
    EXPECT_EQ(bar->selectedRow(), 0);
    ASSERT_TRUE(runUntil([&] { return bar->typing(); }));

    // The typed word is no command's beginning, so the address row leads and the matching tab
    // comes second. Return at this point would run the address row.
    type(GTK_WIDGET(bar->field().gobj()), "two");
    ASSERT_TRUE(runUntil([&] { return bar->field().get_text() == "two"; }));
    ASSERT_GE(bar->items().size(), 2u);
    EXPECT_EQ(bar->items()[0].kind, Kind::address);
    EXPECT_EQ(bar->items()[1].title, "Page Two");
    savePng(snapshotWidget(GTK_WIDGET(first->gobj())), snapshotDir() / "command-bar.png");

    ASSERT_TRUE(RealInput::key(GTK_WIDGET(bar->field().gobj()), XK_Down));
    ASSERT_TRUE(runUntil([&] { return bar->selectedRow() == 1; }));
    // Down on the last row stays there.
    for (std::size_t i = 0; i < bar->items().size(); ++i) {
        // With n rows and row 1 selected, n - 2 presses reach the last row and two more are left
        // over to push against the end.
        ASSERT_TRUE(RealInput::key(GTK_WIDGET(bar->field().gobj()), XK_Down));
    }
    ASSERT_TRUE(runUntil([&] { return bar->selectedRow() == int(bar->items().size()) - 1; }));
    // Had the surplus presses wrapped round to the top, one Up would not end on the row before the
    // last.
    ASSERT_TRUE(RealInput::key(GTK_WIDGET(bar->field().gobj()), XK_Up));
    ASSERT_TRUE(runUntil([&] { return bar->selectedRow() == int(bar->items().size()) - 2; }));
    // Walks to row 1 from either side, one row at a time, and waits for each move so that the next
    // step starts from the real selection. With five rows the Up above left row 3, so this goes 2,
    // 1; with two rows it left row 0, so one Down is enough.
    while (bar->selectedRow() != 1) {
        const int row = bar->selectedRow() + (bar->selectedRow() > 1 ? -1 : 1);
        ASSERT_TRUE(RealInput::key(GTK_WIDGET(bar->field().gobj()),
                                   row < bar->selectedRow() ? XK_Up : XK_Down));
        ASSERT_TRUE(runUntil([&] { return bar->selectedRow() == row; }));
    }
    // Two must not be current yet, or the wait after Return would pass without any switch.
    const auto twoTab = second->tabs()[0];
    ASSERT_NE(second->current(), twoTab);
    ASSERT_TRUE(bar->showing());
    ASSERT_EQ(bar->items()[bar->selectedRow()].title, "Page Two");
    ASSERT_TRUE(RealInput::key(GTK_WIDGET(bar->field().gobj()), XK_Return));
    ASSERT_TRUE(runUntil([&] { return second->current() == twoTab; }));
    // Checked without a wait: the bar has to be closed by the time the tab change can be seen.
    EXPECT_FALSE(bar->showing());
}

TEST_F(CommandBarTest, EscapeAClickIntoThePageAndASecondShowCloseIt) {
    CommandBar::show(*first);
    CommandBar* bar = CommandBar::shared();
    ASSERT_TRUE(runUntil([&] { return bar->typing(); }));
    ASSERT_TRUE(RealInput::key(GTK_WIDGET(bar->field().gobj()), XK_Escape));
    ASSERT_TRUE(runUntil([&] { return !bar->showing(); }));

    CommandBar::show(*first);
    // The pointer is fetched again after each show, since show may put another instance in place
    // of the old one, as the end of this test demonstrates.
    bar = CommandBar::shared();
    ASSERT_TRUE(bar->showing());
    EXPECT_TRUE(bar->field().get_text().empty());
    // A second show over the same window works as a toggle, and closes the bar before it returns.
    CommandBar::show(*first);
    EXPECT_FALSE(bar->showing());

    CommandBar::show(*first);
    bar = CommandBar::shared();
    ASSERT_TRUE(runUntil([&] { return bar->typing(); }));
    GtkWidget* pageView = GTK_WIDGET(first->webView());
    // The click has to reach the page and not the bar, so it lands 20 pixels in from the bottom
    // left corner.
    ASSERT_TRUE(RealInput::click(pageView, 20, gtk_widget_get_height(pageView) - 20));
    ASSERT_TRUE(runUntil([&] { return !bar->showing(); }));

    // Opening over another window closes the first bar.
    CommandBar::show(*first);
    // Kept for comparison and not read again, because the instance may be gone once the bar opens
    // over the other window.
    CommandBar* old = CommandBar::shared();
    CommandBar::show(*second);
    EXPECT_NE(CommandBar::shared(), old);
    EXPECT_TRUE(CommandBar::shared()->showing());
    EXPECT_EQ(CommandBar::shared()->window(), second.get());
}

TEST_F(CommandBarTest, CommandsActivateTheirActionsAndAddressesOpenInANewTab) {
    CommandBar::show(*first);
    CommandBar* bar = CommandBar::shared();
    ASSERT_TRUE(runUntil([&] { return bar->typing(); }));
    // Setting the text directly updates the rows at once, so no wait is needed before they are
    // read. Both words begin words of "Find on Page", which puts that command above the address
    // row.
    bar->field().set_text("find on");
    ASSERT_FALSE(bar->items().empty());
    ASSERT_EQ(bar->items()[0].title, "Find on Page");
    ASSERT_TRUE(RealInput::key(GTK_WIDGET(bar->field().gobj()), XK_Return));
    ASSERT_TRUE(runUntil([&] { return first->findBar().get_visible(); }));

    const std::size_t before = first->tabs().size();
    CommandBar::show(*first);
    bar = CommandBar::shared();
    bar->field().set_text(server.url("/Three"));
    ASSERT_FALSE(bar->items().empty());
    EXPECT_EQ(bar->items()[0].kind, Kind::address);
    // The server's port is not known in advance, so the title is compared up to the colon. It also
    // shows that the scheme is left out.
    EXPECT_TRUE(bar->items()[0].title.starts_with("Open 127.0.0.1:"));
    // Runs the selected row without a key press. The new tab is there when the call returns; its
    // page still has to load.
    bar->runSelected();
    ASSERT_EQ(first->tabs().size(), before + 1);
    EXPECT_TRUE(waitForTitle(first->current(), "Page Three"));
}

TEST_F(CommandBarTest, TabCommandsActOnTheCurrentTab) {
    struct Case {
        const char* typed;
        const char* command;
        // Polled after Return until it holds, so it must describe a lasting state and have no side
        // effects.
        std::function<bool()> done;
    };
    auto one = first->current();
    auto added = first->newTab(server.url("/Two"));
    ASSERT_TRUE(waitForTitle(added, "Page Two"));
    // Opening the other page made it current, while the cases below are about the first one.
    first->selectTab(one);
    // The order matters, because each case builds on the state the one before left. Pinning comes
    // first, duplicating turns two tabs into three, and closing the others then has two tabs to
    // remove and a pinned one to keep.
    const std::vector<Case> cases = {
        {"pin or", "Pin or Unpin Tab", [&] { return one->pinned; }},
        {"duplicate tab", "Duplicate Tab", [&] { return first->tabs().size() == 3; }},
        {"close other", "Close Other Tabs",
         [&] {
             // The duplicate and the other page go; the pinned current tab stays.
             return first->visibleTabs().size() == 1 && first->visibleTabs()[0] == one;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        // An earlier command may have changed the current tab, and these commands act on whichever
        // tab is current.
        first->selectTab(one);
        CommandBar::show(*first);
        CommandBar* bar = CommandBar::shared();
        ASSERT_TRUE(bar);
        ASSERT_TRUE(runUntil([&] { return bar->typing(); }));
        type(GTK_WIDGET(bar->field().gobj()), c.typed);
        ASSERT_TRUE(runUntil([&] { return !bar->items().empty(); }));
        ASSERT_EQ(bar->items()[0].title, c.command);
        ASSERT_TRUE(RealInput::key(GTK_WIDGET(bar->field().gobj()), XK_Return));
        EXPECT_TRUE(runUntil(c.done));
    }
}

} // namespace
