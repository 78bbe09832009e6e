/*
 * Tests the all-tabs list at two levels. The first tests call the listing functions on sleeping
 * tabs that need no window or server, covering filtering, row texts and drop positions. The others
 * build a real window on pages from a local server, open the shared list controller and drive it
 * with real mouse and key input or direct calls. Since the controller and the Spaces outlive a
 * single test, the fixture closes the list and removes added Spaces at the end. Results mostly
 * show up later in the main loop, so the tests wait for a state before they check it.
 */
#include "ZezezIR/tabs/TabListController.h"

#include "ObletCore/library/ClosedTabs.h"
#include "ObletCore/library/Spaces.h"
#include "ZezezIR/profile/Profile.h"
#include "ZezezIR/tabs/TabListing.h"
#include "ZezezIR/window/BrowserWindow.h"
#include "tests/ZezezIR/BrowserTestSupport.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/gui/GuiTest.h"
#include "tests/support/gui/RealInput.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/label.h>
#include <gtkmm/listbox.h>
#include <gtkmm/messagedialog.h>
#include <gtkmm/popover.h>
#include <gtkmm/searchentry.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace oblet::test;
using zezezir::BrowserWindow;
using zezezir::Profile;
using zezezir::Tab;
using zezezir::TabListController;
using TabRef = std::shared_ptr<Tab>;
namespace TabListing = zezezir::TabListing;

// Gives the tab its address and title directly, so the listing tests have known labels without
// loading a page.
TabRef sleeping(const std::string& url, const std::string& title, const std::string& space) {
    auto tab = std::make_shared<Tab>(nullptr);
    tab->startAsleep(url, title);
    tab->space = space;
    return tab;
}

// Comparing labels instead of pointers makes a failed case print the titles it got.
std::vector<std::string> labels(const std::vector<TabRef>& tabs) {
    std::vector<std::string> out;
    for (const auto& tab : tabs) {
        out.push_back(tab->label());
    }
    return out;
}

TEST(TabListingTest, AnEmptyQueryListsTheSpaceAndAnotherSearchesEverySpaceInTabOrder) {
    const auto news = sleeping("https://www.news.example/today", "Morning News", "home");
    const auto mail = sleeping("https://mail.example/inbox", "Inbox", "work");
    const auto docs = sleeping("https://docs.example/news-guide", "Guide", "home");
    const auto plan = sleeping("https://plans.example/", "Work plan", "work");
    // The two lists differ in order on purpose: here news comes before docs, in visible docs comes
    // first. The order of a result thus shows which list it was drawn from.
    const std::vector<TabRef> all = {news, mail, docs, plan};
    const std::vector<TabRef> visible = {docs, news}; // the window's order of the Space

    struct Case {
        const char* typed;
        std::vector<std::string> expected;
    };
    // "news" finds the second tab through its address, docs.example/news-guide, as its title is
    // only "Guide". Both hits come in the order of all, the reverse of what the empty query gives.
    const std::vector<Case> cases = {
        {"", {"Guide", "Morning News"}},
        {" \t ", {"Guide", "Morning News"}},
        {"news", {"Morning News", "Guide"}}, // tab order, not the better score first
        {"  inbox\t", {"Inbox"}},            // another Space's tab, blanks around ignored
        {"mail.example", {"Inbox"}},         // the address counts
        {"WORK PLAN", {"Work plan"}},
        {"zzz", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("typed \"") + c.typed + "\"");
        EXPECT_EQ(labels(TabListing::listed(TabListing::query(c.typed), all, visible)), c.expected);
    }
}

