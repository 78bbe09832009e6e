// What the user opens from a page's own menu (a link, an image, a frame, media) opens in a
// new tab, chosen by mouse or by keys, and is never taken for the page's pop-up; a pop-up
// the page opens by itself still asks. Pages opened by a link, a pop-up or the menu live
// under their own rules and Boosts.
#include "ObletCore/base/AtomicFile.h"
#include "ObletCore/library/Boosts.h"
#include "ObletCore/library/Prefs.h"
#include "ZezezIR/adblock/AdBlock.h"
#include "ZezezIR/boosts/BoostInjector.h"
#include "ZezezIR/profile/Profile.h"
#include "ZezezIR/window/BrowserWebView.h"
#include "ZezezIR/window/BrowserWindow.h"
#include "tests/ZezezIR/BrowserTestSupport.h"
#include "tests/support/CaseName.h"
#include "tests/support/HtmlPage.h"
#include "tests/support/PageImage.h"
#include "tests/support/SkipOutsideCi.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/gui/GuiTest.h"
#include "tests/support/gui/RealInput.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <string_view>

namespace zezezir {
namespace {

using namespace oblet::test;
using TabRef = std::shared_ptr<Tab>;

// Where each element lies on the page, in a band of its own, clear of the menu's top-left
// corner: WebKit may show its menu there, and a menu opened under the pointer takes the
// right button's release.
constexpr double kLinkY = 320, kBlankLinkY = 390, kImageY = 460, kFrameY = 530, kVideoY = 600,
                 kAudioY = 670;

struct Opening {
    const char* name;
    double y;         // where on the page the menu is opened
    std::string item; // the item chosen, as the menu shows it
    const char* path; // what the new tab loads
};

std::ostream& operator<<(std::ostream& out, const Opening& opening) {
    return out << opening.name;
}

const Opening kOpenings[] = {
    {"a link in a new tab", kLinkY, BrowserWebView::kNewTabTitle, "/target.html"},
    // WebKit's Open Link opens a link that targets a new window in one.
    {"a link that targets a new window", kBlankLinkY, "Open Link", "/blank.html"},
    {"an image in a new tab", kImageY, BrowserWebView::kImageTitle, "/picture.svg"},
    {"a frame in a new tab", kFrameY, BrowserWebView::kFrameTitle, "/frame.html"},
    {"a video in a new tab", kVideoY, BrowserWebView::kVideoTitle, "/clip.webm"},
    // Near the top of the audio's band: its controls, in the middle, have a menu of their own.
    {"audio in a new tab", kAudioY - 22, BrowserWebView::kAudioTitle, "/sound.ogg"},
};

// A menu item's text as GTK shows it, mnemonic marks taken out.
std::string shownText(GtkWidget* button) {
    gchar* text = nullptr;
    g_object_get(button, "text", &text, nullptr);
    std::string shown;
    for (const char* c = text ? text : ""; *c; ++c) {
        if (*c != '_') {
            shown += *c;
        }
    }
    g_free(text);
    return shown;
}

// The menu page in a window, and a hand that opens its menu and chooses from it.
class PageMenuPage : public ::testing::Test {
protected:
    void SetUp() override {
        if (!RealInput::ready()) {
            return;
        }
        openContentRuleGate();
        // Media a page can play here, so its menu offers to open it.
        const auto ffmpeg = [&](const std::string& args, const char* name) {
            const std::string command =
                "ffmpeg -v error -y " + args + " '" + (media.path() / name).string() + "'";
            return std::system(command.c_str()) == 0;
        };
        ASSERT_TRUE(
            ffmpeg("-f lavfi -i color=c=blue:s=160x90:d=2 -c:v libvpx -f webm", "clip.webm"));
        ASSERT_TRUE(
            ffmpeg("-f lavfi -i sine=frequency=440:duration=2 -c:a libopus -f ogg", "sound.ogg"));
        Route clip = Route::file(media.path() / "clip.webm");
        clip.contentType = "video/webm";
        server.setRoute("/clip.webm", clip);
        Route sound = Route::file(media.path() / "sound.ogg");
        sound.contentType = "audio/ogg";
        server.setRoute("/sound.ogg", sound);
        server.setRoute("/picture.svg",
                        Route::text("<svg xmlns='http://www.w3.org/2000/svg' width='200' "
                                    "height='60'><rect width='200' height='60' fill='#26a'/></svg>",
                                    "image/svg+xml"));
        for (const char* name : {"target", "blank", "frame", "popup"}) {
            server.setRoute(std::string("/") + name + ".html",
                            Route::text(htmlPage(name), "text/html"));
        }
        const auto band = [](double y) {
            return "position:absolute;left:0;top:" + std::to_string(int(y) - 30) +
                   "px;width:300px;height:60px;display:block;border:0;";
        };
        server.setRoute(
            "/menu.html",
            Route::text(htmlPage("Menu", "<a href='/target.html' style='" + band(kLinkY) +
                                             "background:#ddd'>link</a>"
                                             "<a href='/blank.html' target='_blank' style='" +
                                             band(kBlankLinkY) +
                                             "background:#dda'>new window</a>"
                                             "<img src='/picture.svg' style='" +
                                             band(kImageY) + "'><iframe src='/frame.html' style='" +
                                             band(kFrameY) +
                                             "'></iframe><video src='/clip.webm' style='" +
                                             band(kVideoY) +
                                             "'></video><audio src='/sound.ogg' controls style='" +
                                             band(kAudioY) + "'></audio>"),
                        "text/html"));
        browser = std::make_unique<BrowserWindow>(Profile::normal());
        browser->set_default_size(900, 900);
        browser->present();
        page = browser->newTab(server.url("/menu.html"));
        ASSERT_TRUE(waitForTitle(page, "Menu"));
        // The media have loaded enough to be known as media.
        ASSERT_TRUE(runUntil([&] {
            return evaluate(page->web().view(),
                            "document.querySelector('video').readyState >= 1 && "
                            "document.querySelector('audio').readyState >= 1") == "true";
        }));
        ASSERT_TRUE(waitForFrames(page->web().widget()));
    }

