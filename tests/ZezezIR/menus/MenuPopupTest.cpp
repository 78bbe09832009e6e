// Context menus opened again and again at the same place, through real right-clicks and
// Escape keys: menus kept by their window and reused, and menus made at each opening (the
// tab's, the page's).
#include "ZezezIR/menus/MenuPopup.h"

#include "ObletCore/library/Bookmarks.h"
#include "ObletCore/library/Prefs.h"
#include "ZezezIR/app/Application.h"
#include "ZezezIR/downloads/DownloadManager.h"
#include "ZezezIR/downloads/DownloadRow.h"
#include "ZezezIR/downloads/DownloadsWindow.h"
#include "ZezezIR/library/LibraryWindow.h"
#include "ZezezIR/profile/Profile.h"
#include "ZezezIR/tabs/TabRow.h"
#include "ZezezIR/tabs/TabsView.h"
#include "ZezezIR/window/BrowserWindow.h"
#include "tests/ZezezIR/BrowserTestSupport.h"
#include "tests/ZezezIR/app/RegisteredApp.h"
#include "tests/ZezezIR/downloads/DownloadsTestEnvironment.h"
#include "tests/support/HtmlPage.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/gui/GuiTest.h"
#include "tests/support/gui/RealInput.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <gtkmm/popovermenu.h>

#include <fstream>
#include <functional>
#include <memory>

namespace zezezir {
namespace {

using namespace oblet::test;
using namespace std::chrono_literals;

class MenuPopupTest;

struct MenuKind {
    const char* name;
    // Shows the window the right-clicks go to.
    std::function<void(MenuPopupTest&)> show;
    // The widget that opens the menu (a row, the page), once it is on screen; nullptr until
    // then.
    std::function<GtkWidget*(MenuPopupTest&)> row;
    // The menu while it is up; nullptr otherwise.
    std::function<GtkWidget*(MenuPopupTest&)> menu;
};

std::ostream& operator<<(std::ostream& out, const MenuKind& menu) {
    return out << menu.name;
}

class MenuPopupTest : public ::testing::TestWithParam<MenuKind> {
public:
    TempDir dir;
    std::unique_ptr<DownloadManager> manager;
    TestHttpServer server;
    std::unique_ptr<BrowserWindow> browser;
    std::shared_ptr<Tab> tab;

    // A browser window with its sidebar, whose tab shows a page; the menu shown in it.
    void showBrowser() {
        openContentRuleGate();
        oblet::Prefs::shared().d().set(oblet::Prefs::kTabLayout, "sidebar");
        server.setRoute("/page.html", Route::text(htmlPage("Page", "<p>A page to right-click.</p>"),
                                                  "text/html"));
        browser = std::make_unique<BrowserWindow>(Profile::normal());
        browser->set_default_size(900, 600);
        browser->present();
        tab = browser->newTab(server.url("/page.html"));
        ASSERT_TRUE(waitForTitle(tab, "Page"));
    }
    GtkWidget* browserMenu() {
        return browser ? findWidget(GTK_WIDGET(browser->gobj()),
                                    [](GtkWidget* w) {
                                        return GTK_IS_POPOVER(w) && gtk_widget_get_mapped(w);
                                    })
                       : nullptr;
    }

protected:
    void SetUp() override {
        ASSERT_TRUE(initGtk()) << "no display: run under xvfb-run";
        ASSERT_TRUE(RealInput::available()) << "needs XTest on the X display";
        registeredApp();
    }

    void TearDown() override {
        browser.reset();
        oblet::Prefs::shared().d().remove(oblet::Prefs::kTabLayout);
        manager.reset();
        LibraryWindow::shared().contextMenu().popdown();
        LibraryWindow::shared().hide();
        auto& bookmarks = oblet::Bookmarks::shared();
        for (const oblet::Bookmark& b : std::vector<oblet::Bookmark>(bookmarks.list().items())) {
            bookmarks.remove(b.url);
        }
    }
};

GtkWidget* mappedMenu(Gtk::PopoverMenu& menu) {
    return menu.get_mapped() ? GTK_WIDGET(menu.gobj()) : nullptr;
}

const MenuKind kMenus[] = {
    {"DownloadsWindow",
     [](MenuPopupTest& test) {
         const auto folder = test.dir.path() / "Downloads";
         std::filesystem::create_directories(folder);
         DownloadManager::Config config;
         config.dir = test.dir.path() / "support";
         config.settings.defaultFolder = folder;
         test.manager = std::make_unique<DownloadManager>(std::move(config));
         test.manager->engine().start();
         for (const std::string name : {"first.txt", "second.txt", "third.txt"}) {
             std::ofstream(folder / name) << name;
             test.manager->engine().addCompleted((folder / name).string(),
                                                 "http://127.0.0.1:9/" + name,
                                                 "http://127.0.0.1:9/page", std::nullopt, false);
         }
         runUntil([&] { return test.manager->list().size() == 3; });
         test.manager->showDownloads();
     },
     [](MenuPopupTest& test) -> GtkWidget* {
         DownloadsWindow& window = test.manager->downloadsWindow();
         if (window.rows().size() != 3) {
             return nullptr;
         }
         const std::string name = window.rows()[1].fileName;
         return findWidget(GTK_WIDGET(window.list().gobj()), [&](GtkWidget* w) {
             auto* row = dynamic_cast<DownloadRow*>(Glib::wrap(w));
             return row && gtk_widget_get_mapped(w) && row->nameText().raw() == name;
         });
     },
     [](MenuPopupTest& test) { return mappedMenu(test.manager->downloadsWindow().menu()); }},
    {"LibraryWindow",
     [](MenuPopupTest&) {
         std::vector<oblet::Bookmark> list;
         for (const char* name : {"one", "two", "three"}) {
             list.push_back({std::string("http://127.0.0.1:9/") + name, std::string("Page ") + name,
                             "", oblet::LibraryDate::now()});
         }
         oblet::Bookmarks::shared().add(list);
         LibraryWindow::show(LibraryWindow::Kind::bookmarks);
     },
     [](MenuPopupTest&) -> GtkWidget* {
         LibraryWindow& window = LibraryWindow::shared();
         // The leftmost label of the second row.
         return findWidget(GTK_WIDGET(window.table().gobj()), [](GtkWidget* w) {
             return GTK_IS_LABEL(w) && gtk_widget_get_mapped(w) &&
                    GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(w), "library-row")) == 2;
         });
     },
     [](MenuPopupTest&) { return mappedMenu(LibraryWindow::shared().contextMenu()); }},
    // Made afresh at each right-click.
    {"TabRow", [](MenuPopupTest& test) { test.showBrowser(); },
     [](MenuPopupTest& test) -> GtkWidget* {
         TabRow* row = test.browser->tabsView().rowOf(*test.tab);
         return row && row->get_mapped() ? GTK_WIDGET(row->gobj()) : nullptr;
     },
     [](MenuPopupTest& test) { return test.browserMenu(); }},
    // The web engine's own menu: Back, Forward, Reload.
    {"Page", [](MenuPopupTest& test) { test.showBrowser(); },
     [](MenuPopupTest& test) -> GtkWidget* {
         GtkWidget* view = test.tab->web().widget();
         return gtk_widget_get_mapped(view) ? view : nullptr;
     },
     [](MenuPopupTest& test) { return test.browserMenu(); }},
};