TEST(TabListingTest, TextsCountTheSpaceDescribeRowsAndAskBeforeClosing) {
    EXPECT_EQ(TabListing::countTitle(0), "0 tabs");
    EXPECT_EQ(TabListing::countTitle(1), "1 tab");
    EXPECT_EQ(TabListing::countTitle(12), "12 tabs");
    EXPECT_EQ(TabListing::closeAllQuestion(1), "Close 1 tab?");
    EXPECT_EQ(TabListing::closeAllQuestion(3), "Close 3 tabs?");

    struct Case {
        TabListing::DetailFacts facts;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {{"https://www.example.com/a?b", {}, false, false}, "example.com/a?b"},
        {{"zezezir://home", {}, false, false}, ""},
        {{{}, {}, false, true}, " · asleep"},
        {{"https://example.com/", "Work", false, false}, "Work · example.com/"},
        {{"https://example.com/", "Work", true, true}, "Pinned · Work · example.com/ · asleep"},
        {{"https://example.com/", {}, true, false}, "Pinned · example.com/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(TabListing::detail(c.facts), c.expected);
    }

    const auto pinned = sleeping("https://a.example/", "A", "home");
    pinned->pinned = true;
    const auto loose = sleeping("https://b.example/", "B", "home");
    // Pinned tabs are left out of the candidates, so the count in the question covers only tabs
    // that would really close.
    EXPECT_EQ(TabListing::closeAllCandidates({pinned, loose}), std::vector<TabRef>{loose});

    // Upper half before the row, lower half after it.
    EXPECT_EQ(TabListing::dropIndex(2, 5, 34), 2);
    // Half of the row height 34 is 17. An offset of 5 lies above it and keeps index 2, while 30
    // lies below it and gives 3, the place after the row.
    EXPECT_EQ(TabListing::dropIndex(2, 30, 34), 3);
}

class TabListControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes gtest skip the test body, so no test goes on without a
        // display. TearDown runs all the same.
        ASSERT_TRUE(initGtk()) << "no display: run under xvfb-run";
        openContentRuleGate();
        for (const char* name : {"a", "b", "c", "d", "mail"}) {
            server.setRoute(
                std::string("/") + name + ".html",
                Route::text(std::string("<title>Page ") + name + "</title>", "text/html"));
        }
        window = std::make_unique<BrowserWindow>(Profile::normal());
        window->present();
    }
    void TearDown() override {
        // The list goes first, while its window still exists. Some tests have already reset the
        // window by then, and resetting an empty pointer does nothing.
        TabListController::shared().close();
        window.reset();
        auto& spaces = oblet::Spaces::shared();
        while (spaces.all().size() > 1) {
            spaces.remove(spaces.all().back().id);
        }
        // Lets the main loop handle what closing the window left pending, before the next test
        // opens its own.
        runFor(std::chrono::milliseconds(50));
    }

    // Opens tabs on the pages and waits for their titles.
    std::vector<TabRef> open(const std::vector<std::string>& names) {
        std::vector<TabRef> tabs;
        // Creates all tabs before waiting for any, so the pages can load side by side. The result
        // keeps the order of the names, which the tests rely on for their indexes.
        for (const auto& name : names) {
            tabs.push_back(window->newTab(server.url("/" + name + ".html")));
        }
        for (std::size_t i = 0; i < tabs.size(); ++i) {
            EXPECT_TRUE(waitForTitle(tabs[i], "Page " + names[i]));
        }
        return tabs;
    }

    // Clicks the toolbar's tab-count button and waits for the list to show.
    bool openByButton() {
        GtkWidget* button = GTK_WIDGET(window->tabCountButton().gobj());
        // The steps stop at the first that fails: the button needs a laid-out frame before a click
        // at 8, 8 can hit it, and the list shows only some turns after the click.
        return waitForFrames(button) && RealInput::click(button, 8, 8) &&
               runUntil([] { return TabListController::shared().shown(); });
    }

    void type(const std::string& text) {
        GtkWidget* field = GTK_WIDGET(TabListController::shared().searchField()->gobj());
        for (char c : text) {
            // The X11 keysyms of ASCII characters equal their codes, so a character can serve as
            // its own key. The cast keeps a byte above 127 from turning negative. A failed ASSERT
            // leaves only this helper, not the calling test.
            ASSERT_TRUE(RealInput::key(field, static_cast<unsigned char>(c)));
        }
    }

    TestHttpServer server;
    std::unique_ptr<BrowserWindow> window;
};

