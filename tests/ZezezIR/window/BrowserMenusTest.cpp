/*
 * Tests two menus. The first test loads a page from a local HTTP server, clicks through the
 * window's More popover with real pointer input, then reads the clipboard and the toast. The
 * second builds a bare menu bar, hands it to PageMenus::watch, and flips the state of the
 * "historyMenu" action to stand for opening and closing the menu. It compares the resulting
 * GMenuModel with what the shared History and ClosedTabs stores hold, so those stores are emptied
 * before and after.
 */
#include "ZezezIR/window/BrowserWindow.h"
#include "tests/support/SkipOutsideCi.h"

#include "ObletCore/library/ClosedTabs.h"
#include "ObletCore/library/History.h"
#include "ZezezIR/menus/PageMenus.h"
#include "tests/ZezezIR/AppTestEnvironment.h"
#include "tests/ZezezIR/BrowserTestSupport.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/gui/GuiTest.h"
#include "tests/support/gui/RealInput.h"

#include <gdkmm/clipboard.h>
#include <gtest/gtest.h>
#include <gtkmm/application.h>
#include <gtkmm/button.h>
#include <gtkmm/popovermenu.h>
#include <gtkmm/window.h>

#include <filesystem>

namespace {

using namespace oblet::test;
using zezezir::BrowserWindow;

// Matches the whole text exactly. The mapped check passes over labels that exist in the widget
// tree but aren't shown, so a hit can be clicked.
GtkWidget* labelWithText(GtkWidget* root, const std::string& text) {
    return findWidget(root, [&](GtkWidget* w) {
        return GTK_IS_LABEL(w) && gtk_widget_get_mapped(w) &&
               text == gtk_label_get_text(GTK_LABEL(w));
    });
}

// The 300 ms let the popover finish drawing before the picture is taken. A failed ASSERT here
// leaves this helper only; the calling test goes on.
void saveSnapshot(GtkWidget* widget, const std::string& name) {
    runFor(std::chrono::milliseconds(300));
    GdkTexture* texture = snapshotWidget(widget);
    ASSERT_NE(texture, nullptr);
    std::filesystem::create_directories(snapshotDir());
    EXPECT_TRUE(savePng(texture, snapshotDir() / (name + ".png")));
    g_object_unref(texture);
}

// Labels of a menu model, sections and submenus walked in order ("---" between sections).
void labels(GMenuModel* menu, std::vector<std::string>& out) {
    for (int i = 0; i < g_menu_model_get_n_items(menu); ++i) {
        if (GMenuModel* section = g_menu_model_get_item_link(menu, i, G_MENU_LINK_SECTION)) {
            // No separator goes before the first labels, so a submenu whose rows sit in one
            // section gives just {"Closed Page"}. After earlier labels even an empty section
            // leaves a "---".
            if (!out.empty()) {
                out.push_back("---");
            }
            labels(section, out);
            g_object_unref(section);
            continue;
        }
        // Stays null when the item has no label; the empty string pushed then keeps the item's
        // place in the list. The "s" format hands out a copy, hence the g_free.
        gchar* label = nullptr;
        g_menu_model_get_item_attribute(menu, i, G_MENU_ATTRIBUTE_LABEL, "s", &label);
        out.push_back(label ? label : "");
        g_free(label);
    }
}

class BrowserMenusTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(initGtk()) << "no display: run under xvfb-run";
        server.setRoute("/one.html",
                        Route::text("<title>Page One</title><body>one</body>", "text/html"));
    }

    TestHttpServer server;
};

TEST_F(BrowserMenusTest, ClickingMoreThenCopyPageAddressFillsTheClipboard) {
    if (!RealInput::available()) {
        GTEST_SKIP() << skipOutsideCi("needs XTest");
    }
    openContentRuleGate();
    BrowserWindow window;
    window.present();
    auto tab = window.newTab(server.url("/one.html"));
    ASSERT_TRUE(waitForTitle(tab, "Page One"));
    // A known text that differs from the address, so the match below can't come from an earlier
    // clipboard.
    window.get_clipboard()->set_text("before");

    Gtk::Button& more = window.moreButton();
    // The button's size is needed for the click at its centre, and it has none until it is laid
    // out.
    ASSERT_TRUE(runUntil([&] { return more.get_mapped(); }));
    ASSERT_TRUE(
        RealInput::click(GTK_WIDGET(more.gobj()), more.get_width() / 2.0, more.get_height() / 2.0));
    ASSERT_TRUE(runUntil([&] { return window.moreMenu() && window.moreMenu()->get_mapped(); }));
    GtkWidget* menu = GTK_WIDGET(window.moreMenu()->gobj());
    GtkWidget* copy = nullptr;
    ASSERT_TRUE(runUntil([&] { return (copy = labelWithText(menu, "Copy Page Address")); }));
    EXPECT_TRUE(labelWithText(menu, "Add Bookmark"));
    saveSnapshot(menu, "more-menu");

    // Coordinates are relative to the label: 5 pixels in from its left edge, at half its height.
    ASSERT_TRUE(RealInput::click(copy, 5, gtk_widget_get_height(copy) / 2.0));
    EXPECT_TRUE(runUntil([&] { return clipboardText(window) == server.url("/one.html"); }));
    EXPECT_EQ(window.lastToast(), std::optional<std::string>("Link copied"));
}

