/*
 * Drives the one shared library window through real pointer and key input as well as direct action
 * calls, then checks what reached its rows, its selection, the clipboard, the stores and the
 * browser windows. The library window, the app and the three stores live for the whole process, so
 * the fixture puts them back to empty around each test. A test usually fills a store, brings the
 * matching list up with shown(), picks rows and runs an action. Much of the outcome arrives on the
 * GTK main loop, which is why results are waited for with runUntil rather than read at once.
 */
#include "ZezezIR/library/LibraryWindow.h"

#include "ObletCore/library/Bookmarks.h"
#include "ObletCore/library/ClosedTabs.h"
#include "ObletCore/library/History.h"
#include "ZezezIR/app/Application.h"
#include "ZezezIR/scheme/HomePage.h"
#include "ZezezIR/window/BrowserWindow.h"
#include "tests/ZezezIR/AppTestEnvironment.h"
#include "tests/ZezezIR/BrowserTestSupport.h"
#include "tests/ZezezIR/app/RegisteredApp.h"
#include "tests/ZezezIR/downloads/Widgets.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/gui/GuiTest.h"
#include "tests/support/gui/RealInput.h"

#include <X11/keysym.h>
#include <gdkmm/clipboard.h>
#include <gtest/gtest.h>

namespace zezezir {
namespace {

using namespace oblet::test;
using namespace std::chrono_literals;
using Kind = LibraryWindow::Kind;
using Action = LibraryWindow::Action;
using TabRef = BrowserWindow::TabRef;

// Only the server belongs to a single test, because gtest builds a new fixture object for each
// one. Everything else reached from here is a process-wide singleton, so state a new test changes
// on it has to be undone in TearDown.
class LibraryWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(initGtk()) << "no display: run under xvfb-run";
        registeredApp();
        openContentRuleGate();
        // The title tells the pages apart once loaded: "/one.html" is titled "Page one", and
        // bookmark() gives its entries the same titles.
        for (const char* name : {"one", "two", "three", "four"}) {
            server.setRoute(
                std::string("/") + name + ".html",
                Route::text(std::string("<!doctype html><title>Page ") + name + "</title>" + name,
                            "text/html"));
        }
        // Clearing here as well as in TearDown keeps entries left in the process by other code
        // from shifting the row numbers the tests rely on.
        clearStores();
    }

    void TearDown() override {
        // The loop walks a copy, since closing a window takes it out of the app's own list and
        // would otherwise disturb the iteration.
        for (BrowserWindow* window : std::vector<BrowserWindow*>(registeredApp().windows())) {
            window->close();
        }
        // The menu, the search text and the visibility belong to the shared window. A query left
        // in place could filter the next test's rows.
        LibraryWindow::shared().contextMenu().popdown();
        LibraryWindow::shared().setQuery("");
        LibraryWindow::shared().hide();
        // Windows leave the app's list on the main loop, not inside close(). The stores are
        // cleared after this wait, so entries added while windows were closing go too.
        runUntil([&] { return registeredApp().windows().empty(); });
        clearStores();
    }

    static void clearStores() {
        oblet::History::shared().clear();
        oblet::ClosedTabs::shared().clear();
        auto& bookmarks = oblet::Bookmarks::shared();
        // Bookmarks are removed one address at a time, from a copy of the list, because each
        // removal changes the list being walked.
        for (const oblet::Bookmark& b : std::vector<oblet::Bookmark>(bookmarks.list().items())) {
            bookmarks.remove(b.url);
        }
    }

    // Gives the full address, so page("one") is the server's address for "/one.html". Tests
    // compare row and tab addresses with this string exactly.
    std::string page(const char* name) { return server.url(std::string("/") + name + ".html"); }

    // Adds all names in one call and in the given order. The tests count on row 0 being the first
    // name, row 1 the second and so on.
    void bookmark(const std::vector<const char*>& names) {
        std::vector<oblet::Bookmark> list;
        for (const char* name : names) {
            list.push_back(
                {page(name), std::string("Page ") + name, "", oblet::LibraryDate::now()});
        }
        oblet::Bookmarks::shared().add(list);
    }