TEST_F(TabListControllerTest, TheButtonOpensTheListAndASearchReachesEverySpaceAndReturnPicks) {
    auto& spaces = oblet::Spaces::shared();
    const oblet::Space work = spaces.add("Work", "briefcase.fill");
    const auto tabs = open({"a", "b"});
    // This tab goes into the new Space while the window keeps showing its own, so it can't be in
    // the unfiltered list and only a search can reach it.
    auto mail = window->addTab(server.url("/mail.html"), nullptr, work.id, nullptr, false);
    ASSERT_TRUE(waitForTitle(mail, "Page mail"));
    ASSERT_TRUE(window->tabCountButton().get_sensitive());

    auto& list = TabListController::shared();
    ASSERT_TRUE(openByButton());
    EXPECT_EQ(list.window(), window.get());
    EXPECT_EQ(list.listed(), window->visibleTabs()) << "the current Space, in window order";
    EXPECT_EQ(list.titleLabel()->get_text().raw(),
              std::to_string(window->visibleTabs().size()) + " tabs");
    // A GTK search entry hands the focus to a text widget inside it, so a focus below the field
    // counts as well as the field itself.
    EXPECT_TRUE(runUntil([&] {
        GtkWidget* field = GTK_WIDGET(list.searchField()->gobj());
        GtkWidget* focus = gtk_root_get_focus(gtk_widget_get_root(field));
        return focus && (focus == field || gtk_widget_is_ancestor(focus, field));
    })) << "typing goes to the search at once";

    type("mail");
    ASSERT_TRUE(runUntil([&] { return list.listed() == std::vector<TabRef>{mail}; }));
    // The other Space's tab says where it lives.
    GtkWidget* table = GTK_WIDGET(list.list()->gobj());
    // The port of the test server isn't known beforehand, so only the start of the detail line is
    // compared, up to the colon.
    ASSERT_TRUE(findWidget(table, [&](GtkWidget* w) {
        return GTK_IS_LABEL(w) &&
               std::string(gtk_label_get_text(GTK_LABEL(w))).starts_with("Work · 127.0.0.1:");
    }));
    runFor(std::chrono::milliseconds(200));
    if (auto* texture = snapshotWidget(GTK_WIDGET(list.popover()->gobj()))) {
        savePng(texture, snapshotDir() / "TabListSearching.png");
        // The snapshot's texture belongs to the caller, so it has to be released here.
        g_object_unref(texture);
    }

    // Appends to what is there, making the query "mailzz", which matches no tab.
    type("zz");
    ASSERT_TRUE(runUntil([&] { return list.listed().empty(); }));
    EXPECT_TRUE(list.emptyLabel()->get_visible()) << "\"No tabs match\"";
    ASSERT_TRUE(RealInput::key(GTK_WIDGET(list.searchField()->gobj()), XK_Return));
    EXPECT_TRUE(list.shown()) << "Return with nothing listed does nothing";
    // Two BackSpaces take off the two letters and leave "mail" again, so the same tab comes back
    // without a new search being typed.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(RealInput::key(GTK_WIDGET(list.searchField()->gobj()), XK_BackSpace));
    }
    ASSERT_TRUE(runUntil([&] { return list.listed() == std::vector<TabRef>{mail}; }));

    ASSERT_TRUE(RealInput::key(GTK_WIDGET(list.searchField()->gobj()), XK_Return));
    ASSERT_TRUE(runUntil([&] { return !list.shown(); }));
    EXPECT_EQ(window->current(), mail);
    EXPECT_EQ(window->space(), work.id) << "picking another Space's tab shows that Space";

    // Opened again, the search starts empty; Escape closes it.
    ASSERT_TRUE(openByButton());
    EXPECT_EQ(list.searchField()->get_text().raw(), "");
    // The pick switched the window to the other Space, so the unfiltered list now holds that
    // Space's only tab.
    EXPECT_EQ(list.listed(), std::vector<TabRef>{mail});
    ASSERT_TRUE(RealInput::key(GTK_WIDGET(list.searchField()->gobj()), XK_Escape));
    ASSERT_TRUE(runUntil([&] { return !list.shown(); }));
    EXPECT_EQ(window->current(), mail);
}