TEST_F(BrowserMenusTest, HistoryMenuIsRefilledFromTheStoresEachTimeItOpens) {
    // NON_UNIQUE keeps the application from handing over to another running instance with the same
    // id.
    auto app =
        Gtk::Application::create("org.zezezir.MenusTest", Gio::Application::Flags::NON_UNIQUE);
    auto bar = Gio::Menu::create();
    auto history = Gio::Menu::create();
    auto fixed = Gio::Menu::create();
    fixed->append("Show All History", "app.showHistory");
    fixed->append_submenu("Recently Closed", Gio::Menu::create());
    history->append_section(fixed);
    bar->append_submenu("History", history);
    zezezir::PageMenus::watch(*app, bar);

    // Labels are read after the state is back to false, so the filled part has to outlast the
    // closing.
    auto open = [&] {
        auto asking = app->lookup_action("historyMenu");
        EXPECT_TRUE(asking);
        if (asking) {
            asking->change_state(Glib::Variant<bool>::create(true));
            EXPECT_TRUE(
                Glib::VariantBase::cast_dynamic<Glib::Variant<bool>>(asking->get_state_variant())
                    .get());
            asking->change_state(Glib::Variant<bool>::create(false));
        }
        std::vector<std::string> out;
        labels(G_MENU_MODEL(history->gobj()), out);
        return out;
    };
    // The bar's History item asks through its submenu action.
    gchar* asks = nullptr;
    // The test never sets this attribute on the bar's item, so it must come from watch().
    g_menu_model_get_item_attribute(G_MENU_MODEL(bar->gobj()), 0, "submenu-action", "s", &asks);
    EXPECT_STREQ(asks, "app.historyMenu");
    g_free(asks);

    auto& visits = oblet::History::shared();
    auto& closed = oblet::ClosedTabs::shared();
    closed.clear();
    visits.clear();
    // With both stores empty there is no trailing "---", which proves that not even an empty
    // section was added.
    EXPECT_EQ(open(), (std::vector<std::string>{"Show All History", "Recently Closed"}));

    visits.visit(server.url("/one.html"), std::string("Page One"));
    oblet::ArchivedTab tab;
    tab.url = server.url("/closed.html");
    tab.title = "Closed Page";
    closed.add(tab);
    const std::vector<std::string> filled = {"Show All History", "Recently Closed", "---",
                                             "Recently Visited", "Page One"};
    EXPECT_EQ(open(), filled);
    EXPECT_EQ(open(), filled) << "a second opening replaces the part, never appends";
    {
        // A look at the filled menu as a popover draws it.
        Gtk::Window holder;
        Gtk::Button anchor("History");
        holder.set_child(anchor);
        holder.present();
        Gtk::PopoverMenu popover(history);
        popover.set_parent(anchor);
        popover.popup();
        ASSERT_TRUE(runUntil([&] { return popover.get_mapped(); }));
        EXPECT_TRUE(runUntil(
            [&] { return labelWithText(GTK_WIDGET(popover.gobj()), "Recently Visited"); }));
        saveSnapshot(GTK_WIDGET(popover.gobj()), "history-menu");
        // A popover attached with set_parent must be detached by hand before its parent button is
        // destroyed.
        popover.unparent();
    }

    // The Recently Closed item now holds the closed tab, with its address beside its index.
    GMenuModel* section =
        g_menu_model_get_item_link(G_MENU_MODEL(history->gobj()), 0, G_MENU_LINK_SECTION);
    ASSERT_TRUE(section);
    // Item 1 of the fixed section is "Recently Closed"; item 0 is "Show All History".
    GMenuModel* submenu = g_menu_model_get_item_link(section, 1, G_MENU_LINK_SUBMENU);
    ASSERT_TRUE(submenu);
    std::vector<std::string> rows;
    labels(submenu, rows);
    EXPECT_EQ(rows, std::vector<std::string>{"Closed Page"});
    GMenuModel* rowsSection = g_menu_model_get_item_link(submenu, 0, G_MENU_LINK_SECTION);
    ASSERT_TRUE(rowsSection);
    GVariant* target =
        g_menu_model_get_item_attribute_value(rowsSection, 0, G_MENU_ATTRIBUTE_TARGET, nullptr);
    g_object_unref(rowsSection);
    ASSERT_TRUE(target);
    gchar* text = g_variant_print(target, FALSE);
    // Printed without type annotations, the target is a tuple: index 0 for the sole closed tab,
    // then its address in single quotes.
    EXPECT_EQ(std::string(text), "(0, '" + server.url("/closed.html") + "')");
    g_free(text);
    g_variant_unref(target);
    g_object_unref(submenu);
    g_object_unref(section);
    closed.clear();
    visits.clear();
}

} // namespace
