// The window's action states follow what they depend on, also the changes that select no
// tab: a tab opened or closed in the background, a tab moved in from another Space, a
// split beside the current tab, a history entry. The menus, the keys and the command bar
// read those states, so a command run right after such a change must act.
#include "ObletCore/library/Spaces.h"
#include "ZezezIR/app/Application.h"
#include "ZezezIR/app/MainMenu.h"
#include "ZezezIR/commandbar/CommandBar.h"
#include "ZezezIR/window/BrowserWindow.h"
#include "tests/ZezezIR/BrowserTestSupport.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/gui/GuiTest.h"
#include "tests/support/gui/RealInput.h"

#include <X11/keysym.h>
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace {

using namespace oblet::test;
using zezezir::BrowserWindow;
using zezezir::CommandBar;
using TabRef = BrowserWindow::TabRef;

class MenuStateTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!RealInput::ready()) {
            return;
        }
        openContentRuleGate();
        // The whole page is the link, so a click anywhere in it follows the link.
        server.setRoute("/One", Route::text("<!doctype html><title>Page One</title>"
                                            "<a href=\"/Two\" style=\"display:block;"
                                            "height:100vh\">Two</a>",
                                            "text/html"));
        server.setRoute("/Two", Route::text("<!doctype html><title>Page Two</title>", "text/html"));
        // The application's key table and main menu, as the running browser has them; one
        // application per process, as D-Bus takes one object per path.
        if (!app) {
            app = zezezir::Application::create(Gio::Application::Flags::NON_UNIQUE);
            ASSERT_TRUE(app->register_application());
            zezezir::MainMenu::installAccels(*app);
            app->set_menubar(zezezir::MainMenu::build());
        }
        window = std::make_unique<BrowserWindow>();
        app->add_window(*window);
        window->present();
        first = window->newTab(server.url("/One"));
        ASSERT_TRUE(waitForTitle(first, "Page One"));
        ASSERT_TRUE(runUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(window->gobj())); }));
    }

    void TearDown() override {
        if (CommandBar* bar = CommandBar::shared()) {
            bar->close();
        }
        if (window) {
            app->remove_window(*window);
            window.reset();
        }
        runFor(std::chrono::milliseconds(50));
    }

    bool enabled(const char* action) {
        return g_action_group_get_action_enabled(G_ACTION_GROUP(window->gobj()), action);
    }

    // Back to the first tab alone, at its own page, with no split.
    void reset() {
        window->closeSplit();
        window->selectTab(first);
        for (const TabRef& tab : std::vector<TabRef>(window->tabs())) {
            if (tab != first) {
                window->closeTab(tab);
            }
        }
        ASSERT_EQ(window->tabs().size(), 1u);
    }

    TabRef addBehind() {
        return window->addTab(server.url("/Two"), first, window->space(), first, false);
    }

    std::string uri() {
        const char* text = webkit_web_view_get_uri(window->webView());
        return text ? text : "";
    }

    void runFromBar(const char* typed, const char* command) {
        CommandBar::show(*window);
        CommandBar* bar = CommandBar::shared();
        ASSERT_TRUE(bar);
        ASSERT_TRUE(runUntil([&] { return bar->typing(); }));
        GtkWidget* field = GTK_WIDGET(bar->field().gobj());
        for (char c : std::string(typed)) {
            ASSERT_TRUE(RealInput::key(field, c == ' ' ? XK_space : static_cast<unsigned char>(c)));
        }
        ASSERT_TRUE(runUntil([&] { return !bar->items().empty(); }));
        ASSERT_EQ(bar->items()[0].title, command);
        ASSERT_TRUE(RealInput::key(field, XK_Return));
        ASSERT_TRUE(runUntil([&] { return !bar->showing(); }));
    }

    TestHttpServer server;
    static inline Glib::RefPtr<zezezir::Application> app;
    std::unique_ptr<BrowserWindow> window;
    TabRef first;
};