    void TearDown() override { browser.reset(); }

    // The page's menu while it is up; nullptr otherwise.
    GtkWidget* shownMenu() {
        return findWidget(GTK_WIDGET(browser->gobj()), [](GtkWidget* w) {
            return GTK_IS_POPOVER_MENU(w) && gtk_widget_get_mapped(w);
        });
    }

    // The item of the shown menu with that text; nullptr when there is none.
    GtkWidget* menuItem(const std::string& text) {
        GtkWidget* menu = shownMenu();
        return menu ? findWidget(menu,
                                 [&](GtkWidget* w) {
                                     return std::string_view(G_OBJECT_TYPE_NAME(w)) ==
                                                "GtkModelButton" &&
                                            gtk_widget_get_mapped(w) && shownText(w) == text;
                                 })
                    : nullptr;
    }

    // Right-clicks the page at `y` as a hand does that lets the button go once the menu is
    // up, over the menu: true once the menu shows the item `text` (`item`).
    bool openMenu(double y, const std::string& text, GtkWidget*& item) {
        GtkWidget* view = page->web().widget();
        return RealInput::hover(view, 100, y) &&
               RealInput::clickHolding(view, 100, y, 3, [&] { return shownMenu() != nullptr; }) &&
               runUntil([&] { return (item = menuItem(text)) != nullptr; });
    }

    // Clicks the shown menu's item, once the pointer is on it, and waits until the menu has
    // gone: a click that reached the item ran it before the menu went.
    ::testing::AssertionResult clickItem(GtkWidget* item) {
        bool clicked = false;
        const gulong watch = g_signal_connect_swapped(
            item, "clicked", G_CALLBACK(+[](bool* clicked) { *clicked = true; }), &clicked);
        GObject* kept = G_OBJECT(g_object_ref(item));
        const bool sent = RealInput::click(item, 30, gtk_widget_get_height(item) / 2.0);
        const bool gone = sent && runUntil([&] { return shownMenu() == nullptr; });
        g_signal_handler_disconnect(kept, watch);
        g_object_unref(kept);
        if (!gone) {
            return ::testing::AssertionFailure() << "the click never reached the menu";
        }
        return clicked ? ::testing::AssertionSuccess()
                       : ::testing::AssertionFailure() << "the menu went and its item did nothing";
    }

    // Moves the pointer onto the shown menu's first item and down over each item to `item`,
    // as a hand comes to it, and clicks it there.
    ::testing::AssertionResult chooseByMouse(GtkWidget* item) {
        GtkWidget* menu = shownMenu();
        if (!menu || !waitForFrames(menu)) {
            return ::testing::AssertionFailure() << "no menu is shown";
        }
        for (GtkWidget* on = gtk_widget_get_first_child(gtk_widget_get_parent(item)); on;
             on = gtk_widget_get_next_sibling(on)) {
            // An item that can't be chosen (a frame's Back) never shows as hovered.
            if (std::string_view(G_OBJECT_TYPE_NAME(on)) == "GtkModelButton" &&
                gtk_widget_is_sensitive(on) &&
                !RealInput::hover(on, 30, gtk_widget_get_height(on) / 2.0)) {
                return ::testing::AssertionFailure() << "the pointer never came onto the menu";
            }
            if (on == item) {
                return clickItem(item);
            }
        }
        return ::testing::AssertionFailure() << "the item is not in the shown menu";
    }

