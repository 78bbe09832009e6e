// Two browser windows through real keys and clicks: a question a page raises in one window
// holds that window only; keys and clicks in the other reach the other.
#include "tests/support/CaseName.h"
#include "tests/support/HtmlPage.h"
#include "tests/support/SkipOutsideCi.h"

#include "ZezezIR/profile/Profile.h"
#include "ZezezIR/window/BrowserWindow.h"
#include "tests/ZezezIR/BrowserTestSupport.h"
#include "tests/ZezezIR/app/ClosingWindowRound.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/gui/GuiTest.h"
#include "tests/support/gui/RealInput.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/x11/gdkx.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>

namespace {

using namespace oblet::test;
using namespace std::chrono_literals;
using zezezir::BrowserWindow;
using zezezir::Profile;
using TabRef = std::shared_ptr<zezezir::Tab>;

// Puts the window over every other one, as a click on it does under a window manager (the
// test's display has none: the last window shown lies on top).
void raise(Gtk::Window& window) {
    GdkSurface* surface = window.get_surface()->gobj();
    Display* display = gdk_x11_display_get_xdisplay(gdk_surface_get_display(surface));
    XRaiseWindow(display, gdk_x11_surface_get_xid(surface));
    XSync(display, False);
}

// A page that asks, a moment after it loaded, with no click: the question comes up while
// the user is busy in the other window.
struct Question {
    const char* name;
    const char* script;     // run on a timer in the asking window's page
    const char* answerPath; // what reaching the server shows the question was answered
};

std::ostream& operator<<(std::ostream& out, const Question& question) {
    return out << question.name;
}

const Question kQuestions[] = {
    // Its default button opens the pop-up.
    {"the pop-up blocked sheet", "window.open('/popup.html');", "/popup.html"},
    // Its default button answers with the field's text.
    {"a prompt", "navigator.sendBeacon('/answer?' + String(prompt('Name?', 'Ann')));", "/answer"},
};

class WindowGroupsTest : public ::testing::TestWithParam<Question> {
protected:
    void SetUp() override {
        if (!RealInput::ready()) {
            return;
        }
        openContentRuleGate();
        server.setRoute("/start.html", Route::text(htmlPage("Start"), "text/html"));
        // A link over the page's top-left corner, where the test clicks.
        server.setRoute("/typed.html",
                        Route::text(htmlPage("Typed", "<a id=go href=\"/linked.html\" "
                                                      "style=\"display:block;width:300px;"
                                                      "height:120px\">go</a>"),
                                    "text/html"));
        server.setRoute("/linked.html", Route::text(htmlPage("Linked"), "text/html"));
        server.setRoute("/popup.html", Route::text(htmlPage("Popup"), "text/html"));
        server.setRoute("/answer", Route::text(""));
        server.setRoute(
            "/asking.html",
            Route::text(htmlPage("Asking", std::string("<script>setTimeout(function () { ") +
                                               GetParam().script + " }, 300);</script>"),
                        "text/html"));
    }

    TestHttpServer server;
};

TEST_P(WindowGroupsTest, AQuestionInOneWindowLeavesTheOthersKeysAndClicksToIt) {
    const Question& question = GetParam();
    auto mine = std::make_unique<BrowserWindow>(Profile::normal());
    mine->set_default_size(900, 600);
    mine->present();
    SnapshotOnFailure snapshot(GTK_WIDGET(mine->gobj()), "WindowGroupsTyping");
    TabRef tab = mine->newTab(server.url("/start.html"));
    ASSERT_TRUE(waitForTitle(tab, "Start"));

    auto asking = std::make_unique<BrowserWindow>(Profile::normal());
    asking->set_default_size(700, 500);
    asking->present();
    GtkWindow* askingGtk = GTK_WINDOW(asking->gobj());
    TabRef askingTab = asking->newTab(server.url("/asking.html"));
    const auto answered = [&] { return !server.requests(question.answerPath).empty(); };
    ASSERT_TRUE(runUntil([&] { return !shownToplevels(nullptr, askingGtk).empty(); }))
        << "the page asks";

    // The user goes on typing an address in the first window: the field takes the keys,
    // and Enter loads it there.
    raise(*mine);
    ASSERT_TRUE(waitForFrames(GTK_WIDGET(mine->gobj())));
    auto& field = mine->addressField();
    ASSERT_TRUE(RealInput::key(GTK_WIDGET(field.gobj()), XK_End)); // its window takes keys
    ASSERT_TRUE(RealInput::click(GTK_WIDGET(field.gobj()), 20, field.get_height() / 2.0));
    // The start of the address goes in directly: its characters need shifted keys.
    field.set_text(server.url("/"));
    ASSERT_TRUE(RealInput::press(XK_End));
    for (const unsigned key : {XK_t, XK_y, XK_p, XK_e, XK_d, XK_period, XK_h, XK_t, XK_m, XK_l}) {
        ASSERT_TRUE(RealInput::press(key));
    }
    ASSERT_TRUE(RealInput::press(XK_Return));
    ASSERT_TRUE(runUntil([&] { return tab->title() == "Typed" || answered(); }));
    ASSERT_FALSE(answered()) << "the keys answered the other window's question";
    ASSERT_TRUE(waitForTitle(tab, "Typed")) << "the typed address loads in its window";

    // A click on a link in the first window follows the link.
    ASSERT_TRUE(runUntil([&] {
        return evaluate(tab->web().view(), "String(document.elementFromPoint(100, 60).id)") == "go";
    })) << "the link is laid out where the test clicks";
    ASSERT_TRUE(RealInput::click(tab->web().widget(), 100, 60));
    EXPECT_TRUE(runUntil([&] { return tab->title() == "Linked" || answered(); }));
    EXPECT_EQ(tab->title(), "Linked") << "the click follows the link";

    EXPECT_EQ(shownToplevels(nullptr, askingGtk).size(), 1u)
        << "the other window's question is still up";
    EXPECT_FALSE(answered()) << "and unanswered";

    for (GtkWindow* sheet : shownToplevels(nullptr, askingGtk)) {
        gtk_window_close(sheet);
    }
    runFor(200ms);
}

INSTANTIATE_TEST_SUITE_P(EveryPageQuestion, WindowGroupsTest, ::testing::ValuesIn(kQuestions),
                         [](const ::testing::TestParamInfo<Question>& info) {
                             return caseName(info.param.name);
                         });

} // namespace