TEST_F(TabListControllerTest, OneListPerProcessThatTogglesForItsWindowAndFollowsTheTabs) {
    const auto tabs = open({"a", "b"});
    auto other = std::make_unique<BrowserWindow>(Profile::normal());
    other->present();
    auto d = other->newTab(server.url("/d.html"));
    ASSERT_TRUE(waitForTitle(d, "Page d"));

    auto& list = TabListController::shared();
    list.show(*window, window->tabCountButton());
    ASSERT_TRUE(list.shown());
    // A call for another window moves the open list there, while the next call, for the window it
    // already shows for, closes it. Callers must know which state they are in, as the same call
    // can open or close.
    list.show(*other, other->tabCountButton());
    EXPECT_TRUE(list.shown());
    EXPECT_EQ(list.window(), other.get()) << "the list moved to the other window";
    EXPECT_EQ(list.listed(), other->visibleTabs());
    list.show(*other, other->tabCountButton());
    EXPECT_FALSE(list.shown()) << "the same window's command closes it";

    list.show(*window, window->tabCountButton());
    auto c = window->newTab(server.url("/c.html"));
    ASSERT_TRUE(runUntil([&] { return list.listed().size() == window->visibleTabs().size(); }))
        << "a new tab of the window is listed";
    // The new tab was opened last, so it stands at the end of the window's order and of the list.
    EXPECT_EQ(list.listed().back(), c);

    // The list's window goes while it shows: it lets go of it.
    list.show(*other, other->tabCountButton());
    other.reset();
    EXPECT_EQ(list.window(), nullptr);
    EXPECT_FALSE(list.shown());
    list.reload(); // nothing to read
    // The tab belongs to the first window, which still lives and has another tab selected. A pick
    // that worked without a list window would therefore show in current().
    list.pick(tabs[0]);
    EXPECT_NE(window->current(), tabs[0]) << "a list without window picks nothing";
}

TEST_F(TabListControllerTest, CloseAllAsksWithTheCountAndKeepsPinnedTabs) {
    const auto tabs = open({"a", "b", "c", "d"});
    // One of four tabs is pinned, so the question has to speak of 3.
    window->setPinned(tabs[0], true);
    ASSERT_TRUE(tabs[0]->pinned);
    auto& list = TabListController::shared();
    ASSERT_TRUE(openByButton());
    GtkWidget* closeAll = findWidget(GTK_WIDGET(list.popover()->gobj()), [](GtkWidget* w) {
        return GTK_IS_LABEL(w) && std::string(gtk_label_get_text(GTK_LABEL(w))) == "Close All…";
    });
    ASSERT_TRUE(closeAll);
    // The search finds the label inside the button, and the click needs the button itself, so this
    // climbs to it.
    GtkWidget* button = gtk_widget_get_ancestor(closeAll, GTK_TYPE_BUTTON);
    ASSERT_TRUE(RealInput::click(button, 10, 8));
    ASSERT_TRUE(runUntil([&] { return openMessageDialog() != nullptr; }));
    Gtk::MessageDialog* alert = list.closeAllAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->property_text().get_value(), "Close 3 tabs?");
    EXPECT_EQ(alert->property_secondary_text().get_value(),
              "Pinned tabs stay. Closed tabs can be opened again from History › Recently "
              "Closed or the Archive.");

    // Answers through the dialog's response signal instead of a click, so the test doesn't depend
    // on where its buttons lie.
    alert->response(Gtk::ResponseType::CANCEL);
    ASSERT_TRUE(runUntil([&] { return openMessageDialog() == nullptr; }));
    EXPECT_EQ(window->visibleTabs().size(), 4u) << "Cancel closes nothing";

    // For the same window show() toggles, so this call counts on the list having been closed since
    // the first question.
    list.show(*window, window->tabCountButton());
    list.closeAll();
    ASSERT_TRUE(list.closeAllAlert());
    list.closeAllAlert()->response(Gtk::ResponseType::OK);
    ASSERT_TRUE(runUntil([&] { return openMessageDialog() == nullptr; }));
    EXPECT_FALSE(list.shown());
    EXPECT_EQ(window->visibleTabs(), std::vector<TabRef>{tabs[0]});
    EXPECT_EQ(window->current(), tabs[0]) << "the first pinned tab stays, selected";

    // Only pinned tabs left: nothing to ask.
    list.show(*window, window->tabCountButton());
    list.closeAll();
    // With no candidate left no dialog is made at all, so the pointer stays null.
    EXPECT_EQ(list.closeAllAlert(), nullptr);

    // A window that goes while its question is open takes the question with it.
    auto e = window->newTab(server.url("/a.html"));
    list.show(*window, window->tabCountButton());
    list.closeAll();
    ASSERT_TRUE(list.closeAllAlert());
    // The controller must drop its pointer as soon as the window is gone, while the dialog itself
    // may take some turns to leave the screen; hence one direct check and one wait.
    window.reset();
    EXPECT_EQ(list.closeAllAlert(), nullptr);
    ASSERT_TRUE(runUntil([&] { return openMessageDialog() == nullptr; }));
}

