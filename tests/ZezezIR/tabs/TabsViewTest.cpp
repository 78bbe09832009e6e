/*
 * Drives real browser windows whose pages come from a local test server, and reads back what the
 * tab view shows in the strip and in the sidebar. A test changes tabs, Spaces or preferences, has
 * the view rebuilt, and then compares its items, rows and footer. Positions and input depend on
 * laid out widgets, so those tests wait for frames first. Preferences, Spaces, bookmarks and
 * favicons are shared by the whole process, so what a test changes there has to be undone before
 * the next one.
 */
#include "ZezezIR/tabs/TabsView.h"
#include "tests/support/SkipOutsideCi.h"

#include "ObletCore/base/AtomicFile.h"
#include "ObletCore/library/Bookmarks.h"
#include "ObletCore/library/Prefs.h"
#include "ObletCore/library/Spaces.h"
#include "ZezezIR/profile/Profile.h"
#include "ZezezIR/scheme/HomePage.h"
#include "ZezezIR/tabs/Favicons.h"
#include "ZezezIR/window/BrowserWebView.h"
#include "ZezezIR/window/BrowserWindow.h"
#include "tests/ZezezIR/BrowserTestSupport.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/gui/GuiTest.h"
#include "tests/support/gui/RealInput.h"

#include <gtest/gtest.h>
#include <gtkmm/label.h>
#include <gtkmm/menubutton.h>
#include <gtkmm/separator.h>
#include <webkit/webkit.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace oblet::test;
using zezezir::BrowserWindow;
using zezezir::Profile;
using zezezir::Tab;
using zezezir::TabRow;
using TabRef = std::shared_ptr<Tab>;

// What the view shows, one word per item: "row:<saved address's last part>", "pinned" (a
// compact row), "label:<text>", "separator", "button:<tooltip>", "menu".
std::vector<std::string> describe(zezezir::TabsView& view) {
    std::vector<std::string> out;
    for (Gtk::Widget* item : view.items()) {
        if (auto* row = dynamic_cast<TabRow*>(item)) {
            // A tab without a saved address gives "row:". An address without a slash is kept
            // whole, because rfind then returns npos and adding 1 wraps to 0.
            const std::string address = row->tab()->savedAddress().value_or("");
            out.push_back(row->compact() ? "pinned"
                                         : "row:" + address.substr(address.rfind('/') + 1));
        } else if (auto* label = dynamic_cast<Gtk::Label*>(item)) {
            out.push_back("label:" + label->get_text());
        } else if (dynamic_cast<Gtk::Separator*>(item)) {
            out.push_back("separator");
        } else if (dynamic_cast<Gtk::MenuButton*>(item)) {
            out.push_back("menu");
        } else {
            // Whatever matched none of the types above is taken for a plain button and told apart
            // by its tooltip alone.
            out.push_back("button:" + item->get_tooltip_text());
        }
    }
    return out;
}

std::vector<std::string> footerTips(zezezir::TabsView& view) {
    std::vector<std::string> tips;
    // Follows the children in their order on screen, so an index into the result is also the
    // button's place in the footer.
    for (Gtk::Widget* child = view.footer().get_first_child(); child;
         child = child->get_next_sibling()) {
        tips.push_back(child->get_tooltip_text());
    }
    return tips;
}