    // The library showing `kind`, laid out with its rows on screen.
    LibraryWindow& shown(Kind kind) {
        LibraryWindow& window = LibraryWindow::show(kind);
        // An empty list has no cell to wait for, so it passes at once; otherwise the first row
        // must be mapped. The frames waited for afterwards give the cells their final place, which
        // real clicks need.
        runUntil([&] { return window.rows().empty() || cell(0); });
        EXPECT_TRUE(waitForFrames(GTK_WIDGET(window.gobj())));
        return window;
    }

    // The mapped title cell of a row; nullptr when it is not on screen.
    GtkWidget* cell(unsigned row) {
        GtkWidget* found = nullptr;
        LibraryWindow& window = LibraryWindow::shared();
        findWidget(GTK_WIDGET(window.table().gobj()), [&](GtkWidget* w) {
            if (!GTK_IS_LABEL(w) || !gtk_widget_get_mapped(w) || found) {
                return false;
            }
            // The stored number is the row plus one. A label without the mark reads as null and so
            // as 0, which would otherwise pass for row 0: asking for row 0 looks for 1, asking for
            // row 2 looks for 3.
            const auto value = GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(w), "library-row"));
            // The first column's cell: the leftmost label of that row.
            if (value == row + 1) {
                found = w;
                return true;
            }
            return false;
        });
        return found;
    }

    // True once the row's menu shows.
    bool rightClick(unsigned row) {
        // The click lands 20 pixels in from the label's left edge at half its height, with button
        // 3. A row that is off screen or a failed click gives false at once, without waiting for
        // the menu.
        GtkWidget* label = cell(row);
        return label && RealInput::click(label, 20, gtk_widget_get_height(label) / 2.0, 3) &&
               runUntil([] { return LibraryWindow::shared().contextMenu().get_visible(); });
    }

    static std::vector<std::string> urls(const BrowserWindow& window) {
        std::vector<std::string> out;
        for (const TabRef& tab : window.tabs()) {
            // A tab with no address yet counts as an empty string, so positions in the result
            // still match positions in the tab strip.
            out.push_back(tab->url().value_or(""));
        }
        return out;
    }

    TestHttpServer server;
};

// Rows 0 and 1 are selected. A right click on row 2, outside them, must act on row 2 alone; one on
// row 1, inside them, must act on both.
TEST_F(LibraryWindowTest, RightClickActsOnTheClickedRowOutsideTheSelectionElseOnTheSelection) {
    ASSERT_TRUE(RealInput::available()) << "needs XTest on the X display";
    bookmark({"one", "two", "three"});
    LibraryWindow& window = shown(Kind::bookmarks);
    SnapshotOnFailure snapshot(GTK_WIDGET(window.gobj()), "LibraryRightClick");
    ASSERT_EQ(window.rows().size(), 3u);
    // The second argument says whether to drop the rest of the selection: true starts afresh with
    // row 0, false adds row 1 to it.
    window.selection()->select_item(0, true);
    window.selection()->select_item(1, false);

    ASSERT_TRUE(rightClick(2));
    EXPECT_EQ(window.picked(), std::vector<std::size_t>{2});
    EXPECT_TRUE(window.contextMenu().get_visible());
    ASSERT_FALSE(window.menuItems().empty());
    EXPECT_EQ(window.menuItems().back().title, "Remove Bookmark");
    // Goes through the action name on the table widget, whereas the second half of the test calls
    // run() with the enum value. Both ways have to copy the same kind of text.
    gtk_widget_activate_action(GTK_WIDGET(window.table().gobj()), "library.copy-address", nullptr);
    EXPECT_EQ(clipboardText(window), page("three"));
    // The menu must be gone before the next click. rightClick() waits only for a visible menu, so
    // one still open would satisfy it before the new click had any effect.
    window.contextMenu().popdown();
    runFor(50ms);

    ASSERT_TRUE(rightClick(1));
    EXPECT_EQ(window.picked(), (std::vector<std::size_t>{0, 1}));
    window.run(Action::copyAddress);
    // Several addresses are joined by single newlines in row order, with none after the last.
    EXPECT_EQ(clipboardText(window), page("one") + "\n" + page("two"));
    window.contextMenu().popdown();
}