TEST_F(TabListControllerTest, CloseAllWithoutPinnedTabsLeavesOneNewTab) {
    const auto tabs = open({"a", "b"});
    // Called on the window directly, so no question is asked. Without a pinned tab to fall back
    // on, the window gets a fresh tab, unlike when its last tab is closed from the list, which
    // closes the window.
    window->closeAll();
    const auto left = window->visibleTabs();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(std::find(tabs.begin(), tabs.end(), left.front()) == tabs.end());
    EXPECT_EQ(window->current(), left.front());
    EXPECT_TRUE(window->get_visible()) << "the window stays open";
}

TEST_F(TabListControllerTest, NewTabOpensAHomeTabAfterTheCurrentOneWithTheAddressFocused) {
    const auto tabs = open({"a", "b"});
    // The last opened tab would put the new one at the end. With the first selected, the new tab
    // must land at index 1 of 3, which tells "after the current" from "at the end".
    window->selectTab(tabs[0]);
    auto& list = TabListController::shared();
    ASSERT_TRUE(openByButton());
    GtkWidget* label = findWidget(GTK_WIDGET(list.popover()->gobj()), [](GtkWidget* w) {
        return GTK_IS_LABEL(w) && std::string(gtk_label_get_text(GTK_LABEL(w))) == "New Tab";
    });
    ASSERT_TRUE(label);
    ASSERT_TRUE(RealInput::click(gtk_widget_get_ancestor(label, GTK_TYPE_BUTTON), 10, 8));
    ASSERT_TRUE(runUntil([&] { return window->tabs().size() == 3u; }));
    EXPECT_FALSE(list.shown());
    const TabRef made = window->tabs()[1];
    EXPECT_EQ(window->current(), made) << "right after the current tab, selected";
    EXPECT_EQ(window->tabs()[2], tabs[1]);
    EXPECT_TRUE(runUntil([&] { return made->label() == "New Tab"; }));
    EXPECT_TRUE(runUntil([&] {
        GtkWidget* address = GTK_WIDGET(window->addressField().gobj());
        GtkWidget* focus = gtk_root_get_focus(gtk_widget_get_root(address));
        return focus && (focus == address || gtk_widget_is_ancestor(focus, address));
    })) << "the address field takes the keys";
}

TEST_F(TabListControllerTest, ClosingTheWindowsLastTabFromTheListClosesTheWindow) {
    ASSERT_EQ(window->tabs().size(), 0u);
    auto only = open({"a"}).front();
    ASSERT_EQ(window->tabs().size(), 1u);
    auto& list = TabListController::shared();
    ASSERT_TRUE(openByButton());
    GtkWidget* close = findWidget(GTK_WIDGET(list.list()->gobj()), [](GtkWidget* w) {
        return GTK_IS_BUTTON(w) && gtk_widget_get_tooltip_text(w) == std::string_view("Close tab");
    });
    ASSERT_TRUE(close);
    // The button has no size until it is laid out, and the click below aims at its middle.
    ASSERT_TRUE(waitForFrames(close));
    ASSERT_TRUE(RealInput::click(close, gtk_widget_get_width(close) / 2.0,
                                 gtk_widget_get_height(close) / 2.0));
    // Waits for the window to be hidden; the object itself lives on in the fixture until the reset
    // below, so its tabs can still be read.
    ASSERT_TRUE(runUntil([&] { return !window->get_visible(); }));
    EXPECT_TRUE(window->tabs().empty());
    EXPECT_FALSE(list.shown());
    window.reset();
    EXPECT_EQ(list.window(), nullptr);
}