// Gives a test its own server with four small pages, and puts the shared layout preference and
// Spaces back afterwards. The windows are locals of the test bodies, so they are gone before
// TearDown removes the Spaces they showed.
class TabsViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(initGtk()) << "no display: run under xvfb-run";
        openContentRuleGate();
        for (const char* name : {"a", "b", "c", "d"}) {
            server.setRoute(
                std::string("/") + name + ".html",
                Route::text(std::string("<title>Page ") + name + "</title>", "text/html"));
        }
        // Without a stored layout a window starts with the strip, which the tests count on until
        // they call setLayout.
        oblet::Prefs::shared().d().remove(oblet::Prefs::kTabLayout);
    }

    void TearDown() override {
        oblet::Prefs::shared().d().remove(oblet::Prefs::kTabLayout);
        auto& spaces = oblet::Spaces::shared();
        // Removes from the end until one Space is left, so the first one, "home", survives.
        while (spaces.all().size() > 1) {
            spaces.remove(spaces.all().back().id);
        }
    }

    std::unique_ptr<BrowserWindow>
    makeWindow(std::shared_ptr<Profile> profile = Profile::normal()) {
        auto window = std::make_unique<BrowserWindow>(std::move(profile));
        // Presented at once, since an unshown window gets no frames to wait for and no real input.
        window->present();
        return window;
    }

    // A sleeping tab at a page of the server, listed without loading it.
    TabRef restored(BrowserWindow& window, const std::string& name,
                    const std::string& space = "home") {
        // The title is handed over along with the address, so a row can show "Page a" although
        // nothing was fetched.
        return window.addRestoredTab(server.url("/" + name + ".html"), "Page " + name, space);
    }

    // A window showing three sleeping tabs, laid out on screen for real input.
    struct OnScreen {
        std::unique_ptr<BrowserWindow> window;
        TabRef a, b, c;
    };
    OnScreen threeTabsOnScreen() {
        OnScreen shown;
        shown.window = makeWindow();
        shown.a = restored(*shown.window, "a");
        shown.b = restored(*shown.window, "b");
        shown.c = restored(*shown.window, "c");
        // The rows must exist before the wait for frames, as presses and drags aim at coordinates
        // inside laid out rows.
        shown.window->tabsView().rebuild();
        // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that
        // returns a value.
        EXPECT_TRUE(waitForFrames(GTK_WIDGET(shown.window->gobj())));
        return shown;
    }

    static void setLayout(BrowserWindow& window, const char* layout) {
        // The preference comes first: applyLayout is given no layout, so it has to find the new
        // one already stored.
        oblet::Prefs::shared().d().set(oblet::Prefs::kTabLayout, layout);
        window.applyLayout();
        EXPECT_TRUE(waitForFrames(GTK_WIDGET(window.gobj())));
    }

    // A page that stays loading: its body stops at a gate the test never opens.
    static Route loadingPage() {
        // The title follows 4000 spaces while the gate closes after 1000 bytes, so "Slow" never
        // arrives and the load can't finish during a test.
        Route page = Route::text(std::string(4000, ' ') + "<title>Slow</title>", "text/html");
        page.gate = Gate{.afterBodyBytes = 1000};
        return page;
    }

    TestHttpServer server;
};

TEST_F(TabsViewTest, BothLayoutsListTheirItemsInOrder) {
    auto window = makeWindow();
    auto a = restored(*window, "a");
    auto b = restored(*window, "b");
    // The fields are set directly on the tab, which is why the view is rebuilt by hand before it
    // is read.
    b->pinned = true;
    b->pinnedURL = server.url("/b.html");
    window->tabsView().rebuild();
    auto& view = window->tabsView();
    // The pinned tab comes first although it was added second, and the "+" button ends the strip.
    EXPECT_EQ(describe(view),
              (std::vector<std::string>{"pinned", "row:a.html", "button:New tab (Ctrl+T)"}))
        << "one Space: no Space menu in the strip";

    setLayout(*window, "sidebar");
    // In the sidebar the new-tab button divides the pinned rows from the others instead of coming
    // last.
    EXPECT_EQ(describe(view),
              (std::vector<std::string>{"label:Home", "label:PINNED", "row:b.html", "separator",
                                        "button:New tab (Ctrl+T)", "row:a.html"}));
    EXPECT_EQ(footerTips(view), (std::vector<std::string>{"Home (Alt+1)", "New Space"}));

    window->setPinned(b, false);
    window->tabsView().rebuild();
    EXPECT_EQ(describe(view),
              (std::vector<std::string>{"label:Home",
                                        "button:New tab (Ctrl+T). Drag a tab above this to pin it.",
                                        "row:a.html", "row:b.html"}))
        << "no pinned tabs: no section, no separator, the hint";

    // Ten Spaces: the strip gets its menu, the footer keys stop after the ninth.
    for (int i = 2; i <= 10; ++i) {
        oblet::Spaces::shared().add("Space " + std::to_string(i), "star.fill");
    }
    window->tabsView().rebuild();
    const auto tips = footerTips(view);
    ASSERT_EQ(tips.size(), 11u);
    EXPECT_EQ(tips[8], "Space 9 (Alt+9)");
    EXPECT_EQ(tips[9], "Space 10");
    setLayout(*window, "top");
    EXPECT_EQ(describe(view).front(), "menu");
}

