/*
 * Drives the shared settings window through its own widgets and checks what comes out at the other
 * end: preferences, the download engine, open browser windows and GIO's default handlers. A
 * fixture test first sets preferences, then calls show(), which reads them into the controls, and
 * then acts through helpers such as pick() and answerAlert(). The window, the preferences and the
 * engine are process-wide, so TearDown() removes the keys and hides the window before the next
 * test. The final test runs the whole application instead and reaches the window through its
 * actions.
 */
#include "ZezezIR/settings/SettingsWindow.h"

#include "ZezezIR/adblock/ShieldPanel.h"
#include "ZezezIR/app/AppDelegate.h"
#include "ZezezIR/settings/ClearData.h"

#include "ObletCore/library/Prefs.h"
#include "ZezezIR/adblock/AdBlock.h"
#include "ZezezIR/downloads/DownloadManager.h"
#include "ZezezIR/profile/Profile.h"
#include "ZezezIR/update/Updater.h"
#include "ZezezIR/window/BrowserWindow.h"
#include "tests/ZezezIR/AppRun.h"
#include "tests/ZezezIR/AppTestEnvironment.h"
#include "tests/ZezezIR/adblock/AdBlockFixture.h"
#include "tests/ZezezIR/settings/SettingsTestEnvironment.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/gui/GuiTest.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <giomm/simpleaction.h>
#include <glibmm/main.h>
#include <gtest/gtest.h>
#include <gtkmm/application.h>
#include <gtkmm/dialog.h>
#include <gtkmm/filechoosernative.h>
#include <gtkmm/messagedialog.h>
#include <gtkmm/stringobject.h>

#include <fstream>

namespace {

using namespace oblet::test;
using oblet::Prefs;
using zezezir::AdBlock;
using zezezir::AppDelegate;
using zezezir::BrowserWindow;
using zezezir::DownloadManager;
using zezezir::SettingsWindow;
using PopUp = SettingsWindow::PopUp;
using namespace std::chrono_literals;

// The title a pop-up shows now.
std::string shown(SettingsWindow& window, PopUp which) {
    // Reads the widget itself, not the menu it was filled from, so a selection that never reached
    // the drop-down is noticed. Nothing selected gives an empty string.
    auto* dropDown = window.popUp(which);
    auto item = std::dynamic_pointer_cast<Gtk::StringObject>(dropDown->get_selected_item());
    return item ? item->get_string().raw() : std::string();
}

// Chooses the item titled `title` as the user would.
void pick(SettingsWindow& window, PopUp which, const std::string& title) {
    // Finds the title in the window's menu and uses its index for the drop-down, so both must list
    // their items in the same order.
    const auto& items = window.menu(which)->items;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i].title == title) {
            window.popUp(which)->set_selected(guint(i));
            // Leaves at once: items refers into the window's own menu and is not read again after
            // the selection has changed.
            return;
        }
    }
    // Not fatal: the test goes on, and the checks that depend on the choice fail as well.
    ADD_FAILURE() << "no item " << title;
}

// Answers the visible alert with that message; false when none shows.
bool answerAlert(const std::string& message, std::string* detail = nullptr) {
    // The alert is looked up among all open windows by its message, so the caller needs no pointer
    // to it.
    for (Gtk::Window* window : Gtk::Window::list_toplevels()) {
        auto* dialog = dynamic_cast<Gtk::MessageDialog*>(window);
        if (dialog && dialog->get_visible() &&
            dialog->property_text().get_value().raw() == message) {
            // Read before the response, since answering may close the dialog and end its life.
            if (detail) {
                *detail = dialog->property_secondary_text().get_value().raw();
            }
            dialog->response(0);
            return true;
        }
    }
    return false;
}

class SettingsWindowTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running without a display.
    void SetUp() override { ASSERT_TRUE(initGtk()) << "no display: run under xvfb-run"; }
    void TearDown() override {
        // Removing the keys brings the defaults back. The engine test depends on that: it asserts
        // 8 connections before it changes them.
        for (auto key : {Prefs::kMaxConnections, Prefs::kSpeedLimitKBps, Prefs::kTabLayout,
                         Prefs::kRestoreTabs, Prefs::kDownloadFolder, Prefs::kArchiveAfterHours,
                         Prefs::kSidebarHidden}) {
            Prefs::shared().d().remove(key);
        }
        SettingsWindow::shared().set_visible(false);
    }
    // Made on first use, once GTK is up.
    static SettingsWindow& settings() { return SettingsWindow::shared(); }
};

