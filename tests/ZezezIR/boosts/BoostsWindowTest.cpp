// The Boosts window on a real display: a Boost typed and saved in it reaches the open page
// of its site; the form's refusals, the list and deleting.
#include "ZezezIR/boosts/BoostsWindow.h"
#include "tests/support/SkipOutsideCi.h"

#include "ObletCore/library/Boosts.h"
#include "ZezezIR/boosts/BoostForm.h"
#include "tests/ZezezIR/AppTestEnvironment.h"
#include "tests/ZezezIR/BrowserTestSupport.h"
#include "tests/ZezezIR/boosts/BoostPages.h"
#include "tests/support/gui/GuiTest.h"
#include "tests/support/gui/RealInput.h"

#include <X11/keysym.h>

#include <gtest/gtest.h>

namespace {

using namespace oblet::test;
using oblet::Boosts;
using zezezir::BoostsWindow;

// Inserts at the cursor and keeps the text already there. The user action makes the insertion one
// undo step, as an edit by hand would be.
void type(Gtk::TextView& view, const std::string& text) {
    auto buffer = view.get_buffer();
    buffer->begin_user_action();
    buffer->insert_at_cursor(text);
    buffer->end_user_action();
}

// Emits the signal directly, so the handlers have run when this returns and results they set at
// once can be checked without waiting. No pointer or focus is involved.
void click(Gtk::Button& button) {
    g_signal_emit_by_name(button.gobj(), "clicked");
}

// Returns void because the ASSERT macros need it. A fatal failure in here leaves only this helper;
// the calling test goes on.
void saveSnapshot(Gtk::Window& window, const std::string& name) {
    ASSERT_TRUE(runUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(window.gobj())); }));
    runFor(std::chrono::milliseconds(300));
    GdkTexture* texture = snapshotWidget(GTK_WIDGET(window.gobj()));
    ASSERT_NE(texture, nullptr);
    EXPECT_GT(distinctColours(texture), 4) << "the window looks blank";
    std::filesystem::create_directories(snapshotDir());
    // A non-fatal check, so the texture is still released below when saving fails.
    EXPECT_TRUE(savePng(texture, snapshotDir() / (name + ".png")));
    g_object_unref(texture);
}

class BoostsWindowTest : public BoostPagesTest {
protected:
    // A fatal failure in the base SetUp returns only from that function. Without the check, a run
    // with no display would go on to build a GTK window.
    void SetUp() override {
        BoostPagesTest::SetUp();
        if (!HasFatalFailure()) {
            window = &BoostsWindow::shared(); // made once GTK is up
        }
    }
    // Not owned: it points to the instance that shared() returns, so the tests hide it at the end
    // instead of destroying it.
    BoostsWindow* window = nullptr;
};

TEST_F(BoostsWindowTest, ABoostTypedAndSavedInTheWindowActsOnTheOpenPage) {
    BoostsWindow& boosts = *window;
    auto browser = makeWindow();
    auto tab = browser->newTab(server.url("/csp.html"));
    ASSERT_TRUE(waitForTitle(tab, kPlain));

    // Opens the Boosts window for the browser's current tab. Nothing is stored yet, hence the new
    // status and no selected row.
    browser->activate_action("win.boostSite");
    EXPECT_EQ(boosts.siteField().get_text(), "127.0.0.1") << "the current tab's host";
    EXPECT_EQ(boosts.statusText(), zezezir::BoostForm::kNewStatus);
    EXPECT_EQ(boosts.selectedRow(), std::nullopt);
    boosts.nameField().set_text("  Test page\t");
    type(boosts.cssView(), "body { color: rgb(1, 2, 3) !important; }");
    type(boosts.jsView(), "document.title = 'Boosted';");
    EXPECT_TRUE(boosts.jsView().get_buffer()->get_can_undo()) << "typing can be undone";
    click(boosts.saveButton());

    // Status, rows and store are checked straight after the click, but the page reload needs the
    // main loop and is awaited further down.
    EXPECT_EQ(boosts.statusText(), "Saved. Open pages of 127.0.0.1 reloaded.");
    EXPECT_EQ(boosts.rowLabels(), std::vector<std::string>{"Test page"});
    EXPECT_EQ(boosts.selectedRow(), std::optional<std::size_t>(0));
    ASSERT_EQ(Boosts::shared().all().size(), 1u);
    EXPECT_EQ(Boosts::shared().all()[0].name, "Test page");
    ASSERT_TRUE(waitForTitle(tab, kBoosted)) << "the open page reloads with it";
    EXPECT_EQ(colour(tab), kColour);
    // One request for the first load and one for the reload caused by saving.
    EXPECT_EQ(server.stats("/csp.html").requests, 2);
    saveSnapshot(boosts, "BoostsWindow");

    boosts.enabledBox().set_active(false);
    click(boosts.saveButton());
    // Still a single row: saving again updates the stored Boost instead of adding a second.
    EXPECT_EQ(boosts.rowLabels(), std::vector<std::string>{"Test page (off)"});
    ASSERT_TRUE(runUntil([&] { return server.stats("/csp.html").requests == 3; }));
    ASSERT_TRUE(waitForTitle(tab, kPlain)) << "disabled: the reload goes without it";
    boosts.hide();
}