// The window manager draws the title bar and its buttons: the strip, the sidebar and the
// toolbar start within an ordinary padding of the window's edge, keeping no room for
// window buttons of their own.
TEST_F(TabsViewTest, FirstTabFirstRowAndFirstButtonSitNearTheWindowsEdge) {
    constexpr double kPadding = 12;
    auto window = makeWindow();
    restored(*window, "a");
    restored(*window, "b");
    auto& view = window->tabsView();
    Gtk::Widget& root = *window->get_child();
    // Measures from the window's child rather than from the window, so a title bar or a shadow
    // around it doesn't count.
    auto origin = [&](Gtk::Widget& widget) {
        graphene_rect_t bounds{};
        EXPECT_TRUE(gtk_widget_compute_bounds(widget.gobj(), root.gobj(), &bounds));
        return bounds.origin;
    };
    // Hidden children take no room, so the first visible one is what stands at the edge.
    auto firstShown = [](Gtk::Widget& box) {
        Gtk::Widget* child = box.get_first_child();
        while (child && !child->get_visible()) {
            child = child->get_next_sibling();
        }
        return child;
    };

    struct Case {
        const char* layout;
        bool sidebarHidden;
        // A function rather than a number, because the position exists only once the case's layout
        // has been applied and its items laid out.
        std::function<double()> gap; // from the edge the reserve was kept at
    };
    const Case cases[] = {
        {"top", false, [&] { return origin(*view.items().front()).x; }},
        {"sidebar", false, [&] { return origin(*view.items().front()).y; }},
        {"sidebar", true,
         [&] { return origin(*firstShown(*window->moreButton().get_parent())).x; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.layout) + (c.sidebarHidden ? ", sidebar hidden" : ""));
        // Stored before setLayout, so that one applyLayout takes in both preferences.
        oblet::Prefs::shared().d().set(oblet::Prefs::kSidebarHidden, c.sidebarHidden);
        setLayout(*window, c.layout);
        window->tabsView().rebuild();
        // The rebuild after setLayout can bring new widgets, whose bounds mean nothing until they
        // have been laid out again.
        ASSERT_TRUE(waitForFrames(GTK_WIDGET(window->gobj())));
        const double gap = c.gap();
        EXPECT_GE(gap, 0);
        EXPECT_LE(gap, kPadding);
    }
    // TearDown resets the layout and the Spaces but not this key, so it is removed here.
    oblet::Prefs::shared().d().remove(oblet::Prefs::kSidebarHidden);
}

TEST_F(TabsViewTest, PrivateWindowShowsNoSpaces) {
    // A normal window with a single Space has no Space menu either; the second Space makes its
    // absence here tell something.
    oblet::Spaces::shared().add("Work", "briefcase.fill");
    auto window = makeWindow(Profile::privateProfile());
    // A private window has a Space of its own, so the tab is put there and not in the default
    // "home".
    restored(*window, "a", window->space());
    window->tabsView().rebuild();
    auto& view = window->tabsView();
    EXPECT_EQ(describe(view), (std::vector<std::string>{"row:a.html", "button:New tab (Ctrl+T)"}));
    setLayout(*window, "sidebar");
    EXPECT_EQ(describe(view),
              (std::vector<std::string>{"button:New tab (Ctrl+T). Drag a tab above this to pin it.",
                                        "row:a.html"}));
    // Not even "New Space" is offered.
    EXPECT_TRUE(footerTips(view).empty());
}

