#pragma once

// One round of the closing-window tests: a window closes while something it opened is up
// over it (a question, a menu), then the window beside it must still take clicks.

#include "ZezezIR/profile/Profile.h"
#include "ZezezIR/window/BrowserWindow.h"
#include "tests/ZezezIR/app/WindowBeside.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/gui/GuiTest.h"

#include <glibmm/main.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace oblet::test {

// The shown windows other than `except`, each transient for `parent` when one is given.
inline std::vector<GtkWindow*> shownToplevels(GtkWindow* except, GtkWindow* parent = nullptr) {
    std::vector<GtkWindow*> found;
    GListModel* toplevels = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
        auto* window = static_cast<GtkWindow*>(g_list_model_get_item(toplevels, i));
        g_object_unref(window);
        if (window != except && gtk_widget_get_visible(GTK_WIDGET(window)) &&
            (!parent || gtk_window_get_transient_for(window) == parent)) {
            found.push_back(window);
        }
    }
    return found;
}

struct ClosingRound {
    using TabRef = std::shared_ptr<zezezir::Tab>;
    std::string page; // the closing window's one tab, a path on the server
    int width = 0;    // the closing window's size; 0: the default
    int height = 0;
    // Whether the page is far enough along to open the thing.
    std::function<bool(const TabRef&)> ready;
    std::function<bool(zezezir::BrowserWindow&, const TabRef&)> open; // false: it could not
    std::function<bool(zezezir::BrowserWindow&)> up; // true once it is up over the window
    std::function<void(zezezir::BrowserWindow&, const TabRef&)> close; // the window's close
    // The thing holds its opener in a loop of its own until it is answered (the print
    // dialog does): the window is closed from the main loop then, not from the test.
    bool holdsItsOpener = false;
};

// Shows a window beside, then the closing window over it, opens the thing, closes the
// window once the thing is up and frees it; `afterwards` runs then with the window beside
// and the page's tab, and the window beside must take real clicks on its tab rows.
inline void
closeUnderIt(const TestHttpServer& server, const ClosingRound& round,
             const std::function<void(WindowBeside&, const ClosingRound::TabRef&)>& afterwards) {
    using namespace std::chrono_literals;
    WindowBeside beside;
    ASSERT_TRUE(beside.open(server));
    auto& other = beside.window;

    // Shown last, so it lies over the other window.
    auto closing = std::make_unique<zezezir::BrowserWindow>(zezezir::Profile::normal());
    if (round.width > 0) {
        closing->set_default_size(round.width, round.height);
    }
    closing->present();
    ClosingRound::TabRef tab = closing->newTab(server.url(round.page));
    ASSERT_TRUE(runUntil([&] { return round.ready(tab); })) << "its page loads";
    ASSERT_TRUE(waitForFrames(GTK_WIDGET(closing->gobj())));
    // Destroying a window unmaps it without a "hide" signal.
    bool gone = false;
    closing->signal_unmap().connect([&] { gone = true; });

    bool closed = false;
    const auto closeWhenUp = [&] {
        if (!round.up(*closing)) {
            return false;
        }
        runFor(200ms); // settled, as a hand would find it
        round.close(*closing, tab);
        closed = true;
        return true;
    };
    sigc::connection closer;
    if (round.holdsItsOpener) {
        closer = Glib::signal_timeout().connect([&] { return !closeWhenUp(); }, 20);
    }
    const bool opened = round.open(*closing, tab);
    EXPECT_TRUE(opened) << "it opens";
    if (opened) {
        EXPECT_TRUE(runUntil(round.holdsItsOpener ? std::function<bool()>([&] { return closed; })
                                                  : closeWhenUp))
            << "it comes up over its window";
        EXPECT_TRUE(runUntil([&] { return gone; })) << "the window closes";
    }
    closer.disconnect();
    // The application frees a closed window on a later turn.
    runFor(200ms);
    closing.reset();
    runFor(200ms);
    if (!gone) {
        return;
    }

    afterwards(beside, tab);
    beside.expectTabRowsTakeClicks();

    // Whatever the old code left open goes before the next round.
    for (GtkWindow* stray : shownToplevels(GTK_WINDOW(other->gobj()))) {
        gtk_window_close(stray);
    }
    runFor(200ms);
    other.reset();
    runFor(100ms);
}

} // namespace oblet::test