TEST_F(TabListControllerTest, ARealDragReordersTheUnfilteredList) {
    const auto tabs = open({"a", "b", "c"});
    auto& list = TabListController::shared();
    ASSERT_TRUE(openByButton());
    ASSERT_EQ(list.listed(), tabs);
    ASSERT_TRUE(waitForFrames(GTK_WIDGET(list.list()->gobj())));

    GtkWidget* last = GTK_WIDGET(list.list()->get_row_at_index(2)->gobj());
    GtkWidget* first = GTK_WIDGET(list.list()->get_row_at_index(0)->gobj());
    // Grabs the third row and drops it at height 4 of the first, in its upper half, so the drop
    // index is 0 and a, b, c becomes c, a, b.
    ASSERT_TRUE(RealInput::drag(last, 60, 17, first, 60, 4));
    ASSERT_TRUE(runUntil([&] { return window->visibleTabs().front() == tabs[2]; }))
        << "c dropped above the first row";
    EXPECT_EQ(window->visibleTabs(), (std::vector<TabRef>{tabs[2], tabs[0], tabs[1]}));
    ASSERT_TRUE(runUntil([&] { return list.listed() == window->visibleTabs(); }));
    EXPECT_TRUE(list.shown()) << "a drop keeps the list open";

    // Filtered, nothing moves.
    list.searchField()->set_text("page");
    ASSERT_FALSE(list.listed().empty());
    EXPECT_FALSE(list.drop(list.listed().back(), 0));
    EXPECT_EQ(window->visibleTabs().front(), tabs[2]);
}

TEST_F(TabListControllerTest, RowsOpenTheTabMenuAndTheButtonTheRecentlyClosedTabs) {
    const auto tabs = open({"a", "b"});
    // The closed tab feeds the Recently Closed menu checked further down, and leaves the other
    // page as row 0.
    window->closeTab(tabs[0]);
    auto& list = TabListController::shared();
    ASSERT_TRUE(openByButton());
    ASSERT_TRUE(waitForFrames(GTK_WIDGET(list.list()->gobj())));
    GtkWidget* row = GTK_WIDGET(list.list()->get_row_at_index(0)->gobj());
    ASSERT_TRUE(RealInput::click(row, 60, 17, 3));
    GtkWidget* table = GTK_WIDGET(list.list()->gobj());
    auto mappedMenu = [](GtkWidget* root) {
        return findWidget(
            root, [](GtkWidget* w) { return GTK_IS_POPOVER_MENU(w) && gtk_widget_get_mapped(w); });
    };
    ASSERT_TRUE(runUntil([&] { return mappedMenu(table) != nullptr; }));
    EXPECT_TRUE(findWidget(mappedMenu(table), [](GtkWidget* w) {
        return GTK_IS_LABEL(w) && std::string(gtk_label_get_text(GTK_LABEL(w))) == "Duplicate Tab";
    }));
    gtk_popover_popdown(GTK_POPOVER(mappedMenu(table)));
    runFor(std::chrono::milliseconds(100));

    GtkWidget* pop = GTK_WIDGET(list.popover()->gobj());
    GtkWidget* closedLabel = findWidget(pop, [](GtkWidget* w) {
        return GTK_IS_LABEL(w) &&
               std::string(gtk_label_get_text(GTK_LABEL(w))) == "Recently Closed";
    });
    ASSERT_TRUE(closedLabel);
    GtkWidget* closed = gtk_widget_get_ancestor(closedLabel, GTK_TYPE_BUTTON);
    // Closing the row's menu may have closed the list as well. The button found above is used
    // again after reopening, so the list has to keep its widgets between openings.
    if (!list.shown()) {
        ASSERT_TRUE(openByButton());
    }
    ASSERT_TRUE(RealInput::click(closed, 10, 8));
    ASSERT_TRUE(runUntil([&] { return mappedMenu(closed) != nullptr; }));
    EXPECT_TRUE(findWidget(mappedMenu(closed), [](GtkWidget* w) {
        return GTK_IS_LABEL(w) && std::string(gtk_label_get_text(GTK_LABEL(w))) == "Page a";
    })) << "the closed tab's row";
    // Taken before the list closes, because mappedMenu finds only menus on screen and would return
    // nothing afterwards.
    GtkWidget* menu = mappedMenu(closed);
    list.close();
    EXPECT_FALSE(gtk_widget_get_mapped(menu)) << "its menus close with the list";
}

} // namespace