// The menu is given its items anew at each opening; it opens tall enough for all of them.
TEST_F(LibraryWindowTest, TheContextMenuShowsEveryItemWithoutScrolling) {
    ASSERT_TRUE(RealInput::available()) << "needs XTest on the X display";
    bookmark({"one", "two", "three"});
    LibraryWindow& window = shown(Kind::bookmarks);
    ASSERT_TRUE(rightClick(1));
    GtkWidget* menu = GTK_WIDGET(window.contextMenu().gobj());
    // rightClick() returns as soon as the menu counts as visible. Which items are cut off can only
    // be measured once it is mapped.
    ASSERT_TRUE(runUntil([&] { return gtk_widget_get_mapped(menu); }));
    // A menu opened too short stays so: the wait ends only when it failed.
    runUntil([&] { return hiddenMenuItems(menu).empty(); });
    // Comparing with an empty list, rather than asking for empty(), makes a failure print the
    // names of the hidden items.
    EXPECT_EQ(hiddenMenuItems(menu), std::vector<std::string>{});
    window.contextMenu().popdown();
}

// One visit gives two rows: row 0 is the day heading and row 1 the page. The heading is tried
// first, while no browser window exists, so a window opened by it would show.
TEST_F(LibraryWindowTest, DoubleClickOpensTheRowInANewWindowWhenNoneIsOpen) {
    ASSERT_TRUE(RealInput::available()) << "needs XTest on the X display";
    oblet::History::shared().merge({{page("two"), "Page two", 1, oblet::LibraryDate::now()}});
    LibraryWindow& window = shown(Kind::history);
    SnapshotOnFailure snapshot(GTK_WIDGET(window.gobj()), "LibraryDoubleClick");
    ASSERT_EQ(window.rows().size(), 2u) << "a day heading and the page";
    ASSERT_TRUE(registeredApp().windows().empty());

    GtkWidget* heading = cell(0);
    ASSERT_TRUE(heading);
    ASSERT_TRUE(RealInput::doubleClick(heading, 20, gtk_widget_get_height(heading) / 2.0));
    // There is no event to wait for when nothing should happen, so the loop runs for a fixed time
    // in which a wrongly opened window could appear.
    runFor(100ms);
    EXPECT_TRUE(registeredApp().windows().empty()) << "a day heading opens nothing";
    EXPECT_FALSE(window.selection()->is_selected(0)) << "nor stays selected";

    GtkWidget* label = cell(1);
    ASSERT_TRUE(label);
    ASSERT_TRUE(RealInput::doubleClick(label, 20, gtk_widget_get_height(label) / 2.0));
    ASSERT_TRUE(runUntil([&] { return registeredApp().windows().size() == 1; }));
    BrowserWindow* browser = registeredApp().windows().front();
    EXPECT_FALSE(browser->isPrivate());
    ASSERT_EQ(browser->tabs().size(), 1u);
    EXPECT_TRUE(waitForTitle(browser->tabs().front(), "Page two"));
}

// The tabs start as four, four with the first one current. Opening rows 0 to 2 must give four,
// one, two, three, four, so the new tabs sit between the old ones in row order rather than
// reversed or at the end.
TEST_F(LibraryWindowTest, OpenInNewTabKeepsTheRowOrderAfterTheCurrentTab) {
    bookmark({"one", "two", "three", "four"});
    BrowserWindow* browser = registeredApp().newWindow(false);
    const TabRef first = browser->newTab(page("four"));
    const TabRef last = browser->newTab(page("four"));
    // Makes the first tab current whatever newTab() left selected. With the last tab current, the
    // new ones would belong after it and the expected order would not hold.
    browser->selectTab(first);
    LibraryWindow& window = shown(Kind::bookmarks);
    // Each call passes false and so adds its row to the selection; true would leave only row 2
    // selected.
    for (guint row : {0u, 1u, 2u}) {
        window.selection()->select_item(row, false);
    }
    window.run(Action::openNewTab);
    ASSERT_EQ(registeredApp().windows().size(), 1u);
    ASSERT_EQ(browser->tabs().size(), 5u);
    // Both outer tabs show the same page, so they are told apart by their references and not by
    // address.
    EXPECT_EQ(browser->tabs().front(), first);
    EXPECT_EQ(browser->tabs().back(), last);
    EXPECT_EQ(browser->current(), browser->tabs()[3]) << "the last opened is shown";
    // The number and order of the tabs are checked at once above, but their addresses may still be
    // settling, so those are waited for.
    ASSERT_TRUE(runUntil([&] {
        return urls(*browser) == std::vector<std::string>{page("four"), page("one"), page("two"),
                                                          page("three"), page("four")};
    })) << testing::PrintToString(urls(*browser));
}