TEST_F(TabsViewTest, RowsAreReusedWhileTheirLayoutFitsAndReplacedWhenItChanges) {
    auto window = makeWindow();
    auto a = restored(*window, "a");
    auto& view = window->tabsView();
    view.rebuild();
    // The row's address serves as its identity: an equal pointer after the next rebuild means that
    // the widget was kept.
    TabRow* row = view.rowOf(*a);
    ASSERT_NE(row, nullptr);
    view.rebuild();
    EXPECT_EQ(view.rowOf(*a), row) << "the same row";
    setLayout(*window, "sidebar");
    // Asked for again, since changing the layout may destroy the row held from before.
    TabRow* sideRow = view.rowOf(*a);
    ASSERT_NE(sideRow, nullptr);
    EXPECT_TRUE(sideRow->vertical());
    EXPECT_FALSE(sideRow->compact());
    setLayout(*window, "top");
    a->pinned = true;
    a->pinnedURL = server.url("/a.html");
    view.rebuild();
    ASSERT_NE(view.rowOf(*a), nullptr);
    EXPECT_TRUE(view.rowOf(*a)->compact()) << "a pinned row of the strip is made anew, compact";
}

TEST_F(TabsViewTest, ManyRequestsWithinOneTurnGiveOneRebuild) {
    auto window = makeWindow();
    restored(*window, "a");
    auto& view = window->tabsView();
    // Lets rebuilds queued by opening the window and adding the tab run out, so that they aren't
    // counted below.
    runFor(std::chrono::milliseconds(100));
    const int before = view.rebuilds();
    for (int i = 0; i < 10; ++i) {
        view.setNeedsRebuild();
    }
    // The requests only queue a rebuild; it runs once the main loop turns, which runUntil lets it
    // do.
    ASSERT_TRUE(runUntil([&] { return view.rebuilds() > before; }));
    runFor(std::chrono::milliseconds(100)); // room for any further rebuild to show
    EXPECT_EQ(view.rebuilds(), before + 1);
    view.setNeedsRebuild();
    view.rebuild(); // runs now and takes the queued one's place
    runFor(std::chrono::milliseconds(100));
    // One for the ten requests and one for the direct call. A queued rebuild that still ran would
    // make it three.
    EXPECT_EQ(view.rebuilds(), before + 2);
}

TEST_F(TabsViewTest, DebugVariableLogsEachArrangement) {
    auto window = makeWindow();
    restored(*window, "a");
    // Waits out the window's first rebuilds, so the captured output belongs to the one started
    // below.
    runFor(std::chrono::milliseconds(200));
    testing::internal::CaptureStderr();
    window->tabsView().rebuild();
    EXPECT_TRUE(waitForFrames(GTK_WIDGET(window->gobj())));
    EXPECT_EQ(testing::internal::GetCapturedStderr().find("tabs: view"), std::string::npos)
        << "quiet without the variable";
    // Set while the window is already open and has been arranged without it, so a value remembered
    // from an earlier arrangement would fail this test.
    g_setenv("ZEZEZIR_DEBUG_TABS", "", TRUE);
    testing::internal::CaptureStderr();
    window->tabsView().rebuild();
    EXPECT_TRUE(waitForFrames(GTK_WIDGET(window->gobj())));
    const std::string logged = testing::internal::GetCapturedStderr();
    // Unset before the assertions, so a failure can't leave the logging on for later tests.
    g_unsetenv("ZEZEZIR_DEBUG_TABS");
    const auto line = logged.find("tabs: view (");
    ASSERT_NE(line, std::string::npos) << logged;
    // Cuts out the one logged line, so the parts must all stand in it and can't be gathered from
    // several arrangements.
    const std::string text = logged.substr(line, logged.find('\n', line) - line);
    // "first (0, 6, " is the first row's origin: the strip starts at x 0 and its rows at y 6, as
    // in the layout's own tests.
    for (const char* part :
         {" scroll (", " clip (", " bounds (", " rows (", " first (0, 6, ", " flipped true"}) {
        EXPECT_NE(text.find(part), std::string::npos) << part << " in " << text;
    }
}

