// The import dialogs on a real display, over profiles written in the test.
#include "ZezezIR/import/ImportDialog.h"

#include "ObletCore/library/Bookmarks.h"
#include "ObletCore/library/History.h"
#include "ZezezIR/profile/Profile.h"
#include "ZezezIR/scheme/HomePage.h"
#include "ZezezIR/window/BrowserWindow.h"
#include "tests/ObletCore/library/ChromiumFiles.h"
#include "tests/ZezezIR/AppTestEnvironment.h"
#include "tests/ZezezIR/BrowserTestSupport.h"
#include "tests/support/TempDir.h"
#include "tests/support/gui/GuiTest.h"

#include <gtest/gtest.h>
#include <gtkmm/window.h>

namespace {

using namespace oblet::test;
namespace Dialog = zezezir::ImportDialog;

// The default configuration folder is an empty one of the test's own, set before GLib
// first reads it (GTK does so when it starts), so the machine's own browsers never count.
const TempDir kEmptyConfig("zezezir-import-config");
// Globals in one source file are set up in order of declaration, so the folder above exists before
// its path is used. The result of g_setenv is kept so that a test can assert it.
const bool kConfigSet = g_setenv("XDG_CONFIG_HOME", kEmptyConfig.path().c_str(), TRUE);

// The alert's message and detail, and its buttons' labels in order.
struct Shown {
    std::string message, detail;
    std::vector<std::string> buttons;
};

// Copies all it needs out of the alert, so the result stays usable after the alert is closed. A
// property that is null reads as an empty string.
Shown read(GtkMessageDialog* alert) {
    Shown shown;
    char* text = nullptr;
    char* secondary = nullptr;
    g_object_get(alert, "text", &text, "secondary-text", &secondary, nullptr);
    shown.message = text ? text : "";
    shown.detail = secondary ? secondary : "";
    g_free(text);
    g_free(secondary);
    findWidget(GTK_WIDGET(alert), [&](GtkWidget* w) {
        if (GTK_IS_BUTTON(w) && gtk_button_get_label(GTK_BUTTON(w))) {
            shown.buttons.emplace_back(gtk_button_get_label(GTK_BUTTON(w)));
        }
        // Reporting no match keeps the search going through the whole tree, so that every labelled
        // button is collected and not just the first.
        return false;
    });
    return shown;
}

// Runs the main loop until a message dialog is open that is not `not_`. Pass the previous alert
// there when one dialog follows another, or the old one could be taken for the new. Each poll
// assigns `alert`, so it is null when the last poll saw no dialog.
GtkMessageDialog* waitForAlert(GtkMessageDialog* not_ = nullptr) {
    GtkMessageDialog* alert = nullptr;
    runUntil([&] { return (alert = openMessageDialog()) != nullptr && alert != not_; });
    return alert;
}

// Returns void because ASSERT_NE needs that. A missing button ends only this helper, and the
// calling test runs on.
void press(GtkMessageDialog* alert, const std::string& label) {
    GtkWidget* button = findWidget(GTK_WIDGET(alert), [&](GtkWidget* w) {
        const char* text = GTK_IS_BUTTON(w) ? gtk_button_get_label(GTK_BUTTON(w)) : nullptr;
        return text && label == text;
    });
    ASSERT_NE(button, nullptr) << label;
    g_signal_emit_by_name(button, "clicked");
    // Waiting until the alert is hidden keeps a later waitForAlert from finding this same one
    // again.
    runUntil([&] { return !gtk_widget_get_visible(GTK_WIDGET(alert)); });
}

void saveSnapshot(GtkMessageDialog* alert, const std::string& name) {
    // A widget has to be mapped before it has anything to draw. The loop then runs another 300 ms
    // before the picture is taken.
    runUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(alert)); });
    runFor(std::chrono::milliseconds(300));
    GdkTexture* texture = snapshotWidget(GTK_WIDGET(alert));
    ASSERT_NE(texture, nullptr);
    std::filesystem::create_directories(snapshotDir());
    EXPECT_TRUE(savePng(texture, snapshotDir() / (name + ".png")));
    // The texture belongs to the caller of snapshotWidget, so it is released here once the PNG is
    // written.
    g_object_unref(texture);
}

// The two first counts are shown even at zero, while pinned tabs appear only when there are some.
// The nouns stay plural whatever the count, as in "1 pinned tabs".
TEST(ImportSummary, CountsBookmarksHistoryAndOnlyAnyPinnedTabs) {
    struct Case {
        oblet::BrowserImport::Result result;
        std::string text;
    } cases[] = {
        {{0, 0, 0}, "0 bookmarks, 0 history entries"},
        {{12, 3400, 0}, "12 bookmarks, 3400 history entries"},
        {{0, 0, 1}, "0 bookmarks, 0 history entries, 1 pinned tabs"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Dialog::summary(c.result), c.text);
    }
}

class ImportDialogTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test touches GTK without
    // a display.
    void SetUp() override { ASSERT_TRUE(initGtk()) << "no display: run under xvfb-run"; }
    TempDir config;
};