// With no private window around, the action makes one. Later there are two, and the older must
// take the page although another was opened after it: the tab counts go to 2 for the first, 1 for
// the second and 1 for the normal window.
TEST_F(LibraryWindowTest, OpenInPrivateWindowReusesTheFirstPrivateWindowElseMakesOne) {
    oblet::ClosedTabs::shared().add({page("one"), "Page one", "home", oblet::LibraryDate::now()});
    LibraryWindow& window = shown(Kind::archive);
    window.selection()->select_item(0, true);

    window.run(Action::openPrivately);
    ASSERT_EQ(registeredApp().windows().size(), 1u);
    BrowserWindow* made = registeredApp().windows().front();
    EXPECT_TRUE(made->isPrivate());
    EXPECT_EQ(made->tabs().size(), 1u);

    BrowserWindow* normal = registeredApp().newWindow(false);
    normal->newTab(page("two"));
    BrowserWindow* second = registeredApp().newWindow(true);
    second->newTab(page("two"));
    window.run(Action::openPrivately);
    EXPECT_EQ(registeredApp().windows().size(), 3u);
    EXPECT_EQ(made->tabs().size(), 2u) << "the first private window takes it";
    EXPECT_EQ(second->tabs().size(), 1u);
    EXPECT_EQ(normal->tabs().size(), 1u);
}

// Covers both outcomes of the same action: first the only window has no tab, so a second window is
// made; then that window has a page, which is replaced.
TEST_F(LibraryWindowTest, OpenReplacesTheCurrentPageOrMakesAWindowWhenTheFrontHasNoTab) {
    bookmark({"one"});
    LibraryWindow& window = shown(Kind::bookmarks);
    window.selection()->select_item(0, true);

    BrowserWindow* empty = registeredApp().newWindow(false);
    window.run(Action::open);
    ASSERT_EQ(registeredApp().windows().size(), 2u)
        << "a window without a current tab takes nothing";
    EXPECT_TRUE(empty->tabs().empty());
    BrowserWindow* made = registeredApp().windows().back();
    ASSERT_EQ(made->tabs().size(), 1u);
    EXPECT_TRUE(waitForTitle(made->tabs().front(), "Page one"));

    // The new window has to leave the app's list first, so that the once empty window is the only
    // one the second run can choose.
    made->close();
    ASSERT_TRUE(runUntil([&] { return registeredApp().windows().size() == 1; }));
    empty->newTab(page("two"));
    // The outcome depends on which window is in front, so this is settled before the action runs.
    ASSERT_EQ(registeredApp().front(), empty);
    window.run(Action::open);
    EXPECT_EQ(registeredApp().windows().size(), 1u);
    ASSERT_EQ(empty->tabs().size(), 1u) << "in place of the current page";
    EXPECT_TRUE(waitForTitle(empty->tabs().front(), "Page one"));
}

TEST_F(LibraryWindowTest, ControlZInTheTableUndoesTheRemovalFromTheContextMenu) {
    ASSERT_TRUE(RealInput::available()) << "needs XTest on the X display";
    bookmark({"one", "two", "three"});
    LibraryWindow& window = shown(Kind::bookmarks);
    SnapshotOnFailure snapshot(GTK_WIDGET(window.gobj()), "LibraryUndoKey");
    ASSERT_TRUE(rightClick(1));
    ASSERT_TRUE(window.contextMenu().get_visible());
    // Removing the middle bookmark, "two", lets the check on row 1 further down tell a return to
    // its old place from being appended at the end.
    gtk_widget_activate_action(GTK_WIDGET(window.table().gobj()), "library.remove", nullptr);
    window.contextMenu().popdown();
    ASSERT_EQ(window.rows().size(), 2u);
    EXPECT_EQ(window.undoName(), "Remove Bookmark");

    GtkWidget* row = cell(0);
    ASSERT_TRUE(row);
    ASSERT_TRUE(RealInput::click(row, 20, gtk_widget_get_height(row) / 2.0)); // the table's focus
    ASSERT_TRUE(RealInput::press(XK_z, RealInput::Control));
    // The key press is handled on the main loop, so the restored row is waited for.
    ASSERT_TRUE(runUntil([&] { return window.rows().size() == 3; }));
    EXPECT_EQ(window.rows()[1].url, page("two"));
    // The single removal was the only step, so once it is undone there is no name left to offer.
    EXPECT_FALSE(window.undoName());
}