TEST_F(BoostsWindowTest, RefusedSitesStoreNothingAndTheFieldKeepsWhatWasTyped) {
    BoostsWindow& boosts = *window;
    boosts.show(std::nullopt);
    // Showing without a site keeps whatever Boost the form held, which may come from an earlier
    // test, so a new one has to be asked for.
    boosts.newBoost();
    // Remembered to show below that refused saves neither store the Boost nor replace it: the
    // first accepted save must carry this same id.
    const auto fresh = boosts.edited();
    ASSERT_TRUE(fresh);
    // Three ways to be refused: nothing typed, a name without a dot, and a bare scheme, which
    // leaves no site.
    for (const std::string typed : {"", "intranet", "  https://"}) {
        SCOPED_TRACE(typed);
        boosts.siteField().set_text(typed);
        click(boosts.saveButton());
        EXPECT_EQ(boosts.statusText(), "Enter the site, like example.com");
        EXPECT_TRUE(Boosts::shared().all().empty());
    }
    boosts.siteField().set_text("HTTPS://WWW.Example.COM:8080/path");
    click(boosts.saveButton());
    EXPECT_EQ(boosts.statusText(), "Saved. Open pages of example.com reloaded.");
    // Only the stored site is cleaned; the field is not rewritten after a save.
    EXPECT_EQ(boosts.siteField().get_text(), "HTTPS://WWW.Example.COM:8080/path");
    ASSERT_EQ(Boosts::shared().all().size(), 1u);
    EXPECT_EQ(Boosts::shared().all()[0].site, "example.com");
    EXPECT_EQ(Boosts::shared().all()[0].id, fresh->id);
    EXPECT_EQ(boosts.rowLabels(), std::vector<std::string>{"example.com"});

    // A new Boost brings its own id. Without this call the next save would change the example.com
    // entry instead of adding a row behind it.
    boosts.newBoost();
    boosts.siteField().set_text("localhost");
    click(boosts.saveButton());
    EXPECT_EQ(boosts.rowLabels(), (std::vector<std::string>{"example.com", "localhost"}));
    EXPECT_EQ(boosts.selectedRow(), std::optional<std::size_t>(1));
    boosts.hide();
}

TEST_F(BoostsWindowTest, SelectingARowShowsItAndDeletingTheLastLeavesABlankForm) {
    BoostsWindow& boosts = *window;
    auto first = boostFor("one.example");
    auto second = boostFor("two.example");
    second.name = "";
    second.css = "b { }";
    // Goes straight to the store, past the injector. The window picks up both entries when it is
    // shown.
    Boosts::shared().save(first);
    Boosts::shared().save(second);
    boosts.show(std::string("two.example"));
    EXPECT_EQ(boosts.selectedRow(), std::optional<std::size_t>(1));
    EXPECT_EQ(boosts.cssView().get_buffer()->get_text(), "b { }");
    EXPECT_FALSE(boosts.cssView().get_buffer()->get_can_undo()) << "showing is no edit";

    boosts.selectRow(0);
    EXPECT_EQ(boosts.edited()->id, first.id);
    EXPECT_EQ(boosts.nameField().get_text(), "Test");

    // The first Boost was chosen by its row, while the last site asked for was two.example, so
    // this also shows that the earlier site is not used again.
    boosts.show(std::nullopt);
    EXPECT_EQ(boosts.edited()->id, first.id) << "without a site the form stays";

    // Deleting acts on the Boost in the form. The first call removes row 0 and moves on to the one
    // left, the second empties the list and brings up a new, blank Boost.
    boosts.deleteBoost();
    EXPECT_EQ(boosts.edited()->id, second.id) << "the first left is shown";
    EXPECT_EQ(boosts.rowLabels(), std::vector<std::string>{"two.example"});
    boosts.deleteBoost();
    EXPECT_TRUE(Boosts::shared().all().empty());
    EXPECT_TRUE(boosts.rowLabels().empty());
    EXPECT_EQ(boosts.siteField().get_text(), "");
    EXPECT_EQ(boosts.statusText(), zezezir::BoostForm::kNewStatus);
    boosts.hide();
}

// Control+S must reach the window's save even though a text editor has the focus and takes key
// presses itself.
TEST_F(BoostsWindowTest, ControlSSavesWhileTypingInAnEditor) {
    if (!RealInput::available()) {
        GTEST_SKIP() << skipOutsideCi("real key input needs X with XTest");
    }
    BoostsWindow& boosts = *window;
    // The store is empty, so this opens a new Boost with the site filled in, which the save needs
    // to be accepted.
    boosts.show(std::string("keys.example"));
    // The click below uses fixed coordinates inside the editor, so the editor needs its size and a
    // drawn frame first.
    ASSERT_TRUE(
        runUntil([&] { return gtk_widget_get_width(GTK_WIDGET(boosts.jsView().gobj())) > 100; }));
    ASSERT_TRUE(waitForFrames(GTK_WIDGET(boosts.jsView().gobj())));
    // A real key press goes to the focused widget, so the editor gets the focus by a real click.
    ASSERT_TRUE(RealInput::click(GTK_WIDGET(boosts.jsView().gobj()), 20, 10));
    ASSERT_TRUE(runUntil([&] { return boosts.jsView().has_focus(); }));
    type(boosts.jsView(), "void 0;");
    ASSERT_TRUE(RealInput::press(XK_s, RealInput::Control));
    // The key travels through the display server, so the save is awaited instead of read at once.
    ASSERT_TRUE(runUntil([&] { return !Boosts::shared().all().empty(); }));
    EXPECT_EQ(Boosts::shared().all()[0].site, "keys.example");
    EXPECT_EQ(Boosts::shared().all()[0].js, "void 0;");
    EXPECT_EQ(boosts.jsView().get_buffer()->get_text(), "void 0;") << "no 's' was typed";
    EXPECT_EQ(boosts.statusText(), "Saved. Open pages of keys.example reloaded.");
    boosts.hide();
}

} // namespace