// A browser folder alone is not enough to be offered: with only "Local State" in it, the dialog
// falls back to a bookmarks file.
TEST_F(ImportDialogTest, WithNoBrowserDataABookmarksFileIsOffered) {
    int chosen = 0;
    config.write("chromium/Local State", "{}"); // a browser folder without a profile
    Dialog::ask(
        nullptr, [&] { ++chosen; }, config.path());
    GtkMessageDialog* alert = waitForAlert();
    ASSERT_NE(alert, nullptr);
    const Shown shown = read(alert);
    EXPECT_EQ(shown.message, "No Arc or Chrome data found");
    EXPECT_EQ(shown.detail, "You can still import a bookmarks file exported from any browser.");
    EXPECT_EQ(shown.buttons, (std::vector<std::string>{"Choose File…", "Cancel"}));
    // The callback belongs to "Choose File…" alone. Cancel leaves the count at 0, and the second
    // run of the dialog brings it to 1.
    press(alert, "Cancel");
    EXPECT_EQ(chosen, 0);

    Dialog::ask(
        nullptr, [&] { ++chosen; }, config.path());
    ASSERT_NE(alert = waitForAlert(), nullptr);
    press(alert, "Choose File…");
    EXPECT_EQ(chosen, 1);
}

// Two Chromium profiles and an Arc sidebar sit in one configuration folder, and each browser is
// imported in its own run of the dialog. The results land in the shared stores, which outlive this
// test.
TEST_F(ImportDialogTest, ChoosingABrowserImportsItAndSummarisesOnTheWindow) {
    config.write("chromium/Default/Bookmarks",
                 R"({"roots": {"bookmark_bar": {"type": "folder", "name": "Bar", "children": [
                     {"type": "url", "name": "Imported", "url": "https://imported.example/"},
                     {"type": "url", "name": "Marklet", "url": "javascript:void 0"}]}}})");
    // The history is in "Profile 1" and the bookmarks in "Default", so the summary of "1
    // bookmarks, 1 history entries" proves that both profiles are read. The javascript: bookmark
    // is not counted.
    ASSERT_TRUE(writeHistory(
        config.path() / "chromium/Profile 1/History",
        {{"https://visited.example/", "Visited", 2, chromiumMicros(1'700'000'000), 0}}));
    // The tab's parent "c" is a container of the space "s", titled "Home". That link is what puts
    // the tab in the folder "Arc/Home" below.
    config.write("Arc/StorableSidebar.json",
                 R"({"sidebar": {"containers": [{"spaces": [
                     {"id": "s", "title": "Home", "containerIDs": ["c"]}], "items": [
                     {"id": "t", "title": "Pinned", "parentID": "c",
                      "data": {"tab": {"savedURL": "https://pinned.example/"}}}]}]}})");
    Gtk::Window parent;
    parent.set_default_size(700, 500);
    parent.present();

    // An empty callback will do here, since this test never presses "Choose File…".
    Dialog::ask(&parent, {}, config.path());
    GtkMessageDialog* question = waitForAlert();
    ASSERT_NE(question, nullptr);
    Shown shown = read(question);
    EXPECT_EQ(shown.message, "Import from another browser");
    EXPECT_EQ(shown.buttons, (std::vector<std::string>{"Arc", "Chromium", "Cancel"}));
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(question)), parent.gobj());
    saveSnapshot(question, "ImportQuestion");
    press(question, "Chromium");

    // The question is passed along so that only the dialog after it counts as the summary.
    GtkMessageDialog* summary = waitForAlert(question);
    ASSERT_NE(summary, nullptr);
    shown = read(summary);
    EXPECT_EQ(shown.message, "Imported from Chromium");
    EXPECT_EQ(shown.detail, "1 bookmarks, 1 history entries");
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(summary)), parent.gobj());
    saveSnapshot(summary, "ImportSummary");
    press(summary, "OK");
    EXPECT_TRUE(oblet::Bookmarks::shared().list().contains("https://imported.example/"));
    // Imported bookmarks go to the end of the list, in a folder made of the browser's name and
    // their own: "Chromium" and "Bar" give "Chromium/Bar".
    EXPECT_EQ(oblet::Bookmarks::shared().list().items().back().folder, "Chromium/Bar");
    ASSERT_FALSE(oblet::History::shared().entries().empty());
    EXPECT_EQ(oblet::History::shared().entries().front().url, "https://visited.example/");

    Dialog::ask(&parent, {}, config.path());
    ASSERT_NE(question = waitForAlert(), nullptr);
    press(question, "Arc");
    ASSERT_NE(summary = waitForAlert(question), nullptr);
    // A pinned tab is counted apart from bookmarks, hence "0 bookmarks", yet it is kept in the
    // bookmark store, as the last check shows.
    EXPECT_EQ(read(summary).detail, "0 bookmarks, 0 history entries, 1 pinned tabs");
    press(summary, "OK");
    EXPECT_EQ(oblet::Bookmarks::shared().list().items().back().folder, "Arc/Home");
}

TEST_F(ImportDialogTest, TheHomePageImportLinkAsksOnItsWindow) {
    // Both checks come before any dialog opens: the variable was set, and the dialog's default
    // folder is the empty one. Otherwise the message below would depend on the machine.
    ASSERT_TRUE(kConfigSet);
    ASSERT_EQ(Dialog::defaultConfigDir(), kEmptyConfig.path());
    zezezir::BrowserWindow window(zezezir::Profile::normal());
    window.present();
    auto tab = window.newTab(std::nullopt);
    const std::string home(zezezir::HomePage::kUrl);
    // No folder can be passed along this path, so the import falls back on the default one.
    EXPECT_TRUE(zezezir::HomePage::handleAction("zezezir://import", home, window, *tab, true));
    GtkMessageDialog* alert = waitForAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(read(alert).message, "No Arc or Chrome data found") << "nothing in the folder";
    // The alert has to belong to the window whose page held the link.
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(alert)), GTK_WINDOW(window.gobj()));
    press(alert, "Cancel");
}

} // namespace