    // Moves through the shown menu with Down to the item `text` and presses Return on it.
    ::testing::AssertionResult chooseByKeys(const std::string& text) {
        GtkWidget* item = menuItem(text);
        // Down moves through the items; one press per item at most reaches it.
        for (int presses = 0; item && !gtk_widget_is_focus(item) && presses < 20; ++presses) {
            if (!RealInput::press(XK_Down)) {
                return ::testing::AssertionFailure() << "no key reached the menu";
            }
            item = menuItem(text);
        }
        if (!item || !gtk_widget_is_focus(item)) {
            return ::testing::AssertionFailure() << "Down never reached \"" << text << "\"";
        }
        return RealInput::press(XK_Return) ? ::testing::AssertionSuccess()
                                           : ::testing::AssertionFailure() << "Return not sent";
    }

    // The message a question sheet shows.
    static std::string messageOf(GtkMessageDialog* sheet) {
        gchar* text = nullptr;
        g_object_get(sheet, "text", &text, nullptr);
        std::string message = text ? text : "";
        g_free(text);
        return message;
    }

    // Closes the sheet, as its close button would, and waits until it has gone.
    static bool dismiss(GtkMessageDialog* sheet) {
        gtk_window_close(GTK_WINDOW(sheet));
        return runUntil([] { return openMessageDialog() == nullptr; });
    }

    // The tabs that were not there before.
    std::vector<TabRef> newTabs(const std::vector<TabRef>& before) {
        std::vector<TabRef> added;
        for (const auto& tab : browser->tabs()) {
            if (std::ranges::count(before, tab) == 0) {
                added.push_back(tab);
            }
        }
        return added;
    }