// The bookmark store's change notice comes a turn after a move and rebuilds the rows: the
// moved bookmark stays selected there, so the next move takes it again.
TEST_F(LibraryWindowTest, MoveUpAndMoveDownKeepTheMovedBookmarkSelected) {
    ASSERT_TRUE(RealInput::available()) << "needs XTest on the X display";
    bookmark({"one", "two", "three"});
    LibraryWindow& window = shown(Kind::bookmarks);
    SnapshotOnFailure snapshot(GTK_WIDGET(window.gobj()), "LibraryMove");
    GtkWidget* last = cell(2);
    ASSERT_TRUE(last);
    // Selects the row with a real click, so the test starts from the state a user would be in. The
    // right clicks that follow then land inside that selection.
    ASSERT_TRUE(RealInput::click(last, 20, gtk_widget_get_height(last) / 2.0));
    ASSERT_TRUE(runUntil([&] { return window.selection()->is_selected(2); }));

    struct Case {
        const char* action;
        std::vector<const char*> order;
        unsigned selected; // the moved bookmark's row
    };
    // The bookmark followed is "three", starting in row 2. Moving up gives one, three, two with it
    // in row 1; up again gives three, one, two with it in row 0; down returns it to row 1. Each
    // case starts from the order the one before it left.
    const Case cases[] = {
        {"library.move-up", {"one", "three", "two"}, 1},
        {"library.move-up", {"three", "one", "two"}, 0},
        {"library.move-down", {"one", "three", "two"}, 1},
    };
    // Holds the row where "three" stands now and is carried from case to case.
    unsigned at = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.action) + " from row " + std::to_string(at));
        // The rebuild after the previous move may not have put the cell on screen yet, and
        // rightClick() gives up at once when there is none.
        ASSERT_TRUE(runUntil([&] { return cell(at) != nullptr; }));
        ASSERT_TRUE(rightClick(at));
        ASSERT_TRUE(window.contextMenu().get_visible());
        gtk_widget_activate_action(GTK_WIDGET(window.table().gobj()), c.action, nullptr);
        window.contextMenu().popdown();
        runFor(300ms); // the store's notice and its rebuild
        std::vector<std::string> order;
        for (const auto& row : window.rows()) {
            order.push_back(row.url);
        }
        std::vector<std::string> expected;
        for (const char* name : c.order) {
            expected.push_back(page(name));
        }
        ASSERT_EQ(order, expected);
        // The size check catches a selection that kept the old row number as well as following the
        // bookmark.
        EXPECT_EQ(window.selection()->get_selection()->get_size(), 1u);
        EXPECT_TRUE(window.selection()->is_selected(c.selected));
        at = c.selected;
    }
}

// The two removed rows are not neighbours, so undo has to put them back on either side of "two".
// The second half shows that history tells apart addresses that differ only after the "#".
TEST_F(LibraryWindowTest, RemovedBookmarksComeBackWithUndoAndOtherListsRemoveExactAddresses) {
    bookmark({"one", "two", "three"});
    LibraryWindow& window = shown(Kind::bookmarks);
    window.selection()->select_item(0, true);
    window.selection()->select_item(2, false);
    window.run(Action::remove);
    ASSERT_EQ(window.rows().size(), 1u);
    // Two rows went in one action, so the name is plural and a single undo() brings both back.
    EXPECT_EQ(window.undoName(), "Remove Bookmarks");
    EXPECT_TRUE(window.undo());
    EXPECT_FALSE(window.undo()) << "nothing left to undo";
    ASSERT_EQ(window.rows().size(), 3u);
    EXPECT_EQ(window.rows()[0].url, page("one"));
    EXPECT_EQ(window.rows()[2].url, page("three"));

    const auto now = oblet::LibraryDate::now();
    // The entries lie one minute apart, newest first, and share a day heading, which makes four
    // rows. Row 1 is "one" and row 2 is "one#part"; removing row 1 must move "one#part" up into
    // its place.
    oblet::History::shared().merge({{page("one"), "One", 1, now},
                                    {page("one") + "#part", "One, part", 1, now - 1min},
                                    {page("two"), "Two", 1, now - 2min}});
    shown(Kind::history);
    ASSERT_EQ(window.rows().size(), 4u);
    window.selection()->select_item(1, true);
    window.run(Action::remove);
    ASSERT_EQ(window.rows().size(), 3u);
    EXPECT_EQ(window.rows()[1].url, page("one") + "#part");
    EXPECT_FALSE(window.undo()) << "history removals have no undo";
}