TEST_F(TabsViewTest, RowsShowSleepLoadingSoundAndSelection) {
    auto window = makeWindow();
    auto a = window->newTab(server.url("/a.html"));
    ASSERT_TRUE(waitForTitle(a, "Page a"));
    auto b = restored(*window, "b");
    window->tabsView().rebuild();
    auto& view = window->tabsView();
    TabRow* rowA = view.rowOf(*a);
    TabRow* rowB = view.rowOf(*b);
    ASSERT_TRUE(rowA && rowB);
    EXPECT_EQ(rowA->look().background, zezezir::TabRowLook::Background::Selected);
    // A tooltip is the title and the address on two lines; a sleeping tab has "Asleep · " in
    // front, and its row is dimmed as well.
    EXPECT_EQ(rowA->look().tooltip, "Page a\n" + server.url("/a.html"));
    EXPECT_EQ(rowB->look().tooltip, "Asleep · Page b\n" + server.url("/b.html"));
    EXPECT_DOUBLE_EQ(rowB->get_opacity(), 0.6);

    // Filled by hand instead of playing a sound. Nothing announces such a change, so the row is
    // told to update.
    a->playingFrames.insert("main");
    rowA->update();
    EXPECT_TRUE(rowA->look().showSpeaker);
    a->playingFrames.clear();

    server.setRoute("/slow.html", loadingPage());
    // The page never finishes, so the spinner stays on and polling can't miss it. The row is
    // looked up on every try, as a rebuild may replace it.
    window->load(server.url("/slow.html"), a);
    EXPECT_TRUE(runUntil([&] { return view.rowOf(*a)->look().showSpinner; }))
        << "the page's loading reaches its row";
    webkit_web_view_stop_loading(a->web().view());

    window->selectTab(b);
    // The tab that lost the selection falls back to the strip's ordinary background.
    EXPECT_EQ(view.rowOf(*a)->look().background, zezezir::TabRowLook::Background::Strip);
    EXPECT_EQ(window->tabCountButton().get_tooltip_text(), "2 tabs · show all (Shift+Ctrl+\\)");
}

TEST_F(TabsViewTest, ARowShowsItsSitesFaviconOnceStored) {
    auto window = makeWindow();
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 16, 16);
    gdk_pixbuf_fill(pixbuf, 0x20a040ff);
    gchar* buffer = nullptr;
    gsize size = 0;
    // The icon is drawn and encoded in memory, so the test needs no image file.
    ASSERT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr));
    // The length is passed because PNG data holds zero bytes, at which a plain C string would end.
    // The string has its own copy, so the buffer can be freed next.
    server.setRoute("/icon.png", Route::text(std::string(buffer, size), "image/png"));
    g_free(buffer);
    g_object_unref(pixbuf);
    server.setRoute(
        "/iconic.html",
        Route::text("<title>Iconic</title><link rel=icon href=/icon.png>", "text/html"));
    // Icons are stored per host and all tests use the same one, so an icon left from before would
    // spoil the letter check.
    zezezir::Favicons::shared().clear();
    // This page names no icon. Its row can get one only through the other tab, which shares its
    // host.
    auto other = window->newTab(server.url("/a.html"));
    ASSERT_TRUE(waitForTitle(other, "Page a"));
    window->tabsView().rebuild();
    GdkPaintable* letter = window->tabsView().rowOf(*other)->shownIcon();
    EXPECT_FALSE(GDK_IS_TEXTURE(letter)) << "a letter icon first";
    auto tab = window->newTab(server.url("/iconic.html"));
    ASSERT_TRUE(waitForTitle(tab, "Iconic"));
    EXPECT_TRUE(runUntil([&] {
        return GDK_IS_TEXTURE(window->tabsView().rowOf(*other)->shownIcon());
    })) << "every row of the host follows the new favicon";
    // Both rows hold the very same paintable, not two decoded copies.
    EXPECT_EQ(window->tabsView().rowOf(*tab)->shownIcon(),
              window->tabsView().rowOf(*other)->shownIcon());
    // A home-page tile of the host shows the stored file.
    ASSERT_TRUE(oblet::Bookmarks::shared().toggle(server.url("/a.html"), "Bookmarked").ok());
    auto file = oblet::AtomicFile::read(zezezir::Favicons::shared().fileOf("127.0.0.1"));
    // The rows can show the icon before its file is on disk, so reading is repeated until it
    // succeeds.
    ASSERT_TRUE(runUntil([&] {
        file = oblet::AtomicFile::read(zezezir::Favicons::shared().fileOf("127.0.0.1"));
        return file.has_value();
    }));
    // Encodes the bytes as stored, so the home page must embed exactly that file.
    gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(file->data()), file->size());
    EXPECT_NE(
        zezezir::HomePage::homeHTML(false).find(std::string("data:image/png;base64,") + encoded),
        std::string::npos);
    g_free(encoded);
    ASSERT_TRUE(oblet::Bookmarks::shared().toggle(server.url("/a.html"), "Bookmarked").ok());
    zezezir::Favicons::shared().clear();
    window->tabsView().rebuild();
    EXPECT_FALSE(GDK_IS_TEXTURE(window->tabsView().rowOf(*other)->shownIcon()))
        << "cleared: back to the letter";
}

