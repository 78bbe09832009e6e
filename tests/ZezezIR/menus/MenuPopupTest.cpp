// A context menu kept by its window and opened again at each right-click, through real
// right-clicks and Escape keys.
#include "ZezezIR/menus/MenuPopup.h"

#include "ObletCore/library/Bookmarks.h"
#include "ZezezIR/app/Application.h"
#include "ZezezIR/downloads/DownloadManager.h"
#include "ZezezIR/downloads/DownloadRow.h"
#include "ZezezIR/downloads/DownloadsWindow.h"
#include "ZezezIR/library/LibraryWindow.h"
#include "tests/ZezezIR/app/RegisteredApp.h"
#include "tests/ZezezIR/downloads/DownloadsTestEnvironment.h"
#include "tests/support/TempDir.h"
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

struct ReusedMenu {
    const char* window;
    // Shows the window with three rows; its kept menu.
    std::function<Gtk::PopoverMenu&(MenuPopupTest&)> show;
    // The second row's widget, once it is on screen; nullptr until then.
    std::function<GtkWidget*(MenuPopupTest&)> row;
};

std::ostream& operator<<(std::ostream& out, const ReusedMenu& menu) {
    return out << menu.window;
}

class MenuPopupTest : public ::testing::TestWithParam<ReusedMenu> {
public:
    TempDir dir;
    std::unique_ptr<DownloadManager> manager;

protected:
    void SetUp() override {
        ASSERT_TRUE(initGtk()) << "no display: run under xvfb-run";
        ASSERT_TRUE(RealInput::available()) << "needs XTest on the X display";
        registeredApp();
    }

    void TearDown() override {
        manager.reset();
        LibraryWindow::shared().contextMenu().popdown();
        LibraryWindow::shared().hide();
        auto& bookmarks = oblet::Bookmarks::shared();
        for (const oblet::Bookmark& b : std::vector<oblet::Bookmark>(bookmarks.list().items())) {
            bookmarks.remove(b.url);
        }
    }
};

const ReusedMenu kMenus[] = {
    {"DownloadsWindow",
     [](MenuPopupTest& test) -> Gtk::PopoverMenu& {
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
         return test.manager->downloadsWindow().menu();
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
     }},
    {"LibraryWindow",
     [](MenuPopupTest&) -> Gtk::PopoverMenu& {
         std::vector<oblet::Bookmark> list;
         for (const char* name : {"one", "two", "three"}) {
             list.push_back({std::string("http://127.0.0.1:9/") + name, std::string("Page ") + name,
                             "", oblet::LibraryDate::now()});
         }
         oblet::Bookmarks::shared().add(list);
         return LibraryWindow::show(LibraryWindow::Kind::bookmarks).contextMenu();
     },
     [](MenuPopupTest&) -> GtkWidget* {
         LibraryWindow& window = LibraryWindow::shared();
         // The leftmost label of the second row.
         return findWidget(GTK_WIDGET(window.table().gobj()), [](GtkWidget* w) {
             return GTK_IS_LABEL(w) && gtk_widget_get_mapped(w) &&
                    GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(w), "library-row")) == 2;
         });
     }},
};

TEST_P(MenuPopupTest, OpensAtEveryRightClickAfterAnEscape) {
    const ReusedMenu& kind = GetParam();
    Gtk::PopoverMenu& menu = kind.show(*this);
    GtkWidget* row = nullptr;
    ASSERT_TRUE(runUntil([&] { return (row = kind.row(*this)) != nullptr; }));
    ASSERT_TRUE(waitForFrames(row)); // laid out where the pointer goes
    // The rounds press where the pointer already is: GTK must have seen it arrive.
    ASSERT_TRUE(RealInput::hover(row, 30, gtk_widget_get_height(row) / 2.0));
    const auto shown = [&] { return menu.get_mapped(); };
    // Shown with its hold on the pointer, so a button let go now reaches the menu.
    const auto holding = [&] {
        GdkDisplay* display = gdk_display_get_default();
        return shown() && gdk_display_device_is_grabbed(
                              display, gdk_seat_get_pointer(gdk_display_get_default_seat(display)));
    };
    // Whether GTK picks the pointer's widget again on its own after an Escape depends on how
    // the window's focus changes fall; the lost press shows within a few rounds.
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
                ASSERT_TRUE(RealInput::click(row, 30, y, 3));
                ASSERT_TRUE(runUntil(shown)) << "the menu opens";
            }
            ASSERT_TRUE(RealInput::press(XK_Escape));
            ASSERT_TRUE(runUntil([&] { return !menu.get_visible(); })) << "Escape closes it";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryReusedMenu, MenuPopupTest, ::testing::ValuesIn(kMenus),
                         [](const ::testing::TestParamInfo<ReusedMenu>& info) {
                             return std::string(info.param.window);
                         });

} // namespace
} // namespace zezezir