// The three menu actions and the two home page links must each bring up the shared window on the
// right list.
TEST_F(LibraryWindowTest, MenuActionsAndTheHomePageOpenTheirLists) {
    const std::vector<std::pair<const char*, Kind>> menu = {
        {"showArchive", Kind::archive},
        {"showBookmarks", Kind::bookmarks},
        {"showHistory", Kind::history},
    };
    for (const auto& [action, kind] : menu) {
        SCOPED_TRACE(action);
        registeredApp().activate_action(action);
        EXPECT_EQ(LibraryWindow::shared().kind(), kind);
        EXPECT_TRUE(LibraryWindow::shared().get_visible());
        EXPECT_EQ(LibraryWindow::shared().get_title(), "Library");
    }

    BrowserWindow* browser = registeredApp().newWindow(false);
    const TabRef tab = browser->newTab(std::nullopt);
    const std::vector<std::pair<const char*, Kind>> links = {
        {"zezezir://bookmarks", Kind::bookmarks},
        {"zezezir://history", Kind::history},
    };
    for (const auto& [link, kind] : links) {
        SCOPED_TRACE(link);
        // Hidden before each link, since a window still visible from the step before would satisfy
        // the check below by itself.
        LibraryWindow::shared().hide();
        EXPECT_TRUE(HomePage::handleAction(link, HomePage::kUrl, *browser, *tab, true));
        EXPECT_EQ(LibraryWindow::shared().kind(), kind);
        EXPECT_TRUE(LibraryWindow::shared().get_visible());
    }
}

TEST_F(LibraryWindowTest, EditorStaysOpenWithTheTypedTextUntilTheAddressIsValid) {
    bookmark({"one", "two"});
    LibraryWindow& window = shown(Kind::bookmarks);
    window.selection()->select_item(0, true);
    window.run(Action::edit);
    GtkWidget* dialog = nullptr;
    // The dialog appears on the main loop. The condition also stores the widget, so it is set once
    // the wait succeeds.
    ASSERT_TRUE(runUntil([&] { return (dialog = test::findDialog("Edit bookmark")) != nullptr; }));
    SnapshotOnFailure snapshot(dialog, "BookmarkEditor");
    // The first entry holds the name and the second the address; the rest of the test reads and
    // writes them by these positions.
    const auto entries = test::widgetsOfType(dialog, GTK_TYPE_ENTRY);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(entries[0])), "Page one");
    EXPECT_EQ(gtk_editable_get_text(GTK_EDITABLE(entries[1])), page("one"));
    // Looks the labels up afresh on each call and gives the text of the last one carrying the
    // "error" class, or an empty string when there is none.
    auto errorLine = [&] {
        std::string text;
        for (GtkWidget* label : test::widgetsOfType(dialog, GTK_TYPE_LABEL)) {
            if (gtk_widget_has_css_class(label, "error")) {
                text = gtk_label_get_text(GTK_LABEL(label));
            }
        }
        return text;
    };

    // The second address is that of the other bookmark plus "#top". It is still refused, so
    // bookmarks ignore the part after the "#" when looking for a duplicate, unlike removal from
    // history.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"mailto:me@example.com", "That isn't a web address."},
        {page("two") + "#top", "Another bookmark has this address."},
    };
    for (const auto& [typed, error] : refused) {
        SCOPED_TRACE(typed);
        gtk_editable_set_text(GTK_EDITABLE(entries[1]), typed.c_str());
        ASSERT_TRUE(test::press(dialog, "Save"));
        // Gives the dialog time to close, so that a save which wrongly went through would be
        // noticed.
        runFor(50ms);
        EXPECT_TRUE(gtk_widget_get_visible(dialog)) << "kept open";
        EXPECT_EQ(errorLine(), error);
        EXPECT_EQ(gtk_editable_get_text(GTK_EDITABLE(entries[1])), typed) << "as typed";
    }
    // Neither refused save may have touched the store.
    EXPECT_EQ(oblet::Bookmarks::shared().list().items().front().url, page("one"));

    // A name made only of spaces counts as empty, and the space after the address is dropped. The
    // saved bookmark therefore has the plain address both as its address and as its title.
    gtk_editable_set_text(GTK_EDITABLE(entries[0]), "  ");
    gtk_editable_set_text(GTK_EDITABLE(entries[1]), (page("three") + " ").c_str());
    ASSERT_TRUE(test::press(dialog, "Save"));
    EXPECT_TRUE(runUntil([&] { return test::findDialog("Edit bookmark") == nullptr; }));
    const oblet::Bookmark saved = oblet::Bookmarks::shared().list().items().front();
    EXPECT_EQ(saved.url, page("three"));
    EXPECT_EQ(saved.title, page("three")) << "an empty name takes the address";
    EXPECT_EQ(window.rows().front().url, page("three")) << "the list was reloaded";
}