TEST_F(SettingsWindowTest, ControlsStartFromThePreferencesAndShowTheValueInForce) {
    // Set before show(), which is when the controls read the preferences. 3 connections and 300
    // KB/s are no standard choices and have to appear as items of their own; 168 hours is one and
    // shows as "7 days".
    auto& d = Prefs::shared().d();
    d.set(Prefs::kMaxConnections, 3);
    d.set(Prefs::kSpeedLimitKBps, 300);
    d.set(Prefs::kArchiveAfterHours, 168);
    d.set(Prefs::kRestoreTabs, false);
    d.set(Prefs::kDownloadFolder, (kTestHome / "Saved").string());
    settings().show();

    struct Case {
        PopUp popUp;
        const char* title;
    };
    // This test sets no search engine, layout or quality, so the last three rows show what the
    // window starts with.
    const Case cases[] = {
        {PopUp::connections, "3"},           {PopUp::speed, "300 KB/s"},
        {PopUp::archive, "7 days"},          {PopUp::searchEngine, "Google"},
        {PopUp::tabLayout, "Along the top"}, {PopUp::quality, "Ask each time"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(shown(settings(), c.popUp), c.title);
    }
    EXPECT_FALSE(settings().checkbox(SettingsWindow::restoreTabs)->get_active());
    // Not set by this test, so the tick is the default, next to the box above whose preference was
    // turned off.
    EXPECT_TRUE(settings().checkbox(SettingsWindow::saveHistory)->get_active());
    EXPECT_EQ(settings().checkbox(SettingsWindow::autoUpdate)->get_label(),
              "Check for updates automatically");
    // HOME is kTestHome during these tests, so the folder below it is shortened to "~".
    EXPECT_EQ(settings().button(SettingsWindow::Action::folder)->get_label(), "~/Saved");
    // The build tree runs with the build's own number (1 unless configured otherwise).
    const std::int64_t build = zezezir::Updater::currentBuild();
    EXPECT_GE(build, 1);
    // An exact comparison, which also proves that nothing about a past check follows the build
    // number.
    EXPECT_EQ(settings().versionLabel()->get_text().raw(),
              "Version " ZEZEZIR_VERSION " (build " + std::to_string(build) + ")");
    for (const auto& list : oblet::FilterLists::known()) {
        ASSERT_TRUE(settings().listCheckbox(list.id)) << list.id;
    }

    // Changing a value and showing again reads it anew; nothing else is written on show.
    d.set(Prefs::kMaxConnections, 64);
    settings().show();
    EXPECT_EQ(shown(settings(), PopUp::connections), "16");
    // The pop-up shows 16 while the preference keeps its 64: filling the controls on show must not
    // count as a choice by the user and write the limited value back.
    EXPECT_EQ(d.integer(Prefs::kMaxConnections), 64);
}

TEST_F(SettingsWindowTest, AppButtonsCarryTheirActionsAndFollowTheirEnabledState) {
    // NON_UNIQUE keeps this application from handing over to another running instance with the
    // same id.
    auto app =
        Gtk::Application::create("org.zezezir.SettingsTest", Gio::Application::Flags::NON_UNIQUE);
    ASSERT_TRUE(app->register_application());
    // The window is not told about the application; it has to find it as the process default, so
    // this comes before show().
    g_application_set_default(G_APPLICATION(app->gobj()));
    app->add_action("importBookmarks");
    app->add_action("checkForUpdates")->set_enabled(false);
    settings().show();

    struct Case {
        SettingsWindow::Action button;
        const char* action;
        bool sensitive;
    };
    // A button is off both when its action is disabled, as checkForUpdates, and when the action
    // doesn't exist, as the last two.
    const Case cases[] = {
        {SettingsWindow::Action::import, "app.importBookmarks", true},
        {SettingsWindow::Action::checkNow, "app.checkForUpdates", false},
        {SettingsWindow::Action::clearData, "app.clearBrowsingData", false},
        {SettingsWindow::Action::boosts, "app.showBoosts", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        auto* button = settings().button(c.button);
        EXPECT_EQ(button->get_action_name(), c.action);
        // Waited for, as the button may follow its action only once the main loop has run.
        EXPECT_TRUE(runUntil([&] { return button->is_sensitive() == c.sensitive; }));
    }
    // An action that comes later, enabled, makes its button work.
    app->add_action("showBoosts");
    // The window is not shown again in between: the new action alone has to wake the button.
    EXPECT_TRUE(runUntil(
        [&] { return settings().button(SettingsWindow::Action::boosts)->is_sensitive(); }));
    settings().set_visible(false);
    // The window outlives this application, so it has to let go of it before the local pointer
    // goes. The default is cleared too, because GIO holds no reference of its own to it.
    settings().unset_application();
    g_application_set_default(nullptr);
}

TEST_F(SettingsWindowTest, ConnectionsAndSpeedReachTheEngineAtOnce) {
    TestHttpServer server;
    // Every part stops at the gate: the engine opens all the connections it may while
    // none of them can end.
    Route big = Route::pattern(12 << 20);
    big.gate = Gate{.afterBodyBytes = 64 << 10};
    server.setRoute("/big.bin", big);
    auto& engine = DownloadManager::shared().engine();
    settings().show();

    // The choice goes through two units: the item stores 1024 as KB/s, and the engine gets 1024 *
    // 1024 = 1,048,576 bytes. There is no waiting in between, so the change has to reach the
    // engine within the selection itself.
    pick(settings(), PopUp::speed, "1 MB/s");
    EXPECT_EQ(Prefs::shared().d().integer(Prefs::kSpeedLimitKBps), 1024);
    EXPECT_EQ(engine.settings().speedLimitBytes, 1'048'576);
    // Also lifts the limit for the 12 MiB download below, which would otherwise run throttled.
    pick(settings(), PopUp::speed, "No limit");
    EXPECT_EQ(engine.settings().speedLimitBytes, 0);

    // Makes sure that 4 is a real change; had the engine started with 4, the checks after it would
    // prove nothing.
    ASSERT_EQ(engine.settings().connections, 8) << "the registered default first";
    pick(settings(), PopUp::connections, "4");
    EXPECT_EQ(Prefs::shared().d().integer(Prefs::kMaxConnections), 4);
    EXPECT_EQ(engine.settings().connections, 4);

    engine.start();
    oblet::DownloadEngine::NewDownload request;
    request.url = server.url("/big.bin");
    request.fileName = "big.bin";
    request.folder = kTestHome / "connections";
    std::filesystem::create_directories(*request.folder);
    const auto id = engine.add(request);
    // The highest count seen, because the number of threads may drop again as parts finish.
    int most = 0;
    // Whether the download is `status`; keeps the most connections it was seen with.
    auto reaches = [&](oblet::DlStatus status) {
        for (const auto& d : engine.downloads()) {
            if (d.id == id) {
                most = std::max(most, d.threads);
                return d.status == status;
            }
        }
        return false;
    };
    ASSERT_TRUE(runUntil([&] { return server.stats("/big.bin").heldNow >= 4; }));
    // The answer of reaches() is dropped on purpose: it is called for its side effect, the update
    // of most.
    EXPECT_TRUE(runUntil([&] {
        reaches(oblet::DlStatus::running);
        return most >= 4;
    })) << "the engine counts the connections at work";
    server.openGate("/big.bin");
    // Polling keeps updating most after the gate has opened, so a fifth connection opened late
    // would be seen by the check below. The longer limit leaves room for the whole transfer.
    ASSERT_TRUE(runUntil([&] { return reaches(oblet::DlStatus::completed); }, 2min));
    EXPECT_EQ(most, 4) << "the default would open 8";
    // A lower bound, as the setting limits how many connections run at a time, not how many
    // requests are made in all.
    EXPECT_GE(server.stats("/big.bin").partialAnswers, 4) << "split over several connections";
}

TEST_F(SettingsWindowTest, AChosenFolderReachesTheEngineAndShowsUnderTheHomeFolder) {
    const auto chosen = kTestHome / "Chosen Downloads";
    std::filesystem::create_directories(chosen);
    settings().show();
    // Emits the signal on the button directly, so the handler runs without any pointer input.
    g_signal_emit_by_name(settings().button(SettingsWindow::Action::folder)->gobj(), "clicked");
    Gtk::FileChooserNative* chooser = settings().folderChooser();
    ASSERT_TRUE(chooser);
    EXPECT_EQ(chooser->get_action(), Gtk::FileChooser::Action::SELECT_FOLDER);
    chooser->set_file(Gio::File::create_for_path(chosen.string()));
    // The chooser may take up the file later than the call. Accepting before it reports the folder
    // could hand the window no file or another one.
    ASSERT_TRUE(runUntil([&] {
        auto file = chooser->get_file();
        return file && file->get_path() == chosen.string();
    }));
    // Stands in for the user's answer to the native dialog. The window drops its chooser in
    // response, so the pointer must not be used after this.
    g_signal_emit_by_name(chooser->gobj(), "response", GTK_RESPONSE_ACCEPT);

    EXPECT_EQ(Prefs::shared().downloadFolder(), chosen);
    EXPECT_EQ(DownloadManager::shared().engine().settings().defaultFolder, chosen);
    // The button is fetched again instead of kept from before, because rebuilding the content
    // replaces the widgets.
    EXPECT_EQ(settings().button(SettingsWindow::Action::folder)->get_label(), "~/Chosen Downloads")
        << "the content was built again";
    EXPECT_FALSE(settings().folderChooser());

    // Cancelling changes nothing.
    g_signal_emit_by_name(settings().button(SettingsWindow::Action::folder)->gobj(), "clicked");
    // The first chooser is gone, so this one was made by the second click.
    ASSERT_TRUE(settings().folderChooser());
    g_signal_emit_by_name(settings().folderChooser()->gobj(), "response", GTK_RESPONSE_CANCEL);
    EXPECT_EQ(Prefs::shared().downloadFolder(), chosen);
}

TEST_F(SettingsWindowTest, ChoosingTheSidebarLaysOutEveryWindowAgain) {
    // Starts with the sidebar hidden: choosing the sidebar layout has to clear this, or the user
    // would pick a sidebar and see none.
    Prefs::shared().d().set(Prefs::kSidebarHidden, true);
    auto first = makeWindow();
    auto second = makeWindow();
    ASSERT_EQ(first->layout(), BrowserWindow::Layout::TopStrip);
    settings().show();
    pick(settings(), PopUp::tabLayout, "In a sidebar, like Arc");
    EXPECT_EQ(Prefs::shared().d().string(Prefs::kTabLayout), "sidebar");
    EXPECT_FALSE(Prefs::shared().d().boolean(Prefs::kSidebarHidden));
    // Both windows must follow, not just the one used last, and without being opened again.
    EXPECT_EQ(first->layout(), BrowserWindow::Layout::Sidebar);
    EXPECT_EQ(second->layout(), BrowserWindow::Layout::Sidebar);
    pick(settings(), PopUp::tabLayout, "Along the top");
    EXPECT_EQ(first->layout(), BrowserWindow::Layout::TopStrip);
    EXPECT_EQ(second->layout(), BrowserWindow::Layout::TopStrip);
}

TEST_F(SettingsWindowTest, MakesItselfTheDefaultBrowserOrSaysWhyNot) {
    // GIO looks for desktop entries in "applications" below XDG_DATA_HOME, which the test
    // environment has pointed at this folder.
    const auto entry = kTestHome / "data" / "applications" / "org.zezezir.SettingsTest.desktop";
    // The stream is a temporary, so the file is written and closed by the end of the statement.
    // GIO rejects an entry whose program can't be found, hence the standard command `true`.
    std::ofstream(entry) << "[Desktop Entry]\nType=Application\nName=ZezezIR\nExec=true %U\n"
                            "MimeType=x-scheme-handler/http;x-scheme-handler/https;text/html;\n";
    settings().show();
    // GIO names an entry by its file name, so this must equal the name written above.
    SettingsWindow::desktopId = "org.zezezir.SettingsTest.desktop";
    // GIO reads new desktop entries once it has seen the folder change.
    ASSERT_TRUE(runUntil([] {
        GDesktopAppInfo* info = g_desktop_app_info_new(SettingsWindow::desktopId.c_str());
        if (info) {
            g_object_unref(info);
        }
        return info != nullptr;
    }));
    // nullopt means success; a failure comes back as its text.
    EXPECT_EQ(settings().makeDefault(), std::nullopt);
    for (const char* type : {"x-scheme-handler/http", "x-scheme-handler/https", "text/html"}) {
        SCOPED_TRACE(type);
        // Asks GIO itself, not the window, whether the change took hold. The result is a new
        // reference, released below.
        GAppInfo* handler = g_app_info_get_default_for_type(type, FALSE);
        ASSERT_TRUE(handler);
        EXPECT_STREQ(g_app_info_get_id(handler), "org.zezezir.SettingsTest.desktop");
        g_object_unref(handler);
    }
    EXPECT_FALSE(answerAlert(SettingsWindow::kDefaultFailed)) << "success shows nothing";

    // No entry has this id, so the same call now has to fail.
    SettingsWindow::desktopId = "org.zezezir.NotInstalled.desktop";
    const auto failure = settings().makeDefault();
    ASSERT_TRUE(failure);
    std::string detail;
    // The poll that finds the alert also answers it, so no dialog stays open behind this test.
    EXPECT_TRUE(runUntil([&] { return answerAlert(SettingsWindow::kDefaultFailed, &detail); }));
    EXPECT_EQ(detail, *failure);
    EXPECT_NE(detail.find("org.zezezir.NotInstalled.desktop"), std::string::npos) << detail;
    // The id is static and would otherwise carry the missing entry into later tests.
    SettingsWindow::desktopId = "org.zezezir.ZezezIR.desktop";
}

// Waits for the window's first frame, checks it is not blank, and saves it for a look.
void snapshot(Gtk::Window& window, const std::string& name) {
    GdkTexture* texture = nullptr;
    // Fatal only for this helper: on a failure it returns and the calling test goes on. Polling
    // stops at the first texture, so there is exactly one to release.
    ASSERT_TRUE(runUntil([&] {
        texture = snapshotWidget(GTK_WIDGET(window.gobj()));
        return texture != nullptr;
    })) << name;
    EXPECT_GT(distinctColours(texture), 3) << name;
    std::filesystem::create_directories(snapshotDir());
    EXPECT_TRUE(savePng(texture, snapshotDir() / (name + ".png")));
    g_object_unref(texture);
}

// Last in the executable: quitting the application shuts the download engine down.
TEST(SettingsActionsTest, MenuActionsAndTheShieldLinkOpenSettingsAndClearing) {
    ASSERT_TRUE(initGtk()) << "no display: run under xvfb-run";
    // The application starts the ad blocker: its lists come from this machine only.
    TestHttpServer lists;
    // Has to come before the application starts. The server is declared before the application and
    // so outlives it.
    if (!AdBlock::shared().ready()) {
        AdBlock::shared().useLists(localLists(lists));
    }
    auto app = AppDelegate::create(Gio::Application::Flags::NON_UNIQUE);
    // A fatal failure inside the lambda leaves only the lambda. This flag shows that the checks
    // ran through to the end.
    bool checked = false;
    ASSERT_TRUE(runApplication(app, [&] {
        SettingsWindow& settings = SettingsWindow::shared();
        for (const char* name : {"showSettings", "clearBrowsingData"}) {
            SCOPED_TRACE(name);
            auto action = app->lookup_action(name);
            ASSERT_TRUE(action);
            EXPECT_TRUE(action->get_enabled());
        }
        app->activate_action("showSettings");
        EXPECT_TRUE(settings.get_visible());
        EXPECT_EQ(settings.get_title(), "Settings");
        EXPECT_TRUE(settings.button(SettingsWindow::Action::clearData)->is_sensitive())
            << "the clearing button follows its enabled action";
        snapshot(settings, "SettingsWindow");
        // And its end, scrolled down: the filter lists and the download settings.
        GtkWidget* scroller = findWidget(GTK_WIDGET(settings.gobj()),
                                         [](GtkWidget* w) { return GTK_IS_SCROLLED_WINDOW(w); });
        ASSERT_TRUE(scroller);
        GtkAdjustment* down = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scroller));
        // The adjustment limits the value to its upper end less one page, which is the lowest
        // scroll position.
        gtk_adjustment_set_value(down, gtk_adjustment_get_upper(down));
        runFor(300ms);
        // With a column that fits the window, the limit would be 0 and the second picture would
        // repeat the first.
        EXPECT_GT(gtk_adjustment_get_value(down), 0) << "the column is taller than the window";
        snapshot(settings, "SettingsWindowEnd");
        settings.set_visible(false);

        // The panel reaches the settings through this replaceable function, so it must be set
        // before the call.
        ASSERT_TRUE(zezezir::ShieldPanel::showSettings);
        zezezir::ShieldPanel::showSettings();
        EXPECT_TRUE(settings.get_visible()) << "the shield's settings link";
        settings.set_visible(false);

        app->activate_action("clearBrowsingData");
        Gtk::Window* dialog = zezezir::ClearData::dialog();
        ASSERT_TRUE(dialog);
        snapshot(*dialog, "ClearBrowsingData");
        dynamic_cast<Gtk::Dialog*>(dialog)->response(1);
        checked = true;
        app->quitNow();
    }));
    EXPECT_TRUE(checked);
}

} // namespace