TEST_F(MenuStateTest, CommandsActRightAfterChangesThatSelectNoTabFromTheBarAndTheirKeys) {
    struct Case {
        const char* change;
        std::function<void()> make; // the change, leaving the first tab current
        const char* action;         // the action whose state it changes
        const char* typed;          // in the command bar; none when the bar has no such command
        const char* command;
        unsigned long keysym; // its key; 0 for none
        unsigned modifiers;
        std::function<bool()> done;
    };
    auto alone = [&] { return window->visibleTabs().size() == 1 && window->current() == first; };
    const Case cases[] = {
        {"a link Ctrl+clicked in the page opens a tab behind it",
         [&] {
             GtkWidget* page = GTK_WIDGET(window->webView());
             ASSERT_TRUE(RealInput::click(page, 100, 100, 1, RealInput::Control));
             ASSERT_TRUE(runUntil([&] { return window->visibleTabs().size() == 2; }));
         },
         "closeOtherTabs", "close other", "Close Other Tabs", XK_w,
         RealInput::Control | RealInput::Alt, alone},
        {"a tab added behind the current one", [&] { addBehind(); }, "closeOtherTabs",
         "close other", "Close Other Tabs", XK_w, RealInput::Control | RealInput::Alt, alone},
        {"one of two tabs behind the current one closed",
         [&] {
             addBehind();
             window->closeTab(addBehind());
         },
         "closeOtherTabs", "close other", "Close Other Tabs", XK_w,
         RealInput::Control | RealInput::Alt, alone},
        {"a tab of another Space moved into this one",
         [&] {
             auto& spaces = oblet::Spaces::shared();
             if (spaces.all().size() < 2) {
                 spaces.add("Work", "briefcase.fill");
             }
             const std::string other = spaces.all()[1].id;
             ASSERT_NE(other, window->space());
             TabRef moved = window->addTab(server.url("/Two"), nullptr, other, nullptr, false);
             ASSERT_EQ(window->visibleTabs().size(), 1u);
             window->move(moved, window->space());
         },
         "closeOtherTabs", "close other", "Close Other Tabs", XK_w,
         RealInput::Control | RealInput::Alt, alone},
        {"a tab behind the current one split beside it", [&] { window->splitWithTab(addBehind()); },
         "closeSplit", "close split", "Close Split View", 0, 0, [&] { return !window->split(); }},
        {"the page added a history entry without loading",
         [&] {
             evaluate(window->webView(), "history.pushState({}, '', '#later')");
             ASSERT_TRUE(runUntil([&] { return uri().ends_with("#later"); }));
         },
         "goBack", nullptr, nullptr, XK_bracketleft, RealInput::Control,
         [&] { return uri() == server.url("/One"); }},
    };
    for (const Case& c : cases) {
        for (bool fromBar : {true, false}) {
            if (fromBar ? !c.typed : !c.keysym) {
                continue;
            }
            SCOPED_TRACE(std::string(c.change) + (fromBar ? ", from the command bar" : ", by key"));
            reset();
            ASSERT_FALSE(enabled(c.action)) << "nothing to act on before the change";
            c.make();
            ASSERT_FALSE(HasFatalFailure());
            ASSERT_EQ(window->current(), first) << "the change selected no tab";
            EXPECT_TRUE(enabled(c.action)) << "the menus show a stale state";
            if (fromBar) {
                runFromBar(c.typed, c.command);
                ASSERT_FALSE(HasFatalFailure());
            } else {
                ASSERT_TRUE(RealInput::key(GTK_WIDGET(window->gobj()), c.keysym, c.modifiers));
            }
            EXPECT_TRUE(runUntil(c.done)) << "the command did nothing";
        }
    }
}

// The main menu's item of a toggle reads as the current tab now is.
TEST_F(MenuStateTest, TheMainMenuNamesThePinOfTheCurrentTabPinnedFromElsewhere) {
    auto text = [](GMenuModel* menu, int i, const char* name) {
        gchar* value = nullptr;
        g_menu_model_get_item_attribute(menu, i, name, "s", &value);
        std::string out = value ? value : "";
        g_free(value);
        return out;
    };
    auto title = [&] {
        std::string found;
        std::function<void(GMenuModel*)> walk = [&](GMenuModel* menu) {
            for (int i = 0; menu && i < g_menu_model_get_n_items(menu); ++i) {
                if (text(menu, i, G_MENU_ATTRIBUTE_ACTION).starts_with("win.togglePin")) {
                    found = text(menu, i, G_MENU_ATTRIBUTE_LABEL);
                }
                for (const char* link : {G_MENU_LINK_SECTION, G_MENU_LINK_SUBMENU}) {
                    GMenuModel* inner = g_menu_model_get_item_link(menu, i, link);
                    walk(inner);
                    if (inner) {
                        g_object_unref(inner);
                    }
                }
            }
        };
        walk(app->get_menubar()->gobj());
        return found;
    };
    EXPECT_EQ(title(), "Pin Tab");
    // As the tab strip's menu and a drag into the pinned area pin it.
    window->setPinned(first, true);
    EXPECT_EQ(title(), "Unpin Tab");
    window->setPinned(first, false);
    EXPECT_EQ(title(), "Pin Tab");
}

} // namespace