// Fills all three stores with fixed entries, saves a picture of each list and checks a few texts
// in the last one.
TEST_F(LibraryWindowTest, SnapshotsOfTheThreeLists) {
    const auto now = oblet::LibraryDate::now();
    oblet::History::shared().merge({
        {"https://news.example.org/world/today", "World news today", 4, now - 20min},
        {"https://docs.example.com/guide/install", "Installing the guide", 2, now - 3h},
        {"https://shop.example.net/cart", "Your cart", 1, now - 26h},
        {"https://weather.example.org/berlin", "Weather in Berlin", 9, now - 27h},
        {"https://video.example.tv/watch?v=42", "A long video about bicycles", 1, now - 75h},
    });
    oblet::Bookmarks::shared().add({
        {"https://news.example.org/", "News", "Bar/Daily", now},
        {"https://docs.example.com/", "Documentation", "", now},
        {"https://mail.example.com/inbox", "Mail", "Bar", now},
    });
    oblet::ClosedTabs::shared().add(
        {"https://www.recipes.example/soup", "", "home", now - 2h, true});
    oblet::ClosedTabs::shared().add(
        {"https://forum.example.org/t/1", "Forum thread", "home", now - 5min, false});

    for (Kind kind : {Kind::history, Kind::bookmarks, Kind::archive}) {
        LibraryWindow& window = shown(kind);
        SCOPED_TRACE(LibraryRows::label(kind));
        ASSERT_FALSE(window.rows().empty());
        // Selecting the last row puts a selected row in the picture, and the next wait makes sure
        // that row is really on screen.
        window.selection()->select_item(window.rows().size() - 1, true);
        ASSERT_TRUE(runUntil([&] { return cell(unsigned(window.rows().size() - 1)) != nullptr; }));
        runFor(200ms);
        GdkTexture* texture = snapshotWidget(GTK_WIDGET(window.gobj()));
        ASSERT_TRUE(texture);
        // A blank or barely drawn window would have too few colours to pass.
        EXPECT_GT(distinctColours(texture), 4);
        const auto path =
            snapshotDir() / (std::string("library-") + LibraryRows::label(kind) + ".png");
        std::filesystem::create_directories(path.parent_path());
        EXPECT_TRUE(savePng(texture, path));
        // The texture belongs to the test and is released once it has been saved.
        g_object_unref(texture);
    }
    // The loop ended with the archive, so the shared window still shows that list.
    LibraryWindow& window = LibraryWindow::shared();
    EXPECT_EQ(window.rows()[0].title, "Forum thread");
    EXPECT_EQ(window.rows()[1].title, "recipes.example/soup");
    EXPECT_EQ(window.rows()[1].detail, "Archived 2 h ago");
}

} // namespace
} // namespace zezezir