TEST_F(TabsViewTest, PressSelectsAndMiddleClickCloses) {
    // Presses go through the X server, so without XTest there is nothing to send them with.
    if (!RealInput::available()) {
        GTEST_SKIP() << skipOutsideCi("needs XTest");
    }
    auto [window, a, b, c] = threeTabsOnScreen();
    c->pinned = true;
    // Pinned at a page other than its own /c.html, so that going back to the pinned page can be
    // told from staying put.
    c->pinnedURL = server.url("/d.html");
    window->selectTab(a);
    window->tabsView().rebuild();
    ASSERT_TRUE(waitForFrames(GTK_WIDGET(window->gobj())));
    SnapshotOnFailure snapshot(GTK_WIDGET(window->gobj()), "TabsViewClicks");
    auto& view = window->tabsView();

    ASSERT_TRUE(RealInput::click(GTK_WIDGET(view.rowOf(*b)->gobj()), 40, 14));
    // Checked without waiting: the selection has to be made by the time the click returns.
    EXPECT_EQ(window->current(), b) << "a press selects";

    // The last argument is the mouse button, 2 being the middle one.
    ASSERT_TRUE(RealInput::click(GTK_WIDGET(view.rowOf(*a)->gobj()), 40, 14, 2));
    EXPECT_TRUE(runUntil([&] { return window->tabs().size() == 2; })) << "a middle click closes";
    EXPECT_EQ(window->tabs(), (std::vector<TabRef>{b, c}));

    // Closing a tab lays the strip out again, so the next press waits for the new positions.
    ASSERT_TRUE(waitForFrames(GTK_WIDGET(window->gobj())));
    ASSERT_TRUE(RealInput::click(GTK_WIDGET(view.rowOf(*c)->gobj()), 20, 14, 2));
    EXPECT_EQ(window->tabs().size(), 2u) << "a pinned tab stays";
    // A middle click on a pinned tab drops its web view and puts it to sleep instead of removing
    // it.
    EXPECT_TRUE(c->asleep);
    EXPECT_FALSE(c->hasWebView());
    EXPECT_EQ(c->url(), server.url("/d.html")) << "back at its pinned page";
}