TEST_P(MenuPopupTest, OpensAtEveryRightClickAfterAnEscape) {
    const MenuKind& kind = GetParam();
    ASSERT_NO_FATAL_FAILURE(kind.show(*this));
    GtkWidget* row = nullptr;
    // Laid out where the pointer goes; a list may still be rebuilt as it fills, so the
    // row is looked up again until one shows.
    ASSERT_TRUE(runUntil([&] {
        row = kind.row(*this);
        return row && waitForFrames(row, 1, std::chrono::milliseconds(500));
    }));
    // Its window has the keyboard, as a window manager gives it to the window the user
    // works in; without, GTK sometimes picks the widget under the pointer again by itself.
    ASSERT_TRUE(RealInput::focus(row));
    // The rounds press where the pointer already is: GTK must have seen it arrive.
    ASSERT_TRUE(RealInput::hover(row, 30, gtk_widget_get_height(row) / 2.0));
    const auto shown = [&] { return kind.menu(*this) != nullptr; };
    // Shown with its hold on the pointer, so a button let go now reaches the menu.
    const auto holding = [&] {
        GdkDisplay* display = gdk_display_get_default();
        return shown() && gdk_display_device_is_grabbed(
                              display, gdk_seat_get_pointer(gdk_display_get_default_seat(display)));
    };
    // Whether a press right after an Escape is lost depends on how the window's focus
    // changes fall; the widget under the pointer not picked again shows at once.
    constexpr int kRounds = 6;
    struct Hand {
        const char* name;
        bool holds; // keeps the button down until the menu holds the pointer, so the
                    // release reaches the menu; a quick one lets go before it opens
    };
    for (const Hand hand : {Hand{"held", true}, Hand{"quick", false}}) {
        for (int round = 1; round <= kRounds; ++round) {
            SCOPED_TRACE(std::string(hand.name) + " right-click " + std::to_string(round));
            row = kind.row(*this);
            ASSERT_TRUE(row);
            const double y = gtk_widget_get_height(row) / 2.0;
            if (hand.holds) {
                ASSERT_TRUE(RealInput::clickHolding(row, 30, y, 3, holding))
                    << "the menu opens"
                    << (shown() ? " (shown, without a hold on the pointer)" : "");
            } else {
                // Pressed and let go at once where the pointer rests, on the row.
                ASSERT_TRUE(RealInput::clickNow(3));
                ASSERT_TRUE(runUntil(shown)) << "the menu opens";
            }
            // Kept only while it lives: some menus go once closed.
            GtkWidget* menu = kind.menu(*this);
            ASSERT_TRUE(menu);
            g_object_add_weak_pointer(G_OBJECT(menu), reinterpret_cast<gpointer*>(&menu));
            ASSERT_TRUE(RealInput::press(XK_Escape));
            ASSERT_TRUE(runUntil([&] { return !shown(); })) << "Escape closes it";
            // GTK took the menu for the widget under the pointer; once it let go of it, it
            // picked the widget there again: the menu no longer shows as hovered, the
            // widget does, and a press now goes to it.
            row = kind.row(*this);
            ASSERT_TRUE(row && waitForFrames(row));
            const bool menuHovered =
                menu && (gtk_widget_get_state_flags(menu) & GTK_STATE_FLAG_PRELIGHT);
            if (menu) {
                g_object_remove_weak_pointer(G_OBJECT(menu), reinterpret_cast<gpointer*>(&menu));
            }
            ASSERT_FALSE(menuHovered) << "the closed menu still holds the pointer";
            ASSERT_TRUE(gtk_widget_get_state_flags(row) & GTK_STATE_FLAG_PRELIGHT)
                << "the widget under the pointer is picked again";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryMenu, MenuPopupTest, ::testing::ValuesIn(kMenus),
                         [](const ::testing::TestParamInfo<MenuKind>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
} // namespace zezezir