    TempDir media{"zezezir-page-menu"};
    TestHttpServer server;
    std::unique_ptr<BrowserWindow> browser;
    TabRef page;
};

class PageMenuOpensTest : public PageMenuPage, public ::testing::WithParamInterface<Opening> {};

enum class Hand { mouse, keys };

TEST_P(PageMenuOpensTest, OpensInANewTabWithoutAsking) {
    const Opening& opening = GetParam();
    if (!page) {
        return; // no real input here
    }
    GtkWidget* view = page->web().widget();
    for (const Hand hand : {Hand::mouse, Hand::keys}) {
        SCOPED_TRACE(hand == Hand::mouse ? "chosen by mouse" : "chosen by keys");
        ASSERT_EQ(browser->current(), page);
        server.clearLog();
        const auto before = browser->tabs();
        GtkWidget* item = nullptr;
        ASSERT_TRUE(openMenu(opening.y, opening.item, item))
            << "the menu offers \"" << opening.item << "\"";
        ASSERT_TRUE(waitForFrames(item));
        if (hand == Hand::mouse) {
            ASSERT_TRUE(chooseByMouse(item));
        } else {
            ASSERT_TRUE(chooseByKeys(opening.item));
        }
        // Either comes soon after the choice: a new tab, or the page's pop-up question.
        ASSERT_TRUE(runUntil([&] { return !newTabs(before).empty() || openMessageDialog(); }));
        EXPECT_EQ(openMessageDialog(), nullptr) << "no sheet comes";
        const auto opened = newTabs(before);
        ASSERT_EQ(opened.size(), 1u) << "it opens in a new tab";
        const std::string expected = server.url(opening.path);
        ASSERT_TRUE(runUntil([&] {
            auto web = opened[0]->webIfLoaded();
            return web && opened[0]->url() == expected && !webkit_web_view_is_loading(web->view());
        })) << "the new tab loads "
            << expected;
        EXPECT_FALSE(server.requests(opening.path).empty());
        EXPECT_EQ(browser->current(), opened[0]) << "the new tab comes to the front";
        browser->closeTab(opened[0]);
        browser->selectTab(page);
        ASSERT_TRUE(waitForFrames(view));
    }
}

// A hand's menus one after another: the right button is let go once the menu is up, over
// the menu, and the pointer goes straight to the item and clicks it. Every opening item
// acts, whichever menu came before.
TEST_F(PageMenuOpensTest, SuccessiveMenusChosenByHandEachOpen) {
    if (!page) {
        return; // no real input here
    }
    GtkWidget* view = page->web().widget();
    for (int round = 0; round < 2; ++round) {
        for (const Opening& opening : kOpenings) {
            SCOPED_TRACE(std::string(opening.name) + ", round " + std::to_string(round + 1));
            ASSERT_EQ(browser->current(), page);
            const auto before = browser->tabs();
            GtkWidget* item = nullptr;
            ASSERT_TRUE(openMenu(opening.y, opening.item, item))
                << "the menu offers \"" << opening.item << "\"";
            ASSERT_TRUE(waitForFrames(item));
            ASSERT_TRUE(clickItem(item));
            ASSERT_TRUE(runUntil([&] { return newTabs(before).size() == 1; }));
            for (const auto& opened : newTabs(before)) {
                browser->closeTab(opened);
            }
            browser->selectTab(page);
            ASSERT_TRUE(waitForFrames(view));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryOpeningItem, PageMenuOpensTest, ::testing::ValuesIn(kOpenings),
                         [](const ::testing::TestParamInfo<Opening>& info) {
                             return caseName(info.param.name);
                         });

using PagePopupTest = PageMenuPage;

// A choice from the menu lets through only what it opened: the page's own pop-up, without a
// click, after one was chosen and opened, still asks.
TEST_F(PagePopupTest, APageOpeningAWindowByItselfStillAsks) {
    if (!page) {
        return; // no real input here
    }
    const auto before = browser->tabs();
    GtkWidget* item = nullptr;
    ASSERT_TRUE(openMenu(kLinkY, BrowserWebView::kNewTabTitle, item));
    ASSERT_TRUE(chooseByMouse(item));
    ASSERT_TRUE(runUntil([&] { return newTabs(before).size() == 1; }));
    browser->closeTab(newTabs(before)[0]);
    browser->selectTab(page);

    const auto beforePopup = browser->tabs();
    // The page's own script, with no click of the user's.
    webkit_web_view_evaluate_javascript(page->web().view(),
                                        "setTimeout(function () { window.open('/popup.html'); }, "
                                        "0); 1",
                                        -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    GtkMessageDialog* sheet = nullptr;
    ASSERT_TRUE(runUntil([&] { return (sheet = openMessageDialog()) != nullptr; }))
        << "the pop-up-blocked sheet comes";
    EXPECT_EQ(messageOf(sheet), "Pop-up blocked");
    EXPECT_TRUE(newTabs(beforePopup).empty()) << "no tab opens before the user says so";
    EXPECT_TRUE(server.requests("/popup.html").empty());
    ASSERT_TRUE(dismiss(sheet));
}

// A choice lets no later pop-up through: the frame removed while its menu was up (the choice
// holds the frame's address and opens it), or Open Link on an ordinary link, which opens in
// place. The page's own window.open afterwards, to any address or to the link's, still asks.
TEST_F(PagePopupTest, AChoiceWhoseWindowNeverCameLetsNoLaterPopUpThrough) {
    if (!page) {
        return; // no real input here
    }
    struct Row {
        const char* name;
        double y;
        std::string item;
        const char* meanwhile; // the page's script while the menu is up
        const char* popup;     // what the page opens afterwards
        const char* opens;     // what the choice opens in a new tab; none: nothing
    };
    const Row rows[] = {
        {"a frame removed while its menu was up", kFrameY, BrowserWebView::kFrameTitle,
         "document.querySelector('iframe').remove(); 1", "/popup.html", "/frame.html"},
        {"a link opened in place", kLinkY, "Open Link", "1", "/target.html", nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(waitForTitle(page, "Menu"));
        ASSERT_TRUE(waitForFrames(page->web().widget()));
        const auto before = browser->tabs();
        GtkWidget* item = nullptr;
        ASSERT_TRUE(openMenu(row.y, row.item, item)) << "the menu offers \"" << row.item << "\"";
        evaluate(page->web().view(), row.meanwhile);
        ASSERT_TRUE(chooseByKeys(row.item));
        ASSERT_TRUE(runUntil([&] { return shownMenu() == nullptr; }));
        if (row.opens) {
            ASSERT_TRUE(runUntil([&] {
                const auto opened = newTabs(before);
                return opened.size() == 1 && opened[0]->url() == server.url(row.opens);
            })) << "the choice never opened "
                << row.opens;
            browser->closeTab(newTabs(before)[0]);
            browser->selectTab(page);
        }
        ASSERT_TRUE(waitForFrames(page->web().widget()));
        EXPECT_TRUE(newTabs(before).empty()) << "the choice opened a tab";

        server.clearLog();
        evaluate(page->web().view(), std::string("setTimeout(function () { window.open('") +
                                         row.popup + "'); }, 0); 1");
        GtkMessageDialog* sheet = nullptr;
        ASSERT_TRUE(runUntil([&] {
            return (sheet = openMessageDialog()) != nullptr || !newTabs(before).empty();
        })) << "neither a sheet nor a tab came";
        EXPECT_TRUE(sheet) << "the pop-up opened without asking";
        EXPECT_TRUE(newTabs(before).empty());
        if (sheet) {
            ASSERT_TRUE(dismiss(sheet));
        }
        for (const auto& opened : newTabs(before)) {
            browser->closeTab(opened);
        }
        browser->selectTab(page);
        // Back on the menu page for the next row.
        browser->load(server.url("/menu.html"), page);
    }
}

// A page opening a pop-up just after its menu came up: the question waits until the menu is
// gone, so the keys that choose from the menu never answer it.
TEST_F(PagePopupTest, TheKeysForTheMenuNeverAnswerAPopUpThatCameMeanwhile) {
    if (!page) {
        return; // no real input here
    }
    evaluate(page->web().view(),
             "addEventListener('contextmenu', () => setTimeout(() => { window.open('/popup.html'); "
             "document.title = 'Asked'; }, 0)); 1");
    const auto before = browser->tabs();
    GtkWidget* item = nullptr;
    ASSERT_TRUE(openMenu(kLinkY, BrowserWebView::kNewTabTitle, item));
    // The page has asked for its window by now.
    ASSERT_TRUE(runUntil([&] { return page->title() == "Asked"; }));
    ASSERT_TRUE(waitForFrames(item));
    EXPECT_EQ(openMessageDialog(), nullptr) << "the question came up over the menu";
    ASSERT_TRUE(chooseByKeys(BrowserWebView::kNewTabTitle));
    ASSERT_TRUE(runUntil([&] { return !newTabs(before).empty(); })) << "the link never opened";
    GtkMessageDialog* sheet = nullptr;
    ASSERT_TRUE(runUntil([&] { return (sheet = openMessageDialog()) != nullptr; }))
        << "the page's question never came";
    EXPECT_EQ(messageOf(sheet), "Pop-up blocked");
    const auto opened = newTabs(before);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_TRUE(runUntil([&] { return opened[0]->url() == server.url("/target.html"); }));
    EXPECT_TRUE(server.requests("/popup.html").empty()) << "the pop-up opened unasked";
    ASSERT_TRUE(dismiss(sheet));
}

// A page whose script is busy past the user's frame choice (it waits for a request the
// server holds until the choice was made), then asks for a window on another site: the
// choice opens the frame's address in a new tab in front at once, and the page's window,
// asked for from a tab now behind, is refused as every background tab's pop-up is, without
// a sheet. It never takes the choice.
TEST_F(PagePopupTest, ABusyPagesOwnPopUpNeverTakesTheFrameChoice) {
    if (!page) {
        return; // no real input here
    }
    Route hold = Route::text("held");
    hold.gate = Gate{};
    server.setRoute("/hold", hold);
    const std::string elsewhere =
        "http://localhost:" + std::to_string(server.port()) + "/popup.html";
    // The menu's event reaches the frame's own document, once it is the frame's page.
    ASSERT_TRUE(runUntil([&] {
        return evaluate(page->web().view(),
                        "document.querySelector('iframe').contentDocument.readyState == "
                        "'complete' && document.querySelector('iframe').contentDocument.URL == '" +
                            server.url("/frame.html") + "'") == "true";
    }));
    evaluate(page->web().view(),
             "document.querySelector('iframe').contentWindow.addEventListener('contextmenu', "
             "() => setTimeout(() => { const wait = new XMLHttpRequest(); wait.open('GET', "
             "'/hold', false); wait.send(); document.title = window.open('" +
                 elsewhere + "') ? 'Opened' : 'Refused'; }, 0)); 1");
    server.clearLog();
    const auto before = browser->tabs();
    GtkWidget* item = nullptr;
    ASSERT_TRUE(openMenu(kFrameY, BrowserWebView::kFrameTitle, item));
    ASSERT_TRUE(runUntil([&] { return server.stats("/hold").heldNow == 1; }))
        << "the page never got busy";
    ASSERT_TRUE(chooseByKeys(BrowserWebView::kFrameTitle));
    ASSERT_TRUE(runUntil([&] { return shownMenu() == nullptr; }));
    // The item ran with the key that closed the menu, while the page is still held.
    const auto opened = newTabs(before);
    ASSERT_EQ(opened.size(), 1u) << "the frame's tab waited for the page";
    EXPECT_EQ(browser->current(), opened[0]) << "the frame's tab comes to the front";

    server.openGate("/hold");
    // The page's window was answered by the time its script goes on to name it.
    ASSERT_TRUE(runUntil([&] { return page->title() != "Menu"; }))
        << "the page never asked for its window";
    EXPECT_EQ(page->title(), "Refused");
    EXPECT_EQ(openMessageDialog(), nullptr) << "a background tab's pop-up asked";
    EXPECT_TRUE(server.requests("/popup.html").empty()) << "the page's pop-up opened";
    EXPECT_EQ(newTabs(before), opened) << "another tab came";
    EXPECT_TRUE(runUntil([&] {
        return opened[0]->url() == server.url("/frame.html") &&
               !server.requests("/frame.html").empty();
    })) << "the frame's tab never loaded the frame's address";
}

// Pages opened by a target=_blank link, by a page's window.open after a click and from the
// page menu's Open Link in New Tab, from an opener on 127.0.0.1 to pages on localhost
// (another site on the same server). Each page's blocking, allowance and Boosts are those
// of its own address, wherever its opener is or goes; a pop-up still reaches its opener,
// and a page posts its media messages only as itself.
enum class Kind { Link, WindowOpen, Menu };
enum class Check { AllowedOpener, Boosts, AllowedOpened, Moving, SignIn, Forged, Referer };

struct OpenedRow {
    const char* name;
    Kind kind;
    Check check;
};

std::ostream& operator<<(std::ostream& out, const OpenedRow& row) {
    return out << row.name;
}

const OpenedRow kOpenedRows[] = {
    {"a link from an allowed site blocks the other site's ads", Kind::Link, Check::AllowedOpener},
    {"the menu from an allowed site blocks the other site's ads", Kind::Menu, Check::AllowedOpener},
    {"a link runs only the opened site's own Boost", Kind::Link, Check::Boosts},
    {"window.open runs only the opened site's own Boost", Kind::WindowOpen, Check::Boosts},
    {"the menu runs only the opened site's own Boost", Kind::Menu, Check::Boosts},
    {"window.open from an allowed site blocks the other site's ads", Kind::WindowOpen,
     Check::AllowedOpener},
    {"a link to an allowed site loads its ads", Kind::Link, Check::AllowedOpened},
    {"window.open to an allowed site loads its ads", Kind::WindowOpen, Check::AllowedOpened},
    {"the menu to an allowed site loads its ads", Kind::Menu, Check::AllowedOpened},
    {"a link's rules follow its own address", Kind::Link, Check::Moving},
    {"the menu's rules follow its own address", Kind::Menu, Check::Moving},
    {"window.open's rules follow its own address", Kind::WindowOpen, Check::Moving},
    {"window.open reaches its opener", Kind::WindowOpen, Check::SignIn},
    {"window.open pages forge no messages for each other", Kind::WindowOpen, Check::Forged},
    {"a link's page names its opener as its Referer", Kind::Link, Check::Referer},
};

class OpenedPagesTest : public PageMenuPage, public ::testing::WithParamInterface<OpenedRow> {
protected:
    void SetUp() override {
        if (AdBlock::shared().ready()) {
            GTEST_SKIP() << skipOutsideCi(
                "needs a process whose rules were never compiled (ctest runs it alone)");
        }
        // The ad-host list's rule file, as the filter lists would have written it.
        ASSERT_TRUE(oblet::AtomicFile::write(
            AdBlock::shared().lists().folder() / "adhosts.json",
            R"([{"trigger":{"url-filter":"ad\\.png"},"action":{"type":"block"}}])"));
        PageMenuPage::SetUp();
        if (!page) {
            return;
        }
        server.setRoute("/ad.png", Route::text(pageImagePng(), "image/png"));
        // The opener: a link for the menu, a link that targets a new window and a link that
        // calls window.open on its click instead, each to the address after its "?".
        const auto band = [](double y) {
            return " style='position:absolute;left:0;top:" + std::to_string(int(y) - 30) +
                   "px;width:300px;height:60px;display:block;background:#ddd'";
        };
        server.setRoute(
            "/opener.html",
            Route::text(
                htmlPage("Opener",
                         "<a id=menu" + band(kLinkY) + ">menu</a><a id=blank target=_blank" +
                             band(kBlankLinkY) + ">blank</a><a id=popup" + band(kFrameY) +
                             ">open</a><script>var to = "
                             "location.search.slice(1); menu.href = to; "
                             "blank.href = to; popup.href = to; popup.onclick = function () { "
                             "window.open(to); return false; }; "
                             "addEventListener('message', function (e) { "
                             "document.title = e.data; });</script>"),
                "text/html"));
        // Its title tells whether its ad came or was blocked.
        server.setRoute("/ads.html",
                        Route::text(htmlPage("Ads", "<script>var i = new Image(); i.onload = "
                                                    "function () { document.title = 'Ad shown'; "
                                                    "}; i.onerror = function () { document.title "
                                                    "= 'Ad blocked'; }; i.src = '/ad.png' + "
                                                    "location.search;</script>"),
                                    "text/html"));
        server.setRoute("/plain.html", Route::text(htmlPage("Plain"), "text/html"));
        server.setRoute(
            "/signin.html",
            Route::text(htmlPage("Signing in", "<script>document.title = window.opener ? "
                                               "'Has opener' : 'No opener'; if (window.opener) "
                                               "window.opener.postMessage('Signed in', "
                                               "'*');</script>"),
                        "text/html"));
    }

    void TearDown() override {
        for (const auto& boost : std::vector<oblet::Boost>(oblet::Boosts::shared().all())) {
            oblet::Boosts::shared().remove(boost.id);
        }
        oblet::Prefs::shared().setAllowedSites({});
        PageMenuPage::TearDown();
    }

    std::string at(const std::string& host, const std::string& path) const {
        return "http://" + host + ":" + std::to_string(server.port()) + path;
    }

    // Opens `target` from the opener's page as `kind` does: the new tab, loaded; none when
    // none came.
    TabRef openFrom(const TabRef& opener, Kind kind, const std::string& target) {
        browser->load(at("127.0.0.1", "/opener.html?" + target), opener);
        // Its own site's Boost may add to its title.
        if (!runUntil([&] { return opener->title().starts_with("Opener"); }) ||
            !waitForFrames(opener->web().widget())) {
            ADD_FAILURE() << "the opener shows " << opener->title();
            return nullptr;
        }
        page = opener; // the menu's page
        GtkWidget* view = opener->web().widget();
        const auto before = browser->tabs();
        bool acted = false;
        if (kind == Kind::Menu) {
            GtkWidget* item = nullptr;
            acted = openMenu(kLinkY, BrowserWebView::kNewTabTitle, item) && waitForFrames(item) &&
                    clickItem(item);
        } else {
            const double y = kind == Kind::Link ? kBlankLinkY : kFrameY;
            acted = RealInput::hover(view, 100, y) && RealInput::click(view, 100, y);
        }
        if (!acted || !runUntil([&] { return newTabs(before).size() == 1; })) {
            ADD_FAILURE() << (acted ? "no tab opened" : "the opener's element was never chosen");
            return nullptr;
        }
        TabRef opened = newTabs(before)[0];
        if (!loaded(opened, target)) {
            ADD_FAILURE() << "the new tab shows " << opened->url().value_or("nothing") << ", not "
                          << target;
            return nullptr;
        }
        return opened;
    }

    // Turns blocking off on exactly `sites` and waits for the lists that carry them, which
    // pages sharing their opener's manager need.
    static void allowOnly(const std::set<std::string>& sites) {
        oblet::Prefs::shared().setAllowedSites(sites);
        auto done = std::make_shared<bool>(false);
        AdBlock::shared().compile([done] { *done = true; });
        ASSERT_TRUE(runUntil([&] { return *done; })) << "the lists were never compiled";
    }

    // The tab shows `url` and its load has finished.
    static bool loaded(const TabRef& tab, const std::string& url) {
        return runUntil([&] {
            auto web = tab->webIfLoaded();
            return web && tab->url() == url && !webkit_web_view_is_loading(web->view());
        });
    }

    // The ad page's word once its ad came or was blocked.
    static std::string adOf(const TabRef& tab) {
        runUntil([&] { return tab->title() == "Ad shown" || tab->title() == "Ad blocked"; });
        return tab->title();
    }

    // Loads `url` into the tab as the user would, from the address field.
    bool move(const TabRef& tab, const std::string& url) {
        browser->selectTab(tab);
        browser->open(url);
        return loaded(tab, url);
    }
};

TEST_P(OpenedPagesTest, HasItsOwnRulesBoostsAndMessages) {
    if (!page) {
        return; // no real input here
    }
    const OpenedRow& row = GetParam();
    const std::string mark = "?" + caseName(row.name);
    auto opener = browser->newTab(at("127.0.0.1", "/plain.html"));
    ASSERT_TRUE(waitForTitle(opener, "Plain"));
    switch (row.check) {
    case Check::AllowedOpener: {
        ASSERT_NO_FATAL_FAILURE(allowOnly({"127.0.0.1"}));
        auto opened = openFrom(opener, row.kind, at("localhost", "/ads.html" + mark));
        ASSERT_TRUE(opened);
        EXPECT_EQ(adOf(opened), "Ad blocked");
        break;
    }
    case Check::Boosts: {
        for (const char* site : {"127.0.0.1", "localhost"}) {
            auto boost = oblet::Boosts::blank(site);
            boost.js = std::string("document.title += ' [") + site + "]';";
            BoostInjector::save(boost);
        }
        auto opened = openFrom(opener, row.kind, at("localhost", "/plain.html" + mark));
        ASSERT_TRUE(opened);
        // Boosts run at the document's end, before its load finished.
        EXPECT_EQ(evaluate(opened->web().view(), "document.title"), "Plain [localhost]");
        EXPECT_EQ(evaluate(opener->web().view(), "document.title"), "Opener [127.0.0.1]");
        break;
    }
    case Check::AllowedOpened: {
        ASSERT_NO_FATAL_FAILURE(allowOnly({"localhost"}));
        auto opened = openFrom(opener, row.kind, at("localhost", "/ads.html" + mark));
        ASSERT_TRUE(opened);
        EXPECT_EQ(adOf(opened), "Ad shown");
        break;
    }
    case Check::Moving: {
        ASSERT_NO_FATAL_FAILURE(allowOnly({"127.0.0.1"}));
        auto opened = openFrom(opener, row.kind, at("localhost", "/plain.html" + mark));
        ASSERT_TRUE(opened);
        ASSERT_TRUE(move(opened, at("127.0.0.1", "/ads.html" + mark + "a")));
        EXPECT_EQ(adOf(opened), "Ad shown") << "moved onto the allowed site";
        ASSERT_TRUE(move(opener, at("localhost", "/plain.html" + mark)));
        ASSERT_TRUE(move(opened, at("127.0.0.1", "/ads.html" + mark + "b")));
        EXPECT_EQ(adOf(opened), "Ad shown") << "its opener moved to a site that blocks";
        break;
    }
    case Check::SignIn: {
        auto opened = openFrom(opener, row.kind, at("localhost", "/signin.html" + mark));
        ASSERT_TRUE(opened);
        ASSERT_TRUE(runUntil(
            [&] { return opened->title() == "Has opener" || opened->title() == "No opener"; }));
        EXPECT_EQ(opened->title(), "Has opener");
        EXPECT_TRUE(runUntil([&] { return opener->title() == "Signed in"; }));
        break;
    }
    case Check::Referer: {
        auto opened = openFrom(opener, row.kind, at("localhost", "/plain.html" + mark));
        ASSERT_TRUE(opened);
        const auto requests = server.requests("/plain.html");
        ASSERT_FALSE(requests.empty());
        // Another origin: the page's origin only, as a page's own link sends it.
        EXPECT_EQ(requests.back().header("Referer"), at("127.0.0.1", "/"));
        break;
    }
    case Check::Forged: {
        auto opened = openFrom(opener, row.kind, at("localhost", "/plain.html" + mark));
        ASSERT_TRUE(opened);
        // Each page in turn claims to be the other, then says something as itself, by
        // whichever way the app gives its page world.
        const std::pair<TabRef, TabRef> turns[] = {{opener, opened}, {opened, opener}};
        for (std::size_t turn = 0; turn < std::size(turns); ++turn) {
            const auto& [forger, other] = turns[turn];
            const std::string forged = "forged " + std::to_string(turn);
            const std::string own = "own " + std::to_string(turn);
            const auto id = webkit_web_view_get_page_id(other->web().view());
            evaluate(forger->web().view(),
                     "var o = {playing: true, frame: '" + forged +
                         "', main: true, view: " + std::to_string(id) +
                         "}; try { webkit.messageHandlers.oblet.postMessage(o); } catch (e) "
                         "{} var send = window.__obletPost ? function (m) { "
                         "__obletPost(JSON.stringify(m)); } : function (m) { "
                         "webkit.messageHandlers.oblet.postMessage(m); }; send(o); "
                         "send({playing: true, frame: '" +
                         own + "', main: true, view: window.__obletView}); 1");
            // Messages of one page come in the order it sent them.
            ASSERT_TRUE(runUntil([&] { return forger->playingFrames.contains("main " + own); }));
            EXPECT_FALSE(other->playingFrames.contains("main " + forged))
                << "the forged message reached it";
        }
        break;
    }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryKindOfOpenedPage, OpenedPagesTest, ::testing::ValuesIn(kOpenedRows),
                         [](const ::testing::TestParamInfo<OpenedRow>& info) {
                             return caseName(info.param.name);
                         });

} // namespace
} // namespace zezezir