TEST_F(TabsViewTest, DraggingARowReordersTheTabs) {
    if (!RealInput::available()) {
        GTEST_SKIP() << skipOutsideCi("needs XTest");
    }
    auto [window, a, b, c] = threeTabsOnScreen();
    SnapshotOnFailure snapshot(GTK_WIDGET(window->gobj()), "TabsViewDrag");
    auto& view = window->tabsView();
    GtkWidget* from = GTK_WIDGET(view.rowOf(*a)->gobj());
    GtkWidget* last = GTK_WIDGET(view.rowOf(*c)->gobj());
    std::optional<zezezir::TabsLayout::Rect> line;
    // Ten short of the last row's right edge is well past its middle, so the insertion index is
    // the one after it. The callback runs while the tab hovers, before the drop hides the line.
    ASSERT_TRUE(RealInput::drag(from, 40, 14, last, gtk_widget_get_width(last) - 10, 14,
                                [&] { line = view.dropLineFrame(); }));
    EXPECT_TRUE(line) << "the drop line shows while the tab hovers";
    EXPECT_TRUE(runUntil([&] {
        // The dragged tab leaves its old place before it is put in: {a, b, c} becomes {b, c, a}.
        return window->tabs() == std::vector<TabRef>{b, c, a};
    })) << "dropped after the last row";
    EXPECT_FALSE(view.dropLineFrame()) << "and hides after the drop";
}

TEST_F(TabsViewTest, DraggingARowAboveNewTabPinsItAndBelowUnpinsIt) {
    if (!RealInput::available()) {
        GTEST_SKIP() << skipOutsideCi("needs XTest");
    }
    auto [window, a, b, c] = threeTabsOnScreen();
    setLayout(*window, "sidebar");
    SnapshotOnFailure snapshot(GTK_WIDGET(window->gobj()), "TabsViewPinDrag");
    auto& view = window->tabsView();
    GtkWidget* newTab = GTK_WIDGET(view.newTabButton()->gobj());
    // 3 below the button's top edge is above its middle, which is the pin zone.
    ASSERT_TRUE(RealInput::drag(GTK_WIDGET(view.rowOf(*c)->gobj()), 60, 15, newTab, 60, 3));
    EXPECT_TRUE(runUntil([&] { return c->pinned; })) << "dropped above the button's middle";
    // Pinning takes the tab's present address as its pinned page.
    EXPECT_EQ(c->pinnedURL, server.url("/c.html"));
    EXPECT_TRUE(runUntil([&] { return window->visibleTabs().front() == c; }));

    // The pinned section has pushed the rows and the button down, so both are looked up and
    // measured afresh.
    ASSERT_TRUE(waitForFrames(GTK_WIDGET(window->gobj())));
    newTab = GTK_WIDGET(view.newTabButton()->gobj());
    // 3 above the bottom edge is below the middle, so the same row dropped on the same button is
    // now unpinned.
    ASSERT_TRUE(RealInput::drag(GTK_WIDGET(view.rowOf(*c)->gobj()), 60, 15, newTab, 60,
                                gtk_widget_get_height(newTab) - 3));
    EXPECT_TRUE(runUntil([&] { return !c->pinned; })) << "below it: unpinned";
    EXPECT_EQ(c->pinnedURL, std::nullopt);
}

TEST_F(TabsViewTest, AnotherWindowsTabIsRefusedWithoutALine) {
    if (!RealInput::available()) {
        GTEST_SKIP() << skipOutsideCi("needs XTest");
    }
    auto [window, a, b, c] = threeTabsOnScreen();
    // A small window on top of the first one's left side.
    auto other = std::make_unique<BrowserWindow>();
    // At 500 wide it leaves the strip uncovered at x 900, where the drag ends.
    other->set_default_size(500, 300);
    other->present();
    // Has the same address as the first window's c, so only the tab itself can tell them apart.
    auto stranger = restored(*other, "c");
    other->tabsView().rebuild();
    ASSERT_TRUE(waitForFrames(GTK_WIDGET(other->gobj())));
    auto& view = window->tabsView();
    // Starts with a value, so the check below passes only if the callback ran and found no line.
    std::optional<zezezir::TabsLayout::Rect> line{{0, 0, 1, 1}};
    ASSERT_TRUE(RealInput::drag(GTK_WIDGET(other->tabsView().rowOf(*stranger)->gobj()), 40, 14,
                                GTK_WIDGET(view.gobj()), 900, 18,
                                [&] { line = view.dropLineFrame(); }));
    EXPECT_FALSE(line) << "no line for a tab this window doesn't show";
    // A refused drop gives no event to wait for, so a late move gets some time to show.
    runFor(std::chrono::milliseconds(200));
    EXPECT_EQ(window->tabs(), (std::vector<TabRef>{a, b, c}));
    EXPECT_EQ(other->tabs(), std::vector<TabRef>{stranger});
}

TEST_F(TabsViewTest, SnapshotsOfAStripOfTwelveAndASidebarOfThreeSpaces) {
    auto window = makeWindow();
    std::vector<TabRef> tabs;
    for (const char* name : {"a", "b"}) {
        auto tab = window->newTab(server.url(std::string("/") + name + ".html"));
        ASSERT_TRUE(waitForTitle(tab, std::string("Page ") + name));
        // Two pinned, one playing, seven asleep, one loading and the new tab at the end make the
        // 12 counted below.
        window->setPinned(tab, true);
    }
    auto playing = window->newTab(server.url("/c.html"));
    ASSERT_TRUE(waitForTitle(playing, "Page c"));
    for (int i = 0; i < 7; ++i) {
        // These addresses are never fetched, because restored tabs stay asleep.
        tabs.push_back(window->addRestoredTab("https://site" + std::to_string(i) + ".test/",
                                              "Sleeping page " + std::to_string(i), "home"));
    }
    server.setRoute("/slow.html", loadingPage());
    auto loading = window->newTab(server.url("/slow.html"));
    window->newTabAction();
    playing->playingFrames.insert("main");
    window->tabsView().rebuild();
    // The row may not exist yet on the first tries, hence the null check. The picture is taken
    // once the spinner shows.
    ASSERT_TRUE(runUntil([&] {
        TabRow* row = window->tabsView().rowOf(*loading);
        return row && row->look().showSpinner;
    }));
    ASSERT_TRUE(waitForFrames(GTK_WIDGET(window->gobj())));
    EXPECT_EQ(window->visibleTabs().size(), 12u);
    EXPECT_EQ(describe(window->tabsView())[0], "pinned");
    // The pictures are written out to be looked at; nothing here compares them with stored ones.
    savePng(snapshotWidget(GTK_WIDGET(window->gobj())), snapshotDir() / "tabs-strip-12.png");

    // The new Space is kept for its id, which tells below that the switch has arrived.
    auto work = oblet::Spaces::shared().add("Work", "briefcase.fill");
    oblet::Spaces::shared().add("Reading", "book.fill");
    setLayout(*window, "sidebar");
    EXPECT_EQ(
        footerTips(window->tabsView()),
        (std::vector<std::string>{"Home (Alt+1)", "Work (Alt+2)", "Reading (Alt+3)", "New Space"}));
    savePng(snapshotWidget(GTK_WIDGET(window->gobj())), snapshotDir() / "tabs-sidebar-spaces.png");
    webkit_web_view_stop_loading(loading->web().view());

    // Remembered before leaving, to check at the end that a Space brings back its own last tab.
    const TabRef shownAtHome = window->current();
    // The footer's second button: the second Space.
    GtkWidget* workButton = gtk_widget_get_next_sibling(
        gtk_widget_get_first_child(GTK_WIDGET(window->tabsView().footer().gobj())));
    ASSERT_TRUE(workButton);
    // Clicked now: a button's own activation clicks it from a timer a quarter of a second
    // later, and a rebuild of the view meanwhile would take that button away.
    g_signal_emit_by_name(workButton, "clicked");
    ASSERT_TRUE(runUntil([&] { return window->space() == work.id; }));
    ASSERT_EQ(window->visibleTabs().size(), 1u) << "an empty Space gets a home-page tab";
    // The window's Space changes before the view has been rebuilt, so the label is polled for.
    EXPECT_TRUE(runUntil([&] { return describe(window->tabsView())[0] == "label:Work"; }))
        << testing::PrintToString(describe(window->tabsView()));
    window->switchSpace("home");
    EXPECT_EQ(window->current(), shownAtHome) << "back to the tab last shown there";
}

} // namespace
